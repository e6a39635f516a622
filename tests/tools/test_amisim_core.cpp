// The host program's building blocks: transforms, sequences, file readers,
// the embedded channel and the two analyses.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/named_case.h"
#include "tools/amisim/ami_file.h"
#include "tools/amisim/channel.h"
#include "tools/amisim/fft.h"
#include "tools/amisim/options.h"
#include "tools/amisim/prbs.h"
#include "tools/amisim/stat_analysis.h"
#include "tools/amisim/wave_analysis.h"

namespace amisim {
namespace {

using rx_test::operator<<;

// Lets every parameterised suite below name its instances by the case's name field.
template <typename T>
std::string caseName(const ::testing::TestParamInfo<T>& info) {
  return info.param.name;
}

// ---- FFT and convolution -------------------------------------------------

struct FftCase {
  const char* name;
  std::size_t n;
};
// Powers of two serve the convolver; other sizes take KissFFT's other radices.
const FftCase kFftSizes[] = {{"pow2_16", 16}, {"mixed_12", 12}, {"prime_7", 7}, {"one", 1}};
class FftTest : public ::testing::TestWithParam<FftCase> {};

TEST_P(FftTest, MatchesTheDefiningSum) {
  const std::size_t n = GetParam().n;
  // The reference is the defining DFT sum, which costs O(n^2), with the forward sign exp(-2 pi i k
  // i / n).
  std::vector<std::complex<double>> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = {std::sin(0.7 * i) + 0.1 * i, std::cos(1.3 * i)};
  std::vector<std::complex<double>> want(n);
  for (std::size_t k = 0; k < n; ++k)
    for (std::size_t i = 0; i < n; ++i)
      want[k] += x[i] * std::polar(1.0, -2.0 * M_PI * static_cast<double>(k * i) / n);
  FftPlan plan(n);
  std::vector<std::complex<double>> got = x;
  plan.forward(got.data());
  for (std::size_t k = 0; k < n; ++k) EXPECT_LT(std::abs(got[k] - want[k]), 1e-12) << k;
  // The round trip is compared with x itself, so inverse must include the 1/n scaling. For n = 1
  // both transforms leave the single value as it is.
  plan.inverse(got.data());
  for (std::size_t i = 0; i < n; ++i) EXPECT_LT(std::abs(got[i] - x[i]), 1e-14) << i;
}
INSTANTIATE_TEST_SUITE_P(AmisimSizes, FftTest, ::testing::ValuesIn(kFftSizes), caseName<FftCase>);

struct ConvolveCase {
  const char* name;
  std::size_t kernel;  // kernel length
  std::size_t calls;   // process() calls streamed
};
const ConvolveCase kConvolve[] = {
    {"single_tap", 1, 2},
    {"short", 3, 3},
    {"odd_long", 257, 2},
    {"long", 1000, 3},
};
class ConvolveTest : public ::testing::TestWithParam<ConvolveCase> {};

// Streaming overlap-add equals the direct sum, across the two halves of a
// call and across calls.
TEST_P(ConvolveTest, StreamEqualsDirectSum) {
  const ConvolveCase& c = GetParam();
  std::vector<double> kernel(c.kernel);
  // A decaying cosine, so the taps differ from one another and the long kernels end small.
  for (std::size_t i = 0; i < c.kernel; ++i) kernel[i] = std::exp(-0.01 * i) * std::cos(0.3 * i);
  OverlapAddConvolver conv(kernel);
  // The input is a whole number of calls, each exactly callLength() samples, since process()
  // consumes and produces one call length at a time.
  const std::size_t n = conv.callLength() * c.calls;
  std::vector<double> in(n);
  // Values cycle through (0..12) / 6 - 1, from -1 to 1. For i = 1, 7919 mod 13 = 2 gives -2/3.
  for (std::size_t i = 0; i < n; ++i) in[i] = ((i * 7919) % 13) / 6.0 - 1.0;
  std::vector<double> out(n);
  for (std::size_t k = 0; k < c.calls; ++k)
    conv.process(in.data() + k * conv.callLength(), out.data() + k * conv.callLength());
  // want is indexed only up to n, the length that was streamed.
  const std::vector<double> want = convolveDirect(in, kernel);
  double worst = 0.0;
  for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, std::fabs(out[i] - want[i]));
  EXPECT_LT(worst, 1e-11);
}
INSTANTIATE_TEST_SUITE_P(AmisimLengths, ConvolveTest, ::testing::ValuesIn(kConvolve),
                         caseName<ConvolveCase>);

TEST(AmisimFft, PowerOfTwoHelpers) {
  EXPECT_TRUE(isPowerOfTwo(1));
  EXPECT_TRUE(isPowerOfTwo(4096));
  EXPECT_FALSE(isPowerOfTwo(0));
  EXPECT_FALSE(isPowerOfTwo(96));
  // nextPowerOfTwo(0) is 1. A value above the largest power of two that fits in size_t gives 0.
  EXPECT_EQ(nextPowerOfTwo(0), 1u);
  EXPECT_EQ(nextPowerOfTwo(1025), 2048u);
  EXPECT_EQ(nextPowerOfTwo(~std::size_t{0}), 0u);
}

// ---- Sequences and symbols ------------------------------------------------

struct PrbsCase {
  const char* name;
  // order is the register length and tap the second feedback position: each bit equals the XOR of
  // the bits order and tap places earlier.
  std::uint32_t order, tap;
};
const PrbsCase kPrbs[] = {
    {"prbs7", 7, 6}, {"prbs15", 15, 14}, {"prbs23", 23, 18}, {"prbs31", 31, 28}};
// PRBS31's period of 2^31 - 1 bits is too long to walk in a test.
const PrbsCase kPrbsPeriod[] = {{"prbs7", 7, 6}, {"prbs15", 15, 14}, {"prbs23", 23, 18}};

class PrbsTest : public ::testing::TestWithParam<PrbsCase> {};
TEST_P(PrbsTest, FollowsItsPolynomial) {
  const PrbsCase& c = GetParam();
  Prbs p;
  // The seed has bits above every order tested here, and the sequence must still obey the
  // recurrence.
  ASSERT_TRUE(makePrbs(c.order, 0x1234567u, &p));
  std::vector<int> bits(5000);
  for (int& b : bits) b = nextBit(p);
  // The check starts at n = order, the first index for which both earlier bits exist.
  for (std::size_t n = c.order; n < bits.size(); ++n)
    ASSERT_EQ(bits[n], bits[n - c.order] ^ bits[n - c.tap]) << n;
}
INSTANTIATE_TEST_SUITE_P(AmisimOrders, PrbsTest, ::testing::ValuesIn(kPrbs), caseName<PrbsCase>);

class PrbsPeriodTest : public ::testing::TestWithParam<PrbsCase> {};
TEST_P(PrbsPeriodTest, IsMaximal) {
  const PrbsCase& c = GetParam();
  Prbs p;
  ASSERT_TRUE(makePrbs(c.order, 1, &p));
  const std::uint32_t start = p.state;
  // A maximal sequence of order n repeats after 2^n - 1 bits. For PRBS7 that is 127 bits, 64 of
  // them ones.
  const std::uint64_t period = (std::uint64_t{1} << c.order) - 1;
  std::uint64_t ones = 0;
  for (std::uint64_t i = 1; i <= period; ++i) {
    ones += static_cast<std::uint64_t>(nextBit(p));
    // The state may equal the start only after the full period, so any shorter cycle fails here.
    if (i < period) {
      ASSERT_NE(p.state, start) << "repeats after " << i;
    }
  }
  EXPECT_EQ(p.state, start);
  EXPECT_EQ(ones, (period + 1) / 2);  // a maximal sequence has one more 1 than 0s
}
INSTANTIATE_TEST_SUITE_P(AmisimOrders, PrbsPeriodTest, ::testing::ValuesIn(kPrbsPeriod),
                         caseName<PrbsCase>);

TEST(AmisimPrbs, RejectsOtherOrdersAndTheZeroSeed) {
  Prbs p;
  // Only the orders 7, 15, 23 and 31 are offered, so 9 and 0 are refused.
  EXPECT_FALSE(makePrbs(9, 1, &p));
  EXPECT_FALSE(makePrbs(0, 1, &p));
  ASSERT_TRUE(makePrbs(7, 0x80u, &p));  // only zeros in the register's bits
  // 0x80 sets only bit 7, outside a 7-bit register, so the seed leaves the register empty.
  // makePrbs must then start from a nonzero state, because an all-zero register of this kind stays
  // zero forever.
  EXPECT_NE(p.state, 0u);
}

TEST(AmisimSymbols, GrayCodeAndLevels) {
  // grayLevel must invert grayBits, and adjacent levels must differ in exactly one of the two
  // bits, so a one-level slip costs one bit.
  for (int level = 0; level < 4; ++level) {
    int h, l;
    grayBits(level, &h, &l);
    EXPECT_EQ(grayLevel(h, l), level);
    if (level > 0) {
      int h0, l0;
      grayBits(level - 1, &h0, &l0);
      EXPECT_EQ((h != h0) + (l != l0), 1) << "neighbours differ in one bit";
    }
  }
  // levelValue spreads the levels evenly over -1 to 1: PAM4 levels 0 to 3 map to -1, -1/3, 1/3 and
  // 1.
  EXPECT_EQ(levelValue(0, 2), -1.0);
  EXPECT_EQ(levelValue(1, 2), 1.0);
  EXPECT_EQ(levelValue(1, 4), -1.0 / 3.0);
  EXPECT_EQ(levelValue(3, 4), 1.0);
}

// ---- .ami files and parameter strings ------------------------------------

const char* const kAmi = R"((toy
  (Description "A toy model (with parentheses in quotes).")
  (Reserved_Parameters
    (AMI_Version (Usage Info) (Type String) (Value "7.1"))
    (Modulation (Usage In) (Type String) (List "NRZ" "PAM4") (Default "NRZ")))
  (Model_Specific
    (EQ
      (Description "branch")
      (Mode (Usage In) (Type Integer) (List 0 1) (Default 1))
      (Gain (Usage InOut) (Type Float) (Range 0.5 -1 2))
      (Old (Usage In) (Type Float) (Format Range 3 0 10))
      (Seen (Usage Out) (Type Float) (Range 0 0 1)))
    (Silent (Info (Usage Info) (Type Integer) (Value 4)))
    (Flag (Usage In) (Type Boolean) (List True False) (Default False))
    (Name (Usage In) (Type String) (Default "x y"))))
)";

TEST(AmisimAmiFile, ReadsParametersWithPathsUsageAndDefaults) {
  AmiFile f;
  std::string error;
  ASSERT_TRUE(parseAmiText(kAmi, &f, &error)) << error;
  EXPECT_EQ(f.root, "toy");
  EXPECT_EQ(f.description, "A toy model (with parentheses in quotes).");
  // The nine are AMI_Version, Modulation, the four under EQ, Silent's Info, Flag and Name. Paths
  // join branch names with dots but leave out Reserved_Parameters, hence "Modulation" and not
  // "Reserved_Parameters.Modulation".
  ASSERT_EQ(f.parameters.size(), 9u);
  const AmiParameter* mode = findParameter(f, "EQ.Mode");
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->usage, AmiUsage::In);
  EXPECT_EQ(mode->format, AmiFormat::List);
  EXPECT_EQ(mode->defaultValue.text, "1");
  const AmiParameter* gain = findParameter(f, "EQ.Gain");
  ASSERT_NE(gain, nullptr);
  // (Range 0.5 -1 2) lists the default first, then min and max.
  EXPECT_EQ(gain->format, AmiFormat::Range);
  EXPECT_EQ(gain->min, -1.0);
  EXPECT_EQ(gain->max, 2.0);
  EXPECT_EQ(gain->defaultValue.text, "0.5");
  const AmiParameter* old = findParameter(f, "EQ.Old");
  ASSERT_NE(old, nullptr);
  // The older (Format Range 3 0 10) form is read the same way, with 3 as the default.
  EXPECT_EQ(old->format, AmiFormat::Range);
  EXPECT_EQ(old->defaultValue.text, "3");
  const AmiParameter* modulation = findParameter(f, "Modulation");
  ASSERT_NE(modulation, nullptr);
  EXPECT_TRUE(modulation->reserved);
  EXPECT_EQ(findParameter(f, "Reserved_Parameters.Modulation"), nullptr);
}

TEST(AmisimAmiFile, BuildsTheStringASimulatorSends) {
  AmiFile f;
  std::string error;
  ASSERT_TRUE(parseAmiText(kAmi, &f, &error)) << error;
  int count = 0;
  // Only parameters sent to the model appear: the six In and InOut ones. The Info parameters
  // (AMI_Version, Silent.Info) and the Out parameter Seen are left out, string values are quoted,
  // branches nest, and count reports how many were written.
  EXPECT_EQ(
      buildParameterString(f, {}, &count),
      "(toy (Modulation \"NRZ\") (EQ (Mode 1) (Gain 0.5) (Old 3)) (Flag False) (Name \"x y\"))");
  EXPECT_EQ(count, 6);
  AmiToken pam4{"PAM4", false}, zero{"0", false};
  // Overrides are keyed by full path and replace only those values, keeping the order of the file.
  EXPECT_EQ(
      buildParameterString(f, {{"Modulation", pam4}, {"EQ.Mode", zero}}, &count),
      "(toy (Modulation \"PAM4\") (EQ (Mode 0) (Gain 0.5) (Old 3)) (Flag False) (Name \"x y\"))");
}

struct BadAmiCase {
  const char* name;
  const char* text;
  const char* error;  // expected part of the reason
};
// Each text must be refused with a reason that contains the error part. Lines count from 1 and
// nested items are named by path, as in B.A. In the deep case the parser stops at the first '('
// where a name should be, before depth matters.
const BadAmiCase kBadAmi[] = {
    {"empty", "", "must start with '('"},
    {"unclosed_item", "(m\n (A (Usage In) (Type Float) (Range 0 0 1))\n",
     "line 1: item m is not closed"},
    {"unclosed_quote", "(m (Description \"open\n))", "line 1: quoted text is not closed"},
    {"text_after_root", "(m) x", "text after the root item"},
    {"no_usage", "(m (A (Type Float) (Range 0 0 1)))", "A: needs (Usage"},
    {"bad_usage", "(m (A (Usage Sometimes) (Type Float) (Range 0 0 1)))",
     "unknown Usage Sometimes"},
    {"bad_type", "(m (A (Usage In) (Type Complex) (Range 0 0 1)))", "unknown Type Complex"},
    {"no_format", "(m (A (Usage In) (Type Float)))", "needs (Value ...)"},
    {"range_reversed", "(m (A (Usage In) (Type Float) (Range 0 1 -1)))",
     "three numbers, min <= max"},
    {"range_text", "(m (A (Usage In) (Type Float) (Range 0 low 1)))", "three numbers"},
    {"default_outside_list", "(m (A (Usage In) (Type Integer) (List 0 1) (Default 2)))",
     "default 2 is not allowed"},
    {"default_outside_range", "(m (B (A (Usage In) (Type Float) (Range 5 0 1))))",
     "B.A: default 5"},
    {"quoted_name", "(\"m\")", "must start with a name"},
    {"deep", "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((",
     "must start with a name"},
};
class BadAmiTest : public ::testing::TestWithParam<BadAmiCase> {};
TEST_P(BadAmiTest, RefusedWithAReason) {
  AmiFile f;
  std::string error;
  EXPECT_FALSE(parseAmiText(GetParam().text, &f, &error));
  EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}
INSTANTIATE_TEST_SUITE_P(AmisimFiles, BadAmiTest, ::testing::ValuesIn(kBadAmi),
                         caseName<BadAmiCase>);

TEST(AmisimAmiFile, DeepNestingIsRefusedNotOverflowed) {
  std::string text;
  // All 100000 nested items start with a name, unlike the deep case above, so only a depth limit
  // stops the parser. Recursion over that many levels would risk exhausting the stack.
  for (int i = 0; i < 100000; ++i) text += "(a ";
  AmiFile f;
  std::string error;
  EXPECT_FALSE(parseAmiText(text, &f, &error));
  EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
}

struct AllowedCase {
  const char* name;
  const char* parameter;
  const char* value;
  bool allowed;
};
// Lists compare numbers by value, so 1.0 matches the Integer 1. Ranges include both ends and
// refuse text and NaN, Boolean values are case-sensitive, a string may hold anything but a double
// quote, and a String list accepts only its members.
const AllowedCase kAllowed[] = {
    {"list_member", "EQ.Mode", "0", true},       {"list_other", "EQ.Mode", "2", false},
    {"list_as_float", "EQ.Mode", "1.0", true},   {"range_low", "EQ.Gain", "-1", true},
    {"range_high", "EQ.Gain", "2", true},        {"range_above", "EQ.Gain", "2.0000001", false},
    {"range_text", "EQ.Gain", "big", false},     {"range_nan", "EQ.Gain", "nan", false},
    {"bool_true", "Flag", "True", true},         {"bool_lower", "Flag", "true", false},
    {"string_any", "Name", "anything", true},    {"string_quote", "Name", "a\"b", false},
    {"string_list", "Modulation", "PAM4", true}, {"string_not_listed", "Modulation", "PAM8", false},
};
class AllowedTest : public ::testing::TestWithParam<AllowedCase> {};
TEST_P(AllowedTest, ByFormat) {
  AmiFile f;
  std::string error;
  ASSERT_TRUE(parseAmiText(kAmi, &f, &error)) << error;
  const AmiParameter* p = findParameter(f, GetParam().parameter);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(valueAllowed(*p, AmiToken{GetParam().value, false}), GetParam().allowed);
}
INSTANTIATE_TEST_SUITE_P(AmisimValues, AllowedTest, ::testing::ValuesIn(kAllowed),
                         caseName<AllowedCase>);

struct FlattenCase {
  const char* name;
  const char* text;
  std::vector<std::pair<std::string, std::string>> want;
};
// Output strings are read leniently. Leaf paths join with dots, numeric keys too (TapWeights.3),
// several values join with spaces, and quotes are stripped. Reading stops at the first structural
// problem but keeps leaves already closed, and text that never opens an item gives an empty list.
const FlattenCase kFlatten[] = {
    {"output_tree",
     "(LP_rx(DFECDR(Phase 0.5)(TapWeights(3 0.01)(4 -0.02))))",
     {{"DFECDR.Phase", "0.5"}, {"DFECDR.TapWeights.3", "0.01"}, {"DFECDR.TapWeights.4", "-0.02"}}},
    {"quoted_and_several", "(m (A \"x y\") (B 1 2 3))", {{"A", "x y"}, {"B", "1 2 3"}}},
    {"unbalanced", "(m (A 1) (B 2", {{"A", "1"}}},
    {"too_many_closes", "(m (A 1))))) (B 2)", {{"A", "1"}}},
    {"empty", "", {}},
    {"no_parentheses", "just words", {}},
    {"open_quote", "(m (A \"never closed", {}},
};
class FlattenTest : public ::testing::TestWithParam<FlattenCase> {};
TEST_P(FlattenTest, Leniently) {
  EXPECT_EQ(flattenParameterString(GetParam().text), GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(AmisimStrings, FlattenTest, ::testing::ValuesIn(kFlatten),
                         caseName<FlattenCase>);

// ---- Impulse CSV -----------------------------------------------------------

TEST(AmisimImpulseCsv, ReadsHeaderCommentsAndAggressors) {
  Channel c;
  std::string error;
  // The first line is a comment and the second a header of names. Rows may separate fields by
  // comma, semicolon or tab, and the trailing blank line is ignored. The time column only sets
  // sampleInterval (1e-12 from the first two times), columns[0] is the victim and the rest are
  // aggressors.
  ASSERT_TRUE(
      parseImpulseCsv("# made by hand\ntime,victim,aggr\n0,1,0.5\n1e-12;2;0.25\n"
                      "2e-12\t3\t0\n\n",
                      &c, &error))
      << error;
  EXPECT_DOUBLE_EQ(c.sampleInterval, 1e-12);
  ASSERT_EQ(c.columns.size(), 2u);
  EXPECT_EQ(c.columns[0], (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(c.columns[1], (std::vector<double>{0.5, 0.25, 0}));
}

struct BadCsvCase {
  const char* name;
  const char* text;
  const char* error;
};
// Times must rise in one even step: 0, 1, 3, 4 has steps 1, 2, 1 and is refused. Only the first
// line may be a header, so a later text row is reported by its line number, 3.
const BadCsvCase kBadCsv[] = {
    {"empty", "", "at least two rows"},
    {"one_row", "0,1\n", "at least two rows"},
    {"second_header", "t,v\n0,1\nx,y\n", "line 3: not a row of numbers"},
    {"time_only", "0\n1\n", "line 1: needs a time and a victim value"},
    {"ragged", "0,1,2\n1,1\n", "line 2: 2 fields where the first row has 3"},
    {"not_finite", "0,1\n1,nan\n", "line 2: value is not finite"},
    {"falling_time", "1,1\n0,1\n", "times must rise"},
    {"uneven_time", "0,1\n1,1\n3,1\n4,1\n", "evenly spaced"},
    {"trailing_text", "0,1\n1,2x\n", "line 2: not a row of numbers"},
};
class BadCsvTest : public ::testing::TestWithParam<BadCsvCase> {};
TEST_P(BadCsvTest, RefusedWithTheLine) {
  Channel c;
  std::string error;
  EXPECT_FALSE(parseImpulseCsv(GetParam().text, &c, &error));
  EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}
INSTANTIATE_TEST_SUITE_P(AmisimFiles, BadCsvTest, ::testing::ValuesIn(kBadCsv),
                         caseName<BadCsvCase>);

TEST(AmisimImpulseCsv, ResamplingKeepsAStraightLineStraight) {
  Channel c;
  c.sampleInterval = 2.0;
  c.columns = {{0, 2, 4, 6, 8}};
  const Channel r = resampleChannel(c, 0.5);
  ASSERT_EQ(r.columns[0].size(), 17u);
  for (std::size_t i = 0; i < 17; ++i) EXPECT_DOUBLE_EQ(r.columns[0][i], 0.5 * i);
  EXPECT_EQ(resampleChannel(c, 2.0).columns[0], c.columns[0]);
}

// ---- Embedded channel --------------------------------------------------------

struct LineCase {
  const char* name;
  double lossDb, nyquist;  // sized to this loss [dB] at this frequency [Hz]
  double impedance;        // [ohm], between 100 ohm ends
};
const LineCase kLines[] = {{"default", 12, 2.5e9, 100},
                           {"low_loss_fast", 3, 8e9, 100},
                           {"lossy_slow", 25, 1e9, 100},
                           {"mismatched_85_ohm", 12, 2.5e9, 85}};
class LineTest : public ::testing::TestWithParam<LineCase> {};

// Causal (silent before the flight delay), passive (DC gain at most 1), the
// stated loss at the sizing frequency, and loss that rises with frequency.
TEST_P(LineTest, IsCausalPassiveAndHasItsLoss) {
  LineParameters line;
  line.impedance = GetParam().impedance;
  // The step gives 32 samples per UI, the UI being 1 / (2 nyquist). For the default 2.5 GHz that
  // is 200 ps and a 6.25 ps step. lineLengthForLoss then sizes the line so that its stated loss
  // falls at that frequency.
  line.sampleInterval = 1.0 / (2.0 * GetParam().nyquist) / 32.0;
  line.length = lineLengthForLoss(line, GetParam().lossDb, GetParam().nyquist);
  Channel c;
  std::string error;
  ASSERT_TRUE(makeLineChannel(line, &c, &error)) << error;
  ASSERT_EQ(c.columns.size(), 1u);
  const std::size_t delayRows =
      static_cast<std::size_t>(std::lround(line.length / line.velocity / c.sampleInterval));
  for (std::size_t i = 0; i < delayRows; ++i) ASSERT_EQ(c.columns[0][i], 0.0) << i;
  const double dc = channelDcGain(c);
  // The DC gain must lie between 0.95 and 1 + 1e-9, the 1e-9 leaving room for rounding.
  EXPECT_LE(dc, 1.0 + 1e-9);
  EXPECT_GT(dc, 0.95);
  // Between mismatched ends the reflections ripple the loss by up to
  // 20 log10((1 + G^2) / (1 - G^2)); G = 0.08 for 85 ohm.
  const double ripple = GetParam().impedance == 100 ? 0.0 : 0.12;
  // The tolerance is 2% of the loss plus 0.05 dB plus the ripple: 0.29 dB for the default 12 dB.
  EXPECT_NEAR(-channelGainDb(c, GetParam().nyquist), GetParam().lossDb,
              0.02 * GetParam().lossDb + 0.05 + ripple);
  // Strictly falling gain is checked only on matched lines, in steps of nyquist / 8 up to twice
  // the Nyquist frequency, because reflections can make the mismatched line's gain rise between
  // steps.
  if (ripple == 0.0) {
    double previous = channelGainDb(c, 0.0);
    for (double f = GetParam().nyquist / 8; f <= 2 * GetParam().nyquist;
         f += GetParam().nyquist / 8) {
      const double g = channelGainDb(c, f);
      EXPECT_LT(g, previous) << f;
      previous = g;
    }
  }
}
INSTANTIATE_TEST_SUITE_P(AmisimLines, LineTest, ::testing::ValuesIn(kLines), caseName<LineCase>);

// The line is physical: its loss at a frequency is the same whatever the
// grid (so whatever the bit rate), and follows sqrt(f) and f.
TEST(AmisimLine, LossAtAFrequencyDoesNotDependOnTheGrid) {
  LineParameters line;
  // These two points fix the law: per unit length, skinLoss scales with sqrt(f / 1 GHz) and
  // dielectricLoss with f / 1 GHz, since 4 GHz doubles the first and quadruples the second. At
  // 1e18 Hz the loss is held at 300 dB.
  EXPECT_DOUBLE_EQ(lineLossDb(line, 1e9), line.length * (line.skinLoss + line.dielectricLoss));
  EXPECT_DOUBLE_EQ(lineLossDb(line, 4e9),
                   line.length * (2 * line.skinLoss + 4 * line.dielectricLoss));
  EXPECT_DOUBLE_EQ(lineLossDb(line, 1e18), 300.0);
  std::vector<double> loss;
  for (double bitRate : {5e9, 10e9, 28e9, 56e9}) {
    // The step 1 / (32 bitRate) runs from 6.25 ps at 5 Gb/s down to about 0.56 ps at 56 Gb/s. The
    // loss at 2.5 GHz must still stay within 0.05 dB of the formula.
    line.sampleInterval = 1.0 / bitRate / 32;
    Channel c;
    std::string error;
    ASSERT_TRUE(makeLineChannel(line, &c, &error)) << error;
    loss.push_back(-channelGainDb(c, 2.5e9));
  }
  for (double l : loss) EXPECT_NEAR(l, lineLossDb(line, 2.5e9), 0.05);
}

TEST(AmisimLine, RefusesUnusableParameters) {
  Channel c;
  std::string error;
  // Each case resets to the defaults, so only one field is unusable at a time: negative length,
  // NaN step, zero impedance, infinite skin loss.
  LineParameters s;
  s.length = -1;
  EXPECT_FALSE(makeLineChannel(s, &c, &error));
  s = LineParameters();
  s.sampleInterval = NAN;
  EXPECT_FALSE(makeLineChannel(s, &c, &error));
  s = LineParameters();
  s.impedance = 0;
  EXPECT_FALSE(makeLineChannel(s, &c, &error));
  s = LineParameters();
  s.skinLoss = INFINITY;
  EXPECT_FALSE(makeLineChannel(s, &c, &error));
}

// ---- Pulse response ----------------------------------------------------------

// A pulse of 1 V/V over rows 8..15 (8 samples per UI) and amplitude 0.5 V
// open 1 V; an aggressor whose pulse is 0.1 V/V over one UI takes 0.1 V from
// each rail at every phase; deterministic jitter up to 4 rows either side
// keeps the whole UI open, 10 rows peak-to-peak reach outside it.
TEST(AmisimPulse, CrosstalkAndDeterministicJitterCloseTheWorstCaseEye) {
  const double dt = 1.0;
  std::vector<double> victim(40, 0.0), aggressor(40, 0.0);
  victim[8] = 1.0;
  aggressor[21] = 0.1;
  const PulseAnalysis clean = analysePulse(victim, {}, dt, 8, 2, 0.5);
  EXPECT_DOUBLE_EQ(clean.eyeHeight, 1.0);
  const PulseAnalysis coupled = analysePulse(victim, {aggressor}, dt, 8, 2, 0.5);
  EXPECT_DOUBLE_EQ(coupled.crosstalk, 0.1);
  EXPECT_DOUBLE_EQ(coupled.eyeHeight, 0.9);
  EXPECT_DOUBLE_EQ(analysePulse(victim, {}, dt, 8, 2, 0.5, 6.0).eyeHeight, 1.0);
  EXPECT_DOUBLE_EQ(analysePulse(victim, {}, dt, 8, 2, 0.5, 10.0).eyeHeight, -1.0);
}

TEST(AmisimPulse, SumsOneUiOfTheImpulse) {
  // Each pulse sample is dt times the sum of the current and sps - 1 previous impulse samples. So
  // p[0] = 0.25 * 4 = 1, p[1] = 0.25 * (4 + 0) = 1 and p[5] = p[6] = 0.25 * 8 = 2, giving 6 + 2 -
  // 1 = 7 samples.
  const std::vector<double> p = pulseResponse({4, 0, 0, 0, 0, 8}, 0.25, 2);
  EXPECT_EQ(p, (std::vector<double>{1, 1, 0, 0, 0, 2, 2}));
}

TEST(AmisimPulse, CursorIsiAndWorstCaseEye) {
  const double dt = 0.5;
  // One sample per UI: the pulse is the impulse times dt.
  const std::vector<double> impulse = {0.02 / dt, 0.1 / dt, 1.0 / dt, 0.25 / dt, -0.05 / dt};
  // The pulse is 0.02, 0.1, 1, 0.25, -0.05, and the cursor is the peak at row 2. Precursors and
  // postcursors are listed nearest first, and isi is the sum of their magnitudes: 0.1 + 0.02 +
  // 0.25 + 0.05 = 0.42.
  const PulseAnalysis nrz = analysePulse(impulse, {}, dt, 1, 2, 0.5);
  ASSERT_TRUE(nrz.valid);
  EXPECT_EQ(nrz.cursorRow, 2u);
  EXPECT_EQ(nrz.cursor, 1.0);
  ASSERT_EQ(nrz.precursors.size(), 2u);
  EXPECT_NEAR(nrz.precursors[0], 0.1, 1e-15);
  EXPECT_NEAR(nrz.precursors[1], 0.02, 1e-15);
  ASSERT_EQ(nrz.postcursors.size(), 2u);
  EXPECT_NEAR(nrz.postcursors[0], 0.25, 1e-15);
  EXPECT_NEAR(nrz.postcursors[1], -0.05, 1e-15);
  EXPECT_NEAR(nrz.isi, 0.42, 1e-15);
  // NRZ eye: 2 * 0.5 * 1 - 2 * 0.5 * 0.42 = 0.58.
  EXPECT_NEAR(nrz.eyeHeight, 2 * 0.5 * 1.0 - 2 * 0.5 * 0.42, 1e-15);
  const PulseAnalysis pam4 = analysePulse(impulse, {}, dt, 1, 4, 0.5);
  // PAM4 spaces its levels by 2A/3, so the cursor term shrinks to 1/3 while the ISI term stays
  // 0.42: 0.333 - 0.42 < 0, a closed eye.
  EXPECT_NEAR(pam4.eyeHeight, (2 * 0.5 / 3) * 1.0 - 2 * 0.5 * 0.42, 1e-15);
  EXPECT_LT(pam4.eyeHeight, 0.0);
}

TEST(AmisimPulse, UnusableImpulsesAreNotAnalysed) {
  // Empty, all-zero and NaN-holding impulses all give valid == false.
  EXPECT_FALSE(analysePulse({}, {}, 1.0, 4, 2, 1.0).valid);
  EXPECT_FALSE(analysePulse({0, 0, 0}, {}, 1.0, 2, 2, 1.0).valid);
  EXPECT_FALSE(analysePulse({1, NAN, 0}, {}, 1.0, 2, 2, 1.0).valid);
}

// ---- Time-domain analysis ----------------------------------------------------

// An ideal equalised waveform: each symbol's level held for a UI, `delay`
// UI after its transmission, with clock times half a UI before the centres.
struct Ideal {
  std::vector<std::int8_t> symbols;
  std::vector<double> wave;
  std::vector<double> clocks;
};

// Symbols come from PRBS15 seeded with 7, so every run repeats. The wave has count + delay UIs:
// the first delay UIs are 0, and UI i + delay holds symbol i. Clock k at k UI samples its data at
// (k + 1/2) UI, and the last UI gets no clock.
Ideal idealRun(int levels, int sps, double ui, std::size_t count, int delay, double amplitude) {
  Ideal r;
  Prbs p;
  makePrbs(15, 7, &p);
  r.symbols = makeSymbols(p, count, levels);
  const std::size_t n = (count + static_cast<std::size_t>(delay)) * static_cast<std::size_t>(sps);
  r.wave.assign(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const long long m = static_cast<long long>(i / static_cast<std::size_t>(sps)) - delay;
    if (m >= 0) r.wave[i] = amplitude * levelValue(r.symbols[static_cast<std::size_t>(m)], levels);
  }
  for (std::size_t k = 0; k + 1 < count + static_cast<std::size_t>(delay); ++k)
    r.clocks.push_back(static_cast<double>(k) * ui);  // data sampled at (k + 1/2) UI
  return r;
}

// Streams the wave to WaveAnalyser in blocks of the given size, the last one shorter. Each block
// gets the clock times whose data instant, clock + ui / 2, falls before the block's end. clock
// never moves back, so each time reaches exactly one block, in order, and a block may get none.
WaveAnalysisResult analyse(const Ideal& run, const WaveAnalysisConfig& cfg, std::size_t block) {
  WaveAnalyser a(cfg, run.symbols);
  const double dt = cfg.sampleInterval;
  std::size_t clock = 0;
  for (std::size_t start = 0; start < run.wave.size(); start += block) {
    const std::size_t n = std::min(block, run.wave.size() - start);
    // The clock times of a block: those whose data instant lies in it.
    const std::size_t first = clock;
    while (clock < run.clocks.size() &&
           run.clocks[clock] + cfg.ui / 2 < static_cast<double>(start + n) * dt)
      ++clock;
    a.addBlock(run.wave.data() + start, n, run.clocks.data() + first, clock - first);
  }
  return a.finish();
}

// 16 samples per UI and 100 UI skipped before measuring. Delays up to 64 UI are searched, which
// covers the 2 to 9 UI used below.
WaveAnalysisConfig config(int levels) {
  WaveAnalysisConfig cfg;
  cfg.ui = 1e-10;
  cfg.sampleInterval = cfg.ui / 16;
  cfg.levels = levels;
  cfg.skipTime = 100 * cfg.ui;
  cfg.maxDelayUi = 64;
  return cfg;
}

struct BlockCase {
  const char* name;
  std::size_t block;
};
// Block sizes range from one sample to more than the whole wave, and the results must not depend
// on them.
const BlockCase kBlocks[] = {{"one_sample", 1}, {"odd", 37}, {"mid", 1000}, {"whole", 1 << 20}};
class IdealEyeTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(IdealEyeTest, NrzIsWideOpenWithoutErrors) {
  const WaveAnalysisConfig cfg = config(2);
  // Levels at ±0.4 give an eye of exactly 0.8. 3000 symbols less the 100 UI skipped leaves about
  // 2900 bits, hence the bound of 2800.
  const Ideal run = idealRun(2, 16, cfg.ui, 3000, 9, 0.4);
  const WaveAnalysisResult r = analyse(run, cfg, GetParam().block);
  EXPECT_TRUE(r.aligned);
  EXPECT_EQ(r.delayUi, 9);
  EXPECT_EQ(r.bitErrors, 0u);
  EXPECT_GT(r.bits, 2800u);
  EXPECT_EQ(r.eyeHeight, 0.8);
  EXPECT_GT(r.eyeWidth, 0.9);
  EXPECT_NEAR(r.recoveredUi, cfg.ui, 1e-22);
  EXPECT_LT(r.jitterRms, 1e-20);
  EXPECT_EQ(r.clockSlips, 0u);
  ASSERT_EQ(r.thresholds.size(), 1u);
  EXPECT_NEAR(r.thresholds[0], 0.0, 0.05);
  EXPECT_GT(r.eye.traces, 0u);
}
INSTANTIATE_TEST_SUITE_P(AmisimBlocks, IdealEyeTest, ::testing::ValuesIn(kBlocks),
                         caseName<BlockCase>);

TEST(AmisimWaveAnalysis, Pam4HasThreeEqualEyes) {
  const WaveAnalysisConfig cfg = config(4);
  // Amplitude 0.3 puts the PAM4 levels at -0.3, -0.1, 0.1 and 0.3. That gives three eyes of 0.2
  // with thresholds at their midpoints -0.2, 0 and 0.2, and two bits per symbol.
  const Ideal run = idealRun(4, 16, cfg.ui, 4000, 3, 0.3);
  const WaveAnalysisResult r = analyse(run, cfg, 4096);
  EXPECT_EQ(r.delayUi, 3);
  EXPECT_EQ(r.bitErrors, 0u);
  EXPECT_EQ(r.bits, 2 * r.symbols);
  ASSERT_EQ(r.eyeHeights.size(), 3u);
  for (double h : r.eyeHeights) EXPECT_NEAR(h, 0.2, 1e-12);
  ASSERT_EQ(r.thresholds.size(), 3u);
  EXPECT_NEAR(r.thresholds[0], -0.2, 0.02);
  EXPECT_NEAR(r.thresholds[1], 0.0, 0.02);
  EXPECT_NEAR(r.thresholds[2], 0.2, 0.02);
}

// A clock that starts 0.3 UI off and closes in linearly over 500 UI is
// within 0.05 UI of its final phase from UI 417 on: the lock time, to the
// phase bins' resolution.
TEST(AmisimWaveAnalysis, LockTimeIsWhenThePhaseSettles) {
  WaveAnalysisConfig cfg = config(2);
  Ideal run = idealRun(2, 16, cfg.ui, 6000, 5, 0.4);
  for (std::size_t k = 0; k < run.clocks.size(); ++k)
    run.clocks[k] += 0.3 * cfg.ui * std::max(0.0, 1.0 - static_cast<double>(k) / 500.0);
  const WaveAnalysisResult r = analyse(run, cfg, 4096);
  ASSERT_GE(r.lockTime, 0.0);
  const double bin = static_cast<double>(r.phaseBinClocks);
  EXPECT_NEAR(r.lockTime / cfg.ui, 417.0, bin);
  EXPECT_NEAR(r.phaseMean.back(), 0.0, 1e-9);
  EXPECT_NEAR(r.phaseMax.front(), 0.3, 1e-9);
}

// Square symbols: every edge crosses the threshold between the last sample
// of one symbol and the first of the next, half a sample (1/32 UI) before the
// middle between the sampling instants: each lands in the bin ending there
// or the one starting there (rounding decides), and every symbol change is
// counted once.
TEST(AmisimWaveAnalysis, DataEdgesOfSquareSymbolsShareOnePlace) {
  const WaveAnalysisConfig cfg = config(2);
  const Ideal run = idealRun(2, 16, cfg.ui, 3000, 5, 0.4);
  const WaveAnalysisResult r = analyse(run, cfg, 1000);
  ASSERT_EQ(r.edgeHistograms.size(), 1u);
  const std::vector<std::uint64_t>& h = r.edgeHistograms[0];
  std::uint64_t total = 0;
  for (std::uint64_t c : h) total += c;
  EXPECT_GT(total, 1000u);
  // at lies edgeBins / 32 bins, 1/32 UI or half a sample, below the middle bin. For example, with
  // 64 bins at = 32 - 2 = 30, and every edge must fall in bin 29 or 30.
  const std::size_t at = static_cast<std::size_t>(r.edgeBins / 2 - r.edgeBins / 32);
  EXPECT_EQ(h[at - 1] + h[at], total);
  EXPECT_EQ(r.symbolPairs[0], total);
}

TEST(AmisimWaveAnalysis, CountsEveryCorruptedSymbol) {
  const WaveAnalysisConfig cfg = config(4);
  Ideal run = idealRun(4, 16, cfg.ui, 4000, 3, 0.3);
  // Three symbols after the lock-in time moved to another level: one by one
  // level (one bit in Gray code), one by two levels, one by three.
  const std::size_t targets[3] = {1500, 2500, 3500};
  const double shift[3] = {0.2, 0.4, 0.6};
  std::uint64_t wantBits = 0;
  for (int k = 0; k < 3; ++k) {
    const std::size_t m = targets[k];
    const int level = run.symbols[m];
    const double sign = level >= 2 ? -1.0 : 1.0;
    const int moved = level + static_cast<int>(sign) * (k + 1);
    if (moved < 0 || moved > 3) continue;
    int h0, l0, h1, l1;
    grayBits(level, &h0, &l0);
    grayBits(moved, &h1, &l1);
    // Expected bit errors count the Gray bits that differ between the old level and the new one.
    wantBits += static_cast<std::uint64_t>((h0 != h1) + (l0 != l1));
    for (std::size_t i = (m + 3) * 16; i < (m + 4) * 16; ++i) run.wave[i] += sign * shift[k];
  }
  ASSERT_GT(wantBits, 0u);
  const WaveAnalysisResult r = analyse(run, cfg, 1000);
  EXPECT_EQ(r.bitErrors, wantBits);
  // At most three symbols were moved and the third may have been skipped, so the count lies
  // between 1 and 3.
  EXPECT_LE(r.symbolErrors, 3u);
  EXPECT_GT(r.symbolErrors, 0u);
}

TEST(AmisimWaveAnalysis, MeasuresFrequencyOffsetAndJitter) {
  const WaveAnalysisConfig cfg = config(2);
  Ideal run = idealRun(2, 16, cfg.ui, 3000, 2, 0.4);
  // Clock times run 50 ppm slow and alternate by +-1 ps around that line.
  for (std::size_t k = 0; k < run.clocks.size(); ++k)
    run.clocks[k] = static_cast<double>(k) * cfg.ui * (1 + 50e-6) + (k % 2 ? 1e-12 : -1e-12);
  const WaveAnalysisResult r = analyse(run, cfg, 2048);
  EXPECT_NEAR(r.frequencyOffsetPpm, 50.0, 0.5);
  EXPECT_NEAR(r.jitterRms, 1e-12, 1e-14);
  EXPECT_NEAR(r.jitterPeakToPeak, 2e-12, 2e-14);
}

TEST(AmisimWaveAnalysis, NoiseAndNanNeitherCrashNorPassForAnEye) {
  const WaveAnalysisConfig cfg = config(2);
  Ideal run = idealRun(2, 16, cfg.ui, 2000, 2, 0.4);
  std::uint32_t x = 1;
  for (double& v : run.wave) {
    // A linear congruential generator. Its top 24 bits scaled by 2^-24 give uniform noise in
    // [-0.5, 0.5) that has no relation to the symbols.
    x = x * 1664525u + 1013904223u;
    v = (x >> 8) / 16777216.0 - 0.5;
  }
  // 100 NaN samples in the middle of the wave must not crash the analysis.
  for (std::size_t i = 20000; i < 20100; ++i) run.wave[i] = NAN;
  const WaveAnalysisResult r = analyse(run, cfg, 333);
  // Noise must show errors in more than a tenth of the bits, and it must not pass for an open eye.
  EXPECT_GT(r.bitErrors, r.bits / 10);
  EXPECT_FALSE(r.eyeHeight > 0.0 && r.eyeWidth > 0.0);
}

TEST(AmisimWaveAnalysis, NoClockTimesGiveEmptyResults) {
  const WaveAnalysisConfig cfg = config(2);
  Ideal run = idealRun(2, 16, cfg.ui, 500, 2, 0.4);
  run.clocks.clear();
  const WaveAnalysisResult r = analyse(run, cfg, 256);
  // With no clock times nothing is sampled: every count is zero, and ber is 0 rather than 0 / 0.
  EXPECT_EQ(r.clockTimes, 0u);
  EXPECT_EQ(r.bits, 0u);
  EXPECT_EQ(r.ber, 0.0);
  EXPECT_EQ(r.eye.traces, 0u);
}

// ---- Command line ------------------------------------------------------------

struct OptionCase {
  const char* name;
  std::vector<const char*> args;
  const char* error;  // null: accepted
};
// Each case lists the arguments after the program name. A null error means the arguments are
// accepted; otherwise the reason must contain the text. Counts must be whole decimal numbers, so
// 1e5 and a 20-digit value are refused, --skip must be smaller than --bits, and --help alone needs
// no library.
const OptionCase kOptions[] = {
    {"minimal", {"m.so"}, nullptr},
    {"everything",
     {"m.so",      "--set",       "CTLE.Mode=0", "--loss",
      "6",         "--bit-rate",  "10",          "--samples-per-ui",
      "16",        "--bits",      "5000",        "--skip",
      "100",       "--prbs",      "31",          "--modulation",
      "PAM4",      "--amplitude", "0.3",         "--block-size",
      "100",       "--json",      "--report",    "r.html",
      "--eye-svg", "e.svg",       "--quiet"},
     nullptr},
    {"help_alone", {"--help"}, nullptr},
    {"no_library", {}, "no model library given"},
    {"two_libraries", {"a.so", "b.so"}, "more than one library"},
    {"unknown_option", {"m.so", "--fast"}, "unknown option --fast"},
    {"missing_value", {"m.so", "--loss"}, "--loss needs a value"},
    {"loss_text", {"m.so", "--loss", "high"}, "--loss must be"},
    {"loss_negative", {"m.so", "--loss", "-1"}, "--loss must be"},
    {"rate_zero", {"m.so", "--bit-rate", "0"}, "--bit-rate must be"},
    {"rate_inf", {"m.so", "--bit-rate", "inf"}, "--bit-rate must be"},
    {"sps_small", {"m.so", "--samples-per-ui", "2"}, "--samples-per-ui must be"},
    {"bits_few", {"m.so", "--bits", "10"}, "--bits must be"},
    {"bits_overflow", {"m.so", "--bits", "99999999999999999999"}, "--bits must be"},
    {"bits_fraction", {"m.so", "--bits", "1e5"}, "--bits must be"},
    {"skip_too_long", {"m.so", "--bits", "1000", "--skip", "1000"}, "--skip must be smaller"},
    {"prbs_other", {"m.so", "--prbs", "9"}, "--prbs must be"},
    {"modulation_other", {"m.so", "--modulation", "PAM8"}, "--modulation must be"},
    {"amplitude_zero", {"m.so", "--amplitude", "0"}, "--amplitude must be"},
    {"amplitude_nan", {"m.so", "--amplitude", "nan"}, "--amplitude must be"},
    {"block_zero", {"m.so", "--block-size", "0"}, "--block-size must be"},
    {"set_no_equals", {"m.so", "--set", "CTLE.Mode"}, "--set needs NAME=VALUE"},
    {"set_no_name", {"m.so", "--set", "=1"}, "--set needs NAME=VALUE"},
};
class OptionTest : public ::testing::TestWithParam<OptionCase> {};
TEST_P(OptionTest, AcceptedOrRefused) {
  // The cases leave out the program name, so it is prepended here to form a full argv.
  std::vector<const char*> argv = {"amisim"};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  Options o;
  std::string error;
  const bool ok = parseOptions(static_cast<int>(argv.size()), argv.data(), &o, &error);
  if (GetParam().error == nullptr) {
    EXPECT_TRUE(ok) << error;
  } else {
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
  }
}
INSTANTIATE_TEST_SUITE_P(AmisimArguments, OptionTest, ::testing::ValuesIn(kOptions),
                         caseName<OptionCase>);

TEST(AmisimOptions, ValuesLandInTheirFields) {
  const char* argv[] = {"amisim",       "m.so", "--set",  "A.B=\"x\"", "--bit-rate", "2.5",
                        "--modulation", "PAM4", "--bits", "4000",      "--prbs",     "23"};
  Options o;
  std::string error;
  // 12 is the number of entries in argv.
  ASSERT_TRUE(parseOptions(12, argv, &o, &error)) << error;
  EXPECT_EQ(o.library, "m.so");
  ASSERT_EQ(o.sets.size(), 1u);
  EXPECT_EQ(o.sets[0].first, "A.B");
  EXPECT_EQ(o.sets[0].second, "\"x\"");
  // --bit-rate is given in Gb/s, so 2.5 becomes 2.5e9. PAM4 becomes 4 levels, a --set value keeps
  // its quotes, and skipBits stays -1 when --skip is not given.
  EXPECT_DOUBLE_EQ(o.bitRate, 2.5e9);
  EXPECT_EQ(o.levels, 4);
  EXPECT_EQ(o.bits, 4000);
  EXPECT_EQ(o.prbs, 23);
  EXPECT_EQ(o.skipBits, -1);
}

}  // namespace
}  // namespace amisim
