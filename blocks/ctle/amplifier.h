// Saturating amplifier: a memoryless, odd, soft-limiting curve with small-signal gain
// LinearGain and output limit +-Limit, evaluated by linear interpolation in a 63-point table.
// The curve is G x - G^3 x^3 / (6.75 L^2) for |x| <= 1.5 L / G and +-L beyond.
//
// Use by the frame: write isSetUp = 0, Limit = 0.424, LinearGain = 1.0; Rx_SystemCore_setup_ia.
// Per sample: sample = Rx_SaturatingAmplifier_output(obj, Amplifier_Mode input, sample).
#pragma once

#include <cstdint>

constexpr std::int32_t kAmplifierPoints = 63;  // table points
constexpr double kAmplifierLimit = 0.424;      // output limit [V]
constexpr double kAmplifierGain = 1.0;         // small-signal gain

struct blk_SaturatingAmplifier_Rx_T {
  std::int32_t isSetUp;    // 0 before setup, 1 after
  bool propertiesChanged;  // never set: property writes of the amplifier mark nothing
  double Mode;             // 1 applies the curve; any other value passes samples through
  double Limit;            // output limit [V], 0.424
  double LinearGain;       // small-signal gain, 1.0
  double inputGrid[kAmplifierPoints];    // input voltages [V], increasing, 0-based
  double outputTable[kAmplifierPoints];  // output voltage for each grid point [V]
  // Set up: 1 when inputGrid rises strictly, so each sample inside the grid has exactly one
  // interval and the direct lookup may find it without bisecting.
  std::int32_t gridStrictlyRising;
  double gridIndexScale;  // (points - 1) / (grid[last] - grid[0]): first guess of the interval
};

// Builds the table for the current Limit and LinearGain: grid from -2L/G to +2L/G, point 31
// exactly 0; sets isSetUp = 1 and Mode = 0.
void Rx_SystemCore_setup_ia(blk_SaturatingAmplifier_Rx_T* obj);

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

// The table lookup by whichever search the grid admits.
inline double Rx_SaturatingAmplifier_apply(const blk_SaturatingAmplifier_Rx_T* obj, double s) {
  return obj->gridStrictlyRising != 0 ? Rx_SaturatingAmplifier_lookupDirect(obj, s)
                                      : Rx_SaturatingAmplifier_lookup(obj, s);
}

// Per-sample step: restores Limit and LinearGain to their fixed values (the table is not
// rebuilt), takes amplifierMode over (NaN-aware), and applies the lookup when Mode is 1.
// Returns the amplified (or unchanged) sample. Allocates nothing.
double Rx_SaturatingAmplifier_output(blk_SaturatingAmplifier_Rx_T* obj, double amplifierMode,
                                     double sample);
