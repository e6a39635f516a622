// amisim: runs an IBIS-AMI receiver model on a channel and shows its eye.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/amisim/check/check_command.h"
#include "tools/amisim/check/ibis_file.h"
#include "tools/amisim/options.h"
#include "tools/amisim/report.h"
#include "tools/amisim/simulate.h"
#include "tools/amisim/sweep.h"

namespace {

// Exit status 2 for bad options or a setup that cannot be prepared, 1 for a failed run, an
// unwritable output or errors reported by a model.
constexpr int kUsageError = 2;
constexpr int kRunError = 1;

// A bar on stderr, shown only on a terminal and only once the run has taken
// a second; redrawn at most ten times a second.
class ProgressBar {
 public:
  // The bar appears only when asked for and when stderr is a terminal, so redirected logs never
  // get carriage returns.
  explicit ProgressBar(bool enabled) : enabled_(enabled && isatty(STDERR_FILENO) == 1) {}
  ~ProgressBar() {
    // Overwrites the bar with 60 spaces and returns to the start of the line, so later messages
    // begin on a clean line.
    if (shown_) std::fprintf(stderr, "\r%60s\r", "");
  }
  void update(double fraction) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::seconds(1)) return;
    // Redraws at most every 100 ms, but a fraction of 1.0 is always drawn so the bar ends full.
    if (shown_ && now - last_ < std::chrono::milliseconds(100) && fraction < 1.0) return;
    last_ = now;
    shown_ = true;
    const int width = 40;
    // Rounds to the nearest mark and is capped at 40; for example 0.51 gives 20.9, which becomes
    // 20 marks.
    const int filled = static_cast<int>(fraction * width + 0.5);
    std::string bar(static_cast<std::size_t>(filled > width ? width : filled), '#');
    bar.resize(width, '.');
    std::fprintf(stderr, "\r[%s] %3.0f%%", bar.c_str(), fraction * 100.0);
    std::fflush(stderr);
  }

 private:
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_ = start_;
};

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // The stream is closed before it is tested, so a failed flush of buffered text also counts as a
  // failed write.
  out.close();
  if (!out) {
    std::fprintf(stderr, "amisim: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// Prints each parameter's path, usage, type and default, plus its range or allowed values,
// followed by the parameter string assembled for the run.
void listParameters(const amisim::RunSetup& s) {
  std::printf("%s: %s\n", s.ami.root.c_str(), s.ami.description.c_str());
  for (const amisim::AmiParameter& p : s.ami.parameters) {
    std::printf("  %-28s %-5s %-7s default %s", amisim::joinPath(p.path).c_str(),
                amisim::usageName(p.usage), amisim::typeName(p.type), p.defaultValue.text.c_str());
    if (p.format == amisim::AmiFormat::Range) std::printf(", range %g to %g", p.min, p.max);
    if (p.format == amisim::AmiFormat::List) {
      std::printf(", one of");
      for (const amisim::AmiToken& t : p.list) std::printf(" %s", t.text.c_str());
    }
    std::printf("\n");
  }
  std::printf("parameter string: %s\n", s.parameters.c_str());
}

// --tx as an .ibs: its one algorithmic model's executable for this platform.
bool txFromIbis(amisim::Options* o, std::string* error) {
  amisim::IbisFile ibis;
  if (!amisim::readIbisFile(o->txLibrary, &ibis, error)) return false;
  // The transmitter is picked from the file only when exactly one algorithmic model leaves no
  // doubt which one is meant.
  if (ibis.models.size() != 1) {
    *error = o->txLibrary + " has " + std::to_string(ibis.models.size()) +
             " algorithmic models; give the transmitter's library or folder instead";
    return false;
  }
  const std::string platform = amisim::thisPlatform();
  // Takes the first Executable for this platform; its library and .ami paths are relative to the
  // .ibs file's folder.
  for (const amisim::AmiExecutable& e : ibis.models[0].executables)
    if (e.platform == platform) {
      o->txLibrary = ibis.directory + "/" + e.library;
      o->txAmiPath = ibis.directory + "/" + e.amiFile;
      return true;
    }
  *error = ibis.models[0].name + " in " + o->txLibrary + " has no Executable for this platform (" +
           (platform.empty() ? "unknown" : platform) + ")";
  return false;
}

bool resolveTxFiles(amisim::Options* o, std::string* error) {
  if (o->txLibrary.empty()) return true;
  const std::string& t = o->txLibrary;
  // Only an all-lower or all-upper .ibs suffix counts; any other name goes to library resolution.
  const bool ibs = t.size() > 4 && (t.compare(t.size() - 4, 4, ".ibs") == 0 ||
                                    t.compare(t.size() - 4, 4, ".IBS") == 0);
  const bool ok = ibs ? txFromIbis(o, error)
                      : amisim::resolveLibraryAndAmi(&o->txLibrary, &o->txAmiPath, nullptr, error);
  // Failures from either route get the same --tx prefix.
  if (!ok) *error = "--tx: " + *error;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // A subcommand gets the arguments from its own name onwards, so its name takes the place of
  // argv[0].
  if (argc > 1 && std::string(argv[1]) == "check")
    return amisim::runCheckCommand(argc - 1, argv + 1);
  if (argc > 1 && std::string(argv[1]) == "sweep") return amisim::sweepMain(argc - 1, argv + 1);
  if (argc > 1 && std::string(argv[1]) == "merge") return amisim::mergeMain(argc - 1, argv + 1);
  amisim::Options options;
  std::string error;
  if (!amisim::parseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "amisim: %s\n", error.c_str());
    return kUsageError;
  }
  if (options.help) {
    std::fputs(amisim::usageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("amisim %s\n", amisim::kAmisimVersion);
    return 0;
  }
  // Evaluation stops at the first failure, so the transmitter files are resolved only once the
  // model files are.
  if (!amisim::resolveModelFiles(&options, &error) || !resolveTxFiles(&options, &error)) {
    std::fprintf(stderr, "amisim: %s\n", error.c_str());
    return kUsageError;
  }
  amisim::RunSetup setup;
  if (!amisim::prepareRun(options, &setup, &error)) {
    std::fprintf(stderr, "amisim: %s\n", error.c_str());
    return kUsageError;
  }
  for (const std::string& w : setup.warnings)
    std::fprintf(stderr, "amisim: warning: %s\n", w.c_str());
  // The saved channel is the passive record, victim column then each aggressor's impulse; it is
  // written before the --list-parameters exit, so it is saved even then.
  if (!options.saveChannel.empty()) {
    amisim::Channel passive;
    passive.sampleInterval = setup.link.sampleInterval;
    passive.columns.push_back(setup.link.victim);
    for (const amisim::Aggressor& a : setup.link.aggressors) passive.columns.push_back(a.impulse);
    if (!amisim::writeImpulseCsv(options.saveChannel, passive, &error)) {
      std::fprintf(stderr, "amisim: %s\n", error.c_str());
      return kRunError;
    }
  }
  if (options.listParameters) {
    listParameters(setup);
    return 0;
  }
  amisim::RunResult result;
  bool ok = false;
  {
    ProgressBar bar(!options.quiet && !options.json);
    ok = amisim::runModel(setup, &result, &error, [&bar](double f) { bar.update(f); });
  }
  const std::vector<std::string> txErrors = amisim::errorLines(result.txInitMessage);
  const std::vector<std::string> modelErrors = amisim::errorLines(result.initMessage);
  // On failure both init messages are printed in full, since they may explain why the run stopped.
  if (!ok) {
    std::fprintf(stderr, "amisim: %s\n", error.c_str());
    if (!result.txInitMessage.empty()) std::fprintf(stderr, "%s\n", result.txInitMessage.c_str());
    if (!result.initMessage.empty()) std::fprintf(stderr, "%s", result.initMessage.c_str());
    return kRunError;
  }
  // The model ran, but says something went wrong: the numbers may not be
  // what the user asked for, so they are shown and the run still fails.
  for (const std::string& line : txErrors)
    std::fprintf(stderr, "amisim: error: the transmitter's AMI_Init says: %s\n", line.c_str());
  for (const std::string& line : modelErrors)
    std::fprintf(stderr, "amisim: error: AMI_Init says: %s\n", line.c_str());
  if (options.json)
    std::fputs(amisim::jsonReport(setup, result).c_str(), stdout);
  else
    std::fputs(amisim::textSummary(setup, result).c_str(), stdout);
  bool written = true;
  if (!options.reportPath.empty()) {
    // Each write is attempted even when an earlier one failed, and written remembers any failure.
    written = writeFile(options.reportPath, amisim::htmlReport(setup, result)) && written;
    if (written && !options.json) std::printf("report      %s\n", options.reportPath.c_str());
  }
  if (!options.eyeSvgPath.empty())
    written = writeFile(options.eyeSvgPath, amisim::eyeSvg(setup, result)) && written;
  // Succeeds only when every file was written and neither AMI_Init message held error lines.
  return written && modelErrors.empty() && txErrors.empty() ? 0 : kRunError;
}
