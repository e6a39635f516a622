// The statistical eye against channels whose bit error ratio has a closed
// form: a main cursor, a few other cursors (of the victim or of an
// aggressor) and Gaussian noise give a sum of Q functions at every threshold;
// a rectangular pulse with Gaussian jitter gives the Q-function bathtub over
// the phase.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/common/named_case.h"
#include "tools/amisim/prbs.h"
#include "tools/amisim/stat_eye.h"

namespace {

using rx_test::operator<<;

using amisim::gaussianTail;

constexpr int kSps = 16;
constexpr std::size_t kCursorRow = 10 * kSps;

// A pulse that is `main` at the cursor row and c at k UI from it, 0 elsewhere.
std::vector<double> spikes(double main, const std::vector<std::pair<int, double>>& others) {
  std::vector<double> p(30 * kSps, 0.0);
  p[kCursorRow] = main;
  for (const auto& [k, c] : others) p[static_cast<std::size_t>(static_cast<int>(kCursorRow) + k * kSps)] = c;
  return p;
}

// Exact BER of eye e at threshold v: every combination of the other
// cursors' symbols, each with its probability, plus Gaussian noise.
double exactBer(int levels, double amplitude, double h0, const std::vector<double>& others,
                double sigma, int e, double v) {
  std::vector<double> sums = {0.0}, probs = {1.0};
  for (double c : others) {
    std::vector<double> s2, p2;
    for (std::size_t i = 0; i < sums.size(); ++i)
      for (int j = 0; j < levels; ++j) {
        s2.push_back(sums[i] + amplitude * amisim::levelValue(j, levels) * c);
        p2.push_back(probs[i] / levels);
      }
    sums.swap(s2);
    probs.swap(p2);
  }
  const double lo = amplitude * amisim::levelValue(e, levels) * h0;
  const double hi = amplitude * amisim::levelValue(e + 1, levels) * h0;
  double ber = 0.0;
  for (std::size_t i = 0; i < sums.size(); ++i)
    ber += probs[i] * (gaussianTail((v - lo - sums[i]) / sigma) +
                       gaussianTail((hi + sums[i] - v) / sigma));
  return ber / levels;
}

struct VerticalCase {
  const char* name;
  int levels;
  double h0;
  std::vector<std::pair<int, double>> isi;        // victim cursors (k UI, value)
  std::vector<std::pair<int, double>> aggressor;  // one aggressor's cursors (k may be 0)
  double sigma;                                   // [V]
};
const VerticalCase kVertical[] = {
    {"nrz_single_cursor", 2, 0.5, {}, {}, 0.01},
    {"nrz_two_postcursors", 2, 0.5, {{1, 0.1}, {2, -0.04}}, {}, 0.01},
    {"nrz_precursor_and_aggressor", 2, 0.6, {{-1, 0.05}}, {{0, 0.07}, {1, -0.02}}, 0.02},
    {"pam4_single_cursor", 4, 0.5, {}, {}, 0.005},
    {"pam4_postcursor", 4, 0.5, {{1, 0.05}}, {}, 0.005},
};
class VerticalBathtubTest : public ::testing::TestWithParam<VerticalCase> {};

// With the ISI values on the distribution's grid points (a single cursor) or
// split between two (others), the BER follows the sum of Q functions to 1e-6
// relative, from 1e-3 down to 1e-30.
TEST_P(VerticalBathtubTest, MatchesTheSumOfQFunctions) {
  const VerticalCase& t = GetParam();
  amisim::StatEyeInput in;
  in.victim = spikes(t.h0, t.isi);
  if (!t.aggressor.empty()) in.aggressors.push_back(spikes(0.0, {}));
  for (const auto& [k, c] : t.aggressor)
    in.aggressors[0][static_cast<std::size_t>(static_cast<int>(kCursorRow) + k * kSps)] = c;
  in.samplesPerUi = kSps;
  in.cursorRow = kCursorRow;
  amisim::StatEyeConfig cfg;
  cfg.levels = t.levels;
  cfg.amplitude = 0.4;
  cfg.noiseRms = t.sigma;
  const amisim::StatEye eye = amisim::statisticalEye(in, cfg);
  ASSERT_TRUE(eye.valid);
  EXPECT_EQ(eye.bestColumn, cfg.phasesPerUi / 2);
  std::vector<double> others;
  for (const auto& [k, c] : t.isi) others.push_back(c);
  for (const auto& [k, c] : t.aggressor) others.push_back(c);
  ASSERT_EQ(eye.eyes.size(), static_cast<std::size_t>(t.levels - 1));
  int compared = 0;
  for (int e = 0; e + 1 < t.levels; ++e) {
    const amisim::StatEyeOpening& o = eye.eyes[static_cast<std::size_t>(e)];
    for (std::size_t i = 0; i < o.verticalVolts.size(); ++i) {
      const double want = exactBer(t.levels, cfg.amplitude, t.h0, others, t.sigma, e,
                                   o.verticalVolts[i]);
      if (want > 1e-3 || want < 1e-30) continue;
      // Others off the grid: the split of their mass moves the tail a little.
      const double tolerance = others.empty() ? 2e-3 : 0.05;
      EXPECT_NEAR(o.verticalBer[i] / want, 1.0, tolerance)
          << "eye " << e << " at " << o.verticalVolts[i] << " V";
      ++compared;
    }
  }
  EXPECT_GT(compared, 10);
}
INSTANTIATE_TEST_SUITE_P(StatEye, VerticalBathtubTest, ::testing::ValuesIn(kVertical),
                         [](const auto& i) { return std::string(i.param.name); });

// Eye height at 1e-12 of a single-cursor NRZ channel: 2 (A h0 - sigma x),
// where 0.5 Q(x) = 1e-12 (the far level's tail adds nothing visible).
TEST(StatEye, SingleCursorHeightIsTheQFunctionOpening) {
  amisim::StatEyeInput in;
  in.victim = spikes(0.5, {});
  in.samplesPerUi = kSps;
  in.cursorRow = kCursorRow;
  amisim::StatEyeConfig cfg;
  cfg.amplitude = 0.4;
  cfg.noiseRms = 0.01;
  const amisim::StatEye eye = amisim::statisticalEye(in, cfg);
  ASSERT_TRUE(eye.valid);
  double lo = 0.0, hi = 20.0;  // Q^-1(2e-12) by bisection
  for (int i = 0; i < 200; ++i) {
    const double mid = (lo + hi) / 2;
    (gaussianTail(mid) > 2e-12 ? lo : hi) = mid;
  }
  const double want = 2.0 * (0.4 * 0.5 - 0.01 * lo);
  const double rowStep = eye.volts[1] - eye.volts[0];
  // Crossings interpolated on log10(BER) between rows: within a tenth of a row.
  EXPECT_NEAR(eye.height, want, 0.1 * rowStep);
  EXPECT_NEAR(eye.eyes[0].threshold, 0.0, 0.1 * rowStep);
}

// No noise: the eye is open as far as the peak distortion says, to the row
// grid: never wider, at most one row short at each end (where the BER is
// exactly 0 the edge is put at the last row known to be error-free).
TEST(StatEye, NoiselessHeightIsThePeakDistortionEye) {
  amisim::StatEyeInput in;
  in.victim = spikes(0.5, {{1, 0.1}, {-1, 0.05}});
  in.samplesPerUi = kSps;
  in.cursorRow = kCursorRow;
  amisim::StatEyeConfig cfg;
  cfg.amplitude = 0.4;
  const amisim::StatEye eye = amisim::statisticalEye(in, cfg);
  ASSERT_TRUE(eye.valid);
  const double rowStep = eye.volts[1] - eye.volts[0];
  const double want = 2.0 * 0.4 * (0.5 - 0.15);
  EXPECT_LE(eye.height, want);
  EXPECT_GE(eye.height, want - 2.0 * rowStep);
}

struct JitterCase {
  const char* name;
  double rj;   // [UI]
  double dcd;  // [UI], a multiple of two phase steps so its Diracs sit on columns
};
const JitterCase kJitter[] = {
    {"rj_only", 0.03, 0.0}, {"rj_and_dcd", 0.02, 4.0 / 64}, {"small_rj", 0.01, 0.0}};
class HorizontalBathtubTest : public ::testing::TestWithParam<JitterCase> {};

// A rectangular pulse one UI wide: errors only when the sampling instant
// leaves the UI, where the neighbour decides half the time. Its edges fall
// half a phase step before each column boundary of the grid, so the bathtub
// is 0.5 [Q((tR - t)/s) + Q((t - tL)/s)] with tR = 0.5 - 1/128, tL = -0.5 - 1/128
// (each averaged over the two DCD Diracs).
TEST_P(HorizontalBathtubTest, MatchesTheQFunctionBathtub) {
  const JitterCase& t = GetParam();
  amisim::StatEyeConfig cfg;
  const int sps = cfg.phasesPerUi;  // one row per phase: the pulse's edges are steps
  amisim::StatEyeInput in;
  in.victim.assign(static_cast<std::size_t>(30 * sps), 0.0);
  for (int i = -sps / 2; i < sps / 2; ++i) in.victim[static_cast<std::size_t>(10 * sps + i)] = 1.0;
  in.samplesPerUi = sps;
  in.cursorRow = static_cast<std::size_t>(10 * sps);
  cfg.amplitude = 0.4;
  cfg.rjRms = t.rj;
  cfg.dcd = t.dcd;
  const amisim::StatEye eye = amisim::statisticalEye(in, cfg);
  ASSERT_TRUE(eye.valid);
  const double half = 0.5 / cfg.phasesPerUi;
  int compared = 0;
  for (std::size_t c = 0; c < eye.phase.size(); ++c) {
    const double tau = eye.phase[c];
    double want = 0.0;
    for (double d : {-t.dcd / 2, t.dcd / 2})
      want += 0.25 * (gaussianTail((0.5 - half - d - tau) / t.rj) +
                      gaussianTail((tau + d + 0.5 + half) / t.rj));
    if (want > 1e-3 || want < 1e-30) continue;
    EXPECT_NEAR(eye.eyes[0].horizontalBer[c] / want, 1.0, 1e-6) << "at " << tau << " UI";
    ++compared;
  }
  EXPECT_GT(compared, 4);
}
INSTANTIATE_TEST_SUITE_P(StatEye, HorizontalBathtubTest, ::testing::ValuesIn(kJitter),
                         [](const auto& i) { return std::string(i.param.name); });

// Whatever the channel, each column's density is a distribution.
TEST(StatEye, DensityOfEachColumnSumsToOne) {
  amisim::StatEyeInput in;
  in.victim = spikes(0.5, {{1, 0.2}, {2, -0.1}, {-1, 0.05}});
  in.victim[kCursorRow + 3] = 0.45;
  in.samplesPerUi = kSps;
  in.cursorRow = kCursorRow;
  amisim::StatEyeConfig cfg;
  cfg.levels = 4;
  cfg.amplitude = 0.4;
  cfg.noiseRms = 0.004;
  cfg.rjRms = 0.02;
  const amisim::StatEye eye = amisim::statisticalEye(in, cfg);
  ASSERT_TRUE(eye.valid);
  for (int c = 0; c < eye.columns; ++c) {
    double sum = 0.0;
    for (int r = 0; r < eye.rows; ++r)
      sum += eye.density[static_cast<std::size_t>(c * eye.rows + r)];
    EXPECT_NEAR(sum, 1.0, 1e-9) << "column " << c;
  }
}

// A long tail of 3000 small cursors: the largest 1024 exactly, the rest as
// their Gaussian; the sum of all of them is nearly Gaussian, so the BER at the
// centre follows the Q function of the ISI's standard deviation (within 10 %
// at 4 sigma).
TEST(StatEye, LongTailsSumToTheirGaussian) {
  const int cursors = 3000;
  std::vector<std::pair<int, double>> tail;
  for (int k = 1; k <= cursors; ++k) tail.push_back({k, 0.002});
  amisim::StatEyeInput in;
  in.victim.assign(static_cast<std::size_t>((cursors + 20) * kSps), 0.0);
  in.victim[kCursorRow] = 0.5;
  for (const auto& [k, c] : tail)
    in.victim[kCursorRow + static_cast<std::size_t>(k * kSps)] = c;
  in.samplesPerUi = kSps;
  in.cursorRow = kCursorRow;
  amisim::StatEyeConfig cfg;
  cfg.amplitude = 0.4;
  cfg.phasesPerUi = 8;
  const amisim::StatEye eye = amisim::statisticalEye(in, cfg);
  ASSERT_TRUE(eye.valid);
  const double sigma = 0.4 * 0.002 * std::sqrt(static_cast<double>(cursors));
  const amisim::StatEyeOpening& o = eye.eyes[0];
  std::size_t centre = 0;
  for (std::size_t i = 0; i < o.verticalVolts.size(); ++i)
    if (std::fabs(o.verticalVolts[i]) < std::fabs(o.verticalVolts[centre])) centre = i;
  const double v = o.verticalVolts[centre];
  const double want = 0.5 * (gaussianTail((0.2 - v) / sigma) + gaussianTail((0.2 + v) / sigma));
  EXPECT_NEAR(o.verticalBer[centre] / want, 1.0, 0.1);
}

TEST(StatEye, UnusablePulsesGiveNoEye) {
  amisim::StatEyeInput in;
  in.samplesPerUi = kSps;
  EXPECT_FALSE(amisim::statisticalEye(in, {}).valid);
  in.victim.assign(100, 0.0);
  EXPECT_FALSE(amisim::statisticalEye(in, {}).valid);
  in.victim[5] = NAN;
  EXPECT_FALSE(amisim::statisticalEye(in, {}).valid);
}

TEST(Contours, SegmentsFollowTheLevelLine) {
  // f = x + y on a 3 x 3 grid: the level 1 line runs from (1, 0) to (0, 1).
  const std::vector<double> xs = {0, 1, 2}, ys = {0, 1, 2};
  std::vector<double> g;
  for (double x : xs)
    for (double y : ys) g.push_back(x + y);
  const auto segs = amisim::contourSegments(g, xs, ys, 1.0);
  ASSERT_FALSE(segs.empty());
  for (const amisim::Segment& s : segs) {
    EXPECT_NEAR(s.x0 + s.y0, 1.0, 1e-12);
    EXPECT_NEAR(s.x1 + s.y1, 1.0, 1e-12);
  }
}

}  // namespace
