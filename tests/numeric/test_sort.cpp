// The sort of a short row: ascending, stable (signed zeros show the order of
// equal values), NaNs last in input order (NaN payloads show their order).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ground/rt_nonfinite.h"
#include "numeric/sort.h"
#include "tests/common/named_case.h"
#include "tests/common/same_bits.h"

namespace {

using rx_test::operator<<;

using Vec = std::vector<double>;

// Copies the 64-bit pattern into a double with memcpy, so NaNs with chosen payloads can be written
// down; casting the integer would convert its value instead.
double fromBits(std::uint64_t b) {
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}

const double kInf = std::numeric_limits<double>::infinity();
// Distinct quiet NaNs, so that their final order is visible.
const double kNaN1 = fromBits(0x7ff8000000000001ULL);
const double kNaN2 = fromBits(0xfff8000000000002ULL);
const double kNaN3 = fromBits(0x7ff8000000000003ULL);

// Stable ascending order with NaNs behind every number, NaNs in input order.
Vec reference(Vec v) {
  // a comes first only when it is a number and b is a NaN or larger, so all NaNs tie with each
  // other, as do 0.0 and -0.0. stable_sort then keeps each tied group in input order; for example,
  // {0.0, 1, -0.0} becomes {0.0, -0.0, 1}.
  std::stable_sort(v.begin(), v.end(), [](double a, double b) {
    return !std::isnan(a) && (std::isnan(b) || a < b);
  });
  return v;
}

// Passes the row to Rx_sort with a 1-by-n size and returns the reordered copy. The size array may
// be rewritten, which ShortSortTest checks.
Vec sorted(Vec v) {
  std::int32_t size[2] = {1, static_cast<std::int32_t>(v.size())};
  Rx_sort(v.data(), size);
  return v;
}

// Values with many ties, both zeros and several NaNs.
Vec randomVector(std::mt19937& rng, std::size_t n, bool wide) {
  // Eleven values covering both zeros, both infinities and three NaN payloads; pick spans indices
  // 0 to 10. When wide is set, coin gives 0 one time in four, and that element becomes a uniform
  // real in [-100, 100) instead.
  static const double pool[] = {-1.0, -0.0, 0.0, 1.0, 2.0, 2.5, -kInf, kInf, kNaN1, kNaN2, kNaN3};
  std::uniform_int_distribution<int> pick(0, sizeof pool / sizeof pool[0] - 1);
  std::uniform_real_distribution<double> real(-100.0, 100.0);
  std::uniform_int_distribution<int> coin(0, 3);
  Vec v(n);
  for (double& x : v) x = (wide && coin(rng) == 0) ? real(rng) : pool[pick(rng)];
  return v;
}

// ---------------------------------------------------------- short rows
struct SortCase {
  const char* name;
  Vec in;
  Vec want;
};
const SortCase kShortSort[] = {
    {"nan_goes_last", {kNaN1, 5}, {5, kNaN1}},
    {"equal_keep_order", {2, 2}, {2, 2}},
    {"signed_zeros_keep_order", {0.0, -0.0}, {0.0, -0.0}},
    {"signed_zeros_keep_order_reversed", {-0.0, 0.0}, {-0.0, 0.0}},
    {"swap", {5, 1}, {1, 5}},
    {"sorted", {1, 5}, {1, 5}},
    {"two_nans_keep_order", {kNaN2, kNaN1}, {kNaN2, kNaN1}},
    {"number_then_nan", {3, kNaN1}, {3, kNaN1}},
    {"infinities", {kInf, -kInf}, {-kInf, kInf}},
    {"single", {7}, {7}},
    {"empty", {}, {}},
};
class ShortSortTest : public ::testing::TestWithParam<SortCase> {};
TEST_P(ShortSortTest, AsARow) {
  Vec v = GetParam().in;
  std::int32_t size[2] = {1, static_cast<std::int32_t>(v.size())};
  Rx_sort(v.data(), size);
  EXPECT_TRUE(sameBits(v, GetParam().want));
  EXPECT_EQ(size[0], 1);
  EXPECT_EQ(size[1], static_cast<std::int32_t>(v.size()));
}
// An n-by-1 column must sort the same way and have its size rewritten to 1-by-n.
TEST_P(ShortSortTest, ColumnComesBackAsARow) {
  Vec v = GetParam().in;
  std::int32_t size[2] = {static_cast<std::int32_t>(v.size()), 1};
  Rx_sort(v.data(), size);
  EXPECT_TRUE(sameBits(v, GetParam().want));
  EXPECT_EQ(size[0], 1);
  EXPECT_EQ(size[1], static_cast<std::int32_t>(v.size()));
}
INSTANTIATE_TEST_SUITE_P(Sort, ShortSortTest, ::testing::ValuesIn(kShortSort),
                         [](const auto& i) { return std::string(i.param.name); });

// ------------------------------------------------------- longer rows
const SortCase kPatterns[] = {
    {"example", {3, kNaN1, 1, 1, 2}, {1, 1, 2, 3, kNaN1}},
    {"example_with_signed_ones", {3, kNaN1, 0.0, -0.0, 2}, {0.0, -0.0, 2, 3, kNaN1}},
    {"all_nan", {kNaN3, kNaN1, kNaN2, kNaN1, kNaN3}, {kNaN3, kNaN1, kNaN2, kNaN1, kNaN3}},
    {"nan_run_in_the_middle", {4, 3, kNaN1, kNaN2, kNaN3, 2, 1}, {1, 2, 3, 4, kNaN1, kNaN2, kNaN3}},
    {"nan_first_and_last", {kNaN2, 1, 0, kNaN1}, {0, 1, kNaN2, kNaN1}},
    {"signed_zero_ties_keep_order", {0.0, 1, -0.0, 2, -0.0, 0.0, 1, 0.0},
     {0.0, -0.0, -0.0, 0.0, 0.0, 1, 1, 2}},
    {"nans_among_numbers", {2, kNaN1, 1, kNaN2, 4, 3, kNaN3, 0, -1},
     {-1, 0, 1, 2, 3, 4, kNaN1, kNaN2, kNaN3}},
    {"reversed_long", {13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1},
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
};
class PatternTest : public ::testing::TestWithParam<SortCase> {};
TEST_P(PatternTest, Exact) {
  EXPECT_TRUE(sameBits(sorted(GetParam().in), GetParam().want));
  // Checking reference against the hand-written rows as well confirms that it orders ties and NaNs
  // as expected, before LengthTest relies on it as the oracle.
  EXPECT_TRUE(sameBits(reference(GetParam().in), GetParam().want));  // the reference agrees
}
INSTANTIATE_TEST_SUITE_P(Sort, PatternTest, ::testing::ValuesIn(kPatterns),
                         [](const auto& i) { return std::string(i.param.name); });

// Longer rows than the poles of a configuration sort the same way.
class LengthTest : public ::testing::TestWithParam<int> {};
TEST_P(LengthTest, MatchesStableSortWithNaNsLast) {
  const int n = GetParam();
  // The seed depends on the length, so a failing trial repeats exactly. Even trials mix in uniform
  // reals while odd ones draw only from the pool, and ASSERT stops at the first mismatch,
  // reporting its trial number.
  std::mt19937 rng(1234u + static_cast<unsigned>(n));
  for (int trial = 0; trial < 200; ++trial) {
    const Vec in = randomVector(rng, static_cast<std::size_t>(n), trial % 2 == 0);
    ASSERT_TRUE(sameBits(sorted(in), reference(in))) << "trial " << trial;
  }
}
// Covers lengths 0 through 12, including the empty and single-element rows, each with 200 random
// rows.
INSTANTIATE_TEST_SUITE_P(Sort, LengthTest, ::testing::Range(0, 13),
                         [](const auto& i) { return "length_" + std::to_string(i.param); });

}  // namespace
