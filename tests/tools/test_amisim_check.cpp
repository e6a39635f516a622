// `amisim check` as a user runs it: our models pass, and each misbehaving
// fixture fails exactly the check that is about its fault, with the reason,
// without the checker crashing or hanging.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "tests/tools/run_program.h"

namespace {

// The three paths come from the compile definitions AMISIM_PATH, RX_MODELS_DIR and
// RX_CHECK_FIXTURES_DIR, so the build must define all three for this file to compile.
const std::string kAmisim = AMISIM_PATH;
const std::string kModels = RX_MODELS_DIR;
const std::string kFixtures = RX_CHECK_FIXTURES_DIR;

// One run of the checker: the process result, plus its standard output parsed as JSON.
struct CheckRun {
  ProgramRun run;
  nlohmann::json report;
};

// Runs `amisim check` with the given arguments followed by --json, in a new directory from
// makeTempDir. parse is called with allow_exceptions set to false, so output that is not JSON
// gives a discarded value instead of throwing, and callers detect it through is_object().
CheckRun check(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"check"};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back("--json");
  CheckRun r;
  r.run = runProgram(kAmisim, all, makeTempDir());
  r.report = nlohmann::json::parse(r.run.out, nullptr, false);
  return r;
}

// Returns the entry of report.checks whose id matches, or null when there is no JSON report or no
// such check, so callers can ASSERT_NE before dereferencing. The pointer points into r.report and
// is valid only while r lives.
const nlohmann::json* result(const CheckRun& r, const std::string& id) {
  if (!r.report.is_object()) return nullptr;
  for (const nlohmann::json& c : r.report["checks"])
    if (c["id"] == id) return &c;
  return nullptr;
}

// Builds a failure message of one "id: evidence" line per failed check, or the standard error text
// when the output was not a JSON object.
std::string failedIds(const CheckRun& r) {
  std::string ids;
  if (!r.report.is_object()) return "(no report: " + r.run.err + ")";
  for (const nlohmann::json& c : r.report["checks"])
    if (c["verdict"] == "fail")
      ids += c["id"].get<std::string>() + ": " + c["evidence"].get<std::string>() + "\n";
  return ids;
}

std::string lower(std::string s) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The IBIS 8.0 file of a model in the build tree, which carries its test
// configurations.
std::string ibis8(const std::string& dir, const std::string& model) {
  // For example dir ".../LP_rx" and model "LP_rx" give ".../LP_rx/lp_rx_v8.ibs".
  return dir + "/" + lower(model) + "_v8.ibs";
}

class OurModel : public ::testing::TestWithParam<std::string> {};

TEST_P(OurModel, PassesEveryCheckAndEveryConfiguration) {
  // Each model must pass all twelve named checks and also every golden replay configuration, bit
  // for bit.
  const CheckRun r = check({ibis8(kModels + "/" + GetParam(), GetParam())});
  EXPECT_EQ(r.run.exitCode, 0) << failedIds(r) << r.run.err;
  ASSERT_TRUE(r.report.is_object()) << r.run.out;
  EXPECT_TRUE(r.report["passed"].get<bool>());
  for (const char* id :
       {"exports", "ami-file", "init-defaults", "init-corners", "parameters-out", "wave-output",
        "clock-times", "block-size", "isolation", "threads", "memory", "speed"}) {
    const nlohmann::json* c = result(r, id);
    ASSERT_NE(c, nullptr) << id;
    EXPECT_EQ((*c)["verdict"], "pass") << id << ": " << (*c)["evidence"];
  }
  // Golden replays are the entries whose id starts with "golden:", and rfind at position 0 is a
  // prefix test. Each model's v8 file is expected to carry exactly four of them.
  int configurations = 0;
  for (const nlohmann::json& c : r.report["checks"]) {
    if (c["id"].get<std::string>().rfind("golden:", 0) != 0) continue;
    ++configurations;
    EXPECT_EQ(c["verdict"], "pass") << c["id"] << ": " << c["evidence"];
    EXPECT_NE(c["evidence"].get<std::string>().find("bit for bit"), std::string::npos);
  }
  EXPECT_EQ(configurations, 4);
}

// The name generator returns the parameter itself, so test names are the model folder names.
INSTANTIATE_TEST_SUITE_P(Models, OurModel, ::testing::Values("rx_hcm_ctle_high", "LP_rx", "DDR_rx"),
                         [](const auto& i) { return i.param; });

struct FixtureCase {
  const char* fault;     // fixture folder
  const char* check;     // the check that must fail
  const char* evidence;  // part of its evidence line
};

// Each fixture folder holds a model with one fault. The evidence text must appear inside the
// failing check's evidence, and the hang case's "1 s" matches the --time-limit 1 passed below.
const FixtureCase kFixtureCases[] = {
    {"GlobalState", "isolation", "interleaved with B differs from A alone"},
    {"BlockSize", "block-size", "blocks of 1 differ from one block"},
    {"CrashInGetWave", "wave-output", "the model crashed: SIG"},
    {"HangInGetWave", "wave-output", "no result within the time limit of 1 s"},
    {"LeakPerInit", "memory", "memory grows by about"},
    {"NanSamples", "wave-output", "samples are NaN or infinite, the first at sample"},
    {"NoClockTimes", "clock-times", "no clock times in 1000 UI"},
    {"NarrowerRange", "init-corners", "Gain = 4 (allowed by the .ami): AMI_Init returned 0"},
};

// Gives gtest a short readable label for each case in messages, instead of a dump of the struct's
// bytes.
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.fault << " fails " << c.check; }

class Fixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(Fixture, FailsTheRightCheckWithItsReason) {
  const FixtureCase& f = GetParam();
  const CheckRun r = check({kFixtures + "/" + f.fault, "--time-limit", "1"});
  // signalled must be false, so the checker itself survives a model that crashes or hangs. Exit
  // code 1 marks a failed check, as opposed to 2 for the usage errors further down.
  EXPECT_FALSE(r.run.signalled);
  EXPECT_EQ(r.run.exitCode, 1) << r.run.err;
  const nlohmann::json* c = result(r, f.check);
  ASSERT_NE(c, nullptr) << r.run.out << r.run.err;
  EXPECT_EQ((*c)["verdict"], "fail") << (*c)["evidence"];
  EXPECT_NE((*c)["evidence"].get<std::string>().find(f.evidence), std::string::npos)
      << (*c)["evidence"];
}

// Instances are named after the fault folder.
INSTANTIATE_TEST_SUITE_P(Faults, Fixture, ::testing::ValuesIn(kFixtureCases),
                         [](const auto& i) { return std::string(i.param.fault); });

TEST(CheckFixture, WellBehavedFixturePasses) {
  // Without a fault, the fixture must leave the checker with exit code 0.
  const CheckRun r = check({kFixtures + "/None"});
  EXPECT_EQ(r.run.exitCode, 0) << failedIds(r);
}

TEST(CheckConsistency, NamesTheTwoFlowsOfTheCtleModelAndPassesALinearModel) {
  // consistency is run alone through --only. A warning verdict leaves the exit code at 0, which a
  // fail would not.
  const CheckRun ctle = check({kModels + "/rx_hcm_ctle_high", "--only", "consistency"});
  const nlohmann::json* c = result(ctle, "consistency");
  ASSERT_NE(c, nullptr) << ctle.run.out;
  EXPECT_EQ((*c)["verdict"], "warning") << (*c)["evidence"];
  EXPECT_EQ(ctle.run.exitCode, 0);
  const CheckRun linear = check({kFixtures + "/None", "--only", "consistency"});
  c = result(linear, "consistency");
  ASSERT_NE(c, nullptr) << linear.run.out;
  EXPECT_EQ((*c)["verdict"], "pass") << (*c)["evidence"];
}

TEST(CheckTable, NamesTheFailedCheckAndExitsNonZero) {
  // Without --json the checker prints a table. The test only looks for the check id, the word fail
  // and the summary count.
  const ProgramRun r = runProgram(kAmisim, {"check", kFixtures + "/BlockSize"}, makeTempDir());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("block-size"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("fail"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 failed"), std::string::npos) << r.out;
}

namespace fs = std::filesystem;

// A copy of LP_rx's package whose golden waveform has one value moved by
// one unit in the last place.
std::string packageWithOneBitChanged(std::size_t row) {
  // The copy goes into a fresh temporary directory, so the package in the build tree stays
  // untouched. lines.at throws if the golden file has fewer than row + 1 lines.
  const std::string dir = makeTempDir() + "/LP_rx";
  fs::copy(kModels + "/LP_rx", dir, fs::copy_options::recursive);
  const std::string path = dir + "/golden/nrz_time_domain_wave_golden.txt";
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  in.close();
  const double v = std::strtod(lines.at(row).c_str(), nullptr);
  char buf[40];
  // nextafter towards +infinity raises v by exactly one unit in the last place. %.17g prints
  // enough significant digits for a double to read back as that exact value, so the rewritten file
  // differs from the golden one in a single value.
  std::snprintf(buf, sizeof buf, "%.17g", std::nextafter(v, HUGE_VAL));
  lines.at(row) = buf;
  std::ofstream out(path, std::ios::trunc);
  for (const std::string& line : lines) out << line << "\n";
  return dir;
}

TEST(GoldenReplay, OneBitInAGoldenFileFailsItsConfiguration) {
  // Row 3000 counts from zero and the checker counts rows from one, hence "row 3001" in the
  // evidence. Only the NRZ golden file was edited, so the PAM4 configuration must still pass.
  const std::string dir = packageWithOneBitChanged(3000);
  const CheckRun r = check({ibis8(dir, "LP_rx"), "--only", "golden"});
  EXPECT_EQ(r.run.exitCode, 1) << r.run.out;
  const nlohmann::json* c = result(r, "golden:nrz_time_domain");
  ASSERT_NE(c, nullptr) << r.run.out;
  EXPECT_EQ((*c)["verdict"], "fail");
  EXPECT_NE((*c)["evidence"].get<std::string>().find("waveform differs at row 3001"),
            std::string::npos)
      << (*c)["evidence"];
  EXPECT_EQ((*result(r, "golden:pam4_time_domain"))["verdict"], "pass");
}

TEST(GoldenReplay, DataFromAnotherPlatformIsComparedWithinTheTolerance) {
  const std::string dir = packageWithOneBitChanged(3000);
  // Executable_index 9 names no executable of this .ibs: the data counts as
  // written elsewhere, so one unit in the last place is within tolerance.
  const std::string path = ibis8(dir, "LP_rx");
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  // $01 is the two-digit form of group 1, so the 9 that follows is literal text and is not read as
  // group 19. The keyword and its spaces are kept and only the number becomes 9.
  text = std::regex_replace(text, std::regex(R"((Executable_index +)[0-9]+)"), "$019");
  std::ofstream(path, std::ios::trunc) << text;
  const CheckRun r = check({path, "--only", "golden"});
  EXPECT_EQ(r.run.exitCode, 0) << r.run.out;
  const nlohmann::json* c = result(r, "golden:nrz_time_domain");
  ASSERT_NE(c, nullptr) << r.run.out;
  EXPECT_NE((*c)["evidence"].get<std::string>().find("within tolerance"), std::string::npos);
}

TEST(CheckTable, SaysWhenTheIbisFileHasNoTestConfigurations) {
  // ddr_rx.ibs is the file without the _v8 suffix. The checker still exits 0 and explains why it
  // found no test configurations.
  const ProgramRun r = runProgram(
      kAmisim, {"check", kModels + "/DDR_rx/ddr_rx.ibs", "--only", "exports"}, makeTempDir());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("no [AMI Test Configuration] blocks: the keyword needs [IBIS Ver] 8.0"),
            std::string::npos)
      << r.out;
}

TEST(CheckUsage, UnknownCheckIsAUsageError) {
  // Exit code 2 marks a usage error, here a check name written without its hyphen, and the message
  // lists the valid names.
  const ProgramRun r =
      runProgram(kAmisim, {"check", kModels + "/LP_rx", "--only", "blocksize"}, makeTempDir());
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("--only blocksize names no check (checks: exports, ami-file"),
            std::string::npos)
      << r.err;
}

TEST(CheckUsage, MissingFileIsAUsageError) {
  // A path that cannot be read is also a usage error (exit 2), not a failed check.
  const ProgramRun r = runProgram(kAmisim, {"check", "/nonexistent/model.ibs"}, makeTempDir());
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("cannot read /nonexistent/model.ibs"), std::string::npos) << r.err;
}

}  // namespace
