// Grammar machine: state sequences, depth and its limits, and every grammar
// message, driven as ParseTree drives it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ami_tree/grammar.h"
#include "tests/ami_tree/machines_trace.h"
#include "tests/common/named_case.h"

namespace {

using rx_test::operator<<;

// One state follows each completed token. After "(" a name is expected, after the name a value or
// "(", after a value more values or ")", and after ")" the next "(".
TEST(Grammar, LeafItemStatesAndDepth) {
  const MachineTrace t = runMachines("(a 1)");
  EXPECT_EQ(statesOnTokens(t), (std::vector<AmiParseState>{ExpectName, ExpectValueOrOpen,
                                                           ExpectMoreOrClose, ExpectParen}));
  EXPECT_EQ(wordTokens(t), (std::vector<std::string>{"a", "1"}));
  EXPECT_EQ(t.depth, 0);
  EXPECT_TRUE(t.messages.empty());
}

TEST(Grammar, BranchRaisesAndLowersDepth) {
  const MachineTrace t = runMachines("(r (a 1))");
  // Depth rises only when "(" follows a name, which opens a branch. The ")" that closes the leaf
  // item "(a 1)" leaves it at 1, and only the branch's own ")" lowers it.
  std::vector<std::int32_t> depths;
  for (const MachineStep& s : t.doneSteps()) depths.push_back(s.depth);
  // Tokens: ( r ( a 1 ) )
  EXPECT_EQ(depths, (std::vector<std::int32_t>{0, 0, 1, 1, 1, 1, 0}));
  EXPECT_EQ(statesOnTokens(t),
            (std::vector<AmiParseState>{ExpectName, ExpectValueOrOpen, ExpectName,
                                        ExpectValueOrOpen, ExpectMoreOrClose, ExpectParen,
                                        ExpectParen}));
  EXPECT_TRUE(t.messages.empty());
}

// Each word before the first "(" arrives in ExpectParen, so each one gets message 3, the same
// message as text after a closed item.
TEST(Grammar, EachWordBeforeFirstParenGivesMessage3) {
  const MachineTrace t = runMachines("x yz (a 1)");
  EXPECT_EQ(t.messages, (std::vector<std::string>{kMsg3, kMsg3}));
}

// The extra ")" is reported, but depth is never taken below zero.
TEST(Grammar, SurplusCloseGivesMessage7AndDepthStaysZero) {
  const MachineTrace t = runMachines("(r (a 1)))");
  EXPECT_EQ(t.messages, (std::vector<std::string>{kMsg7}));
  EXPECT_EQ(t.depth, 0);
  EXPECT_EQ(t.steps.back().state, ExpectParen);
}

// Builds "(a" followed by opens copies of " (a". Each "(" comes after a name, so nested(n) opens n
// branches, for example nested(2) gives "(a (a (a" and depth 2.
std::string nested(int opens) {
  std::string s = "(a";
  for (int k = 0; k < opens; ++k) s += " (a";
  return s;
}

// Fifteen is the ceiling. The sixteenth opening is refused with message 6 and depth stays at 15.
TEST(Grammar, DepthStopsAtFifteen) {
  const MachineTrace fifteen = runMachines(nested(15));
  EXPECT_EQ(fifteen.depth, 15);
  EXPECT_TRUE(fifteen.messages.empty());

  const MachineTrace sixteen = runMachines(nested(16));
  EXPECT_EQ(sixteen.depth, 15);
  EXPECT_EQ(sixteen.messages, (std::vector<std::string>{kMsg6}));
  // The refused "(" still moves on to a name.
  const std::vector<MachineStep> done = sixteen.doneSteps();
  ASSERT_GE(done.size(), 2u);
  EXPECT_EQ(done[done.size() - 2].state, ExpectName);
  EXPECT_EQ(done.back().state, ExpectValueOrOpen);
}

struct GrammarCase {
  const char* name;
  const char* input;
  std::vector<std::string> messages;
  AmiParseState finalState;
  std::int32_t finalDepth;
};

// Each case gives the messages and the final state and depth after the whole input.
// "open_branch_left_open" ends with two branches still open and no message, and
// "errors_do_not_stop" shows parsing going on after each message.
const GrammarCase kGrammar[] = {
    {"open_when_name_expected", "((", {kMsg1}, ExpectName, 0},
    {"open_after_value", "(a 1 (", {kMsg2}, ExpectMoreOrClose, 0},
    {"text_when_paren_expected", "(a 1) b", {kMsg3}, ExpectParen, 0},
    {"close_when_name_expected", "()", {kMsg4}, ExpectName, 0},
    {"close_after_name", "(a)", {kMsg5}, ExpectValueOrOpen, 0},
    {"too_many_close", ")", {kMsg7}, ExpectParen, 0},
    {"close_then_open_sibling", "(r (a 1) (b 2))", {}, ExpectParen, 0},
    {"more_values_stay", "(a 1 2 3)", {}, ExpectParen, 0},
    {"open_branch_left_open", "(r (s (t 1)", {}, ExpectParen, 2},
    {"errors_do_not_stop", "(() x 1)", {kMsg1, kMsg4}, ExpectParen, 0},
};

class GrammarTest : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(GrammarTest, MessagesAndFinalState) {
  const GrammarCase& c = GetParam();
  const MachineTrace t = runMachines(c.input);
  EXPECT_EQ(t.messages, c.messages);
  ASSERT_FALSE(t.steps.empty());
  EXPECT_EQ(t.steps.back().state, c.finalState);
  EXPECT_EQ(t.depth, c.finalDepth);
}

INSTANTIATE_TEST_SUITE_P(Table, GrammarTest, ::testing::ValuesIn(kGrammar),
                         [](const auto& i) { return std::string(i.param.name); });

// With done at 0 no token has completed, so every class and state pair returns the same state,
// leaves depth at 3 and writes no message.
TEST(Grammar, ParserIgnoresCharactersThatCompleteNothing) {
  std::int32_t done = 0;
  std::int32_t depth = 3;
  char buffer[kAmiMessageLimit] = "";
  for (AmiLexClass c : {TokOpen, TokText, TokClose, TokSpace})
    for (AmiParseState s : {ExpectParen, ExpectName, ExpectValueOrOpen, ExpectMoreOrClose})
      EXPECT_EQ(AmiParser(c, s, &done, &depth, buffer, kAmiMessageLimit), s);
  EXPECT_EQ(depth, 3);
  EXPECT_STREQ(buffer, "");
}

}  // namespace
