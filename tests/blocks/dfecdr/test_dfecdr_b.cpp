// DFE/CDR revision B: records, setup and reset, property handling, the
// per-sample step (timeline, decisions, tracking, clock loop, feedback, tap
// adaptation), the statistical step, degenerate inputs, and clock lock on a
// clean waveform.
#include "blocks/dfecdr/dfecdr_b.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ground/rt_nonfinite.h"
#include "numeric/dyn_array.h"
#include "numeric/scalar.h"
#include "tests/common/named_case.h"
#include "tests/common/same_bits.h"

namespace {

using rx_test::operator<<;

using dfecdr_b::blk_DFECDR_Rx_n_T;
using dfecdr_b::blk_DFECDR_Rx_T;
using dfecdr_b::cdrStatSignals_Rx_T;

// A power of two, so that the sample-interval arithmetic below is exact.
constexpr double kDt = 0x1p-37;
// Eight samples per symbol, so samplesPerSymbol comes out exactly 8 and half a symbol is exactly 4
// samples, the spacing most traces below rely on.
constexpr double kSt = 8.0 * kDt;
// A quiet NaN, used to check NaN handling of properties, decisions, tracking, adaptation and the
// statistical search.
const double kNaN = std::nan("");
// Default TapWeights for Frame and for the statistical runs; all four taps zero.
const double kZeroTaps[4] = {0.0, 0.0, 0.0, 0.0};

// Collects the six outputs of one time-domain step. The timeline tests show clockSignal is 1 only
// on calls that hold a data instant, and clockTime is the data instant minus half a symbol, held
// at 0 while that would be negative.
struct StepOut {
  double output;
  double taps[4];
  double phase;
  double clockTime;
  double clockSignal;
  double threshold;
};

// Drives the time-domain record as the frame does: construction, setup and
// reset once; per sample the property refresh, then the step with the
// previous sample's tap output fed back as TapWeights.
struct Frame {
  // The taps go into adapted so the first step feeds them as TapWeights. Construction, setup and
  // reset run in this order: setup clears Mode, the offsets and TapWeights whatever construction
  // left, and reset then derives the timing values that ResetTest reads.
  Frame(double symbolTime, double sampleInterval, double modulation, double mode = 0.0,
        const double taps[4] = kZeroTaps)
      : st(symbolTime), si(sampleInterval), m(modulation), mode(mode) {
    for (int k = 0; k < 4; ++k) adapted[k] = taps[k];
    dfecdr_b::Rx_DFECDR_construct(&obj, st, si, m);
    dfecdr_b::Rx_SystemCore_setup(&obj);
    dfecdr_b::Rx_DFECDR_resetImpl(&obj);
  }
  // Properties are refreshed with the frame's own values before every step; with unchanged values
  // this does not set propertiesChanged (see RefreshWithFrameValuesChangesNothing), so only a real
  // change makes the step reprocess.
  StepOut step(double x) {
    dfecdr_b::Rx_DFECDR_refreshProperties(&obj, dfecdr_b::kTapMin, dfecdr_b::kTapMax, st, si, m);
    StepOut o{};
    // A local copy is passed so the TapWeights input stays separate from the taps output, which
    // the step writes during the same call.
    const double taps[4] = {adapted[0], adapted[1], adapted[2], adapted[3]};
    dfecdr_b::Rx_SystemCore_step(&obj, x, mode, taps, ro, po, &o.output, o.taps, &o.phase,
                                 &o.clockTime, &o.clockSignal, &o.threshold);
    // The taps the step returns become the next call's TapWeights. In Mode 2 this is what carries
    // adaptation from call to call.
    for (int k = 0; k < 4; ++k) adapted[k] = o.taps[k];
    return o;
  }
  // Value-initialised, so every field is zero before construction writes anything.
  blk_DFECDR_Rx_T obj{};
  double st, si, m, mode;
  // Passed to every step. ReferenceOffsetRearmsEdgeCountdown shows ro stretches the rearm interval
  // by (1 + ro / 1e6); tests set both directly before stepping.
  double ro = 0.0;
  double po = 0.0;
  double adapted[4];
};

// ---- construction, setup, reset -------------------------------------------

struct ResetCase {
  const char* name;
  double symbolTime;
  double sampleInterval;
  double samplesPerSymbol;
  double dataCountdown;
  double averagingLength;
};
// samplesPerSymbol is symbolTime / sampleInterval rounded half away from zero (7.5 gives 8).
// dataCountdown is half of the rounded count, so 7 gives 3.5, unrounded. averagingLength is 50
// symbols of samples: 7 * 50 = 350 and 8 * 50 = 400.
const ResetCase kReset[] = {
    {"eight", 8.0 * kDt, kDt, 8.0, 4.0, 400.0},
    {"seven_not_rounded", 7.0 * kDt, kDt, 7.0, 3.5, 350.0},
    {"half_rounds_away", 7.5 * kDt, kDt, 8.0, 4.0, 400.0},
    {"realistic_ten_gbps", 1e-10, 1.25e-11, 8.0, 4.0, 400.0},
};
class ResetTest : public ::testing::TestWithParam<ResetCase> {};
TEST_P(ResetTest, TimingValues) {
  const ResetCase& c = GetParam();
  Frame f(c.symbolTime, c.sampleInterval, 2.0);
  EXPECT_TRUE(sameBits(f.obj.samplesPerSymbol, c.samplesPerSymbol));
  EXPECT_TRUE(sameBits(f.obj.dataCountdown, c.dataCountdown));
  EXPECT_TRUE(sameBits(f.obj.averagingLength, c.averagingLength));
  // phaseTime uses the unrounded symbol time, so half_rounds_away expects 3.75 dt even though its
  // counts come from the rounded 8.
  EXPECT_TRUE(sameBits(f.obj.phaseTime, c.symbolTime / 2.0));
}
INSTANTIATE_TEST_SUITE_P(Reset, ResetTest, ::testing::ValuesIn(kReset),
                         [](const auto& i) { return std::string(i.param.name); });

// Every state value that reset leaves, checked bit for bit against the constants the later tests
// start from.
TEST(Reset, StateValues) {
  Frame f(kSt, kDt, 4.0);
  const blk_DFECDR_Rx_T& o = f.obj;
  EXPECT_EQ(o.isSetUp, 1);
  EXPECT_FALSE(o.propertiesChanged);
  EXPECT_TRUE(o.firstTuning);
  EXPECT_TRUE(sameBits(o.TapScale, 1.0));
  EXPECT_TRUE(sameBits(o.clockTimeOut, 0.0));
  EXPECT_TRUE(sameBits(o.sampleIndex, 0.0));
  EXPECT_TRUE(sameBits(o.edgeCountdown, 0.0));
  EXPECT_TRUE(sameBits(o.edgeSign, 0.0));
  // Starts at 2. VoteThresholdGrowsToCountLimitAndStays shows it only rises after that, up to
  // CountLimit 16.
  EXPECT_TRUE(sameBits(o.voteThreshold, 2.0));
  EXPECT_TRUE(sameBits(o.clockState, 1.0));
  // The PAM threshold starts equal to the amplitude, 0.333, and not at the midpoint 0.35 of the
  // inner and outer levels. The first tracking update moves it to that midpoint.
  EXPECT_TRUE(sameBits(o.pamThreshold, 0.333));
  EXPECT_TRUE(sameBits(o.amplitude, 0.333));
  EXPECT_TRUE(sameBits(o.innerLevel, 0.3));
  EXPECT_TRUE(sameBits(o.outerLevel, 0.4));
  for (int k = 0; k < 4; ++k) {
    EXPECT_TRUE(sameBits(o.tapUpper[k], dfecdr_b::kTapMax[k])) << k;
    EXPECT_TRUE(sameBits(o.tapLower[k], dfecdr_b::kTapMin[k])) << k;
    EXPECT_TRUE(sameBits(o.tapStep[k], 1e-6)) << k;
    EXPECT_TRUE(sameBits(o.decisionHistory[k], 0.0)) << k;
  }
  EXPECT_TRUE(sameBits(o.AdaptGain, 9.6e-5));
  EXPECT_TRUE(sameBits(o.CountLimit, 16.0));
  EXPECT_TRUE(sameBits(o.PhaseStep, 0.0078));
  EXPECT_TRUE(sameBits(o.AveragingSymbols, 50.0));
  EXPECT_TRUE(sameBits(o.CdrMode, 1.0));
}

// Construction values are overwritten by hand so the test can only pass if setup itself zeroes
// these fields.
TEST(Setup, ClearsModeOffsetsAndTapsWhateverConstructionLeft) {
  blk_DFECDR_Rx_T o{};
  dfecdr_b::Rx_DFECDR_construct(&o, kSt, kDt, 2.0);
  o.Mode = 1.0;
  o.PhaseOffset = 0.3;
  o.ReferenceOffset = 50.0;
  for (double& w : o.TapWeights) w = -0.01;
  dfecdr_b::Rx_SystemCore_setup(&o);
  EXPECT_TRUE(sameBits(o.Mode, 0.0));
  EXPECT_TRUE(sameBits(o.PhaseOffset, 0.0));
  EXPECT_TRUE(sameBits(o.ReferenceOffset, 0.0));
  for (int k = 0; k < 4; ++k) {
    EXPECT_TRUE(sameBits(o.TapWeights[k], 0.0));
    EXPECT_TRUE(sameBits(o.appliedTaps[k], 0.0));
  }
}

// With TapScale 1 after setup, reset copies TapWeights bit for bit into both the accumulators and
// the applied taps.
TEST(Reset, TapsFollowTapWeightsUnscaled) {
  blk_DFECDR_Rx_T o{};
  dfecdr_b::Rx_DFECDR_construct(&o, kSt, kDt, 2.0);
  dfecdr_b::Rx_SystemCore_setup(&o);
  const double w[4] = {-0.04, -0.02, 0.0, 0.0};
  for (int k = 0; k < 4; ++k) o.TapWeights[k] = w[k];
  dfecdr_b::Rx_DFECDR_resetImpl(&o);
  for (int k = 0; k < 4; ++k) {
    EXPECT_TRUE(sameBits(o.tapAccumulators[k], w[k]));
    EXPECT_TRUE(sameBits(o.appliedTaps[k], w[k]));
  }
}

// ---- property writes -------------------------------------------------------

enum class Cmp { Plain, NanAware };
// stores is the expected return value, and flags is whether propertiesChanged is expected to be
// set afterwards.
struct PropCase {
  const char* name;
  Cmp cmp;
  std::int32_t isSetUp;
  double stored;
  double written;
  bool stores;
  bool flags;
};
// The plain setter compares with ordinary equality. NaN never equals itself, so writing NaN over
// NaN always stores, and -0 equals +0, so the sign change is dropped. The NaN-aware setter treats
// two NaNs as equal. With isSetUp 0 a differing value is stored but nothing is flagged.
const PropCase kProps[] = {
    {"plain_same", Cmp::Plain, 1, 0.5, 0.5, false, false},
    {"plain_differs", Cmp::Plain, 1, 0.5, 0.25, true, true},
    {"plain_nan_differs_from_itself", Cmp::Plain, 1, kNaN, kNaN, true, true},
    {"plain_signed_zeros_equal", Cmp::Plain, 1, 0.0, -0.0, false, false},
    {"plain_not_set_up_no_flag", Cmp::Plain, 0, 0.5, 0.25, true, false},
    {"nan_aware_two_nans_equal", Cmp::NanAware, 1, kNaN, kNaN, false, false},
    {"nan_aware_nan_to_number", Cmp::NanAware, 1, kNaN, 1.0, true, true},
    {"nan_aware_number_to_nan", Cmp::NanAware, 1, 1.0, kNaN, true, true},
    {"nan_aware_signed_zeros_equal", Cmp::NanAware, 1, 0.0, -0.0, false, false},
    {"nan_aware_not_set_up_no_flag", Cmp::NanAware, 0, 1.0, 2.0, true, false},
};
class PropertyTest : public ::testing::TestWithParam<PropCase> {};
TEST_P(PropertyTest, StoresAndFlags) {
  const PropCase& c = GetParam();
  blk_DFECDR_Rx_T o{};
  o.isSetUp = c.isSetUp;
  // AdaptGain is the field written by both setters here.
  o.AdaptGain = c.stored;
  const bool stored = c.cmp == Cmp::Plain
                          ? dfecdr_b::Rx_DFECDR_setProperty(&o, &o.AdaptGain, c.written)
                          : dfecdr_b::Rx_DFECDR_setPropertyN(&o, &o.AdaptGain, c.written);
  EXPECT_EQ(stored, c.stores);
  EXPECT_EQ(o.propertiesChanged, c.flags);
  // When a write is rejected the stored bits stay, so writing -0.0 over 0.0 leaves +0.0.
  EXPECT_TRUE(sameBits(o.AdaptGain, c.stores ? c.written : c.stored));
}
INSTANTIATE_TEST_SUITE_P(Properties, PropertyTest, ::testing::ValuesIn(kProps),
                         [](const auto& i) { return std::string(i.param.name); });

// The array setter compares the four elements with plain equality. -0 equals 0, so an equal array
// leaves the stored -0 in place; a difference in any element rewrites all four.
TEST(Properties, ArrayWrittenWholeAtFirstDifference) {
  blk_DFECDR_Rx_T o{};
  o.isSetUp = 1;
  const double stored[4] = {1.0, -0.0, 3.0, 4.0};
  const double same[4] = {1.0, 0.0, 3.0, 4.0};
  for (int k = 0; k < 4; ++k) o.TapMin[k] = stored[k];
  EXPECT_FALSE(dfecdr_b::Rx_DFECDR_setProperty4(&o, o.TapMin, same));
  EXPECT_TRUE(sameBits(o.TapMin[1], -0.0));  // an equal array is not rewritten
  EXPECT_FALSE(o.propertiesChanged);
  const double last[4] = {1.0, 0.0, 3.0, 5.0};
  EXPECT_TRUE(dfecdr_b::Rx_DFECDR_setProperty4(&o, o.TapMin, last));
  EXPECT_TRUE(o.propertiesChanged);
  EXPECT_TRUE(sameBits(o.TapMin[1], 0.0));  // written whole
  EXPECT_TRUE(sameBits(o.TapMin[3], 5.0));
}

// A NaN element compares unequal to itself, so the same array counts as a change on every write
// and raises the flag each time.
TEST(Properties, NanInBothArraysRewritesEveryTime) {
  blk_DFECDR_Rx_T o{};
  o.isSetUp = 1;
  const double v[4] = {kNaN, 0.0, 0.0, 0.0};
  EXPECT_TRUE(dfecdr_b::Rx_DFECDR_setProperty4(&o, o.TapMax, v));
  o.propertiesChanged = false;
  EXPECT_TRUE(dfecdr_b::Rx_DFECDR_setProperty4(&o, o.TapMax, v));
  EXPECT_TRUE(o.propertiesChanged);
}

// Only the modulation differs between the two refreshes, so the first leaves the flag clear and
// the second sets it and stores 4.
TEST(Properties, RefreshWithFrameValuesChangesNothing) {
  Frame f(kSt, kDt, 2.0);
  dfecdr_b::Rx_DFECDR_refreshProperties(&f.obj, dfecdr_b::kTapMin, dfecdr_b::kTapMax, kSt, kDt,
                                        2.0);
  EXPECT_FALSE(f.obj.propertiesChanged);
  dfecdr_b::Rx_DFECDR_refreshProperties(&f.obj, dfecdr_b::kTapMin, dfecdr_b::kTapMax, kSt, kDt,
                                        4.0);
  EXPECT_TRUE(f.obj.propertiesChanged);
  EXPECT_TRUE(sameBits(f.obj.Modulation, 4.0));
}

// On the first step, firstTuning and the flag set up by construction make the step take over
// TapWeights once. Both are cleared afterwards, and Mode 1 hands the taps back unchanged.
TEST(Properties, FirstStepTakesOverTheTapsOnce) {
  const double taps[4] = {-0.095, -0.025, -0.02, -0.015};
  Frame f(kSt, kDt, 2.0, 1.0, taps);
  f.step(0.1);
  EXPECT_FALSE(f.obj.propertiesChanged);
  EXPECT_FALSE(f.obj.firstTuning);
  for (int k = 0; k < 4; ++k) {
    EXPECT_TRUE(sameBits(f.obj.appliedTaps[k], taps[k]));
    EXPECT_TRUE(sameBits(f.adapted[k], taps[k]));
  }
  // Same arguments again: no processing, so a hand-made change survives.
  f.obj.appliedTaps[2] = 0.5;
  const double same[4] = {taps[0], taps[1], taps[2], taps[3]};
  double out, tw[4], ph, ct, cs, th;
  dfecdr_b::Rx_SystemCore_step(&f.obj, 0.1, 1.0, same, 0.0, 0.0, &out, tw, &ph, &ct, &cs, &th);
  EXPECT_TRUE(sameBits(f.obj.appliedTaps[2], 0.5));
  // A changed tap weight rebuilds all four taps (later processing keeps the history).
  f.obj.decisionHistory[0] = 0.5;
  const double changed[4] = {taps[0], taps[1], taps[2], -0.01};
  dfecdr_b::Rx_SystemCore_step(&f.obj, 0.1, 1.0, changed, 0.0, 0.0, &out, tw, &ph, &ct, &cs, &th);
  EXPECT_TRUE(sameBits(f.obj.appliedTaps[2], taps[2]));
  EXPECT_TRUE(sameBits(f.obj.appliedTaps[3], -0.01));
  EXPECT_TRUE(sameBits(f.obj.decisionHistory[0], 0.5));
}

// Mode is compared NaN-aware, so a NaN Mode repeated on the second call is not a change and the
// hand-set applied tap is kept.
TEST(Properties, RepeatedNanModeIsNotAChange) {
  Frame f(kSt, kDt, 2.0, kNaN);
  f.step(0.1);
  f.obj.appliedTaps[0] = 0.25;
  f.step(0.1);
  EXPECT_TRUE(sameBits(f.obj.appliedTaps[0], 0.25));
}

// ---- timeline --------------------------------------------------------------

TEST(Timeline, FirstEdgeOnSecondCallFirstDataOnSixth) {
  // Countdowns start at edge 0 and data 4 and fall by 1 per call. A countdown fires on the call
  // that starts with it below zero, and is rearmed to its old value + 8 - 1. Data: 3, 2, 1, 0, -1,
  // then -1 fires giving 6. Edge: 0 becomes -1 on call 1, fires on call 2 giving 6.
  Frame f(kSt, kDt, 2.0);
  const double x[6] = {0.11, 0.22, 0.33, 0.44, 0.55, 0.66};
  const double wantDataCountdown[6] = {3.0, 2.0, 1.0, 0.0, -1.0, 6.0};
  const double wantClock[6] = {1.0, 0.0, 0.0, 0.0, 0.0, 1.0};
  for (int i = 0; i < 6; ++i) {
    const StepOut o = f.step(x[i]);
    EXPECT_TRUE(sameBits(f.obj.dataCountdown, wantDataCountdown[i])) << "call " << i + 1;
    EXPECT_TRUE(sameBits(o.clockSignal, wantClock[i])) << "call " << i + 1;
    if (i == 1) {
      EXPECT_TRUE(sameBits(f.obj.edgeSample, 0.11));  // the first output sample
      EXPECT_TRUE(sameBits(f.obj.edgeSign, 0.5));
      EXPECT_TRUE(sameBits(f.obj.edgeCountdown, 6.0));
    }
  }
  // Interpolated fully onto the fifth sample, at time 4 dt.
  EXPECT_TRUE(sameBits(f.obj.dataSample, 0.55));
  // At countdown -1 the interpolation (1 + f) * current - previous * f reduces to the previous
  // output. Here that is 0.55, which is positive, hence the NRZ decision 0.5.
  EXPECT_TRUE(sameBits(f.obj.decision, 0.5));
  // Five samples had been processed before call 6, and the countdown was -1, giving (5 - 1) dt.
  EXPECT_TRUE(sameBits(f.obj.phaseTime, 4.0 * kDt));
  // clockTimeOut is the data time minus half a symbol: 4 dt - 4 dt = 0.
  EXPECT_TRUE(sameBits(f.obj.clockTimeOut, 0.0));
  // The phase output is phaseTime over symbol time: 4 dt / 8 dt = 0.5.
  EXPECT_TRUE(sameBits(f.step(0.1).phase, 0.5));
}

TEST(Timeline, FractionalCountdownsInterpolateInTheFixedForm) {
  Frame f(kSt, kDt, 2.0);
  f.step(0.0);
  // Planting the previous output and both countdowns makes the second call fire both instants at
  // fractional positions between 0.7 and 0.1.
  f.obj.previousOutput = 0.7;
  f.obj.edgeCountdown = -0.3;
  f.obj.dataCountdown = -0.37;
  f.step(0.1);
  // (1 + f) * current - previous * f; the algebraically equal
  // current + (current - previous) * f rounds differently for these values.
  EXPECT_TRUE(sameBits(f.obj.edgeSample, 0.27999999999999997));
  EXPECT_TRUE(sameBits(f.obj.dataSample, (1.0 + -0.37) * 0.1 - 0.7 * -0.37));
  // The instant's time is the samples processed before the call (1) plus the countdown, in units
  // of dt: 0.63 dt.
  EXPECT_TRUE(sameBits(f.obj.phaseTime, 1.0 * kDt + -0.37 * kDt));
  EXPECT_TRUE(sameBits(f.obj.clockTimeOut, 0.0));  // before half a symbol: held at 0
}

// With ro = 100 the rearm interval is (1e-4 + 1) * 8 = 8.0008 samples instead of 8.
TEST(Timeline, ReferenceOffsetRearmsEdgeCountdown) {
  Frame f(kSt, kDt, 2.0);
  f.ro = 100.0;
  f.step(0.1);
  f.step(0.1);  // first edge, f = -1
  EXPECT_TRUE(sameBits(f.obj.edgeCountdown, ((100.0 / 1e6 + 1.0) * 8.0 + -1.0) - 1.0));
  // Checked again with a tolerance: 8.0008 - 2 = 6.0008. The exact form above carries the rounding
  // of its own order of operations.
  EXPECT_NEAR(f.obj.edgeCountdown + 2.0, 8.0008, 1e-12);
}

// Times of the edge and data instants [samples], reconstructed from the
// countdown that fires and the samples processed before the call.
struct Instants {
  std::vector<double> edge;
  std::vector<double> data;
};
// Countdowns are read before the step because the step rearms whichever one fires. A value below
// zero at call start puts the instant at sampleIndex + countdown. For example, before 5 with
// countdown -1 gives time 4, as in the timeline test.
Instants runInstants(Frame& f, const std::vector<double>& wave) {
  Instants r;
  for (double x : wave) {
    const double before = f.obj.sampleIndex;
    const double ec = f.obj.edgeCountdown;
    const double dc = f.obj.dataCountdown;
    f.step(x);
    if (ec < 0.0) r.edge.push_back(before + ec);
    if (dc < 0.0) r.data.push_back(before + dc);
  }
  return r;
}

// Clean NRZ or PAM4 waveform: symbol k holds levels[k] from (k + offset) UI to
// (k + 1 + offset) UI, with half-sine transitions half a symbol wide centred
// on the boundaries.
std::vector<double> makeWave(const std::vector<double>& levels, double offsetUi, int sps) {
  const double pi = 3.14159265358979323846;
  // sps samples for each symbol; offsetUi only shifts the symbols in time, so the length does not
  // depend on it.
  const std::int64_t n = static_cast<std::int64_t>(levels.size()) * sps;
  std::vector<double> w(static_cast<std::size_t>(n));
  // Indices are clamped, so times before the first symbol or after the last repeat the end levels
  // instead of reading out of range.
  auto level = [&](std::int64_t k) {
    if (k < 0) k = 0;
    if (k >= static_cast<std::int64_t>(levels.size())) k = levels.size() - 1;
    return levels[static_cast<std::size_t>(k)];
  };
  for (std::int64_t i = 0; i < n; ++i) {
    // Symbol-relative time in UI. For example, i = 0, sps 8 and offset 0.3 give t = -0.3, so k =
    // -1 and u = 0.7, which lies on the flat part of levels[0].
    const double t = static_cast<double>(i) / sps - offsetUi;
    const std::int64_t k = static_cast<std::int64_t>(std::floor(t));
    const double u = t - static_cast<double>(k);
    // a before the nearest boundary, b after it; s runs -1 .. 1 across it.
    double a = level(k), b = level(k), s = 0.0;
    // The first quarter of a symbol is the second half of the transition from the previous level:
    // s rises from 0 to 1 as u goes from 0 to 0.25.
    if (u < 0.25) {
      a = level(k - 1);
      s = std::sin(pi / 2.0 * u / 0.25);
    } else if (u > 0.75) {
      b = level(k + 1);
      s = std::sin(pi / 2.0 * (u - 1.0) / 0.25);
    }
    // s = -1 gives a, s = 1 gives b, and s = 0 gives their midpoint at the boundary. For example,
    // u = 0.125 gives s = sin(pi / 4) ≈ 0.707.
    w[i] = (a + b) / 2.0 + (b - a) / 2.0 * s;
  }
  return w;
}

// A 7-bit shift register from a fixed seed, so every run sees the same symbol sequence and the
// test outcomes repeat exactly.
std::vector<double> prbsLevels(std::size_t n, int modulation) {
  std::uint32_t lfsr = 0x5bu;
  auto bit = [&]() {
    // The new bit is the XOR of register bits 6 and 5. It is shifted in at the bottom, and the
    // register is masked back to 7 bits.
    const std::uint32_t b = ((lfsr >> 6) ^ (lfsr >> 5)) & 1u;
    lfsr = ((lfsr << 1) | b) & 0x7fu;
    return b;
  };
  // Four evenly spaced levels. The inner magnitude is 1/6 and the outer 1/2, so the ideal
  // magnitude threshold between them is 1/3, the value the PAM4 lock case checks.
  const double pam[4] = {-0.5, -1.0 / 6.0, 1.0 / 6.0, 0.5};
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (modulation == 4) {
      const std::uint32_t hi = bit();
      // hi is drawn in its own statement, so the high bit is always the first drawn. Two calls to
      // bit() inside one expression would have no defined order.
      v[i] = pam[hi * 2 + bit()];
    } else {
      v[i] = bit() != 0 ? 0.5 : -0.5;
    }
  }
  return v;
}

// Checks that, with a clean NRZ wave, data instants stay exactly 8 samples apart except on calls
// that make a phase step, and that each such step shifts the instant by exactly one step.
TEST(Timeline, DataInstantsEightApartMovedOnlyAtPhaseSteps) {
  Frame f(kSt, kDt, 2.0);
  const std::vector<double> wave = makeWave(prbsLevels(600, 2), 0.3, 8);
  // One phase step in samples: (1 + ro / 1e6) * PhaseStep * samplesPerSymbol = 0.0078 * 8 =
  // 0.0624.
  const double amount = (1.0 + 0.0 / 1e6) * 0.0078 * 8.0;
  int early = 0, late = 0;
  std::vector<double> data;
  for (double x : wave) {
    const double before = f.obj.sampleIndex;
    const double ec = f.obj.edgeCountdown;
    const double dc = f.obj.dataCountdown;
    f.step(x);
    // Only calls that fire the data countdown are examined.
    if (!(dc < 0.0)) continue;
    data.push_back(before + dc);
    ASSERT_GE(ec, 0.0);  // with no phase offset the edge instant is in another call
    // The edge countdown either just counted down or moved by one phase step.
    const double now = f.obj.edgeCountdown;
    // The edge countdown counted down by one and then grew by one step, so the step was a delay.
    if (sameBits(now, (ec - 1.0) + amount)) {
      ++early;
    } else if (sameBits(now, (ec - 1.0) - amount)) {
      ++late;
    } else {
      EXPECT_TRUE(sameBits(now, ec - 1.0));
    }
  }
  // The edge sampler starts 0.3 UI before the transitions: the steps delay it.
  EXPECT_GT(early, 10);
  EXPECT_GT(early, late);
  ASSERT_GT(data.size(), 500u);
  int moved = 0;
  for (std::size_t i = 1; i < data.size(); ++i) {
    // Instants are reconstructed as index + countdown, which rounds a little.
    const double gap = data[i] - data[i - 1];
    // A gap within 1e-9 of 8 is a normal symbol.
    if (std::fabs(gap - 8.0) < 1e-9) continue;
    ++moved;
    EXPECT_TRUE(std::fabs(gap - (8.0 + 0.0624)) < 1e-9 || std::fabs(gap - (8.0 - 0.0624)) < 1e-9)
        << "gap " << gap << " at " << i;
  }
  // Each phase step shows up as exactly one irregular gap, so the data countdown moves together
  // with the edge countdown.
  EXPECT_EQ(moved, early + late);
}

// With no offset the data instant follows the edge by half a symbol, 4 samples. A quarter-symbol
// offset adds 0.25 * 8 = 2 more, giving 6. A constant input has no transitions, so no phase steps
// disturb the spacing.
TEST(Timeline, PhaseOffsetQuarterPutsDataSixSamplesAfterEdge) {
  Frame f(kSt, kDt, 2.0);
  f.po = 0.25;
  const Instants r = runInstants(f, std::vector<double>(200, 0.3));
  ASSERT_GT(r.edge.size(), 10u);
  // Pair every data instant after the first with the edge instant before it.
  std::size_t e = 0;
  for (std::size_t i = 1; i < r.data.size(); ++i) {
    while (e + 1 < r.edge.size() && r.edge[e + 1] < r.data[i]) ++e;
    EXPECT_TRUE(sameBits(r.data[i] - r.edge[e], 6.0)) << i;
  }
}

// An offset of -0.5 symbol cancels the half-symbol gap, so every edge instant fires in the same
// call as a data instant.
TEST(Timeline, PhaseOffsetMinusHalfEndsEveryCallOnDataInstant) {
  Frame f(kSt, kDt, 2.0);
  f.po = -0.5;
  const std::vector<double> wave = makeWave(prbsLevels(50, 2), 0.3, 8);
  int both = 0;
  for (std::size_t i = 0; i < wave.size(); ++i) {
    const double ec = f.obj.edgeCountdown;
    const double dc = f.obj.dataCountdown;
    const StepOut o = f.step(wave[i]);
    // The first calls are skipped, while the countdowns still run from their reset values of 0 and
    // 4.
    if (i > 6 && ec < 0.0) {
      EXPECT_LT(dc, 0.0) << i;  // the data instant falls in the same call
      // Data-instant calls raise the clock signal to 1.
      EXPECT_TRUE(sameBits(o.clockSignal, 1.0)) << i;
      ++both;
    }
  }
  EXPECT_GT(both, 40);
}

// With CdrMode 0 no phase step is taken, so every gap stays 8 samples. Votes keep accumulating
// past CountLimit, and the vote threshold never grows.
TEST(Timeline, CdrModeZeroFreezesThePhase) {
  Frame f(kSt, kDt, 2.0);
  f.obj.CdrMode = 0.0;
  const Instants r = runInstants(f, makeWave(prbsLevels(400, 2), 0.3, 8));
  for (std::size_t i = 1; i < r.data.size(); ++i)
    EXPECT_TRUE(sameBits(r.data[i] - r.data[i - 1], 8.0)) << i;
  EXPECT_GT(f.obj.voteCount, 16.0);  // never reset
  EXPECT_TRUE(sameBits(f.obj.voteThreshold, 2.0));
}

// Over 3000 symbols the vote threshold never falls, never exceeds CountLimit 16, and ends at 16.
TEST(Timeline, VoteThresholdGrowsToCountLimitAndStays) {
  Frame f(kSt, kDt, 2.0);
  const std::vector<double> wave = makeWave(prbsLevels(3000, 2), 0.3, 8);
  double last = f.obj.voteThreshold;
  int stepsAtCeiling = 0;
  for (double x : wave) {
    const double votes = f.obj.voteCount;
    f.step(x);
    EXPECT_GE(f.obj.voteThreshold, last);
    EXPECT_LE(f.obj.voteThreshold, 16.0);
    // A vote that reached the threshold was reset by a phase step.
    if (last == 16.0 && std::fabs(votes) == 15.0 && f.obj.voteCount == 0.0) ++stepsAtCeiling;
    last = f.obj.voteThreshold;
  }
  EXPECT_TRUE(sameBits(f.obj.voteThreshold, 16.0));
  EXPECT_GT(stepsAtCeiling, 0);
}

// ---- decisions and tracking ------------------------------------------------

struct DecideCase {
  const char* name;
  double modulation;
  double sample;
  double threshold;
  double want;
};
const DecideCase kDecide[] = {
    {"pam4_outer_positive", 4.0, 0.4, 0.333, 0.5},
    {"pam4_inner_positive", 4.0, 0.2, 0.333, 0.167},
    {"pam4_zero_is_negative_inner", 4.0, 0.0, 0.333, -0.167},
    {"pam4_negative_zero", 4.0, -0.0, 0.333, -0.167},
    {"pam4_at_minus_threshold", 4.0, -0.333, 0.333, -0.167},
    {"pam4_outer_negative", 4.0, -0.4, 0.333, -0.5},
    {"pam4_equal_threshold", 4.0, 0.333, 0.333, 0.167},
    {"pam4_nan", 4.0, kNaN, 0.333, -0.167},
    {"nrz_zero", 2.0, 0.0, 0.0, -0.5},
    {"nrz_positive", 2.0, 1e-300, 0.0, 0.5},
    {"nrz_nan", 2.0, kNaN, 0.0, -0.5},
    {"other_modulation_binary", 3.0, 0.2, 0.333, 0.5},
};
class DecideTest : public ::testing::TestWithParam<DecideCase> {};
TEST_P(DecideTest, Symbol) {
  const DecideCase& c = GetParam();
  EXPECT_TRUE(sameBits(dfecdr_b::Rx_DFECDR_decide(c.sample, c.threshold, c.modulation), c.want));
}
INSTANTIATE_TEST_SUITE_P(Decisions, DecideTest, ::testing::ValuesIn(kDecide),
                         [](const auto& i) { return std::string(i.param.name); });

// Steps a set-up record to its first data instant (sixth call) on a constant
// input, so that the data sample equals that input exactly.
blk_DFECDR_Rx_T& toFirstDataInstant(Frame& f, double x) {
  for (int i = 0; i < 6; ++i) f.step(x);
  return f.obj;
}

// Levels 0.25 and 0.45 give the midpoint 0.35 = x. Because the amplitude equals |x|, tracking
// moves no level, and the threshold becomes exactly x. The decision matches 0.167 only if tracking
// runs before deciding, since the reset threshold 0.333 would make 0.35 an outer symbol.
TEST(Decisions, SampleEqualToTrackedThresholdTakesInnerSymbol) {
  Frame f(kSt, kDt, 4.0);
  const double inner = 0.25, outer = 0.45;
  const double x = (outer + inner) / 2.0;
  f.obj.innerLevel = inner;
  f.obj.outerLevel = outer;
  f.obj.amplitude = x;  // equal magnitude: neither level moves
  const blk_DFECDR_Rx_T& o = toFirstDataInstant(f, x);
  EXPECT_TRUE(sameBits(o.dataSample, x));
  EXPECT_TRUE(sameBits(o.pamThreshold, x));
  EXPECT_TRUE(sameBits(o.decision, 0.167));
}

// Through the full step, a zero or NaN data sample decides negative: -0.5 for NRZ and -0.167 for
// PAM4.
TEST(Decisions, NrzZeroSampleThroughTheStep) {
  Frame f(kSt, kDt, 2.0);
  EXPECT_TRUE(sameBits(toFirstDataInstant(f, 0.0).decision, -0.5));
  Frame g(kSt, kDt, 2.0);
  EXPECT_TRUE(sameBits(toFirstDataInstant(g, kNaN).decision, -0.5));
  Frame h(kSt, kDt, 4.0);
  EXPECT_TRUE(sameBits(toFirstDataInstant(h, kNaN).decision, -0.167));
}

struct TrackCase {
  const char* name;
  double sample;
  bool outerMoves;
  bool innerMoves;
};
// The amplitude mean splits samples: a magnitude above it moves the outer level, below it moves
// the inner level, and equal moves neither.
const TrackCase kTrack[] = {
    {"outer", 0.5, true, false},
    {"outer_negative", -0.5, true, false},
    {"inner", 0.1, false, true},
    {"equal_to_amplitude", 0.333, false, false},
};
class TrackTest : public ::testing::TestWithParam<TrackCase> {};
TEST_P(TrackTest, LevelMeansMoveWithTwiceTheAmplitudeWeight) {
  const TrackCase& c = GetParam();
  blk_DFECDR_Rx_T o{};
  o.averagingLength = 400.0;
  o.amplitude = 0.333;
  o.innerLevel = 0.3;
  o.outerLevel = 0.4;
  o.pamThreshold = 0.333;
  o.dataSample = c.sample;
  dfecdr_b::Rx_DFECDR_trackLevels(&o);
  const double a = std::fabs(c.sample);
  // The amplitude moves by 1 / (2 * 400) of the error, the levels by 1 / 400. For a sample of 0.5:
  // amplitude 0.333 + 0.167 / 800, outer 0.4 + 0.1 / 400 = 0.40025, and the threshold is their
  // midpoint.
  const double amp = 0.333 + (a - 0.333) / 400.0 / 2.0;
  const double outer = c.outerMoves ? 0.4 + (a - 0.4) / 400.0 : 0.4;
  const double inner = c.innerMoves ? 0.3 + (a - 0.3) / 400.0 : 0.3;
  EXPECT_TRUE(sameBits(o.amplitude, amp));
  EXPECT_TRUE(sameBits(o.outerLevel, outer));
  EXPECT_TRUE(sameBits(o.innerLevel, inner));
  EXPECT_TRUE(sameBits(o.pamThreshold, (outer + inner) / 2.0));
}
INSTANTIATE_TEST_SUITE_P(Tracking, TrackTest, ::testing::ValuesIn(kTrack),
                         [](const auto& i) { return std::string(i.param.name); });

// The first update, with 0.6, moves the outer level and the amplitude. After that, samples of
// exactly ±amplitude give a zero amplitude error and fall in neither class, so the threshold and
// levels stay bit for bit.
TEST(Tracking, EqualMagnitudesKeepTheThreshold) {
  blk_DFECDR_Rx_T o{};
  o.averagingLength = 400.0;
  o.amplitude = 0.2;
  o.innerLevel = 0.15;
  o.outerLevel = 0.45;
  o.dataSample = 0.6;
  dfecdr_b::Rx_DFECDR_trackLevels(&o);
  const double threshold = o.pamThreshold, inner = o.innerLevel, outer = o.outerLevel;
  for (int i = 0; i < 5; ++i) {
    o.dataSample = (i % 2 == 0 ? 1.0 : -1.0) * o.amplitude;
    dfecdr_b::Rx_DFECDR_trackLevels(&o);
    EXPECT_TRUE(sameBits(o.pamThreshold, threshold));
    EXPECT_TRUE(sameBits(o.innerLevel, inner));
    EXPECT_TRUE(sameBits(o.outerLevel, outer));
  }
}

// For NRZ the level tracking is not run: amplitude and pamThreshold keep their reset value 0.333,
// and the reported threshold is 0.
TEST(Tracking, NrzLeavesLevelsAndReportsZeroThreshold) {
  Frame f(kSt, kDt, 2.0);
  StepOut o{};
  for (double x : makeWave(prbsLevels(100, 2), 0.3, 8)) o = f.step(x);
  EXPECT_TRUE(sameBits(o.threshold, 0.0));
  EXPECT_TRUE(sameBits(f.obj.amplitude, 0.333));
  EXPECT_TRUE(sameBits(f.obj.pamThreshold, 0.333));
}

// ---- phase detector on the edge sign ---------------------------------------

TEST(PhaseDetector, ZeroEdgeSampleCountsAsNegativeAndVotes) {
  // The countdowns are planted so that one call fires the edge instant at f = -1 and the data
  // instant at f = -0.5.
  Frame f(kSt, kDt, 2.0);
  // Previous symbol +0.5, an edge sample of exactly 0, new symbol -0.5: the
  // zero counts as negative, matches the new symbol, so the vote is late.
  f.obj.decision = 0.5;
  f.obj.previousOutput = 0.0;
  f.obj.edgeCountdown = -1.0;  // fires now, sampling previousOutput
  f.obj.dataCountdown = -0.5;  // the data instant in the same call
  double out, tw[4], ph, ct, cs, th;
  dfecdr_b::Rx_SystemCore_step(&f.obj, -0.8, 0.0, kZeroTaps, 0.0, 0.0, &out, tw, &ph, &ct, &cs,
                               &th);
  EXPECT_TRUE(sameBits(f.obj.edgeSample, 0.0));
  EXPECT_TRUE(sameBits(f.obj.edgeSign, -0.5));
  EXPECT_TRUE(sameBits(f.obj.previousDecision, 0.5));
  // Data sample (1 - 0.5) * -0.8 - 0.0 * -0.5 = -0.4.
  EXPECT_TRUE(sameBits(f.obj.dataSample, -0.4));
  EXPECT_TRUE(sameBits(f.obj.decision, -0.5));
  EXPECT_TRUE(sameBits(f.obj.voteCount, -1.0));
}

// An edge sign equal to the previous decision gives +1, which delays the next edge instant. An
// edge sign equal to the new decision gives -1, which advances it. No transition gives no vote.
TEST(PhaseDetector, EarlyVotesDelayLateVotesAdvance) {
  struct Case {
    double previous, edge, current, votes;
  };
  // previous decision, edge sample, data sample, expected vote
  const Case cases[] = {{0.5, 0.2, -0.4, 1.0},  {-0.5, -0.2, 0.4, 1.0}, {0.5, -0.2, -0.4, -1.0},
                        {-0.5, 0.2, 0.4, -1.0}, {0.5, 0.2, 0.4, 0.0},   {-0.5, -0.2, -0.4, 0.0}};
  for (const Case& c : cases) {
    Frame f(kSt, kDt, 2.0);
    f.obj.decision = c.previous;
    f.obj.previousOutput = c.edge;
    f.obj.voteThreshold = 1.0;  // a single vote makes a phase step
    f.obj.edgeCountdown = -1.0;
    f.obj.dataCountdown = -0.5;
    double out, tw[4], ph, ct, cs, th;
    // Data sample = 0.5 * x - edge * -0.5 = c.current.
    const double x = (c.current - c.edge * 0.5) / 0.5;
    dfecdr_b::Rx_SystemCore_step(&f.obj, x, 0.0, kZeroTaps, 0.0, 0.0, &out, tw, &ph, &ct, &cs,
                                 &th);
    // Rearm from f = -1: -1 + 8 - 1 = 6 samples.
    const double rearmed = ((0.0 / 1e6 + 1.0) * 8.0 + -1.0) - 1.0;
    const double amount = (1.0 + 0.0 / 1e6) * 0.0078 * 8.0;
    const double want = c.votes > 0 ? rearmed + amount : c.votes < 0 ? rearmed - amount : rearmed;
    EXPECT_TRUE(sameBits(f.obj.edgeCountdown, want)) << c.previous << " " << c.edge;
    // A phase step raises the threshold from 1 to 2; with no vote it stays 1.
    EXPECT_TRUE(sameBits(f.obj.voteThreshold, c.votes != 0.0 ? 2.0 : 1.0));
    EXPECT_TRUE(sameBits(f.obj.voteCount, 0.0));
    // The data countdown is rebuilt from the new edge countdown plus half a symbol (4 samples);
    // the leading product is zero here.
    EXPECT_TRUE(sameBits(f.obj.dataCountdown, 0.0 * 0.0 + (want + 4.0)));
  }
}

// ---- feedback and tap adaptation -------------------------------------------

TEST(Feedback, ModeZeroPassesInputUnchanged) {
  const double taps[4] = {-0.04, -0.02, 0.01, 0.0};
  Frame f(kSt, kDt, 2.0, 0.0, taps);
  std::vector<double> wave = makeWave(prbsLevels(100, 2), 0.3, 8);
  // -0 and NaN are included because they pass bit for bit only if no arithmetic touches them: -0 +
  // 0 would come out as +0.
  wave[37] = -0.0;
  wave[90] = kNaN;
  for (double x : wave) EXPECT_TRUE(sameBits(f.step(x).output, x));
  // The samplers still ran: the decision history filled even though the output stayed unchanged.
  EXPECT_NE(f.obj.decisionHistory[0], 0.0);  // the samplers still ran
}

TEST(Feedback, ModeOneAddsHistoryTimesTapsInOrder) {
  const double taps[4] = {-0.04, -0.02, 0.01, 0.0};
  Frame f(kSt, kDt, 2.0, 1.0, taps);
  int nonZero = 0;
  for (double x : makeWave(prbsLevels(200, 2), 0.3, 8)) {
    const StepOut o = f.step(x);
    const double* h = f.obj.decisionHistory;
    // The exact summation order, starting from tap 1 times the newest decision plus the input; any
    // other order may round differently.
    const double want = (((h[0] * taps[0] + x) + h[1] * taps[1]) + h[2] * taps[2]) + h[3] * taps[3];
    EXPECT_TRUE(sameBits(o.output, want));
    if (o.output != x) ++nonZero;
    // Mode 1 returns the given taps unchanged on every call.
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(sameBits(o.taps[k], taps[k]));
  }
  EXPECT_GT(nonZero, 100);
}

// Prepares a Mode 2 record whose next call is a data instant (and no edge
// instant) with data sample `sample` and the given decision history.
void armAdaptation(Frame& f, double sample, const double history[4]) {
  // The first step takes over Mode 2 and the taps, so later edits to the record are not
  // overwritten by first-call processing.
  f.step(0.0);  // processes Mode 2 and the taps
  for (int k = 0; k < 4; ++k) f.obj.decisionHistory[k] = history[k];
  // An edge countdown of 5 keeps the edge instant out of the next call. A data countdown of -1
  // makes that call's data sample equal previousOutput exactly.
  f.obj.edgeCountdown = 5.0;
  f.obj.dataCountdown = -1.0;
  f.obj.previousOutput = sample;
}

TEST(Adaptation, AccumulatorsClampAtLimitsBeforeQuantisation) {
  const double start[4] = {-0.0001, 0.0, 0.0, 0.0};
  Frame f(kSt, kDt, 2.0, 2.0, start);
  const double history[4] = {0.5, -0.5, 0.5, -0.5};
  armAdaptation(f, -1000.0, history);  // e = -0.096: every tap driven past a limit
  f.step(0.0);
  const double* up = f.obj.tapUpper;
  const double* lo = f.obj.tapLower;
  // With history signs +, -, +, - the taps are driven alternately to their upper and lower limits.
  const double want[4] = {up[0], lo[1], up[2], lo[3]};
  for (int k = 0; k < 4; ++k) {
    EXPECT_TRUE(sameBits(f.obj.tapAccumulators[k], want[k])) << k;
    // Applied taps are the accumulators rounded to the nearest multiple of tapStep, 1e-6.
    EXPECT_TRUE(sameBits(f.obj.appliedTaps[k], rt_roundd_snf(want[k] / 1e-6) * 1e-6)) << k;
    EXPECT_TRUE(sameBits(f.adapted[k], f.obj.appliedTaps[k])) << k;
  }
  EXPECT_TRUE(sameBits(f.obj.appliedTaps[0], 0.0));  // upper limit of tap 1 is 0
}

// On a realistic wave, checks after every data instant that the accumulators stay within their
// limits and that the applied taps are their quantised values.
TEST(Adaptation, AppliedTapsAreQuantisedAccumulators) {
  const double start[4] = {-0.05, 0.01, -0.01, 0.005};
  Frame f(kSt, kDt, 2.0, 2.0, start);
  const std::vector<double> wave = makeWave(prbsLevels(400, 2), 0.3, 8);
  int moved = 0;
  for (std::size_t i = 0; i < wave.size(); ++i) {
    // A little post-cursor interference for the taps to work on.
    const double x = wave[i] + (i >= 8 ? 0.03 * wave[i - 8] : 0.0);
    // Read before the step, which rearms the countdown when it fires.
    const bool dataInstant = f.obj.dataCountdown < 0.0;
    f.step(x);
    // Between data instants the taps are whatever the fed-back weights gave.
    if (!dataInstant) continue;
    for (int k = 0; k < 4; ++k) {
      const double acc = f.obj.tapAccumulators[k];
      EXPECT_LE(acc, f.obj.tapUpper[k]);
      EXPECT_GE(acc, f.obj.tapLower[k]);
      EXPECT_TRUE(sameBits(f.obj.appliedTaps[k], rt_roundd_snf(acc / 1e-6) * 1e-6));
      // Rounding to a 1e-6 grid moves a value by at most half a step; the 1e-18 allows for the
      // rounding of the product itself.
      EXPECT_LE(std::fabs(f.obj.appliedTaps[k] - acc), 0.5e-6 + 1e-18);
    }
    if (f.obj.appliedTaps[0] != start[0]) ++moved;
  }
  EXPECT_GT(moved, 0);
}

// A NaN data sample reaches every accumulator through the update, and quantisation carries NaN
// into the applied taps.
TEST(Adaptation, NanSampleTurnsAccumulatorsNan) {
  Frame f(kSt, kDt, 2.0, 2.0);
  const double history[4] = {0.5, 0.5, -0.5, 0.5};
  armAdaptation(f, kNaN, history);
  f.step(0.0);
  for (int k = 0; k < 4; ++k) {
    EXPECT_TRUE(std::isnan(f.obj.tapAccumulators[k]));
    EXPECT_TRUE(std::isnan(f.obj.appliedTaps[k]));
  }
}

// ---- degenerate timing in the time-domain step ------------------------------

struct TimingCase {
  const char* name;
  double symbolTime;
  double sampleInterval;
};
// NaN, zero, negative, infinite and extreme timing values, none of which gives a usable sample
// count.
const TimingCase kBadTiming[] = {
    {"nan_symbol_time", kNaN, kDt},
    {"zero_sample_interval", kSt, 0.0},
    {"zero_symbol_time", 0.0, kDt},
    {"negative_sample_interval", kSt, -kDt},
    {"nan_sample_interval", kSt, kNaN},
    {"huge_ratio", 1e300, 1e-300},
    {"huge_finite", 1e30, 1e-12},
    {"infinite_symbol_time", HUGE_VAL, kDt},
};
class BadTimingStepTest : public ::testing::TestWithParam<TimingCase> {};
// With any of these timings, Mode 0 still passes the input through bit for bit, and Mode 1 leaves
// the fed-back taps exactly as given.
TEST_P(BadTimingStepTest, StepStaysDefined) {
  const TimingCase& c = GetParam();
  const double taps[4] = {-0.04, -0.02, 0.0, 0.0};
  Frame pass(c.symbolTime, c.sampleInterval, 4.0, 0.0, taps);
  Frame fed(c.symbolTime, c.sampleInterval, 4.0, 1.0, taps);
  for (double x : makeWave(prbsLevels(64, 2), 0.3, 8)) {
    EXPECT_TRUE(sameBits(pass.step(x).output, x));
    fed.step(x);
  }
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(sameBits(fed.adapted[k], taps[k]));
}
INSTANTIATE_TEST_SUITE_P(Degenerate, BadTimingStepTest, ::testing::ValuesIn(kBadTiming),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- statistical step -------------------------------------------------------

struct Matrix {
  // A two-dimensional array of the given shape; storage is sized after the shape is set.
  Matrix(std::int32_t rows, std::int32_t cols) {
    Rx_dynInit_real_T(&a, 2);
    a->sizes[0] = rows;
    a->sizes[1] = cols;
    Rx_dynEnsureCapacity_real_T(a, 0);
  }
  // Copying is deleted because the destructor frees the array: two copies would free the same
  // storage twice.
  Matrix(const Matrix&) = delete;
  Matrix& operator=(const Matrix&) = delete;
  ~Matrix() { Rx_dynFree_real_T(&a); }
  // Column-major: element (r, c) lies at r + c * rows.
  double& at(std::int32_t r, std::int32_t c) { return a->elements[r + c * a->sizes[0]]; }
  // All elements in column-major order, the same flat indexing expectOnlyChanged uses.
  std::vector<double> values() const {
    const std::int64_t n = Rx_dynNumel(a->sizes, a->dimCount);
    return std::vector<double>(a->elements, a->elements + n);
  }
  dynArray_real_T* a = nullptr;
};

struct StatRun {
  bool ok;
  double taps[4];
  double phase;
  cdrStatSignals_Rx_T signals;
  blk_DFECDR_Rx_n_T obj;
  std::vector<double> out;
};

// Constructs the statistical record, which takes phase offset, mode and taps at construction, then
// runs one step into a fresh output matrix.
StatRun runStat(const Matrix& in, double modulation, double mode, const double taps[4],
                double phaseOffset = 0.0, double symbolTime = kSt, double sampleInterval = kDt) {
  StatRun r{};
  dfecdr_b::Rx_DFECDR_construct(&r.obj, symbolTime, sampleInterval, modulation, phaseOffset, mode,
                                taps);
  Matrix out(0, 0);
  r.ok = dfecdr_b::Rx_SystemCore_step_n(&r.obj, in.a, out.a, r.taps, &r.phase, &r.signals);
  r.out = out.values();
  return r;
}

// 64 rows, 8 samples per symbol: 1/dt at row 10 (0-based), optionally
// 0.5/dt at row 18, all scaled by `sign`; a second column of aggressor data.
void fillExample(Matrix& m, bool second, double sign = 1.0) {
  // Column 1 is zero except the impulse rows. Column 2, when present, is a ramp from -0.02 that
  // must come out unchanged.
  for (std::int32_t r = 0; r < 64; ++r) {
    m.at(r, 0) = 0.0;
    if (m.a->sizes[1] > 1) m.at(r, 1) = 0.001 * r - 0.02;
  }
  // 1 / dt gives the impulse unit area. One symbol later (row 18) the optional second impulse is
  // half as high.
  m.at(10, 0) = sign * (1.0 / kDt);
  if (second) m.at(18, 0) = sign * (0.5 / kDt);
}

void expectOnlyChanged(const std::vector<double>& got, const Matrix& in,
                       const std::vector<std::pair<int, double>>& changes) {
  // Flat indices: 0..63 address column 1 and 64..127 column 2.
  std::vector<double> want = in.values();
  for (const auto& c : changes) want[c.first] = c.second;
  EXPECT_TRUE(sameBits(got, want));
}

TEST(Statistical, UnitPulseCursorPhaseAndThreshold) {
  Matrix in(64, 2);
  fillExample(in, false);
  // Mode 0 leaves the impulse and taps alone and reports the PAM4 threshold 1/3 read at the
  // cursor.
  const StatRun r = runStat(in, 4.0, 0.0, kZeroTaps);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(sameBits(r.phase, 1.0));  // tr = 16: the eighth sample of its symbol
  EXPECT_TRUE(sameBits(r.obj.pamThreshold, 0.3333333333333333));
  EXPECT_TRUE(sameBits(r.signals.diagnostics.upperThreshold, 0.3333333333333333));
  EXPECT_TRUE(sameBits(r.signals.diagnostics.pamThreshold, 0.3333333333333333));
  EXPECT_TRUE(sameBits(r.signals.diagnostics.phase, 1.0));
  EXPECT_TRUE(sameBits(r.obj.phaseTime, 8.0 * kDt));
  EXPECT_TRUE(sameBits(r.out, in.values()));
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(sameBits(r.taps[k], 0.0));
}

// With a single NRZ run the diagnostics report reset values: countdown 4 (half a symbol), levels
// 0.3 and 0.4, amplitude 0.333, clock time 0 and clock signal 1.
TEST(Statistical, FirstUseAndDiagnostics) {
  Matrix in(64, 1);
  fillExample(in, false);
  const StatRun r = runStat(in, 2.0, 0.0, kZeroTaps);
  EXPECT_EQ(r.obj.isSetUp, 1);
  EXPECT_TRUE(sameBits(r.obj.TapScale, 1.0));
  EXPECT_TRUE(sameBits(r.obj.samplesPerSymbol, 8.0));
  EXPECT_TRUE(sameBits(r.obj.pamThreshold, 0.0));
  const dfecdr_b::cdrOptional_Rx_T& d = r.signals.diagnostics;
  EXPECT_TRUE(sameBits(d.symbol, 0.0));
  EXPECT_TRUE(sameBits(d.dataVoltage, 0.0));
  EXPECT_TRUE(sameBits(d.upperThreshold, 0.0));
  EXPECT_TRUE(sameBits(d.edgeVoltage, 0.0));
  EXPECT_TRUE(sameBits(d.countdown, 4.0));
  EXPECT_TRUE(sameBits(d.votes, 0.0));
  EXPECT_TRUE(sameBits(d.innerLevel, 0.3));
  EXPECT_TRUE(sameBits(d.outerLevel, 0.4));
  EXPECT_TRUE(sameBits(d.amplitude, 0.333));
  EXPECT_TRUE(sameBits(d.pamThreshold, 0.0));
  EXPECT_TRUE(sameBits(r.signals.clockTime, 0.0));
  EXPECT_TRUE(sameBits(r.signals.clockSignal, 1.0));
}

TEST(Statistical, ModeTwoOnUnitPulseGivesNegativeZeroTaps) {
  Matrix in(64, 1);
  fillExample(in, false);
  const StatRun r = runStat(in, 2.0, 2.0, kZeroTaps);
  // The post-cursor samples are +0, so each tap reads -0 and stays -0.
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(sameBits(r.taps[k], -0.0)) << k;
  EXPECT_TRUE(sameBits(r.out, in.values()));
}

// The second impulse is one symbol after the first, so tap 1 reads it as a post-cursor.
TEST(Statistical, ModeTwoClampsFirstTapAndFeedsItBack) {
  Matrix in(64, 2);
  fillExample(in, true);
  const StatRun r = runStat(in, 4.0, 2.0, kZeroTaps);
  EXPECT_TRUE(sameBits(r.phase, 1.0));
  // Tap 1 reads -0.5, below the lower limit -0.095.
  EXPECT_TRUE(sameBits(r.taps[0], -0.095));
  EXPECT_TRUE(sameBits(r.obj.tapAccumulators[0], -0.095));
  for (int k = 1; k < 4; ++k) EXPECT_TRUE(sameBits(r.taps[k], -0.0)) << k;
  // Row 20 (1-based) gains the tap over dt; the -0 taps change nothing.
  expectOnlyChanged(r.out, in, {{19, 0.0 + (-0.095 / kDt)}});
  EXPECT_TRUE(sameBits(r.obj.pamThreshold, 0.3333333333333333));
}

// The search runs on the negated pulse, so the threshold is read with the sign of the pulse
// itself: -1/3.
TEST(Statistical, NegatedPulseReadsTapsFromPulseItself) {
  Matrix in(64, 1);
  fillExample(in, true, -1.0);
  const StatRun r = runStat(in, 4.0, 2.0, kZeroTaps);
  EXPECT_TRUE(sameBits(r.phase, 1.0));  // the search ran on -pulse
  // Tap 1 reads +0.5 and is clamped to the upper limit 0.
  EXPECT_TRUE(sameBits(r.taps[0], 0.0));
  EXPECT_TRUE(sameBits(r.obj.tapAccumulators[0], 0.0));
  // The other taps read -(+0): the zeros of the pulse are +0 whatever its sign.
  for (int k = 1; k < 4; ++k) EXPECT_TRUE(sameBits(r.taps[k], -0.0)) << k;
  EXPECT_TRUE(sameBits(r.obj.pamThreshold, -0.3333333333333333));
  EXPECT_TRUE(sameBits(r.out, in.values()));
}

TEST(Statistical, ModeOneAddsGivenTapsAtPostCursorWindows) {
  Matrix in(64, 2);
  fillExample(in, false);
  const double taps[4] = {-0.04, -0.02, 0.01, 0.0};
  const StatRun r = runStat(in, 2.0, 1.0, taps);
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(sameBits(r.taps[k], taps[k]));
  // Positions 8k + 16 - 4 (1-based): rows 20, 28, 36, 44; column 2 untouched.
  expectOnlyChanged(r.out, in,
                    {{19, 0.0 + (-0.04 / kDt)}, {27, 0.0 + (-0.02 / kDt)}, {35, 0.0 + 0.01 / kDt}});
}

// Mode 1 applies the given taps as they are; the limits hold only in adaptation.
TEST(Statistical, ModeOneLeavesTapsOutsideTheLimitsUnclamped) {
  Matrix in(64, 1);
  fillExample(in, false);
  const double taps[4] = {-0.5, 0.3, 0.0, 0.0};
  const StatRun r = runStat(in, 2.0, 1.0, taps);
  EXPECT_TRUE(sameBits(r.taps[0], -0.5));
  EXPECT_TRUE(sameBits(r.taps[1], 0.3));
}

TEST(Statistical, OddSamplesPerSymbolTruncatesFeedbackPositions) {
  Matrix in(64, 1);
  fillExample(in, false);
  const double taps[4] = {-0.04, -0.02, 0.01, 0.005};
  const StatRun r = runStat(in, 2.0, 1.0, taps, 0.0, 7.0 * kDt);
  // Crossing at 18.5, cursor 15; positions 7k + 11.5 truncated: 18, 25, 32, 39.
  EXPECT_TRUE(sameBits(r.phase, 1.0 / 7.0));
  expectOnlyChanged(r.out, in,
                    {{17, 0.0 + (-0.04 / kDt)},
                     {24, 0.0 + (-0.02 / kDt)},
                     {31, 0.0 + 0.01 / kDt},
                     {38, 0.0 + 0.005 / kDt}});
}

struct PhaseCase {
  const char* name;
  std::int32_t impulseRow;
  double phaseOffset;
  double phase;
  double threshold;  // Modulation 4
};
// The phase is the cursor's place within its symbol in eighths, with a place of zero reported as
// 1.0 rather than 0: cursor 16 gives 1.0 and cursor 17 gives 0.125. The offset cases move the
// cursor by whole samples, and cursors outside the column fold back into it.
const PhaseCase kPhase[] = {
    {"cursor_16", 10, 0.0, 1.0, 0.3333333333333333},
    {"cursor_17", 11, 0.0, 0.125, 0.3333333333333333},
    {"cursor_18", 12, 0.0, 0.25, 0.3333333333333333},
    {"cursor_23", 17, 0.0, 0.875, 0.3333333333333333},
    {"offset_half", 10, 0.5, 0.5, 0.0},
    // Cursors outside the pulse: the threshold read folds like every other.
    {"cursor_76_folds_to_12", 10, 7.5, 0.5, 0.3333333333333333},
    {"cursor_minus_45_folds_to_19", 10, -7.5, 0.375, 0.3333333333333333},
    {"cursor_minus_1_folds_to_63", 10, -2.0, 0.875, 0.0},
};
class StatPhaseTest : public ::testing::TestWithParam<PhaseCase> {};
TEST_P(StatPhaseTest, PhaseWithinSymbolAndThreshold) {
  const PhaseCase& c = GetParam();
  Matrix in(64, 1);
  for (std::int32_t r = 0; r < 64; ++r) in.at(r, 0) = 0.0;
  in.at(c.impulseRow, 0) = 1.0 / kDt;
  const double taps[4] = {-0.04, -0.02, 0.01, 0.005};
  const StatRun r = runStat(in, 4.0, 1.0, taps, c.phaseOffset);
  EXPECT_TRUE(sameBits(r.phase, c.phase));
  EXPECT_TRUE(sameBits(r.obj.pamThreshold, c.threshold));
  // Feedback always lands inside the column: exactly four samples change.
  int changed = 0;
  const std::vector<double> orig = in.values();
  for (std::size_t i = 0; i < orig.size(); ++i) changed += bitsOf(orig[i]) != bitsOf(r.out[i]);
  EXPECT_EQ(changed, 4);
}
INSTANTIATE_TEST_SUITE_P(Statistical, StatPhaseTest, ::testing::ValuesIn(kPhase),
                         [](const auto& i) { return std::string(i.param.name); });

// No usable cursor: phase NaN, impulse unchanged, taps as given.
void expectNoCursor(const StatRun& r, const Matrix& in, const double taps[4]) {
  EXPECT_TRUE(std::isnan(r.phase));
  EXPECT_TRUE(std::isnan(r.signals.diagnostics.phase));
  EXPECT_TRUE(sameBits(r.out, in.values()));
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(sameBits(r.taps[k], taps[k])) << k;
}

TEST(Statistical, PulseStillHighAtItsEndHasNoCrossing) {
  Matrix in(64, 1);
  for (std::int32_t r = 0; r < 64; ++r) in.at(r, 0) = 0.0;
  in.at(55, 0) = 1.0 / kDt;  // pulse 1 on rows 57..64 (1-based): the peak runs to the end
  const double taps[4] = {-0.04, -0.02, 0.01, 0.005};
  // Mode 2 is used so that adaptation would show up in the taps if a cursor were found.
  const StatRun r = runStat(in, 4.0, 2.0, taps);
  EXPECT_TRUE(r.ok);
  expectNoCursor(r, in, taps);
  EXPECT_TRUE(std::isnan(r.obj.pamThreshold));
}

struct NanCase {
  const char* name;
  std::int32_t row;
  bool phaseIsNan;
};
// Each case puts a NaN on one row of the unit-pulse example. A NaN on the peak, in the edge
// search, on the last row or on the first row removes the cursor. A NaN after the crossing leaves
// the phase at 1.0.
const NanCase kNanRows[] = {
    {"on_the_peak", 10, true},
    {"on_the_edge_search", 14, true},
    {"after_the_crossing", 40, false},
    {"last_row_poisons_polarity_and_search", 63, true},
    {"first_row_meets_the_search", 0, true},
};
class StatNanTest : public ::testing::TestWithParam<NanCase> {};
TEST_P(StatNanTest, NanNeverBecomesAnIndex) {
  const NanCase& c = GetParam();
  Matrix in(64, 1);
  fillExample(in, false);
  in.at(c.row, 0) = kNaN;
  const double taps[4] = {-0.04, -0.02, 0.01, 0.005};
  // Both feedback modes are run, since either could turn a NaN position into a write.
  for (double mode : {1.0, 2.0}) {
    const StatRun r = runStat(in, 4.0, mode, taps);
    EXPECT_TRUE(r.ok);
    if (c.phaseIsNan) {
      expectNoCursor(r, in, taps);
    } else {
      EXPECT_TRUE(sameBits(r.phase, 1.0)) << mode;
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Statistical, StatNanTest, ::testing::ValuesIn(kNanRows),
                         [](const auto& i) { return std::string(i.param.name); });

// A NaN phase offset makes the cursor NaN, so nothing is written and the taps come back as given.
TEST(Statistical, NanPhaseOffsetGivesNanPhase) {
  Matrix in(64, 1);
  fillExample(in, false);
  const double taps[4] = {-0.04, -0.02, 0.01, 0.005};
  const StatRun r = runStat(in, 2.0, 1.0, taps, kNaN);
  expectNoCursor(r, in, taps);
}

class BadTimingStatTest : public ::testing::TestWithParam<TimingCase> {};
// In all three modes a bad timing yields no cursor and a successful return.
TEST_P(BadTimingStatTest, NoCursorImpulseUnchanged) {
  const TimingCase& c = GetParam();
  Matrix in(64, 2);
  fillExample(in, true);
  const double taps[4] = {-0.04, -0.02, 0.01, 0.005};
  for (double mode : {0.0, 1.0, 2.0}) {
    const StatRun r = runStat(in, 4.0, mode, taps, 0.0, c.symbolTime, c.sampleInterval);
    EXPECT_TRUE(r.ok);
    expectNoCursor(r, in, taps);
  }
}
// Adds two cases to the time-domain list: a symbol longer than the 64-row impulse, and a symbol
// shorter than one sample, whose count rounds to zero.
const TimingCase kBadStatTiming[] = {
    {"nan_symbol_time", kNaN, kDt},
    {"zero_sample_interval", kSt, 0.0},
    {"zero_symbol_time", 0.0, kDt},
    {"negative_sample_interval", kSt, -kDt},
    {"huge_ratio", 1e300, 1e-300},
    {"huge_finite", 1e30, 1e-12},
    {"symbol_longer_than_impulse", 65.0 * kDt, kDt},
    {"below_one_sample", 0.4 * kDt, kDt},
};
INSTANTIATE_TEST_SUITE_P(Degenerate, BadTimingStatTest, ::testing::ValuesIn(kBadStatTiming),
                         [](const auto& i) { return std::string(i.param.name); });

// The symbol spans the whole 8-row impulse. This is the boundary case, which must be accepted and
// must not write out of bounds.
TEST(Statistical, SymbolAsLongAsImpulseIsAccepted) {
  Matrix in(8, 1);
  for (std::int32_t r = 0; r < 8; ++r) in.at(r, 0) = 0.0;
  in.at(2, 0) = 1.0 / kDt;
  const StatRun r = runStat(in, 2.0, 1.0, kZeroTaps);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.out.size(), 8u);  // whatever the cursor, nothing out of bounds
}

// An empty column and a one-row column with one sample per symbol both return success with no
// cursor.
TEST(Statistical, EmptyAndSingleRowMatrices) {
  const double taps[4] = {-0.04, -0.02, 0.01, 0.005};
  Matrix empty(0, 1);
  StatRun r = runStat(empty, 2.0, 1.0, taps);
  EXPECT_TRUE(r.ok);
  expectNoCursor(r, empty, taps);
  Matrix one(1, 1);
  one.at(0, 0) = 1.0 / kDt;
  r = runStat(one, 2.0, 1.0, taps, 0.0, kDt, kDt);  // one sample per symbol
  EXPECT_TRUE(r.ok);
  expectNoCursor(r, one, taps);
}

// A negative row count cannot be sized. The step returns false, empties the output, and reports
// NaN phase and zero taps; a null signals pointer is accepted here.
TEST(Statistical, UnsizableOutputIsReportedAndLeftEmpty) {
  Matrix in(0, 0);
  in.a->sizes[0] = -5;  // an impossible shape
  in.a->sizes[1] = 1;
  blk_DFECDR_Rx_n_T obj{};
  dfecdr_b::Rx_DFECDR_construct(&obj, kSt, kDt, 4.0, 0.0, 1.0, kZeroTaps);
  Matrix out(3, 1);
  double taps[4], phase = 0.0;
  EXPECT_FALSE(dfecdr_b::Rx_SystemCore_step_n(&obj, in.a, out.a, taps, &phase, nullptr));
  EXPECT_EQ(out.a->sizes[0], 0);
  EXPECT_EQ(out.a->sizes[1], 0);
  EXPECT_TRUE(std::isnan(phase));
  for (double t : taps) EXPECT_TRUE(sameBits(t, 0.0));
}

// 64 * 1000 elements claimed against storage sized for 64.
TEST(Statistical, RecordClaimingMoreThanItsStorageIsRefused) {
  Matrix in(64, 1);
  fillExample(in, false);
  in.a->sizes[1] = 1000;  // far beyond the capacity
  blk_DFECDR_Rx_n_T obj{};
  dfecdr_b::Rx_DFECDR_construct(&obj, kSt, kDt, 2.0, 0.0, 1.0, kZeroTaps);
  Matrix out(0, 0);
  double taps[4], phase = 0.0;
  EXPECT_FALSE(dfecdr_b::Rx_SystemCore_step_n(&obj, in.a, out.a, taps, &phase, nullptr));
  EXPECT_EQ(Rx_dynNumel(out.a->sizes, out.a->dimCount), 0);
  EXPECT_TRUE(std::isnan(phase));
  // The in-place step refuses the same record without touching it.
  double ct, cs;
  dfecdr_b::cdrOptional_Rx_T diag;
  // The in-place step returns true for this record, and the phase it reports is NaN.
  EXPECT_TRUE(dfecdr_b::Rx_DFECDR_stepImpl(&obj, in.a, taps, &phase, &ct, &cs, &diag));
  EXPECT_TRUE(std::isnan(phase));
  // Restores the true shape before the Matrix destructor frees the array, so the record matches
  // its storage again.
  in.a->sizes[1] = 1;
}

// An output array of another shape is resized to the 64 by 1 input, and Mode 0 copies the input
// into it bit for bit.
TEST(Statistical, ReusedOutputArrayIsResized) {
  Matrix in(64, 1);
  fillExample(in, false);
  blk_DFECDR_Rx_n_T obj{};
  dfecdr_b::Rx_DFECDR_construct(&obj, kSt, kDt, 2.0, 0.0, 0.0, kZeroTaps);
  Matrix out(100, 3);
  double taps[4], phase = 0.0;
  EXPECT_TRUE(dfecdr_b::Rx_SystemCore_step_n(&obj, in.a, out.a, taps, &phase, nullptr));
  EXPECT_EQ(out.a->sizes[0], 64);
  EXPECT_EQ(out.a->sizes[1], 1);
  EXPECT_TRUE(sameBits(out.values(), in.values()));
}

// ---- clock recovery on a clean waveform ------------------------------------

struct LockCase {
  const char* name;
  int modulation;
  double offsetUi;  // transitions lie this far after the initial edge instants
  double mode;
};
// Offsets 0.3 and 0.7 start the edge instants before and after the transitions, so the loop must
// step in both directions. One case adds Mode 1 feedback, and one uses PAM4.
const LockCase kLock[] = {
    {"nrz_edge_early", 2, 0.3, 0.0},
    {"nrz_edge_late", 2, 0.7, 0.0},
    {"nrz_small_offset", 2, 0.1, 0.0},
    {"nrz_with_feedback", 2, 0.3, 1.0},
    {"pam4_edge_early", 4, 0.3, 0.0},
};
class LockTest : public ::testing::TestWithParam<LockCase> {};
TEST_P(LockTest, DataInstantsSettleInTheEyeAndDecisionsMatch) {
  const LockCase& c = GetParam();
  const std::size_t symbols = 6000;
  const std::vector<double> levels = prbsLevels(symbols, c.modulation);
  const std::vector<double> wave = makeWave(levels, c.offsetUi, 8);
  const double taps[4] = {-0.04, -0.02, 0.0, 0.0};
  Frame f(kSt, kDt, static_cast<double>(c.modulation), c.mode, taps);
  // Starts at 1 because reset leaves the clock at 1, so the first call is not counted as a rise.
  double previousClock = 1.0;
  std::vector<double> instants;  // data instants after settling [UI]
  int checked = 0;
  for (double x : wave) {
    const StepOut o = f.step(x);
    const bool rise = previousClock == 0.0 && o.clockSignal == 1.0;
    previousClock = o.clockSignal;
    if (!rise) continue;
    // clockTime plus half a symbol is the data instant's time; dividing by the symbol time gives
    // UI.
    const double t = (o.clockTime + kSt / 2.0) / kSt;  // data instant [UI]
    // The first 3000 UI are left for the loop to settle.
    if (t < 3000.0) continue;
    instants.push_back(t);
    // The instant's place within the symbol it should sample, counted from that symbol's start at
    // offsetUi.
    const double within = t - c.offsetUi;
    const double k = std::floor(within);
    const double u = within - k;
    EXPECT_NEAR(u, 0.5, 0.15) << "instant " << t;  // flat part of the eye: 0.25 .. 0.75
    // The reported phase is the fractional part of the instant in UI.
    EXPECT_NEAR(o.phase, std::fmod(t, 1.0), 1e-9);
    const double sent = levels[static_cast<std::size_t>(k)];
    // PAM4 magnitudes of 0.5 decide outer and 1/6 decide inner, and the sign follows the sent
    // level. NRZ decides the sent ±0.5 itself.
    const double want = c.modulation == 4 ? (std::fabs(sent) > 0.3 ? 0.5 : 0.167) *
                                                (sent > 0.0 ? 1.0 : -1.0)
                                          : sent;
    EXPECT_TRUE(sameBits(f.obj.decision, want)) << "instant " << t;
    ++checked;
  }
  // At least 2500 of the 3000 settled symbols must have been checked.
  EXPECT_GT(checked, 2500);
  for (std::size_t i = 1; i < instants.size(); ++i) {
    // After settling, consecutive instants differ from one UI by at most one phase step, 0.0078
    // UI.
    EXPECT_NEAR(instants[i] - instants[i - 1], 1.0, 0.0078 + 1e-9) << i;
  }
  if (c.modulation == 4) {
    // Tracking the PAM4 levels brings the threshold close to 1/3, midway between 1/6 and 1/2.
    EXPECT_NEAR(f.obj.pamThreshold, 1.0 / 3.0, 0.03);
  }
}
INSTANTIATE_TEST_SUITE_P(Lock, LockTest, ::testing::ValuesIn(kLock),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
