// Vector helpers on dynamic arrays and small fixed tables.
#include "numeric/vector.h"

#include <cmath>
#include <cstdint>

#include "ground/rt_nonfinite.h"

namespace {

// Rx_sum_g adds this many elements into a partial sum before adding that sum to the total.
constexpr std::int32_t kSumBlock = 1024;

// Elements that can be read: the count of the sizes, never beyond the storage.
std::int32_t usableCount(const dynArray_real_T* a) {
  if (a == nullptr || a->elements == nullptr) return 0;
  const std::int64_t n = Rx_dynNumel(a->sizes, a->dimCount);
  if (n <= 0) return 0;
  // The count of the sizes is clamped to the capacity. For example, sizes 3 by 10 over a capacity
  // of 16 give 16 readable elements.
  return n > a->capacity ? a->capacity : static_cast<std::int32_t>(n);
}

// The index is 1-based. Only a strictly larger value replaces the best, so the first of equal
// maxima wins. NaNs are skipped unless every element is NaN.
void maximumWithIndex(const dynArray_real_T* x, double* value, std::int32_t* index) {
  const std::int32_t n = usableCount(x);
  if (n == 0) {
    // Outside the contract: no position to report.
    *value = rtNaN;
    *index = 0;
    return;
  }
  const double* v = x->elements;
  if (n == 1) {
    *value = v[0];
    *index = 1;
    return;
  }
  if (n == 2) {
    // The second element wins only when it is strictly larger, or when the first is NaN and it is
    // not; a tie reports index 1.
    if (v[1] > v[0] || (rtIsNaN(v[0]) && !rtIsNaN(v[1]))) {
      *value = v[1];
      *index = 2;
    } else {
      *value = v[0];
      *index = 1;
    }
    return;
  }
  std::int32_t start = 0;
  while (start < n && rtIsNaN(v[start])) ++start;
  // When every element is NaN, the result is that NaN at index 1.
  if (start == n) {
    *value = v[0];
    *index = 1;
    return;
  }
  double best = v[start];
  std::int32_t at = start;
  for (std::int32_t k = start + 1; k < n; ++k) {
    if (v[k] > best) {
      best = v[k];
      at = k;
    }
  }
  *value = best;
  *index = at + 1;
}

}  // namespace

double Rx_interp1(const double xTable[12], const double yTable[12], double q) {
  double x[12];
  double y[12];
  for (int k = 0; k < 12; ++k) {
    if (rtIsNaN(xTable[k])) return rtNaN;
    x[k] = xTable[k];
    y[k] = yTable[k];
  }
  // A table falling at its start is reversed with its y values, so the search below always sees
  // ascending x.
  if (x[1] < x[0]) {
    for (int k = 0; k < 6; ++k) {
      const double tx = x[k];
      x[k] = x[11 - k];
      x[11 - k] = tx;
      const double ty = y[k];
      y[k] = y[11 - k];
      y[11 - k] = ty;
    }
  }
  // There is no extrapolation: a query outside [x[0], x[11]] gives NaN.
  if (rtIsNaN(q) || q > x[11] || q < x[0]) return rtNaN;
  // Bisection with 1-based low, next, high as the table is indexed.
  int low = 1;
  int next = 2;
  int high = 12;
  // x[low - 1] <= q holds throughout, and the loop ends when high equals low + 1. For q equal to
  // x[11], low ends at 11 and r is 1, which returns y[11].
  while (high > next) {
    const int mid = (low + high) / 2;
    if (q >= x[mid - 1]) {
      low = mid;
      next = mid + 1;
    } else {
      high = mid;
    }
  }
  const double x0 = x[low - 1];
  const double y0 = y[low - 1];
  const double y1 = y[low];
  const double r = (q - x0) / (x[low] - x0);
  if (r == 0.0) return y0;
  if (r == 1.0) return y1;
  // Exact ends and flat segments return a table value without rounding from the blend.
  if (y0 == y1) return y0;
  return y1 * r + (1.0 - r) * y0;
}

double Rx_interp1_j(const double x[2], const double y[2]) {
  if (rtIsNaN(x[0]) || rtIsNaN(x[1])) return rtNaN;
  double x1 = x[0];
  double x2 = x[1];
  double y1 = y[0];
  double y2 = y[1];
  if (x2 < x1) {
    x1 = x[1];
    x2 = x[0];
    y1 = y[1];
    y2 = y[0];
  }
  // This interpolates at 0 between two points, giving NaN when 0 lies outside them.
  if (x2 < 0.0 || x1 > 0.0) return rtNaN;
  const double r = (0.0 - x1) / (x2 - x1);
  if (r == 0.0) return y1;
  if (r == 1.0) return y2;
  if (y1 == y2) return y1;
  return y2 * r + y1 * (1.0 - r);
}

double Rx_sum_g(const dynArray_real_T* x) {
  const std::int32_t n = usableCount(x);
  if (n == 0) return 0.0;
  const double* v = x->elements;
  const std::int32_t first = n < kSumBlock ? n : kSumBlock;
  double total = v[0];
  for (std::int32_t k = 1; k < first; ++k) total += v[k];
  // For n = 2500 the blocks are 0 to 1023, 1024 to 2047 and 2048 to 2499; the last stops at n.
  for (std::int32_t start = kSumBlock; start < n; start += kSumBlock) {
    const std::int32_t stop = n - start < kSumBlock ? n : start + kSumBlock;
    double block = v[start];
    for (std::int32_t k = start + 1; k < stop; ++k) block += v[k];
    total += block;
  }
  return total;
}

void Rx_maximum_bx(const dynArray_real_T* x, double* value, std::int32_t* index) {
  maximumWithIndex(x, value, index);
}

double Rx_maximum_b(const dynArray_real_T* x) {
  double value;
  std::int32_t index;
  maximumWithIndex(x, &value, &index);
  return value;
}

// A NaN is passed over in favour of the other value. A tie returns x[0], and the result is NaN
// only when both are NaN.
double Rx_maximum(const double x[2]) {
  if (x[1] > x[0]) return x[1];
  if (!rtIsNaN(x[0])) return x[0];
  if (!rtIsNaN(x[1])) return x[1];
  return rtNaN;
}

double Rx_minimum(const double x[2]) {
  if (x[1] < x[0]) return x[1];
  if (!rtIsNaN(x[0])) return x[0];
  if (!rtIsNaN(x[1])) return x[1];
  return rtNaN;
}

