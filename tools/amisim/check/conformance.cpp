/*
 * Builds the context every check shares: the paths, the parsed .ami, the default parameter string,
 * the link's impulse and two stimulus patterns. It lists the checks in report order and runs each
 * one in a forked child. The check's result crosses the pipe as JSON; when the child dies, hangs
 * or exits early, a failure is built from how it ended. The context is built before the forks, so
 * each child inherits it.
 */
#include "tools/amisim/check/conformance.h"

#include "tools/amisim/check/check_support.h"
#include "tools/amisim/check/child_process.h"
#include "tools/amisim/simulate.h"

namespace amisim {

namespace {

// The .ami comes from whoever wrote the model: read it once in a child, so
// that a file that trips the reader cannot take the checker down.
bool readsSafely(const std::string& amiPath, std::string* error) {
  // The reader's own success is ignored here; only whether it crashes or hangs matters. Its real
  // errors come from the second read in the parent.
  const ChildOutcome probe = runInChild(
      [&] {
        AmiFile file;
        std::string ignored;
        readAmiFile(amiPath, &file, &ignored);
        return std::string("read");
      },
      60.0, "");
  // When the child neither timed out nor died from a signal, it exited on its own, and its output
  // is the best explanation available.
  if (probe.finished && probe.result == "read") return true;
  *error = "reading " + amiPath + " failed: " +
           (probe.timedOut      ? std::string("no end within 60 s")
            : probe.signal != 0 ? signalName(probe.signal)
                                : probe.output);
  return false;
}

}  // namespace

CheckContext makeCheckContext(const std::string& libraryPath, const std::string& amiPath) {
  CheckContext ctx;
  ctx.libraryPath = libraryPath;
  ctx.amiPath = amiPath;
  if (amiPath.empty()) {
    ctx.amiError = "no .ami file found for the library";
  } else if (readsSafely(amiPath, &ctx.amiError)) {
    ctx.amiRead = readAmiFile(amiPath, &ctx.ami, &ctx.amiError);
  }
  int sent = 0;
  // Without a readable .ami, the bare "(Rx)" is passed as the parameter string.
  ctx.defaults = ctx.amiRead ? buildParameterString(ctx.ami, {}, &sent) : "(Rx)";
  ctx.link.amplitude = presetAmplitude(ctx.amiRead ? ctx.ami.root : "", 2);
  ctx.impulse = linkImpulseMatrix(ctx.link, &ctx.rows);
  ctx.wave = linkWaveform(ctx.link, kStimulusUi);
  // The second pattern shares the link but has another seed, the opposite sign and half the
  // amplitude. Instances fed it differ clearly from those fed ctx.wave, so isolation and thread
  // checks can detect crosstalk.
  TestLink other = ctx.link;
  other.seed = 0x35u;
  other.amplitude = -0.5 * ctx.link.amplitude;
  ctx.otherWave = linkWaveform(other, kStimulusUi);
  return ctx;
}

const std::vector<CheckDefinition>& conformanceChecks() {
  // Built once, on the first call; the order here is the order in which checks run and are
  // reported.
  static const std::vector<CheckDefinition> checks = {
      {"exports", "AMI_Init, AMI_GetWave and AMI_Close exported", checkExports},
      {"ami-file", "the .ami parses; reserved parameters are consistent", checkAmiFile},
      {"init-defaults", "AMI_Init succeeds with the .ami defaults", checkInitDefaults},
      {"init-corners", "AMI_Init succeeds at every In parameter's corners and list values",
       checkInitCorners},
      {"out-of-range", "what AMI_Init does with values outside the .ami's ranges and lists",
       checkOutOfRange},
      {"parameters-out", "AMI_parameters_out parses as a parameter tree", checkParametersOut},
      {"wave-output", "AMI_GetWave returns 1 and finite samples", checkWaveOutput},
      {"clock-times", "clock times rise, lie within a UI of their block and are terminated",
       checkClockTimes},
      {"block-size", "blocks of 1, 7, 1024 and all at once give the same wave and clock times",
       checkBlockSize},
      {"isolation", "two interleaved instances equal two separate runs", checkIsolation},
      {"threads", "instances on several threads equal one thread", checkThreads},
      {"memory", "repeated AMI_Init/AMI_Close cycles do not grow memory", checkMemory},
      {"consistency", "the time-domain pulse response against AMI_Init's", checkFlowsAgree},
      {"speed", "time per AMI_Init and per waveform sample", checkSpeed},
  };
  return checks;
}

CheckResult runIsolated(const std::string& id, const std::string& title,
                        const std::function<CheckResult()>& check, double timeLimit,
                        const std::string& workDir) {
  // The check runs entirely in the child. Only its JSON text returns, and the id, title and time
  // are then set by the parent.
  const ChildOutcome child = runInChild([&] { return toJsonText(check()); }, timeLimit, workDir);
  CheckResult r;
  if (child.finished && fromJsonText(child.result, &r)) {
    r.id = id;
    r.title = title;
    r.seconds = child.seconds;
    return r;
  }
  r.id = id;
  r.title = title;
  r.verdict = Verdict::Fail;
  r.seconds = child.seconds;
  // The failure is classified by how the child ended: timeout, signal, or an exit before any
  // result arrived.
  if (child.timedOut)
    r.evidence = "no result within the time limit of " + fmt("%g s", timeLimit) +
                 "; the model was killed (hangs?)";
  else if (child.signal != 0)
    r.evidence = "the model crashed: " + signalName(child.signal);
  else
    r.evidence = "the check's process ended with status " + std::to_string(child.exitCode) +
                 " before reporting (the model called exit?)";
  // The model's last output is shortened to 400 characters.
  if (!child.output.empty())
    r.details.push_back("the model's last output: " + excerpt(child.output, 400));
  return r;
}

}  // namespace amisim
