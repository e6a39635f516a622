// Bathtub curves of the time-domain run, extrapolated below what the run can
// count: each tail of a measured distribution (the sampled value of each
// level, the data edges around the recovered clock) is fitted with a
// Gaussian on the Q scale (dual-Dirac: the deterministic part becomes the
// fitted mean, the random part its standard deviation), over the part of the
// tail holding between kFitMinCount samples and 1 % of them.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/amisim/wave_analysis.h"

namespace amisim {

constexpr std::uint64_t kFitMinCount = 20;  // fewest samples beyond a point used in a fit

// A Gaussian tail: P(beyond x) = weight x Q(+-(x - mean) / sigma).
struct TailFit {
  bool valid = false;
  double mean = 0.0;   // where the tail starts: the deterministic edge
  double sigma = 0.0;  // the random part
  int points = 0;      // histogram edges the fit used
};

// Fits the upper (towards larger x) or lower tail of counts over bins of
// width binWidth starting at x0.
TailFit fitTail(const std::vector<std::uint64_t>& counts, double x0, double binWidth, bool upper);

// Probability beyond x (upper: above x): counted while at least kFitMinCount
// samples lie beyond, from the fit further out.
double tailProbability(const std::vector<std::uint64_t>& counts, double x0, double binWidth,
                       const TailFit& fit, bool upper, double x);

struct TdEyeOpening {
  double height = 0.0;  // [V] at the target BER
  double width = 0.0;   // [UI] at the target BER
  TailFit lowerLevelTail, upperLevelTail;  // the upper tail of level e, lower tail of e + 1
  TailFit earlyEdges, lateEdges;           // the data edges' two tails [UI]
  std::vector<double> verticalVolts, verticalBer;
  std::vector<double> horizontalPhase, horizontalBer;  // [UI] from the sampling instant
};

struct TdBathtubs {
  bool valid = false;
  std::vector<TdEyeOpening> eyes;  // lowest first
  double height = 0.0;             // smallest of the eyes'
  double width = 0.0;
};

// Vertical BER of eye e at threshold v: (P(x > v | e) + P(x < v | e + 1)) /
// levels; horizontal BER at phase t: the share of symbols followed by an
// edge of this eye times the probability that the edge before the instant
// comes after it or the edge after it comes before it.
TdBathtubs timeDomainBathtubs(const WaveAnalysisResult& w, int levels, double targetBer);

}  // namespace amisim
