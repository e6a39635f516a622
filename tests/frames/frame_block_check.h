// The block loop of a frame (Rx_outputBlock) against the frame's own
// per-sample chain (Rx_output with its full property refresh on every
// sample): two model objects with the same inputs, one stepped sample by
// sample, the other block by block in cycled block sizes, must agree bit for
// bit on every output sample, every clock time and the state that the
// output parameters and the next block read. Included by one test source
// per frame variant, each of which defines the scenarios.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "frames/model_object.h"
#include "tests/common/same_bits.h"

namespace frame_block {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A bandlimited PRBS waveform: sps samples per symbol, NRZ or PAM4 levels
// through a first-order low-pass, with optional odd samples spliced in.
inline std::vector<double> waveform(int sps, bool pam4, double amplitude, std::size_t symbols,
                                    const std::vector<std::pair<std::size_t, double>>& splices) {
  std::vector<double> w;
  std::uint32_t state = 0x1D2Bu;
  auto bit = [&state]() {
    const std::uint32_t b = ((state >> 14) ^ (state >> 13)) & 1u;
    state = ((state << 1) | b) & 0x7FFFu;
    return b;
  };
  double y = 0.0;
  for (std::size_t k = 0; k < symbols; ++k) {
    double level = bit() ? 1.0 : -1.0;
    if (pam4) level *= bit() ? 1.0 : 1.0 / 3.0;
    for (int i = 0; i < sps; ++i) {
      y += (level * amplitude - y) * 0.3;
      w.push_back(y);
    }
  }
  for (const auto& s : splices)
    if (s.first < w.size()) w[s.first] = s.second;
  return w;
}

// A short lossy impulse response, column after column (victim first).
inline std::vector<double> impulse(int rows, int columns, double dt) {
  std::vector<double> h(static_cast<std::size_t>(rows * columns), 0.0);
  for (int c = 0; c < columns; ++c)
    for (int i = 3; i < rows; ++i)
      h[static_cast<std::size_t>(c * rows + i)] =
          (c == 0 ? 1.0 : 0.1) * std::exp(-(i - 3) / 6.0) / (6.0 * dt);
  return h;
}

// The channel of a scenario: a lossy impulse response of 16 symbols of sps
// samples (symbol time 100 ps), columns - 1 aggressors.
inline void setChannel(ChannelInputs_Rx_T* in, int sps, int columns, double modulation) {
  const double dt = 1e-10 / sps;
  const int rows = 16 * sps;
  const std::vector<double> h = impulse(rows, columns, dt);
  std::copy(h.begin(), h.end(), in->ImpulseIn);
  in->Aggressors = columns - 1.0;
  in->Modulation = modulation;
  in->RowSize = rows;
  in->SampleInterval = dt;
  in->SymbolTime = 1e-10;
}

// NaNs as one pattern. Where two different NaNs meet in a sum, x86 returns
// the first operand's, and which operand comes first is the compiler's
// choice for a commutative operation (it differs between the per-sample and
// the block code, as between compilers and optimisation levels); every
// other bit is compared as it is.
inline std::vector<double> canonicalNaNs(std::vector<double> v) {
  for (double& x : v)
    if (std::isnan(x)) x = kNaN;
  return v;
}

// What a frame test reads of a model after each block; a frame variant
// fills it from its groups.
using Snapshot = std::vector<double>;

// The DFE/CDR state both revisions keep under the same names, with the
// adapted taps that the frame holds beside it.
template <class Dfe>
void appendDfecdr(Snapshot& s, const Dfe& d, const double adaptedTapWeights[4]) {
  const double timeline[] = {
      d.edgeCountdown, d.dataCountdown, d.sampleIndex, d.previousOutput, d.phaseTime,
      d.clockTimeOut, d.decision, d.previousDecision, d.dataSample, d.edgeSample, d.edgeSign,
      d.voteCount, d.voteThreshold, d.clockState, d.amplitude, d.innerLevel, d.outerLevel,
      d.Mode, static_cast<double>(d.propertiesChanged), static_cast<double>(d.firstTuning)};
  s.insert(s.end(), std::begin(timeline), std::end(timeline));
  for (int k = 0; k < 4; ++k) {
    s.push_back(adaptedTapWeights[k]);
    s.push_back(d.TapWeights[k]);
    s.push_back(d.decisionHistory[k]);
    s.push_back(d.tapAccumulators[k]);
    s.push_back(d.appliedTaps[k]);
  }
}

struct Run {
  std::vector<double> wave;
  std::vector<double> clockTimes;
  std::vector<Snapshot> snapshots;  // after each block
};

// Steps model over wave in blocks of the cycled sizes (0: one Rx_output per
// sample, the reference), taking a snapshot after each block.
template <class Model>
Run run(Model* model, const std::vector<double>& input, const std::vector<int>& sizes,
        const std::function<Snapshot(const Model*)>& snapshot) {
  Run r;
  r.wave = input;
  std::vector<double> clocks(input.size() + 1);
  std::size_t pos = 0;
  for (std::size_t k = 0; pos < input.size(); ++k) {
    const int size = sizes[k % sizes.size()];
    std::size_t n = size == 0 ? 1 : static_cast<std::size_t>(size);
    if (n > input.size() - pos) n = input.size() - pos;
    Rx_setClockTimes(model, clocks.data());
    if (size == 0) {
      Rx_setWaveIn(model, r.wave[pos]);
      Rx_output(model);
      r.wave[pos] = Rx_waveOut(model);
      Rx_update(model);
    } else {
      Rx_outputBlock(model, r.wave.data() + pos, static_cast<std::int64_t>(n));
    }
    const std::int32_t count = Rx_clockTimesCount(model);
    r.clockTimes.insert(r.clockTimes.end(), clocks.begin(), clocks.begin() + count);
    pos += n;
    // The per-sample reference is compared only where the block run has a
    // block boundary; snapshots are taken at the same sample counts.
    r.snapshots.push_back(snapshot(model));
  }
  return r;
}

// Both runs over the same input: the per-sample reference and the block
// loop must agree everywhere.
template <class Model>
void expectSameAsPerSample(const std::function<Model*()>& make, const std::vector<double>& input,
                           const std::vector<int>& blockSizes,
                           const std::function<Snapshot(const Model*)>& snapshot) {
  Model* reference = make();
  Model* blocks = make();
  ASSERT_NE(reference, nullptr);
  ASSERT_NE(blocks, nullptr);
  // The reference steps one sample per block; its snapshots are taken at the
  // block run's boundaries.
  std::vector<int> ones(1, 0);
  const Run a = run<Model>(reference, input, ones, snapshot);
  const Run b = run<Model>(blocks, input, blockSizes, snapshot);
  EXPECT_TRUE(sameBits(canonicalNaNs(a.wave), canonicalNaNs(b.wave)));
  EXPECT_TRUE(sameBits(canonicalNaNs(a.clockTimes), canonicalNaNs(b.clockTimes)));
  std::size_t pos = 0;
  for (std::size_t k = 0; k < b.snapshots.size(); ++k) {
    const int size = blockSizes[k % blockSizes.size()];
    pos += static_cast<std::size_t>(size == 0 ? 1 : size);
    const std::size_t at = (pos < input.size() ? pos : input.size()) - 1;
    ASSERT_LT(at, a.snapshots.size());
    EXPECT_TRUE(sameBits(canonicalNaNs(a.snapshots[at]), canonicalNaNs(b.snapshots[k])))
        << "after sample " << at;
  }
  Rx_terminate(reference);
  Rx_terminate(blocks);
}

// expectSameAsPerSample over 600 symbols of the waveform, in blocks of one
// sample, of cycled odd sizes, of one large size, and of the per-sample
// chain mixed with blocks ending in mixedLast samples.
inline void expectBlocksGiveThePerSampleResults(
    const std::function<Model_Rx_T*()>& make, const std::vector<double>& input, int mixedLast,
    const std::function<Snapshot(const Model_Rx_T*)>& snapshot) {
  for (const std::vector<int>& sizes :
       {std::vector<int>{1}, {7, 64, 1000, 3}, {4096}, {0, 2, 0, mixedLast}}) {
    SCOPED_TRACE(::testing::PrintToString(sizes));
    expectSameAsPerSample<Model_Rx_T>(make, input, sizes, snapshot);
  }
}

}  // namespace frame_block
