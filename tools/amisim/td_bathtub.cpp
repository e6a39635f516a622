/*
 * Builds vertical and horizontal bathtub curves from the time-domain histograms. For each eye
 * between neighbouring levels, fitTail fits Gaussian tails to the upper tail of the lower level,
 * to the lower tail of the upper level and to both tails of that eye's edge-time histogram.
 * tailProbability combines the counted shares with those fits. timeDomainBathtubs samples each
 * curve at kCurvePoints points, takes the open span at the target BER through openSpan, and keeps
 * the smallest height and width over all eyes.
 */
#include "tools/amisim/td_bathtub.h"

#include <algorithm>
#include <cmath>

#include "tools/amisim/stat_eye.h"

namespace amisim {

namespace {

constexpr double kFitMaxShare = 0.01;  // tail share where the fit starts: the outer 1 %
// 1001 points give 1000 equal steps, so point 500 sits exactly in the middle of a span.
constexpr int kCurvePoints = 1001;

// x with Q(x) = p, by bisection (0 < p < 1).
double inverseTail(double p) {
  // Q falls as x rises, so a midpoint whose tail still exceeds p moves lo up; 100 halvings of the
  // 80-wide bracket leave an error far below double precision.
  double lo = -40.0, hi = 40.0;
  for (int i = 0; i < 100; ++i) {
    const double mid = (lo + hi) / 2;
    (gaussianTail(mid) > p ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

std::uint64_t total(const std::vector<std::uint64_t>& counts) {
  std::uint64_t n = 0;
  for (std::uint64_t c : counts) n += c;
  return n;
}

// Samples beyond x, counting whole bins (with the bin holding x in part).
double countBeyond(const std::vector<std::uint64_t>& c, double x0, double w, bool upper, double x) {
  // pos is x in bin units. With x at 2.3 bins from x0, bin 2 counts 0.7 of its samples as above
  // (upper) or 0.3 as below (lower); after clamping, bins wholly on the far side count fully and
  // the others not at all.
  const double pos = (x - x0) / w;
  double n = 0.0;
  for (std::size_t b = 0; b < c.size(); ++b) {
    const double lo = static_cast<double>(b), hi = lo + 1.0;
    double share = upper ? (hi - std::max(pos, lo)) : (std::min(pos, hi) - lo);
    share = std::clamp(share, 0.0, 1.0);
    n += share * static_cast<double>(c[b]);
  }
  return n;
}

}  // namespace

TailFit fitTail(const std::vector<std::uint64_t>& counts, double x0, double binWidth, bool upper) {
  TailFit fit;
  const std::uint64_t n = total(counts);
  // A quick bound only: a usable point also needs 1 % of n to reach kFitMinCount, which means n of
  // at least 2000; otherwise no point passes and the size check below rejects the fit.
  if (n < 4 * kFitMinCount) return fit;
  // Points (q, x) at bin edges: x = mean + sigma q (upper), mean - sigma q (lower).
  std::vector<double> qs, xs;
  std::uint64_t beyond = 0;
  const std::size_t bins = counts.size();
  // Walks inward from the tail's outer end, accumulating the samples beyond each bin edge, and
  // takes points only while that count lies between kFitMinCount and 1 % of n; with n = 10000 that
  // is 20 to 100 samples beyond.
  for (std::size_t k = 0; k < bins; ++k) {
    const std::size_t b = upper ? bins - 1 - k : k;
    beyond += counts[b];
    if (beyond < kFitMinCount) continue;
    const double share = static_cast<double>(beyond) / static_cast<double>(n);
    if (share > kFitMaxShare) break;
    // The edge beyond which `beyond` samples lie: bin b's lower edge for an upper tail, its upper
    // edge for a lower tail.
    const double edge = x0 + binWidth * static_cast<double>(upper ? b : b + 1);
    qs.push_back(inverseTail(share));
    xs.push_back(edge);
  }
  if (qs.size() < 3) return fit;
  double mq = 0.0, mx = 0.0;
  for (std::size_t i = 0; i < qs.size(); ++i) {
    mq += qs[i];
    mx += xs[i];
  }
  mq /= static_cast<double>(qs.size());
  mx /= static_cast<double>(qs.size());
  double sqq = 0.0, sqx = 0.0;
  for (std::size_t i = 0; i < qs.size(); ++i) {
    sqq += (qs[i] - mq) * (qs[i] - mq);
    sqx += (qs[i] - mq) * (xs[i] - mx);
  }
  if (!(sqq > 0.0)) return fit;
  const double slope = sqx / sqq;  // +sigma (upper) or -sigma (lower)
  fit.sigma = upper ? slope : -slope;
  fit.mean = mx - slope * mq;
  fit.points = static_cast<int>(qs.size());
  fit.valid = fit.sigma > 0.0 && std::isfinite(fit.mean);
  return fit;
}

double tailProbability(const std::vector<std::uint64_t>& counts, double x0, double binWidth,
                       const TailFit& fit, bool upper, double x) {
  const std::uint64_t n = total(counts);
  if (n == 0) return 0.0;
  const double counted = countBeyond(counts, x0, binWidth, upper, x);
  // The count decides while at least kFitMinCount samples lie beyond x, or when there is no valid
  // fit; further out the fitted Gaussian takes over and can give shares below 1/n.
  if (counted >= static_cast<double>(kFitMinCount) || !fit.valid)
    return counted / static_cast<double>(n);
  return gaussianTail((upper ? x - fit.mean : fit.mean - x) / fit.sigma);
}

TdBathtubs timeDomainBathtubs(const WaveAnalysisResult& w, int levels, double targetBer) {
  TdBathtubs out;
  if (static_cast<int>(w.levelHistograms.size()) != levels || w.valueBins <= 0 ||
      !(w.eye.vMax > w.eye.vMin) || static_cast<int>(w.edgeHistograms.size()) != levels - 1)
    return out;
  // Values inside the range only: the two outer bins hold what fell outside.
  const double dv = (w.eye.vMax - w.eye.vMin) / w.valueBins;
  // Drops the first and last bins, so the remaining valueBins bins start at vMin with width dv.
  auto inside = [&](int level) {
    const std::vector<std::uint64_t>& h = w.levelHistograms[static_cast<std::size_t>(level)];
    return std::vector<std::uint64_t>(h.begin() + 1, h.end() - 1);
  };
  const double de = 1.0 / w.edgeBins;
  out.height = HUGE_VAL;
  out.width = HUGE_VAL;
  for (int e = 0; e + 1 < levels; ++e) {
    TdEyeOpening o;
    const std::vector<std::uint64_t> lower = inside(e), upper = inside(e + 1);
    o.lowerLevelTail = fitTail(lower, w.eye.vMin, dv, true);
    o.upperLevelTail = fitTail(upper, w.eye.vMin, dv, false);
    const double from = w.levelMeans[static_cast<std::size_t>(e)];
    const double to = w.levelMeans[static_cast<std::size_t>(e + 1)];
    // Level means must rise; otherwise the result stays invalid, and the eyes already built are
    // kept.
    if (!(to > from)) return out;
    // Thresholds run from mean e to mean e + 1; with means of 0.1 V and 0.3 V, each step is 0.2
    // mV.
    for (int i = 0; i < kCurvePoints; ++i) {
      const double v = from + (to - from) * i / (kCurvePoints - 1);
      o.verticalVolts.push_back(v);
      o.verticalBer.push_back((tailProbability(lower, w.eye.vMin, dv, o.lowerLevelTail, true, v) +
                               tailProbability(upper, w.eye.vMin, dv, o.upperLevelTail, false, v)) /
                              levels);
    }
    int best = 0;
    for (int i = 0; i < kCurvePoints; ++i)
      if (o.verticalBer[static_cast<std::size_t>(i)] < o.verticalBer[static_cast<std::size_t>(best)])
        best = i;
    double middle;
    o.height = openSpan(o.verticalBer, best, 0, kCurvePoints - 1, targetBer, &middle) *
               (to - from) / (kCurvePoints - 1);

    const std::vector<std::uint64_t>& edges = w.edgeHistograms[static_cast<std::size_t>(e)];
    o.earlyEdges = fitTail(edges, -0.5, de, false);
    o.lateEdges = fitTail(edges, -0.5, de, true);
    const std::uint64_t seen = total(edges);
    const std::uint64_t pairs = w.symbolPairs[static_cast<std::size_t>(e)];
    const double density = w.symbols > 0 ? static_cast<double>(pairs) / w.symbols : 0.0;
    for (int i = 0; i < kCurvePoints; ++i) {
      const double t = -0.5 + static_cast<double>(i) / (kCurvePoints - 1);
      o.horizontalPhase.push_back(t);
      // The edge before the instant lies at -0.5 UI + offset, the one after at +0.5 + offset.
      const double late = tailProbability(edges, -0.5, de, o.lateEdges, true, t + 0.5);
      const double early = tailProbability(edges, -0.5, de, o.earlyEdges, false, t - 0.5);
      o.horizontalBer.push_back(seen > 0 ? density * (late + early) : 1.0);
    }
    // The horizontal search starts from point 500, phase 0; dividing the span in points by 1000
    // gives UI.
    o.width = openSpan(o.horizontalBer, kCurvePoints / 2, 0, kCurvePoints - 1, targetBer, &middle) /
              (kCurvePoints - 1);
    out.height = std::min(out.height, o.height);
    out.width = std::min(out.width, o.width);
    out.eyes.push_back(std::move(o));
  }
  out.valid = true;
  return out;
}

}  // namespace amisim
