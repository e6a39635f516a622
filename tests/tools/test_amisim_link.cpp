// The host program on links a user describes: inputs it refuses with an
// exact message, inputs it runs with a warning, the rates it reports, and
// what bit rate, jitter and noise do to the eye.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/named_case.h"
#include "tests/tools/run_program.h"

namespace {

using rx_test::operator<<;

const std::string kProgram = AMISIM_PATH;
const std::string kModels = RX_MODELS_DIR;
const double kPi = 3.14159265358979323846;

class AmisimLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = makeTempDir(); }
  ProgramRun run(const std::vector<std::string>& a) { return runProgram(kProgram, a, dir_); }
  // "@" stands for the models folder, "#" for the temp folder.
  std::string expand(std::string s) const {
    for (std::size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, kModels);
    for (std::size_t at; (at = s.find('#')) != std::string::npos;) s.replace(at, 1, dir_);
    return s;
  }
  std::string dir_;
};

// An impulse CSV: a delta of unit area at row 0 scaled by gain, on the grid
// of 5 Gb/s at 32 samples per UI, 8 UI long.
void writeDelta(const std::string& path, double gain, double valueScale = 1.0) {
  const double dt = 1.0 / 5e9 / 32;
  std::FILE* f = std::fopen(path.c_str(), "w");
  for (int i = 0; i < 256; ++i)
    std::fprintf(f, "%.17g,%.17g\n", i * dt, i == 0 ? gain / dt * valueScale : 0.0);
  std::fclose(f);
}

// A two-port through: |S21| = gain, delay [s] (negative: an advance, which
// no passive network has), from 10 MHz to 20 GHz.
void writeS2p(const std::string& path, double gain, double delay) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  std::fprintf(f, "! through\n# GHz S RI R 50\n");
  for (int k = 1; k <= 2000; ++k) {
    const double fGHz = 0.01 * k;
    const std::complex<double> s21 = std::polar(gain, -2.0 * kPi * fGHz * 1e9 * delay);
    std::fprintf(f, "%.6f 0 0 %.12g %.12g %.12g %.12g 0 0\n", fGHz, s21.real(), s21.imag(),
                 s21.real(), s21.imag());
  }
  std::fclose(f);
}

struct RefusedCase {
  const char* name;
  std::vector<std::string> args;  // "@" models folder, "#" temp folder
  const char* message;            // the whole of stderr after "amisim: "
};
const RefusedCase kRefused[] = {
    {"nine_aggressors",
     {"@/DDR_rx", "--fext", "#/x.csv", "--fext", "#/x.csv", "--fext", "#/x.csv", "--fext",
      "#/x.csv", "--fext", "#/x.csv", "--next", "#/x.csv", "--next", "#/x.csv", "--next",
      "#/x.csv", "--next", "#/x.csv"},
     "the link has 9 aggressors, but DDR_rx takes at most 8 (Max_Init_Aggressors in "
     "@/DDR_rx/ddr_rx.ami)"},
    {"modulation_twice",
     {"@/LP_rx", "--modulation", "PAM4", "--set", "Modulation=NRZ"},
     "--modulation PAM4 and --set Modulation=NRZ disagree; give the modulation once"},
    {"modulation_against_params",
     {"@/LP_rx", "--modulation", "NRZ", "--params", "(LP_rx (Modulation \"PAM4\"))"},
     "--modulation NRZ and the --params string's (Modulation PAM4) disagree; give the "
     "modulation once"},
    {"modulation_params_default",
     {"@/LP_rx", "--modulation", "PAM4", "--params", "(LP_rx (DFECDR (Mode 1)))"},
     "--modulation PAM4, but the --params string leaves Modulation at the .ami default NRZ; "
     "add (Modulation \"PAM4\") to it"},
    {"params_with_set",
     {"@/LP_rx", "--params", "(LP_rx)", "--set", "DFECDR.Mode=1"},
     "--params sends its string as it is, so --set DFECDR.Mode would be lost; put the value "
     "into the --params string or use --set alone"},
    {"both_rates",
     {"@/LP_rx", "--bit-rate", "10", "--symbol-rate", "5"},
     "--bit-rate and --symbol-rate both given; give one"},
    {"loss_and_length",
     {"@/LP_rx", "--loss", "10", "--line-length", "0.3"},
     "--loss sizes the embedded line's length; give --loss or --line-length, not both"},
    {"loss_with_file",
     {"@/LP_rx", "--loss", "10", "--channel", "#/x.csv"},
     "--loss and the --line-... options describe the embedded line; the channel comes from "
     "#/x.csv"},
    {"port_outside",
     {"@/LP_rx", "--channel", "#/t.s2p:1,5"},
     "#/t.s2p: port 5 is not one of the file's 2 ports"},
    {"port_order",
     {"@/LP_rx", "--port-order", "1-4/2-3"},
     "--port-order must be 1-3/2-4 or 1-2/3-4, got '1-4/2-3'"},
    {"ports_on_csv",
     {"@/LP_rx", "--channel", "#/x.csv:1,2"},
     "#/x.csv: ports are named for Touchstone files (.sNp) only"},
    {"rj_too_large",
     {"@/LP_rx", "--rj", "30"},
     "--rj of 30 ps is more than 0.1 UI (20 ps): the eye cannot open"},
    {"sj_without_frequency", {"@/LP_rx", "--sj", "5"}, "--sj needs --sj-freq"},
    {"ffe_text", {"@/LP_rx", "--tx-ffe", "0.8,x"},
     "--tx-ffe needs numbers separated by commas, got '0.8,x'"},
    {"ffe_main_outside", {"@/LP_rx", "--tx-ffe", "-0.1,0.9", "--tx-main", "3"},
     "--tx-main must be a tap number from 1 to 2, got '3'"},
};
class RefusedTest : public AmisimLinkTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedTest, ExactMessageAndNonZeroExit) {
  writeDelta(dir_ + "/x.csv", 0.01);
  writeS2p(dir_ + "/t.s2p", 0.5, 1e-9);
  std::vector<std::string> a;
  for (const std::string& s : GetParam().args) a.push_back(expand(s));
  a.push_back("--quiet");
  const ProgramRun r = run(a);
  EXPECT_FALSE(r.signalled);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "amisim: " + expand(GetParam().message) + "\n");
  EXPECT_TRUE(r.out.empty()) << r.out;
}
INSTANTIATE_TEST_SUITE_P(AmisimInputs, RefusedTest, ::testing::ValuesIn(kRefused),
                         [](const auto& i) { return std::string(i.param.name); });

// Inputs that run but are probably misread: the warning says what is odd and
// names the likely slip.
struct WarnedCase {
  const char* name;
  const char* file;  // written by the test
  const char* warning;
};
const WarnedCase kWarned[] = {
    {"volts_per_sample", "#/v.csv",
     "it looks like values in V per sample (not divided by the sample interval)"},
    {"inverted", "#/inv.csv", "the channel inverts the signal (P and N swapped?)"},
    {"not_passive", "#/gain.s2p", "not passive: driven at port 1, the network gives back 1.21 times"},
    {"not_causal", "#/early.s2p", "not causal:"},
};
class WarnedTest : public AmisimLinkTest, public ::testing::WithParamInterface<WarnedCase> {};

TEST_P(WarnedTest, RunsWithAWarning) {
  writeDelta(dir_ + "/v.csv", 0.8, 1.0 / 5e9 / 32);  // each value x dt: a unit slip
  writeDelta(dir_ + "/inv.csv", -0.8);
  writeS2p(dir_ + "/gain.s2p", 1.1, 1e-9);
  writeS2p(dir_ + "/early.s2p", 0.5, -1e-9);
  const std::string report = dir_ + "/report.html";
  const ProgramRun r = run({kModels + "/DDR_rx", "--channel", expand(GetParam().file),
                            "--no-getwave", "--json", "--report", report});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(readWhole(report).find(GetParam().warning), std::string::npos);
  EXPECT_EQ(r.err.rfind("amisim: warning: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(GetParam().warning), std::string::npos) << r.err;
  EXPECT_NE(jsonField(r.out, "", "warnings").find(GetParam().warning), std::string::npos);
}
INSTANTIATE_TEST_SUITE_P(AmisimInputs, WarnedTest, ::testing::ValuesIn(kWarned),
                         [](const auto& i) { return std::string(i.param.name); });

// Gb/s and GBd are kept apart: PAM4 carries two bits per symbol.
TEST_F(AmisimLinkTest, BitRateAndSymbolRateAreReportedApart) {
  for (const std::vector<std::string>& rate :
       {std::vector<std::string>{"--bit-rate", "10"}, {"--symbol-rate", "5"}}) {
    std::vector<std::string> a = {kModels + "/DDR_rx", "--modulation", "PAM4", "--no-getwave"};
    a.insert(a.end(), rate.begin(), rate.end());
    const ProgramRun text = run(a);
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("PAM4 PRBS7, 5 GBd (10 Gb/s)"), std::string::npos) << text.out;
    a.push_back("--json");
    const ProgramRun json = run(a);
    EXPECT_EQ(jsonNumber(json.out, "stimulus", "symbol_rate"), 5e9);
    EXPECT_EQ(jsonNumber(json.out, "stimulus", "bit_rate"), 10e9);
  }
}

// Without --modulation the stimulus follows the model's Modulation.
TEST_F(AmisimLinkTest, StimulusFollowsTheModelsModulation) {
  const ProgramRun r = run({kModels + "/DDR_rx", "--set", "Modulation=PAM4", "--no-getwave",
                            "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(jsonField(r.out, "stimulus", "modulation"), "PAM4");
}

// The line has a length: at a higher bit rate its loss at Nyquist grows and
// the eye closes.
TEST_F(AmisimLinkTest, AHigherBitRateOnTheSameLineClosesTheEye) {
  std::vector<double> loss, eye;
  for (const char* rate : {"5", "10", "28"}) {
    const ProgramRun r = run({kModels + "/DDR_rx", "--bit-rate", rate, "--bits", "4000", "--skip",
                              "1000", "--json", "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    loss.push_back(jsonNumber(r.out, "channel", "loss_at_nyquist_db"));
    eye.push_back(jsonNumber(r.out, "getwave", "eye_height"));
  }
  // 0.5 m of 6.07 dB/m sqrt(f/GHz) + 5.76 dB/m f/GHz at 2.5, 5 and 14 GHz.
  EXPECT_NEAR(loss[0], 12.0, 0.1);
  EXPECT_NEAR(loss[1], 21.19, 0.15);
  EXPECT_NEAR(loss[2], 51.67, 0.5);
  EXPECT_GT(eye[0], 0.1);
  EXPECT_LT(eye[1], eye[0]);
  EXPECT_LT(eye[2], 0.0);
}

// On a lossless channel with ideal edges, sinusoidal jitter of amplitude A
// narrows the eye by 2 A; every other width is as without it. One phase step
// of the eye measurement is 1/64 UI.
TEST_F(AmisimLinkTest, SinusoidalJitterNarrowsALosslessEyeByTwiceItsAmplitude) {
  writeDelta(dir_ + "/x.csv", 1.0);
  auto width = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = {kModels + "/DDR_rx", "--channel", dir_ + "/x.csv",
                                  "--rise-time", "0", "--bits", "20000", "--skip", "2000",
                                  "--json", "--quiet"};
    a.insert(a.end(), extra.begin(), extra.end());
    const ProgramRun r = run(a);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(jsonNumber(r.out, "getwave", "bit_errors"), 0.0);
    return jsonNumber(r.out, "getwave", "eye_width");
  };
  const double clean = width({});
  EXPECT_GT(clean, 1.0 - 1.0 / 64);
  EXPECT_NEAR(clean - width({"--sj", "20", "--sj-freq", "10"}), 2 * 20.0 / 200.0, 2.0 / 64);
  // Random jitter: the widest excursions of 20000 edges lie 3.5 to 4.5 sigma out.
  const double rj = clean - width({"--rj", "4"});
  EXPECT_GT(rj, 2 * 3.0 * 4.0 / 200.0);
  EXPECT_LT(rj, 2 * 4.5 * 4.0 / 200.0);
}

// Receiver noise flattens the eye and leaves the levels where they were.
TEST_F(AmisimLinkTest, ReceiverNoiseFlattensTheEyeAndKeepsTheLevels) {
  writeDelta(dir_ + "/x.csv", 1.0);
  auto runWith = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = {kModels + "/DDR_rx", "--channel", dir_ + "/x.csv",
                                  "--bits", "20000", "--skip", "2000", "--json", "--quiet"};
    a.insert(a.end(), extra.begin(), extra.end());
    return run(a);
  };
  const ProgramRun clean = runWith({});
  const ProgramRun noisy = runWith({"--rx-noise", "20"});
  ASSERT_EQ(noisy.exitCode, 0) << noisy.err;
  EXPECT_LT(jsonNumber(noisy.out, "getwave", "eye_height"),
            jsonNumber(clean.out, "getwave", "eye_height") - 0.02);
  const std::string a = jsonField(clean.out, "getwave", "level_means");
  const std::string b = jsonField(noisy.out, "getwave", "level_means");
  // The lowest level's mean over about 9000 samples moves by 20 mV / sqrt(9000)
  // = 0.2 mV rms; 2 mV is ten of those.
  EXPECT_NEAR(std::strtod(a.c_str() + 1, nullptr), std::strtod(b.c_str() + 1, nullptr), 0.002);
}

// A transmitter FFE is scaled to the swing and shapes the pulse AMI_Init sees.
TEST_F(AmisimLinkTest, FfeTapsAreScaledToTheSwingAndReachBothFlows) {
  const ProgramRun r = run({kModels + "/DDR_rx", "--tx-ffe", "-0.1,0.6,-0.3", "--no-getwave",
                            "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(jsonField(r.out, "transmitter", "ffe_taps"), "[-0.1,0.6,-0.3]");
  EXPECT_EQ(jsonNumber(r.out, "transmitter", "main_tap"), 2.0);
  const ProgramRun unscaled = run({kModels + "/DDR_rx", "--tx-ffe", "-0.2,1.2,-0.6",
                                   "--no-getwave", "--json"});
  EXPECT_EQ(jsonField(unscaled.out, "transmitter", "ffe_taps"), "[-0.1,0.6,-0.3]");
  EXPECT_EQ(jsonField(r.out, "statistical", "cursor"),
            jsonField(unscaled.out, "statistical", "cursor"));
  const ProgramRun none = run({kModels + "/DDR_rx", "--no-getwave", "--json"});
  EXPECT_LT(jsonNumber(r.out, "statistical", "isi"), jsonNumber(none.out, "statistical", "isi"));
}

}  // namespace
