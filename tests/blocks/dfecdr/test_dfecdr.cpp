// DFE/CDR behaviour that both revisions share, tested once over each:
// reset, setup, property writes, the sampling timeline, the early/late loop,
// the feedback, the tap adaptation and clock recovery on a clean waveform.
// Where the revisions differ on purpose, the revision's traits say how.
#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "blocks/dfecdr/dfecdr.h"
#include "tests/blocks/dfecdr/dfecdr_test_support.h"
#include "tests/common/same_bits.h"

namespace {

using namespace dfecdr_test;

struct RevisionA {
  static const DFECDRRevision_T* revision() { return &Rx_DFECDR_revisionA; }
  static constexpr double kTapScale = 2.0;
  static constexpr bool kZeroEdgeSampleVotes = false;  // the detector reads the edge sample
  // The tap-weight limits of rx_hcm_ctle_high.
  static constexpr double kTapMin[4] = {-0.2, -0.1, -0.1, -0.1};
  static constexpr double kTapMax[4] = {0.2, 0.1, 0.1, 0.1};
};

struct RevisionB {
  static const DFECDRRevision_T* revision() { return &Rx_DFECDR_revisionB; }
  static constexpr double kTapScale = 1.0;
  static constexpr bool kZeroEdgeSampleVotes = true;  // its sign -0.5 votes
  // The tap-weight limits of LP_rx and DDR_rx (taps 3 and 4 also in lp_rx.ami).
  static constexpr double kTapMin[4] = {-0.095, -0.025, -0.02, -0.015};
  static constexpr double kTapMax[4] = {0.0, 0.025, 0.025, 0.015};
};

class RevisionName {
 public:
  template <typename T>
  static std::string GetName(int) {
    return std::is_same<T, RevisionA>::value ? "RevisionA" : "RevisionB";
  }
};

template <typename Revision>
class Dfecdr : public ::testing::Test {
 protected:
  static const DFECDRRevision_T* revision() { return Revision::revision(); }
};

using Revisions = ::testing::Types<RevisionA, RevisionB>;
TYPED_TEST_SUITE(Dfecdr, Revisions, RevisionName);

// ---- creation, setup, reset ------------------------------------------------------

struct ResetCase {
  const char* name;
  double symbolTime;
  double sampleInterval;
  double samplesPerSymbol;
  double dataCountdown;
  double averagingLength;
};

const ResetCase kReset[] = {
    {"eight_samples", 8 * kDt, kDt, 8, 4, 400},
    {"seven_samples_half_countdown", 7 * kDt, kDt, 7, 3.5, 350},
    {"seven_and_a_half_rounds_up", 7.5 * kDt, kDt, 8, 4, 400},
    {"realistic_ten_gbps", 1e-10, 1.25e-11, 8, 4, 400},
};

TYPED_TEST(Dfecdr, ResetTimingValues) {
  for (const ResetCase& c : kReset) {
    SCOPED_TRACE(c.name);
    Block b(this->revision(), 2, c.symbolTime, c.sampleInterval);
    EXPECT_TRUE(b.createOk);
    EXPECT_TRUE(sameBits(b.d.samplesPerSymbol, c.samplesPerSymbol));
    EXPECT_TRUE(sameBits(b.d.dataCountdown, c.dataCountdown));
    EXPECT_TRUE(sameBits(b.d.averagingLength, c.averagingLength));
    EXPECT_TRUE(sameBits(b.d.phaseTime, c.symbolTime / 2));
    EXPECT_TRUE(sameBits(b.d.edgeCountdown, 0.0));
    EXPECT_TRUE(sameBits(b.d.voteThreshold, 2.0));
    EXPECT_TRUE(sameBits(b.d.clockState, 1.0));
    EXPECT_TRUE(sameBits(b.d.amplitude, 0.333));
    EXPECT_TRUE(sameBits(b.d.innerLevel, 0.3));
    EXPECT_TRUE(sameBits(b.d.outerLevel, 0.4));
  }
}

TYPED_TEST(Dfecdr, ResetTakesTheTapsFromTheTapWeightsScaled) {
  Block b(this->revision());
  const double w[4] = {-0.04, -0.02, 0, 0};
  std::copy(w, w + 4, b.d.TapWeights);
  b.d.decisionHistory[1] = 0.5;
  ASSERT_TRUE(Rx_DFECDR_resetImpl(&b.d));
  const double s = TypeParam::kTapScale;
  const DFECDRRevision_T* r = this->revision();
  EXPECT_TRUE(sameBits(four(b.d.tapAccumulators), {s * -0.04, s * -0.02, 0, 0}));
  EXPECT_TRUE(sameBits(four(b.d.appliedTaps), {s * -0.04, s * -0.02, 0, 0}));
  EXPECT_TRUE(sameBits(four(b.d.decisionHistory), {0, 0, 0, 0}));
  for (int k = 0; k < 4; ++k) {
    EXPECT_TRUE(sameBits(b.d.tapUpper[k], s * r->TapMax[k])) << k;
    EXPECT_TRUE(sameBits(b.d.tapLower[k], s * r->TapMin[k])) << k;
    EXPECT_TRUE(sameBits(b.d.tapStep[k], s * 1e-6)) << k;
  }
}

TYPED_TEST(Dfecdr, SetupClearsModeOffsetsAndTapsWhateverWasWritten) {
  Block b(this->revision());
  b.d.Mode = 1;
  b.d.PhaseOffset = 0.3;
  b.d.ReferenceOffset = 50;
  b.d.propertiesChanged = true;
  for (double& w : b.d.TapWeights) w = 0.05;
  Rx_SystemCore_setup(&b.d);
  EXPECT_EQ(b.d.isSetUp, 1);
  EXPECT_FALSE(b.d.propertiesChanged);
  EXPECT_TRUE(sameBits(b.d.Mode, 0.0));
  EXPECT_TRUE(sameBits(b.d.PhaseOffset, 0.0));
  EXPECT_TRUE(sameBits(b.d.ReferenceOffset, 0.0));
  EXPECT_TRUE(sameBits(b.d.TapScale, TypeParam::kTapScale));
  EXPECT_TRUE(sameBits(four(b.d.TapWeights), {0, 0, 0, 0}));
  EXPECT_TRUE(sameBits(four(b.d.appliedTaps), {0, 0, 0, 0}));
  EXPECT_TRUE(b.d.firstTuning);
  EXPECT_TRUE(sameBits(b.d.CdrMode, 1.0));
}

// ---- property writes ---------------------------------------------------------------

struct WriteCase {
  const char* name;
  double DFECDRProperties_T::*property;
  double blk_DFECDR_Rx_T::*field;
  double stored;
  double written;
  bool changes;
};

const WriteCase kWrites[] = {
    {"plain_same", &DFECDRProperties_T::SymbolTime, &blk_DFECDR_Rx_T::SymbolTime, 8e-12, 8e-12,
     false},
    {"plain_differs", &DFECDRProperties_T::SampleInterval, &blk_DFECDR_Rx_T::SampleInterval,
     1e-12, 2e-12, true},
    {"plain_nan_over_nan", &DFECDRProperties_T::Modulation, &blk_DFECDR_Rx_T::Modulation, kNaN,
     kNaN, true},
    {"plain_minus_zero_is_zero", &DFECDRProperties_T::SamplerHysteresis,
     &blk_DFECDR_Rx_T::SamplerHysteresis, 0.0, -0.0, false},
    {"plain_adapt_gain", &DFECDRProperties_T::AdaptGain, &blk_DFECDR_Rx_T::AdaptGain, 9.6e-5,
     1e-4, true},
    {"plain_resolution", &DFECDRProperties_T::TapResolution, &blk_DFECDR_Rx_T::TapResolution,
     1e-6, 1e-6, false},
    {"plain_count_limit", &DFECDRProperties_T::CountLimit, &blk_DFECDR_Rx_T::CountLimit, 16, kNaN,
     true},
    {"plain_phase_step", &DFECDRProperties_T::PhaseStep, &blk_DFECDR_Rx_T::PhaseStep, 0.0078,
     0.0078, false},
    {"aware_nan_over_nan", &DFECDRProperties_T::Mode, &blk_DFECDR_Rx_T::Mode, kNaN, kNaN, false},
    {"aware_nan_over_value", &DFECDRProperties_T::Mode, &blk_DFECDR_Rx_T::Mode, 0, kNaN, true},
    {"aware_value_over_nan", &DFECDRProperties_T::ReferenceOffset,
     &blk_DFECDR_Rx_T::ReferenceOffset, kNaN, 0, true},
    {"aware_same", &DFECDRProperties_T::PhaseOffset, &blk_DFECDR_Rx_T::PhaseOffset, 0.25, 0.25,
     false},
    {"aware_differs", &DFECDRProperties_T::PhaseOffset, &blk_DFECDR_Rx_T::PhaseOffset, 0, -0.5,
     true},
    {"aware_minus_zero_is_zero", &DFECDRProperties_T::ReferenceOffset,
     &blk_DFECDR_Rx_T::ReferenceOffset, 0.0, -0.0, false},
};

// The block holds the model's values except the one field; only that write
// may store and raise the flag, and only once the block is set up.
TYPED_TEST(Dfecdr, PropertyWriteStoresAndFlagsOnlyOnChange) {
  for (const WriteCase& c : kWrites) {
    SCOPED_TRACE(c.name);
    for (const bool setUp : {true, false}) {
      Block b(this->revision());
      b.step(0.1);
      b.d.isSetUp = setUp ? 1 : 0;
      b.d.*c.field = c.stored;
      b.props.*c.property = c.written;
      b.d.propertiesChanged = false;
      Rx_DFECDR_writeProperties(&b.d, &b.props);
      EXPECT_EQ(b.d.propertiesChanged, c.changes && setUp);
      EXPECT_TRUE(sameBits(b.d.*c.field, c.changes ? c.written : c.stored));
    }
  }
}

struct ArrayWriteCase {
  const char* name;
  double (DFECDRProperties_T::*property)[4];
  double (blk_DFECDR_Rx_T::*field)[4];
  std::vector<double> stored;
  std::vector<double> written;
  bool changes;
};

const ArrayWriteCase kArrayWrites[] = {
    {"min_same", &DFECDRProperties_T::TapMin, &blk_DFECDR_Rx_T::TapMin, {-0.2, -0.1, -0.1, -0.1},
     {-0.2, -0.1, -0.1, -0.1}, false},
    {"min_last_differs", &DFECDRProperties_T::TapMin, &blk_DFECDR_Rx_T::TapMin,
     {-0.2, -0.1, -0.1, -0.1}, {-0.2, -0.1, -0.1, -0.2}, true},
    // An equal array is not rewritten; a differing one is written whole.
    {"min_equal_keeps_its_minus_zero", &DFECDRProperties_T::TapMin, &blk_DFECDR_Rx_T::TapMin,
     {1, -0.0, 3, 4}, {1, 0, 3, 4}, false},
    {"min_written_whole", &DFECDRProperties_T::TapMin, &blk_DFECDR_Rx_T::TapMin, {1, -0.0, 3, 4},
     {1, 0, 3, 5}, true},
    {"max_nan_never_equal", &DFECDRProperties_T::TapMax, &blk_DFECDR_Rx_T::TapMax,
     {kNaN, 0.1, 0.1, 0.1}, {kNaN, 0.1, 0.1, 0.1}, true},
    {"weights_nan_equal", &DFECDRProperties_T::TapWeights, &blk_DFECDR_Rx_T::TapWeights,
     {kNaN, 0, 0, kNaN}, {kNaN, 0, 0, kNaN}, false},
    {"weights_second_differs", &DFECDRProperties_T::TapWeights, &blk_DFECDR_Rx_T::TapWeights,
     {0, 0, 0, 0}, {0, 0.01, 0, 0}, true},
    {"weights_minus_zero_equal", &DFECDRProperties_T::TapWeights, &blk_DFECDR_Rx_T::TapWeights,
     {0, 0, 0, 0}, {-0.0, -0.0, -0.0, -0.0}, false},
};

TYPED_TEST(Dfecdr, ArrayPropertyWriteStoresTheNewValues) {
  for (const ArrayWriteCase& c : kArrayWrites) {
    SCOPED_TRACE(c.name);
    Block b(this->revision());
    b.step(0.1);
    std::copy(c.stored.begin(), c.stored.end(), b.d.*c.field);
    std::copy(c.written.begin(), c.written.end(), b.props.*c.property);
    b.d.propertiesChanged = false;
    Rx_DFECDR_writeProperties(&b.d, &b.props);
    EXPECT_EQ(b.d.propertiesChanged, c.changes);
    EXPECT_TRUE(sameBits(four(b.d.*c.field), c.changes ? c.written : c.stored));
  }
}

TYPED_TEST(Dfecdr, RepeatedModelValuesLeaveTheFlagClear) {
  Block b(this->revision());
  b.step(0.1);
  for (int i = 0; i < 20; ++i) {
    Rx_DFECDR_writeProperties(&b.d, &b.props);
    EXPECT_FALSE(b.d.propertiesChanged);
    b.step(0.1);
  }
}

TYPED_TEST(Dfecdr, FirstProcessingRebuildsLimitsLaterOnesOnlyTaps) {
  Block b(this->revision());
  const double s = TypeParam::kTapScale;
  b.d.decisionHistory[0] = 0.5;
  for (double& m : b.props.TapMax) m = 0.3;
  b.props.TapResolution = 1e-3;
  const double w1[4] = {0.05, 0, 0, -0.01};
  std::copy(w1, w1 + 4, b.props.TapWeights);
  const StepResult r1 = b.step(0.0);
  EXPECT_FALSE(b.d.propertiesChanged);
  EXPECT_FALSE(b.d.firstTuning);
  EXPECT_TRUE(sameBits(b.d.decisionHistory[0], 0.0));
  EXPECT_TRUE(sameBits(b.d.tapUpper[0], s * 0.3));
  EXPECT_TRUE(sameBits(b.d.tapStep[0], s * 1e-3));
  EXPECT_TRUE(sameBits(four(b.d.appliedTaps), {s * 0.05, 0, 0, s * -0.01}));
  EXPECT_TRUE(sameBits(four(r1.taps), {0.05, 0, 0, -0.01}));

  // A later change takes the taps over but keeps limits, steps and history.
  b.d.decisionHistory[0] = 0.5;
  for (double& m : b.props.TapMax) m = 0.1;
  Rx_DFECDR_writeProperties(&b.d, &b.props);
  const double w2[4] = {0.02, 0, 0, 0};
  ASSERT_TRUE(Rx_DFECDR_takeTapWeightsOver(&b.d, w2));
  EXPECT_FALSE(b.d.propertiesChanged);
  EXPECT_TRUE(sameBits(b.d.decisionHistory[0], 0.5));
  EXPECT_TRUE(sameBits(b.d.tapUpper[0], s * 0.3));
  EXPECT_TRUE(sameBits(four(b.d.tapAccumulators), {s * 0.02, 0, 0, 0}));
  EXPECT_TRUE(sameBits(four(b.d.appliedTaps), {s * 0.02, 0, 0, 0}));
  // The same weights again change nothing.
  b.d.appliedTaps[2] = 0.5;
  EXPECT_FALSE(Rx_DFECDR_takeTapWeightsOver(&b.d, w2));
  EXPECT_TRUE(sameBits(b.d.appliedTaps[2], 0.5));
}

TYPED_TEST(Dfecdr, StepHandlesAPendingChangeFirst) {
  Block b(this->revision());
  b.props.Mode = 1;
  b.props.TapWeights[0] = 0.1;
  b.d.decisionHistory[0] = 0.5;  // cleared by the first processing
  const StepResult r = b.step(0.25);
  EXPECT_TRUE(sameBits(r.out, 0.25));
  EXPECT_TRUE(sameBits(four(b.d.appliedTaps), {TypeParam::kTapScale * 0.1, 0, 0, 0}));
  EXPECT_TRUE(sameBits(r.taps[0], 0.1));
}

// ---- timeline ----------------------------------------------------------------------

TYPED_TEST(Dfecdr, FirstEdgeOnSecondCallFirstDataOnSixth) {
  Block b(this->revision());
  const double x[7] = {0.11, -0.23, 0.37, 0.41, -0.53, 0.29, 0.31};
  std::vector<double> countdowns;
  std::vector<double> clock;
  for (int i = 0; i < 7; ++i) {
    const StepResult r = b.step(x[i]);
    countdowns.push_back(b.d.dataCountdown);
    clock.push_back(r.clockSignal);
    if (i == 0) {
      EXPECT_TRUE(sameBits(b.d.edgeSample, 0.0));
    }
    if (i == 1) {
      EXPECT_TRUE(r.edgeInstant);
      EXPECT_TRUE(sameBits(b.d.edgeSample, x[0]));  // f = -1: the first sample itself
      EXPECT_TRUE(sameBits(b.d.edgeSign, 0.5));
      EXPECT_TRUE(sameBits(b.d.edgeCountdown, 6.0));
    }
    if (i == 5) {
      EXPECT_TRUE(r.dataInstant);
      EXPECT_TRUE(sameBits(r.dataPosition, 4.0));
      EXPECT_TRUE(sameBits(b.d.dataSample, x[4]));  // fully on the fifth sample
      EXPECT_TRUE(sameBits(b.d.decision, -0.5));
      EXPECT_TRUE(sameBits(r.diag.dataVoltage, x[4]));
    } else {
      EXPECT_FALSE(r.dataInstant) << i;
    }
  }
  EXPECT_TRUE(sameBits(std::vector<double>(countdowns.begin(), countdowns.begin() + 5),
                       {3, 2, 1, 0, -1}));
  EXPECT_TRUE(sameBits(clock, {1, 0, 0, 0, 0, 1, 1}));
}

TYPED_TEST(Dfecdr, ClockOutputsAtTheFirstDataInstant) {
  Block b(this->revision());
  StepResult r{};
  for (int i = 0; i < 6; ++i) r = b.step(0.2);
  // t = 5 * dt + (-1) * dt; below half a symbol, so the clock time is 0.
  const double t = 5 * kDt + -1.0 * kDt;
  EXPECT_TRUE(sameBits(b.d.phaseTime, std::fmod(t, 8 * kDt)));
  EXPECT_TRUE(sameBits(r.phase, b.d.phaseTime / (8 * kDt)));
  EXPECT_TRUE(sameBits(r.clockTime, 0.0));
  for (int i = 0; i < 8; ++i) r = b.step(0.2);
  // The next data instant: position 12, past half a symbol.
  EXPECT_TRUE(sameBits(r.clockTime, (13 * kDt + -1.0 * kDt) - 8 * kDt / 2));
}

TYPED_TEST(Dfecdr, FractionalCountdownsInterpolateInTheFixedForm) {
  Block b(this->revision());
  b.step(0.0);
  b.d.previousOutput = 0.7;
  b.d.edgeCountdown = -0.3;
  b.d.dataCountdown = -0.37;
  const StepResult r = b.step(0.1);
  // (1 + f) * current - previous * f; the algebraically equal
  // current + (current - previous) * f rounds differently for these values.
  EXPECT_TRUE(sameBits(b.d.edgeSample, 0.27999999999999997));
  EXPECT_TRUE(sameBits(b.d.dataSample, (1.0 + -0.37) * 0.1 - 0.7 * -0.37));
  EXPECT_TRUE(sameBits(b.d.phaseTime, 1.0 * kDt + -0.37 * kDt));
  EXPECT_TRUE(sameBits(r.clockTime, 0.0));  // before half a symbol: held at 0
}

struct SpacingCase {
  const char* name;
  double referenceOffset;
  double phaseOffset;
  double edgeSpacing;   // samples between consecutive edge instants
  double edgeToData;    // samples from an edge instant to its data instant
};

const SpacingCase kSpacing[] = {
    {"nominal", 0, 0, 8, 4},
    {"reference_offset_100ppm", 100, 0, 8.0008, 4},
    {"phase_offset_quarter", 0, 0.25, 8, 6},
    {"phase_offset_minus_half", 0, -0.5, 8, 0},
};

TYPED_TEST(Dfecdr, InstantsWithoutPhaseSteps) {
  for (const SpacingCase& c : kSpacing) {
    SCOPED_TRACE(c.name);
    Block b(this->revision());
    b.props.ReferenceOffset = c.referenceOffset;
    b.props.PhaseOffset = c.phaseOffset;
    b.d.CdrMode = 0;  // no phase steps
    std::vector<double> edges;
    std::vector<double> data;
    std::vector<double> clockAtEnd;
    for (int i = 0; i < 40; ++i) {
      const StepResult r = b.step(i % 16 < 8 ? 0.3 : -0.3);
      if (r.edgeInstant) edges.push_back(r.edgePosition);
      if (r.dataInstant) data.push_back(r.dataPosition);
      clockAtEnd.push_back(r.clockSignal);
    }
    ASSERT_GE(edges.size(), 4u);
    ASSERT_GE(data.size(), 3u);
    EXPECT_TRUE(sameBits(edges[0], 0.0));
    EXPECT_TRUE(sameBits(data[0], 4.0));  // from the reset countdown alone
    EXPECT_TRUE(sameBits(edges[1] - edges[0], c.edgeSpacing));
    // Later data instants follow their own edge instant.
    EXPECT_TRUE(sameBits(data[1] - edges[1], c.edgeToData));
    EXPECT_NEAR(data[2] - edges[2], c.edgeToData, 1e-12);
    EXPECT_NEAR(edges[3] - edges[2], c.edgeSpacing, 1e-12);
    if (c.referenceOffset == 0) {
      EXPECT_TRUE(sameBits(data[2] - edges[2], c.edgeToData));
      EXPECT_TRUE(sameBits(edges[3] - edges[2], 8.0));
    }
    if (c.phaseOffset == -0.5) {
      // Once the reset countdown has run out, edge and data instants share a
      // call and the clock ends every call at 1.
      for (std::size_t i = 5; i < clockAtEnd.size(); ++i)
        EXPECT_TRUE(sameBits(clockAtEnd[i], 1.0));
    }
  }
}

TYPED_TEST(Dfecdr, ReferenceOffsetRearmsTheEdgeCountdownWith8_0008) {
  Block b(this->revision());
  b.props.ReferenceOffset = 100;
  b.step(0.1);
  b.step(0.1);  // first edge instant, f = -1
  EXPECT_TRUE(sameBits(b.d.edgeCountdown, ((100.0 / 1e6 + 1.0) * 8.0 + -1.0) - 1.0));
  EXPECT_TRUE(sameBits(b.d.edgeCountdown + 2.0, 8.0008));
}

TYPED_TEST(Dfecdr, HysteresisAddsEachSamplersOwnPreviousDecision) {
  // Constant input: every instant falls at f = -1 onto the previous sample,
  // and no transition means no vote. The edge sampler adds h times the
  // previous edge sign (not the edge sample), the data sampler h times the
  // previous decision (not the data sample). Exact in binary.
  for (const double x : {0.25, -0.25}) {
    Block b(this->revision());
    const double h = 0.125;
    b.props.SamplerHysteresis = h;
    std::vector<double> edges;
    std::vector<double> data;
    for (int i = 0; i < 14; ++i) {
      const StepResult r = b.step(x);
      if (r.edgeInstant) edges.push_back(b.d.edgeSample);
      if (r.dataInstant) data.push_back(b.d.dataSample);
    }
    const double s = x > 0 ? 0.5 : -0.5;  // edge sign and decision after the first instants
    EXPECT_TRUE(sameBits(edges, {x, x + h * s})) << x;
    EXPECT_TRUE(sameBits(data, {x, x + h * s})) << x;
  }
}

// ---- phase detector and loop ----------------------------------------------------------

struct VoteCase {
  const char* name;
  double previousDecision;
  double edgeSample;
  double sample;        // data sample; its sign gives the decision
  double voteStart;
  double wantCountdown;  // edge countdown after the call (3 - 1 +- a phase step)
  double wantVotes;
  double wantThreshold;
};

const VoteCase kVotes[] = {
    {"early_steps_later", 0.5, 0.1, -0.3, 1, 2 + 0.0624, 0, 3},
    {"late_steps_earlier", 0.5, -0.1, -0.3, -1, 2 - 0.0624, 0, 3},
    {"early_below_threshold", -0.5, -0.1, 0.3, 0, 2, 1, 2},
    {"no_transition", 0.5, 0.1, 0.3, 1, 2, 1, 2},
    {"no_previous_decision", 0.0, 0.1, -0.3, 1, 2, 1, 2},
};

// The edge sample and sign are set as an edge instant leaves them.
void armVote(Block& b, double previousDecision, double edgeSample, double sample,
             double voteStart) {
  b.armDataInstant(sample);
  b.d.decision = previousDecision;          // becomes previousDecision at an edge...
  b.d.previousDecision = previousDecision;  // ...but no edge falls in this call
  b.d.edgeSample = edgeSample;
  b.d.edgeSign = edgeSample > 0 ? 0.5 : -0.5;
  b.d.voteCount = voteStart;
}

TYPED_TEST(Dfecdr, EarlyVotesDelayLateVotesAdvance) {
  for (const VoteCase& c : kVotes) {
    SCOPED_TRACE(c.name);
    Block b(this->revision());
    armVote(b, c.previousDecision, c.edgeSample, c.sample, c.voteStart);
    b.step(c.sample);
    EXPECT_TRUE(sameBits(b.d.edgeCountdown, c.wantCountdown));
    EXPECT_TRUE(sameBits(b.d.voteCount, c.wantVotes));
    EXPECT_TRUE(sameBits(b.d.voteThreshold, c.wantThreshold));
    // The next data instant is half a symbol after the next edge instant.
    EXPECT_TRUE(sameBits(b.d.dataCountdown, 8 * 0.0 + (c.wantCountdown + 4)));
  }
}

// An edge sample of exactly 0 is no evidence for revision A; revision B
// reads its sign, -0.5, and votes late on a falling transition.
TYPED_TEST(Dfecdr, ZeroEdgeSampleVotesOnlyBySign) {
  Block b(this->revision());
  armVote(b, 0.5, 0.0, -0.3, 1);
  b.step(-0.3);
  EXPECT_TRUE(sameBits(b.d.voteCount, TypeParam::kZeroEdgeSampleVotes ? 0.0 : 1.0));
  EXPECT_TRUE(sameBits(b.d.edgeCountdown, 2.0));
}

TYPED_TEST(Dfecdr, VoteThresholdStopsAtCountLimit) {
  Block b(this->revision());
  armVote(b, 0.5, 0.1, -0.3, 15);
  b.d.voteThreshold = 16;
  b.step(-0.3);
  EXPECT_TRUE(sameBits(b.d.voteCount, 0.0));
  EXPECT_TRUE(sameBits(b.d.voteThreshold, 16.0));
  EXPECT_TRUE(sameBits(b.d.edgeCountdown, 2 + 0.0624));
}

TYPED_TEST(Dfecdr, CdrModeZeroKeepsVotingButNeverSteps) {
  Block b(this->revision());
  b.d.CdrMode = 0;
  armVote(b, 0.5, 0.1, -0.3, 40);
  b.step(-0.3);
  EXPECT_TRUE(sameBits(b.d.voteCount, 41.0));
  EXPECT_TRUE(sameBits(b.d.voteThreshold, 2.0));
  EXPECT_TRUE(sameBits(b.d.edgeCountdown, 2.0));
}

TYPED_TEST(Dfecdr, CdrModeZeroKeepsNominalSpacing) {
  Block b(this->revision());
  b.d.CdrMode = 0;
  const Waveform w = makeWaveform(1000, 2.4, 2, 5u);
  std::vector<double> positions;
  for (const double x : w.samples) {
    const StepResult r = b.step(x);
    if (r.dataInstant) positions.push_back(r.dataPosition);
  }
  for (std::size_t i = 1; i < positions.size(); ++i)
    ASSERT_TRUE(sameBits(positions[i] - positions[i - 1], 8.0)) << i;
  EXPECT_GT(std::fabs(b.d.voteCount), 16.0);
  EXPECT_TRUE(sameBits(b.d.voteThreshold, 2.0));
}

// ---- clock recovery on a clean waveform -------------------------------------------------

struct CdrCase {
  const char* name;
  double offset;  // samples between the waveform's symbol grid and the sample grid
};

const CdrCase kCdr[] = {
    {"edge_late_by_0_3_ui", 2.4},
    {"edge_early_by_0_3_ui", 5.6},
    {"edge_late_by_0_125_ui", 1.0},
};

TYPED_TEST(Dfecdr, LocksInTheOpenEyeAndDecidesTheBits) {
  for (const CdrCase& c : kCdr) {
    SCOPED_TRACE(c.name);
    Block b(this->revision(), 2);
    const Waveform w = makeWaveform(5000, c.offset, 2, 4242u);
    struct Instant {
      double position;
      double decision;
    };
    std::vector<Instant> instants;
    std::vector<double> thresholdsSeen;
    for (const double x : w.samples) {
      const StepResult r = b.step(x);
      if (r.dataInstant) instants.push_back({r.dataPosition, r.diag.symbol});
      if (thresholdsSeen.empty() || thresholdsSeen.back() != b.d.voteThreshold)
        thresholdsSeen.push_back(b.d.voteThreshold);
    }
    ASSERT_GT(instants.size(), 4000u);
    // The loop speeds down from 2 to 16 votes a step, one vote at a time.
    ASSERT_EQ(thresholdsSeen.size(), 15u);
    for (std::size_t i = 0; i < thresholdsSeen.size(); ++i)
      EXPECT_TRUE(sameBits(thresholdsSeen[i], 2.0 + static_cast<double>(i)));

    const std::size_t from = instants.size() - 1000;
    for (std::size_t i = from; i < instants.size(); ++i) {
      const double pos = instants[i].position;
      EXPECT_NEAR(w.phaseAt(pos), 0.5, 0.1) << i;
      EXPECT_TRUE(sameBits(instants[i].decision, w.symbolAt(pos))) << i;
      // Consecutive instants are a symbol apart, or a phase step (0.0078 UI
      // of 8 samples) more or less; far from the origin with some rounding.
      const double spacing = pos - instants[i - 1].position;
      const bool nominal = std::fabs(spacing - 8.0) < 1e-9;
      const bool stepped = std::fabs(std::fabs(spacing - 8.0) - 0.0624) < 1e-9;
      EXPECT_TRUE(nominal || stepped) << spacing;
    }
  }
}

// ---- feedback and taps -----------------------------------------------------------------

TYPED_TEST(Dfecdr, ModeZeroPassesTheInputWhateverTheTaps) {
  Block b(this->revision());
  b.props.TapWeights[0] = 0.1;
  b.props.TapWeights[1] = -0.05;
  const Waveform w = makeWaveform(200, 2.4, 2, 7u);
  for (const double x : w.samples) {
    const StepResult r = b.step(x);
    ASSERT_TRUE(sameBits(r.out, x));
  }
  EXPECT_NE(b.d.decisionHistory[0], 0.0);
}

TYPED_TEST(Dfecdr, ModeOneAddsTheTapsInTheirOrder) {
  Block b(this->revision());
  b.props.Mode = 1;
  const double w[4] = {0.1, 0.05, -0.05, 0.025};
  std::copy(w, w + 4, b.props.TapWeights);
  b.step(0.0);  // first processing: taps from the weights, history cleared
  const double h[4] = {0.5, -0.5, 0.5, 0.5};
  std::copy(h, h + 4, b.d.decisionHistory);
  b.d.edgeCountdown = 3;
  const double x = 0.3;
  const StepResult r = b.step(x);
  const double s = TypeParam::kTapScale;
  EXPECT_TRUE(sameBits(
      r.out, (((0.5 * (s * 0.1) + x) + -0.5 * (s * 0.05)) + 0.5 * (s * -0.05)) + 0.5 * (s * 0.025)));
}

TYPED_TEST(Dfecdr, NanModeFeedsBack) {
  Block b(this->revision());
  b.props.Mode = kNaN;
  b.props.TapWeights[0] = 0.1;
  b.step(0.0);
  b.d.decisionHistory[0] = 0.5;
  b.d.edgeCountdown = 3;
  const StepResult r = b.step(0.3);
  EXPECT_TRUE(sameBits(r.out, 0.5 * (TypeParam::kTapScale * 0.1) + 0.3));
}

// Mode 2, one data instant on a sample of 1 with the given history: tap k
// moves by -history * 1 * AdaptGain from where it was put.
TYPED_TEST(Dfecdr, AccumulatorClampsAtTheLimitsBeforeQuantising) {
  for (const bool upper : {true, false}) {
    SCOPED_TRACE(upper ? "upper" : "lower");
    Block b(this->revision());
    b.props.Mode = 2;
    b.step(0.0);  // first processing with Mode 2
    const double limit = upper ? b.d.tapUpper[1] : b.d.tapLower[1];
    b.d.tapAccumulators[1] = upper ? limit - 1e-5 : limit + 1e-5;
    b.d.decisionHistory[1] = upper ? -0.5 : 0.5;
    b.armDataInstant(1.0);
    b.step(1.0);
    const double step = b.d.tapStep[1];
    EXPECT_TRUE(sameBits(b.d.tapAccumulators[1], limit));
    EXPECT_TRUE(sameBits(b.d.appliedTaps[1], std::round(limit / step) * step));
  }
}

bool isMultipleOf(double v, double step) {
  const double m = std::round(v / step);
  return m * step == v;
}

TYPED_TEST(Dfecdr, AdaptiveTapsAreWholeMultiplesOfTheStepWithinTheLimits) {
  Block b(this->revision());
  b.props.Mode = 2;
  // A first post-cursor of 0.15 times the previous symbol for tap 1 to cancel.
  const Waveform w = makeWaveform(3000, 3.0, 2, 99u);
  const double step = TypeParam::kTapScale * 1e-6;
  bool moved = false;
  for (std::size_t n = 0; n < w.samples.size(); ++n) {
    const double isi = w.samples[n] + (n >= 8 ? 0.15 * w.samples[n - 8] : 0.0);
    const StepResult r = b.step(isi);
    for (int k = 0; k < 4; ++k) {
      ASSERT_TRUE(isMultipleOf(b.d.appliedTaps[k], step)) << b.d.appliedTaps[k];
      ASSERT_LE(std::fabs(b.d.appliedTaps[k] - b.d.tapAccumulators[k]), step / 2 + 1e-18);
      ASSERT_LE(r.taps[k], this->revision()->TapMax[k]);
      ASSERT_GE(r.taps[k], this->revision()->TapMin[k]);
      ASSERT_TRUE(sameBits(r.taps[k], b.d.appliedTaps[k] / TypeParam::kTapScale));
    }
    moved = moved || b.d.appliedTaps[0] != 0.0;
  }
  EXPECT_TRUE(moved);
  EXPECT_LT(b.d.appliedTaps[0], -0.005);  // the feedback opposes the interference
}

TYPED_TEST(Dfecdr, NanSampleTurnsAdaptiveTapsNan) {
  Block b(this->revision());
  b.props.Mode = 2;
  b.step(0.0);
  b.d.decisionHistory[0] = 0.5;
  b.d.edgeCountdown = 3;
  b.d.dataCountdown = -0.5;
  b.step(kNaN);
  EXPECT_TRUE(std::isnan(b.d.tapAccumulators[0]));
  EXPECT_TRUE(std::isnan(b.d.appliedTaps[0]));
  EXPECT_TRUE(sameBits(b.d.decision, -0.5));
}

// ---- degenerate timing ---------------------------------------------------------------------

struct DegenerateCase {
  const char* name;
  double symbolTime;
  double sampleInterval;
};

const DegenerateCase kDegenerate[] = {
    {"zero_interval", 8e-12, 0.0},       {"nan_interval", 8e-12, kNaN},
    {"infinite_symbol", kInf, 1e-12},    {"zero_symbol", 0.0, 1e-12},
    {"huge_ratio", 1e300, 1e-300},       {"negative_interval", 8e-12, -1e-12},
    {"infinite_interval", 8e-12, kInf}, {"nan_symbol", kNaN, 1e-12},
    {"huge_finite", 1e30, 1e-12},
};

// Mode 0 passes every sample unchanged and Mode 1 keeps the given taps,
// whatever the timing makes of the instants.
TYPED_TEST(Dfecdr, DegenerateTimingLeavesTheStepsDefined) {
  for (const DegenerateCase& c : kDegenerate) {
    SCOPED_TRACE(c.name);
    for (const double m : {2.0, 4.0}) {
      Block pass(this->revision(), m, c.symbolTime, c.sampleInterval);
      Block fed(this->revision(), m, c.symbolTime, c.sampleInterval);
      fed.props.Mode = 1;
      fed.props.TapWeights[0] = 0.05;
      fed.props.TapWeights[1] = -0.02;
      StepResult r{};
      for (int i = 0; i < 300; ++i) {
        const double x = (i / 5) % 2 ? 0.3 : -0.3;
        ASSERT_TRUE(sameBits(pass.step(x).out, x)) << i;
        r = fed.step(x);
        ASSERT_TRUE(std::isfinite(r.out)) << i;
      }
      EXPECT_TRUE(sameBits(four(r.taps), {0.05, -0.02, 0, 0}));
    }
  }
}

// ---- tap limits --------------------------------------------------------------------------

// Mode 2 drives every tap against a constant sample until it stops: the taps
// the block reports then sit at the model's limits (within one step).
TYPED_TEST(Dfecdr, AdaptationStopsAtTheModelsTapLimits) {
  for (const double sample : {1.0, -1.0}) {
    SCOPED_TRACE(sample);
    Block b(this->revision());
    b.props.Mode = 2;
    b.props.AdaptGain = 0.5;
    b.step(0.0);
    StepResult r{};
    for (int i = 0; i < 400; ++i) {
      for (double& h : b.d.decisionHistory) h = 0.5;
      b.armDataInstant(sample);
      r = b.step(sample);
    }
    for (int k = 0; k < 4; ++k) {
      const double want = sample > 0 ? TypeParam::kTapMin[k] : TypeParam::kTapMax[k];
      EXPECT_NEAR(r.taps[k], want, 1e-6) << k;
    }
  }
}

}  // namespace
