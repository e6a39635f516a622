// Block loop of the rx_hcm_ctle_high frame (CTLE, amplifier, DFE/CDR
// revision A) against its per-sample chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "frames/frame_ctle.h"
#include "tests/frames/frame_block_check.h"

namespace {

using frame_block::kInf;
using frame_block::kNaN;
using frame_block::Snapshot;

struct Scenario {
  const char* name;
  int sps;
  bool pam4;
  double ctleMode;
  double amplifierMode;
  double dcOffset;  // [V]
  double dfeMode;
  double taps[4];
  double phaseOffset;  // [UI]
  double modulation;   // 0: from pam4
  double amplitude;    // [V] of the received wave
  std::vector<std::pair<std::size_t, double>> splices;
};

const Scenario kScenarios[] = {
    {"shipped_nrz", 16, false, 1.0, 1.0, 0.0, 0.0, {0, 0, 0, 0}, 0.0, 0.0, 0.02, {}},
    {"shipped_pam4", 8, true, 1.0, 1.0, 0.0, 0.0, {0, 0, 0, 0}, 0.0, 0.0, 0.02, {}},
    {"saturating_with_offset", 32, false, 1.0, 1.0, 0.03, 0.0, {0, 0, 0, 0}, 0.0, 0.0, 0.06, {}},
    {"ctle_bypassed", 16, true, 0.0, 1.0, -0.01, 0.0, {0, 0, 0, 0}, 0.25, 0.0, 0.3, {}},
    {"ctle_latching", 16, false, 2.0, 1.0, 0.0, 0.0, {0, 0, 0, 0}, 0.0, 0.0, 0.02, {}},
    {"amplifier_off", 16, true, 1.0, 0.0, 0.0, 1.0, {-0.05, 0.02, 0, 0}, 0.0, 0.0, 0.02, {}},
    {"adaptive_taps_pam4", 16, true, 1.0, 1.0, 0.0, 2.0, {-0.05, 0.02, 0, 0}, 0.0, 0.0, 0.02,
     {}},
    {"adaptive_taps_nrz", 8, false, 0.0, kNaN, 0.0, 2.0, {0, 0, 0, 0}, -0.5, 0.0, 0.4, {}},
    {"non_finite_samples", 16, true, 1.0, 1.0, 0.0, 1.0, {-0.05, 0, 0, 0}, 0.0, 0.0, 0.02,
     {{900, kNaN}, {1500, kInf}, {1501, -kInf}}},
    {"nan_modulation", 16, false, 1.0, 1.0, 0.0, 0.0, {0, 0, 0, 0}, 0.0, kNaN, 0.02, {}},
};

Model_Rx_T* make(const Scenario& s) {
  Model_Rx_T* m = Rx();
  if (m == nullptr) return nullptr;
  Inputs_Rx_T* in = m->inputs;
  const double dt = 1e-10 / s.sps;
  const int rows = 16 * s.sps;
  const std::vector<double> h = frame_block::impulse(rows, 1, dt);
  std::copy(h.begin(), h.end(), in->ImpulseIn);
  in->DFECDR_ReferenceOffset = 0.0;
  in->DFECDR_PhaseOffset = s.phaseOffset;
  in->DFECDR_Mode = s.dfeMode;
  std::copy(s.taps, s.taps + 4, in->DFECDR_TapWeights);
  in->CTLE_Mode = s.ctleMode;
  in->CTLE_ConfigSelect = 0.0;
  in->Amplifier_Mode = s.amplifierMode;
  in->Aggressors = 0.0;
  in->Modulation = s.modulation == 0.0 ? (s.pam4 ? 4.0 : 2.0) : s.modulation;
  in->RowSize = rows;
  in->SampleInterval = dt;
  in->SymbolTime = 1e-10;
  m->state->DC_Offset = s.dcOffset;
  Rx_initialize(m);
  return m;
}

void append(Snapshot& s, const dynArray_real_T* a) {
  if (a == nullptr || a->elements == nullptr) return;
  const std::int64_t n = Rx_dynNumel(a->sizes, a->dimCount);
  for (std::int64_t i = 0; i < n; ++i) s.push_back(a->elements[i]);
}

Snapshot snapshot(const Model_Rx_T* m) {
  const State_Rx_T* st = m->state;
  const B_Rx_T* b = m->blockIO;
  const blk_DFECDR_Rx_T& d = st->DFECDR;
  const blk_CTLE_Rx_T& c = st->CTLE;
  Snapshot s = {st->AdaptedPhase, st->ConfigSelectOut, *m->WaveIn, m->outputs->WaveOut,
                b->equalizedSample, b->clockTime, b->clockSignal, static_cast<double>(b->zcEvent),
                static_cast<double>(m->prevZCSigState->clockSignal),
                c.Mode, c.ConfigSelect, c.latchedConfigSelect, static_cast<double>(c.latchPending),
                c.inputHistory[0], c.inputHistory[1], c.inputHistory[2], c.outputHistory[0],
                c.outputHistory[1], st->SaturatingAmplifier.Mode,
                d.edgeCountdown, d.dataCountdown, d.sampleIndex, d.previousOutput, d.phaseTime,
                d.clockTimeOut, d.decision, d.previousDecision, d.dataSample, d.edgeSample,
                d.edgeSign, d.voteCount, d.voteThreshold, d.clockState, d.amplitude,
                d.innerLevel, d.outerLevel, d.amplitudeTrend, d.levelsLocked, d.trendSign,
                d.trendFlips, d.Mode, static_cast<double>(d.propertiesChanged),
                static_cast<double>(d.firstTuning)};
  for (int k = 0; k < 4; ++k) {
    s.push_back(st->AdaptedTapWeights[k]);
    s.push_back(d.TapWeights[k]);
    s.push_back(d.decisionHistory[k]);
    s.push_back(d.tapAccumulators[k]);
    s.push_back(d.appliedTaps[k]);
  }
  append(s, d.thresholds);
  append(s, d.levels);
  return s;
}

class FrameCtleBlock : public ::testing::TestWithParam<Scenario> {};

TEST_P(FrameCtleBlock, BlocksGiveThePerSampleResultsBitForBit) {
  const Scenario& s = GetParam();
  const std::vector<double> input =
      frame_block::waveform(s.sps, s.pam4, s.amplitude, 600, s.splices);
  for (const std::vector<int>& sizes :
       {std::vector<int>{1}, {7, 64, 1000, 3}, {4096}, {0, 2, 0, 2049}}) {
    SCOPED_TRACE(::testing::PrintToString(sizes));
    frame_block::expectSameAsPerSample<Model_Rx_T>([&] { return make(s); }, input, sizes,
                                                  snapshot);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FrameCtleBlock, ::testing::ValuesIn(kScenarios),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
