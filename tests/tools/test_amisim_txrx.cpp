// A transmitter's AMI model in front of the receiver's: the FFE fixture,
// with the taps of the built-in transmitter, gives the built-in's eyes in
// both flows, whether its AMI_GetWave shapes the waveform or its AMI_Init
// impulse is convolved; bad combinations are refused with the reason.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/named_case.h"
#include "tests/tools/run_program.h"

namespace {

using rx_test::operator<<;

const std::string kProgram = AMISIM_PATH;
const std::string kReceiver = std::string(RX_MODELS_DIR) + "/LP_rx";
const std::string kFixtures = RX_CHECK_FIXTURES_DIR;

// The taps' magnitudes sum to 1, so the built-in FFE sends them unscaled.
const std::vector<std::string> kBuiltIn = {"--tx-ffe", "-0.1,0.75,-0.15"};

// The model's AMI_Init keeps the matrix's rows, so what its postcursor tap
// would move past the last row is lost, where the built-in transmitter's
// impulse grows by those two UIs. On the embedded line that tail moves the
// eye by a few microvolts; 10 uV is under 1e-4 of the eye.
constexpr double kTailTolerance = 10e-6;  // [V]
// AMI_GetWave applies the same taps to the same samples as the built-in
// FFE, only in another order of additions: rounding is all that differs.
constexpr double kRoundingTolerance = 1e-9;  // [V]

class TxRxTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = makeTempDir(); }
  nlohmann::json runJson(std::vector<std::string> extra) {
    std::vector<std::string> a = {kReceiver, "--json", "--quiet", "--bits", "4000", "--skip", "1000"};
    a.insert(a.end(), extra.begin(), extra.end());
    const ProgramRun r = runProgram(kProgram, a, dir_);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.exitCode == 0 ? nlohmann::json::parse(r.out) : nlohmann::json::object();
  }
  // A far-end aggressor: the victim's channel at a tenth of its level.
  std::string aggressorFile() {
    const ProgramRun r = runProgram(
        kProgram, {kReceiver, "--quiet", "--no-getwave", "--save-channel", dir_ + "/ch.csv"}, dir_);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::ifstream in(dir_ + "/ch.csv");
    std::ofstream out(dir_ + "/aggressor.csv");
    std::string line;
    std::getline(in, line);
    out << line << "\n";
    double t = 0.0, v = 0.0;
    char comma = 0;
    out.precision(17);
    while (in >> t >> comma >> v) out << t << "," << v * 0.1 << "\n";
    return dir_ + "/aggressor.csv";
  }
  std::string dir_;
};

double statHeight(const nlohmann::json& j) { return j["statistical_eye"]["eye_height"].get<double>(); }
double waveHeight(const nlohmann::json& j) { return j["getwave"]["eye_height"].get<double>(); }

struct ChainCase {
  const char* name;
  const char* fixture;      // folder below the fixtures
  bool getWave;             // the model's AMI_GetWave shapes the waveform
  bool aggressor;           // a far-end aggressor lane, with its own transmitter
  double waveTolerance;     // [V] time-domain eye height against the built-in's
};
const ChainCase kChains[] = {
    {"getwave", "tx_ffe", true, false, kRoundingTolerance},
    {"getwave_with_aggressor", "tx_ffe", true, true, kRoundingTolerance},
    // The convolved impulse carries the truncation of the statistical flow.
    {"init_impulse_convolved", "tx_ffe_init_only", false, false, kTailTolerance},
    {"init_impulse_convolved_with_aggressor", "tx_ffe_init_only", false, true, kTailTolerance},
};
class TxChainTest : public TxRxTest, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(TxChainTest, FfeModelGivesTheBuiltInFfesEyes) {
  std::vector<std::string> lane;
  if (GetParam().aggressor) lane = {"--fext", aggressorFile()};
  std::vector<std::string> builtIn = kBuiltIn, model = {"--tx", kFixtures + "/" + GetParam().fixture};
  builtIn.insert(builtIn.end(), lane.begin(), lane.end());
  model.insert(model.end(), lane.begin(), lane.end());
  const nlohmann::json a = runJson(builtIn);
  const nlohmann::json b = runJson(model);
  ASSERT_TRUE(a.contains("getwave") && b.contains("getwave"));
  EXPECT_NEAR(statHeight(b), statHeight(a), kTailTolerance);
  EXPECT_NEAR(waveHeight(b), waveHeight(a), GetParam().waveTolerance);
  EXPECT_GT(waveHeight(b), 0.1);
  EXPECT_EQ(b["getwave"]["bit_errors"], 0);
  const nlohmann::json& tx = b["transmitter"]["model"];
  EXPECT_EQ(tx["name"], GetParam().fixture);
  EXPECT_EQ(tx["getwave"], GetParam().getWave);
  EXPECT_EQ(tx["init_returns_impulse"], true);
  EXPECT_EQ(tx["init_status"], 1);
  EXPECT_EQ(tx["parameters_in"], "(" + std::string(GetParam().fixture) +
                                     " (Tap_m1 -0.1) (Tap_0 0.75) (Tap_p1 -0.15))");
}
INSTANTIATE_TEST_SUITE_P(AmisimTxRx, TxChainTest, ::testing::ValuesIn(kChains),
                         [](const auto& i) { return std::string(i.param.name); });

// --tx-set reaches the transmitter model and not the receiver.
TEST_F(TxRxTest, TxSetChangesTheTransmittersTaps) {
  const nlohmann::json a = runJson({"--tx-ffe", "0,0.8,-0.2"});
  const nlohmann::json b = runJson({"--tx", kFixtures + "/tx_ffe", "--tx-set", "Tap_m1=0",
                                    "--tx-set", "Tap_0=0.8", "--tx-set", "Tap_p1=-0.2"});
  ASSERT_TRUE(a.contains("getwave") && b.contains("getwave"));
  EXPECT_NEAR(statHeight(b), statHeight(a), kTailTolerance);
  EXPECT_NEAR(waveHeight(b), waveHeight(a), kRoundingTolerance);
  EXPECT_EQ(b["parameters_in"], a["parameters_in"]);
}

// The transmitter's instances see their own chunks, whatever blocks the
// receiver gets: the receiver's block size changes no bit of the result.
TEST_F(TxRxTest, ReceiverBlockSizeDoesNotChangeTheResult) {
  const std::vector<std::string> tx = {"--tx", kFixtures + "/tx_ffe", "--fext", aggressorFile()};
  std::vector<std::string> a = tx, b = tx;
  a.insert(a.end(), {"--block-size", "16384"});
  b.insert(b.end(), {"--block-size", "777"});
  const nlohmann::json x = runJson(a);
  const nlohmann::json y = runJson(b);
  ASSERT_TRUE(x.contains("getwave") && y.contains("getwave"));
  for (const char* key : {"eye_height", "eye_width", "bit_errors", "clock_times", "delay_ui"})
    EXPECT_EQ(x["getwave"][key], y["getwave"][key]) << key;
}

// The .ibs names the library and the .ami for this platform.
TEST_F(TxRxTest, IbisFileNamesTheTransmittersExecutable) {
  const nlohmann::json a = runJson({"--tx", kFixtures + "/tx_ffe", "--no-getwave"});
  const nlohmann::json b = runJson({"--tx", kFixtures + "/tx_ffe/tx_ffe.ibs", "--no-getwave"});
  ASSERT_TRUE(a.contains("statistical_eye") && b.contains("statistical_eye"));
  EXPECT_EQ(statHeight(b), statHeight(a));
}

TEST_F(TxRxTest, SummaryNamesTheTransmitterModel) {
  const ProgramRun r = runProgram(
      kProgram, {kReceiver, "--quiet", "--no-getwave", "--tx", kFixtures + "/tx_ffe"}, dir_);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("transmitter tx_ffe (AMI, "), std::string::npos) << r.out;
}

struct BadTxCase {
  const char* name;
  std::vector<std::string> args;  // "%" stands for the fixtures folder, "#" for the temp folder
  int exitCode;
  const char* error;  // stderr's first line after the warnings
};
const BadTxCase kBadTx[] = {
    {"tx_with_builtin_ffe",
     {"--tx", "%/tx_ffe", "--tx-ffe", "0.2,0.8"},
     2,
     "amisim: --tx-ffe sets the built-in transmitter's FFE; with --tx the transmitter is the "
     "model's"},
    {"tx_with_builtin_main_tap",
     {"--tx", "%/tx_ffe", "--tx-main", "1"},
     2,
     "amisim: --tx-main sets the built-in transmitter's FFE; with --tx the transmitter is the "
     "model's"},
    {"tx_set_without_tx", {"--tx-set", "Tap_0=1"}, 2, "amisim: --tx-set Tap_0 needs a transmitter model (--tx)"},
    {"tx_set_without_value",
     {"--tx", "%/tx_ffe", "--tx-set", "Tap_0"},
     2,
     "amisim: --tx-set needs NAME=VALUE, got 'Tap_0'"},
    {"tx_set_unknown_parameter",
     {"--tx", "%/tx_ffe", "--tx-set", "Gain=2"},
     2,
     "amisim: --tx-set Gain: tx_ffe has no such parameter (inputs: Tap_m1, Tap_0, Tap_p1)"},
    {"missing_tx", {"--tx", "#/none"}, 2, "amisim: --tx: no such library or folder: #/none"},
    {"missing_tx_ibs", {"--tx", "#/none.ibs"}, 2, "amisim: --tx: cannot read #/none.ibs"},
    {"tx_init_fails",
     {"--tx", "%/tx_ffe", "--tx-set", "Tap_0=nan"},
     1,
     "amisim: the transmitter's AMI_Init returned 0 (failure)"},
    {"getwave_declared_but_missing",
     {"--tx", "#/liar"},
     1,
     "amisim: --tx: #/liar/tx_ffe.ami declares GetWave_Exists True, but #/liar/Tx.so does not "
     "export AMI_GetWave"},
};
class BadTxTest : public TxRxTest, public ::testing::WithParamInterface<BadTxCase> {};

std::string expand(std::string s, const std::string& dir) {
  for (const auto& [mark, with] : {std::pair<char, std::string>{'%', kFixtures}, {'#', dir}})
    for (std::size_t at = s.find(mark); at != std::string::npos; at = s.find(mark, at + with.size()))
      s.replace(at, 1, with);
  return s;
}

TEST_P(BadTxTest, RefusedWithTheReason) {
  // A library without AMI_GetWave whose .ami says it has one.
  std::filesystem::create_directory(dir_ + "/liar");
  std::filesystem::copy_file(kFixtures + "/tx_ffe_init_only/Tx.so", dir_ + "/liar/Tx.so");
  std::filesystem::copy_file(kFixtures + "/tx_ffe/tx_ffe.ami", dir_ + "/liar/tx_ffe.ami");
  std::vector<std::string> a = {kReceiver, "--quiet", "--bits", "500"};
  for (const std::string& s : GetParam().args) a.push_back(expand(s, dir_));
  const ProgramRun r = runProgram(kProgram, a, dir_);
  EXPECT_FALSE(r.signalled) << r.err;
  EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.err;
  std::string line;
  std::istringstream lines(r.err);
  while (std::getline(lines, line) && line.rfind("amisim: warning: ", 0) == 0) {
  }
  EXPECT_EQ(line, expand(GetParam().error, dir_)) << r.err;
}

// The transmitter's refusal reaches the user in its own words.
TEST_F(TxRxTest, TransmitterInitMessageIsShown) {
  const ProgramRun r = runProgram(
      kProgram, {kReceiver, "--quiet", "--tx", kFixtures + "/tx_ffe", "--tx-set", "Tap_p1=x"}, dir_);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("**Error** a tap is not a number"), std::string::npos) << r.err;
}
INSTANTIATE_TEST_SUITE_P(AmisimTxRx, BadTxTest, ::testing::ValuesIn(kBadTx),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
