// Touchstone reading and the impulse responses made from it.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "tests/common/named_case.h"
#include "tools/amisim/sparam_impulse.h"
#include "tools/amisim/touchstone.h"

namespace amisim {
namespace {

using rx_test::operator<<;

const double kPi = 3.14159265358979323846;

// Each case parses one text and checks a single S-parameter entry at the second frequency point
// (index 1), so every file below holds exactly two frequencies.
struct ReadCase {
  const char* name;
  // The version 2 cases pass 0 here and rely on the [Number of Ports] keyword; "v2_lower_matrix"
  // passes 3 alongside its keyword.
  int ports;         // from the file name; 0: none
  const char* text;
  double frequency;  // [Hz] of the second point read
  int to, from;      // 0-based entry checked at that point
  double re, im;     // its value
};
// Worked values: MA 0.5 at 90 degrees gives 0 + 0.5j; -6.0206 dB is a magnitude of about 0.5, and
// 180 degrees makes it -0.5. In 12_21 order the third pair is S12 = 0.9. The lower matrix's fourth
// pair is S31 = 4, which S13 must mirror. In the noise case the frequency falls back to 1 after 2,
// and those lines must not become points.
const ReadCase kReads[] = {
    {"v1_two_port_ri_ghz", 2,
     "! comment\n# GHz S RI R 50\n1 0.1 0 0.5 0.1 0.2 0 0.3 0\n2 0.1 0 0.4 -0.2 0.2 0 0.3 0\n",
     2e9, 1, 0, 0.4, -0.2},  // version 1 two-ports list S11 S21 S12 S22
    {"v1_two_port_s12_third", 2, "# GHz S RI R 50\n1 0 0 0 0 0 0 0 0\n2 0 0 0 0 0.7 0.1 0 0\n",
     2e9, 0, 1, 0.7, 0.1},
    {"v1_ma_mhz", 2, "# MHz S MA\n10 0 0 1 0 0 0 0 0\n20 0 0 0.5 90 0 0 0 0\n", 20e6, 1, 0, 0.0,
     0.5},
    {"v1_db_hz", 2, "# Hz S DB\n1e6 0 0 0 0 0 0 0 0\n2e6 0 0 -6.0206 180 0 0 0 0\n", 2e6, 1, 0,
     -0.5, 0.0},
    {"v1_four_port_wrapped", 4,
     "# GHz S RI R 50\n"
     "1 0 0 0 0 0 0 0 0\n 0 0 0 0 0 0 0 0\n 0 0 0 0 0 0 0 0\n 0 0 0 0 0 0 0 0\n"
     "2 0 0 0 0 0 0 0 0\n 0 0 0 0 0 0 0 0\n 0.25 0.5 0 0 0 0 0 0\n 0 0 0 0 0 0 0 0\n",
     2e9, 2, 0, 0.25, 0.5},  // rows S11..S14, S21..S24, ...: the 9th pair is S31
    {"v2_two_port_12_21", 0,
     "[Version] 2.0\n# GHz S RI R 50\n[Number of Ports] 2\n[Two-Port Data Order] 12_21\n"
     "[Number of Frequencies] 2\n[Network Data]\n1 0 0 0 0 0 0 0 0\n2 0 0 0.9 0 0.1 0 0 0\n[End]\n",
     2e9, 0, 1, 0.9, 0.0},
    {"v2_lower_matrix", 3,
     "[Version] 2.0\n# GHz S RI\n[Number of Ports] 3\n[Reference] 50 50\n 50\n"
     "[Matrix Format] Lower\n[Network Data]\n1 1 0 2 0 3 0 4 0 5 0 6 0\n"
     "2 1 0 2 0 3 0 4 0 5 0 6 0\n[End]\n",
     2e9, 0, 2, 4.0, 0.0},  // S11; S21 S22; S31 S32 S33: S13 mirrors S31
    {"v1_noise_skipped", 2,
     "# GHz S RI R 50\n1 0 0 1 0 0 0 0 0\n2 0 0 0.5 0 0 0 0 0\n1 0.5 0 134 0.1\n2 1 0 134 0.1\n",
     2e9, 1, 0, 0.5, 0.0},
};
class ReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTest, ReadsTheEntry) {
  const ReadCase& c = GetParam();
  SParameters s;
  std::string error;
  // ASSERT rather than EXPECT, so that a refused parse stops before s.at reads data that was never
  // filled; the parser's message is streamed out.
  ASSERT_TRUE(parseTouchstone(c.text, c.ports, &s, &error)) << error;
  // Exactly two points also proves that the noise lines and the wrapped continuation lines added
  // no frequencies.
  ASSERT_EQ(s.frequencies.size(), 2u);
  EXPECT_DOUBLE_EQ(s.frequencies[1], c.frequency);
  // The 1e-5 tolerance absorbs the rounding in -6.0206 dB, which is only close to a magnitude of
  // 0.5.
  EXPECT_NEAR(s.at(1, c.to, c.from).real(), c.re, 1e-5);
  EXPECT_NEAR(s.at(1, c.to, c.from).imag(), c.im, 1e-5);
}
// Naming each instance after its case shows which text failed.
INSTANTIATE_TEST_SUITE_P(AmisimTouchstone, ReadTest, ::testing::ValuesIn(kReads),
                         [](const auto& i) { return std::string(i.param.name); });

struct BadCase {
  const char* name;
  int ports;
  const char* text;
  const char* error;
};
// In "incomplete", 9 is one frequency plus 8 numbers for a two-port's four complex entries.
// "not_rising" gives 4 ports, so its complete 33-number line with a falling frequency is an error
// rather than the start of a two-port noise block.
const BadCase kBad[] = {
    {"y_parameters", 2, "# GHz Y RI R 50\n1 0 0 0 0 0 0 0 0\n",
     "line 1: only S-parameters are read, the file holds Y-parameters"},
    {"no_option_line", 2, "1 0 0 0 0 0 0 0 0\n",
     "line 1: data before the option line ('# GHz S MA R 50')"},
    {"incomplete", 2, "# GHz S RI\n1 0 0 0 0 0 0 0 0\n2 0 0 0 0\n",
     "line 3: the last frequency's data is incomplete (5 numbers where 9 belong)"},
    {"not_rising", 4, "# GHz S RI\n2 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
     "1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n",
     "line 3: frequencies must rise"},
    {"word", 2, "# GHz S RI\n1 0 0 x 0 0 0 0 0\n", "line 2: 'x' is not a number"},
    {"unknown_ports", 0, "# GHz S RI\n1 0 0 0 0 0 0 0 0\n",
     "the port count is unknown: name the file .sNp (.s2p, .s4p, ...)"},
    {"mixed_mode", 0, "[Version] 2.0\n# GHz S RI\n[Number of Ports] 4\n[Mixed-Mode Order] D2,1\n",
     "line 4: mixed-mode data is not read; give the single-ended S-parameters"},
    {"outside_network_data", 0, "[Version] 2.0\n# GHz S RI\n[Number of Ports] 1\n1 0 0\n",
     "line 4: data outside [Network Data]"},
    {"empty", 2, "# GHz S RI\n", "no network data"},
};
class BadTest : public ::testing::TestWithParam<BadCase> {};

// The message is compared in full, so changing any wording or line number in the parser breaks
// this test.
TEST_P(BadTest, RefusedWithItsReason) {
  SParameters s;
  std::string error;
  EXPECT_FALSE(parseTouchstone(GetParam().text, GetParam().ports, &s, &error));
  EXPECT_EQ(error, GetParam().error);
}
INSTANTIATE_TEST_SUITE_P(AmisimTouchstone, BadTest, ::testing::ValuesIn(kBad),
                         [](const auto& i) { return std::string(i.param.name); });

// The count comes from the .sNp suffix and is read regardless of case (S12P gives 12); a name
// without a digit count, or with three digits, gives 0.
TEST(AmisimTouchstone, PortCountFromTheName) {
  EXPECT_EQ(touchstonePortsFromName("a/b.s2p"), 2);
  EXPECT_EQ(touchstonePortsFromName("LINK.S12P"), 12);
  EXPECT_EQ(touchstonePortsFromName("x.csv"), 0);
  EXPECT_EQ(touchstonePortsFromName("x.sp"), 0);
  EXPECT_EQ(touchstonePortsFromName("x.s999p"), 0);
}

// SDD21 = (S[oP][iP] - S[oP][iN] - S[oN][iP] + S[oN][iN]) / 2 for both port
// orders; each single-ended entry gets its own value so that a swapped port
// shows.
TEST(AmisimTouchstone, DifferentialThroughInBothPortOrders) {
  // One frequency, with values stored row-major: values[r * 4 + c] is S[r+1][c+1] in 1-based
  // ports.
  SParameters s;
  s.ports = 4;
  s.frequencies = {1e9};
  s.values.resize(16);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) s.values[static_cast<std::size_t>(r * 4 + c)] = {1.0 + r * 4 + c, 0};
  // The 1-based counterpart of the fill above: entry(4, 1) is 1 + 12 + 0 = 13.
  auto entry = [&](int to, int from) { return 1.0 + (to - 1) * 4 + (from - 1); };
  PortSelection sel;
  std::vector<std::complex<double>> h;
  std::string error;
  // In "1-3/2-4" port 1 feeds port 3 and port 2 feeds port 4, hence the inputs 1 and 2 and the
  // outputs 3 and 4 in the expected sum.
  ASSERT_TRUE(fourPortOrder("1-3/2-4", &sel));
  ASSERT_TRUE(throughResponse(s, sel, &h, &error)) << error;
  EXPECT_DOUBLE_EQ(h[0].real(), 0.5 * (entry(3, 1) - entry(3, 2) - entry(4, 1) + entry(4, 2)));
  ASSERT_TRUE(fourPortOrder("1-2/3-4", &sel));
  ASSERT_TRUE(throughResponse(s, sel, &h, &error)) << error;
  EXPECT_DOUBLE_EQ(h[0].real(), 0.5 * (entry(2, 1) - entry(2, 3) - entry(4, 1) + entry(4, 3)));
  // A two-port selection gives the single-ended through S41, which is 13 here.
  ASSERT_TRUE(parsePortList("1,4", &sel));
  ASSERT_TRUE(throughResponse(s, sel, &h, &error)) << error;
  EXPECT_DOUBLE_EQ(h[0].real(), entry(4, 1));
  // A list needs exactly two ports with no empty field. A repeated port parses, but
  // throughResponse refuses it.
  EXPECT_FALSE(parsePortList("1,2,3", &sel));
  EXPECT_FALSE(parsePortList("1,,2", &sel));
  ASSERT_TRUE(parsePortList("1,1", &sel));
  EXPECT_FALSE(throughResponse(s, sel, &h, &error));
  EXPECT_EQ(error, "a port is named twice");
}

// A gain and a delay become an impulse of that area at that time.
struct DelayCase {
  const char* name;
  double gain;
  double delay;  // [s]
};
const DelayCase kDelays[] = {{"half_1ns", 0.5, 1e-9}, {"inverted", -0.5, 1e-9},
                             {"long_5ns", 0.8, 5.003e-9}};
class DelayTest : public ::testing::TestWithParam<DelayCase> {};

TEST_P(DelayTest, KeepsGainAndDelay) {
  const DelayCase& c = GetParam();
  std::vector<double> f;
  std::vector<std::complex<double>> h;
  // 4000 points 10 MHz apart span 10 MHz to 40 GHz, which the test expects back as bandEdge; no DC
  // point is given.
  for (int k = 1; k <= 4000; ++k) {
    f.push_back(10e6 * k);
    // The magnitude |gain| with pi added to the phase for a negative gain equals gain * e^(-j 2 pi
    // f delay): the spectrum of an impulse of area gain at time delay.
    h.push_back(std::polar(std::fabs(c.gain), -2 * kPi * f.back() * c.delay + (c.gain < 0 ? kPi : 0)));
  }
  const double dt = 1e-12;
  ImpulseExtraction x;
  std::string error;
  ASSERT_TRUE(impulseFromResponse(f, h, dt, &x, &error)) << error;
  double area = 0.0, peak = 0.0;
  std::size_t at = 0;
  // The sum of impulse times dt approximates the integral, which is the DC gain. The peak is found
  // by magnitude so that the inverted case's negative pulse is found too.
  for (std::size_t i = 0; i < x.impulse.size(); ++i) {
    area += x.impulse[i] * dt;
    if (std::fabs(x.impulse[i]) > peak) peak = std::fabs(x.impulse[i]), at = i;
  }
  EXPECT_NEAR(area, c.gain, 1e-3);
  // The peak must fall within one 1 ps sample of the delay, while x.delay is held to 1e-15 s.
  EXPECT_NEAR(static_cast<double>(at) * dt, c.delay, dt);
  EXPECT_NEAR(x.delay, c.delay, 1e-15);
  EXPECT_EQ(x.inverted, c.gain < 0);
  EXPECT_LT(x.nonCausalShare, 1e-6);
  EXPECT_DOUBLE_EQ(x.bandEdge, 40e9);
}
INSTANTIATE_TEST_SUITE_P(AmisimTouchstone, DelayTest, ::testing::ValuesIn(kDelays),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace amisim
