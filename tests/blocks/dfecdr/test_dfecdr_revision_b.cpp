// DFE/CDR revision B: what its fixed slicer does of its own (decisions with
// the fixed inner symbol, PAM4 level tracking), how it writes the TapWeights
// property, its statistical step (phase within the symbol, PAM4 threshold
// from the cursor), the tap limits its models document, and clock lock on
// NRZ and PAM4 waveforms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "blocks/dfecdr/dfecdr.h"
#include "blocks/dfecdr/dfecdr_slicer.h"
#include "ground/rt_nonfinite.h"
#include "numeric/dyn_array.h"
#include "numeric/scalar.h"
#include "tests/common/named_case.h"
#include "tests/common/same_bits.h"

namespace {

using rx_test::operator<<;

// Exercises revision B two ways: Frame drives the per-sample step, writing properties before each
// sample with the previous tap outputs fed back as TapWeights, and runStat calls the statistical
// step once on an impulse held by Matrix. The slicer tests check Rx_DFECDR_decide and PAM4 level
// tracking on the record at its first data instant. The statistical tests check the phase within
// the symbol, the threshold read at the cursor, the tap clamp and where feedback lands. The lock
// tests step long PRBS waveforms built by prbsLevels and makeWave.
const DFECDRRevision_T* const kB = &Rx_DFECDR_revisionB;

// A power of two, so that the sample-interval arithmetic below is exact.
constexpr double kDt = 0x1p-37;
// Eight samples a symbol.
constexpr double kSt = 8.0 * kDt;
const double kNaN = std::nan("");
const double kZeroTaps[4] = {0.0, 0.0, 0.0, 0.0};

// Everything one time-domain step writes; taps become the next step's TapWeights.
struct StepOut {
  double output;
  double taps[4];
  double phase;
  double clockTime;
  double clockSignal;
  cdrOptional diag;
};

// Drives the time-domain record as the frame does: created once; per sample
// the property writes with the previous sample's tap output fed back as
// TapWeights, then the step.
struct Frame {
  Frame(double symbolTime, double sampleInterval, double modulation, double mode = 0.0,
        const double taps[4] = kZeroTaps)
      : st(symbolTime), si(sampleInterval), m(modulation), mode(mode) {
    for (int k = 0; k < 4; ++k) adapted[k] = taps[k];
    Rx_DFECDR_create(&obj, kB, st, si, m);
  }
  ~Frame() { Rx_dynFreeStruct_blk_DFECDR(&obj); }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  // Builds the property set fresh each sample from the fixed settings and the adapted taps and
  // writes it before stepping, so each sample sees the taps the previous one produced.
  StepOut step(double x) {
    const DFECDRProperties_T p = Rx_DFECDR_properties(kB, st, si, m, mode, adapted, ro, po);
    Rx_DFECDR_writeProperties(&obj, &p);
    StepOut o{};
    Rx_DFECDR_stepImpl(&obj, x, &o.output, o.taps, &o.phase, &o.clockTime, &o.clockSignal,
                       &o.diag);
    for (int k = 0; k < 4; ++k) adapted[k] = o.taps[k];
    return o;
  }
  blk_DFECDR_Rx_T obj{};
  double st, si, m, mode;
  double ro = 0.0;
  double po = 0.0;
  double adapted[4];
};

TEST(RevisionBReset, PamThresholdAndLevelMeansStartValues) {
  Frame f(kSt, kDt, 4.0);
  // TapScale is 1, so applied and reported taps are equal, as the clamp test shows with -0.095 in
  // both.
  EXPECT_TRUE(sameBits(f.obj.TapScale, 1.0));
  EXPECT_TRUE(sameBits(f.obj.pamThreshold, 0.333));
  EXPECT_TRUE(f.obj.thresholds == nullptr);  // the fixed slicer keeps no tables
  const StepOut o = f.step(0.1);
  EXPECT_TRUE(sameBits(o.diag.upperThreshold, 0.333));
  EXPECT_TRUE(sameBits(o.diag.thresholdList[0], 0.333));
  EXPECT_TRUE(sameBits(o.diag.thresholdList[1], 0.0));
}

// ---- property writes -------------------------------------------------------

// TapWeights are written element by element, so an element that compares
// equal (-0 against 0) keeps its bits while another one changes.
TEST(RevisionBProperties, TapWeightsWrittenElementByElement) {
  Frame f(kSt, kDt, 2.0);
  f.step(0.1);
  const double w[4] = {-0.0, 0.01, 0.0, 0.0};
  ASSERT_TRUE(Rx_DFECDR_takeTapWeightsOver(&f.obj, w));
  EXPECT_TRUE(sameBits(f.obj.TapWeights[0], 0.0));
  EXPECT_TRUE(sameBits(f.obj.TapWeights[1], 0.01));
}

// ---- tap limits --------------------------------------------------------------

// lp_rx.ami documents the span the adaptive mode keeps taps 3 and 4 in; the
// block's limits must say the same.
TEST(RevisionBTapLimits, Taps3And4MatchTheRangesInLpRxAmi) {
  std::ifstream file(RX_SOURCE_DIR "/models/LP_rx/lp_rx.ami");
  ASSERT_TRUE(file.good());
  std::stringstream text;
  text << file.rdbuf();
  const std::string ami = text.str();
  for (const int tap : {3, 4}) {
    // Matches the entry named by the tap number and captures the three numbers after Range; the
    // second and third must equal TapMin and TapMax for that tap.
    const std::regex range("\\(" + std::to_string(tap) +
                           " \\(Usage InOut\\) \\(Type Float\\) \\(Range (\\S+) (\\S+) ([^ )]+)\\)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(ami, m, range)) << tap;
    EXPECT_EQ(std::stod(m[2].str()), kB->TapMin[tap - 1]) << tap;
    EXPECT_EQ(std::stod(m[3].str()), kB->TapMax[tap - 1]) << tap;
  }
}

// ---- decisions and tracking ------------------------------------------------

// Clean NRZ or PAM4 waveform: symbol k holds levels[k] from (k + offset) UI to
// (k + 1 + offset) UI, with half-sine transitions half a symbol wide centred
// on the boundaries.
std::vector<double> makeWave(const std::vector<double>& levels, double offsetUi, int sps) {
  const double pi = 3.14159265358979323846;
  const std::int64_t n = static_cast<std::int64_t>(levels.size()) * sps;
  std::vector<double> w(static_cast<std::size_t>(n));
  auto level = [&](std::int64_t k) {
    // Symbols before the first or after the last repeat the end levels, so the edge transitions
    // stay defined.
    if (k < 0) k = 0;
    if (k >= static_cast<std::int64_t>(levels.size())) k = levels.size() - 1;
    return levels[static_cast<std::size_t>(k)];
  };
  for (std::int64_t i = 0; i < n; ++i) {
    // Example with sps 8 and offset 0.3: sample 10 gives t = 0.95, k = 0, u = 0.95 > 0.75, so b =
    // level(1) and s = sin(-0.2 * pi / 2), about -0.31, placing the value below the midpoint
    // toward level(0); at u = 0 or 1, s = 0 gives the midpoint.
    const double t = static_cast<double>(i) / sps - offsetUi;
    const std::int64_t k = static_cast<std::int64_t>(std::floor(t));
    const double u = t - static_cast<double>(k);
    // a before the nearest boundary, b after it; s runs -1 .. 1 across it.
    double a = level(k), b = level(k), s = 0.0;
    if (u < 0.25) {
      a = level(k - 1);
      s = std::sin(pi / 2.0 * u / 0.25);
    } else if (u > 0.75) {
      b = level(k + 1);
      s = std::sin(pi / 2.0 * (u - 1.0) / 0.25);
    }
    w[i] = (a + b) / 2.0 + (b - a) / 2.0 * s;
  }
  return w;
}

std::vector<double> prbsLevels(std::size_t n, int modulation) {
  // A seven-bit shift register: each new bit is bits 6 and 5 XORed, shifted in at the bottom, and
  // the register is masked back to seven bits.
  std::uint32_t lfsr = 0x5bu;
  auto bit = [&]() {
    const std::uint32_t b = ((lfsr >> 6) ^ (lfsr >> 5)) & 1u;
    lfsr = ((lfsr << 1) | b) & 0x7fu;
    return b;
  };
  // Evenly spaced PAM4 levels indexed by two bits, high bit first.
  const double pam[4] = {-0.5, -1.0 / 6.0, 1.0 / 6.0, 0.5};
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (modulation == 4) {
      // The high bit is drawn into its own variable first, which fixes the order of the two draws;
      // inside one expression the order of the two calls would be unsequenced.
      const std::uint32_t hi = bit();
      v[i] = pam[hi * 2 + bit()];
    } else {
      v[i] = bit() != 0 ? 0.5 : -0.5;
    }
  }
  return v;
}

// Steps a created record to its first data instant (sixth call) on a
// constant input, so that the data sample equals that input exactly.
blk_DFECDR_Rx_T& toFirstDataInstant(Frame& f, double x) {
  for (int i = 0; i < 6; ++i) f.step(x);
  return f.obj;
}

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
  EXPECT_TRUE(sameBits(Rx_DFECDR_decide(c.sample, c.threshold, c.modulation), c.want));
}
INSTANTIATE_TEST_SUITE_P(RevisionBDecisions, DecideTest, ::testing::ValuesIn(kDecide),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(RevisionBDecisions, SampleEqualToTrackedThresholdTakesInnerSymbol) {
  Frame f(kSt, kDt, 4.0);
  const double inner = 0.25, outer = 0.45;
  // x is the midpoint of inner and outer, so the tracked threshold equals the sample exactly.
  const double x = (outer + inner) / 2.0;
  f.obj.innerLevel = inner;
  f.obj.outerLevel = outer;
  f.obj.amplitude = x;  // equal magnitude: neither level moves
  const blk_DFECDR_Rx_T& o = toFirstDataInstant(f, x);
  EXPECT_TRUE(sameBits(o.dataSample, x));
  EXPECT_TRUE(sameBits(o.pamThreshold, x));
  // Equal to the threshold is not above it, so the inner symbol 0.167 is chosen.
  EXPECT_TRUE(sameBits(o.decision, 0.167));
}

TEST(RevisionBDecisions, NrzZeroSampleThroughTheStep) {
  // Checks the same rules through the full step: a zero or NaN data sample gives the negative
  // symbol.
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
// 0.5 in magnitude exceeds the reset amplitude 0.333 and moves the outer mean, 0.1 is below it and
// moves the inner mean, and 0.333 equals it and moves neither.
const TrackCase kTrack[] = {
    {"outer", 0.5, true, false},
    {"outer_negative", -0.5, true, false},
    {"inner", 0.1, false, true},
    {"equal_to_amplitude", 0.333, false, false},
};
class TrackTest : public ::testing::TestWithParam<TrackCase> {};
// One data instant on a constant input from the reset values.
TEST_P(TrackTest, LevelMeansMoveWithTwiceTheAmplitudeWeight) {
  const TrackCase& c = GetParam();
  Frame f(kSt, kDt, 4.0);
  const blk_DFECDR_Rx_T& o = toFirstDataInstant(f, c.sample);
  ASSERT_TRUE(sameBits(o.dataSample, c.sample));
  const double a = std::fabs(c.sample);
  // Worked for 0.5: amplitude becomes 0.333 + 0.167 / 800 and outer 0.4 + 0.1 / 400, so a level
  // mean moves at twice the amplitude's rate; the threshold is the midpoint of the two means.
  const double amp = 0.333 + (a - 0.333) / 400.0 / 2.0;
  const double outer = c.outerMoves ? 0.4 + (a - 0.4) / 400.0 : 0.4;
  const double inner = c.innerMoves ? 0.3 + (a - 0.3) / 400.0 : 0.3;
  EXPECT_TRUE(sameBits(o.amplitude, amp));
  EXPECT_TRUE(sameBits(o.outerLevel, outer));
  EXPECT_TRUE(sameBits(o.innerLevel, inner));
  EXPECT_TRUE(sameBits(o.pamThreshold, (outer + inner) / 2.0));
}
INSTANTIATE_TEST_SUITE_P(RevisionBTracking, TrackTest, ::testing::ValuesIn(kTrack),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(RevisionBTracking, NrzLeavesLevelsAndReportsZeroThreshold) {
  // Over 100 NRZ symbols the PAM4 amplitude and threshold stay at the reset 0.333 and the reported
  // upper threshold is 0.
  Frame f(kSt, kDt, 2.0);
  StepOut o{};
  for (double x : makeWave(prbsLevels(100, 2), 0.3, 8)) o = f.step(x);
  EXPECT_TRUE(sameBits(o.diag.upperThreshold, 0.0));
  EXPECT_TRUE(sameBits(f.obj.amplitude, 0.333));
  EXPECT_TRUE(sameBits(f.obj.pamThreshold, 0.333));
}

// ---- statistical step -------------------------------------------------------

struct Matrix {
  // Sets the sizes before ensuring capacity from an empty previous count; callers write every
  // element they read.
  Matrix(std::int32_t rows, std::int32_t cols) {
    Rx_dynInit_real_T(&a, 2);
    a->sizes[0] = rows;
    a->sizes[1] = cols;
    Rx_dynEnsureCapacity_real_T(a, 0);
  }
  Matrix(const Matrix&) = delete;
  Matrix& operator=(const Matrix&) = delete;
  ~Matrix() { Rx_dynFree_real_T(&a); }
  // Column-major: element (r, c) is r + c * rows, the layout the step reads.
  double& at(std::int32_t r, std::int32_t c) { return a->elements[r + c * a->sizes[0]]; }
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
  double clockTime;
  double clockSignal;
  cdrOptional diag;
  blk_DFECDR_Rx_T obj;  // the fixed slicer's record owns nothing
  std::vector<double> out;
};

StatRun runStat(const Matrix& in, double modulation, double mode, const double taps[4],
                double phaseOffset = 0.0, double symbolTime = kSt, double sampleInterval = kDt) {
  // Value-initialised, so whatever the step leaves unwritten reads as 0.
  StatRun r{};
  EXPECT_TRUE(Rx_DFECDR_createStatistical(&r.obj, kB, symbolTime, sampleInterval, modulation,
                                          mode, taps, phaseOffset));
  // The output starts 0 x 0; the step sizes it to match the input.
  Matrix out(0, 0);
  r.ok = Rx_SystemCore_step_m(&r.obj, in.a, out.a, r.taps, &r.phase, &r.clockTime,
                              &r.clockSignal, &r.diag);
  r.out = out.values();
  return r;
}

// 64 rows, 8 samples per symbol: 1/dt at row 10 (0-based), optionally
// 0.5/dt at row 18, all scaled by `sign`; a second column of aggressor data.
void fillExample(Matrix& m, bool second, double sign = 1.0) {
  // Column 2, when present, ramps from -0.02 by 0.001 a row; every expectation wants it unchanged.
  for (std::int32_t r = 0; r < 64; ++r) {
    m.at(r, 0) = 0.0;
    if (m.a->sizes[1] > 1) m.at(r, 1) = 0.001 * r - 0.02;
  }
  m.at(10, 0) = sign * (1.0 / kDt);
  if (second) m.at(18, 0) = sign * (0.5 / kDt);
}

void expectOnlyChanged(const std::vector<double>& got, const Matrix& in,
                       const std::vector<std::pair<int, double>>& changes) {
  // Replaces only the listed 0-based indexes, so any other difference fails the bit-exact compare.
  std::vector<double> want = in.values();
  for (const auto& c : changes) want[c.first] = c.second;
  EXPECT_TRUE(sameBits(got, want));
}

TEST(RevisionBStatistical, UnitPulseCursorPhaseAndThreshold) {
  Matrix in(64, 2);
  fillExample(in, false);
  const StatRun r = runStat(in, 4.0, 0.0, kZeroTaps);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(sameBits(r.phase, 1.0));  // tr = 16: the eighth sample of its symbol
  // pamThreshold is the pulse value at the cursor over 3, here 1 / 3.
  EXPECT_TRUE(sameBits(r.obj.pamThreshold, 0.3333333333333333));
  EXPECT_TRUE(sameBits(r.diag.upperThreshold, 0.3333333333333333));
  EXPECT_TRUE(sameBits(r.diag.thresholdList[0], 0.3333333333333333));
  EXPECT_TRUE(sameBits(r.diag.phase, 1.0));
  // Here phaseTime equals the phase 1.0 times the symbol time of 8 dt.
  EXPECT_TRUE(sameBits(r.obj.phaseTime, 8.0 * kDt));
  EXPECT_TRUE(sameBits(r.out, in.values()));
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(sameBits(r.taps[k], 0.0));
}

// NRZ first use: countdown half a symbol, levels at their reset 0.3 and 0.4, amplitude 0.333 and a
// zero threshold.
TEST(RevisionBStatistical, FirstUseAndDiagnostics) {
  Matrix in(64, 1);
  fillExample(in, false);
  const StatRun r = runStat(in, 2.0, 0.0, kZeroTaps);
  EXPECT_EQ(r.obj.isSetUp, 1);
  EXPECT_TRUE(sameBits(r.obj.TapScale, 1.0));
  EXPECT_TRUE(sameBits(r.obj.samplesPerSymbol, 8.0));
  EXPECT_TRUE(sameBits(r.obj.pamThreshold, 0.0));
  const cdrOptional& d = r.diag;
  EXPECT_TRUE(sameBits(d.symbol, 0.0));
  EXPECT_TRUE(sameBits(d.dataVoltage, 0.0));
  EXPECT_TRUE(sameBits(d.upperThreshold, 0.0));
  EXPECT_TRUE(sameBits(d.edgeVoltage, 0.0));
  EXPECT_TRUE(sameBits(d.countdown, 4.0));
  EXPECT_TRUE(sameBits(d.votes, 0.0));
  EXPECT_TRUE(sameBits(d.innerLevel, 0.3));
  EXPECT_TRUE(sameBits(d.outerLevel, 0.4));
  EXPECT_TRUE(sameBits(d.amplitude, 0.333));
  EXPECT_TRUE(sameBits(d.thresholdList[0], 0.0));
  EXPECT_TRUE(sameBits(r.clockTime, 0.0));
  EXPECT_TRUE(sameBits(r.clockSignal, 1.0));
}

TEST(RevisionBStatistical, ModeTwoOnUnitPulseGivesNegativeZeroTaps) {
  Matrix in(64, 1);
  fillExample(in, false);
  const StatRun r = runStat(in, 2.0, 2.0, kZeroTaps);
  // The post-cursor samples are +0, so each tap reads -0 and stays -0.
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(sameBits(r.taps[k], -0.0)) << k;
  EXPECT_TRUE(sameBits(r.out, in.values()));
}

TEST(RevisionBStatistical, ModeTwoClampsFirstTapAndFeedsItBack) {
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

TEST(RevisionBStatistical, NegatedPulseReadsTapsFromPulseItself) {
  Matrix in(64, 1);
  fillExample(in, true, -1.0);
  const StatRun r = runStat(in, 4.0, 2.0, kZeroTaps);
  EXPECT_TRUE(sameBits(r.phase, 1.0));  // the search ran on -pulse
  // Tap 1 reads +0.5 and is clamped to the upper limit 0.
  EXPECT_TRUE(sameBits(r.taps[0], 0.0));
  EXPECT_TRUE(sameBits(r.obj.tapAccumulators[0], 0.0));
  // The other taps read -(+0): the zeros of the pulse are +0 whatever its sign.
  for (int k = 1; k < 4; ++k) EXPECT_TRUE(sameBits(r.taps[k], -0.0)) << k;
  // The threshold follows the pulse value -1 at the cursor, giving -1/3.
  EXPECT_TRUE(sameBits(r.obj.pamThreshold, -0.3333333333333333));
  EXPECT_TRUE(sameBits(r.out, in.values()));
}

TEST(RevisionBStatistical, ModeOneAddsGivenTapsAtPostCursorWindows) {
  Matrix in(64, 2);
  fillExample(in, false);
  const double taps[4] = {-0.04, -0.02, 0.01, 0.0};
  // Mode 1 reports the given taps and adds each over dt at one post-cursor row; tap 4 is 0, so row
  // 44 keeps its bits.
  const StatRun r = runStat(in, 2.0, 1.0, taps);
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(sameBits(r.taps[k], taps[k]));
  // Positions 8k + 16 - 4 (1-based): rows 20, 28, 36, 44; column 2 untouched.
  expectOnlyChanged(r.out, in,
                    {{19, 0.0 + (-0.04 / kDt)}, {27, 0.0 + (-0.02 / kDt)}, {35, 0.0 + 0.01 / kDt}});
}

TEST(RevisionBStatistical, ModeOneLeavesTapsOutsideTheLimitsUnclamped) {
  Matrix in(64, 1);
  fillExample(in, false);
  // Tap 1 at -0.5 lies below the -0.095 limit, yet mode 1 uses and reports it unclamped.
  const double taps[4] = {-0.5, 0.3, 0.0, 0.0};
  const StatRun r = runStat(in, 2.0, 1.0, taps);
  EXPECT_TRUE(sameBits(r.taps[0], -0.5));
  EXPECT_TRUE(sameBits(r.taps[1], 0.3));
}

TEST(RevisionBStatistical, OddSamplesPerSymbolTruncatesFeedbackPositions) {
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
// The phase is the cursor's 1-based place in its symbol over 8: cursor 16 gives 8/8 = 1, cursor 17
// gives 1/8. The cursor is the crossing minus 4 plus 8 * phaseOffset, rounded half away from zero
// (75.5 to 76, -44.5 to -45, -0.5 to -1), and the threshold reads the pulse at the folded cursor,
// which is 0 at rows 20 and 63.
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
  // Compares bit patterns, so a 0 turning into -0 also counts as a change.
  for (std::size_t i = 0; i < orig.size(); ++i) changed += bitsOf(orig[i]) != bitsOf(r.out[i]);
  EXPECT_EQ(changed, 4);
}
INSTANTIATE_TEST_SUITE_P(RevisionBStatistical, StatPhaseTest, ::testing::ValuesIn(kPhase),
                         [](const auto& i) { return std::string(i.param.name); });

// No usable cursor: phase NaN, impulse unchanged, taps as given.
void expectNoCursor(const StatRun& r, const Matrix& in, const double taps[4]) {
  EXPECT_TRUE(std::isnan(r.phase));
  EXPECT_TRUE(std::isnan(r.diag.phase));
  EXPECT_TRUE(sameBits(r.out, in.values()));
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(sameBits(r.taps[k], taps[k])) << k;
}

TEST(RevisionBStatistical, PulseStillHighAtItsEndHasNoCrossing) {
  Matrix in(64, 1);
  for (std::int32_t r = 0; r < 64; ++r) in.at(r, 0) = 0.0;
  in.at(55, 0) = 1.0 / kDt;  // pulse 1 on rows 57..64 (1-based): the peak runs to the end
  const double taps[4] = {-0.04, -0.02, 0.01, 0.005};
  const StatRun r = runStat(in, 4.0, 2.0, taps);
  EXPECT_TRUE(r.ok);
  expectNoCursor(r, in, taps);
  // Without a cursor the PAM4 threshold is NaN rather than its reset value.
  EXPECT_TRUE(std::isnan(r.obj.pamThreshold));
}

struct NanCase {
  const char* name;
  std::int32_t row;
  bool phaseIsNan;
};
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
  // Both adaptive modes run on the same corrupted input.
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
INSTANTIATE_TEST_SUITE_P(RevisionBStatistical, StatNanTest, ::testing::ValuesIn(kNanRows),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(RevisionBStatistical, NanPhaseOffsetGivesNanPhase) {
  Matrix in(64, 1);
  fillExample(in, false);
  const double taps[4] = {-0.04, -0.02, 0.01, 0.005};
  // A NaN phaseOffset makes the cursor NaN, which is treated as no cursor rather than used as an
  // index.
  const StatRun r = runStat(in, 2.0, 1.0, taps, kNaN);
  expectNoCursor(r, in, taps);
}

struct TimingCase {
  const char* name;
  double symbolTime;
  double sampleInterval;
};
class BadTimingStatTest : public ::testing::TestWithParam<TimingCase> {};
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
// Each pair makes the samples-per-symbol ratio NaN, zero, negative, beyond any index, longer than
// the 64-row impulse or below one sample; every mode must return true and leave the impulse
// untouched.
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
INSTANTIATE_TEST_SUITE_P(RevisionBStatistical, BadTimingStatTest, ::testing::ValuesIn(kBadStatTiming),
                         [](const auto& i) { return std::string(i.param.name); });

// Eight samples a symbol on an eight-row impulse is accepted, and the output keeps all eight rows.
TEST(RevisionBStatistical, SymbolAsLongAsImpulseIsAccepted) {
  Matrix in(8, 1);
  for (std::int32_t r = 0; r < 8; ++r) in.at(r, 0) = 0.0;
  in.at(2, 0) = 1.0 / kDt;
  const StatRun r = runStat(in, 2.0, 1.0, kZeroTaps);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.out.size(), 8u);  // whatever the cursor, nothing out of bounds
}

TEST(RevisionBStatistical, EmptyAndSingleRowMatrices) {
  const double taps[4] = {-0.04, -0.02, 0.01, 0.005};
  Matrix empty(0, 1);
  StatRun r = runStat(empty, 2.0, 1.0, taps);
  EXPECT_TRUE(r.ok);
  expectNoCursor(r, empty, taps);
  Matrix one(1, 1);
  one.at(0, 0) = 1.0 / kDt;
  // One row at one sample a symbol still yields no cursor and an untouched impulse.
  r = runStat(one, 2.0, 1.0, taps, 0.0, kDt, kDt);  // one sample per symbol
  EXPECT_TRUE(r.ok);
  expectNoCursor(r, one, taps);
}

// Records whose sizes do not describe their storage are refused: nothing is
// read beyond it, the output is left empty and there is no cursor.
TEST(RevisionBStatistical, ImpossibleShapesAreRefusedAndLeftEmpty) {
  // -5 columns is negative and 1000 exceeds the 64 x 1 storage; both shapes are refused.
  for (const std::int32_t columns : {-5, 1000}) {
    Matrix in(64, 1);
    fillExample(in, false);
    in.a->sizes[1] = columns;
    blk_DFECDR_Rx_T obj{};
    Rx_DFECDR_createStatistical(&obj, kB, kSt, kDt, 4.0, 1.0, kZeroTaps, 0.0);
    Matrix out(3, 1);
    double taps[4], phase = 0.0;
    // Even on refusal the step must empty the 3 x 1 output, set the phase to NaN and write 0 to
    // each tap.
    EXPECT_FALSE(Rx_SystemCore_step_m(&obj, in.a, out.a, taps, &phase, nullptr, nullptr, nullptr))
        << columns;
    EXPECT_EQ(Rx_dynNumel(out.a->sizes, out.a->dimCount), 0) << columns;
    EXPECT_TRUE(std::isnan(phase));
    for (double t : taps) EXPECT_TRUE(sameBits(t, 0.0));
    // Restores the real column count so the array describes its storage again before it is freed.
    in.a->sizes[1] = 1;
  }
}

TEST(RevisionBStatistical, ReusedOutputArrayIsResized) {
  Matrix in(64, 1);
  fillExample(in, false);
  blk_DFECDR_Rx_T obj{};
  Rx_DFECDR_createStatistical(&obj, kB, kSt, kDt, 2.0, 0.0, kZeroTaps, 0.0);
  // A 100 x 3 output from earlier use is resized to the input's 64 x 1 and filled with the
  // unchanged impulse; null clock and diagnostic outputs are accepted.
  Matrix out(100, 3);
  double taps[4], phase = 0.0;
  EXPECT_TRUE(Rx_SystemCore_step_m(&obj, in.a, out.a, taps, &phase, nullptr, nullptr, nullptr));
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
// Edges early and late in the symbol, a small offset, a mode 1 run with feedback taps, and PAM4;
// each must settle the sampling instant into the flat part of the eye.
const LockCase kLock[] = {
    {"nrz_edge_early", 2, 0.3, 0.0},
    {"nrz_edge_late", 2, 0.7, 0.0},
    {"nrz_small_offset", 2, 0.1, 0.0},
    {"nrz_with_feedback", 2, 0.3, 1.0},
    {"pam4_edge_early", 4, 0.3, 0.0},
};
class ClockLockTest : public ::testing::TestWithParam<LockCase> {};
TEST_P(ClockLockTest, DataInstantsSettleInTheEyeAndDecisionsMatch) {
  const LockCase& c = GetParam();
  const std::size_t symbols = 6000;
  const std::vector<double> levels = prbsLevels(symbols, c.modulation);
  const std::vector<double> wave = makeWave(levels, c.offsetUi, 8);
  const double taps[4] = {-0.04, -0.02, 0.0, 0.0};
  Frame f(kSt, kDt, static_cast<double>(c.modulation), c.mode, taps);
  double previousClock = 1.0;
  std::vector<double> instants;  // data instants after settling [UI]
  int checked = 0;
  for (double x : wave) {
    const StepOut o = f.step(x);
    // A data instant is a rising clock edge; clockTime plus half a symbol, over the symbol time,
    // places it in UI.
    const bool rise = previousClock == 0.0 && o.clockSignal == 1.0;
    previousClock = o.clockSignal;
    if (!rise) continue;
    const double t = (o.clockTime + kSt / 2.0) / kSt;  // data instant [UI]
    // The first 3000 of 6000 symbols are left for the loop to settle.
    if (t < 3000.0) continue;
    instants.push_back(t);
    const double within = t - c.offsetUi;
    // k is the symbol being sent at the instant and indexes the level the decision must match.
    const double k = std::floor(within);
    const double u = within - k;
    EXPECT_NEAR(u, 0.5, 0.15) << "instant " << t;  // flat part of the eye: 0.25 .. 0.75
    // The reported phase is the fractional part of the data instant in UI.
    EXPECT_NEAR(o.phase, std::fmod(t, 1.0), 1e-9);
    const double sent = levels[static_cast<std::size_t>(k)];
    // PAM4 sent levels of 0.5 and 1/6 in magnitude map to decisions of 0.5 and 0.167 with the sent
    // sign; NRZ decisions equal the sent level.
    const double want = c.modulation == 4 ? (std::fabs(sent) > 0.3 ? 0.5 : 0.167) *
                                                (sent > 0.0 ? 1.0 : -1.0)
                                          : sent;
    EXPECT_TRUE(sameBits(f.obj.decision, want)) << "instant " << t;
    ++checked;
  }
  // Most of the roughly 3000 settled instants must be checked, so a clock that stops rising fails.
  EXPECT_GT(checked, 2500);
  for (std::size_t i = 1; i < instants.size(); ++i) {
    // Consecutive data instants must be one UI apart within 0.0078 UI.
    EXPECT_NEAR(instants[i] - instants[i - 1], 1.0, 0.0078 + 1e-9) << i;
  }
  if (c.modulation == 4) {
    // Tracking leaves the PAM4 threshold near 1/3, the midpoint of the inner level 1/6 and the
    // outer level 0.5.
    EXPECT_NEAR(f.obj.pamThreshold, 1.0 / 3.0, 0.03);
  }
}
INSTANTIATE_TEST_SUITE_P(RevisionBLock, ClockLockTest, ::testing::ValuesIn(kLock),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
