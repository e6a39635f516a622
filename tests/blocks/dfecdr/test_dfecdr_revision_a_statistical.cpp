// DFE/CDR revision A, statistical step: cursor, taps, feedback into the
// impulse response, the threshold table, and the guarded searches.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "blocks/dfecdr/dfecdr.h"
#include "tests/common/named_case.h"
#include "tests/common/same_bits.h"

namespace {

using rx_test::operator<<;


// Drives the revision A statistical step once per test on a column-major impulse matrix and
// checks, bit for bit, the phase, the threshold table, the taps written back and the response
// after decision feedback. Stat creates the record, setImpulse fills the input, run calls
// Rx_SystemCore_step_m, and the accessors copy arrays out for comparison. The worked examples use
// 8 samples a symbol: a 1/dt spike at 0-based row 10 gives a unit pulse on 1-based rows 12..19, so
// the crossing is 19.5, the cursor 19.5 - 4 = 15.5 and the phase 15.5 / 8 = 1.9375.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
constexpr double kDt = 1e-12;

// Defaults give four levels, mode 0, zero taps and symbolTime / sampleInterval = 8, the setup
// every worked example starts from; tests override single fields.
struct StatConfig {
  double modulation = 4;
  double mode = 0;
  std::vector<double> taps{0, 0, 0, 0};
  double phaseOffset = 0;
  double symbolTime = 8 * kDt;
  double sampleInterval = kDt;
};

// A statistical record built as the frame builds it, with its impulse
// matrices, run once.
class Stat {
 public:
  // Builds the record as the statistical entry point does and allocates two-dimensional input and
  // output arrays; the step sets the output's size itself, as the two-column test reads 64 x 2
  // back.
  explicit Stat(const StatConfig& c) {
    EXPECT_TRUE(Rx_DFECDR_createStatistical(&s, &Rx_DFECDR_revisionA, c.symbolTime,
                                            c.sampleInterval, c.modulation, c.mode,
                                            c.taps.data(), c.phaseOffset));
    EXPECT_TRUE(Rx_dynInit_real_T(&in, 2));
    EXPECT_TRUE(Rx_dynInit_real_T(&out, 2));
  }
  ~Stat() {
    Rx_dynFreeStruct_blk_DFECDR(&s);
    Rx_dynFree_real_T(&in);
    Rx_dynFree_real_T(&out);
  }
  Stat(const Stat&) = delete;
  Stat& operator=(const Stat&) = delete;

  // Column-major rows x cols.
  void setImpulse(std::int32_t rows, std::int32_t cols, const std::vector<double>& v) {
    // Keeps the element count from before the new sizes are written and passes it to the capacity
    // call; values are then copied in column-major order, and later reads take rows * cols
    // elements.
    const std::int32_t old = in->sizes[0] * in->sizes[1];
    in->sizes[0] = rows;
    in->sizes[1] = cols;
    ASSERT_TRUE(Rx_dynEnsureCapacity_real_T(in, old));
    for (std::size_t i = 0; i < v.size(); ++i) in->elements[i] = v[i];
  }
  // One step over the whole impulse matrix; every output is a member, so a test can see what the
  // step wrote or left at its sentinel.
  bool run() {
    ok = Rx_SystemCore_step_m(&s, in, out, taps, &phase, &clockTime, &clockSignal, &diag);
    return ok;
  }
  std::vector<double> inValues() const { return values(in); }
  std::vector<double> outValues() const { return values(out); }
  std::vector<double> thresholds() const { return values(s.thresholds); }

  blk_DFECDR_Rx_T s{};
  dynArray_real_T* in = nullptr;
  dynArray_real_T* out = nullptr;
  // Sentinel 9 in every tap and scalar output, so a value the step never writes cannot pass for a
  // computed 0 or NaN.
  double taps[4] = {9, 9, 9, 9};
  double phase = 9;
  double clockTime = 9;
  double clockSignal = 9;
  cdrOptional diag{};
  bool ok = false;

 private:
  // Reads sizes[0] * sizes[1] elements, which holds only for a two-dimensional array.
  static std::vector<double> values(const dynArray_real_T* a) {
    const std::int32_t n = a->sizes[0] * a->sizes[1];
    return std::vector<double>(a->elements, a->elements + n);
  }
};

// 64 rows, zero except the given (0-based row, value) pairs.
std::vector<double> impulse64(const std::vector<std::pair<int, double>>& spikes) {
  // Example: {{10, 1 / kDt}} puts 1e12 at index 10, which the step sees as 1-based row 11.
  std::vector<double> h(64, 0.0);
  for (const auto& s : spikes) h[static_cast<std::size_t>(s.first)] = s.second;
  return h;
}

std::vector<double> four(const double v[4]) { return std::vector<double>(v, v + 4); }

// Crossing of the second example: Rx_interp1_j through (-0.5, 20) and (1, 19).
double secondExampleCrossing() {
  // r = 0.5 / 1.5 = 1/3 of the way from x = -0.5 to x = 1, so the crossing is 20 - 1/3, about
  // 19.667, and the clamp test's phase is (19.667 - 4) / 8, about 1.958.
  const double r = (0 - -0.5) / (1 - -0.5);
  return 19.0 * r + 20.0 * (1 - r);
}

// ---- worked examples -------------------------------------------------------------------

TEST(RevisionAStatistical, SingleImpulseGivesPhase1_9375) {
  // Thresholds are b * k / (M - 1) for k = -1, 0, 1 with the pulse value b = 1 at the cursor,
  // hence -1/3, 0 and 1/3; mode 0 leaves the impulse and taps alone.
  StatConfig c;
  Stat st(c);
  st.setImpulse(64, 1, impulse64({{10, 1 / kDt}}));
  ASSERT_TRUE(st.run());
  EXPECT_TRUE(sameBits(st.phase, 1.9375));
  EXPECT_TRUE(sameBits(st.thresholds(), {-0.3333333333333333, 0, 0.3333333333333333}));
  EXPECT_TRUE(sameBits(st.outValues(), st.inValues()));
  EXPECT_TRUE(sameBits(four(st.taps), {0, 0, 0, 0}));
  EXPECT_TRUE(sameBits(st.clockTime, 0.0));
  EXPECT_TRUE(sameBits(st.clockSignal, 1.0));
  EXPECT_TRUE(sameBits(st.diag.phase, 1.9375));
  EXPECT_TRUE(sameBits(st.diag.countdown, 4.0));
  EXPECT_TRUE(sameBits(st.diag.amplitude, 0.333));
  EXPECT_TRUE(sameBits(st.diag.upperThreshold, 0.3333333333333333));
  EXPECT_TRUE(sameBits(st.diag.innerLevel, 0.16666666666666666));
  EXPECT_TRUE(sameBits(st.diag.outerLevel, 0.5));
  EXPECT_TRUE(sameBits(st.diag.symbol, 0.0));
  EXPECT_TRUE(sameBits(st.diag.votes, 0.0));
  // The third slot carries the upper threshold 1/3, and every slot from 3 to 30 must stay 0.
  EXPECT_TRUE(sameBits(st.diag.thresholdList[2], 0.3333333333333333));
  for (int i = 3; i < 31; ++i) EXPECT_TRUE(sameBits(st.diag.thresholdList[i], 0.0));
}

TEST(RevisionAStatistical, FirstUseValues) {
  StatConfig c;
  c.taps = {-0.04, -0.02, 0, 0};
  Stat st(c);
  st.setImpulse(64, 1, impulse64({{10, 1 / kDt}}));
  ASSERT_TRUE(st.run());
  // TapScale 2 doubles the given taps into appliedTaps (-0.04 becomes -0.08); the internal limits
  // are 0.4 for the first tap and 0.2 for the rest, and the four symbol levels run evenly from
  // -0.5 to 0.5.
  EXPECT_EQ(st.s.isSetUp, 1);
  EXPECT_TRUE(sameBits(st.s.TapScale, 2.0));
  EXPECT_TRUE(sameBits(st.s.samplesPerSymbol, 8.0));
  EXPECT_TRUE(sameBits(st.s.averagingLength, 400.0));
  EXPECT_TRUE(sameBits(four(st.s.appliedTaps), {-0.08, -0.04, 0, 0}));
  EXPECT_TRUE(sameBits(four(st.s.tapUpper), {0.4, 0.2, 0.2, 0.2}));
  EXPECT_TRUE(sameBits(four(st.s.tapLower), {-0.4, -0.2, -0.2, -0.2}));
  EXPECT_TRUE(sameBits(four(st.s.tapStep), {2e-6, 2e-6, 2e-6, 2e-6}));
  // The level list is stored as a single row, so its length is sizes[1].
  const std::int32_t n = st.s.symbols->sizes[1];
  EXPECT_TRUE(sameBits(std::vector<double>(st.s.symbols->elements, st.s.symbols->elements + n),
                       {-0.5, -0.16666666666666666, 0.16666666666666666, 0.5}));
}

TEST(RevisionAStatistical, AdaptiveTapsOfTheSingleImpulseAreZero) {
  StatConfig c;
  c.mode = 2;
  Stat st(c);
  st.setImpulse(64, 1, impulse64({{10, 1 / kDt}}));
  ASSERT_TRUE(st.run());
  // Each tap reads -0 after the pulse; quantising keeps the sign.
  EXPECT_TRUE(sameBits(four(st.taps), {-0.0, -0.0, -0.0, -0.0}));
  EXPECT_TRUE(sameBits(st.outValues(), st.inValues()));
}

// Each case scales the two-spike impulse by sign; the tap and table flip with it, and the middle
// threshold becomes -0 when b = -1 because 0 * -1 is -0.
struct ClampCase {
  const char* name;
  double sign;  // of the whole impulse
  double tap;   // tapWeightsOut[0]
  std::vector<double> thresholds;
};

const ClampCase kClamp[] = {
    {"positive", 1, -0.2, {-0.3333333333333333, 0, 0.3333333333333333}},
    {"negated", -1, 0.2, {0.3333333333333333, -0.0, -0.3333333333333333}},
};

class ClampTest : public ::testing::TestWithParam<ClampCase> {};

TEST_P(ClampTest, FirstTapClampsAndFeedsBack) {
  const ClampCase& k = GetParam();
  StatConfig c;
  c.mode = 2;
  Stat st(c);
  // Spikes at 0-based rows 10 and 18 make the pulse 1 over the cursor's symbol and 0.5 over the
  // next, so tap 1 is clamped to the internal limit and reported as that value over TapScale 2,
  // i.e. -0.2 times sign.
  st.setImpulse(64, 1, impulse64({{10, k.sign * 1 / kDt}, {18, k.sign * 0.5 / kDt}}));
  ASSERT_TRUE(st.run());
  // The phase is (crossing - samplesPerSymbol / 2 + samplesPerSymbol * phaseOffset) /
  // samplesPerSymbol, here (19.667 - 4 + 0) / 8.
  EXPECT_TRUE(sameBits(st.phase, ((secondExampleCrossing() - 8.0 / 2) + 8.0 * 0) / 8.0));
  EXPECT_TRUE(sameBits(st.taps[0], k.tap));
  EXPECT_TRUE(sameBits(st.s.appliedTaps[0], 2 * k.tap));
  EXPECT_TRUE(sameBits(st.s.tapAccumulators[0], 2 * k.tap));
  // Later post-cursor samples are +0, which the taps read as -0.
  EXPECT_TRUE(sameBits(std::vector<double>(st.taps + 1, st.taps + 4), {-0.0, -0.0, -0.0}));
  EXPECT_TRUE(sameBits(st.thresholds(), k.thresholds));
  // Only 1-based row 20 changes, by the clamped internal tap over dt.
  std::vector<double> want = st.inValues();
  want[19] = want[19] + (2 * k.tap) / kDt;
  EXPECT_TRUE(sameBits(st.outValues(), want));
  // The input is 0 at that row, so the output is exactly sign * -0.4 / dt.
  EXPECT_TRUE(sameBits(st.outValues()[19], k.sign * -0.4 / kDt));
}

INSTANTIATE_TEST_SUITE_P(RevisionAStatistical, ClampTest, ::testing::ValuesIn(kClamp),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(RevisionAStatistical, ModeZeroLeavesImpulseAndTaps) {
  StatConfig c;
  // Tap 4 at 0.3 lies beyond the 0.2 limit, yet mode 0 must report it untouched.
  c.taps = {-0.05, 0.01, 0, 0.3};
  Stat st(c);
  st.setImpulse(64, 1, impulse64({{10, 1 / kDt}, {18, 0.5 / kDt}}));
  ASSERT_TRUE(st.run());
  EXPECT_TRUE(sameBits(st.outValues(), st.inValues()));
  EXPECT_TRUE(sameBits(four(st.taps), {-0.05, 0.01, 0, 0.3}));  // neither clamped nor quantised
}

TEST(RevisionAStatistical, ModeOneAddsOneTapToOneSampleAndPassesAggressors) {
  StatConfig c;
  c.mode = 1;
  c.taps = {-0.05, 0, 0, 0};
  Stat st(c);
  std::vector<double> h = impulse64({{10, 1 / kDt}});
  // The aggressor column ramps from -0.01 by 0.001 a row and must reach the output unchanged.
  for (int i = 0; i < 64; ++i) h.push_back(0.001 * i - 0.01);  // aggressor column
  st.setImpulse(64, 2, h);
  ASSERT_TRUE(st.run());
  // -0.1 is the given tap -0.05 times TapScale 2, divided by dt as every impulse sample is.
  std::vector<double> want = st.inValues();
  want[19] = want[19] + -0.1 / kDt;  // wrap(8 + 16 - 4) = 20, 1-based
  EXPECT_TRUE(sameBits(st.outValues(), want));
  EXPECT_EQ(st.out->sizes[0], 64);
  EXPECT_EQ(st.out->sizes[1], 2);
  EXPECT_TRUE(sameBits(four(st.taps), {-0.05, 0, 0, 0}));
}

TEST(RevisionAStatistical, OddSymbolLengthTruncatesTheFeedbackPosition) {
  StatConfig c;
  c.mode = 1;
  c.taps = {-0.05, 0, 0, 0};
  c.symbolTime = 7 * kDt;
  Stat st(c);
  st.setImpulse(64, 1, impulse64({{10, 1 / kDt}}));
  ASSERT_TRUE(st.run());
  // Pulse 1 at rows 12 .. 18, crossing 18.5, cursor 18.5 - 3.5 = 15.
  EXPECT_TRUE(sameBits(st.phase, 15.0 / 7.0));
  // wrap(7 + 15 - 3.5) = 18.5, truncated to row 18.
  std::vector<double> want = st.inValues();
  want[17] = want[17] + -0.1 / kDt;
  EXPECT_TRUE(sameBits(st.outValues(), want));
  // The countdown is half a symbol, 7 / 2 = 3.5, not truncated like the feedback row.
  EXPECT_TRUE(sameBits(st.diag.countdown, 3.5));
}

TEST(RevisionAStatistical, NrzThresholdAndFixedLevels) {
  StatConfig c;
  c.modulation = 2;
  Stat st(c);
  st.setImpulse(64, 1, impulse64({{10, 1 / kDt}}));
  ASSERT_TRUE(st.run());
  // The grid -(M - 2)/2 .. (M - 2)/2 starts at -0, so b * -0 / 1 is -0.
  EXPECT_TRUE(sameBits(st.thresholds(), {-0.0}));
  EXPECT_TRUE(sameBits(st.diag.upperThreshold, 0.0));
  // NRZ reports fixed inner and outer levels 0.3 and 0.4 rather than values taken from the pulse.
  EXPECT_TRUE(sameBits(st.diag.innerLevel, 0.3));
  EXPECT_TRUE(sameBits(st.diag.outerLevel, 0.4));
  EXPECT_TRUE(sameBits(st.diag.thresholdList[0], -0.0));
  EXPECT_TRUE(sameBits(st.diag.thresholdList[1], 0.0));
}

// ---- guarded reads ----------------------------------------------------------------------

// A cursor that falls outside the pulse is folded back into it, like every
// other pulse index.
struct FoldCase {
  const char* name;
  int row;
  double phaseOffset;
  double phase;
};

const FoldCase kFold[] = {
    {"before_the_start", 63, -1, -0.4375},  // crossing 8.5, cursor -3.5 -> -4 -> 60
    {"past_the_end", 40, 3, 8.6875},        // crossing 49.5, cursor 69.5 -> 70 -> 6
};

class FoldTest : public ::testing::TestWithParam<FoldCase> {};

TEST_P(FoldTest, ThresholdsReadTheFoldedCursor) {
  const FoldCase& k = GetParam();
  StatConfig c;
  c.phaseOffset = k.phaseOffset;
  c.mode = 1;
  c.taps = {0.05, 0, 0, 0};
  Stat st(c);
  st.setImpulse(64, 1, impulse64({{k.row, 1 / kDt}}));
  ASSERT_TRUE(st.run());
  // The phase keeps the unfolded cursor, -3.5 / 8 and 69.5 / 8; only the index used to read the
  // pulse is folded.
  EXPECT_TRUE(sameBits(st.phase, k.phase));
  // The folded cursor lands where the pulse is 0.
  EXPECT_TRUE(sameBits(st.thresholds(), {-0.0, 0, 0}));
  // With one nonzero tap exactly one output sample may change, which shows the feedback index was
  // folded into range as well.
  std::int32_t changed = 0;
  const std::vector<double> in = st.inValues();
  const std::vector<double> out = st.outValues();
  for (std::size_t i = 0; i < in.size(); ++i) changed += !sameBits(in[i], out[i]);
  EXPECT_EQ(changed, 1);
}

INSTANTIATE_TEST_SUITE_P(RevisionAStatistical, FoldTest, ::testing::ValuesIn(kFold),
                         [](const auto& i) { return std::string(i.param.name); });

// No usable cursor: the phase is NaN, the impulse response passes unchanged
// and the taps keep their initial values.
struct NoCursorCase {
  const char* name;
  std::vector<double> impulse;
  double samplesPerSymbol;
};

const NoCursorCase kNoCursor[] = {
    // Two samples a symbol: pulse 1 at 1-based row 63, 0.75 at 64 (still above
    // its delayed copy there), -0.25 at 1; the search reaches the last row.
    {"still_rising_at_the_end", impulse64({{61, 1 / kDt}, {62, -0.25 / kDt}}), 2},
    {"nan_met_by_the_search", impulse64({{10, 1 / kDt}, {12, kNaN}}), 8},
    {"nan_in_the_baseline", impulse64({{10, 1 / kDt}, {63, kNaN}}), 8},
    {"infinite_sample", impulse64({{10, kInf}}), 8},
    {"all_zero", impulse64({}), 8},
};

class NoCursorTest : public ::testing::TestWithParam<NoCursorCase> {};

TEST_P(NoCursorTest, PhaseNanImpulseUnchanged) {
  // Both adaptive modes must give up the same way: in mode 2 the taps keep the given values too.
  for (const double mode : {1.0, 2.0}) {
    StatConfig c;
    c.mode = mode;
    c.taps = {-0.05, 0.02, 0, 0};
    c.symbolTime = GetParam().samplesPerSymbol * kDt;
    Stat st(c);
    st.setImpulse(64, 1, GetParam().impulse);
    // No cursor is not a failure; the step still returns true.
    EXPECT_TRUE(st.run());
    EXPECT_TRUE(std::isnan(st.phase));
    EXPECT_TRUE(std::isnan(st.diag.phase));
    EXPECT_TRUE(sameBits(st.outValues(), st.inValues()));
    EXPECT_TRUE(sameBits(four(st.taps), {-0.05, 0.02, 0, 0}));
  }
}

INSTANTIATE_TEST_SUITE_P(RevisionAStatistical, NoCursorTest, ::testing::ValuesIn(kNoCursor),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(RevisionAStatistical, PeakAtTheLastSampleHasNoCrossing) {
  // One sample a symbol: the pulse is the impulse one row later, a ramp from
  // -0.25 at row 1 up to its largest value at the last row, so nothing
  // follows the peak. Exact in quarters, so the polarity test keeps it upright.
  StatConfig c;
  c.mode = 1;
  c.taps = {-0.05, 0, 0, 0};
  // A quarter for both symbol time and sample interval gives exactly one sample a symbol.
  c.symbolTime = 0.25;
  c.sampleInterval = 0.25;
  Stat st(c);
  std::vector<double> h(64, 0.0);
  for (int i = 0; i < 63; ++i) h[static_cast<std::size_t>(i)] = i;
  h[63] = -1;
  st.setImpulse(64, 1, h);
  ASSERT_TRUE(st.run());
  EXPECT_TRUE(std::isnan(st.phase));
  EXPECT_TRUE(sameBits(st.outValues(), st.inValues()));
}

struct TimingCase {
  const char* name;
  double symbolTime;
  double sampleInterval;
};

// Each pair makes symbolTime / sampleInterval NaN, zero, negative, infinite or too large to index
// with.
const TimingCase kTiming[] = {
    {"nan_interval", 8e-12, kNaN},
    {"zero_interval", 8e-12, 0.0},
    {"zero_symbol", 0.0, 1e-12},
    {"negative_symbol", -8e-12, 1e-12},
    {"huge_ratio", 1e300, 1e-300},
    {"infinite_symbol", kInf, 1e-12},
};

class StatTimingTest : public ::testing::TestWithParam<TimingCase> {};

TEST_P(StatTimingTest, DegenerateSymbolLengthGivesNoCursor) {
  const TimingCase& k = GetParam();
  StatConfig c;
  c.mode = 1;
  c.taps = {-0.05, 0, 0, 0};
  c.symbolTime = k.symbolTime;
  c.sampleInterval = k.sampleInterval;
  Stat st(c);
  st.setImpulse(64, 1, impulse64({{10, 1.0}, {11, 0.5}}));
  // The return value is left unchecked: only the missing cursor and the untouched impulse are
  // required.
  st.run();
  EXPECT_TRUE(std::isnan(st.phase));
  EXPECT_TRUE(sameBits(st.outValues(), st.inValues()));
}

INSTANTIATE_TEST_SUITE_P(RevisionAStatistical, StatTimingTest, ::testing::ValuesIn(kTiming),
                         [](const auto& i) { return std::string(i.param.name); });

// 100 samples a symbol exceed the 64-row response; mode 2 must still keep 64 rows and yield finite
// taps.
TEST(RevisionAStatistical, SymbolLongerThanTheResponseStaysInBounds) {
  StatConfig c;
  c.mode = 2;
  c.symbolTime = 100 * kDt;
  Stat st(c);
  st.setImpulse(64, 1, impulse64({{10, 1 / kDt}, {30, -0.3 / kDt}}));
  ASSERT_TRUE(st.run());
  EXPECT_EQ(st.out->sizes[0], 64);
  for (const double t : st.taps) EXPECT_TRUE(std::isfinite(t));
}

TEST(RevisionAStatistical, EmptyImpulse) {
  StatConfig c;
  c.mode = 1;
  Stat st(c);
  st.setImpulse(0, 1, {});
  EXPECT_TRUE(st.run());
  EXPECT_TRUE(std::isnan(st.phase));
  EXPECT_EQ(st.out->sizes[0] * st.out->sizes[1], 0);
  // With zero rows the output is empty, but four levels still give a table of M - 1 = 3
  // thresholds.
  EXPECT_EQ(st.thresholds().size(), 3u);
}

TEST(RevisionAStatistical, UnsupportedLevelCountsGiveNoThresholds) {
  // NaN, zero, negative and very large level counts give an empty threshold table, while the
  // cursor search and phase are unaffected.
  for (const double m : {kNaN, 0.0, -4.0, 1e9}) {
    StatConfig c;
    c.modulation = m;
    Stat st(c);
    st.setImpulse(64, 1, impulse64({{10, 1 / kDt}}));
    EXPECT_TRUE(st.run());
    EXPECT_TRUE(st.thresholds().empty()) << m;
    EXPECT_TRUE(sameBits(st.phase, 1.9375));
  }
}

TEST(RevisionAStatistical, MissingTablesReportFailureAndStayDefined) {
  StatConfig c;
  c.mode = 1;
  c.taps = {-0.05, 0, 0, 0};
  Stat st(c);
  // Frees the record's arrays between creation and step; the step must report failure, still
  // compute the phase and leave upperThreshold at 0.
  Rx_dynFreeStruct_blk_DFECDR(&st.s);
  st.setImpulse(64, 1, impulse64({{10, 1 / kDt}}));
  EXPECT_FALSE(st.run());
  EXPECT_TRUE(sameBits(st.phase, 1.9375));
  EXPECT_TRUE(sameBits(st.diag.upperThreshold, 0.0));
}

}  // namespace
