/*
 * Generates the synthetic link data used by the checks: an impulse matrix and a received PRBS
 * waveform. Both pass through the same cascade of one-pole low-pass sections and a delay in
 * samples. Aggressors are built as a shifted, scaled first difference of a channel output. In the
 * waveform, each aggressor sends its own PRBS7 pattern through the channel before it is coupled.
 */
#include "tools/amisim/check/test_link.h"

#include "tools/amisim/prbs.h"

namespace amisim {

namespace {

// The victim's low-pass cascade and delay applied to x, in place.
void throughChannel(const TestLink& link, std::vector<double>* x) {
  const double a = link.poleFactor;
  // b = 1 - a gives each section a DC gain of b / (1 - a) = 1; with a = 0.875, b = 0.125.
  const double b = 1.0 - a;
  for (int p = 0; p < link.poles; ++p) {
    double y = 0.0;
    for (double& v : *x) {
      y = a * y + b * v;
      v = y;
    }
  }
  const std::size_t d = static_cast<std::size_t>(link.delaySamples);
  // Shifts the signal later by d zero samples and then trims the end, so the length stays the
  // same.
  x->insert(x->begin(), d, 0.0);
  x->resize(x->size() - d);
}

// Crosstalk couples the edges: a scaled first difference, shifted per
// aggressor so that the columns differ.
std::vector<double> coupled(const std::vector<double>& victim, int k, int samplesPerUi) {
  // Odd aggressors couple at +0.25 and even ones at -0.15; the shift is half a UI per k, for
  // example k = 2 with 32 samples per UI gives 32 rows.
  const double gain = k % 2 == 1 ? 0.25 : -0.15;
  const std::size_t shift = static_cast<std::size_t>(k * samplesPerUi / 2);
  std::vector<double> out(victim.size(), 0.0);
  // Starting at shift + 1 keeps i - shift - 1 at zero or above; the earlier rows stay zero.
  for (std::size_t i = shift + 1; i < victim.size(); ++i)
    out[i] = gain * (victim[i - shift] - victim[i - shift - 1]);
  return out;
}

std::vector<double> symbolSamples(const TestLink& link, std::uint32_t seed, std::size_t symbols) {
  Prbs prbs;
  // PRBS7 keeps the low seven bits; an all-zero register would never leave zero.
  std::uint32_t state = seed & 0x7Fu;
  // For example seed 0x80 masks to 0 and is replaced by 1.
  makePrbs(7, state != 0 ? state : 1u, &prbs);
  const std::vector<std::int8_t> s = makeSymbols(prbs, symbols, link.levels);
  std::vector<double> x;
  x.reserve(symbols * static_cast<std::size_t>(link.samplesPerUi));
  // Each symbol is held flat for samplesPerUi samples.
  for (std::int8_t level : s)
    x.insert(x.end(), static_cast<std::size_t>(link.samplesPerUi),
             link.amplitude * levelValue(level, link.levels));
  return x;
}

}  // namespace

double sampleInterval(const TestLink& link) { return link.ui / link.samplesPerUi; }

std::vector<double> linkImpulseMatrix(const TestLink& link, long* rows) {
  const std::size_t n =
      static_cast<std::size_t>(link.rowsUi) * static_cast<std::size_t>(link.samplesPerUi);
  std::vector<double> victim(n, 0.0);
  // Height 1 / dt makes the impulse's area 1, matching the [1/s] units of the matrix.
  victim[0] = 1.0 / sampleInterval(link);
  throughChannel(link, &victim);
  std::vector<double> matrix = victim;
  for (int k = 1; k <= link.aggressors; ++k) {
    const std::vector<double> c = coupled(victim, k, link.samplesPerUi);
    matrix.insert(matrix.end(), c.begin(), c.end());
  }
  *rows = static_cast<long>(n);
  return matrix;
}

std::vector<double> linkWaveform(const TestLink& link, std::size_t symbols) {
  std::vector<double> wave = symbolSamples(link, link.seed, symbols);
  throughChannel(link, &wave);
  for (int k = 1; k <= link.aggressors; ++k) {
    std::vector<double> x =
        symbolSamples(link, link.seed + 37u * static_cast<std::uint32_t>(k), symbols);
    throughChannel(link, &x);
    const std::vector<double> c = coupled(x, k, link.samplesPerUi);
    for (std::size_t i = 0; i < wave.size(); ++i) wave[i] += c[i];
  }
  return wave;
}

}  // namespace amisim
