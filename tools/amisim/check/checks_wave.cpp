// Checks of AMI_GetWave: its output, its clock times, and invariants that
// any simulator relies on (block size, instances, threads, the two flows).
#include <algorithm>
#include <cmath>
#include <thread>

#include "tools/amisim/check/check_support.h"
#include "tools/amisim/consistency.h"
#include "tools/amisim/simulate.h"

namespace amisim {

namespace {

// Even-numbered threads run ctx.wave and odd ones ctx.otherWave, so each pattern is run on two
// threads at once.
constexpr int kThreads = 4;

// The response to one UI-long symbol of unit amplitude [V/V], from an
// impulse response [1/s] on the link's grid.
std::vector<double> pulseOf(const std::vector<double>& impulse, const TestLink& link) {
  // A running sum of the last samplesPerUi impulse samples, times dt, integrates the impulse over
  // one UI. That is the impulse convolved with a rectangular symbol one UI long. Example with 4
  // samples per UI: pulse[5] = dt·(h[2]+h[3]+h[4]+h[5]). The first samplesPerUi outputs sum a
  // partial window, and the result has the impulse's length.
  const std::size_t sps = static_cast<std::size_t>(link.samplesPerUi);
  const double dt = sampleInterval(link);
  std::vector<double> pulse(impulse.size(), 0.0);
  double window = 0.0;
  for (std::size_t n = 0; n < impulse.size(); ++n) {
    window += impulse[n];
    if (n >= sps) window -= impulse[n - sps];
    pulse[n] = dt * window;
  }
  return pulse;
}

}  // namespace

// One fresh run in kBlock blocks, judged on three things: the status of each call, non-finite
// samples, and faults the stream recorded about writing past the wave. The evidence is a summary
// when nothing was found, and otherwise the first finding.
CheckResult checkWaveOutput(const CheckContext& ctx) {
  CheckResult r;
  AmiLibrary lib;
  if (!loadWaveModel(ctx, &lib, &r)) return r;
  WaveStream s;
  if (!freshRun(ctx, lib, ctx.wave, {kBlock}, &s, &r)) return r;
  if (s.failedCalls > 0) {
    addFinding(&r, Verdict::Fail,
               std::to_string(s.failedCalls) + " of " + std::to_string(s.calls) +
                   " AMI_GetWave calls returned a status other than 1");
  }
  const auto bad =
      std::find_if(s.wave.begin(), s.wave.end(), [](double x) { return !std::isfinite(x); });
  if (bad != s.wave.end()) {
    const std::size_t i = static_cast<std::size_t>(bad - s.wave.begin());
    addFinding(&r, Verdict::Fail,
               std::to_string(nonFinite(s.wave)) + " of " + std::to_string(s.wave.size()) +
                   " samples are NaN or infinite, the first at sample " + std::to_string(i) + " (" +
                   fmt("%.4f ns", static_cast<double>(i) * sampleInterval(ctx.link) * 1e9) + ")");
  }
  // Only faults naming that overrun are reported here; faults about clock times belong to
  // checkClockTimes.
  for (const std::string& f : s.faults)
    if (f.find("past the end of the wave") != std::string::npos) {
      addFinding(&r, Verdict::Fail, f);
    }
  double peak = 0.0;
  // The peak skips NaN and infinity, so it stays meaningful when only some samples are bad.
  for (double x : s.wave)
    if (std::isfinite(x)) peak = std::max(peak, std::fabs(x));
  r.evidence = r.details.empty()
                   ? std::to_string(s.calls) + " calls, " + std::to_string(s.wave.size()) +
                         " finite samples, peak " + fmt("%.4g V", peak)
                   : r.details.front();
  return r;
}

CheckResult checkClockTimes(const CheckContext& ctx) {
  CheckResult r;
  AmiLibrary lib;
  if (!loadWaveModel(ctx, &lib, &r)) return r;
  WaveStream s;
  if (!freshRun(ctx, lib, ctx.wave, {kBlock}, &s, &r)) return r;
  // Clock-time faults are detected while the stream runs; this only selects them by their wording.
  for (const std::string& f : s.faults)
    if (f.find("clock") != std::string::npos) {
      addFinding(&r, Verdict::Fail, f);
    }
  // Example: 20000 samples at 32 samples per UI give 625 UI.
  const double uis = static_cast<double>(ctx.wave.size()) / ctx.link.samplesPerUi;
  if (s.clockTimes.empty()) {
    // Inserted at the front rather than added as a finding, so that this, and not a per-fault
    // message, becomes the evidence below.
    r.details.insert(r.details.begin(),
                     "no clock times in " + fmt("%.0f", uis) +
                         " UI: a simulator has no instants to sample the data at");
    ++r.failureDetails;
    worsen(&r, Verdict::Fail);
  }
  r.evidence = r.details.empty()
                   ? std::to_string(s.clockTimes.size()) + " clock times in " + fmt("%.0f", uis) +
                         " UI, rising, within a UI of their blocks, terminated"
                   : r.details.front();
  return r;
}

// The reference is the whole wave passed in a single call. Blocks of 1, 7 and kBlock then each run
// on a fresh instance and must match it. 7 divides almost no length evenly, so the last block is
// short.
CheckResult checkBlockSize(const CheckContext& ctx) {
  CheckResult r;
  AmiLibrary lib;
  if (!loadWaveModel(ctx, &lib, &r)) return r;
  WaveStream whole;
  if (!freshRun(ctx, lib, ctx.wave, {ctx.wave.size()}, &whole, &r)) return r;
  // Each block size gets its own freshRun, so no state carries from one size to the next.
  for (std::size_t block : {std::size_t{1}, std::size_t{7}, kBlock}) {
    WaveStream run;
    if (!freshRun(ctx, lib, ctx.wave, {block}, &run, &r)) return r;
    std::string difference;
    if (!sameRun(run, whole, sampleInterval(ctx.link), &difference)) {
      addFinding(&r, Verdict::Fail,
                 "blocks of " + std::to_string(block) + " differ from one block: " + difference);
    }
  }
  r.evidence = r.details.empty() ? std::to_string(ctx.wave.size()) + " samples and " +
                                       std::to_string(whole.clockTimes.size()) +
                                       " clock times identical bit for bit"
                                 : r.details.front();
  return r;
}

// Two instances are open at the same time and fed different patterns block by block. Each must
// reproduce its own earlier solo run; any state shared between instances shows up as a difference.
CheckResult checkIsolation(const CheckContext& ctx) {
  CheckResult r;
  AmiLibrary lib;
  if (!loadWaveModel(ctx, &lib, &r)) return r;
  WaveStream aloneA, aloneB;
  if (!freshRun(ctx, lib, ctx.wave, {kBlock}, &aloneA, &r)) return r;
  if (!freshRun(ctx, lib, ctx.otherWave, {kBlock}, &aloneB, &r)) return r;
  InitCall a = initDefaults(ctx, lib);
  InitCall b = initDefaults(ctx, lib);
  if (a.status != 1 || b.status != 1) {
    r.verdict = Verdict::Fail;
    r.evidence =
        "a second AMI_Init while the first instance is open returned " + std::to_string(b.status);
  } else if (a.memory == b.memory) {
    r.verdict = Verdict::Fail;
    r.evidence = "both AMI_Init calls returned the same AMI_memory";
  } else {
    WaveStream sa = startWave(lib, a.memory, ctx.wave, sampleInterval(ctx.link), ctx.link.ui);
    WaveStream sb = startWave(lib, b.memory, ctx.otherWave, sampleInterval(ctx.link), ctx.link.ui);
    bool more = true;
    while (more) {
      // stepWave(&sb) comes first in the || so that B is stepped on every pass, even after A has
      // finished. With the operands swapped, short-circuiting would skip B. The loop ends only
      // when both streams report no more.
      more = stepWave(&sa, kBlock);
      more = stepWave(&sb, kBlock) || more;
    }
    std::string difference;
    if (!sameRun(sa, aloneA, sampleInterval(ctx.link), &difference)) {
      addFinding(&r, Verdict::Fail,
                 "instance A interleaved with B differs from A alone: " + difference);
    }
    if (!sameRun(sb, aloneB, sampleInterval(ctx.link), &difference)) {
      addFinding(&r, Verdict::Fail,
                 "instance B interleaved with A differs from B alone: " + difference);
    }
    r.evidence = r.details.empty() ? "two instances on different patterns, 1024-sample blocks "
                                     "interleaved: both identical to their separate runs"
                                   : r.details.front();
  }
  // Both instances are closed whatever the verdict. A pointer equal to a's is closed only once.
  if (a.memory != nullptr) lib.close(a.memory);
  if (b.memory != nullptr && b.memory != a.memory) lib.close(b.memory);
  return r;
}

CheckResult checkThreads(const CheckContext& ctx) {
  CheckResult r;
  AmiLibrary lib;
  if (!loadWaveModel(ctx, &lib, &r)) return r;
  // The single-thread references are computed before any thread starts, one per pattern.
  WaveStream reference[2];
  if (!freshRun(ctx, lib, ctx.wave, {kBlock}, &reference[0], &r)) return r;
  if (!freshRun(ctx, lib, ctx.otherWave, {kBlock}, &reference[1], &r)) return r;
  std::vector<WaveStream> runs(kThreads);
  std::vector<CheckResult> outcomes(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const std::vector<double>& input = t % 2 == 0 ? ctx.wave : ctx.otherWave;
      freshRun(ctx, lib, input, {kBlock}, &runs[static_cast<std::size_t>(t)],
               &outcomes[static_cast<std::size_t>(t)]);
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    const CheckResult& o = outcomes[static_cast<std::size_t>(t)];
    // A thread whose run failed reports its own evidence and is not compared.
    if (o.verdict == Verdict::Fail) {
      addFinding(&r, Verdict::Fail, "thread " + std::to_string(t) + ": " + o.evidence);
      continue;
    }
    std::string difference;
    // Thread t is compared with the reference of the pattern it ran, t % 2.
    if (!sameRun(runs[static_cast<std::size_t>(t)], reference[t % 2], sampleInterval(ctx.link),
                 &difference)) {
      addFinding(
          &r, Verdict::Fail,
          "thread " + std::to_string(t) + " differs from the single-thread run: " + difference);
    }
  }
  r.evidence = r.details.empty()
                   ? std::to_string(kThreads) +
                         " threads, one instance each, two patterns: identical to one thread"
                   : r.details.front();
  return r;
}

// Runs only for models whose .ami declares that AMI_Init returns an impulse response. AMI_Init's
// impulse, turned into a UI pulse, is compared with the pulse the time-domain flow produces
// through AMI_GetWave.
CheckResult checkFlowsAgree(const CheckContext& ctx) {
  CheckResult r;
  AmiLibrary lib;
  if (!loadWaveModel(ctx, &lib, &r)) return r;
  const AmiParameter* returns =
      ctx.amiRead ? findParameter(ctx.ami, "Init_Returns_Impulse") : nullptr;
  // The value must be exactly "True"; any other spelling counts as not returning an impulse.
  if (returns == nullptr || valueOf(*returns) != "True") {
    r.verdict = Verdict::Skipped;
    r.evidence = "AMI_Init returns no impulse response (Init_Returns_Impulse is not True)";
    return r;
  }
  InitCall init = initDefaults(ctx, lib);
  // The instance is closed before its status is examined, so it is released on both paths; only
  // init.impulse is used afterwards.
  if (init.memory != nullptr) lib.close(init.memory);
  if (init.status != 1) {
    r.verdict = Verdict::Fail;
    r.evidence = "AMI_Init with the defaults returned " + std::to_string(init.status);
    return r;
  }
  // The run's own measure: a step through AMI_GetWave against AMI_Init's
  // pulse response at the UI-spaced cursors.
  RunSetup setup;
  setup.parameters = ctx.defaults;
  setup.channel.sampleInterval = sampleInterval(ctx.link);
  // The channel is a single column: the link's own impulse at the link's sample interval.
  setup.channel.columns = {ctx.impulse};
  setup.ui = ctx.link.ui;
  setup.sampleInterval = sampleInterval(ctx.link);
  setup.samplesPerUi = ctx.link.samplesPerUi;
  setup.amplitude = ctx.link.amplitude;
  setup.blockSize = static_cast<long long>(kBlock);
  ConsistencyCheck c;
  std::string error;
  if (!checkConsistency(lib, setup, pulseOf(init.impulse, ctx.link), &c, &error)) {
    r.verdict = Verdict::Fail;
    r.evidence = error;
    return r;
  }
  // The differences are fractions shown as percent; 0.012 prints as "1.2 %".
  r.evidence = "a step through AMI_GetWave gives a pulse response within " +
               fmt("%.3g", c.difference * 100.0) +
               " % of AMI_Init's peak at the UI-spaced cursors (" +
               fmt("%.3g", c.waveformDifference * 100.0) + " % between them)";
  if (!c.consistent) {
    // Only a warning: some models are built to differ between the two flows.
    r.verdict = Verdict::Warning;
    r.details.push_back("beyond " + fmt("%.0f", kConsistencyTolerance * 100.0) +
                        " %: the statistical and the time-domain flow describe different receivers "
                        "(by design for some models)");
  }
  return r;
}

}  // namespace amisim
