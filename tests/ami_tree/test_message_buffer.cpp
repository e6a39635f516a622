// The machines' message buffer: a message is appended whole or dropped whole,
// never truncated, never written beyond the limit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ami_tree/message_buffer.h"
#include "tests/ami_tree/machines_trace.h"
#include "tests/common/named_case.h"

namespace {

using rx_test::operator<<;

// Calls AmiLexer once with a quote as the current character in name position. The lexer ignores
// the quote, completes no token and may write one quote warning into buffer. The function returns
// what buffer then holds.
std::string lexQuoteInNamePosition(const std::string& rest, std::vector<char>* buffer,
                                   std::int32_t limit) {
  InLineString token{nullptr, 0};
  std::int32_t inQuote = 0;
  std::int32_t done = 0;
  AmiLexer(rest.c_str(), TokSpace, ExpectName, &token, &inQuote, &done, buffer->data(), limit);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(inQuote, 0);
  return std::string(buffer->data());
}

// The warning is 49 fixed characters plus the rest of the input. 49 + 206 = 255 characters, which
// with its NUL fills exactly kAmiMessageLimit.
TEST(MessageBuffer, QuoteWarningFitsUpTo206CharactersOfRest) {
  const std::string rest = "\"" + std::string(205, 'x');  // 206 characters with the quote
  std::vector<char> buffer(kAmiMessageLimit, '\0');
  const std::string got = lexQuoteInNamePosition(rest, &buffer, kAmiMessageLimit);
  EXPECT_EQ(got, quoteWarning(rest));
  EXPECT_EQ(got.size(), 255u);
}

// 49 + 207 = 256 characters leaves no room for the NUL, so nothing at all is written rather than a
// cut-off message.
TEST(MessageBuffer, QuoteWarningDroppedWholeFrom207Characters) {
  const std::string rest = "\"" + std::string(206, 'x');
  std::vector<char> buffer(kAmiMessageLimit, '\0');
  EXPECT_EQ(lexQuoteInNamePosition(rest, &buffer, kAmiMessageLimit), "");
}

// A rest far longer than the limit still writes nothing, and nothing is written past the buffer.
TEST(MessageBuffer, HundredKilobyteRestNeverOverruns) {
  const std::string rest = "\"" + std::string(100 * 1024, 'y');
  std::vector<char> buffer(kAmiMessageLimit, '\0');
  EXPECT_EQ(lexQuoteInNamePosition(rest, &buffer, kAmiMessageLimit), "");
}

TEST(MessageBuffer, MessageAppendedOnlyWhenItFitsBesideHeldText) {
  // Held text of 186 characters: message 7 (53 characters) fits (239 < 256).
  std::vector<char> buffer(kAmiMessageLimit, '\0');
  const std::string held(186, 'h');
  std::memcpy(buffer.data(), held.c_str(), held.size() + 1);
  std::int32_t done = 1;
  std::int32_t depth = 0;
  AmiParser(TokClose, ExpectParen, &done, &depth, buffer.data(), kAmiMessageLimit);
  EXPECT_EQ(std::string(buffer.data()), held + kMsg7);

  // Held text of 203: 203 + 53 = 256 is not below the limit, so it is dropped.
  const std::string fuller(203, 'h');
  std::memcpy(buffer.data(), fuller.c_str(), fuller.size() + 1);
  AmiParser(TokClose, ExpectParen, &done, &depth, buffer.data(), kAmiMessageLimit);
  EXPECT_EQ(std::string(buffer.data()), fuller);
}

// With no NUL inside the limit the held length cannot be known. The buffer is treated as full and
// all 16 bytes stay as they were.
TEST(MessageBuffer, UnterminatedBufferCountsAsFull) {
  std::vector<char> buffer(16, 'z');  // no NUL within the limit
  std::int32_t done = 1;
  std::int32_t depth = 0;
  AmiParser(TokClose, ExpectParen, &done, &depth, buffer.data(), 16);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(16, 'z'));
}

// Message 7 needs 53 characters, far more than a limit of 8, so it is dropped. AmiAppendMessage
// refuses a zero limit and a null buffer.
TEST(MessageBuffer, SmallLimitDropsEverything) {
  std::vector<char> buffer(8, '\0');
  std::int32_t done = 1;
  std::int32_t depth = 0;
  AmiParser(TokClose, ExpectParen, &done, &depth, buffer.data(), 8);
  EXPECT_STREQ(buffer.data(), "");
  EXPECT_FALSE(AmiAppendMessage(buffer.data(), 0, "a", nullptr, 0, nullptr));
  EXPECT_FALSE(AmiAppendMessage(nullptr, 8, "a", nullptr, 0, nullptr));
}

}  // namespace
