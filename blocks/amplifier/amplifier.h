// Saturating amplifier: a memoryless, odd, soft-limiting curve with small-signal gain G and
// output limit +-L, evaluated by linear interpolation in a 63-point table.
// The curve is G x - G^3 x^3 / (6.75 L^2) for |x| <= 1.5 L / G and +-L beyond.
// It holds no signal history: Rx_SystemCore_setup_ia creates it, and then each sample goes
// through Rx_SaturatingAmplifier_step; there is nothing to reset.
#pragma once

#include <cstdint>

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
