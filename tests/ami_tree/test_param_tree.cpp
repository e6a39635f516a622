// The description-tree records and their helpers: Equalf, string_cat, the
// node builders and FreeTree.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "ami_tree/binder.h"
#include "ami_tree/param_tree.h"
#include "tests/ami_tree/tree_fixture.h"
#include "tests/common/named_case.h"
#include "tests/common/same_bits.h"

namespace {

using rx_test::operator<<;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct EqualfCase {
  const char* name;
  double a;
  double b;
  int want;
};

// Equalf compares with a relative tolerance. Signed zeros are equal, zero never equals even the
// smallest subnormal, NaN never equals anything, and values of opposite sign differ however large
// they are.
const EqualfCase kEqualf[] = {
    {"zeros", 0.0, 0.0, 1},
    {"signed_zeros", -0.0, 0.0, 1},
    {"same_infinity", kInf, kInf, 1},
    {"opposite_infinity", kInf, -kInf, 0},
    {"infinity_against_finite", kInf, 1.0, 0},
    {"one_part_in_1e10", 1.0, 1.0 + 1e-10, 1},
    {"zero_against_min_subnormal", 0.0, 4.9406564584124654e-324, 0},
    {"zero_against_one", 0.0, 1.0, 0},
    {"nan_nan", kNaN, kNaN, 0},
    {"one_nan", 1.0, kNaN, 0},
    // The last value above 1 still within the tolerance, and the first beyond it
    // (found by evaluating the ratio in double arithmetic).
    {"last_inside", 1.0, 0x1.000001ad7f2b1p+0, 1},
    {"first_outside", 1.0, 0x1.000001ad7f2b2p+0, 0},
    {"symmetric_inside", 0x1.000001ad7f2b1p+0, 1.0, 1},
    {"negatives_inside", -1.0, -1.00000005, 1},
    {"opposite_signs", 1.0, -1.0, 0},
    {"huge_inside", DBL_MAX, DBL_MAX * (1 - 1e-9), 1},
    {"huge_opposite", DBL_MAX, -DBL_MAX, 0},
    {"mode_half", 0.5, 1.0, 0},
};

class EqualfTest : public ::testing::TestWithParam<EqualfCase> {};

TEST_P(EqualfTest, Result) {
  EXPECT_EQ(Equalf(GetParam().a, GetParam().b), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Table, EqualfTest, ::testing::ValuesIn(kEqualf),
                         [](const auto& i) { return std::string(i.param.name); });

// string_cat returns null only when both arguments are absent.
TEST(StringCat, BothAbsentIsAbsent) { EXPECT_EQ(string_cat(nullptr, nullptr), nullptr); }

// With no first text, string_cat makes a new allocation holding a copy of more, which the caller
// frees.
TEST(StringCat, AbsentTextGivesNewCopy) {
  const char more[] = "abc";
  char* got = string_cat(nullptr, more);
  ASSERT_NE(got, nullptr);
  EXPECT_NE(got, more);
  EXPECT_STREQ(got, "abc");
  std::free(got);
}

// With nothing to add, string_cat returns the first text itself, not a copy.
TEST(StringCat, AbsentMoreGivesTextItself) {
  char* text = string_cat(nullptr, "x");
  EXPECT_EQ(string_cat(text, nullptr), text);
  std::free(text);
}

TEST(StringCat, JoinsAndReleasesFirst) {
  // Each call returns a new joined text and releases its first argument, so only the final result
  // is freed here. Appending "" still goes through that step.
  char* text = string_cat(nullptr, "ab");
  text = string_cat(text, "");
  text = string_cat(text, "cd");
  EXPECT_STREQ(text, "abcd");
  std::free(text);  // the leak check proves the intermediate texts were released
}

// ParamNodeString stores its own heap copy of the text, which is why the test frees value.text.
TEST(ParamNodes, BuildersSetTypeAndValue) {
  const ParamNode d = ParamNodeDouble("d", -0.0);
  EXPECT_EQ(d.type, ParamDouble);
  EXPECT_TRUE(sameBits(d.value.d, -0.0));
  EXPECT_EQ(ParamNodeLong("l", -5).value.l, -5);
  EXPECT_EQ(ParamNodeShort("s", -5).type, ParamShort);
  ArrayVal shorts = ArrayValEmpty(ParamShortArray);
  EXPECT_EQ(ParamNodeArray("a", &shorts).type, ParamShortArray);
  ParamNode s = ParamNodeString("s", "NRZ");
  EXPECT_EQ(s.type, ParamString);
  EXPECT_STREQ(s.value.text, "NRZ");
  std::free(s.value.text);
  EXPECT_TRUE(IsArrayType(ParamIntArray));
  EXPECT_FALSE(IsArrayType(ParamString));
}

// --- FreeTree ---------------------------------------------------------------

TEST(FreeTree, ReleasesTextsAndArraysThroughBranches) {
  // The CtleTree fixture comes from tree_fixture.h. The parse gives it texts, including one inside
  // the AMI_Debug branch, and filled arrays for FreeTree to release.
  CtleTree t;
  TextBuffer message = TextBufferEmpty();
  ParseTree("(rx_hcm_ctle_high (AMI_Debug (Enable yes)) (Taps 1 2) (Ints 3) (Shorts 4)"
            " (Longs 5) (Modulation PAM4))",
            t.root, &message);
  TextFree(&message);
  FreeTree(t.root);
  // FreeTree sets each released text to null and empties each array, so values are null and count
  // and capacity are 0. That is what makes a repeated call harmless.
  EXPECT_EQ(t.debugChildren[0].value.text, nullptr);
  EXPECT_EQ(t.rootChildren[1].value.text, nullptr);
  EXPECT_EQ(t.rootChildren[2].value.text, nullptr);
  EXPECT_EQ(t.taps.values, nullptr);
  EXPECT_EQ(t.taps.count, 0);
  EXPECT_EQ(t.taps.capacity, 0);
  EXPECT_EQ(t.ints.values, nullptr);
  // Records and names stay; the tree can be written (texts now absent).
  EXPECT_EQ(t.taps.type, ParamDoubleArray);
  EXPECT_STREQ(t.rootChildren[5].name, "Taps");
  FreeTree(t.root);  // harmless a second time; the fixture frees once more
}

TEST(FreeTree, ToleratesNullPointers) {
  // Covers a null subtree, a null array pointer and a null text. The second tree claims 5 children
  // but has no child array, and FreeTree must not walk it.
  ParamNode children[] = {ParamNodeSubtree("b", nullptr), ParamNodeArray("a", nullptr),
                          ParamNodeString("s", nullptr)};
  FreeTree(ParamTree{"r", 3, children});
  FreeTree(ParamTree{"r", 5, nullptr});
}

}  // namespace
