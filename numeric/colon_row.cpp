#include "numeric/colon_row.h"

#include <cmath>

Rx_ColonRow Rx_colonRow(double a, double b, double step) {
  Rx_ColonRow row{a, a, step, 0};
  const double s = std::floor((b - a) / step + 0.5);
  const double e = a + s * step;
  const double u = (std::fabs(a) >= std::fabs(b) || std::isnan(b)) ? std::fabs(a) : std::fabs(b);
  double count;
  if (std::fabs(e - b) < 4.440892098500626e-16 * u) {  // within 2^-51 of b: end at b
    count = s + 1.0;
    row.last = b;
  } else if (e > b) {
    count = s;
    row.last = a + (s - 1.0) * step;
  } else {
    count = s + 1.0;
    row.last = e;
  }
  if (!(count >= 1.0)) return row;
  row.count = count >= 2147483647.0 ? INT32_MAX : static_cast<std::int32_t>(count);
  return row;
}

// The lower half counts up from first, the upper half down from last, and an
// odd row's middle is the mean of the ends.
double Rx_colonValue(const Rx_ColonRow& row, std::int32_t i) {
  const std::int32_t n = row.count;
  if (i == 0) return row.first;
  if (i == n - 1) return row.last;
  const std::int32_t m = (n - 1) / 2;
  if (i <= m - 1) return row.first + static_cast<double>(i) * row.step;
  if (n % 2 == 1) {
    if (i == m) return (row.first + row.last) / 2.0;
  } else {
    if (i == m) return row.first + static_cast<double>(m) * row.step;
    if (i == m + 1) return row.last - static_cast<double>(m) * row.step;
  }
  return row.last - static_cast<double>(n - 1 - i) * row.step;
}
