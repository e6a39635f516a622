// Conversions ignore the process's locale: a host running in a locale with a
// decimal comma still gets 0.5 read from "0.5" and written as "0.5".
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <locale.h>

#include "platform/thread_locale.h"
#include "ami_tree/binder.h"
#include "ami_tree/writer.h"
#include "tests/common/same_bits.h"

namespace {

// Candidate names for a locale with a decimal comma, tried in order because systems spell the same
// locale differently.
const char* const kCommaLocales[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE"};

// Formats 0.5 with "%g", so the result shows the decimal separator of the locale in force for the
// calling thread: "0.5" in the C locale and "0,5" in a comma locale.
std::string formatHalf() {
  char text[32];
  std::snprintf(text, sizeof text, "%g", 0.5);
  return text;
}

class CommaLocaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // setlocale may accept a name whose locale still formats with a point, so each accepted name
    // is checked with formatHalf before the test goes on.
    for (const char* name : kCommaLocales)
      if (std::setlocale(LC_ALL, name) != nullptr) {
        if (formatHalf() == "0,5") return;
      }
    // Puts the global locale back to "C" before skipping, so a half-applied candidate does not
    // leak into later tests.
    std::setlocale(LC_ALL, "C");
    GTEST_SKIP() << "no German locale (de_DE.UTF-8) is installed, so a decimal comma cannot "
                    "be set up; tools/install-deps.sh generates it";
  }
  // Each test ends with the global locale at "C", whatever it switched to.
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(CommaLocaleTest, ParseReadsDecimalPoint) {
  ParamNode leaf = ParamNodeDouble("v", 0.0);
  ArrayVal taps = ArrayValEmpty(ParamDoubleArray);
  ParamNode children[] = {leaf, ParamNodeArray("Taps", &taps)};
  ParamTree root{"r", 2, children};
  TextBuffer message = TextBufferEmpty();
  // The result counts bound values: one for v and two for Taps.
  EXPECT_EQ(ParseTree("(r (v 0.5) (Taps 0.25 1,5))", root, &message), 3);
  // No grammar or binding message was produced, so the message text is never created.
  EXPECT_EQ(message.text, nullptr);
  EXPECT_TRUE(sameBits(children[0].value.d, 0.5));
  ASSERT_EQ(taps.count, 2);
  EXPECT_TRUE(sameBits(static_cast<const double*>(taps.values)[0], 0.25));
  // A comma is no decimal point here: "1,5" reads as 1.
  EXPECT_TRUE(sameBits(static_cast<const double*>(taps.values)[1], 1.0));
  EXPECT_EQ(formatHalf(), "0,5");  // the host's locale is back in force
  FreeTree(root);
}

TEST_F(CommaLocaleTest, WriterWritesDecimalPoint) {
  double values[] = {0.5, -1.25};
  ArrayVal taps = ArrayValEmpty(ParamDoubleArray);
  taps.values = values;
  taps.count = 2;
  ParamNode children[] = {ParamNodeDouble("v", 0.5), ParamNodeArray("Taps", &taps)};
  char* text = GrowTree(ParamTree{"r", 2, children});
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "(r(v 0.5)(Taps 0.5 -1.25))");
  std::free(text);
  EXPECT_EQ(formatHalf(), "0,5");
}

TEST_F(CommaLocaleTest, FormattedMessagesUseDecimalPoint) {
  TextBuffer b = TextBufferEmpty();
  TextAppendf(&b, "%g %.3f", 0.5, 2.25);
  EXPECT_STREQ(b.text, "0.5 2.250");
  TextFree(&b);
}

// The test shows nested scopes restoring in order: leaving the inner one keeps the C locale, and
// leaving the outer one brings the comma locale back.
TEST_F(CommaLocaleTest, ScopeSwitchesAndRestoresThisThread) {
  {
    const CLocaleScope outer;
    EXPECT_TRUE(outer.active());
    EXPECT_EQ(formatHalf(), "0.5");
    {
      const CLocaleScope inner;
      EXPECT_EQ(formatHalf(), "0.5");
    }
    EXPECT_EQ(formatHalf(), "0.5");  // the inner scope restored the outer one's C locale
  }
  EXPECT_EQ(formatHalf(), "0,5");
}

TEST_F(CommaLocaleTest, ThreadLocaleIsRestoredToo) {
  // A host may set a per-thread locale rather than the global one.
  std::setlocale(LC_ALL, "C");
  // The POSIX per-thread locale calls give this thread a comma locale while the global locale
  // stays "C". The parse must still read a point and must leave the thread's locale as it found
  // it.
  locale_t german = static_cast<locale_t>(0);
  for (const char* name : kCommaLocales) {
    german = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
    if (german != static_cast<locale_t>(0)) break;
  }
  ASSERT_NE(german, static_cast<locale_t>(0));
  // uselocale returns the thread locale it replaces, and that value is put back before the locale
  // object is freed.
  const locale_t before = uselocale(german);
  EXPECT_EQ(formatHalf(), "0,5");
  ParamNode leaf = ParamNodeDouble("v", 0.0);
  TextBuffer message = TextBufferEmpty();
  EXPECT_EQ(ParseTree("(r (v 0.5))", ParamTree{"r", 1, &leaf}, &message), 1);
  EXPECT_TRUE(sameBits(leaf.value.d, 0.5));
  EXPECT_EQ(formatHalf(), "0,5");
  uselocale(before);
  freelocale(german);
}

// This test runs without the fixture, so the scope has to report active even when the locale is
// already C.
TEST(CLocaleScope, WorksInTheDefaultLocale) {
  const CLocaleScope scope;
  EXPECT_TRUE(scope.active());
  EXPECT_EQ(formatHalf(), "0.5");
}

}  // namespace
