// The growable text of messages and output strings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ami_tree/text_buffer.h"

namespace {

// Appending null succeeds without creating a text. Length always matches strlen of the text.
TEST(TextBuffer, StartsAbsentAndGrows) {
  TextBuffer b = TextBufferEmpty();
  EXPECT_EQ(b.text, nullptr);
  EXPECT_TRUE(TextAppend(&b, nullptr));
  EXPECT_EQ(b.text, nullptr);
  EXPECT_TRUE(TextAppend(&b, "ab"));
  EXPECT_TRUE(TextAppendN(&b, "cdXYZ", 2));
  EXPECT_TRUE(TextAppendf(&b, "[%d %s %g]", -3, "s", 1e6));
  EXPECT_STREQ(b.text, "abcd[-3 s 1e+06]");
  EXPECT_EQ(b.length, std::strlen(b.text));
  TextFree(&b);
  EXPECT_EQ(b.text, nullptr);
  EXPECT_EQ(b.length, 0u);
}

// Appending "" creates a present, empty text, unlike appending null, which leaves the text absent.
TEST(TextBuffer, EmptyAppendMakesEmptyText) {
  TextBuffer b = TextBufferEmpty();
  EXPECT_TRUE(TextAppend(&b, ""));
  ASSERT_NE(b.text, nullptr);
  EXPECT_STREQ(b.text, "");
  TextFree(&b);
}

// Formatted text of 70000 characters is still appended whole. Capacity always leaves room for the
// terminating NUL.
TEST(TextBuffer, LongFormattedTextIsWhole) {
  TextBuffer b = TextBufferEmpty();
  const std::string big(70000, 'q');
  EXPECT_TRUE(TextAppendf(&b, "<%s>", big.c_str()));
  EXPECT_TRUE(TextAppendf(&b, "%s", big.c_str()));
  EXPECT_EQ(std::string(b.text), "<" + big + ">" + big);
  EXPECT_GE(b.capacity, b.length + 1);
  TextFree(&b);
}

// TextRelease hands the text to the caller, who frees it, and resets the buffer. A second release
// therefore yields null.
TEST(TextBuffer, ReleaseHandsOverAndEmpties) {
  TextBuffer b = TextBufferEmpty();
  TextAppend(&b, "kept");
  char* text = TextRelease(&b);
  EXPECT_EQ(b.text, nullptr);
  EXPECT_EQ(b.length, 0u);
  EXPECT_STREQ(text, "kept");
  std::free(text);
  EXPECT_EQ(TextRelease(&b), nullptr);
}

// A null buffer makes every append return false, and TextFree and TextRelease do nothing.
TEST(TextBuffer, NullBufferIsHarmless) {
  EXPECT_FALSE(TextAppend(nullptr, "x"));
  EXPECT_FALSE(TextAppendN(nullptr, "x", 1));
  EXPECT_FALSE(TextAppendf(nullptr, "x"));
  TextFree(nullptr);
  EXPECT_EQ(TextRelease(nullptr), nullptr);
}

}  // namespace
