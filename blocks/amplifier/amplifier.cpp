/*
 * Builds the amplifier's input grid and its soft-limiting output table, finds a sample's table
 * interval by bisection, and steps one sample at a time. Setup must run first: it also fills
 * gridStrictlyRising and gridIndexScale, by which Rx_SaturatingAmplifier_apply, called from the
 * step, picks its lookup.
 */
#include "blocks/amplifier/amplifier.h"

#include "ground/rt_nonfinite.h"
#include "numeric/scalar.h"

void Rx_SystemCore_setup_ia(blk_SaturatingAmplifier_Rx_T* obj, double limit, double linearGain) {
  obj->Mode = 0.0;
  const double L = limit;
  const double G = linearGain;
  const double span = 2.0 * L / G;  // grid half-width
  constexpr std::int32_t last = kAmplifierPoints - 1;
  obj->inputGrid[0] = -span;
  // Point i sits at (2i - 62)/62 of span, so i = 0 gives -span and i = 62 gives +span; with L =
  // 0.424 and G = 1, span is 0.848.
  for (std::int32_t i = 1; i < last; ++i) obj->inputGrid[i] = ((2.0 * i - 62.0) * span) / 62.0;
  obj->inputGrid[last / 2] = 0.0;
  obj->inputGrid[last] = span;

  const double knee = 1.5 * L / G;  // input at which the curve reaches +-L
  const double peak = 1.5 * L;
  for (std::int32_t i = 0; i < kAmplifierPoints; ++i) {
    // Clamping u to [-1, 1] holds the output at peak * 2/3 = L beyond the knee, and at u = 1 the
    // curve's slope is zero.
    double u = obj->inputGrid[i] / knee;
    if (u > 1.0) {
      u = 1.0;
    } else if (u < -1.0) {
      u = -1.0;
    }
    obj->outputTable[i] = peak * (u - Rx_rt_powd_snf(u, 3.0) / 3.0);
  }

  obj->gridStrictlyRising = 1;
  for (std::int32_t i = 0; i < last; ++i)
    if (!(obj->inputGrid[i] < obj->inputGrid[i + 1])) obj->gridStrictlyRising = 0;
  // With span 0.848 this is 62 / 1.696, about 36.6 intervals per volt.
  obj->gridIndexScale = static_cast<double>(last) / (obj->inputGrid[last] - obj->inputGrid[0]);
}

double Rx_SaturatingAmplifier_lookup(const blk_SaturatingAmplifier_Rx_T* obj, double s) {
  const double* const x = obj->inputGrid;
  const double* const y = obj->outputTable;
  constexpr std::int32_t last = kAmplifierPoints - 1;
  if (s <= x[0]) return y[0];
  if (s > x[last]) return y[last];
  // 1-based bisection; (lo + hi + 1) / 2 rounds the midpoint half up, as lo + hi > 0.
  std::int32_t lo = 1;
  std::int32_t hi = kAmplifierPoints;
  // The loop ends with hi = lo + 1 and x[lo - 1] < s <= x[hi - 1].
  while (hi > lo + 1) {
    const std::int32_t mid = (lo + hi + 1) / 2;
    if (s <= x[mid - 1]) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  const double xl = x[lo - 1];
  const double xh = x[hi - 1];
  return ((xh - s) * y[lo - 1] + y[hi - 1] * (s - xl)) / (xh - xl);
}

double Rx_SaturatingAmplifier_step(blk_SaturatingAmplifier_Rx_T* obj, double amplifierMode,
                                   double sample) {
  if (!(obj->Mode == amplifierMode) && !(rtIsNaN(obj->Mode) && rtIsNaN(amplifierMode)))
    obj->Mode = amplifierMode;
  if (obj->Mode == 1.0) return Rx_SaturatingAmplifier_apply(obj, sample);
  return sample;
}
