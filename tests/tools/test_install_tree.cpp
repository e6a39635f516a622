// The shipped layout: cmake --install into a fresh folder, then what a
// customer unpacks is checked file by file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "tests/tools/run_program.h"

namespace {

namespace fs = std::filesystem;

struct ModelFolder {
  const char* name;
  const char* stem;
};
const ModelFolder kModels[] = {
    {"rx_hcm_ctle_high", "rx_hcm_ctle_high"}, {"LP_rx", "lp_rx"}, {"DDR_rx", "ddr_rx"}};

class InstallTree : public ::testing::Test {
 protected:
  // The install runs once for the whole suite, and every test reads the same kit. A failed install
  // is only recorded here, so each test reports it through its own SetUp.
  static void SetUpTestSuite() {
    work_ = makeTempDir();
    prefix_ = work_ + "/kit";
    install_ = runProgram(RX_CMAKE, {"--install", RX_BUILD_DIR, "--prefix", prefix_}, work_);
  }
  // Removes the work folder, which also removes the kit and anything the tools wrote there.
  static void TearDownTestSuite() { fs::remove_all(work_); }
  void SetUp() override {
    // Stops each test early when the install failed and prints its output, so one broken install
    // doesn't show up as many missing-file failures.
    ASSERT_EQ(install_.exitCode, 0) << install_.out << install_.err;
  }
  // The trailing slash lets callers append a file name directly.
  static std::string folder(const ModelFolder& m) { return prefix_ + "/" + m.name + "/"; }
  // Keeps only stdout. The exit code and stderr are dropped, so callers judge a tool only by
  // searching its output text.
  static std::string tool(const char* program, const std::vector<std::string>& args) {
    return runProgram(program, args, work_).out;
  }

  static std::string work_, prefix_;
  static ProgramRun install_;
};
std::string InstallTree::work_, InstallTree::prefix_;
ProgramRun InstallTree::install_;

TEST_F(InstallTree, EachModelFolderHoldsItsFiles) {
  for (const ModelFolder& m : kModels) {
    std::set<std::string> names;
    // Only entry names are collected, so the golden subfolder counts like a file. Comparing whole
    // sets fails on any extra file as well as any missing one.
    for (const auto& e : fs::directory_iterator(folder(m))) names.insert(e.path().filename().string());
    std::set<std::string> want = {std::string(m.stem) + ".ibs", std::string(m.stem) + ".ami",
                                  std::string(m.stem) + "_v8.ibs", "golden", "Rx.so",
                                  "user_guide.md"};
    // Rx.dll comes from the Windows cross build when there is one.
    if (fs::exists(std::string(RX_WINDOWS_MODELS_DIR) + "/" + m.name + "/Rx.dll"))
      want.insert("Rx.dll");
    EXPECT_EQ(names, want) << m.name;
  }
  EXPECT_TRUE(fs::exists(prefix_ + "/LICENSE"));
  EXPECT_TRUE(fs::exists(prefix_ + "/bin/amisim"));
}

// What a customer runs first on an unpacked kit: every conformance check and
// every test configuration of the IBIS 8.0 file passes with the installed host.
TEST_F(InstallTree, AmisimCheckPassesOnEachIbis8File) {
  for (const ModelFolder& m : kModels) {
    // Runs the installed amisim, not the one in the build tree.
    const ProgramRun r = runProgram(prefix_ + "/bin/amisim",
                                    {"check", folder(m) + m.stem + "_v8.ibs"}, work_);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // Needs one or more spaces between the check name, pass and bit for bit.
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(golden:pam4_time_domain +pass +bit for bit)")))
        << r.out;
  }
}

TEST_F(InstallTree, LibrariesAreStrippedAndCarryTheirOwnSoname) {
  std::set<std::string> sonames;
  for (const ModelFolder& m : kModels) {
    const std::string lib = folder(m) + "Rx.so";
    const std::string sections = tool(RX_READELF, {"-S", "-W", lib});
    // Checking that .dynsym is present first guards against empty readelf output, which would let
    // both absence checks pass.
    ASSERT_NE(sections.find(".dynsym"), std::string::npos) << sections;
    EXPECT_EQ(sections.find(".debug_"), std::string::npos) << m.name;
    EXPECT_EQ(sections.find(".symtab"), std::string::npos) << m.name;
    std::smatch match;
    const std::string dynamic = tool(RX_READELF, {"-d", "-W", lib});
    ASSERT_TRUE(std::regex_search(dynamic, match, std::regex(R"(\(SONAME\)\s+Library soname: \[([^\]]+)\])")))
        << dynamic;
    // For example, LP_rx must carry the soname LP_rx_Rx.so.
    EXPECT_EQ(match[1].str(), std::string(m.name) + "_Rx.so");
    sonames.insert(match[1].str());
  }
  // A shared soname would collapse entries in the set, so three means all three are distinct.
  EXPECT_EQ(sonames.size(), 3u);
}

TEST_F(InstallTree, WindowsLibrariesAreStripped) {
  // Only the first model decides the skip. A DLL missing for a later model then fails that model's
  // checks.
  if (!fs::exists(std::string(RX_WINDOWS_MODELS_DIR) + "/" + kModels[0].name + "/Rx.dll"))
    GTEST_SKIP() << "no Windows cross build at " << RX_WINDOWS_MODELS_DIR;
  for (const ModelFolder& m : kModels) {
    const std::string headers = tool(RX_MINGW_OBJDUMP, {"-h", folder(m) + "Rx.dll"});
    // Checking for .text first means the header dump is real before .debug_ sections are ruled
    // out.
    ASSERT_NE(headers.find(".text"), std::string::npos) << headers;
    EXPECT_EQ(headers.find(".debug_"), std::string::npos) << m.name;
  }
}

TEST_F(InstallTree, IbsAmiAndArchiveShowOneVersion) {
  for (const ModelFolder& m : kModels) {
    const std::string ibs = readWhole(folder(m) + m.stem + ".ibs");
    // The spacing after [File Rev] and the newline after the version must match exactly.
    EXPECT_NE(ibs.find(std::string("[File Rev]      ") + RX_VERSION + "\n"), std::string::npos) << m.name;
    EXPECT_NE(ibs.find("Windows_VisualStudio_64  Rx.dll"), std::string::npos) << m.name;
    EXPECT_NE(ibs.find("Linux_gcc_64            Rx.so"), std::string::npos) << m.name;
    const std::string ami = readWhole(folder(m) + m.stem + ".ami");
    EXPECT_NE(ami.find(std::string("version ") + RX_VERSION + "."), std::string::npos) << m.name;
    EXPECT_EQ(ami.find('@'), std::string::npos) << m.name;
  }
  // The CPack settings are read from the build folder, not the kit, and must name the same
  // RX_VERSION.
  const std::string cpack = readWhole(std::string(RX_BUILD_DIR) + "/CPackConfig.cmake");
  EXPECT_NE(cpack.find(std::string("set(CPACK_PACKAGE_VERSION \"") + RX_VERSION + "\")"),
            std::string::npos);
}

}  // namespace
