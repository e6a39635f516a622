// Lexer: words, tokens, quoted text, the "Format" keyword and the quote
// warning, driven together with the grammar machine as ParseTree drives them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ami_tree/lexer.h"
#include "tests/ami_tree/machines_trace.h"
#include "tests/common/named_case.h"

namespace {

using rx_test::operator<<;

// The end of input completes a pending word, so "12" is reported on the last step with no space or
// ")" after it.
TEST(Lexer, WordAtEndOfInputIsCompleted) {
  const MachineTrace t = runMachines("(a 12");
  ASSERT_FALSE(t.steps.empty());
  EXPECT_TRUE(t.steps.back().done);
  EXPECT_EQ(t.steps.back().token, "12");
  EXPECT_EQ(t.steps.back().state, ExpectMoreOrClose);
  EXPECT_TRUE(t.messages.empty());  // an unfinished input says nothing
}

// Tab, CR and LF separate words. A word is reported done only on its last character, so the steps
// on earlier characters such as 'a', 'b' and 'd' are not done.
TEST(Lexer, WordReportedOnceOnItsLastCharacter) {
  const MachineTrace t = runMachines("(abc\tdef\r\nghi)");
  EXPECT_EQ(wordTokens(t), (std::vector<std::string>{"abc", "def", "ghi"}));
  for (const MachineStep& s : t.steps)
    if (s.c == 'a' || s.c == 'b' || s.c == 'd') {
      EXPECT_FALSE(s.done) << s.c;
    }
}

// Vertical tab and bytes of 0x80 and above do not split a word, so they stay in one token with
// their neighbours.
TEST(Lexer, HighBytesAndVerticalTabAreWordCharacters) {
  const MachineTrace t = runMachines("(a \xc3\xa9\v\x80)");
  EXPECT_EQ(wordTokens(t), (std::vector<std::string>{"a", "\xc3\xa9\v\x80"}));
}

// "Format" in name position is dropped without a token, and "Mode" becomes the name. The states
// then match those of a plain "(Mode 2)".
TEST(Lexer, FormatSkippedInNamePosition) {
  const MachineTrace t = runMachines("(Format Mode 2)");
  EXPECT_EQ(wordTokens(t), (std::vector<std::string>{"Mode", "2"}));
  EXPECT_EQ(statesOnTokens(t), (std::vector<AmiParseState>{ExpectName, ExpectValueOrOpen,
                                                           ExpectMoreOrClose, ExpectParen}));
  EXPECT_TRUE(t.messages.empty());
}

// In value position "Format" is kept as an ordinary token.
TEST(Lexer, FormatIsAnOrdinaryValue) {
  const MachineTrace t = runMachines("(Mode Format)");
  EXPECT_EQ(wordTokens(t), (std::vector<std::string>{"Mode", "Format"}));
}

// Only the exact word "Format" is skipped. A lowercase spelling or a longer word is an ordinary
// name.
TEST(Lexer, FormatExceptionIsExactAndCaseSensitive) {
  EXPECT_EQ(wordTokens(runMachines("(format 1)")), (std::vector<std::string>{"format", "1"}));
  EXPECT_EQ(wordTokens(runMachines("(Formats 1)")), (std::vector<std::string>{"Formats", "1"}));
  // Alone before ")", it is never reported, so ")" arrives where a name was expected.
  const MachineTrace t = runMachines("(Format)");
  EXPECT_TRUE(wordTokens(t).empty());
  EXPECT_EQ(t.messages, (std::vector<std::string>{kMsg4}));
}

// In value position a quote opens text that keeps its spaces. The token is reported on the closing
// quote and excludes both quotes, so "PAM 4" has size 5.
TEST(Lexer, QuotedValueKeepsInnerSpace) {
  const MachineTrace t = runMachines("(PAM \"PAM 4\")");
  EXPECT_EQ(wordTokens(t), (std::vector<std::string>{"PAM", "PAM 4"}));
  const std::vector<MachineStep> done = t.doneSteps();
  ASSERT_EQ(done.size(), 4u);
  EXPECT_EQ(done[2].c, '"');  // reported on the closing quote
  EXPECT_EQ(done[2].token.size(), 5u);
  EXPECT_TRUE(t.messages.empty());
}

TEST(Lexer, QuotedTextHoldsParenthesesAndSpaces) {
  const MachineTrace t = runMachines("(a \"(x) y\" z)");
  EXPECT_EQ(wordTokens(t), (std::vector<std::string>{"a", "(x) y", "z"}));
  EXPECT_EQ(t.depth, 0);
  EXPECT_TRUE(t.messages.empty());
}

// No value follows the name, so ")" gets message 5, as it does for "(a)".
TEST(Lexer, EmptyQuotesGiveNoValue) {
  const MachineTrace t = runMachines("(a \"\")");
  EXPECT_EQ(wordTokens(t), (std::vector<std::string>{"a"}));
  // The empty pair completes a token of class TokSpace, which nobody binds.
  const std::vector<MachineStep> done = t.doneSteps();
  ASSERT_EQ(done.size(), 4u);
  EXPECT_EQ(done[2].lexClass, TokSpace);
  EXPECT_EQ(t.messages, (std::vector<std::string>{kMsg5}));
}

// Under the default policy a quote arriving in name position is not opened. Each such quote adds a
// warning built from the input that remains from that quote on.
TEST(Lexer, QuoteRightAfterNameIsIgnoredWithWarning) {
  const MachineTrace t = runMachines("(a\"b\")");
  EXPECT_EQ(t.messages, (std::vector<std::string>{quoteWarning("\"b\")"), quoteWarning("\")")}));
  // The word after the ignored quote is a token of its own, without the quote.
  EXPECT_EQ(wordTokens(t), (std::vector<std::string>{"a", "b"}));
}

TEST(Lexer, WordRightAfterClosingQuoteStartsANewToken) {
  // The closing quote ends its token, so "de" directly after it becomes a separate word.
  const MachineTrace t = runMachines("(a \"bc\"de)");
  EXPECT_EQ(wordTokens(t), (std::vector<std::string>{"a", "bc", "de"}));
}

TEST(Lexer, QuoteInNamePositionIsIgnored) {
  // With the default policy both quotes in name position are ignored and warned, so no quoted text
  // is ever open and inQuote ends at 0.
  const MachineTrace t = runMachines("( \"a\" 1)");
  EXPECT_EQ(t.messages, (std::vector<std::string>{quoteWarning("\"a\" 1)"),
                                                  quoteWarning("\" 1)")}));
  EXPECT_EQ(wordTokens(t), (std::vector<std::string>{"a", "1"}));
  EXPECT_EQ(t.inQuote, 0);
}

// Before the first "(" a quote is likewise ignored with a warning. The word "x" after it then gets
// message 3.
TEST(Lexer, QuoteBeforeFirstParenIsIgnored) {
  const MachineTrace t = runMachines(" \"x");
  ASSERT_EQ(t.messages.size(), 2u);
  EXPECT_EQ(t.messages[0], quoteWarning("\"x"));
  EXPECT_EQ(t.messages[1], kMsg3);
}

// kAmiQuoteLenient lets a quote open in name position, so a name can hold a space and no warning
// is given.
TEST(Lexer, LenientPolicyOpensQuotesInNamePosition) {
  const MachineTrace t = runMachines("( \"a b\" 1)", kAmiQuoteLenient);
  EXPECT_TRUE(t.messages.empty());
  EXPECT_EQ(wordTokens(t), (std::vector<std::string>{"a b", "1"}));
}

// An unclosed quote leaves inQuote at 1 at the end. Its text is never reported, and no message
// says so.
TEST(Lexer, InputEndingInsideQuotesSaysNothing) {
  const MachineTrace t = runMachines("(a \"open (b");
  EXPECT_TRUE(t.messages.empty());
  EXPECT_EQ(t.inQuote, 1);
  EXPECT_EQ(wordTokens(t), (std::vector<std::string>{"a"}));
}

}  // namespace
