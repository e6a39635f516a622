// The time-domain CTLE's transfer function, and its discrete filter computed as the CTLE's
// setup computes it, for the CTLE and coefficient tests.
#pragma once

#include <cstdint>

#include <gtest/gtest.h>

#include "blocks/ctle/ctle_coefficients.h"
#include "numeric/partial_fraction.h"

namespace fixed_filter {

constexpr double kG = 19.437929381981153;   // DC gain
constexpr double kZ = -406790955.9967284;   // zero [Hz]
constexpr double kP0 = -1610588571.4285715;  // poles [Hz]
constexpr double kP1 = -1455724285.7142856;

struct Coefficients {
  double numerator[3];    // b0, b1, b2
  double denominator[2];  // a1, a2
};

// Residues by the partial-fraction routine, then the combination of the terms at t [s].
inline Coefficients discretised(double t) {
  const double zeros[1] = {kZ};
  const double poles[2] = {kP0, kP1};
  const std::int32_t zs[2] = {1, 1}, ps[2] = {1, 2};
  creal_T res[2] = {};
  std::int32_t rs[2] = {1, 0};
  Rx_partialFractionExpansion(zeros, zs, poles, ps, kG, res, rs);
  Coefficients c{};
  EXPECT_TRUE(Rx_CTLE_discretise(res, poles, 2, t, c.numerator, c.denominator));
  return c;
}

}  // namespace fixed_filter
