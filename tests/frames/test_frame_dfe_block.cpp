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

// Inputs of the DFE-only frame for one run; unlike the CTLE scenario it has no amplifier, CTLE or
// state fields, and its wave amplitude is fixed.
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

// nrz_no_feedback pairs mode 0 with nonzero taps and both offsets, and nan_mode_and_offsets puts
// NaN in the mode, one tap weight and both offsets at once.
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

// Inputs are written first and Rx_initialize is called last, as in the CTLE frame's make; a null
// result from Rx is passed on.
Model_Rx_T* make(const Scenario& s) {
  Model_Rx_T* base = Rx(&Rx_frameDfe);
  if (base == nullptr) return nullptr;
  frame_dfe::Model* m = frame_dfe::Model::of(base);
  frame_dfe::Inputs_Rx_T* in = m->inputs;
  // A modulation of 0.0 again picks 4 or 2 levels from pam4; NaN is passed on because it never
  // equals 0.0.
  frame_block::setChannel(in, s.sps, 2, s.modulation == 0.0 ? (s.pam4 ? 4.0 : 2.0) : s.modulation);
  in->DFECDR_ReferenceOffset = s.referenceOffset;
  in->DFECDR_PhaseOffset = s.phaseOffset;
  in->DFECDR_Mode = s.mode;
  std::copy(s.taps, s.taps + 4, in->DFECDR_TapWeights);
  Rx_initialize(base);
  return base;
}

// Besides the phase, the wave in and out and the stored clock-signal ZC state, this holds the
// DFE/CDR block's own PAM threshold and both offsets, then the common DFE/CDR fields.
Snapshot snapshot(const Model_Rx_T* base) {
  const frame_dfe::Model* m = frame_dfe::Model::of(base);
  const frame_dfe::State_Rx_T* st = m->state;
  const blk_DFECDR_Rx_T& d = st->DFECDR;
  Snapshot s = {st->AdaptedPhase, *m->WaveIn, m->outputs->WaveOut,
                static_cast<double>(m->prevZCSigState->clockSignal),
                d.pamThreshold, d.ReferenceOffset, d.PhaseOffset};
  frame_block::appendDfecdr(s, d, st->AdaptedTapWeights);
  return s;
}

class FrameDfeBlock : public ::testing::TestWithParam<Scenario> {};

TEST_P(FrameDfeBlock, BlocksGiveThePerSampleResultsBitForBit) {
  const Scenario& s = GetParam();
  // Every scenario uses a wave of amplitude 0.5, with the same 600 as the CTLE test.
  const std::vector<double> input =
      frame_block::waveform(s.sps, s.pam4, 0.5, 600, s.splices);
  frame_block::expectBlocksGiveThePerSampleResults([&] { return make(s); }, input, 33,
                                                   snapshot);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FrameDfeBlock, ::testing::ValuesIn(kScenarios),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
