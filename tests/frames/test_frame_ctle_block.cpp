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

// One configuration of the CTLE frame: make writes the mode, tap, offset and modulation fields
// into a fresh model, while sps, pam4, amplitude and splices shape the waveform the test feeds it.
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
  // Index and value pairs handed to frame_block::waveform; non_finite_samples uses them to put NaN
  // and both infinities into the wave.
  std::vector<std::pair<std::size_t, double>> splices;
};

// Each row changes a few inputs from the shipped settings, as its name points at;
// adaptive_taps_nrz also sets a NaN amplifier mode, and nan_modulation reaches the channel as NaN
// because NaN never equals 0.0 in make.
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
  Model_Rx_T* base = Rx(&Rx_frameCtle);
  if (base == nullptr) return nullptr;
  frame_ctle::Model* m = frame_ctle::Model::of(base);
  frame_ctle::Inputs_Rx_T* in = m->inputs;
  // A modulation of exactly 0.0 picks 4 levels for PAM4 and 2 for NRZ; any other value, NaN
  // included, is passed on as given.
  frame_block::setChannel(in, s.sps, 1, s.modulation == 0.0 ? (s.pam4 ? 4.0 : 2.0) : s.modulation);
  in->DFECDR_ReferenceOffset = 0.0;
  in->DFECDR_PhaseOffset = s.phaseOffset;
  in->DFECDR_Mode = s.dfeMode;
  std::copy(s.taps, s.taps + 4, in->DFECDR_TapWeights);
  in->CTLE_Mode = s.ctleMode;
  in->CTLE_ConfigSelect = 0.0;
  in->Amplifier_Mode = s.amplifierMode;
  // The DC offset is a state field, not an input, and like the inputs it is written before
  // Rx_initialize runs.
  m->state->DC_Offset = s.dcOffset;
  Rx_initialize(base);
  return base;
}

void append(Snapshot& s, const dynArray_real_T* a) {
  // A missing array or element buffer adds nothing, so it snapshots the same as an empty one.
  if (a == nullptr || a->elements == nullptr) return;
  const std::int64_t n = Rx_dynNumel(a->sizes, a->dimCount);
  for (std::int64_t i = 0; i < n; ++i) s.push_back(a->elements[i]);
}

// Flattens what a block run and a per-sample run must agree on into one vector of doubles: scalar
// state, the CTLE histories and latch, the amplifier mode and DFE trend fields, then the DFE/CDR
// state from appendDfecdr and the threshold and level arrays.
Snapshot snapshot(const Model_Rx_T* base) {
  const frame_ctle::Model* m = frame_ctle::Model::of(base);
  const frame_ctle::State_Rx_T* st = m->state;
  const frame_ctle::B_Rx_T* b = m->blockIO;
  const blk_DFECDR_Rx_T& d = st->DFECDR;
  const blk_CTLE_Rx_T& c = st->CTLE;
  Snapshot s = {st->AdaptedPhase, st->ConfigSelectOut, *m->WaveIn, m->outputs->WaveOut,
                b->equalizedSample, b->clockTime, b->clockSignal, static_cast<double>(b->zcEvent),
                static_cast<double>(m->prevZCSigState->clockSignal),
                c.Mode, c.ConfigSelect, c.latchedConfigSelect, static_cast<double>(c.latchPending),
                c.inputHistory[0], c.inputHistory[1], c.inputHistory[2], c.outputHistory[0],
                c.outputHistory[1], st->SaturatingAmplifier.Mode, d.amplitudeTrend,
                d.levelsLocked, d.trendSign, d.trendFlips};
  frame_block::appendDfecdr(s, d, st->AdaptedTapWeights);
  append(s, d.thresholds);
  append(s, d.levels);
  return s;
}

class FrameCtleBlock : public ::testing::TestWithParam<Scenario> {};

TEST_P(FrameCtleBlock, BlocksGiveThePerSampleResultsBitForBit) {
  const Scenario& s = GetParam();
  const std::vector<double> input =
      frame_block::waveform(s.sps, s.pam4, s.amplitude, 600, s.splices);
  // The factory lambda captures the scenario by reference, and GetParam's value outlives the
  // check, so each model it makes reads the same settings.
  frame_block::expectBlocksGiveThePerSampleResults([&] { return make(s); }, input, 2049,
                                                   snapshot);
}

// Test names come from the scenario names, so each must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Scenarios, FrameCtleBlock, ::testing::ValuesIn(kScenarios),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
