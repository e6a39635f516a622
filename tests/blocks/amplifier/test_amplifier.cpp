// Saturating amplifier: table setup and per-sample lookup.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "blocks/amplifier/amplifier.h"
#include "tests/common/named_case.h"
#include "tests/common/same_bits.h"

namespace {

using rx_test::operator<<;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every test that does not set up its own table uses limit 0.424 and gain 1.0. The struct is
// value-initialised before the setup call fills it.
blk_SaturatingAmplifier_Rx_T setUpAmplifier() {
  blk_SaturatingAmplifier_Rx_T amp{};
  Rx_SystemCore_setup_ia(&amp, 0.424, 1.0);
  return amp;
}

// The curve the table samples: 1.5 L (u - u^3/3), u = x / (1.5 L) clipped to [-1, 1].
double curve(double x) {
  // The knee is where u reaches 1, at x = 1.5 × 0.424 / 1.0 = 0.636. Past it the clip holds u at
  // ±1, so the output stays at 1.5 × 0.424 × 2/3, which is 0.424 up to rounding.
  double u = x / (1.5 * 0.424 / 1.0);
  u = u > 1.0 ? 1.0 : (u < -1.0 ? -1.0 : u);
  return 1.5 * 0.424 * (u - u * u * u / 3.0);
}

TEST(AmplifierSetup, GridRunsEvenlyFromMinusToPlusTwiceTheLimit) {
  const blk_SaturatingAmplifier_Rx_T amp = setUpAmplifier();
  EXPECT_FALSE(Rx_SaturatingAmplifier_isApplied(&amp));  // until a step says Mode 1
  // The grid has 63 points from -2L/G to +2L/G, here ±0.848, with index 31 at the middle.
  EXPECT_TRUE(sameBits(amp.inputGrid[0], -0.848));
  EXPECT_TRUE(sameBits(amp.inputGrid[62], 0.848));
  EXPECT_TRUE(sameBits(amp.inputGrid[31], 0.0));
  for (int i = 1; i < 62; ++i) {
    SCOPED_TRACE(i);
    // Each interior point must equal ((2i - 62) × 0.848) / 62 bit for bit, so setup has to compute
    // it in this order. For example, i = 31 gives exactly 0.
    EXPECT_TRUE(sameBits(amp.inputGrid[i], ((2.0 * i - 62.0) * (2.0 * 0.424 / 1.0)) / 62.0));
    EXPECT_LT(amp.inputGrid[i - 1], amp.inputGrid[i]);
  }
  for (int i = 0; i < 63; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(amp.inputGrid[62 - i], -amp.inputGrid[i]);  // values: the middle is +0 twice
    EXPECT_EQ(amp.outputTable[62 - i], -amp.outputTable[i]);
    // The table holds the curve at each grid point to within 1e-16, and both grid and table are
    // odd about the middle index.
    EXPECT_NEAR(amp.outputTable[i], curve(amp.inputGrid[i]), 1e-16);
  }
  // The clipped points (u = 1) all hold the same limit value, 1.5 L (1 - 1/3).
  const double top = (1.5 * 0.424) * (1.0 - 1.0 / 3.0);
  // Index 55 is 48 × 0.848 / 62 ≈ 0.6565, the first point past the knee at 0.636, so indices 55 to
  // 62 hold the clipped value. Index 54, at ≈ 0.6292, is still on the rising part.
  for (int i = 55; i < 63; ++i) EXPECT_TRUE(sameBits(amp.outputTable[i], top)) << i;
  EXPECT_LT(amp.outputTable[54], top);
  // The flat top equals the limit, since 1.5 × (1 - 1/3) = 1.
  EXPECT_NEAR(top, 0.424, 1e-16);
}

struct LookupCase {
  const char* name;
  double in;
  double want;
};
const double kTop = (1.5 * 0.424) * (1.0 - 1.0 / 3.0);
// Inputs at or beyond either end of the grid give ±kTop exactly, even one unit above 0.848 and at
// ±infinity. A negative zero input gives positive zero.
const LookupCase kExact[] = {
    {"zero", 0.0, 0.0},
    {"minus_zero", -0.0, 0.0},
    {"lower_end", -0.848, -kTop},
    {"below", -0.9, -kTop},
    {"far_below", -1e300, -kTop},
    {"minus_infinity", -kInf, -kTop},
    {"just_above_upper_end", 0.8480000000000001, kTop},
    {"above", 5.0, kTop},
    {"infinity", kInf, kTop},
};
class AmplifierExact : public ::testing::TestWithParam<LookupCase> {};
TEST_P(AmplifierExact, Lookup) {
  const blk_SaturatingAmplifier_Rx_T amp = setUpAmplifier();
  // sameBits makes these checks bit for bit, so the sign of a zero counts.
  EXPECT_TRUE(sameBits(Rx_SaturatingAmplifier_lookup(&amp, GetParam().in), GetParam().want));
}
INSTANTIATE_TEST_SUITE_P(Amplifier, AmplifierExact, ::testing::ValuesIn(kExact),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(AmplifierLookup, GridPointsGiveTheirTableValues) {
  const blk_SaturatingAmplifier_Rx_T amp = setUpAmplifier();
  for (int i = 0; i < 63; ++i) {
    const double got = Rx_SaturatingAmplifier_lookup(&amp, amp.inputGrid[i]);
    // A tolerance is used rather than bits at the grid points, since interpolation there may
    // round.
    EXPECT_NEAR(got, amp.outputTable[i], 1e-16) << i;
  }
}

TEST(AmplifierLookup, InterpolatesLinearlyBetweenGridPoints) {
  const blk_SaturatingAmplifier_Rx_T amp = setUpAmplifier();
  for (int i = 0; i < 62; ++i) {
    for (double f : {0.25, 0.5, 0.9}) {
      const double xl = amp.inputGrid[i], xh = amp.inputGrid[i + 1];
      const double s = xl + f * (xh - xl);
      // The expected value repeats the interpolation with this exact grouping, ((xh - s)·y_i +
      // y_{i+1}·(s - xl)) / (xh - xl). The bit comparison holds only if the lookup rounds in the
      // same order.
      const double want =
          ((xh - s) * amp.outputTable[i] + amp.outputTable[i + 1] * (s - xl)) / (xh - xl);
      EXPECT_TRUE(sameBits(Rx_SaturatingAmplifier_lookup(&amp, s), want)) << i << " " << f;
    }
  }
}

TEST(AmplifierLookup, FlatTopFromTheFirstGridPointAboveTheKnee) {
  const blk_SaturatingAmplifier_Rx_T amp = setUpAmplifier();
  EXPECT_NEAR(amp.inputGrid[55], 24 * 0.848 / 31, 1e-15);
  // Steps of 0.001 from about 0.6565 to 0.848 sweep the whole flat part, on both sides of zero.
  for (double s = amp.inputGrid[55]; s <= 0.848; s += 0.001) {
    EXPECT_NEAR(Rx_SaturatingAmplifier_lookup(&amp, s), kTop, 1e-16) << s;
    EXPECT_NEAR(Rx_SaturatingAmplifier_lookup(&amp, -s), -kTop, 1e-16) << s;
  }
  // Between the knee (0.636 V) and that grid point the interpolation is still below the top.
  const double atKnee = Rx_SaturatingAmplifier_lookup(&amp, 0.636);
  // 0.636 lies between grid points 54 (≈ 0.6292) and 55 (≈ 0.6565). Its value is interpolated
  // between a table entry below the top and the top itself, giving ≈ 0.42395.
  EXPECT_NEAR(atKnee, 0.42395, 1e-5);
  EXPECT_LT(atKnee, kTop);
}

TEST(AmplifierLookup, SmallSignalsSeeUnitGain) {
  const blk_SaturatingAmplifier_Rx_T amp = setUpAmplifier();
  EXPECT_NEAR(Rx_SaturatingAmplifier_lookup(&amp, 0.01), 0.01, 1e-4);
  EXPECT_NEAR(Rx_SaturatingAmplifier_lookup(&amp, -0.01), -0.01, 1e-4);
  // A central difference over ±1e-3; with gain 1 the slope of the curve at zero is 1.
  const double slope =
      (Rx_SaturatingAmplifier_lookup(&amp, 1e-3) - Rx_SaturatingAmplifier_lookup(&amp, -1e-3)) /
      2e-3;
  EXPECT_NEAR(slope, 1.0, 1e-3);
}

TEST(AmplifierLookup, CurveIsOddAndMonotonicToWithinRounding) {
  // On the flat top the interpolation of two equal values may round one unit either way.
  const blk_SaturatingAmplifier_Rx_T amp = setUpAmplifier();
  double previous = -kInf;
  // k × 0.00097 runs over ±0.97, past both grid ends at ±0.848, so the clamped region is included.
  // previous starts at -infinity so the first comparison always passes.
  for (int k = -1000; k <= 1000; ++k) {
    const double s = k * 0.00097;
    const double y = Rx_SaturatingAmplifier_lookup(&amp, s);
    EXPECT_NEAR(Rx_SaturatingAmplifier_lookup(&amp, -s), -y, 1e-16) << s;
    EXPECT_GE(y, previous - 1e-16) << s;
    EXPECT_LE(std::fabs(y), kTop + 1e-16) << s;
    previous = y;
  }
}

TEST(AmplifierLookup, NaNGivesNaN) {
  const blk_SaturatingAmplifier_Rx_T amp = setUpAmplifier();
  EXPECT_TRUE(std::isnan(Rx_SaturatingAmplifier_lookup(&amp, kNaN)));
}

TEST(AmplifierStep, ModeOneAppliesTheCurve) {
  blk_SaturatingAmplifier_Rx_T amp = setUpAmplifier();
  const blk_SaturatingAmplifier_Rx_T ref = setUpAmplifier();
  // A fresh reference object gives the expected values, so any state the step keeps cannot leak
  // into them.
  for (double s : {0.0, 0.1, -0.3, 0.7, 2.0, kNaN}) {
    const double got = Rx_SaturatingAmplifier_step(&amp, 1.0, s);
    // NaN payloads may differ, so a NaN input is excused from the bit comparison and checked by
    // isnan below instead.
    EXPECT_TRUE(sameBits(got, Rx_SaturatingAmplifier_lookup(&ref, s)) || std::isnan(s)) << s;
    if (std::isnan(s)) {
      EXPECT_TRUE(std::isnan(got));
    }
  }
  // One step in Mode 1 is enough for isApplied to report true.
  EXPECT_TRUE(Rx_SaturatingAmplifier_isApplied(&amp));
}

struct BypassCase {
  const char* name;
  double mode;
};
// Only a mode of exactly 1 applies the curve: 0.999, negative, larger and NaN modes all bypass.
const BypassCase kBypass[] = {
    {"mode_0", 0.0},      {"mode_2", 2.0},     {"mode_minus_1", -1.0},
    {"mode_0_999", 0.999}, {"mode_nan", kNaN},
};
class AmplifierBypass : public ::testing::TestWithParam<BypassCase> {};
TEST_P(AmplifierBypass, OtherModesPassSamplesUnchanged) {
  blk_SaturatingAmplifier_Rx_T amp = setUpAmplifier();
  // In bypass every sample comes back with its bits unchanged, including negative zero, NaN and
  // the infinities that the lookup would clamp.
  for (double s : {0.0, -0.0, 0.5, -2.0, 1e300, kNaN, -kInf}) {
    EXPECT_TRUE(sameBits(Rx_SaturatingAmplifier_step(&amp, GetParam().mode, s), s));
  }
}
INSTANTIATE_TEST_SUITE_P(Modes, AmplifierBypass, ::testing::ValuesIn(kBypass),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(AmplifierSetup, OtherLimitAndGainScaleTheCurve) {
  blk_SaturatingAmplifier_Rx_T amp{};
  // With limit 1 and gain 2 the grid ends are ±2 × 1 / 2 = ±1 and the small-signal slope is 2, so
  // 1e-3 maps to about 2e-3. The input 0.9 lies past the knee at 1.5 × 1 / 2 = 0.75, on the top
  // 1.5 × 2/3 = 1.
  Rx_SystemCore_setup_ia(&amp, 1.0, 2.0);
  EXPECT_TRUE(sameBits(amp.inputGrid[0], -1.0));
  EXPECT_TRUE(sameBits(amp.inputGrid[62], 1.0));
  EXPECT_NEAR(Rx_SaturatingAmplifier_lookup(&amp, 1e-3), 2e-3, 1e-5);
  EXPECT_NEAR(Rx_SaturatingAmplifier_lookup(&amp, 0.9), 1.0, 1e-15);
}

// The direct lookup must pick the bisection's interval for every input, so it is checked
// against it bit for bit on the values where a guess could go wrong: the grid points and
// their neighbours, interval midpoints, the ends, non-finite values and random bit patterns.
double fromBits(std::uint64_t bits) {
  double d;
  // memcpy reinterprets the 64 bits as a double without breaking aliasing rules.
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

std::vector<double> awkwardSamples(const blk_SaturatingAmplifier_Rx_T& amp) {
  // The fixed set covers signed zeros, infinities, NaNs of both signs, two raw bit patterns, the
  // largest finite values and the smallest denormals.
  std::vector<double> v = {0.0, -0.0, kInf, -kInf, kNaN, -kNaN,
                           fromBits(0x7FF0000000000001u), fromBits(0xFFF8000000000123u),
                           std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::denorm_min(),
                           -std::numeric_limits<double>::denorm_min()};
  for (int i = 0; i < kAmplifierPoints; ++i) {
    const double x = amp.inputGrid[i];
    // Each grid point and the next two doubles above it are added, then the point again and the
    // two below it, then the midpoint to the next point.
    for (double s = x, k = 0; k < 3; ++k, s = std::nextafter(s, kInf)) v.push_back(s);
    for (double s = x, k = 0; k < 3; ++k, s = std::nextafter(s, -kInf)) v.push_back(s);
    if (i + 1 < kAmplifierPoints) v.push_back((x + amp.inputGrid[i + 1]) / 2.0);
  }
  // A fixed seed keeps the samples the same on every run.
  std::mt19937_64 rng(12);
  std::uniform_real_distribution<double> inside(-1.0, 1.0);
  // The range is 1.01 times the top grid point, so about one sample in a hundred falls beyond an
  // end of the grid.
  for (int i = 0; i < 200000; ++i) v.push_back(inside(rng) * amp.inputGrid[kAmplifierPoints - 1] * 1.01);
  // Raw 64-bit patterns cover NaNs, infinities, denormals and huge magnitudes in any mix.
  for (int i = 0; i < 20000; ++i) v.push_back(fromBits(rng()));
  return v;
}

struct GridCase {
  const char* name;
  double limit;
  double gain;
};
// The steep grid puts the ends at ±2 × 0.3 / 7 ≈ ±0.0857, and the tiny grid gives a spacing of
// about 3.2e-302.
const GridCase kGrids[] = {
    {"shipped", 0.424, 1.0}, {"unit", 1.0, 1.0}, {"steep", 0.3, 7.0}, {"tiny", 1e-300, 1.0}};

class AmplifierDirectLookup : public ::testing::TestWithParam<GridCase> {};
TEST_P(AmplifierDirectLookup, PicksTheBisectionsIntervalBitForBit) {
  blk_SaturatingAmplifier_Rx_T amp{};
  Rx_SystemCore_setup_ia(&amp, GetParam().limit, GetParam().gain);
  // The comparison only means something if the direct lookup is available for this grid.
  ASSERT_TRUE(Rx_SaturatingAmplifier_hasDirectLookup(&amp));
  for (const double s : awkwardSamples(amp)) {
    // ASSERT stops at the first mismatch rather than reporting hundreds of thousands of failures.
    ASSERT_TRUE(sameBits(Rx_SaturatingAmplifier_lookupDirect(&amp, s),
                         Rx_SaturatingAmplifier_lookup(&amp, s)))
        << s;
  }
}
INSTANTIATE_TEST_SUITE_P(Grids, AmplifierDirectLookup, ::testing::ValuesIn(kGrids),
                         [](const auto& i) { return std::string(i.param.name); });

// Pairs mix every kind of sample with every other: both inside, one at an end of the grid or
// non-finite, one just beside a grid point where the guess needs confirming.
class AmplifierPairLookup : public ::testing::TestWithParam<GridCase> {};
TEST_P(AmplifierPairLookup, GivesTheScalarResultsInBothLanes) {
  blk_SaturatingAmplifier_Rx_T amp{};
  Rx_SystemCore_setup_ia(&amp, GetParam().limit, GetParam().gain);
  ASSERT_TRUE(Rx_SaturatingAmplifier_hasDirectLookup(&amp));
  const SaturatingAmplifierLookup lookup(&amp);
  const std::vector<double> v = awkwardSamples(amp);
  // There are about 220 thousand samples. Stride 200001 pairs the special values and grid
  // neighbours at the front with random inputs near the end, while strides 1 and 7 pair near
  // neighbours.
  const std::size_t strides[] = {1, 7, 1000, 200001};
  for (const std::size_t stride : strides) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      const double s0 = v[i];
      // The modulo wraps the partner index past the end of the vector.
      const double s1 = v[(i + stride) % v.size()];
      double a0 = 0.0, a1 = 0.0;
      lookup.pair(s0, s1, &a0, &a1);
      ASSERT_TRUE(sameBits(a0, Rx_SaturatingAmplifier_lookup(&amp, s0))) << s0 << " with " << s1;
      ASSERT_TRUE(sameBits(a1, Rx_SaturatingAmplifier_lookup(&amp, s1))) << s1 << " with " << s0;
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Grids, AmplifierPairLookup, ::testing::ValuesIn(kGrids),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(AmplifierDirectLookup, ADegenerateGridFallsBackToBisection) {
  blk_SaturatingAmplifier_Rx_T amp{};
  Rx_SystemCore_setup_ia(&amp, 0.0, 1.0);  // every grid point 0: no interval to guess
  EXPECT_FALSE(Rx_SaturatingAmplifier_hasDirectLookup(&amp));
  // When the direct lookup is unavailable, apply must give the bisection result for every input,
  // NaN included.
  for (double s : {0.0, 1.0, -1.0, kNaN})
    EXPECT_TRUE(sameBits(Rx_SaturatingAmplifier_apply(&amp, s), Rx_SaturatingAmplifier_lookup(&amp, s)));
}

}  // namespace
