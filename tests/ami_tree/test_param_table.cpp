// Description trees built from constant tables: defaults, nesting, lookup by
// path, and a parse into the built tree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ami_tree/binder.h"
#include "ami_tree/param_table.h"
#include "ami_tree/writer.h"

namespace {

// A constant description table in which branches point at arrays of child specs. It builds LP_rx
// holding DFECDR (Mode, TapWeights holding 3) and Modulation.
constexpr ParamSpec kEntry3 = NumberSpec("3", 0.25);
constexpr const ParamSpec* kTapsChildren[] = {&kEntry3};
constexpr ParamSpec kTaps = BranchSpec("TapWeights", kTapsChildren);
constexpr ParamSpec kMode = NumberSpec("Mode", 1.0);
constexpr const ParamSpec* kDfeChildren[] = {&kMode, &kTaps};
constexpr ParamSpec kDfe = BranchSpec("DFECDR", kDfeChildren);
constexpr ParamSpec kModulation = TextSpec("Modulation", "NRZ");
constexpr const ParamSpec* kRootChildren[] = {&kDfe, &kModulation};
constexpr ParamSpec kRoot = BranchSpec("LP_rx", kRootChildren);

// Builds a fresh tree from kRoot for each object and releases it on destruction, so every test
// works on its own tree.
struct BuiltTree {
  ParamTree* tree = BuildParamTree(kRoot);
  ~BuiltTree() { ReleaseParamTree(tree); }
};

// Returns "<null>" when GrowTree fails, so a comparison fails visibly instead of reading a null
// pointer. The written text is freed either way.
std::string written(const ParamTree& tree) {
  char* text = GrowTree(tree);
  std::string out = text != nullptr ? text : "<null>";
  std::free(text);
  return out;
}

TEST(BuildParamTree, HoldsTheTableInOrderWithItsDefaults) {
  BuiltTree t;
  ASSERT_NE(t.tree, nullptr);
  EXPECT_STREQ(t.tree->name, "LP_rx");
  // Children keep table order. The number default 1.0 is written as 1, and the text default is
  // quoted.
  EXPECT_EQ(written(*t.tree), "(LP_rx(DFECDR(Mode 1)(TapWeights(3 0.25)))(Modulation \"NRZ\"))");
}

TEST(BuildParamTree, TextDefaultsAreTheTreesOwnCopies) {
  BuiltTree t;
  const ParamNode& modulation = t.tree->children[1];
  ASSERT_EQ(modulation.type, ParamString);
  EXPECT_STREQ(modulation.value.text, "NRZ");
  // The text pointer differs from the table's, so a parse that replaces or frees the value never
  // touches the constant table.
  EXPECT_NE(static_cast<const void*>(modulation.value.text),
            static_cast<const void*>(kModulation.text));
}

TEST(BuildParamTree, ParsedValuesReplaceDefaults) {
  BuiltTree t;
  TextBuffer message = TextBufferEmpty();
  // Three values are bound: Mode, 3 and Modulation. The unquoted PAM4 is written back quoted, as
  // every text is.
  EXPECT_EQ(ParseTree("(LP_rx (DFECDR (Mode 0) (TapWeights (3 -0.5))) (Modulation PAM4))", *t.tree,
                      &message),
            3);
  EXPECT_EQ(message.text, nullptr);
  EXPECT_EQ(written(*t.tree), "(LP_rx(DFECDR(Mode 0)(TapWeights(3 -0.5)))(Modulation \"PAM4\"))");
  TextFree(&message);
}

TEST(BuildParamTree, TwoTreesOfOneTableAreIndependent) {
  BuiltTree a;
  BuiltTree b;
  TextBuffer message = TextBufferEmpty();
  ParseTree("(LP_rx (DFECDR (Mode 0)))", *a.tree, &message);
  TextFree(&message);
  // A path is a null-terminated list of names, starting below the root.
  const char* const mode[3] = {"DFECDR", "Mode", nullptr};
  EXPECT_EQ(FindParam(*a.tree, mode)->value.d, 0.0);
  EXPECT_EQ(FindParam(*b.tree, mode)->value.d, 1.0);
}

struct PathCase {
  const char* name;
  const char* path[3];
  const char* want;  // name of the node found, or null
};

// "below_a_leaf" fails because a leaf has no children, and an empty path finds nothing rather than
// the root.
const PathCase kPaths[] = {
    {"root_child", {"Modulation", nullptr, nullptr}, "Modulation"},
    {"branch", {"DFECDR", nullptr, nullptr}, "DFECDR"},
    {"branch_leaf", {"DFECDR", "Mode", nullptr}, "Mode"},
    {"three_deep", {"DFECDR", "TapWeights", "3"}, "3"},
    {"missing_leaf", {"DFECDR", "Phase", nullptr}, nullptr},
    {"missing_branch", {"CTLE", "Mode", nullptr}, nullptr},
    {"below_a_leaf", {"Modulation", "x", nullptr}, nullptr},
    {"names_are_case_sensitive", {"dfecdr", nullptr, nullptr}, nullptr},
    {"empty_path", {nullptr, nullptr, nullptr}, nullptr},
};

class FindParamTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(FindParamTest, FindsTheNodeAtThePath) {
  BuiltTree t;
  const ParamNode* node = FindParam(*t.tree, GetParam().path);
  if (GetParam().want == nullptr) {
    EXPECT_EQ(node, nullptr);
  } else {
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(node->name, GetParam().want);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, FindParamTest, ::testing::ValuesIn(kPaths),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ReleaseParamTree, NullIsHarmless) { ReleaseParamTree(nullptr); }

}  // namespace
