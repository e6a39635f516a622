/*
 * Produces the transmitter's output waveform sample by sample from a stream of symbols.
 * Transmitter generates symbols lazily into a power-of-two ring, applying the FFE taps, the
 * amplitude and a per-edge timing shift from random, sinusoidal and duty-cycle jitter. fill then
 * adds, for every output sample, the steps of the symbols whose edges are still under way.
 * transmitterKernel gives the jitter-free edge and FFE as one sampled response, with the edge
 * averaged over each sample interval as fill does.
 */
#include "tools/amisim/transmitter.h"

#include <algorithm>
#include <cmath>

#include "tools/amisim/fft.h"
#include "tools/amisim/prbs.h"

namespace amisim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRjClip = 8.0;  // Gaussian draws clipped here [sigma]: bounds the window
                                 // without changing any run shorter than 1e15 edges

// Integral of the unit step with a raised-cosine edge of the given width
// from 0 to u.
double stepIntegral(double u, double width) {
  // The step's value at u is u/width - sin(2 pi u/width)/(2 pi), rising from 0 to 1 with zero
  // slope at both ends. This function is its integral, and both pieces give width/2 at u = width.
  if (u <= 0.0) return 0.0;
  if (u >= width) return u - 0.5 * width;
  return u * u / (2.0 * width) + width * (std::cos(2.0 * kPi * u / width) - 1.0) / (4.0 * kPi * kPi);
}

double levelOf(int raw, int levels) { return raw < 0 ? 0.0 : levelValue(raw, levels); }

}  // namespace

double edgeAverage(double t, double width, double dt) {
  if (t >= width) return 1.0;
  if (t + dt <= 0.0) return 0.0;
  return (stepIntegral(t + dt, width) - stepIntegral(t, width)) / dt;
}

std::vector<double> transmitterKernel(const Link& link) {
  const double dt = link.sampleInterval;
  const double width = link.riseTime / kRiseShare20to80;
  std::vector<double> edge;
  double previous = 0.0;
  // Takes differences of successive averages, whose sum telescopes to 1. The loop stops at the
  // first sample with t >= width, so a zero rise time yields the single value 1.
  for (std::size_t i = 0;; ++i) {
    const double e = edgeAverage(static_cast<double>(i) * dt, width, dt);
    edge.push_back(e - previous);
    previous = e;
    if (e >= 1.0) break;
  }
  const std::size_t sps = static_cast<std::size_t>(link.samplesPerUi);
  // Places the taps one UI apart; at least one tap is needed.
  std::vector<double> ffe((link.ffe.taps.size() - 1) * sps + 1, 0.0);
  for (std::size_t m = 0; m < link.ffe.taps.size(); ++m) ffe[m * sps] = link.ffe.taps[m];
  return convolveDirect(ffe, edge);
}

Transmitter::Transmitter(const Link& link, SymbolSource* source, std::uint64_t jitterSeed)
    : link_(link), source_(source), jitter_(jitterSeed) {
  ui_ = 1.0 / link.symbolRate;
  width_ = link.riseTime / kRiseShare20to80;
  const TxJitter& j = link.jitter;
  // The largest shift generateNext can give an edge: the clipped RJ, the SJ amplitude and half the
  // DCD.
  jitterBound_ = kRjClip * j.rjRms + std::fabs(j.sjAmplitude) + 0.5 * std::fabs(j.dcd);
  const double dt = link.sampleInterval;
  // behind_ counts symbols back far enough that their edge has finished even when delayed by
  // jitterBound_; ahead_ counts later symbols whose edge may start early. With a 100 ps UI, 30 ps
  // width, 6.25 ps dt and no jitter, behind_ is 2 and ahead_ is 1.
  behind_ = static_cast<std::int64_t>(std::ceil((width_ + jitterBound_ + dt) / ui_)) + 1;
  ahead_ = static_cast<std::int64_t>(std::ceil(jitterBound_ / ui_)) + 1;
  const std::size_t need = static_cast<std::size_t>(behind_ + ahead_) + link.ffe.taps.size() + 4;
  // A power of two lets indexes wrap with a mask, and the extra room keeps the past symbols the
  // FFE reads still in the ring.
  ring_.resize(nextPowerOfTwo(need));
}

void Transmitter::generateNext() {
  const std::int64_t n = generated_;
  const std::size_t mask = ring_.size() - 1;
  Symbol& s = ring_[static_cast<std::size_t>(n) & mask];
  const double previous = n > 0 ? ring_[static_cast<std::size_t>(n - 1) & mask].level : 0.0;
  s.raw = source_->next();
  double level = 0.0;
  const std::vector<double>& taps = link_.ffe.taps;
  for (std::size_t m = 0; m < taps.size() && static_cast<std::int64_t>(m) <= n; ++m) {
    const int raw = m == 0 ? s.raw : ring_[static_cast<std::size_t>(n - m) & mask].raw;
    level += taps[m] * levelOf(raw, link_.levels);
  }
  s.level = link_.amplitude * level;
  s.step = s.level - previous;
  const TxJitter& j = link_.jitter;
  double shift = 0.0;
  if (j.rjRms > 0.0) shift += j.rjRms * std::clamp(jitter_.next(), -kRjClip, kRjClip);
  if (j.sjAmplitude != 0.0)
    shift += j.sjAmplitude * std::sin(2.0 * kPi * j.sjFrequency * static_cast<double>(n) * ui_);
  // Rising edges move late by half the DCD and falling edges move early; an unchanged level gets
  // no DCD shift.
  if (s.level > previous) shift += 0.5 * j.dcd;
  if (s.level < previous) shift -= 0.5 * j.dcd;
  s.edge = shift;
  ++generated_;
}

const Transmitter::Symbol& Transmitter::symbol(std::int64_t n) {
  // Returns a ring slot, which stays valid only while n is among the last ring_.size() symbols
  // generated.
  if (n < 0) return silence_;
  while (generated_ <= n) generateNext();
  return ring_[static_cast<std::size_t>(n) & (ring_.size() - 1)];
}

void Transmitter::fill(double* out, std::size_t count) {
  const std::int64_t sps = link_.samplesPerUi;
  const double dt = link_.sampleInterval;
  // sample_ carries over between calls, so successive fill calls continue one waveform.
  for (std::size_t c = 0; c < count; ++c, ++sample_) {
    const std::int64_t i = static_cast<std::int64_t>(sample_);
    const std::int64_t k = i / sps;
    const std::int64_t lo = std::max<std::int64_t>(0, k - behind_);
    const std::int64_t hi = k + ahead_;
    while (generated_ <= hi) generateNext();
    // Start from the level every finished edge leads to; add the unfinished
    // edges in part. Exact levels between edges, whatever the rounding.
    double v = symbol(lo - 1).level;
    bool settled = true;
    const std::size_t mask = ring_.size() - 1;
    for (std::int64_t n = lo; n <= hi; ++n) {
      const Symbol& s = ring_[static_cast<std::size_t>(n) & mask];
      // Symbol n's edge nominally starts at sample n * samplesPerUi and is moved by its jitter
      // shift.
      const double e = edgeAverage(static_cast<double>(i - n * sps) * dt - s.edge, width_, dt);
      if (settled && e >= 1.0) {
        v = s.level;
        continue;
      }
      settled = false;
      if (e > 0.0) v += s.step * e;
    }
    out[c] = v;
  }
}

}  // namespace amisim
