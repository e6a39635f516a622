// Runs the host program as a user would, capturing its output and status.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

struct ProgramRun {
  int exitCode = -1;       // exit status; -1 when it did not exit normally
  bool signalled = false;  // killed by a signal (a crash, a sanitizer abort)
  std::string out;
  std::string err;
};

inline std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh folder under the system's temporary directory.
inline std::string makeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/amisim_test_XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const char* dir = mkdtemp(buf.data());
  return dir != nullptr ? std::string(dir) : std::string("/tmp");
}

inline ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::string& workDir) {
  ProgramRun r;
  const std::string outPath = workDir + "/stdout.txt";
  const std::string errPath = workDir + "/stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return r;
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  r.signalled = WIFSIGNALED(status);
  r.out = readWhole(outPath);
  r.err = readWhole(errPath);
  return r;
}

// The first value named key, depth first in document order, inside the
// value named section (the whole document when section is empty); a string
// as it is, anything else as JSON text; "" when there is none.
inline std::string jsonField(const std::string& json, const std::string& section,
                             const std::string& key) {
  using Json = nlohmann::ordered_json;
  const Json doc = Json::parse(json, nullptr, false);
  if (doc.is_discarded()) return "";
  std::function<const Json*(const Json&, const std::string&)> find =
      [&find](const Json& v, const std::string& name) -> const Json* {
    if (!v.is_object() && !v.is_array()) return nullptr;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (v.is_object() && it.key() == name) return &*it;
      if (const Json* inner = find(*it, name)) return inner;
    }
    return nullptr;
  };
  const Json* scope = section.empty() ? &doc : find(doc, section);
  if (scope == nullptr) return "";
  const Json* value = find(*scope, key);
  if (value == nullptr) return "";
  return value->is_string() ? value->get<std::string>() : value->dump();
}

inline double jsonNumber(const std::string& json, const std::string& section,
                         const std::string& key) {
  const std::string text = jsonField(json, section, key);
  if (text.empty() || text == "null") return NAN;
  return std::strtod(text.c_str(), nullptr);
}
