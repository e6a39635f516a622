// What each library shows the dynamic linker: exactly the three entry points
// with C linkage, no dependency on a C++ runtime library, and nothing that an
// older glibc than 2.17 lacks, so that the libraries load on every Linux a
// simulator seat still runs.
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/models/ami_library.h"

namespace {

// Output of a shell command, or an empty string when it cannot be run.
std::string commandOutput(const std::string& command) {
  std::string text;
  // The command text sends stderr into the pipe, so a tool's error message comes back as output; a
  // failed popen gives an empty string.
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  return text;
}

// Drops empty lines, so blank lines in a tool's output never reach the per-line checks.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// Fields of one line of "nm -D": [value] type name[@version].
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// path() names the same file that AmiLibrary::get loads; the nm, readelf and objdump checks read
// that file without loading it.
class ExportsTest : public ::testing::TestWithParam<std::string> {
 protected:
  std::string path() const { return AmiLibrary::pathOf(GetParam()); }
};

TEST_P(ExportsTest, DefinesExactlyTheThreeEntryPoints) {
  const std::string text = commandOutput("nm -D --defined-only '" + path() + "' 2>&1");
  std::set<std::string> names;
  // Each defined dynamic symbol must be a text-section function, and the set of names must be
  // exactly the three AMI entry points.
  for (const std::string& line : lines(text)) {
    const std::vector<std::string> w = words(line);
    ASSERT_GE(w.size(), 3u) << line;
    EXPECT_EQ(w[1], "T") << "not a function in the text section: " << line;
    names.insert(w[2]);
  }
  EXPECT_EQ(names, (std::set<std::string>{"AMI_Close", "AMI_GetWave", "AMI_Init"})) << text;
}

TEST_P(ExportsTest, TheEntryPointsResolveThroughDlsym) {
  const AmiLibrary& lib = AmiLibrary::get(GetParam());
  EXPECT_TRUE(lib.ok());
  // The lookups below use the Itanium C++ ABI names of Rx_initialize(Model_Rx_T*), operator
  // new(std::size_t) and the exception-throwing routine.
  ASSERT_NE(lib.handle, nullptr);
  // The model's own functions and the static C++ runtime stay hidden.
  EXPECT_EQ(dlsym(lib.handle, "_Z13Rx_initializeP10Model_Rx_T"), nullptr);
  EXPECT_EQ(dlsym(lib.handle, "_Znwm"), nullptr);
  EXPECT_EQ(dlsym(lib.handle, "__cxa_throw"), nullptr);
}

TEST_P(ExportsTest, NeedsOnlyTheCLibraryAndLibm) {
#ifdef RX_SANITIZE
  GTEST_SKIP() << "the sanitizer build links the sanitizer runtimes dynamically";
#else
  const std::string text = commandOutput("readelf -d -W '" + path() + "' 2>&1");
  const std::set<std::string> allowed = {"libc.so.6", "libm.so.6"};
  int needed = 0;
  for (const std::string& line : lines(text)) {
    if (line.find("(NEEDED)") == std::string::npos) continue;
    ++needed;
    // A NEEDED line names its library in square brackets, such as [libc.so.6]; the text between
    // them is checked against the two allowed names.
    const std::size_t open = line.find('[');
    const std::size_t close = line.find(']', open);
    ASSERT_NE(open, std::string::npos) << line;
    const std::string lib = line.substr(open + 1, close - open - 1);
    EXPECT_EQ(allowed.count(lib), 1u) << "unexpected dependency " << lib;
  }
  // At least one NEEDED entry must be found, so a readelf that fails or prints nothing cannot
  // pass.
  EXPECT_GT(needed, 0) << text;
#endif
}

TEST_P(ExportsTest, ImportsNothingFromACxxRuntime) {
#ifdef RX_SANITIZE
  GTEST_SKIP() << "the sanitizer build links the sanitizer runtimes dynamically";
#else
  const std::string text = commandOutput("nm -D --undefined-only '" + path() + "' 2>&1");
  ASSERT_FALSE(text.empty());
  for (const std::string& line : lines(text)) {
    // GLIBCXX and CXXABI are libstdc++ symbol-version prefixes and GCC_ is libgcc's; none may
    // appear on an undefined symbol.
    EXPECT_EQ(line.find("GLIBCXX"), std::string::npos) << line;
    EXPECT_EQ(line.find("CXXABI"), std::string::npos) << line;
    EXPECT_EQ(line.find("@GCC_"), std::string::npos) << line;
  }
#endif
}

// "2.17" as {2, 17}; {} when the text is no version number.
[[maybe_unused]] std::vector<int> versionNumbers(const std::string& text) {
  // Splits on dots, so "2.2.5" gives {2, 2, 5}, while an empty or non-digit part gives {}; it is
  // marked maybe_unused because the sanitizer build compiles out its only caller.
  std::vector<int> numbers;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, '.');) {
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) return {};
    numbers.push_back(std::stoi(part));
  }
  return numbers;
}

TEST_P(ExportsTest, NeedsNoSymbolVersionNewerThanGlibc217) {
#ifdef RX_SANITIZE
  GTEST_SKIP() << "the sanitizer build links the sanitizer runtimes dynamically";
#else
  const std::string text = commandOutput("objdump -T '" + path() + "' 2>&1");
  const std::vector<int> baseline = {2, 17};
  int versioned = 0;
  for (const std::string& line : lines(text)) {
    const std::size_t at = line.find("GLIBC_");
    if (at == std::string::npos) continue;
    ++versioned;
    // The version ends at a space, a closing parenthesis or a tab; substr(6) drops the six
    // characters of "GLIBC_".
    std::size_t end = line.find_first_of(" )\t", at);
    if (end == std::string::npos) end = line.size();
    const std::string name = line.substr(at, end - at);
    const std::vector<int> version = versionNumbers(name.substr(6));
    // A tag such as GLIBC_PRIVATE gives no numbers and stops the test.
    ASSERT_FALSE(version.empty()) << line;
    // Vectors compare element by element: {2, 2, 5} is below {2, 17} because 2 < 17 in the second
    // place, while {2, 34} is above and fails.
    EXPECT_LE(version, baseline) << "needs " << name << ": " << line;
  }
  // Counting versioned lines keeps a failed objdump, which prints no GLIBC_ tag, from passing.
  EXPECT_GT(versioned, 0) << text;
#endif
}

INSTANTIATE_TEST_SUITE_P(Models, ExportsTest, ::testing::ValuesIn(allModels()),
                         [](const auto& i) { return i.param; });

}  // namespace
