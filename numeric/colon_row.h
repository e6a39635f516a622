// Rows a, a + step, ... up to b (step 1 or 2), built symmetrically from both
// ends so that a row ends exactly at b when b is within rounding of a step.
// Value by value: the grids are read at data instants, where nothing may be
// allocated.
#pragma once

#include <cstdint>

struct Rx_ColonRow {
  double first;
  double last;
  double step;
  std::int32_t count;  // 0 for an empty row (NaN or negative count)
};

// The row a:step:b; counts beyond 32 bits are held at INT32_MAX.
Rx_ColonRow Rx_colonRow(double a, double b, double step);
// Element i (0-based, i < row.count) of the row.
double Rx_colonValue(const Rx_ColonRow& row, std::int32_t i);
