// Tail fits of measured distributions: a histogram drawn from a Gaussian
// gives back its mean and standard deviation, and the extrapolated tail
// follows the Q function below what was counted.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/common/named_case.h"
#include "tools/amisim/stat_eye.h"
#include "tools/amisim/td_bathtub.h"

namespace {

using rx_test::operator<<;

// Expected counts of n samples of N(mean, sigma^2) in bins of width w from x0.
std::vector<std::uint64_t> gaussianCounts(double n, double mean, double sigma, double x0, double w,
                                          int bins) {
  std::vector<std::uint64_t> c(static_cast<std::size_t>(bins));
  for (int b = 0; b < bins; ++b) {
    const double lo = (x0 + b * w - mean) / sigma, hi = (x0 + (b + 1) * w - mean) / sigma;
    const double p = lo >= 0.0 ? amisim::gaussianTail(lo) - amisim::gaussianTail(hi)
                               : amisim::gaussianTail(-hi) - amisim::gaussianTail(-lo);
    c[static_cast<std::size_t>(b)] = static_cast<std::uint64_t>(std::llround(n * p));
  }
  return c;
}

struct FitCase {
  const char* name;
  bool upper;
};
class TailFitTest : public ::testing::TestWithParam<FitCase> {};

// A million samples, bins of a twentieth of sigma: mean and sigma within 3 %
// of sigma (the fit sees the outer 1 % of the samples, rounded to counts).
TEST_P(TailFitTest, RecoversTheGaussian) {
  const double mean = 0.1, sigma = 0.01, x0 = 0.0, w = sigma / 20;
  const auto counts = gaussianCounts(1e6, mean, sigma, x0, w, 400);
  const amisim::TailFit fit = amisim::fitTail(counts, x0, w, GetParam().upper);
  ASSERT_TRUE(fit.valid);
  EXPECT_NEAR(fit.mean, mean, 0.03 * sigma);
  EXPECT_NEAR(fit.sigma, sigma, 0.03 * sigma);
  // Six sigma out, far below one count in a million: the fitted Q function.
  const double x = GetParam().upper ? mean + 6 * sigma : mean - 6 * sigma;
  const double p = amisim::tailProbability(counts, x0, w, fit, GetParam().upper, x);
  EXPECT_NEAR(p / amisim::gaussianTail(6.0), 1.0, 0.2);
}
INSTANTIATE_TEST_SUITE_P(TdBathtub, TailFitTest,
                         ::testing::Values(FitCase{"upper", true}, FitCase{"lower", false}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(TdBathtub, TooFewSamplesGiveNoFit) {
  std::vector<std::uint64_t> counts(100, 0);
  counts[50] = 30;
  EXPECT_FALSE(amisim::fitTail(counts, 0.0, 1.0, true).valid);
  // And the tail is what was counted: nothing beyond the one occupied bin.
  EXPECT_EQ(amisim::tailProbability(counts, 0.0, 1.0, {}, true, 60.0), 0.0);
  EXPECT_EQ(amisim::tailProbability(counts, 0.0, 1.0, {}, true, 40.0), 1.0);
}

}  // namespace
