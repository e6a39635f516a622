/*
 * Turns equalised waveform blocks and their clock times into eye, error, jitter and lock figures,
 * working as the blocks arrive. Each clock time plus half a UI becomes a sampling instant, queued
 * until enough samples follow it. processReady hands each finished instant to processInstant,
 * which tracks the clock phase and reads the waveform at 65 phases around the instant. The first
 * kAlignInstants instants are held until align fixes the phase offset, the delay and the density
 * range. After that, score and drawTrace handle every instant straight away, while trimHistory
 * drops samples no later window can reach. finish drains the queue and derives the results from
 * the accumulated state.
 */
#include "tools/amisim/wave_analysis.h"

#include <algorithm>
#include <cmath>

#include "tools/amisim/prbs.h"

namespace amisim {

namespace {

constexpr std::size_t kAlignInstants = 512;  // sampling instants used to find the delay
// Phase j lies at -0.5 + j/64 UI, so j = 32 is the instant itself.
constexpr int kCenterPhase = 32;             // index of phase 0 among the 65
constexpr int kSubsteps = 4;                 // line pieces per sample step in the density
constexpr int kEdgeBins = 256;               // data-edge histogram bins per UI
constexpr int kJitterBins = 64;              // clock jitter histogram bins
constexpr std::size_t kMaxPhaseBins = 2048;  // phase bins kept; pairs merge when full

// Rounds a double that may be anything to a 64-bit integer; false when it is
// not finite or too large to stand for a symbol index.
bool toIndex(double x, long long* out) {
  // The negated test also rejects NaN and infinities; the bound keeps |x| below 2^53, so llround
  // cannot overflow.
  if (!(std::fabs(x) < 9e15)) return false;
  *out = std::llround(x);
  return true;
}

}  // namespace

WaveAnalyser::WaveAnalyser(const WaveAnalysisConfig& config,
                           const std::vector<std::int8_t>& symbols)
    : cfg_(config), symbols_(symbols) {
  const std::size_t levels = static_cast<std::size_t>(cfg_.levels);
  // Minima start at +HUGE_VAL and maxima at -HUGE_VAL, so an eye whose level was never seen gets
  // an infinite opening, which finish treats as height 0.
  levelMin_.assign(levels * kPhases, HUGE_VAL);
  levelMax_.assign(levels * kPhases, -HUGE_VAL);
  levelSum_.assign(levels, 0.0);
  levelCount_.assign(levels, 0);
  edgeHistograms_.assign(levels - 1, std::vector<std::uint64_t>(kEdgeBins, 0));
  symbolPairs_.assign(levels - 1, 0);
  // Bins start at 16 clock times each and double whenever the bins are merged.
  r_.phaseBinClocks = 16;
  pending_.reserve(kAlignInstants);
}

// The clock's phase against the nominal grid, binned so that a run of any
// length keeps at most kMaxPhaseBins bins.
void WaveAnalyser::trackPhase(double clockTime) {
  const double x = clockTime / cfg_.ui;
  const double frac = x - std::floor(x);
  if (!havePhase_) {
    lastPhase_ = frac;
    havePhase_ = true;
  } else {
    const double prev = lastPhase_ - std::floor(lastPhase_);
    // Unwraps the phase: prev 0.98 and frac 0.02 give step -0.96, less round(-0.96) = -1, i.e.
    // +0.04, so lastPhase_ keeps rising across the UI boundary instead of dropping by 0.96.
    double step = frac - prev;
    step -= std::round(step);  // the nearest way round the circle
    lastPhase_ += step;
  }
  if (binCount_ == 0) {
    binStart_ = clockTime;
    binSum_ = 0.0;
    binMin_ = binMax_ = lastPhase_;
  }
  binSum_ += lastPhase_;
  binMin_ = std::min(binMin_, lastPhase_);
  binMax_ = std::max(binMax_, lastPhase_);
  if (++binCount_ < r_.phaseBinClocks) return;
  r_.phaseTime.push_back(binStart_);
  r_.phaseMean.push_back(binSum_ / static_cast<double>(binCount_));
  r_.phaseMin.push_back(binMin_);
  r_.phaseMax.push_back(binMax_);
  binCount_ = 0;
  // The vector reaches exactly kMaxPhaseBins one push at a time, so its size is even when pairs
  // merge. Averaging a pair's means is exact because both hold the same number of clocks; doubling
  // phaseBinClocks keeps later bins of equal weight.
  if (r_.phaseTime.size() < kMaxPhaseBins) return;
  const std::size_t half = r_.phaseTime.size() / 2;
  for (std::size_t i = 0; i < half; ++i) {
    r_.phaseTime[i] = r_.phaseTime[2 * i];
    r_.phaseMean[i] = (r_.phaseMean[2 * i] + r_.phaseMean[2 * i + 1]) / 2;
    r_.phaseMin[i] = std::min(r_.phaseMin[2 * i], r_.phaseMin[2 * i + 1]);
    r_.phaseMax[i] = std::max(r_.phaseMax[2 * i], r_.phaseMax[2 * i + 1]);
  }
  for (std::vector<double>* v : {&r_.phaseTime, &r_.phaseMean, &r_.phaseMin, &r_.phaseMax})
    v->resize(half);
  r_.phaseBinClocks *= 2;
}

// Where the waveform first crosses each threshold between the levels of
// symbol m and the next one, between their sampling instants; binned
// relative to the middle between the instants, per threshold (eye).
void WaveAnalyser::measureEdge(double time, long long m) {
  // An edge needs the following symbol, so the sequence's last symbol has none.
  if (m + 1 >= static_cast<long long>(symbols_.size())) return;
  const int a = symbols_[static_cast<std::size_t>(m)];
  const int b = symbols_[static_cast<std::size_t>(m + 1)];
  if (a == b) return;
  // Sample indices inside [time, time + ui], from symbol m's instant to the next one's.
  const double first = std::ceil(time / cfg_.sampleInterval);
  const double last = std::floor((time + cfg_.ui) / cfg_.sampleInterval);
  // Both ends, plus the sample after last that the interpolation reads, must still be in history;
  // otherwise the pair is skipped uncounted.
  if (!(first >= static_cast<double>(historyStart_) &&
        last + 1.0 < static_cast<double>(historyStart_ + history_.size())))
    return;
  const std::size_t i0 = static_cast<std::size_t>(first) - historyStart_;
  const std::size_t i1 = static_cast<std::size_t>(last) - historyStart_;
  // Every threshold between the two levels is crossed: PAM4 levels 0 to 3 cross thresholds 0, 1
  // and 2. These are the blind thresholds from align, not the ones countErrors picks.
  for (int e = std::min(a, b); e < std::max(a, b); ++e) {
    ++symbolPairs_[static_cast<std::size_t>(e)];
    const double th = thresholds_[static_cast<std::size_t>(e)];
    for (std::size_t i = i0; i < i1; ++i) {
      const double y0 = history_[i] - th, y1 = history_[i + 1] - th;
      if ((y0 < 0.0) == (y1 < 0.0) || y0 == y1) continue;
      // Linear interpolation between the two samples gives the crossing time.
      const double t =
          (static_cast<double>(historyStart_ + i) + y0 / (y0 - y1)) * cfg_.sampleInterval;
      // Measured from symbol m's instant, so bin 128 is the middle between the two instants and
      // bins 0..255 span [-0.5, 0.5) UI around it.
      const double bin = std::floor(((t - time) / cfg_.ui) * kEdgeBins);
      if (bin >= 0.0 && bin < kEdgeBins)
        ++edgeHistograms_[static_cast<std::size_t>(e)][static_cast<std::size_t>(bin)];
      // Only the first crossing of each threshold counts.
      break;
    }
  }
}

// The waveform at the kPhases phases -0.5 .. 0.5 UI around time; NaN where
// the history does not reach.
void WaveAnalyser::valuesAround(double time, double* values) const {
  // For ui = 100 ps and sampleInterval = 1 ps this is 1.5625 samples per phase step.
  const double step = cfg_.ui / 64.0 / cfg_.sampleInterval;  // samples per phase step
  const double first = static_cast<double>(historyStart_);
  const double last = static_cast<double>(historyStart_ + history_.size()) - 1.0;
  double pos = (time - cfg_.ui / 2.0) / cfg_.sampleInterval;
  for (int j = 0; j < kPhases; ++j, pos += step) {
    if (!(pos >= first && pos <= last)) {
      values[j] = NAN;
      continue;
    }
    const double base = std::floor(pos);
    const std::size_t i = static_cast<std::size_t>(base - first);
    const double f = pos - base;
    // Linear interpolation; on the newest sample there is no successor, so that sample is used as
    // is.
    values[j] =
        i + 1 < history_.size() ? (1.0 - f) * history_[i] + f * history_[i + 1] : history_[i];
  }
}

void WaveAnalyser::addBlock(const double* wave, std::size_t n, const double* clockTimes,
                            std::size_t m) {
  history_.insert(history_.end(), wave, wave + n);
  sampleCount_ += n;
  r_.clockTimes += m;
  // The data sampling instant lies half a UI after each clock time.
  for (std::size_t i = 0; i < m; ++i) queue_.push_back(clockTimes[i] + cfg_.ui / 2.0);
  processReady(false);
}

void WaveAnalyser::processReady(bool final) {
  const double available = static_cast<double>(sampleCount_) * cfg_.sampleInterval;
  while (queueHead_ < queue_.size()) {
    const double t = queue_[queueHead_];
    // An instant is ready once samples reach past t + ui plus two samples, covering the edge and
    // trace windows. With final set, instants that never got there are passed over unprocessed.
    const bool complete = t + cfg_.ui + 2.0 * cfg_.sampleInterval < available;
    if (!complete && !final) break;
    if (complete && std::isfinite(t)) processInstant(t);
    ++queueHead_;
  }
  // The queue is only reset once fully drained; until then consumed entries stay behind
  // queueHead_.
  if (queueHead_ == queue_.size()) {
    queue_.clear();
    queueHead_ = 0;
  }
  trimHistory();
}

void WaveAnalyser::trimHistory() {
  // Keep what the next instant's window can reach: it samples no earlier than
  // one UI and a little before the last sample (or the oldest queued instant).
  double keepTime = static_cast<double>(sampleCount_) * cfg_.sampleInterval - 2.0 * cfg_.ui;
  if (queueHead_ < queue_.size()) keepTime = std::min(keepTime, queue_[queueHead_] - 2.0 * cfg_.ui);
  // Four samples of extra margin below the window's reach.
  const double keepIndex = std::floor(keepTime / cfg_.sampleInterval) - 4.0;
  if (!(keepIndex > static_cast<double>(historyStart_))) return;
  const std::size_t drop = std::min(
      static_cast<std::size_t>(keepIndex - static_cast<double>(historyStart_)), history_.size());
  // Erasing only when at least 8192 samples and half the history can go keeps the front erasures'
  // cost amortised.
  if (drop < 8192 || drop < history_.size() / 2) return;  // erase rarely: amortised
  history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
  historyStart_ += drop;
}

int WaveAnalyser::slice(double v) const {
  // Counts thresholds below v; with ascending thresholds {-2, 0, 2}, v = 0.5 slices to level 2.
  int level = 0;
  for (double t : thresholds_)
    if (v > t) ++level;
  return level;
}

void WaveAnalyser::processInstant(double time) {
  // Phase is tracked for every instant, even the skipped lock-in ones, so the lock time can be
  // found.
  trackPhase(time - cfg_.ui / 2.0);
  if (time < cfg_.skipTime) return;
  ++r_.clocksUsed;
  usedClocks_.push_back(time - cfg_.ui / 2.0);
  Pending p;
  p.time = time;
  valuesAround(time, p.values);
  // Until aligned no symbol index is known, so instants wait in pending_ and are not drawn into
  // the density.
  if (!aligned_) {
    pending_.push_back(p);
    if (pending_.size() >= kAlignInstants) align();
    return;
  }
  score(p);
  if (r_.clocksUsed % static_cast<std::uint64_t>(std::max(1, cfg_.eyeTraceStride)) == 0)
    drawTrace(time);
}

void WaveAnalyser::align() {
  aligned_ = true;
  const std::size_t n = pending_.size();
  if (n == 0) return;
  const double twoPi = 6.283185307179586;
  double s = 0.0, c = 0.0;
  for (const Pending& p : pending_) {
    // p.time / ui - 0.5 is the clock time in UI. The circular mean of its fraction gives
    // phaseOffset_ in (-0.5, 0.5], unaffected by phases that straddle the UI boundary.
    const double phase = p.time / cfg_.ui - 0.5;
    s += std::sin(twoPi * phase);
    c += std::cos(twoPi * phase);
  }
  phaseOffset_ = std::atan2(s, c) / twoPi;

  // Blind slicer for the search: mean, and the mean distance from it.
  double mean = 0.0;
  for (const Pending& p : pending_) mean += p.values[kCenterPhase];
  mean /= static_cast<double>(n);
  double spread = 0.0;
  for (const Pending& p : pending_) spread += std::fabs(p.values[kCenterPhase] - mean);
  spread /= static_cast<double>(n);
  // Mean ± mean absolute deviation: for evenly used levels -3, -1, 1, 3 the mean is 0 and the
  // deviation 2, giving thresholds -2, 0 and 2, the midpoints.
  thresholds_ = cfg_.levels == 4 ? std::vector<double>{mean - spread, mean, mean + spread}
                                 : std::vector<double>{mean};
  std::vector<int> decided(n);
  std::vector<long long> nominal(n);
  for (std::size_t k = 0; k < n; ++k) {
    decided[k] = slice(pending_[k].values[kCenterPhase]);
    // Nominal symbol index: the clock time in UI less the offset, rounded. A clock at 10.3 UI with
    // offset 0.3 gives 10.
    if (!toIndex(pending_[k].time / cfg_.ui - 0.5 - phaseOffset_, &nominal[k])) nominal[k] = -1;
  }
  const long long count = static_cast<long long>(symbols_.size());
  std::size_t bestMatches = 0;
  // Tries each delay 0..maxDelayUi and keeps the first with the most matching decisions; with no
  // match at all delay_ stays 0.
  for (int d = 0; d <= cfg_.maxDelayUi; ++d) {
    std::size_t matches = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const long long m = nominal[k] - d;
      if (m >= 0 && m < count && symbols_[static_cast<std::size_t>(m)] == decided[k]) ++matches;
    }
    if (matches > bestMatches) {
      bestMatches = matches;
      delay_ = d;
    }
  }
  // Aligned when at least three quarters of the held instants match.
  r_.aligned = bestMatches * 4 >= n * 3;
  r_.delayUi = delay_;

  // Density range: the spread of the first instants with a margin.
  double lo = HUGE_VAL, hi = -HUGE_VAL;
  for (const Pending& p : pending_)
    for (double v : p.values)
      if (std::isfinite(v)) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
  if (!(lo < hi)) {
    lo = -1.0;
    hi = 1.0;
  }
  // A 20 % margin on each side: values -0.4 .. 0.4 give a range of -0.56 .. 0.56 V. The range
  // stays fixed; later values outside it land in the out-of-range bins.
  const double margin = 0.2 * (hi - lo);
  r_.eye.columns = cfg_.eyeColumns;
  r_.eye.rows = cfg_.eyeRows;
  r_.eye.vMin = lo - margin;
  r_.eye.vMax = hi + margin;
  r_.eye.counts.assign(
      static_cast<std::size_t>(cfg_.eyeColumns) * static_cast<std::size_t>(cfg_.eyeRows), 0);
  histogram_.assign(static_cast<std::size_t>(cfg_.levels) * (kBins + 2), 0);
  // Held instants are scored only now, once delay, thresholds and histogram exist.
  for (const Pending& p : pending_) score(p);
  pending_.clear();
}

void WaveAnalyser::score(const Pending& p) {
  long long m = 0;
  if (!toIndex(p.time / cfg_.ui - 0.5 - phaseOffset_, &m)) return;
  // Removes the found delay to get the transmitted symbol; instants outside the sequence are not
  // compared.
  m -= delay_;
  if (m < 0 || m >= static_cast<long long>(symbols_.size())) return;
  const int level = symbols_[static_cast<std::size_t>(m)];
  const double v = p.values[kCenterPhase];
  ++r_.symbols;
  ++histogram_[static_cast<std::size_t>(level) * (kBins + 2) + binOf(v)];
  const std::size_t base = static_cast<std::size_t>(level) * kPhases;
  for (int j = 0; j < kPhases; ++j) {
    const double x = p.values[j];
    if (!std::isfinite(x)) continue;
    levelMin_[base + static_cast<std::size_t>(j)] =
        std::min(levelMin_[base + static_cast<std::size_t>(j)], x);
    levelMax_[base + static_cast<std::size_t>(j)] =
        std::max(levelMax_[base + static_cast<std::size_t>(j)], x);
  }
  // A NaN centre value still counts in bin 0 of the histogram but not in the level mean.
  if (std::isfinite(v)) {
    levelSum_[static_cast<std::size_t>(level)] += v;
    ++levelCount_[static_cast<std::size_t>(level)];
  }
  measureEdge(p.time, m);
}

std::size_t WaveAnalyser::binOf(double v) const {
  // With vMin -0.56, vMax 0.56 and v = 0, x = 2048, giving bin 2049; in-range bins are shifted by
  // one to leave bin 0 for underflow.
  const double x = (v - r_.eye.vMin) / (r_.eye.vMax - r_.eye.vMin) * kBins;
  if (!(x >= 0.0)) return 0;  // below the range, or NaN
  if (x >= kBins) return kBins + 1;
  return static_cast<std::size_t>(x) + 1;
}

// Picks, for each pair of adjacent levels, the bin edge between their means
// with the fewest samples on the wrong side (the middle of the run of best
// edges), then counts symbol and bit errors for those thresholds, exactly:
// every sample of a bin lies on the same side of every edge.
void WaveAnalyser::countErrors(WaveAnalysisResult* r) const {
  const int levels = cfg_.levels;
  const std::size_t stride = kBins + 2;
  std::vector<std::size_t> edge(static_cast<std::size_t>(levels - 1), kBins / 2 + 1);
  for (int e = 0; e + 1 < levels; ++e) {
    const std::uint64_t* lo = &histogram_[static_cast<std::size_t>(e) * stride];
    const std::uint64_t* hi = &histogram_[static_cast<std::size_t>(e + 1) * stride];
    // Edge k lies between bin k - 1 and bin k: wrong(k) = lo at or above k + hi below k.
    std::uint64_t loAbove = 0;
    // Starts with edge 0, where every lower-level sample lies above the edge and no upper-level
    // sample below it.
    for (std::size_t b = 0; b < stride; ++b) loAbove += lo[b];
    std::uint64_t hiBelow = 0, best = ~std::uint64_t{0};
    std::size_t bestFirst = 1, bestLast = 1;
    for (std::size_t k = 1; k < stride; ++k) {
      loAbove -= lo[k - 1];
      hiBelow += hi[k - 1];
      const std::uint64_t wrong = loAbove + hiBelow;
      // A tie only extends the run when it directly follows the current best edge; a later equal
      // run elsewhere does not replace the first.
      if (wrong < best) {
        best = wrong;
        bestFirst = bestLast = k;
      } else if (wrong == best && bestLast == k - 1) {
        bestLast = k;
      }
    }
    edge[static_cast<std::size_t>(e)] = (bestFirst + bestLast) / 2;
  }
  // Edges are made non-decreasing so the slicing below stays consistent between levels.
  for (std::size_t e = 1; e < edge.size(); ++e) edge[e] = std::max(edge[e], edge[e - 1]);
  r->thresholds.clear();
  for (std::size_t k : edge)
    r->thresholds.push_back(r_.eye.vMin +
                            (static_cast<double>(k) - 1.0) / kBins * (r_.eye.vMax - r_.eye.vMin));
  r->symbolErrors = r->bitErrors = r->bits = 0;
  for (int level = 0; level < levels; ++level)
    for (std::size_t b = 0; b < stride; ++b) {
      const std::uint64_t n = histogram_[static_cast<std::size_t>(level) * stride + b];
      if (n == 0) continue;
      int decided = 0;
      for (std::size_t k : edge)
        if (b >= k) ++decided;
      if (levels == 4) {
        int h0, l0, h1, l1;
        grayBits(level, &h0, &l0);
        grayBits(decided, &h1, &l1);
        r->bits += 2 * n;
        // For PAM4 each of the two Gray bits that differs counts as one bit error.
        r->bitErrors += n * static_cast<std::uint64_t>((h0 != h1) + (l0 != l1));
      } else {
        r->bits += n;
        if (decided != level) r->bitErrors += n;
      }
      if (decided != level) r->symbolErrors += n;
    }
}

void WaveAnalyser::drawTrace(double time) {
  EyeDensity& e = r_.eye;
  if (e.counts.empty()) return;
  const double dt = cfg_.sampleInterval;
  // The trace covers sample positions within one UI on either side of the instant.
  const double firstPos = std::ceil((time - cfg_.ui) / dt);
  const double lastPos = std::floor((time + cfg_.ui) / dt);
  if (!(firstPos >= static_cast<double>(historyStart_) && lastPos >= firstPos)) return;
  const double end = static_cast<double>(historyStart_ + history_.size());
  if (!(lastPos + 1.0 < end)) return;
  ++e.traces;
  const double colScale = e.columns / 2.0;
  const double rowScale = e.rows / (e.vMax - e.vMin);
  const std::size_t i0 = static_cast<std::size_t>(firstPos) - historyStart_;
  const std::size_t i1 = static_cast<std::size_t>(lastPos) - historyStart_;
  for (std::size_t i = i0; i < i1; ++i) {
    const double x0 = ((static_cast<double>(historyStart_ + i) * dt - time) / cfg_.ui);
    const double x1 = x0 + dt / cfg_.ui;
    const double y0 = history_[i];
    const double y1 = history_[i + 1];
    for (int k = 0; k < kSubsteps; ++k) {
      const double f = (k + 0.5) / kSubsteps;
      // The UI offset in [-1, 1) maps to columns: with 128 columns, the instant itself (offset 0)
      // lands in column 64. Each sample step is drawn as kSubsteps points at the midpoints of its
      // pieces.
      const double col = std::floor(((1.0 - f) * x0 + f * x1 + 1.0) * colScale);
      const double row = std::floor(((1.0 - f) * y0 + f * y1 - e.vMin) * rowScale);
      if (!(col >= 0.0 && col < e.columns && row >= 0.0 && row < e.rows)) continue;
      ++e.counts[static_cast<std::size_t>(col) * static_cast<std::size_t>(e.rows) +
                 static_cast<std::size_t>(row)];
    }
  }
}

namespace {

// Width of the positive span of opening[] around the centre, in phase steps,
// with the zero crossings interpolated; 0 when the centre is closed.
double openSpan(const std::vector<double>& opening, int center) {
  // Opening values at or below zero, or NaN, mark the eye as closed at that phase.
  if (!(opening[static_cast<std::size_t>(center)] > 0.0)) return 0.0;
  const int n = static_cast<int>(opening.size());
  double left = 0.0, right = static_cast<double>(n - 1);
  for (int j = center; j > 0; --j) {
    const double a = opening[static_cast<std::size_t>(j)],
                 b = opening[static_cast<std::size_t>(j - 1)];
    if (!(b > 0.0)) {
      // Crossing interpolated between j and j - 1: opening 0.1 at j and -0.1 at j - 1 put the edge
      // at j - 0.5. A NaN neighbour puts it at j.
      left = j - (std::isfinite(b) ? a / (a - b) : 0.0);
      break;
    }
  }
  for (int j = center; j + 1 < n; ++j) {
    const double a = opening[static_cast<std::size_t>(j)],
                 b = opening[static_cast<std::size_t>(j + 1)];
    if (!(b > 0.0)) {
      right = j + (std::isfinite(b) ? a / (a - b) : 0.0);
      break;
    }
  }
  // An eye open to both ends spans 64 steps, i.e. 1 UI after the division in finish.
  return right - left;
}

}  // namespace

WaveAnalysisResult WaveAnalyser::finish() {
  processReady(true);
  // Runs too short to fill kAlignInstants still get aligned with at least 16 instants; with fewer,
  // nothing is scored and histogram_ stays empty.
  if (!aligned_ && pending_.size() >= 16) align();
  WaveAnalysisResult r = r_;
  if (!histogram_.empty()) countErrors(&r);
  r.ber = r.bits > 0 ? static_cast<double>(r.bitErrors) / static_cast<double>(r.bits) : 0.0;
  const std::size_t levels = static_cast<std::size_t>(cfg_.levels);
  r.levelMeans.assign(levels, NAN);
  for (std::size_t i = 0; i < levels; ++i)
    if (levelCount_[i] > 0) r.levelMeans[i] = levelSum_[i] / static_cast<double>(levelCount_[i]);
  r.eyeHeight = HUGE_VAL;
  r.eyeWidth = HUGE_VAL;
  for (std::size_t e = 0; e + 1 < levels; ++e) {
    std::vector<double> opening(kPhases, NAN);
    // Opening at each phase: the upper level's lowest value less the lower level's highest value,
    // negative where the two overlap.
    for (int j = 0; j < kPhases; ++j)
      opening[static_cast<std::size_t>(j)] =
          levelMin_[(e + 1) * kPhases + static_cast<std::size_t>(j)] -
          levelMax_[e * kPhases + static_cast<std::size_t>(j)];
    double height = opening[kCenterPhase];
    if (!std::isfinite(height)) height = 0.0;  // a level never seen: no eye to measure
    const double width = openSpan(opening, kCenterPhase) / 64.0;
    r.eyeHeights.push_back(height);
    r.eyeWidths.push_back(width);
    r.eyeHeight = std::min(r.eyeHeight, height);
    r.eyeWidth = std::min(r.eyeWidth, width);
  }
  if (r.eyeHeights.empty()) r.eyeHeight = r.eyeWidth = 0.0;

  // Recovered UI: least-squares line through the clock times over their
  // symbol index; jitter: the clock times around that line.
  const std::size_t n = usedClocks_.size();
  if (n >= 2) {
    std::vector<double> index(n);
    const double t0 = usedClocks_[0];
    for (std::size_t k = 0; k < n; ++k) {
      long long m = 0;
      // Clock index: the rounded UI count since the first used clock. Any step other than one,
      // such as a missing or doubled clock, counts as a slip.
      index[k] = toIndex((usedClocks_[k] - t0) / cfg_.ui, &m) ? static_cast<double>(m) : 0.0;
      if (k > 0 && index[k] - index[k - 1] != 1.0) ++r.clockSlips;
    }
    double mx = 0.0, my = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      mx += index[k];
      my += usedClocks_[k] - t0;
    }
    mx /= static_cast<double>(n);
    my /= static_cast<double>(n);
    double sxx = 0.0, sxy = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      sxx += (index[k] - mx) * (index[k] - mx);
      sxy += (index[k] - mx) * (usedClocks_[k] - t0 - my);
    }
    if (sxx > 0.0) {
      // Least-squares slope in seconds per index; a slope 1.0001 times ui gives +100 ppm.
      const double slope = sxy / sxx;
      r.recoveredUi = slope;
      r.frequencyOffsetPpm = (slope / cfg_.ui - 1.0) * 1e6;
      double ss = 0.0, lo = HUGE_VAL, hi = -HUGE_VAL;
      for (std::size_t k = 0; k < n; ++k) {
        const double e = usedClocks_[k] - t0 - (my + slope * (index[k] - mx));
        ss += e * e;
        lo = std::min(lo, e);
        hi = std::max(hi, e);
      }
      r.jitterRms = std::sqrt(ss / static_cast<double>(n));
      r.jitterPeakToPeak = hi - lo;
      // The range is widened by 5 % so the largest residuals fall inside the histogram; clamping
      // still keeps any value on the edge in the last bin.
      r.jitterRange = 1.05 * std::max(std::fabs(lo), std::fabs(hi));
      r.jitterHistogram.assign(kJitterBins, 0);
      if (r.jitterRange > 0.0)
        for (std::size_t k = 0; k < n; ++k) {
          const double e = usedClocks_[k] - t0 - (my + slope * (index[k] - mx));
          // A residual e maps from [-range, range) onto bins 0..63; e = 0 lands in bin 32.
          const double bin = std::floor((e / r.jitterRange + 1.0) / 2.0 * kJitterBins);
          ++r.jitterHistogram[static_cast<std::size_t>(std::clamp(bin, 0.0, kJitterBins - 1.0))];
        }
    }
  }
  r.valueBins = kBins;
  // Per-level histograms exist only when alignment happened.
  for (std::size_t level = 0; level < levels && !histogram_.empty(); ++level)
    r.levelHistograms.emplace_back(histogram_.begin() + static_cast<std::ptrdiff_t>(level * (kBins + 2)),
                                   histogram_.begin() + static_cast<std::ptrdiff_t>((level + 1) * (kBins + 2)));
  r.edgeBins = kEdgeBins;
  r.edgeHistograms = edgeHistograms_;
  r.symbolPairs = symbolPairs_;
  findLock(&r);
  return r;
}

// Lock: the start of the first phase bin after which every bin stays within
// the tolerance of the final phase (the mean of the last tenth of the bins):
// 0.05 UI, or the peak-to-peak wander of that last tenth when larger.
void WaveAnalyser::findLock(WaveAnalysisResult* r) const {
  const std::size_t bins = r->phaseMean.size();
  r->lockTolerance = 0.05;
  // With fewer than 10 bins lockTime keeps its default of -1.
  if (bins < 10) return;
  double final = 0.0, lo = HUGE_VAL, hi = -HUGE_VAL;
  const std::size_t tail = std::max<std::size_t>(1, bins / 10);
  for (std::size_t i = bins - tail; i < bins; ++i) {
    final += r->phaseMean[i];
    lo = std::min(lo, r->phaseMin[i]);
    hi = std::max(hi, r->phaseMax[i]);
  }
  final /= static_cast<double>(tail);
  r->lockTolerance = std::max(r->lockTolerance, hi - lo);
  std::size_t first = bins;
  // Walks back from the last bin while each bin's whole min..max stays in the band. With 100 bins
  // and bins 37..99 inside, first becomes 37.
  while (first > 0 && r->phaseMin[first - 1] >= final - r->lockTolerance &&
         r->phaseMax[first - 1] <= final + r->lockTolerance)
    --first;
  // A lock is reported only when the steady run starts before the last tenth that defined the
  // final phase.
  if (first < bins - tail) r->lockTime = r->phaseTime[first];
}

}  // namespace amisim
