#include "numeric/sort.h"

#include <cstdint>

#include "ground/rt_nonfinite.h"

namespace {

// a belongs behind b: a NaN behind any number, numbers by value.
bool goesBehind(double a, double b) {
  if (rtIsNaN(a)) return !rtIsNaN(b);
  return !rtIsNaN(b) && b < a;
}

}  // namespace

void Rx_sort(double x[], std::int32_t xSize[2]) {
  std::int64_t n = 0;
  if (xSize[0] > 0 && xSize[1] > 0) n = static_cast<std::int64_t>(xSize[0]) * xSize[1];
  if (n > INT32_MAX) n = 0;
  for (std::int64_t i = 1; i < n; ++i) {
    const double v = x[i];
    std::int64_t j = i;
    for (; j > 0 && goesBehind(x[j - 1], v); --j) x[j] = x[j - 1];
    x[j] = v;
  }
  xSize[0] = 1;
  xSize[1] = static_cast<std::int32_t>(n);
}
