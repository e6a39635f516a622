/*
 * Runs the check subcommand. It parses the options and resolves the target, either from an .ibs
 * file (a [Model] and its Executable for this platform) or from a library or its folder. It then
 * builds one CheckContext and plans the conformance checks and the golden replays that --only
 * allows. Each job runs through runIsolated with the time limit and a scratch folder, which is
 * removed afterwards. The report goes to stdout as a table or as JSON.
 */
#include "tools/amisim/check/check_command.h"

#include <dirent.h>
#include <ftw.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tools/amisim/check/check_report.h"
#include "tools/amisim/check/conformance.h"
#include "tools/amisim/check/golden_data.h"
#include "tools/amisim/check/ibis_file.h"

namespace amisim {

namespace {

constexpr int kUsageError = 2;
constexpr int kFailed = 1;

struct CheckOptions {
  std::string file;  // .ibs, library or folder
  std::string model;
  std::string amiPath;
  bool json = false;
  double timeLimit = 60.0;
  std::vector<std::string> only;
  GoldenTolerance tolerance;
};

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// realpath fails for a path that does not exist. The path is then kept as given, and the stat in
// runCheckCommand reports it.
std::string absolute(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

// Lists one folder without its subfolders, in readdir order, which is unspecified. A folder that
// cannot be opened gives an empty list.
std::vector<std::string> filesEndingIn(const std::string& dir, const char* suffix) {
  std::vector<std::string> found;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (endsWith(e->d_name, suffix)) found.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  return found;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct Target {
  std::string model;
  std::string library;
  std::string ami;
  std::string ibis;
  std::string ibisDirectory;
  std::vector<AmiTestConfiguration> tests;
  std::string executablePlatform;  // of the executable run
  int executableIndex = 0;         // 1-based, in the .ibs
};

bool targetFromIbis(const CheckOptions& o, Target* t, std::string* error) {
  IbisFile ibis;
  if (!readIbisFile(o.file, &ibis, error)) return false;
  if (ibis.models.empty()) {
    *error = o.file + " has no [Model] with an [Algorithmic Model]";
    return false;
  }
  const IbisAmiModel* m = nullptr;
  std::string names;
  for (const IbisAmiModel& candidate : ibis.models) {
    names += (names.empty() ? "" : ", ") + candidate.name;
    // A model is matched by its --model name. Without --model, a model is taken only when the file
    // has exactly one.
    if (candidate.name == o.model) m = &candidate;
  }
  if (m == nullptr && o.model.empty() && ibis.models.size() == 1) m = &ibis.models[0];
  if (m == nullptr) {
    *error =
        o.model.empty()
            ? o.file + " has several algorithmic models (" + names + "); choose one with --model"
            : o.file + " has no algorithmic model " + o.model + " (it has " + names + ")";
    return false;
  }
  const std::string platform = thisPlatform();
  // The loop does not stop at a match, so when several Executables name this platform the last one
  // stands; executableIndex stays 0 when none does.
  for (std::size_t i = 0; i < m->executables.size(); ++i)
    if (m->executables[i].platform == platform) {
      // Library and .ami paths in the .ibs are relative to its folder.
      t->library = absolute(ibis.directory + "/" + m->executables[i].library);
      t->ami = absolute(ibis.directory + "/" + m->executables[i].amiFile);
      t->executableIndex = static_cast<int>(i + 1);
      t->executablePlatform = platform;
    }
  if (t->executableIndex == 0) {
    *error = m->name + " has no Executable for this platform (" +
             (platform.empty() ? "unknown" : platform) + ")";
    return false;
  }
  t->model = m->name;
  t->ibis = o.file;
  t->ibisDirectory = absolute(ibis.directory);
  t->tests = m->tests;
  return true;
}

bool targetFromLibrary(const CheckOptions& o, Target* t, std::string* error) {
  std::string library = o.file;
  if (isDirectory(library)) {
    const std::vector<std::string> libs = filesEndingIn(library, ".so");
    if (libs.size() != 1) {
      *error = library + " holds " + std::to_string(libs.size()) + " libraries (.so); name one";
      return false;
    }
    library = libs[0];
  }
  t->library = absolute(library);
  t->ami = o.amiPath;
  // Without --ami, the .ami beside the library is used only when it is the only one there;
  // otherwise the path stays empty.
  if (t->ami.empty()) {
    const std::size_t slash = t->library.rfind('/');
    const std::vector<std::string> amis = filesEndingIn(t->library.substr(0, slash), ".ami");
    if (amis.size() == 1) t->ami = amis[0];
  }
  // Without an .ibs, the library path names the target; runCheckCommand may name it by the .ami
  // root instead.
  t->model = t->library;
  return true;
}

bool wanted(const CheckOptions& o, const std::string& id) {
  if (o.only.empty()) return true;
  for (const std::string& w : o.only)
    if (w == id || (w == "golden" && id.rfind("golden:", 0) == 0)) return true;
  return false;
}

// nftw callback. With FTW_DEPTH a folder's contents are visited before the folder, so remove finds
// it empty.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// Progress on a terminal: which check runs.
void progress(std::size_t done, std::size_t total, const std::string& id) {
  // Progress is written only when stderr is a terminal, so redirected stderr gets no carriage
  // returns.
  if (isatty(STDERR_FILENO) != 1) return;
  // '\r' returns to the line start so each check overwrites the last, with done shown 1-based; an
  // empty id blanks the line.
  if (id.empty())
    std::fprintf(stderr, "\r%70s\r", "");
  else
    std::fprintf(stderr, "\r[%zu/%zu] %-60s", done + 1, total, id.c_str());
  std::fflush(stderr);
}

// Parses the command line; -1 to go on, else the exit status (help, usage error).
int parseCheckOptions(int argc, char** argv, CheckOptions* o) {
  CLI::App app{
      "Checks an IBIS-AMI model: the interface conformance checks and every "
      "[AMI Test Configuration] of its .ibs file. Each check runs the model in a child "
      "process, so a model that crashes or hangs fails that check only.",
      "amisim check"};
  app.add_option("FILE", o->file, "the model's .ibs file, its library (.so) or a folder holding it")
      ->required()
      ->type_name("");
  app.add_option("--model", o->model, "the [Model] to check when the .ibs file has several")
      ->type_name("NAME");
  app.add_option("--ami", o->amiPath, "the .ami file (default: the one beside the library)")
      ->type_name("FILE");
  app.add_flag("--json", o->json, "JSON on stdout instead of the table");
  app.add_option("--time-limit", o->timeLimit,
                 "seconds each check may take before the model is killed")
      ->check(CLI::Range(0.1, 3600.0))
      ->default_val(60.0)
      ->type_name("S");
  app.add_option("--only", o->only,
                 "run only these checks (ids as in the table; 'golden' for every configuration)")
      ->type_name("ID")
      ->delimiter(',');
  app.add_option("--wave-tolerance", o->tolerance.wave,
                 "absolute waveform tolerance [V] for golden data written on another platform")
      ->default_val(1e-6)
      ->type_name("V");
  app.add_option(
         "--ir-tolerance", o->tolerance.impulse,
         "absolute impulse-response tolerance [1/s] for golden data written on another platform")
      ->default_val(1e3)
      ->type_name("1/S");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help or the error. Help gives status 0; any parse error gives 2.
    return app.exit(e) == 0 ? 0 : kUsageError;
  }
  return -1;
}

struct CheckJob {
  std::string id;
  std::string title;
  std::function<CheckResult()> run;
};

// The conformance checks and the test configurations the options ask for.
std::vector<CheckJob> plannedJobs(const CheckOptions& o, const Target& t, const CheckContext& ctx) {
  // The lambdas hold ctx and t by reference, so jobs must run while runCheckCommand's ctx and t
  // still exist; test and tol are copied.
  std::vector<CheckJob> jobs;
  for (const CheckDefinition& c : conformanceChecks())
    if (wanted(o, c.id)) jobs.push_back({c.id, c.title, [&ctx, &c] { return c.run(ctx); }});
  for (const AmiTestConfiguration& test : t.tests) {
    if (!wanted(o, "golden:" + test.name)) continue;
    GoldenTolerance tol = o.tolerance;
    // Bit for bit only where the data was written by the executable run here.
    const auto index = test.fields.find("Executable_index");
    // A missing Executable_index leaves the comparison loose. So does a non-numeric one, since
    // atoi gives 0 and an .ibs target's executableIndex is at least 1.
    tol.exact = index != test.fields.end() && std::atoi(index->second.c_str()) == t.executableIndex;
    jobs.push_back({"golden:" + test.name, "test configuration " + test.name, [&t, test, tol] {
                      return replayConfiguration(test, t.ibisDirectory, t.library, tol);
                    }});
  }
  return jobs;
}

// False with a message when --only names a check that does not exist.
bool onlyNamesKnownChecks(const CheckOptions& o, const std::vector<CheckJob>& jobs) {
  for (const std::string& id : o.only) {
    // Because wanted() passes every listed id, a conformance id always matches a planned job; a
    // golden:NAME without such a configuration does not.
    if (id == "golden" ||
        std::any_of(jobs.begin(), jobs.end(), [&](const CheckJob& j) { return j.id == id; }))
      continue;
    std::string ids;
    for (const CheckDefinition& c : conformanceChecks())
      ids += std::string(ids.empty() ? "" : ", ") + c.id;
    std::fprintf(stderr,
                 "amisim check: --only %s names no check (checks: %s, golden, golden:NAME)\n",
                 id.c_str(), ids.c_str());
    return false;
  }
  return true;
}

// A scratch folder the children work in: models may write trace files.
std::string makeWorkDir() {
  // With TMPDIR unset or empty, /tmp is used; mkdtemp replaces the six X's and creates the folder.
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/amisim_check_XXXXXX";
  // mkdtemp writes into its argument, so the pattern is copied into a writable, NUL-terminated
  // buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const char* made = mkdtemp(buf.data());
  // On failure the empty string comes back, and the cleanup at the end is skipped.
  return made != nullptr ? std::string(made) : std::string();
}

}  // namespace

int runCheckCommand(int argc, char** argv) {
  CheckOptions o;
  const int status = parseCheckOptions(argc, argv, &o);
  // -1 means go on; after --help or a usage error the run ends here.
  if (status >= 0) return status;
  Target t;
  std::string error;
  const bool ok =
      endsWith(o.file, ".ibs") ? targetFromIbis(o, &t, &error) : targetFromLibrary(o, &t, &error);
  if (!ok) {
    std::fprintf(stderr, "amisim check: %s\n", error.c_str());
    return kUsageError;
  }
  struct stat st;
  // A missing library is a usage error, not a failed check.
  if (stat(t.library.c_str(), &st) != 0) {
    std::fprintf(stderr, "amisim check: no such library: %s\n", t.library.c_str());
    return kUsageError;
  }
  const CheckContext ctx = makeCheckContext(t.library, t.ami);
  const std::vector<CheckJob> jobs = plannedJobs(o, t, ctx);
  // --only is checked against the planned jobs, so the check has to come after planning.
  if (!onlyNamesKnownChecks(o, jobs)) return kUsageError;

  CheckReport report;
  // The report names the [Model] for an .ibs target. Otherwise it uses the .ami file's root when
  // that was read, else the library path.
  report.model = !t.ibis.empty() ? t.model : ctx.amiRead ? ctx.ami.root : t.model;
  report.libraryPath = t.library;
  report.amiPath = t.ami;
  report.ibisPath = t.ibis;
  report.testConfigurations = static_cast<int>(t.tests.size());
  const std::string workDir = makeWorkDir();
  // Jobs run one after another in planned order: conformance checks first, then test
  // configurations.
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    progress(i, jobs.size(), jobs[i].id);
    report.results.push_back(
        runIsolated(jobs[i].id, jobs[i].title, jobs[i].run, o.timeLimit, workDir));
  }
  // Clears the progress line before the report is printed.
  progress(0, 0, "");
  // FTW_PHYS keeps nftw from following symbolic links, so a link left in the folder is removed
  // itself rather than its target; 16 bounds the descriptors nftw holds open.
  if (!workDir.empty()) nftw(workDir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);

  std::fputs(o.json ? checkJson(report).c_str() : checkTable(report).c_str(), stdout);
  return anyFailed(report) ? kFailed : 0;
}

}  // namespace amisim
