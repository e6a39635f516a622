// Interpolation, blocked sums, differences, maxima and colon rows.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ground/rt_nonfinite.h"
#include "numeric/colon_row.h"
#include "numeric/vector.h"
#include "tests/common/named_case.h"
#include "tests/common/same_bits.h"
#include "tests/numeric/dyn_helpers.h"

namespace {

using rx_test::operator<<;

using Vec = std::vector<double>;
const double kInf = std::numeric_limits<double>::infinity();
const double kQuietNaN = std::numeric_limits<double>::quiet_NaN();
const double kTiny = 1.1102230246251565e-16;  // 2^-53: lost when added to 1 alone

template <typename T>
std::string caseName(const ::testing::TestParamInfo<T>& i) {
  return std::string(i.param.name);
}

// ------------------------------------------------------------ 12-point table
const double kAscX[12] = {0.0, 0.3, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 12.0};
// The 0.3 knot makes a short first interval, and the equal values 7.7 at x = 1 and x = 2 make a
// flat one.
const double kAscY[12] = {1.0, 2.0, 7.7, 7.7, 30.0, 40.0, 50.0, 60.0, 70.0, 80.0, 90.0, 120.0};

struct Interp1Case {
  const char* name;
  double q;
  double want;
};
// Queries outside [0, 12] and NaN queries give NaN, and a knot gives its own y. At 2.5 the
// neighbours are (2, 7.7) and (3, 30), so r = 0.5 and 30 * 0.5 + 0.5 * 7.7 = 18.85. At 10.5 they
// are (9, 90) and (12, 120), again with r = 0.5, giving 105.
const Interp1Case kInterp1[] = {
    {"first_knot", 0.0, 1.0},
    {"last_knot", 12.0, 120.0},
    {"beyond_last", 12.5, rtNaN},
    {"before_first", -0.1, rtNaN},
    {"nan_query", kQuietNaN, rtNaN},
    {"interior_knot", 5.0, 50.0},
    // r = 0.1 / 0.3; y1 * r + (1 - r) * y0 in that order.
    {"weighted_in_that_order", 0.1, 1.3333333333333335},
    // The weighted form would give 7.699999999999999 here.
    {"equal_neighbours_give_y_exactly", 1.2, 7.7},
    {"midpoint", 2.5, 18.85},
    {"last_interval", 10.5, 105.0},
};
class Interp1Test : public ::testing::TestWithParam<Interp1Case> {};
TEST_P(Interp1Test, Ascending) {
  EXPECT_TRUE(sameBits(Rx_interp1(kAscX, kAscY, GetParam().q), GetParam().want));
}
// The same table reversed into descending order must give bit-identical answers, so the interval
// search has to work in either direction.
TEST_P(Interp1Test, DescendingTableGivesTheSameAnswers) {
  double x[12];
  double y[12];
  for (int k = 0; k < 12; ++k) {
    x[k] = kAscX[11 - k];
    y[k] = kAscY[11 - k];
  }
  EXPECT_TRUE(sameBits(Rx_interp1(x, y, GetParam().q), GetParam().want));
}
INSTANTIATE_TEST_SUITE_P(Vector, Interp1Test, ::testing::ValuesIn(kInterp1),
                         caseName<Interp1Case>);

// Knots sit at 1 to 12 with y = 10x: 1.5 lies halfway between 10 and 20, 12 is the last knot, and
// 12.5 lies past it.
TEST(Vector, Interp1OnTheUnitGrid) {
  double x[12];
  double y[12];
  for (int k = 0; k < 12; ++k) {
    x[k] = k + 1.0;
    y[k] = 10.0 * (k + 1.0);
  }
  EXPECT_TRUE(sameBits(Rx_interp1(x, y, 1.5), 15.0));
  EXPECT_TRUE(sameBits(Rx_interp1(x, y, 12.0), 120.0));
  EXPECT_TRUE(sameBits(Rx_interp1(x, y, 12.5), rtNaN));
}

TEST(Vector, Interp1NaNInTheTableGivesNaN) {
  double x[12];
  for (int k = 0; k < 12; ++k) x[k] = kAscX[k];
  x[7] = kQuietNaN;
  // The query 1.0 is the knot at index 2, well before the NaN at index 7, yet NaN is expected. So
  // a NaN anywhere in x makes the result NaN, not only one in the bracketing interval.
  EXPECT_TRUE(sameBits(Rx_interp1(x, kAscY, 1.0), rtNaN));
}

// ------------------------------------------------------------ two points
struct Interp1jCase {
  const char* name;
  double x[2];
  double y[2];
  double want;
};
// Each case interpolates at x = 0 between the two given points, in either order, and 0 outside
// them gives NaN. For {-0.3, 0.7}, r = 0.3 / 1.0, and 2 * 0.3 + 1 * 0.7 rounds to
// 1.2999999999999998, whereas equal y values give that value exactly.
const Interp1jCase kInterp1j[] = {
    {"symmetric", {-1.0, 1.0}, {0.0, 2.0}, 1.0},
    {"swapped_points", {1.0, -1.0}, {2.0, 0.0}, 1.0},
    {"zero_outside_above", {1.0, 2.0}, {5.0, 7.0}, rtNaN},
    {"zero_outside_below", {-2.0, -1.0}, {5.0, 7.0}, rtNaN},
    {"zero_at_first", {0.0, 1.0}, {3.0, 4.0}, 3.0},
    {"zero_at_second", {-1.0, 0.0}, {3.0, 4.0}, 4.0},
    {"equal_values_exact", {-0.3, 0.7}, {0.1, 0.1}, 0.1},
    // r = 0.3: y2 * r + y1 * (1 - r).
    {"weighted_in_that_order", {-0.3, 0.7}, {1.0, 2.0}, 1.2999999999999998},
    {"nan_first", {kQuietNaN, 1.0}, {1.0, 2.0}, rtNaN},
    {"nan_second", {-1.0, kQuietNaN}, {1.0, 2.0}, rtNaN},
};
class Interp1jTest : public ::testing::TestWithParam<Interp1jCase> {};
TEST_P(Interp1jTest, Exact) {
  EXPECT_TRUE(sameBits(Rx_interp1_j(GetParam().x, GetParam().y), GetParam().want));
}
INSTANTIATE_TEST_SUITE_P(Vector, Interp1jTest, ::testing::ValuesIn(kInterp1j),
                         caseName<Interp1jCase>);

// ------------------------------------------------------------ blocked sum
// Vectors that tell the block order apart: 1 followed by 2^-53 terms, which
// vanish when added to 1 one at a time but not when summed in a block first.
struct SumCase {
  const char* name;
  Vec values;
  double want;
};
// Builds a zero row of length n with 1 at index 0 and kTiny at each listed index; every listed
// index must be below n.
Vec oneThenTinies(std::size_t n, std::initializer_list<std::size_t> tinyAt) {
  Vec v(n, 0.0);
  v[0] = 1.0;
  for (std::size_t k : tinyAt) v[k] = kTiny;
  return v;
}
// Builds 1 followed by n - 1 copies of kTiny.
Vec oneThenAllTiny(std::size_t n) {
  Vec v(n, kTiny);
  v[0] = 1.0;
  return v;
}
// Blocks hold 1024 elements, and each later block is summed on its own before joining the total.
// In the three-tiny row, 1 + 3 * 2^-53 is a tie between 1 + 2^-52 and 1 + 2^-51 and rounds to the
// even 1 + 2^-51. In block_sums_added_in_turn, the blocks starting at indices 1024 and 2048 each
// hold one kTiny, and adding each 2^-53 to 1 separately loses both, whereas their joint 2^-52
// would survive.
const SumCase kSum[] = {
    {"empty", {}, 0.0},
    {"single_minus_zero", {-0.0}, -0.0},
    {"minus_zeros", {-0.0, -0.0}, -0.0},
    {"small", {1, 2, 3.5}, 6.5},
    // First block sums left to right: its 1023 tinies are lost one by one.
    {"first_block_left_to_right", oneThenAllTiny(1024), 1.0},
    // Element 1025 onward is a block of its own: three tinies make 3 * 2^-53 first.
    {"second_block_summed_on_its_own", oneThenTinies(1027, {1024, 1025, 1026}),
     1.0000000000000004},
    // 1024 tinies in block two add 2^-43; the first block's 1023 are still lost.
    {"two_full_blocks", oneThenAllTiny(2048), 1.0000000000001137},
    // Block sums go into the total one after another, not summed together first.
    {"block_sums_added_in_turn", oneThenTinies(2100, {1024, 2048}), 1.0},
    {"nan_spreads", {1, kQuietNaN, 2}, kQuietNaN},
    {"infinities_cancel_to_nan", {kInf, -kInf}, -kQuietNaN},
};
class SumTest : public ::testing::TestWithParam<SumCase> {};
TEST_P(SumTest, InBlocks) {
  RealArray a(1);
  setVector(a, GetParam().values);
  const double want = GetParam().want;
  const double got = Rx_sum_g(a.get());
  // NaN rows are checked only with std::isnan, so the NaN's sign and payload, such as the
  // -kQuietNaN listed for inf plus -inf, are not compared.
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got));
  } else {
    EXPECT_TRUE(sameBits(got, want));
  }
}
INSTANTIATE_TEST_SUITE_P(Vector, SumTest, ::testing::ValuesIn(kSum), caseName<SumCase>);

// ------------------------------------------------------------------ maxima
struct MaxCase {
  const char* name;
  Vec in;
  double want;
  std::int32_t wantIndex;
};
const MaxCase kMax[] = {
    {"leading_nan_skipped_first_tie_wins", {kQuietNaN, 3, 7, 7}, 7, 3},
    {"all_nan", {rtNaN, kQuietNaN, kQuietNaN}, rtNaN, 1},
    {"pair_tie_takes_first", {2, 2}, 2, 1},
    {"pair_nan_first", {kQuietNaN, 5}, 5, 2},
    {"pair_nan_second", {5, kQuietNaN}, 5, 1},
    {"pair_both_nan", {rtNaN, kQuietNaN}, rtNaN, 1},
    {"pair_second_larger", {-1, 0}, 0, 2},
    {"single", {4}, 4, 1},
    {"single_nan", {kQuietNaN}, kQuietNaN, 1},
    {"signed_zero_tie_takes_first", {-0.0, 0.0, -1}, -0.0, 1},
    {"pair_signed_zero_tie_takes_first", {0.0, -0.0}, 0.0, 1},
    {"minus_infinities_and_nan", {-kInf, -kInf, kQuietNaN}, -kInf, 1},
    {"nan_in_the_middle", {1, kQuietNaN, 3, kQuietNaN, 2}, 3, 3},
    {"later_tie_ignored", {1, 3, 2, 3}, 3, 2},
    {"only_last_is_a_number", {kQuietNaN, kQuietNaN, -2}, -2, 3},
};
class MaxTest : public ::testing::TestWithParam<MaxCase> {};
TEST_P(MaxTest, AllForms) {
  const MaxCase& c = GetParam();
  RealArray x(1);
  setVector(x, c.in);
  // Starting from 0.0 and -1 means a call that never wrote the index would show up, since every
  // expected index is at least 1.
  double value = 0.0;
  std::int32_t index = -1;
  Rx_maximum_bx(x.get(), &value, &index);
  EXPECT_TRUE(sameBits(value, c.want));
  EXPECT_EQ(index, c.wantIndex);
  EXPECT_TRUE(sameBits(Rx_maximum_b(x.get()), c.want));
  EXPECT_TRUE(sameBits(Rx_maximum_b(x.get()), c.want));
}
INSTANTIATE_TEST_SUITE_P(Vector, MaxTest, ::testing::ValuesIn(kMax), caseName<MaxCase>);

// An empty row gives NaN with index 0, a value no position in a non-empty row can take.
TEST(Vector, MaximumOfNothingReportsNoPosition) {
  RealArray x(1);
  double value = 0.0;
  std::int32_t index = -1;
  Rx_maximum_bx(x.get(), &value, &index);
  EXPECT_TRUE(std::isnan(value));
  EXPECT_EQ(index, 0);
}

struct PairCase {
  const char* name;
  double x[2];
  double wantMax;
  double wantMin;
};
// In the two-element forms a single NaN is ignored and both NaN give rtNaN. With equal zeros, the
// first one is returned by both maximum and minimum.
const PairCase kPair[] = {
    {"ascending", {1, 2}, 2, 1},
    {"descending", {2, 1}, 2, 1},
    {"nan_first", {kQuietNaN, 1}, 1, 1},
    {"nan_second", {1, kQuietNaN}, 1, 1},
    {"both_nan_gives_the_model_nan", {kQuietNaN, kQuietNaN}, rtNaN, rtNaN},
    {"minus_zero_first", {-0.0, 0.0}, -0.0, -0.0},
    {"plus_zero_first", {0.0, -0.0}, 0.0, 0.0},
    {"infinities", {-kInf, kInf}, kInf, -kInf},
};
class PairTest : public ::testing::TestWithParam<PairCase> {};
TEST_P(PairTest, Exact) {
  EXPECT_TRUE(sameBits(Rx_maximum(GetParam().x), GetParam().wantMax));
  EXPECT_TRUE(sameBits(Rx_minimum(GetParam().x), GetParam().wantMin));
}
INSTANTIATE_TEST_SUITE_P(Vector, PairTest, ::testing::ValuesIn(kPair), caseName<PairCase>);

// ------------------------------------------------------------- colon rows
struct ColonCase {
  const char* name;
  bool stepTwo;
  double a;
  double b;
  bool ok;
  Vec want;
};
// This is 1 - 2^-53, the largest double below 1.
const double kJustBelowOne = 1.0 - kTiny;
const double kThreeUp = 3.0000000000000004;  // 3 + 1 ulp
// When b lies within rounding of the last step, as kJustBelowOne and kThreeUp do, the row ends
// exactly at b; 3.0000000001 is further off, so the row stops at 3. With fractional ends the lower
// half adds k to a and the upper half subtracts k from b. An odd count puts (a + b) / 2 in the
// middle, as the seven elements from 0.1 to 6.1 show; an even count has no middle element.
const ColonCase kColon[] = {
    {"zero_to_four", false, 0, 4, true, {0, 1, 2, 3, 4}},
    {"one_to_zero_is_empty", false, 1, 0, true, {}},
    {"ends_exactly_at_b", false, 0, kJustBelowOne, true, {0, kJustBelowOne}},
    {"ends_exactly_at_b_above", false, 0, kThreeUp, true, {0, 1, kThreeUp - 1, kThreeUp}},
    {"beyond_rounding_ends_at_a_step", false, 0, 3.0000000001, true, {0, 1, 2, 3}},
    {"single", false, 0, 0, true, {0}},
    {"rounds_down", false, 0, 2.4, true, {0, 1, 2}},
    {"candidate_past_b_drops_one", false, 0, 2.6, true, {0, 1, 2}},
    {"fractional_start", false, 0.5, 3, true, {0.5, 1.5, 2.5}},
    {"symmetric_odd", false, -2, 2, true, {-2, -1, 0, 1, 2}},
    // Built from both ends: the upper half counts down from b.
    {"odd_from_both_ends", false, 0.1, 6.1, true,
     {0.1, 0.1 + 1, 0.1 + 2, (0.1 + 6.1) / 2, 6.1 - 2, 6.1 - 1, 6.1}},
    {"nine_from_both_ends", false, 0.2, 8.2, true,
     {0.2, 0.2 + 1, 0.2 + 2, 0.2 + 3, (0.2 + 8.2) / 2, 8.2 - 3, 8.2 - 2, 8.2 - 1, 8.2}},
    {"five_from_both_ends", false, 0.1, 4.1, true, {0.1, 0.1 + 1, (0.1 + 4.1) / 2, 4.1 - 1, 4.1}},
    {"even_from_both_ends", false, 0.1, 5.1, true,
     {0.1, 0.1 + 1, 0.1 + 2, 5.1 - 2, 5.1 - 1, 5.1}},
    {"nan_start_is_empty", false, kQuietNaN, 1, true, {}},
    {"nan_end_is_empty", false, 0, kQuietNaN, true, {}},
    {"negative_count_is_empty", false, 0, -1.6, true, {}},
    {"step_two", true, 1, 6, true, {1, 3, 5}},
    {"step_two_exact_end", true, 1, 7, true, {1, 3, 5, 7}},
    {"step_two_symmetric_even", true, -3, 3, true, {-3, -1, 1, 3}},
    {"step_two_single", true, 0, 0.9, true, {0}},
    {"step_two_empty", true, 1, 0, true, {}},
};
class ColonTest : public ::testing::TestWithParam<ColonCase> {};
TEST_P(ColonTest, Row) {
  const ColonCase& c = GetParam();
  const Rx_ColonRow row = Rx_colonRow(c.a, c.b, c.stepTwo ? 2.0 : 1.0);
  ASSERT_EQ(row.count, static_cast<std::int32_t>(c.want.size()));
  Vec values;
  // Each element is read through Rx_colonValue, so the test checks both the count and how every
  // value is formed.
  for (std::int32_t i = 0; i < row.count; ++i) values.push_back(Rx_colonValue(row, i));
  EXPECT_TRUE(sameBits(values, c.want));
}
INSTANTIATE_TEST_SUITE_P(Vector, ColonTest, ::testing::ValuesIn(kColon), caseName<ColonCase>);

TEST(Vector, ColonCountsBeyond32BitsAreHeld) {
  // 3e9 steps exceed INT32_MAX (2147483647), and so does an infinite end; both counts are held at
  // INT32_MAX.
  EXPECT_EQ(Rx_colonRow(0, 3e9, 1.0).count, INT32_MAX);
  EXPECT_EQ(Rx_colonRow(0, kInf, 1.0).count, INT32_MAX);
}

// Each pair differs, so the both-ends rows above would fail if their upper half were counted up
// from a.
TEST(Vector, ColonBuildsTheUpperHalfFromTheEnd) {
  // Guards the cases above: counting up from a would give other bits.
  EXPECT_FALSE(sameBits(5.1 - 2, 0.1 + 3));
  EXPECT_FALSE(sameBits(8.2 - 3, 0.2 + 5));
  EXPECT_FALSE(sameBits(4.1 - 1, 0.1 + 3));
}

}  // namespace
