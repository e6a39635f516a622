// The host program run as a user runs it: on each model with the embedded
// channel and with impulse responses from CSV files, and with bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/named_case.h"
#include "tests/tools/run_program.h"
#include "tools/amisim/channel.h"

namespace {

using rx_test::operator<<;

const std::string kProgram = AMISIM_PATH;
const std::string kModels = RX_MODELS_DIR;

// Short runs: the loops lock within about 1000 UI.
const std::vector<std::string> kShort = {"--json", "--quiet", "--bits", "4000", "--skip", "1000"};

// The model folder comes first, then the short-run options, then the case's own; for example
// args("DDR_rx", {"--no-getwave"}) gives the models folder's DDR_rx, --json, --quiet, --bits 4000,
// --skip 1000, --no-getwave. Runs built this way print JSON, which jsonNumber and jsonField read.
std::vector<std::string> args(const std::string& model, std::vector<std::string> extra) {
  std::vector<std::string> a = {kModels + "/" + model};
  a.insert(a.end(), kShort.begin(), kShort.end());
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// SetUp asks makeTempDir for the folder that tests write their input files into and that run hands
// to runProgram with every call.
class AmisimRunTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = makeTempDir(); }
  ProgramRun run(const std::vector<std::string>& a) { return runProgram(kProgram, a, dir_); }
  std::string dir_;
};

// A run that shows an open eye without errors on a clock at the bit rate.
void expectCleanEye(const ProgramRun& r) {
  // An ASSERT inside a void helper returns only from the helper, so the calling test goes on with
  // its own checks after a failed exit code.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(jsonNumber(r.out, "init", "status"), 1.0);
  EXPECT_EQ(jsonField(r.out, "getwave", "aligned"), "true");
  EXPECT_EQ(jsonNumber(r.out, "getwave", "bit_errors"), 0.0);
  EXPECT_EQ(jsonNumber(r.out, "getwave", "ber"), 0.0);
  // 4000 bits less 1000 skipped leaves 3000 to count; the bound of 2500 leaves margin below that.
  EXPECT_GT(jsonNumber(r.out, "getwave", "bits"), 2500.0);
  EXPECT_GT(jsonNumber(r.out, "getwave", "eye_height"), 0.0);
  EXPECT_GT(jsonNumber(r.out, "getwave", "eye_width"), 0.0);
  // The recovered clock may differ from the bit rate by less than 100 ppm either way.
  EXPECT_LT(std::fabs(jsonNumber(r.out, "getwave", "frequency_offset_ppm")), 100.0);
  EXPECT_GT(jsonNumber(r.out, "getwave", "clocks_used"), 2500.0);
}

struct ModelCase {
  const char* name;
  // Passed as --amplitude only by the PAM4 case; rx_hcm_ctle_high takes 0.01 where the other two
  // take 0.4.
  const char* amplitudePam4;  // suits the model on the 5 dB line
};
const ModelCase kModelCases[] = {{"rx_hcm_ctle_high", "0.01"}, {"LP_rx", "0.4"}, {"DDR_rx", "0.4"}};

class ModelRunTest : public AmisimRunTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(ModelRunTest, DefaultChannelGivesAnOpenEyeWithoutErrors) {
  const ProgramRun r = run(args(GetParam().name, {}));
  expectCleanEye(r);
  // The model's init message must echo the count the program reports it sent: if sent_parameters
  // is 3, the message is "**Info** Received 3 parameters." with a newline.
  const std::string sent = jsonField(r.out, "", "sent_parameters");
  EXPECT_EQ(jsonField(r.out, "init", "message"), "**Info** Received " + sent + " parameters.\n");
}

// Simulators cut the waveform as they like: the result may not depend on it.
TEST_P(ModelRunTest, BlockSizeDoesNotChangeTheResult) {
  // Two block sizes with no common rhythm, 16384 and the odd 777, cut the waveform at different
  // places.
  const ProgramRun a = run(args(GetParam().name, {"--block-size", "16384"}));
  const ProgramRun b = run(args(GetParam().name, {"--block-size", "777"}));
  ASSERT_EQ(a.exitCode, 0) << a.err;
  ASSERT_EQ(b.exitCode, 0) << b.err;
  // Fields are compared as printed text, so even the last printed digit of each value must match
  // between the two runs.
  for (const char* key : {"eye_height", "eye_width", "bit_errors", "recovered_ui", "jitter_rms",
                          "clock_times", "delay_ui", "parameters_out"})
    EXPECT_EQ(jsonField(a.out, "getwave", key), jsonField(b.out, "getwave", key)) << key;
}

TEST_P(ModelRunTest, Pam4OnAShorterLineGivesOpenEyes) {
  // 5 GBd; the DFE/CDR models' clock recovery wanders less behind slower edges.
  const ProgramRun r = run(args(GetParam().name,
                                {"--modulation", "PAM4", "--loss", "5", "--symbol-rate", "5",
                                 "--rise-time", "60", "--amplitude", GetParam().amplitudePam4}));
  expectCleanEye(r);
  EXPECT_EQ(jsonField(r.out, "stimulus", "modulation"), "PAM4");
  // The --modulation option has to reach the parameter string the model receives.
  EXPECT_NE(jsonField(r.out, "", "parameters_in").find("(Modulation \"PAM4\")"), std::string::npos);
  // PAM4 carries two bits per symbol, so the bit count is exactly twice the symbol count.
  EXPECT_EQ(jsonNumber(r.out, "getwave", "bits"), 2 * jsonNumber(r.out, "getwave", "symbols"));
}
INSTANTIATE_TEST_SUITE_P(AmisimModels, ModelRunTest, ::testing::ValuesIn(kModelCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Writes a time column of i times sampleInterval, then one column per channel column; every column
// must be at least as long as column 0. The header names only a victim and, if there is more than
// one column, one aggressor.
void writeCsv(const std::string& path, const amisim::Channel& c, bool header) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  // On a failed open the ASSERT returns from this helper before anything is written.
  ASSERT_NE(f, nullptr);
  if (header) std::fprintf(f, "time,victim%s\n", c.columns.size() > 1 ? ",aggressor" : "");
  for (std::size_t i = 0; i < c.columns[0].size(); ++i) {
    std::fprintf(f, "%.17g", static_cast<double>(i) * c.sampleInterval);
    for (const std::vector<double>& col : c.columns) std::fprintf(f, ",%.17g", col[i]);
    std::fprintf(f, "\n");
  }
  std::fclose(f);
}

amisim::Channel defaultLine() {
  amisim::Channel c;
  std::string error;
  amisim::LineParameters line;
  // 5 Gb/s at 32 samples per UI: 1 / 5e9 / 32 = 6.25 ps per row.
  line.sampleInterval = 1.0 / 5e9 / 32;
  // EXPECT rather than ASSERT: on failure the test goes on with whatever the channel holds.
  EXPECT_TRUE(amisim::makeLineChannel(line, &c, &error)) << error;
  return c;
}

// The embedded line saved as CSV and read back gives the same run.
TEST_F(AmisimRunTest, SavedChannelGivesTheSameRun) {
  const std::string csv = dir_ + "/line.csv";
  // The first run writes its embedded line to the CSV that the second run reads as its channel.
  const ProgramRun embedded = run(args("DDR_rx", {"--save-channel", csv}));
  const ProgramRun fromFile = run(args("DDR_rx", {"--channel", csv}));
  expectCleanEye(fromFile);
  for (const char* key :
       {"eye_height", "eye_width", "recovered_ui", "jitter_rms", "parameters_out"})
    EXPECT_EQ(jsonField(embedded.out, "getwave", key), jsonField(fromFile.out, "getwave", key))
        << key;
  // Equal init outputs show that AMI_Init saw the same impulse response from the file as from the
  // embedded line.
  EXPECT_EQ(jsonField(embedded.out, "init", "parameters_out"),
            jsonField(fromFile.out, "init", "parameters_out"));
}

// A coarser grid is resampled to the run's; an aggressor column reaches
// AMI_Init and adds its crosstalk to the waveform.
TEST_F(AmisimRunTest, CsvWithAnAggressorOnAnotherGrid) {
  const amisim::Channel line = defaultLine();
  amisim::Channel coarse;
  // Every second row of the line at twice the interval, so the program has to resample it back
  // onto the 6.25 ps grid.
  coarse.sampleInterval = 2 * line.sampleInterval;
  coarse.columns.resize(2);
  for (std::size_t i = 0; i < line.columns[0].size(); i += 2) {
    coarse.columns[0].push_back(line.columns[0][i]);
    // The aggressor is the victim scaled by 0.03 and delayed by 64 fine rows, that is 2 UI or 400
    // ps; fine row 64 gives coarse row 32 the value 0.03 times victim row 0, and earlier rows are
    // zero.
    const std::size_t j = i >= 64 ? i - 64 : 0;
    coarse.columns[1].push_back(i >= 64 ? 0.03 * line.columns[0][j] : 0.0);
  }
  const std::string csv = dir_ + "/aggressor.csv";
  // Written without a header, so a bare table of numbers must be accepted.
  writeCsv(csv, coarse, false);
  const ProgramRun r = run(args("rx_hcm_ctle_high", {"--channel", csv}));
  expectCleanEye(r);
  EXPECT_EQ(jsonNumber(r.out, "channel", "aggressors"), 1.0);
  // The transmitter's edge lengthens the rows AMI_Init receives; whole UIs.
  const double rows = jsonNumber(r.out, "channel", "rows");
  // n coarse rows span (n - 1) * 2 + 1 fine rows once resampled, which is 2n - 1.
  EXPECT_GE(rows, static_cast<double>(2 * coarse.columns[0].size() - 1));
  // 32 rows make one UI at this grid, so the count must be a whole number of UIs.
  EXPECT_EQ(std::fmod(rows, 32.0), 0.0);
  EXPECT_GT(jsonNumber(r.out, "statistical", "crosstalk"), 0.0);
}

TEST_F(AmisimRunTest, WritesTheSummaryTheReportAndTheEye) {
  const std::string report = dir_ + "/report.html";
  const std::string eye = dir_ + "/eye.svg";
  // Names the library file itself rather than its folder and leaves out --json, so the text
  // summary is what gets checked.
  const ProgramRun r = runProgram(kProgram,
                                  {kModels + "/LP_rx/Rx.so", "--bits", "3000", "--skip", "1000",
                                   "--report", report, "--eye-svg", eye},
                                  dir_);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("AMI_Init    returned 1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(open)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("0 bit errors"), std::string::npos) << r.out;
  EXPECT_TRUE(r.err.empty()) << r.err;  // no progress bar off a terminal
  const std::string html = readWhole(report);
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(html.find("Eye at the recovered clock"), std::string::npos);
  EXPECT_NE(html.find("Pulse response"), std::string::npos);
  EXPECT_NE(html.find("Impulse response"), std::string::npos);
  EXPECT_NE(html.find("</html>"), std::string::npos);
  const std::string svg = readWhole(eye);
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

TEST_F(AmisimRunTest, StatisticalOnlyRunSkipsGetWave) {
  const ProgramRun r = run(args("DDR_rx", {"--no-getwave"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // With --no-getwave the JSON still carries the getwave key, set to null.
  EXPECT_EQ(jsonField(r.out, "", "getwave"), "null");
  EXPECT_GT(jsonNumber(r.out, "statistical", "cursor"), 0.0);
}

TEST_F(AmisimRunTest, HelpAndVersion) {
  const ProgramRun help = run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("Usage: amisim", 0), 0u);
  const ProgramRun version = run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("amisim ", 0), 0u);
}

TEST_F(AmisimRunTest, ListsTheParametersOfTheAmiFile) {
  const ProgramRun r = run({kModels + "/rx_hcm_ctle_high", "--list-params"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("CTLE.ConfigSelect"), std::string::npos);
  EXPECT_NE(r.out.find("parameter string: (rx_hcm_ctle_high"), std::string::npos);
}

TEST_F(AmisimRunTest, OutOfRangeOverrideIsSentWithAWarning) {
  // 0.7 lies outside the parameter's range, yet the run goes on: the value is sent with a warning
  // and the model itself rejects it in its init message.
  const ProgramRun r = run(args("DDR_rx", {"--set", "DFECDR.PhaseOffset=0.7", "--no-getwave"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("warning: --set DFECDR.PhaseOffset=0.7 is outside"), std::string::npos)
      << r.err;
  EXPECT_NE(jsonField(r.out, "init", "message").find("Invalid DFECDRParameter.PhaseOffset"),
            std::string::npos);
}

struct BadRunCase {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the models folder, "#" for the temp folder
  // 2 for most refused inputs; 1 in the shown cases where a library cannot be loaded or the report
  // cannot be written.
  int exitCode;
  const char* error;
};
const BadRunCase kBadRuns[] = {
    {"no_arguments", {}, 2, "no model library given"},
    {"unknown_option", {"@/DDR_rx", "--turbo"}, 2, "unknown option --turbo"},
    {"missing_library", {"#/none.so"}, 2, "no such library or folder"},
    {"folder_without_library", {"#"}, 2, "holds 0 libraries"},
    {"not_a_library", {"@/DDR_rx/ddr_rx.ami", "--ami", "@/DDR_rx/ddr_rx.ami"}, 1, "cannot load"},
    {"missing_ami", {"@/DDR_rx/Rx.so", "--ami", "#/none.ami"}, 2, "cannot open"},
    {"broken_ami", {"@/DDR_rx/Rx.so", "--ami", "#/broken.ami"}, 2, "is not closed"},
    {"unknown_parameter", {"@/DDR_rx", "--set", "CTLE.Mode=0"}, 2, "DDR_rx has no such parameter"},
    {"output_parameter", {"@/DDR_rx", "--set", "DFECDR.Phase=0.5"}, 2, "Usage Out"},
    {"missing_csv", {"@/LP_rx", "--channel", "#/none.csv"}, 2, "cannot open"},
    {"bad_csv", {"@/LP_rx", "--channel", "#/bad.csv"}, 2, "line 3: not a row of numbers"},
    {"csv_too_long", {"@/LP_rx", "--channel", "#/long.csv"}, 2, "spans more than 8388608 rows"},
    {"bad_loss", {"@/LP_rx", "--loss", "-3"}, 2, "--loss must be"},
    {"bad_target_ber", {"@/LP_rx", "--target-ber", "0.7"}, 2, "--target-ber must be"},
    {"sweep_without_file", {"sweep"}, 2, "no sweep file given"},
    {"sweep_missing_file", {"sweep", "#/none.json"}, 2, "cannot open"},
    {"sweep_not_json", {"sweep", "#/broken.json"}, 2, "not JSON"},
    {"sweep_unknown_key", {"sweep", "#/unknown_key.json"}, 2, "unknown key \"channel\""},
    {"sweep_output_option", {"sweep", "#/report.json"}, 2, "report cannot be set per case"},
    {"sweep_bad_case", {"sweep", "#/bad_case.json"}, 2, "case 1: --loss must be"},
    {"sweep_bad_shard", {"sweep", "--shard", "4/3", "#/report.json"}, 2, "--shard must be K/N"},
    {"merge_not_a_result", {"merge", "#/broken.json"}, 2, "not a sweep result"},
    {"unwritable_report",
     {"@/LP_rx", "--bits", "500", "--report", "#/no/such/dir/r.html"},
     1,
     "cannot write"},
};
class BadRunTest : public AmisimRunTest, public ::testing::WithParamInterface<BadRunCase> {};

TEST_P(BadRunTest, ClearErrorAndNonZeroExit) {
  { std::ofstream(dir_ + "/broken.ami") << "(DDR_rx (Description \"x\")\n"; }
  { std::ofstream(dir_ + "/bad.csv") << "t,v\n0,1\n1,oops\n"; }
  { std::ofstream(dir_ + "/long.csv") << "0,1\n1,0\n"; }  // one second of rows
  { std::ofstream(dir_ + "/broken.json") << "{\"model\": "; }
  { std::ofstream(dir_ + "/unknown_key.json") << "{\"model\": \"x\", \"channel\": []}"; }
  { std::ofstream(dir_ + "/report.json") << "{\"model\": \"x\", \"stimulus\": {\"report\": \"r\"}}"; }
  {
    std::ofstream(dir_ + "/bad_case.json")
        << "{\"model\": \"x\", \"channels\": [{\"name\": \"a\", \"loss\": 3}, "
           "{\"name\": \"b\", \"loss\": 99}]}";
  }
  std::vector<std::string> a;
  for (std::string s : GetParam().args) {
    // Only a leading "@" or "#" is replaced, so "#" on its own becomes the temp folder itself,
    // which folder_without_library relies on.
    if (!s.empty() && s[0] == '@') s = kModels + s.substr(1);
    if (!s.empty() && s[0] == '#') s = dir_ + s.substr(1);
    a.push_back(s);
  }
  a.push_back("--quiet");
  const ProgramRun r = run(a);
  EXPECT_FALSE(r.signalled) << r.err;
  EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.err;
  // Every error line on stderr starts with the program's name.
  EXPECT_EQ(r.err.rfind("amisim: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(GetParam().error), std::string::npos) << r.err;
}
INSTANTIATE_TEST_SUITE_P(AmisimInputs, BadRunTest, ::testing::ValuesIn(kBadRuns),
                         [](const auto& i) { return std::string(i.param.name); });

// A model that breaks the interface fails the run with the reason, whatever
// it managed to hand back before.
struct FaultCase {
  const char* fault;
  const char* error;
};
const FaultCase kFaults[] = {
    {"init_fails", "AMI_Init returned 0 (failure)"},
    {"init_nan", "AMI_Init returned a NaN value in its impulse response (column 0, row"},
    {"error_message", "error: AMI_Init says: **Error** Could not convert value for Fault."},
    {"getwave_fails", "AMI_GetWave call 3 returned 0 (failure)"},
    {"nan", "AMI_GetWave call 2 wrote a NaN sample at"},
    {"inf", "AMI_GetWave call 2 wrote an infinite sample at"},
    {"no_clocks", "AMI_GetWave returned no clock times in 4 calls"},
    {"backwards", "AMI_GetWave call 2 returned clock times going backwards"},
    {"unterminated", "AMI_GetWave call 1 did not end its clock times with -1"},
};
// Makes gtest print the fault name instead of the raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.fault; }
class FaultyModelTest : public AmisimRunTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultyModelTest, ExitsNonZeroWithTheReason) {
  // The expected messages name call numbers, and those depend on how many blocks the waveform is
  // cut into, so the block size is fixed here.
  const ProgramRun r = run({RX_FAULTY_DIR, "--quiet", "--bits", "2000", "--block-size", "16000",
                            "--set", std::string("Fault=") + GetParam().fault});
  EXPECT_FALSE(r.signalled) << r.err;
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find(GetParam().error), std::string::npos) << r.err;
}
INSTANTIATE_TEST_SUITE_P(AmisimVerdicts, FaultyModelTest, ::testing::ValuesIn(kFaults),
                         [](const auto& i) { return std::string(i.param.fault); });

// A NaN parameter stops the clock recovery of a real model after one clock time.
TEST_F(AmisimRunTest, NanParameterThatStopsTheClockFailsTheRun) {
  // The parameter is sent as the text "nan"; the failure must come from the clock-time check, not
  // from a crash.
  const ProgramRun r = run(args("LP_rx", {"--set", "DFECDR.ReferenceOffset=nan"}));
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("AMI_GetWave returned 1 clock times for 4000 UI; the clock stopped"),
            std::string::npos)
      << r.err;
}

TEST_F(AmisimRunTest, WellBehavedFixturePasses) {
  const ProgramRun r = run({RX_FAULTY_DIR, "--quiet", "--bits", "2000", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Without --skip the fixture gives exactly one clock time per bit: 2000 for 2000 bits.
  EXPECT_EQ(jsonNumber(r.out, "getwave", "clock_times"), 2000.0);
}

// What engineers quote: eye height and width at the target BER from both
// flows, and whether the flows agree.
struct AnalysisCase {
  const char* model;
  // Only rx_hcm_ctle_high is expected to disagree.
  bool consistent;  // the two flows' pulse responses agree at the cursors
};
const AnalysisCase kAnalysisCases[] = {
    {"rx_hcm_ctle_high", false}, {"LP_rx", true}, {"DDR_rx", true}};
void PrintTo(const AnalysisCase& c, std::ostream* os) { *os << c.model; }
class AnalysisTest : public AmisimRunTest, public ::testing::WithParamInterface<AnalysisCase> {};

TEST_P(AnalysisTest, SummaryQuotesTheEyeAtTheTargetBerAndTheConsistency) {
  // A text run with --target-ber 1e-12; the JSON run below leaves the option out and still expects
  // 1e-12, so that value is also what the program uses when none is given.
  const ProgramRun text = run({kModels + "/" + GetParam().model, "--quiet", "--bits", "4000",
                               "--skip", "1000", "--target-ber", "1e-12"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  for (const char* line : {"statistical eye of the AMI_Init impulse response",
                           "at BER 1e-12, sampling", "BER contours 1e-3 to 1e-15 and bathtubs",
                           "width 0.", "at BER 1e-12, extrapolated by dual-Dirac", "  lock      "})
    EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
  // The note must appear exactly when the case is marked inconsistent, and be absent otherwise.
  const bool note = text.out.find("consistency NOTE: the AMI_GetWave pulse response (from a step) "
                                  "differs") != std::string::npos;
  EXPECT_EQ(note, !GetParam().consistent) << text.out;

  const ProgramRun json = run(args(GetParam().model, {}));
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(jsonNumber(json.out, "statistical_eye", "target_ber"), 1e-12);
  EXPECT_GE(jsonNumber(json.out, "statistical_eye", "eye_height"), 0.0);
  EXPECT_GE(jsonNumber(json.out, "getwave_at_ber", "eye_width_ui"), 0.0);
  EXPECT_EQ(jsonField(json.out, "consistency", "consistent"),
            GetParam().consistent ? "true" : "false");
  EXPECT_GT(jsonNumber(json.out, "getwave", "lock_time"), 0.0);
}
INSTANTIATE_TEST_SUITE_P(AmisimAnalysis, AnalysisTest, ::testing::ValuesIn(kAnalysisCases),
                         [](const auto& i) { return std::string(i.param.model); });

// A pass-through model with an ideal clock: both flows are the channel
// itself, the clock has no jitter at all (printed as 0, not as rounding
// noise) and the eye at 1e-12 is the statistical one of the bare line.
TEST_F(AmisimRunTest, IdealClockPrintsZeroJitter) {
  // The faulty fixture with no Fault set, on a 3 dB embedded line.
  const ProgramRun r = run({RX_FAULTY_DIR, "--quiet", "--bits", "3000", "--loss", "3", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Compared as text, so a tiny non-zero value printed in any other form fails the test.
  EXPECT_EQ(jsonField(r.out, "getwave", "jitter_rms"), "0.0");
  EXPECT_EQ(jsonField(r.out, "consistency", "consistent"), "true");
  EXPECT_GT(jsonNumber(r.out, "statistical_eye", "eye_height"), 0.0);
}

}  // namespace
