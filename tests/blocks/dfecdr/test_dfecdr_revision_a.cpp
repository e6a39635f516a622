// DFE/CDR revision A, time-domain: what its threshold-table slicer does of
// its own (symbol tables, decisions by thresholds, level tracking and the
// diagnostics), and how it writes the TapWeights property.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blocks/dfecdr/dfecdr.h"
#include "tests/blocks/dfecdr/dfecdr_test_support.h"
#include "tests/common/same_bits.h"

namespace {

using namespace dfecdr_test;

// Every Block in this file is built on this revision A descriptor, so each expectation below
// describes revision A only.
const DFECDRRevision_T* const kA = &Rx_DFECDR_revisionA;

// ---- reset -----------------------------------------------------------------------------

TEST(RevisionAReset, AmplitudeTrendStartsAtHalfOf100PerAveragingLength) {
  // The starting trend scales inversely with the averaging length: eight steps of kDt give
  // 100/400/2 = 0.125, and seven steps give 100/350/2.
  Block eight(kA, 2, 8 * kDt, kDt);
  EXPECT_TRUE(sameBits(eight.d.amplitudeTrend, 0.125));
  Block seven(kA, 2, 7 * kDt, kDt);
  EXPECT_TRUE(sameBits(seven.d.amplitudeTrend, 100.0 / 350 / 2));
  // Reset also stores a positive trend sign and leaves the levels unlocked, which the lock tests
  // below start from.
  EXPECT_TRUE(sameBits(seven.d.trendSign, 1.0));
  EXPECT_TRUE(sameBits(seven.d.levelsLocked, 0.0));
}

// Holds one modulation value with the symbol and threshold tables expected after reset; empty
// vectors mean the reset builds no table for that value.
struct TableCase {
  const char* name;
  double modulation;
  std::vector<double> symbols;
  std::vector<double> thresholds;
};

// Symbols are spread evenly over [-0.5, 0.5] with thresholds at their midpoints, and modulation
// 4.9 floors to four levels. Values below one, negative, NaN or 1e9 build nothing. The last PAM4
// threshold differs from the negated first in its final bit, which only a bitwise comparison
// catches.
const TableCase kTables[] = {
    {"nrz", 2, {-0.5, 0.5}, {0}},
    {"pam4",
     4,
     {-0.5, -0.16666666666666666, 0.16666666666666666, 0.5},
     {-0.3333333333333333, 0, 0.33333333333333337}},
    {"three_levels_middle_exact_zero", 3, {-0.5, 0, 0.5}, {-0.25, 0.25}},
    {"one_level", 1, {0.5}, {}},
    {"fraction_floors", 4.9, {-0.5, -0.16666666666666666, 0.16666666666666666, 0.5},
     {-0.3333333333333333, 0, 0.33333333333333337}},
    {"below_one", 0.5, {}, {}},
    {"negative", -2, {}, {}},
    {"nan", kNaN, {}, {}},
    {"too_many_levels", 1e9, {}, {}},
};

class SymbolTableTest : public ::testing::TestWithParam<TableCase> {};

// Levels start equal to the symbols, and createOk stays true even when no table is built, so a
// degenerate modulation is not a creation failure.
TEST_P(SymbolTableTest, Values) {
  const TableCase& c = GetParam();
  Block b(kA, c.modulation);
  EXPECT_TRUE(b.createOk);
  EXPECT_TRUE(sameBits(row(b.d.symbols), c.symbols));
  EXPECT_TRUE(sameBits(row(b.d.levels), c.symbols));
  EXPECT_TRUE(sameBits(row(b.d.thresholds), c.thresholds));
}

INSTANTIATE_TEST_SUITE_P(RevisionA, SymbolTableTest, ::testing::ValuesIn(kTables),
                         [](const auto& i) { return std::string(i.param.name); });

// With five levels the step is 0.25, and the middle symbol must be exactly 0.0 rather than a
// rounding remainder.
TEST(RevisionAReset, FiveLevelsKeepTheirOddMiddleAtZero) {
  Block b(kA, 5);
  EXPECT_TRUE(sameBits(row(b.d.symbols), {-0.5, -0.25, 0.0, 0.25, 0.5}));
}

// ---- decisions ---------------------------------------------------------------------

struct DecisionCase {
  // The sample is the value seen at the data instant, and want is the symbol the slicer must pick
  // for it.
  const char* name;
  double modulation;
  double sample;
  double want;
};

// A sample equal to a threshold counts as below it, and -0.0 equals 0. NaN compares false with
// every threshold and so lands on the lowest symbol. For example, PAM4 with 0.0 sits on the middle
// threshold and decides the second symbol.
const DecisionCase kDecisions[] = {
    {"nrz_equal_threshold_low", 2, 0.0, -0.5},
    {"nrz_minus_zero_low", 2, -0.0, -0.5},
    {"nrz_just_above", 2, 1e-300, 0.5},
    {"nrz_nan_lowest", 2, kNaN, -0.5},
    {"pam4_lowest", 4, -0.4, -0.5},
    {"pam4_equal_first", 4, -0.3333333333333333, -0.5},
    {"pam4_equal_middle", 4, 0.0, -0.16666666666666666},
    {"pam4_equal_last", 4, 0.33333333333333337, 0.16666666666666666},
    {"pam4_above_last", 4, 0.3333333333333334, 0.5},
    {"pam4_nan_lowest", 4, kNaN, -0.5},
};

class DecisionTest : public ::testing::TestWithParam<DecisionCase> {};

// The data instant is placed halfway between two equal samples, so the data
// sample is exactly the chosen value. PAM4 runs with the levels locked, whose
// thresholds are the midpoints of the (untouched) levels.
TEST_P(DecisionTest, ThresholdsCountStrictly) {
  const DecisionCase& c = GetParam();
  Block b(kA, c.modulation);
  // Locking makes the PAM4 thresholds come from the level midpoints instead of the amplitude,
  // which keeps them at their reset values here.
  b.d.levelsLocked = 1;
  b.armDataInstant(c.sample);
  b.step(c.sample);
  EXPECT_TRUE(sameBits(b.d.decision, c.want));
}

INSTANTIATE_TEST_SUITE_P(RevisionA, DecisionTest, ::testing::ValuesIn(kDecisions),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(RevisionADecision, LevelOfTheDecidedSymbolMoves) {
  Block b(kA, 2);
  b.armDataInstant(0.3);
  // Only the decided symbol's level moves, by (sample - level)/400/2. Here that is 0.5 +
  // (-0.2)/800 = 0.49975, while level 0 and the NRZ threshold stay put.
  b.step(0.3);
  // levels[1] = 0.5 + (0.3 - 0.5) / 400 / 2
  EXPECT_TRUE(sameBits(row(b.d.levels)[1], 0.5 + (0.3 - 0.5) / 400.0 / 2.0));
  EXPECT_TRUE(sameBits(row(b.d.levels)[0], -0.5));
  EXPECT_TRUE(sameBits(b.d.amplitude, 0.333));  // NRZ tracks no amplitude
  EXPECT_TRUE(sameBits(row(b.d.thresholds)[0], 0.0));
}

TEST(RevisionADecision, NoSymbolTableDecidesZeroAndReadsNothing) {
  // None of these modulations builds a table, so 40 alternating steps of ±0.4 must still leave the
  // decision at 0.
  for (const double m : {kNaN, -1.0, 0.0, 1e12}) {
    Block b(kA, m);
    for (int i = 0; i < 40; ++i) b.step(i % 3 == 0 ? 0.4 : -0.4);
    EXPECT_TRUE(sameBits(b.d.decision, 0.0)) << m;
  }
}

// ---- multi-level tracking --------------------------------------------------------------

struct LockCase {
  // The case fields are the flip count before the step, the stored sign, and the expected flip
  // count and lock state after one step.
  const char* name;
  double flipsBefore;
  double trendSign;   // stored sign; the trend stays positive in the step
  double wantFlips;
  double wantLocked;
};

// With the trend positive in the step, any stored sign other than +1 (NaN included) counts as a
// flip. Reaching 21 flips sets the lock, so 19 only rises to 20 and stays unlocked.
const LockCase kLock[] = {
    {"twentieth_flip_stays_unlocked", 19, -1, 20, 0},
    {"twenty_first_flip_locks", 20, -1, 21, 1},
    {"no_flip_no_lock", 20, 1, 20, 0},
    {"nan_sign_counts_as_flip", 20, kNaN, 21, 1},
};

class LevelLockTest : public ::testing::TestWithParam<LockCase> {};

TEST_P(LevelLockTest, LocksOnTheTwentyFirstSignChange) {
  const LockCase& c = GetParam();
  Block b(kA, 4);
  b.d.trendFlips = c.flipsBefore;
  b.d.trendSign = c.trendSign;
  b.d.amplitudeTrend = 0.01;
  // The thresholds are set off their reset midpoints, so the grid built on locking differs visibly
  // from the reset levels.
  double* thr = b.d.thresholds->elements;
  thr[0] = -0.3;
  thr[1] = 0.02;
  thr[2] = 0.31;
  const double s = 0.45;
  b.armDataInstant(s);
  b.step(s);
  EXPECT_TRUE(sameBits(b.d.trendFlips, c.wantFlips));
  EXPECT_TRUE(sameBits(b.d.levelsLocked, c.wantLocked));
  EXPECT_TRUE(sameBits(b.d.trendSign, 1.0));

  // The amplitude follows |s|; the thresholds move toward (-a, 0, a).
  const double a = (s - 0.333) / 400.0 / 2.0;
  const double amp = 0.333 + a;
  EXPECT_TRUE(sameBits(b.d.amplitude, amp));
  // Here amp*2/4*2 equals amp, and each threshold steps 1/800 of the way toward -amp, 0 or +amp.
  const double factor = amp * 2.0 / 4.0 * 2.0;
  const std::vector<double> thrNow = row(b.d.thresholds);
  EXPECT_TRUE(sameBits(thrNow[0], -0.3 + (-1.0 * factor - -0.3) / 400.0 / 2.0));
  EXPECT_TRUE(sameBits(thrNow[1], 0.02 + (0.0 * factor - 0.02) / 400.0 / 2.0));
  EXPECT_TRUE(sameBits(thrNow[2], 0.31 + (1.0 * factor - 0.31) / 400.0 / 2.0));

  // Decision 0.5 (above 0.31); its level moved from its start value.
  const std::vector<double> lv = row(b.d.levels);
  if (c.wantLocked == 1) {
    // Uniform grid from the thresholds before the update: d = 0.32.
    const double d = 0.02 - -0.3;
    EXPECT_TRUE(sameBits(lv[0], -3.0 * d / 2.0));
    EXPECT_TRUE(sameBits(lv[1], -1.0 * d / 2.0));
    EXPECT_TRUE(sameBits(lv[2], 1.0 * d / 2.0));
    const double g3 = 3.0 * d / 2.0;
    EXPECT_TRUE(sameBits(lv[3], g3 + (s - g3) / 400.0 / 2.0));
  } else {
    // Without a lock, undecided levels keep their reset values and only level 3 tracks the sample.
    EXPECT_TRUE(sameBits(lv[0], -0.5));
    EXPECT_TRUE(sameBits(lv[3], 0.5 + (s - 0.5) / 400.0 / 2.0));
  }
}

INSTANTIATE_TEST_SUITE_P(RevisionA, LevelLockTest, ::testing::ValuesIn(kLock),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(RevisionATracking, LockedThresholdsSitBetweenTheLevels) {
  // When locked, the thresholds are recomputed from the current levels before deciding: -0.35,
  // 0.05, 0.45. Sample 0 falls in the second interval, and the decision is the table symbol, not
  // the moved level.
  Block b(kA, 4);
  b.d.levelsLocked = 1;
  double* lv = b.d.levels->elements;
  lv[0] = -0.6;
  lv[1] = -0.1;
  lv[2] = 0.2;
  lv[3] = 0.7;
  b.armDataInstant(0.0);
  b.step(0.0);
  EXPECT_TRUE(sameBits(row(b.d.thresholds), {(-0.1 - -0.6) / 2 + -0.6, (0.2 - -0.1) / 2 + -0.1,
                                             (0.7 - 0.2) / 2 + 0.2}));
  EXPECT_TRUE(sameBits(b.d.decision, -0.16666666666666666));  // 0 lies between -0.35 and 0.05
}

TEST(RevisionATracking, Pam4WaveformLocksAndPlacesThresholdsBetweenLevels) {
  Block b(kA, 4);
  // A fixed seed keeps the waveform, and so the flip count that triggers the lock, the same on
  // every run.
  const Waveform w = makeWaveform(40000, 0.5, 4, 2024u);
  double flips = 0;
  bool locked = false;
  for (const double x : w.samples) {
    // The lock must appear exactly on the step that takes the flips from 20 to 21.
    const double lockedBefore = b.d.levelsLocked;
    const double flipsBefore = b.d.trendFlips;
    b.step(x);
    if (lockedBefore == 0 && b.d.levelsLocked == 1) {
      EXPECT_TRUE(sameBits(flipsBefore, 20.0));
      EXPECT_TRUE(sameBits(b.d.trendFlips, 21.0));
      locked = true;
    }
    // The count is kept only while unlocked, so a failed run reports how close it came to locking.
    if (lockedBefore == 0) flips = b.d.trendFlips;
  }
  ASSERT_TRUE(locked) << "flips reached " << flips;
  const std::vector<double> thr = row(b.d.thresholds);
  // Sampling jitter pulls the outer levels in a little.
  EXPECT_NEAR(thr[0], -1.0 / 3, 0.04);
  EXPECT_NEAR(thr[1], 0.0, 0.01);
  EXPECT_NEAR(thr[2], 1.0 / 3, 0.04);
}

TEST(RevisionADiagnostics, Pam4RecordHoldsLevelsAndThresholds) {
  Block b(kA, 4);
  // A single step from reset reports the upper threshold, the positive inner and outer levels,
  // amplitude 0.333 and countdown 3. The threshold list is zero-padded through its 31 entries, and
  // the phase repeats the step's own phase output.
  const StepResult r = b.step(0.1);
  EXPECT_TRUE(sameBits(r.diag.upperThreshold, 0.33333333333333337));
  EXPECT_TRUE(sameBits(r.diag.innerLevel, 0.16666666666666666));
  EXPECT_TRUE(sameBits(r.diag.outerLevel, 0.5));
  EXPECT_TRUE(sameBits(r.diag.amplitude, 0.333));
  EXPECT_TRUE(sameBits(r.diag.countdown, 3.0));
  EXPECT_TRUE(sameBits(r.diag.thresholdList[0], -0.3333333333333333));
  EXPECT_TRUE(sameBits(r.diag.thresholdList[2], 0.33333333333333337));
  for (int i = 3; i < 31; ++i) EXPECT_TRUE(sameBits(r.diag.thresholdList[i], 0.0));
  EXPECT_TRUE(sameBits(r.diag.phase, r.phase));
}

TEST(RevisionADiagnostics, NrzRecordUsesTheFixedLevels) {
  Block b(kA, 2);
  cdrOptional diag;
  // Filling the 41 doubles with 7.0 shows which fields the step writes. NRZ reports threshold 0
  // with levels 0.3 and 0.4, and it zeroes all 31 list entries.
  std::fill(reinterpret_cast<double*>(&diag), reinterpret_cast<double*>(&diag) + 41, 7.0);
  double out, taps[4], phase, ct, cs;
  // The step implementation is called directly so the prefilled diagnostics buffer is the one
  // written.
  Rx_DFECDR_stepImpl(&b.d, 0.1, &out, taps, &phase, &ct, &cs, &diag);
  EXPECT_TRUE(sameBits(diag.upperThreshold, 0.0));
  EXPECT_TRUE(sameBits(diag.innerLevel, 0.3));
  EXPECT_TRUE(sameBits(diag.outerLevel, 0.4));
  for (int i = 0; i < 31; ++i) EXPECT_TRUE(sameBits(diag.thresholdList[i], 0.0));
}

// ---- property writes ------------------------------------------------------------------

// TapWeights are written whole at the first element that differs, so an
// element that compares equal (-0 against 0) takes the written bits too.
TEST(RevisionAProperties, TapWeightsWrittenWholeAtTheFirstDifference) {
  Block b(kA);
  b.step(0.1);
  const double w[4] = {-0.0, 0.01, 0.0, 0.0};
  ASSERT_TRUE(Rx_DFECDR_takeTapWeightsOver(&b.d, w));
  // The bitwise read-back shows that -0.0 was stored, which happens only if the whole array was
  // copied.
  EXPECT_TRUE(sameBits(four(b.d.TapWeights), {-0.0, 0.01, 0.0, 0.0}));
}

// ---- missing tables --------------------------------------------------------------------

TEST(RevisionADegenerate, FreedTablesLeaveTheStepDefined) {
  Block b(kA, 4);
  Rx_dynFreeStruct_blk_DFECDR(&b.d);
  // With the dynamic tables freed, reset reports failure. The step then passes the input through,
  // decides 0 and reports a zero threshold for all 50 steps.
  EXPECT_FALSE(Rx_DFECDR_resetImpl(&b.d));
  StepResult r{};
  for (int i = 0; i < 50; ++i) r = b.step(0.2);
  EXPECT_TRUE(sameBits(r.out, 0.2));
  EXPECT_TRUE(sameBits(b.d.decision, 0.0));
  EXPECT_TRUE(sameBits(r.diag.upperThreshold, 0.0));
}

}  // namespace
