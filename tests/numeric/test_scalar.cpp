// Rounding, remainders, moduli, powers, integer division and equality at
// their edges: NaN, infinities, signed zeros, ties and 32-bit limits.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "ground/rt_nonfinite.h"
#include "numeric/scalar.h"
#include "tests/common/named_case.h"
#include "tests/common/same_bits.h"

namespace {

using rx_test::operator<<;

const double kInf = std::numeric_limits<double>::infinity();
const double kQuietNaN = std::numeric_limits<double>::quiet_NaN();  // sign bit clear
// Exactly 2^52, the point from which every double is an integer; the rounding rows at and beyond
// it expect the input back unchanged.
const double kTwo52 = 4503599627370496.0;
const double kBelowHalf = 0.49999999999999994;  // largest double below 0.5

// Uses each case's name field as the gtest suffix, which must contain only letters, digits and
// underscores and be unique within a suite, so every table entry keeps such a name.
template <typename T>
std::string caseName(const ::testing::TestParamInfo<T>& i) {
  return std::string(i.param.name);
}

// ---------------------------------------------------------------- rounding
struct UnaryCase {
  const char* name;
  double in;
  double want;
};

const UnaryCase kRound[] = {
    {"half_up", 0.5, 1.0},
    {"half_down", -0.5, -1.0},
    {"one_and_half", 1.5, 2.0},
    {"minus_one_and_half", -1.5, -2.0},
    {"two_and_half_away_from_zero", 2.5, 3.0},
    {"minus_two_and_half_away_from_zero", -2.5, -3.0},
    {"below_half_is_zero_not_one", kBelowHalf, 0.0},
    {"above_minus_half_is_minus_zero", -kBelowHalf, -0.0},
    {"neg_small", -0.2, -0.0},
    {"neg_point_three", -0.3, -0.0},
    {"pos_small", 0.3, 0.0},
    {"zero", 0.0, 0.0},
    {"minus_zero", -0.0, -0.0},
    {"just_below_one_and_half", 1.4999999999999998, 1.0},
    {"large_odd_below_2_52", 4503599627370495.0, 4503599627370495.0},
    {"half_below_2_52", 4503599627370495.5, 4503599627370496.0},
    {"two_pow_52_plus_one_unchanged", kTwo52 + 1.0, kTwo52 + 1.0},
    {"minus_two_pow_52_minus_one_unchanged", -(kTwo52 + 1.0), -(kTwo52 + 1.0)},
    {"huge_unchanged", 1e300, 1e300},
    {"inf_unchanged", kInf, kInf},
    {"minus_inf_unchanged", -kInf, -kInf},
    {"nan_unchanged", rtNaN, rtNaN},
    {"positive_nan_unchanged", kQuietNaN, kQuietNaN},
};
class RoundTest : public ::testing::TestWithParam<UnaryCase> {};
TEST_P(RoundTest, Exact) { EXPECT_TRUE(sameBits(rt_roundd_snf(GetParam().in), GetParam().want)); }
INSTANTIATE_TEST_SUITE_P(Scalar, RoundTest, ::testing::ValuesIn(kRound), caseName<UnaryCase>);

// ------------------------------------------------------ two-argument helpers
struct BinaryCase {
  const char* name;
  double x;
  double y;
  double want;
};

// The result takes the sign of x, never of y: 5 and -3 give 2, and -5 and 3 give -2. For a
// non-integer y with x/y very close to an integer, as with 0.3/0.1, the remainder counts as zero
// with x's sign. 1.0 by 0.3 keeps its plain remainder, and the integer divisor 1.0 gets no such
// allowance, so 2.5 gives 0.5. An infinite y hands back x, while an infinite or NaN x, or a NaN y,
// gives NaN.
const BinaryCase kRem[] = {
    {"five_three", 5.0, 3.0, 2.0},
    {"minus_five_three", -5.0, 3.0, -2.0},
    {"five_minus_three", 5.0, -3.0, 2.0},
    {"minus_five_minus_three", -5.0, -3.0, -2.0},
    {"near_integer_quotient_is_zero", 0.3, 0.1, 0.0},
    {"near_integer_quotient_keeps_sign_of_x", -0.3, 0.1, -0.0},
    {"near_integer_quotient_negative_divisor", 0.3, -0.1, 0.0},
    {"exact_quotient_non_integer_divisor", 0.5, 0.25, 0.0},
    {"non_integer_divisor_plain_remainder", 1.0, 0.3, 0.10000000000000003},
    {"integer_divisor_has_no_tolerance", 2.5, 1.0, 0.5},
    {"exact_multiple", 6.0, 3.0, 0.0},
    {"exact_negative_multiple", -6.0, 3.0, -0.0},
    {"minus_zero_dividend", -0.0, 3.0, -0.0},
    {"inf_divisor", 1.0, kInf, 1.0},
    {"minus_inf_divisor", -1.0, -kInf, -1.0},
    {"inf_dividend", kInf, 1.0, rtNaN},
    {"nan_dividend", kQuietNaN, 1.0, rtNaN},
    {"nan_divisor", 1.0, kQuietNaN, rtNaN},
};
class RemTest : public ::testing::TestWithParam<BinaryCase> {};
TEST_P(RemTest, Exact) {
  const BinaryCase& c = GetParam();
  EXPECT_TRUE(sameBits(rt_remd_snf(c.x, c.y), c.want));
}
INSTANTIATE_TEST_SUITE_P(Scalar, RemTest, ::testing::ValuesIn(kRem), caseName<BinaryCase>);

// These are checked only with std::isnan, leaving the NaN's sign and payload free. A zero divisor
// of either sign gives NaN here, whereas the modulus below returns x for x mod 0.
TEST(Scalar, RemainderByZeroIsNaN) {
  EXPECT_TRUE(std::isnan(rt_remd_snf(1.0, 0.0)));
  EXPECT_TRUE(std::isnan(rt_remd_snf(0.0, 0.0)));
  EXPECT_TRUE(std::isnan(rt_remd_snf(-3.0, -0.0)));
}

// Floored modulus: cases where both variants agree.
const BinaryCase kModCommon[] = {
    {"minus_one_three", -1.0, 3.0, 2.0},
    {"one_minus_three", 1.0, -3.0, -2.0},
    {"minus_one_minus_three", -1.0, -3.0, -1.0},
    {"five_three", 5.0, 3.0, 2.0},
    {"x_mod_zero_is_x", 5.0, 0.0, 5.0},
    {"zero_mod_zero_is_y", 0.0, 0.0, 0.0},
    {"minus_zero_mod_zero_is_y", -0.0, 0.0, 0.0},
    {"zero_mod_minus_zero_is_y", 0.0, -0.0, -0.0},
    {"inf_mod_zero_is_inf", kInf, 0.0, kInf},
    {"nan_mod_zero_keeps_its_nan", kQuietNaN, 0.0, kQuietNaN},
    {"zero_takes_sign_of_y", 0.0, -3.0, -0.0},
    {"minus_zero_takes_sign_of_y", -0.0, 3.0, 0.0},
    {"minus_one_mod_inf", -1.0, kInf, kInf},
    {"one_mod_inf", 1.0, kInf, 1.0},
    {"one_mod_minus_inf", 1.0, -kInf, -kInf},
    {"minus_one_mod_minus_inf", -1.0, -kInf, -1.0},
    {"exact_multiple_is_plus_zero", 6.0, 3.0, 0.0},
    {"negative_exact_multiple_is_plus_zero", -6.0, 3.0, 0.0},
    {"exact_multiple_negative_divisor_is_minus_zero", 6.0, -3.0, -0.0},
    {"fraction", 5.5, 2.0, 1.5},
    {"negative_fraction", -5.5, 2.0, 0.5},
    {"negative_divisor_fraction", 7.5, -2.0, -0.5},
    {"nan_dividend", kQuietNaN, 3.0, rtNaN},
    {"nan_divisor", 3.0, kQuietNaN, rtNaN},
    {"inf_dividend", kInf, 3.0, rtNaN},
};
class ModTest : public ::testing::TestWithParam<BinaryCase> {};
// Both functions must give the same bits, and each failure is labelled with the function's name.
// The result takes the sign of y: -1 and 3 give 2, and 1 and -3 give -2. An exact multiple gives a
// zero carrying y's sign. x mod 0 is x, even for NaN or infinite x, except that a zero x gives y.
// An infinite y returns x when the signs agree and y otherwise, so -1 mod inf gives inf.
TEST_P(ModTest, BothVariantsExact) {
  const BinaryCase& c = GetParam();
  EXPECT_TRUE(sameBits(Rx_mod_p(c.x, c.y), c.want)) << "Rx_mod_p";
  EXPECT_TRUE(sameBits(Rx_mod(c.x, c.y), c.want)) << "Rx_mod";
}
INSTANTIATE_TEST_SUITE_P(Scalar, ModTest, ::testing::ValuesIn(kModCommon), caseName<BinaryCase>);

// Non-integer divisors whose quotient is within 2^-52 of an integer: only the
// two-argument Rx_mod treats the remainder as zero.
struct ModToleranceCase {
  const char* name;
  double x;
  double y;
  double wantPlain;     // Rx_mod_p
  double wantTolerant;  // Rx_mod
};
// 0.3/0.1 evaluates to just under 3, so the plain floored form keeps 2 and leaves
// 0.09999999999999998. -0.3/0.1 floors to -3 and leaves only a residue of about 2.78e-17. Rx_mod
// returns a zero with y's sign for both. At 1.0 by 0.3 the quotient is far from an integer, so the
// two forms agree.
const ModToleranceCase kModTolerance[] = {
    {"point_three_by_point_one", 0.3, 0.1, 0.09999999999999998, 0.0},
    {"minus_point_three_by_point_one", -0.3, 0.1, 2.7755575615628914e-17, 0.0},
    {"point_three_by_minus_point_one", 0.3, -0.1, -2.7755575615628914e-17, -0.0},
    {"far_from_integer", 1.0, 0.3, 0.10000000000000003, 0.10000000000000003},
};
class ModToleranceTest : public ::testing::TestWithParam<ModToleranceCase> {};
TEST_P(ModToleranceTest, Exact) {
  const ModToleranceCase& c = GetParam();
  EXPECT_TRUE(sameBits(Rx_mod_p(c.x, c.y), c.wantPlain)) << "Rx_mod_p";
  EXPECT_TRUE(sameBits(Rx_mod(c.x, c.y), c.wantTolerant)) << "Rx_mod";
}
INSTANTIATE_TEST_SUITE_P(Scalar, ModToleranceTest, ::testing::ValuesIn(kModTolerance),
                         caseName<ModToleranceCase>);

// ------------------------------------------------------------------- power
const BinaryCase kPow[] = {
    {"negative_base_fractional_exponent", -8.0, 1.0 / 3.0, rtNaN},
    {"negative_base_integer_exponent", -2.0, 3.0, -8.0},
    {"negative_base_larger_integer_exponent", -8.0, 3.0, -512.0},
    {"negative_base_negative_integer_exponent", -2.0, -2.0, 0.25},
    {"zero_to_zero", 0.0, 0.0, 1.0},
    {"inf_to_zero", kInf, 0.0, 1.0},
    {"minus_zero_exponent", 5.0, -0.0, 1.0},
    {"nan_base_zero_exponent_is_nan", kQuietNaN, 0.0, rtNaN},
    {"one_to_nan_is_nan", 1.0, kQuietNaN, rtNaN},
    {"half_to_minus_inf", 0.5, -kInf, kInf},
    {"half_to_inf", 0.5, kInf, 0.0},
    {"two_to_inf", 2.0, kInf, kInf},
    {"two_to_minus_inf", 2.0, -kInf, 0.0},
    {"minus_two_to_inf", -2.0, kInf, kInf},
    {"minus_one_to_inf", -1.0, kInf, 1.0},
    {"one_to_minus_inf", 1.0, -kInf, 1.0},
    {"square_root", 2.0, 0.5, 1.4142135623730951},
    {"square_root_of_minus_zero_is_minus_zero", -0.0, 0.5, -0.0},
    {"square_root_of_negative", -4.0, 0.5, rtNaN},
    {"exponent_one", 3.0, 1.0, 3.0},
    {"exponent_minus_one", 4.0, -1.0, 0.25},
    {"zero_to_minus_one", 0.0, -1.0, kInf},
    {"minus_zero_to_minus_one", -0.0, -1.0, -kInf},
    {"square_is_a_product", 1.1, 2.0, 1.2100000000000002},
    {"general", 2.0, 10.0, 1024.0},
};
class PowTest : public ::testing::TestWithParam<BinaryCase> {};
// A negative base is allowed only with an integer exponent, so -2 cubed gives -8. A NaN base with
// exponent 0, and base 1 with a NaN exponent, both expect NaN, unlike C pow, which returns 1 for
// both. Exponent 0.5 follows sqrt, keeping -0.0 for -0.0 and giving NaN for -4. For infinite
// exponents, |x| above 1 gives inf for +inf and 0 for -inf, |x| below 1 the reverse, and |x| equal
// to 1 gives 1.
TEST_P(PowTest, Exact) {
  const BinaryCase& c = GetParam();
  EXPECT_TRUE(sameBits(Rx_rt_powd_snf(c.x, c.y), c.want));
}
INSTANTIATE_TEST_SUITE_P(Scalar, PowTest, ::testing::ValuesIn(kPow), caseName<BinaryCase>);

// ----------------------------------------------------------------- equality
struct EqualNCase {
  const char* name;
  double a;
  double b;
  bool want;
};
// Any two NaNs count as equal, while a NaN against a number does not. 0.0 and -0.0 compare equal,
// and infinities match only when their signs agree.
const EqualNCase kEqualN[] = {
    {"nan_nan", rtNaN, kQuietNaN, true},
    {"nan_one", rtNaN, 1.0, false},
    {"one_nan", 1.0, rtNaN, false},
    {"signed_zeros", 0.0, -0.0, true},
    {"ones", 1.0, 1.0, true},
    {"one_two", 1.0, 2.0, false},
    {"infinities", kInf, kInf, true},
    {"opposite_infinities", kInf, -kInf, false},
};
class EqualNTest : public ::testing::TestWithParam<EqualNCase> {};
TEST_P(EqualNTest, Result) {
  EXPECT_EQ(Rx_isequaln(GetParam().a, GetParam().b), GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(Scalar, EqualNTest, ::testing::ValuesIn(kEqualN), caseName<EqualNCase>);

}  // namespace
