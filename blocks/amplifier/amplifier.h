// Saturating amplifier: a memoryless, odd, soft-limiting curve with small-signal gain G and
// output limit +-L, evaluated by linear interpolation in a 63-point table.
// The curve is G x - G^3 x^3 / (6.75 L^2) for |x| <= 1.5 L / G and +-L beyond.
// It holds no signal history: Rx_SystemCore_setup_ia creates it, and then each sample goes
// through Rx_SaturatingAmplifier_step; there is nothing to reset.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

constexpr std::int32_t kAmplifierPoints = 63;  // table points
constexpr double kAmplifierLimit = 0.424;      // output limit of the shipped amplifier [V]
constexpr double kAmplifierGain = 1.0;         // its small-signal gain

// The fields are the amplifier's own: read them only in the block's functions.
struct blk_SaturatingAmplifier_Rx_T {
  double Mode;             // 1 applies the curve; any other value passes samples through
  double inputGrid[kAmplifierPoints];    // input voltages [V], increasing, 0-based
  double outputTable[kAmplifierPoints];  // output voltage for each grid point [V]
  // Set up: 1 when inputGrid rises strictly, so each sample inside the grid has exactly one
  // interval and the direct lookup may find it without bisecting.
  std::int32_t gridStrictlyRising;
  double gridIndexScale;  // (points - 1) / (grid[last] - grid[0]): first guess of the interval
};

// Creates the amplifier with output limit L [V] and small-signal gain G: builds the table
// over the grid from -2L/G to +2L/G, point 31 exactly 0; Mode 0 until the first step.
void Rx_SystemCore_setup_ia(blk_SaturatingAmplifier_Rx_T* obj, double limit, double linearGain);

// Table lookup of one sample [V]: table[0] at or below the grid, table[62] above it, linear
// interpolation inside (bisection over the grid). NaN gives NaN.
double Rx_SaturatingAmplifier_lookup(const blk_SaturatingAmplifier_Rx_T* obj, double sample);

// The same lookup with the interval guessed from the evenly spaced grid and then confirmed
// against the grid values, so it picks the interval the bisection picks, bit for bit, for
// every sample (NaN lands in the last interval, as in the bisection). Requires
// gridStrictlyRising; Rx_SaturatingAmplifier_apply chooses.
inline double Rx_SaturatingAmplifier_lookupDirect(const blk_SaturatingAmplifier_Rx_T* obj,
                                                  double s) {
  const double* const x = obj->inputGrid;
  const double* const y = obj->outputTable;
  constexpr std::int32_t last = kAmplifierPoints - 1;
  if (s <= x[0]) return y[0];
  if (s > x[last]) return y[last];
  // Inside (x[0], x[last]] or NaN; s - x[0] > 0 there, so the guess is not negative, and a
  // NaN guess fails the comparison.
  const double guess = (s - x[0]) * obj->gridIndexScale;
  std::int32_t j = guess < static_cast<double>(last - 1) ? static_cast<std::int32_t>(guess)
                                                          : last - 1;
  // The guess is off only within rounding of a grid point (and for NaN): then the
  // search moves it to the j with x[j] < s <= x[j + 1], unique on a strictly rising grid,
  // and NaN to the last interval.
  if (__builtin_expect(!(s > x[j] && s <= x[j + 1]), 0)) {
    while (j > 0 && !(s > x[j])) --j;
    while (j < last - 1 && !(s <= x[j + 1])) ++j;
  }
  const double xl = x[j];
  const double xh = x[j + 1];
  return ((xh - s) * y[j] + y[j + 1] * (s - xl)) / (xh - xl);
}

// Rx_SaturatingAmplifier_lookupDirect for a loop over many samples: the grid's ends and
// index scale in locals (the loop's stores could otherwise alias them), and pair(), which
// looks two samples up side by side. Each lane of pair() takes the same operations in the
// same order as the scalar lookup, so both results are the scalar ones, bit for bit; the
// pair shares one division and one pass through the index conversion, which is what a
// sample inside the grid waits for. Requires Rx_SaturatingAmplifier_hasDirectLookup.
struct SaturatingAmplifierLookup {
  const blk_SaturatingAmplifier_Rx_T* obj;
  double first;  // inputGrid[0] [V]
  double last;   // inputGrid[kAmplifierPoints - 1] [V]
  double scale;  // gridIndexScale

  explicit SaturatingAmplifierLookup(const blk_SaturatingAmplifier_Rx_T* a)
      : obj(a), first(a->inputGrid[0]), last(a->inputGrid[kAmplifierPoints - 1]),
        scale(a->gridIndexScale) {}

  __attribute__((always_inline)) double one(double s) const {
    return Rx_SaturatingAmplifier_lookupDirect(obj, s);
  }

  // *out0 = one(s0), *out1 = one(s1).
  __attribute__((always_inline)) void pair(double s0, double s1, double* out0,
                                           double* out1) const {
#if defined(__SSE2__)
    // Both inside the grid and both guesses confirmed: the vector path; anything else
    // (an end of the grid, NaN, a guess off at a grid point) takes the scalar lookup.
    const __m128d s = _mm_set_pd(s1, s0);
    const __m128d inside = _mm_and_pd(_mm_cmpgt_pd(s, _mm_set1_pd(first)),
                                      _mm_cmple_pd(s, _mm_set1_pd(last)));
    if (__builtin_expect(_mm_movemask_pd(inside) == 3, 1)) {
      const double* const x = obj->inputGrid;
      const double* const y = obj->outputTable;
      const __m128d guess = _mm_min_pd(
          _mm_mul_pd(_mm_sub_pd(s, _mm_set1_pd(first)), _mm_set1_pd(scale)),
          _mm_set1_pd(static_cast<double>(kAmplifierPoints - 2)));
      const __m128i index = _mm_cvttpd_epi32(guess);
      const std::int32_t j0 = _mm_cvtsi128_si32(index);
      const std::int32_t j1 = _mm_cvtsi128_si32(_mm_srli_si128(index, 4));
      const __m128d xl = _mm_set_pd(x[j1], x[j0]);
      const __m128d xh = _mm_set_pd(x[j1 + 1], x[j0 + 1]);
      const __m128d confirmed = _mm_and_pd(_mm_cmpgt_pd(s, xl), _mm_cmple_pd(s, xh));
      if (__builtin_expect(_mm_movemask_pd(confirmed) == 3, 1)) {
        const __m128d yl = _mm_set_pd(y[j1], y[j0]);
        const __m128d yh = _mm_set_pd(y[j1 + 1], y[j0 + 1]);
        const __m128d r = _mm_div_pd(_mm_add_pd(_mm_mul_pd(_mm_sub_pd(xh, s), yl),
                                                _mm_mul_pd(yh, _mm_sub_pd(s, xl))),
                                     _mm_sub_pd(xh, xl));
        *out0 = _mm_cvtsd_f64(r);
        *out1 = _mm_cvtsd_f64(_mm_unpackhi_pd(r, r));
        return;
      }
    }
#endif
    *out0 = one(s0);
    *out1 = one(s1);
  }
};

// Whether the step applies the curve (Mode 1).
inline bool Rx_SaturatingAmplifier_isApplied(const blk_SaturatingAmplifier_Rx_T* obj) {
  return obj->Mode == 1.0;
}

// Whether the grid admits Rx_SaturatingAmplifier_lookupDirect.
inline bool Rx_SaturatingAmplifier_hasDirectLookup(const blk_SaturatingAmplifier_Rx_T* obj) {
  return obj->gridStrictlyRising != 0;
}

// The table lookup by whichever search the grid admits.
inline double Rx_SaturatingAmplifier_apply(const blk_SaturatingAmplifier_Rx_T* obj, double s) {
  return obj->gridStrictlyRising != 0 ? Rx_SaturatingAmplifier_lookupDirect(obj, s)
                                      : Rx_SaturatingAmplifier_lookup(obj, s);
}

// Per-sample step: takes amplifierMode over (two NaNs count as equal) and applies the lookup
// when Mode is 1. Returns the amplified (or unchanged) sample. Allocates nothing.
double Rx_SaturatingAmplifier_step(blk_SaturatingAmplifier_Rx_T* obj, double amplifierMode,
                                   double sample);
