// The transmitter: its waveform against the kernel the statistical flow
// uses, and the jitter it puts on the edges against hand-computed values.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tools/amisim/fft.h"
#include "tools/amisim/gaussian.h"
#include "tools/amisim/prbs.h"
#include "tools/amisim/transmitter.h"

namespace amisim {
namespace {

class PrbsSource : public SymbolSource {
 public:
  explicit PrbsSource(std::uint32_t seed) { makePrbs(15, seed, &prbs_); }
  int next() override {
    const int b = nextBit(prbs_);
    bits.push_back(b);
    return b;
  }
  std::vector<int> bits;  // what was sent

 private:
  Prbs prbs_;
};

Link baseLink() {
  Link l;
  l.symbolRate = 10e9;
  l.levels = 2;
  l.samplesPerUi = 32;
  l.sampleInterval = 1.0 / l.symbolRate / l.samplesPerUi;
  l.amplitude = 0.5;
  return l;
}

// Without jitter the waveform is the symbols' steps through the kernel the
// statistical flow folds into the impulse responses: both flows see one
// transmitter.
TEST(AmisimTransmitter, WaveformIsTheStepsThroughTheKernel) {
  Link l = baseLink();
  l.riseTime = 13e-12;
  l.ffe.taps = {-0.1, 0.65, -0.25};
  l.ffe.mainTap = 1;
  PrbsSource source(7);
  Transmitter tx(l, &source, 1);
  const std::size_t n = 4000;
  std::vector<double> wave(n);
  tx.fill(wave.data(), 1000);  // two calls: the state carries over
  tx.fill(wave.data() + 1000, n - 1000);
  std::vector<double> steps(n, 0.0);
  double previous = 0.0;
  for (std::size_t k = 0; k * 32 < n; ++k) {
    const double v = levelValue(source.bits[k], 2) * l.amplitude;
    steps[k * 32] = v - previous;
    previous = v;
  }
  const std::vector<double> kernel = transmitterKernel(l);
  double sum = 0.0;
  for (double k : kernel) sum += k;
  EXPECT_NEAR(sum, 0.65 - 0.1 - 0.25, 1e-12);  // DC gain of the FFE
  const std::vector<double> response = convolveDirect(steps, kernel);
  double level = 0.0, worst = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    level += response[i];
    worst = std::max(worst, std::fabs(level - wave[i]));
  }
  EXPECT_LT(worst, 1e-12);
}

// Edge times of an ideal-edged waveform, exactly: a sample holds the mean
// of the step over its interval, so over samples i0..i1 that start before
// and end after the edge, sum of (fraction of the step reached) x dt equals
// (i1 + 1) dt - edge time.
struct Crossing {
  double time;
  bool rising;
};
std::vector<Crossing> crossings(const std::vector<double>& w, double dt) {
  std::vector<Crossing> c;
  for (std::size_t i = 1; i + 2 < w.size(); ++i) {
    if ((w[i] < 0.0) == (w[i + 1] < 0.0)) continue;
    const std::size_t i0 = i - 1, i1 = i + 2;
    double reached = 0.0;
    for (std::size_t j = i0; j <= i1; ++j) reached += (w[j] - w[i0]) / (w[i1] - w[i0]);
    c.push_back({(static_cast<double>(i1) + 1.0 - reached) * dt, w[i1] > w[i0]});
  }
  return c;
}

// Edge displacements from the nearest whole UI [s].
std::vector<Crossing> displacements(const Link& l, std::size_t symbols) {
  PrbsSource source(11);
  Transmitter tx(l, &source, 5);
  std::vector<double> wave(symbols * 32);
  tx.fill(wave.data(), wave.size());
  const double ui = 1.0 / l.symbolRate;
  std::vector<Crossing> d;
  for (const Crossing& c : crossings(wave, l.sampleInterval)) {
    if (c.time < ui) continue;  // the first edge leaves silence, not a symbol
    d.push_back({c.time - std::round(c.time / ui) * ui, c.rising});
  }
  return d;
}

TEST(AmisimTransmitter, IdealEdgesLandOnTheUiGrid) {
  for (const Crossing& c : displacements(baseLink(), 2000)) ASSERT_NEAR(c.time, 0.0, 1e-17);
}

TEST(AmisimTransmitter, RandomJitterHasItsRms) {
  Link l = baseLink();
  l.jitter.rjRms = 2e-12;
  const std::vector<Crossing> d = displacements(l, 60000);
  double sum = 0.0, squares = 0.0;
  for (const Crossing& c : d) {
    sum += c.time;
    squares += c.time * c.time;
  }
  const double n = static_cast<double>(d.size());
  ASSERT_GT(n, 25000);
  // The rms of n Gaussian draws scatters by sigma / sqrt(2 n), 0.45 % here:
  // 3 % is more than six of those.
  EXPECT_NEAR(std::sqrt(squares / n), 2e-12, 0.03 * 2e-12);
  EXPECT_NEAR(sum / n, 0.0, 4.0 * 2e-12 / std::sqrt(n));
}

TEST(AmisimTransmitter, SinusoidalJitterFollowsItsSine) {
  Link l = baseLink();
  l.jitter.sjAmplitude = 5e-12;
  l.jitter.sjFrequency = l.symbolRate / 97.0;
  PrbsSource source(11);
  Transmitter tx(l, &source, 5);
  std::vector<double> wave(3000 * 32);
  tx.fill(wave.data(), wave.size());
  const double ui = 1.0 / l.symbolRate;
  double largest = 0.0;
  for (const Crossing& c : crossings(wave, l.sampleInterval)) {
    const double n = std::round(c.time / ui);
    if (n < 1) continue;
    const double want = 5e-12 * std::sin(2.0 * M_PI * l.jitter.sjFrequency * n * ui);
    ASSERT_NEAR(c.time - n * ui, want, 1e-17) << n;
    largest = std::max(largest, std::fabs(c.time - n * ui));
  }
  EXPECT_NEAR(largest, 5e-12, 0.01e-12);
}

TEST(AmisimTransmitter, DutyCycleDistortionSeparatesRisingAndFallingEdges) {
  Link l = baseLink();
  l.jitter.dcd = 6e-12;
  for (const Crossing& c : displacements(l, 2000))
    ASSERT_NEAR(c.time, c.rising ? 3e-12 : -3e-12, 1e-17);
}

TEST(AmisimGaussian, ZeroMeanUnitVarianceAndReproducible) {
  GaussianSource a(42), b(42), c(43);
  double sum = 0.0, squares = 0.0;
  const int n = 200000;
  bool differs = false;
  for (int i = 0; i < n; ++i) {
    const double v = a.next();
    EXPECT_EQ(v, b.next());
    differs = differs || v != c.next();
    sum += v;
    squares += v * v;
  }
  EXPECT_TRUE(differs);
  EXPECT_NEAR(sum / n, 0.0, 5.0 / std::sqrt(n));
  EXPECT_NEAR(squares / n, 1.0, 5.0 * std::sqrt(2.0 / n));
}

}  // namespace
}  // namespace amisim
