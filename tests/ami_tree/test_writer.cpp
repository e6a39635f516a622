// Output parameter strings: number formats, texts, arrays and nesting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "ami_tree/binder.h"
#include "ami_tree/writer.h"
#include "tests/ami_tree/tree_fixture.h"
#include "tests/common/named_case.h"

namespace {

using rx_test::operator<<;

// GrowTree returns a heap string released with free. On failure the expectation records it and ""
// is returned, so the caller's comparison still runs.
std::string grow(const ParamTree& tree) {
  char* text = GrowTree(tree);
  EXPECT_NE(text, nullptr);
  std::string out = text != nullptr ? text : "";
  std::free(text);
  return out;
}

// Copies the const node so it can serve as the only child of a temporary tree named r.
std::string oneLeaf(const ParamNode& node) {
  ParamNode copy = node;
  return grow(ParamTree{"r", 1, &copy});
}

// A child's "(" follows the parent's name with no space, while a leaf's name and value are
// separated by one space.
TEST(GrowTree, NamedExampleWithBranch) {
  ParamNode ctleChildren[] = {ParamNodeInt("ConfigSelect", 3)};
  ParamTree ctle{"CTLE", 1, ctleChildren};
  ParamNode children[] = {ParamNodeDouble("Gain", 2.5), ParamNodeSubtree("CTLE", &ctle)};
  EXPECT_EQ(grow(ParamTree{"rx_hcm_ctle_high", 2, children}),
            "(rx_hcm_ctle_high(Gain 2.5)(CTLE(ConfigSelect 3)))");
}

TEST(GrowTree, TreeWithoutChildren) {
  // A tree with no children is still written as its name in parentheses.
  EXPECT_EQ(grow(ParamTree{"LP_rx", 0, nullptr}), "(LP_rx)");
}

// A branch with no children is written as "(CTLE)", unlike an empty array, which is left out.
TEST(GrowTree, BranchWithoutChildren) {
  ParamTree empty{"CTLE", 0, nullptr};
  ParamNode children[] = {ParamNodeSubtree("CTLE", &empty), ParamNodeDouble("x", 1)};
  EXPECT_EQ(grow(ParamTree{"r", 2, children}), "(r(CTLE)(x 1))");
}

TEST(GrowTree, ModelOutputTrees) {
  ParamNode taps[] = {ParamNodeDouble("3", 0.05), ParamNodeDouble("4", -0.01)};
  ParamTree tapTree{"TapWeights", 2, taps};
  ParamNode dfe[] = {ParamNodeDouble("Phase", 0.25), ParamNodeSubtree("TapWeights", &tapTree)};
  ParamTree dfeTree{"DFECDR", 2, dfe};
  ParamNode lpOut = ParamNodeSubtree("DFECDR", &dfeTree);
  EXPECT_EQ(grow(ParamTree{"LP_rx", 1, &lpOut}),
            "(LP_rx(DFECDR(Phase 0.25)(TapWeights(3 0.05)(4 -0.01))))");

  ParamNode ddr[] = {ParamNodeDouble("Phase", -0.125)};
  ParamTree ddrTree{"DFECDR", 1, ddr};
  ParamNode ddrOut = ParamNodeSubtree("DFECDR", &ddrTree);
  EXPECT_EQ(grow(ParamTree{"DDR_rx", 1, &ddrOut}), "(DDR_rx(DFECDR(Phase -0.125)))");

  ParamNode cfg[] = {ParamNodeDouble("ConfigSelect", 0.0)};
  ParamTree ctle{"CTLE", 1, cfg};
  ParamNode ctleOut = ParamNodeSubtree("CTLE", &ctle);
  EXPECT_EQ(grow(ParamTree{"rx_hcm_ctle_high", 1, &ctleOut}),
            "(rx_hcm_ctle_high(CTLE(ConfigSelect 0)))");
}

struct LeafCase {
  const char* name;
  ParamNode node;
  const char* want;
};

const double kInf = std::numeric_limits<double>::infinity();

// Doubles follow "%g" with six significant digits. 1234567 becomes 1.23457e+06, 0.00001 switches
// to 1e-05 while 0.0001 stays plain, -0.6000000000000001 rounds to -0.6, negative zero keeps its
// sign and infinities are written as inf. A NUL char writes nothing after the space.
const LeafCase kLeaves[] = {
    {"double_million", ParamNodeDouble("v", 1000000.0), "(r(v 1e+06))"},
    {"double_half", ParamNodeDouble("v", 0.5), "(r(v 0.5))"},
    {"double_minus_one", ParamNodeDouble("v", -1.0), "(r(v -1))"},
    {"double_zero", ParamNodeDouble("v", 0.0), "(r(v 0))"},
    {"double_negative_zero", ParamNodeDouble("v", -0.0), "(r(v -0))"},
    {"double_six_digits", ParamNodeDouble("v", 123456.0), "(r(v 123456))"},
    {"double_seven_digits", ParamNodeDouble("v", 1234567.0), "(r(v 1.23457e+06))"},
    {"double_small_plain", ParamNodeDouble("v", 0.0001), "(r(v 0.0001))"},
    {"double_small_exponent", ParamNodeDouble("v", 0.00001), "(r(v 1e-05))"},
    {"double_rounded", ParamNodeDouble("v", -0.6000000000000001), "(r(v -0.6))"},
    {"double_tiny", ParamNodeDouble("v", 1e-300), "(r(v 1e-300))"},
    {"double_infinity", ParamNodeDouble("v", kInf), "(r(v inf))"},
    {"double_minus_infinity", ParamNodeDouble("v", -kInf), "(r(v -inf))"},
    {"long_max", ParamNodeLong("v", 2147483647), "(r(v 2147483647))"},
    {"long_min", ParamNodeLong("v", -2147483647 - 1), "(r(v -2147483648))"},
    {"int_negative", ParamNodeInt("v", -42), "(r(v -42))"},
    {"short_minus_one", ParamNodeShort("v", -1), "(r(v -1))"},
    {"short_min", ParamNodeShort("v", -32768), "(r(v -32768))"},
    {"char_letter", ParamNodeChar("v", 'x'), "(r(v x))"},
    {"char_nul_left_out", ParamNodeChar("v", '\0'), "(r(v ))"},
};

class LeafFormatTest : public ::testing::TestWithParam<LeafCase> {};

TEST_P(LeafFormatTest, Exact) { EXPECT_EQ(oneLeaf(GetParam().node), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(Table, LeafFormatTest, ::testing::ValuesIn(kLeaves),
                         [](const auto& i) { return std::string(i.param.name); });

// A node of unknown type is skipped together with its name, while its siblings are still written.
TEST(GrowTree, UnknownTypeWritesNothing) {
  ParamNode odd = ParamNodeDouble("v", 1.0);
  odd.type = static_cast<ParamType>(42);
  ParamNode children[] = {odd, ParamNodeDouble("w", 2.0)};
  EXPECT_EQ(grow(ParamTree{"r", 2, children}), "(r(w 2))");
}

struct TextCase {
  const char* name;
  const char* text;
  const char* want;
};

// Texts are quoted without escaping, so an inner quote is written as it is. An absent text is
// written as "".
const TextCase kTexts[] = {
    {"plain", "NRZ", "(r(Modulation \"NRZ\"))"},
    {"with_space", "PAM 4", "(r(Modulation \"PAM 4\"))"},
    {"with_quote", "a\"b", "(r(Modulation \"a\"b\"))"},
    {"empty", "", "(r(Modulation \"\"))"},
    {"absent", nullptr, "(r(Modulation \"\"))"},
};

class TextFormatTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextFormatTest, Exact) {
  ParamNode node = ParamNodeString("Modulation", GetParam().text);
  EXPECT_EQ(grow(ParamTree{"r", 1, &node}), GetParam().want);
  // ParamNodeString made its own copy, so each case frees it. For the absent case the value may be
  // null.
  std::free(node.value.text);
}

INSTANTIATE_TEST_SUITE_P(Table, TextFormatTest, ::testing::ValuesIn(kTexts),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(GrowTree, LongNamesAndTextsAreNeverTruncated) {
  const std::string longName(100000, 'n');
  const std::string longText(200000, 't');
  ParamNode leaf = ParamNodeString(longName.c_str(), longText.c_str());
  ParamTree root{longName.c_str(), 1, &leaf};
  // A name of 100000 and a text of 200000 characters come out whole. FreeTree then releases the
  // leaf's copied text.
  EXPECT_EQ(grow(root), "(" + longName + "(" + longName + " \"" + longText + "\"))");
  FreeTree(root);
}

// Forty levels, far beyond the parser's limit of 15, are still written fully nested.
TEST(GrowTree, DeepNesting) {
  const int levels = 40;
  std::vector<ParamTree> trees(levels);
  std::vector<ParamNode> nodes(levels);
  for (int k = 0; k < levels; ++k) {
    trees[k] = ParamTree{"b", 1, &nodes[k]};
    // Each node links to the next tree, and the innermost node is a short leaf.
    nodes[k] = k + 1 < levels ? ParamNodeSubtree("b", &trees[k + 1]) : ParamNodeShort("v", -7);
  }
  std::string want;
  for (int k = 0; k < levels; ++k) want += "(b";
  want += "(v -7)" + std::string(levels, ')');
  EXPECT_EQ(grow(trees[0]), want);
}

// --- arrays ----------------------------------------------------------------

struct ArrayHolder {
  double doubles[3] = {0.1, 0.2, 0.3};
  // These 32-bit values also back the ParamLongArray case, so that array type is written here from
  // 32-bit elements.
  std::int32_t ints[3] = {-1, 0, 2147483647};
  std::int16_t shorts[2] = {-32768, -1};
  // Points the array at storage owned by the holder, with capacity equal to count. Nothing here
  // frees these values.
  ArrayVal make(ParamType type, void* values, std::int32_t count) {
    ArrayVal a = ArrayValEmpty(type);
    a.values = values;
    a.count = count;
    a.capacity = count;
    return a;
  }
};

// The output of a tree holding one array leaf named name.
std::string printed(const char* name, ArrayVal array) {
  // The array is taken by value, and the node points at that local copy for the duration of the
  // call.
  ParamNode node = ParamNodeArray(name, &array);
  return grow(ParamTree{"r", 1, &node});
}

// Each array type is written element by element in the format of its element type.
TEST(GrowTree, ArraysFormattedByArrayType) {
  ArrayHolder h;
  EXPECT_EQ(printed("Taps", h.make(ParamDoubleArray, h.doubles, 3)), "(r(Taps 0.1 0.2 0.3))");
  EXPECT_EQ(printed("I", h.make(ParamIntArray, h.ints, 3)), "(r(I -1 0 2147483647))");
  EXPECT_EQ(printed("L", h.make(ParamLongArray, h.ints, 3)), "(r(L -1 0 2147483647))");
  EXPECT_EQ(printed("S", h.make(ParamShortArray, h.shorts, 2)), "(r(S -32768 -1))");
  EXPECT_EQ(printed("One", h.make(ParamDoubleArray, h.doubles, 1)), "(r(One 0.1))");
}

// Only the exact, case-sensitive name "PAM_Thresholds" writes all elements as one quoted value.
TEST(GrowTree, PamThresholdsQuotedAsOneValue) {
  ArrayHolder h;
  EXPECT_EQ(printed("PAM_Thresholds", h.make(ParamDoubleArray, h.doubles, 3)),
            "(r(PAM_Thresholds \"0.1 0.2 0.3\"))");
  EXPECT_EQ(printed("PAM_thresholds", h.make(ParamDoubleArray, h.doubles, 3)),
            "(r(PAM_thresholds 0.1 0.2 0.3))");
}

// An array is left out, name included, when it has no elements, when its values are null, or when
// its own type is not an array type even though the node's is.
TEST(GrowTree, EmptyOrMalformedArrayLeftOut) {
  ArrayHolder h;
  EXPECT_EQ(printed("Taps", ArrayValEmpty(ParamDoubleArray)), "(r)");
  EXPECT_EQ(printed("Taps", h.make(ParamDoubleArray, nullptr, 3)), "(r)");
  ArrayVal mistyped = h.make(ParamDouble, h.doubles, 3);
  ParamNode node = ParamNodeArray("Taps", &mistyped);
  node.type = ParamDoubleArray;
  EXPECT_EQ(grow(ParamTree{"r", 1, &node}), "(r)");
}

// A null array pointer is left out too, and siblings are written as usual.
TEST(GrowTree, EmptyArrayLeftOutWithItsName) {
  ArrayHolder h;
  ArrayVal empty = ArrayValEmpty(ParamIntArray);
  ArrayVal full = h.make(ParamDoubleArray, h.doubles, 2);
  ParamNode children[] = {ParamNodeArray("Empty", &empty), ParamNodeArray("Taps", &full),
                          ParamNodeArray("Missing", nullptr)};
  children[2].type = ParamShortArray;
  EXPECT_EQ(grow(ParamTree{"r", 3, children}), "(r(Taps 0.1 0.2))");
}

TEST(GrowTree, LongArrayIsWrittenWhole) {
  ArrayVal taps = ArrayValEmpty(ParamDoubleArray);
  ParamNode node = ParamNodeArray("Taps", &taps);
  ParamTree root{"r", 1, &node};
  std::string input = "(r (Taps";
  std::string want = "(r(Taps";
  // Every value k % 7 + 0.5 is exact in binary, so "%g" writes back the same text that was parsed.
  // The parse grows the array to 30000 values and returns one count per value.
  for (int k = 0; k < 30000; ++k) {
    input += " " + std::to_string(k % 7) + ".5";
    want += " " + std::to_string(k % 7) + ".5";
  }
  input += "))";
  want += "))";
  TextBuffer message = TextBufferEmpty();
  EXPECT_EQ(ParseTree(input.c_str(), root, &message), 30000);
  EXPECT_EQ(grow(root), want);
  FreeTree(root);
  TextFree(&message);
}

// --- parse then write ---------------------------------------------------------

TEST(GrowTree, WritesWhatWasParsed) {
  // Nodes the input leaves out keep what the fixture gave them. 1e6 comes back as 1e+06, "0x7fff"
  // is read as 32767 for the short, and the quoted "PAM 4" keeps its space.
  CtleTree t;
  TextBuffer message = TextBufferEmpty();
  ParseTree("(rx_hcm_ctle_high (CTLE (Mode 0) (ConfigSelect 1e6)) (Modulation \"PAM 4\")"
            " (Taps 0.5 -2) (S 0x7fff) (C q))",
            t.root, &message);
  TextFree(&message);
  EXPECT_EQ(grow(t.root),
            "(rx_hcm_ctle_high(CTLE(Mode 0)(ConfigSelect 1e+06))(Modulation \"PAM 4\")"
            "(DLL_ID \"Rx_debug\")(AMI_Debug(Enable \"False\")(Start_Time 0))(DC_Offset 0)"
            "(Taps 0.5 -2)(L 0)(I 0)(S 32767)(C q)(D 0))");
}

}  // namespace
