// Impulse response to single-symbol pulse response.
//
// Each output element is summed on its own, shift after shift, starting from
// +0: pulse[j] = ((0 + impulse[j-1]) + impulse[j-2]) + ... over N shifts, with
// indices taken modulo n. That is the same order of additions as accumulating
// N shifted copies of the whole array one after another, without the copies.
#include "blocks/common/impulse2pulse.h"

#include <cstdint>

namespace {

// Work limit in additions (N * n). Larger requests are refused rather than
// left to run for hours; realistic channels stay far below it.
constexpr double kMaxAdditions = 4294967296.0;  // 2^32

// Truncation toward zero with saturation: NaN gives 0, values beyond the
// 32-bit range give the nearest end of it. A plain cast would be undefined.
std::int32_t shiftCount(double samplesPerSymbol) {
  if (!(samplesPerSymbol == samplesPerSymbol)) return 0;
  if (samplesPerSymbol >= 2147483647.0) return INT32_MAX;
  if (samplesPerSymbol <= -2147483648.0) return INT32_MIN;
  return static_cast<std::int32_t>(samplesPerSymbol);
}

// Sizes pulse as n elements along its first dimension (any further
// dimensions 1). False when the storage could not be had: pulse is then empty.
bool sizePulse(dynArray_real_T* pulse, std::int32_t n) {
  const std::int64_t oldNumel = Rx_dynNumel(pulse->sizes, pulse->dimCount);
  if (pulse->dimCount < 1) return false;
  pulse->sizes[0] = n;
  for (std::int32_t d = 1; d < pulse->dimCount; ++d) pulse->sizes[d] = 1;
  // The old count never exceeds the old capacity, which is an int32.
  const std::int32_t keep =
      oldNumel > pulse->capacity ? pulse->capacity : static_cast<std::int32_t>(oldNumel);
  return Rx_dynEnsureCapacity_real_T(pulse, keep);
}

void clearSizes(dynArray_real_T* pulse) {
  for (std::int32_t d = 0; d < pulse->dimCount; ++d) pulse->sizes[d] = 0;
}

// Outputs from .. to - 1 of the pulse, one after the other; shifts may be as large as
// INT32_MAX when n is tiny, or beyond it through the plain-storage entry point.
void pulseBySample(const double* x, std::int32_t n, std::int64_t shifts, double scale,
                   double* y, std::int32_t from, std::int32_t to) {
  for (std::int32_t j = from; j < to; ++j) {
    double acc = 0.0;
    // Source index (j - k) mod n for k = 1, walking down with wrap-around.
    std::int32_t src = j == 0 ? n - 1 : j - 1;
    for (std::int64_t k = 1; k <= shifts; ++k) {
      acc += x[src];
      src = src == 0 ? n - 1 : src - 1;
    }
    y[j] = acc * scale;
  }
}

// kLanes outputs j0 .. j0 + kLanes - 1 whose terms never wrap (j0 >= shifts): their sums
// are independent of one another, so they advance side by side, one shift at a time.
constexpr std::int32_t kLanes = 8;
void pulseLanes(const double* x, std::int32_t j0, std::int32_t shifts, double scale,
                double* y) {
  // Named sums rather than an array, which the compiler keeps in memory.
  double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0, a4 = 0.0, a5 = 0.0, a6 = 0.0, a7 = 0.0;
  for (std::int32_t k = 1; k <= shifts; ++k) {
    const double* src = x + (j0 - k);
    a0 += src[0];
    a1 += src[1];
    a2 += src[2];
    a3 += src[3];
    a4 += src[4];
    a5 += src[5];
    a6 += src[6];
    a7 += src[7];
  }
  const double sums[kLanes] = {a0, a1, a2, a3, a4, a5, a6, a7};
  for (std::int32_t b = 0; b < kLanes; ++b) y[j0 + b] = sums[b] * scale;
}

// The same sums as pulseBySample, the outputs from j = shifts on (whose terms stay inside
// x) kLanes at a time.
void pulseByLanes(const double* x, std::int32_t n, std::int32_t shifts, double scale,
                  double* y) {
  // Outputs below `first` take terms from the end of x.
  const std::int32_t first = shifts < 0 ? 0 : (shifts < n ? shifts : n);
  pulseBySample(x, n, shifts, scale, y, 0, first);
  std::int32_t j = first;
  for (; j + kLanes <= n; j += kLanes) pulseLanes(x, j, shifts, scale, y);
  pulseBySample(x, n, shifts, scale, y, j, n);
}

}  // namespace

bool Rx_impulse2pulse(const dynArray_real_T* impulse, double samplesPerSymbol, double scale,
                      dynArray_real_T* pulse) {
  if (pulse == nullptr) return false;
  const std::int32_t n =
      (impulse != nullptr && impulse->dimCount >= 1 && impulse->sizes[0] > 0) ? impulse->sizes[0]
                                                                               : 0;
  const std::int32_t shifts = shiftCount(samplesPerSymbol);
  if (shifts > 0 && static_cast<double>(shifts) * static_cast<double>(n) > kMaxAdditions) {
    clearSizes(pulse);
    return false;
  }
  if (!sizePulse(pulse, n)) return false;

  if (n > 0) Rx_impulse2pulse(impulse->elements, n, shifts, scale, pulse->elements);
  return true;
}

void Rx_impulse2pulse(const double* impulse, std::int32_t n, std::int64_t shifts, double scale,
                      double* pulse) {
  if (shifts <= INT32_MAX) {
    pulseByLanes(impulse, n, static_cast<std::int32_t>(shifts), scale, pulse);
  } else {
    pulseBySample(impulse, n, shifts, scale, pulse, 0, n);
  }
}
