// Block loop of the DFE-only frame (revision B) against its per-sample chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "frames/frame_dfe.h"
#include "tests/frames/frame_block_check.h"

namespace {

using frame_block::kInf;
using frame_block::kNaN;
using frame_block::Snapshot;

struct Scenario {
  const char* name;
  int sps;
  bool pam4;
  double mode;
  double taps[4];
  double referenceOffset;  // [ppm]
  double phaseOffset;      // [UI]
  double modulation;       // 0: from pam4
  std::vector<std::pair<std::size_t, double>> splices;
};

const Scenario kScenarios[] = {
    {"nrz_fixed_taps", 16, false, 1.0, {-0.04, -0.02, 0.01, 0.005}, 0.0, 0.0, 0.0, {}},
    {"pam4_fixed_taps", 8, true, 1.0, {-0.04, -0.02, 0.0, 0.0}, 0.0, 0.0, 0.0, {}},
    {"nrz_no_feedback", 32, false, 0.0, {-0.04, -0.02, 0.01, 0.0}, 120.0, 0.1, 0.0, {}},
    {"pam4_adaptive_taps", 16, true, 2.0, {-0.04, -0.02, 0.0, 0.0}, 0.0, 0.0, 0.0, {}},
    {"nrz_adaptive_offsets", 8, false, 2.0, {0.0, 0.0, 0.0, 0.0}, -250.0, -0.5, 0.0, {}},
    {"non_finite_samples", 16, true, 1.0, {-0.04, -0.02, 0.0, 0.0}, 0.0, 0.2, 0.0,
     {{700, kNaN}, {1300, kInf}, {1301, -kInf}}},
    {"nan_modulation", 16, false, 1.0, {-0.04, -0.02, 0.0, 0.0}, 0.0, 0.0, kNaN, {}},
    {"nan_mode_and_offsets", 16, false, kNaN, {-0.04, kNaN, 0.0, 0.0}, kNaN, kNaN, 0.0, {}},
};

Model_Rx_T* make(const Scenario& s) {
  Model_Rx_T* m = Rx();
  if (m == nullptr) return nullptr;
  Inputs_Rx_T* in = m->inputs;
  const double dt = 1e-10 / s.sps;
  const int rows = 16 * s.sps;
  const std::vector<double> h = frame_block::impulse(rows, 2, dt);
  std::copy(h.begin(), h.end(), in->ImpulseIn);
  in->DFECDR_ReferenceOffset = s.referenceOffset;
  in->DFECDR_PhaseOffset = s.phaseOffset;
  in->DFECDR_Mode = s.mode;
  std::copy(s.taps, s.taps + 4, in->DFECDR_TapWeights);
  in->Aggressors = 1.0;
  in->Modulation = s.modulation == 0.0 ? (s.pam4 ? 4.0 : 2.0) : s.modulation;
  in->RowSize = rows;
  in->SampleInterval = dt;
  in->SymbolTime = 1e-10;
  Rx_initialize(m);
  return m;
}

Snapshot snapshot(const Model_Rx_T* m) {
  const State_Rx_T* st = m->state;
  const blk_DFECDR_Rx_T& d = st->DFECDR;
  Snapshot s = {st->AdaptedPhase, *m->WaveIn, m->outputs->WaveOut,
                static_cast<double>(m->prevZCSigState->clockSignal),
                d.edgeCountdown, d.dataCountdown, d.sampleIndex, d.previousOutput, d.phaseTime,
                d.clockTimeOut, d.decision, d.previousDecision, d.dataSample, d.edgeSample,
                d.edgeSign, d.voteCount, d.voteThreshold, d.clockState, d.pamThreshold,
                d.amplitude, d.innerLevel, d.outerLevel, d.Mode, d.ReferenceOffset,
                d.PhaseOffset, static_cast<double>(d.propertiesChanged),
                static_cast<double>(d.firstTuning)};
  for (int k = 0; k < 4; ++k) {
    s.push_back(st->AdaptedTapWeights[k]);
    s.push_back(d.TapWeights[k]);
    s.push_back(d.decisionHistory[k]);
    s.push_back(d.tapAccumulators[k]);
    s.push_back(d.appliedTaps[k]);
  }
  return s;
}

class FrameDfeBlock : public ::testing::TestWithParam<Scenario> {};

TEST_P(FrameDfeBlock, BlocksGiveThePerSampleResultsBitForBit) {
  const Scenario& s = GetParam();
  const std::vector<double> input =
      frame_block::waveform(s.sps, s.pam4, 0.5, 600, s.splices);
  for (const std::vector<int>& sizes :
       {std::vector<int>{1}, {7, 64, 1000, 3}, {4096}, {0, 2, 0, 33}}) {
    SCOPED_TRACE(::testing::PrintToString(sizes));
    frame_block::expectSameAsPerSample<Model_Rx_T>([&] { return make(s); }, input, sizes,
                                                  snapshot);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FrameDfeBlock, ::testing::ValuesIn(kScenarios),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
