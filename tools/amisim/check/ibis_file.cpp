/*
 * Reads, in one pass over the lines, what AMI checks need from an IBIS file. Comments are cut
 * first, and bracketed keywords switch the parser's state. Other lines count only inside an
 * [Algorithmic Model], as Executable lines or as subparameters of the current [AMI Test
 * Configuration]. readIbisFile adds the file's folder, where relative library, .ami and test file
 * names start.
 */
#include "tools/amisim/check/ibis_file.h"

#include "tools/amisim/check/text_file.h"

#include <cctype>
#include <sstream>

namespace amisim {

namespace {

std::string trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a])) != 0) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])) != 0) --b;
  return s.substr(a, b - a);
}

// Keywords compare without case, with '_' and ' ' alike.
std::string keywordKey(const std::string& k) {
  std::string out;
  for (char c : k) {
    // E.g. "Algorithmic_Model " and "algorithmic  model" both become "algorithmic model":
    // lowercased, '_' read as a space, runs of spaces collapsed and trailing ones dropped.
    const char d = c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (d == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += d;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  std::string x;
  while (in >> x) w.push_back(x);
  return w;
}

}  // namespace

bool parseIbisText(const std::string& text, IbisFile* out, std::string* error) {
  IbisFile f;
  // [Comment Char] sets the comment character for the lines after it; only the argument's first
  // character is used.
  char comment = '|';
  std::string model;
  bool inAlgorithmic = false;
  AmiTestConfiguration* test = nullptr;
  IbisAmiModel* current = nullptr;
  std::istringstream in(text);
  std::string raw;
  int lineNo = 0;
  while (std::getline(in, raw)) {
    ++lineNo;
    // Comments are cut before keywords are parsed, so a comment character inside a keyword line
    // drops the rest of it.
    const std::size_t cut = raw.find(comment);
    const std::string line = trim(cut == std::string::npos ? raw : raw.substr(0, cut));
    if (line.empty()) continue;
    if (line[0] == '[') {
      const std::size_t close = line.find(']');
      if (close == std::string::npos) {
        *error = "line " + std::to_string(lineNo) + ": keyword without ']'";
        return false;
      }
      const std::string key = keywordKey(line.substr(1, close - 1));
      const std::string arg = trim(line.substr(close + 1));
      // Any keyword ends the current test configuration, so its subparameters are the lines
      // between it and the next keyword.
      test = nullptr;
      if (key == "ibis ver") {
        f.version = arg;
      } else if (key == "comment char") {
        if (!arg.empty()) comment = arg[0];
      } else if (key == "model") {
        model = arg;
        inAlgorithmic = false;
        current = nullptr;
      } else if (key == "algorithmic model") {
        inAlgorithmic = true;
        f.models.push_back(IbisAmiModel{model, {}, {}});
        // current and test are set right after their push_back, and test is cleared on each
        // keyword, so neither points into a reallocated vector.
        current = &f.models.back();
      } else if (key == "end algorithmic model") {
        inAlgorithmic = false;
      } else if (key == "ami test configuration" && inAlgorithmic && current != nullptr) {
        current->tests.push_back(AmiTestConfiguration{arg, {}, lineNo});
        test = &current->tests.back();
      }
      continue;
    }
    if (!inAlgorithmic || current == nullptr) continue;
    const std::vector<std::string> w = words(line);
    if (test != nullptr) {
      const std::size_t space = line.find_first_of(" \t");
      // The first word is the key and the trimmed rest the value. A one-word line is dropped, and
      // a repeated key keeps its last value.
      if (space != std::string::npos) test->fields[w[0]] = trim(line.substr(space));
    } else if (w.size() >= 4 && keywordKey(w[0]) == "executable") {
      current->executables.push_back(AmiExecutable{w[1], w[2], w[3], lineNo});
    }
  }
  *out = std::move(f);
  return true;
}

bool readIbisFile(const std::string& path, IbisFile* out, std::string* error) {
  std::string text;
  if (!readTextFile(path, &text, error)) return false;
  if (!parseIbisText(text, out, error)) {
    *error = path + ": " + *error;
    return false;
  }
  const std::size_t slash = path.rfind('/');
  // E.g. "a/b/m.ibs" gives "a/b", "/m.ibs" gives "/", and "m.ibs" gives ".".
  out->directory = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  return true;
}

std::string thisPlatform() {
#if defined(__linux__) && defined(__x86_64__) && defined(__GNUC__)
  return "Linux_gcc_64";
#elif defined(__linux__) && defined(__i386__) && defined(__GNUC__)
  return "Linux_gcc_32";
#else
  return "";
#endif
}

}  // namespace amisim
