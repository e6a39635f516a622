/*
 * Implements the helpers the conformance checks share: formatting of numbers and model messages,
 * and loading the library with the result set to Fail or Skipped when a check cannot go on. It
 * also provides a defaults-only AMI_Init, a complete waveform run of a fresh instance, and a
 * comparison of two runs. The load helpers and freshRun write their reason into the CheckResult
 * and return false, so a check can simply return that result.
 */
#include "tools/amisim/check/check_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace amisim {

std::string fmt(const char* format, double v) {
  char buf[64];
  // snprintf truncates anything past 63 characters.
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

std::string excerpt(const std::string& text, std::size_t limit) {
  std::string one;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\t') {
      // Each run of newlines, carriage returns and tabs becomes one space, and leading ones are
      // dropped; e.g. "a\n\tb\n" gives a b, shown quoted once the trailing space is trimmed.
      if (!one.empty() && one.back() != ' ') one += ' ';
    } else {
      one += c;
    }
  }
  while (!one.empty() && one.back() == ' ') one.pop_back();
  // The limit counts characters before the "...", so the text shown can be up to limit + 3
  // characters plus its quotes.
  if (one.size() > limit) one = one.substr(0, limit) + "...";
  return one.empty() ? "(none)" : "\"" + one + "\"";
}

bool loadModel(const CheckContext& ctx, AmiLibrary* lib, CheckResult* r) {
  std::string error;
  if (loadAmiLibrary(ctx.libraryPath, lib, &error)) return true;
  r->verdict = Verdict::Fail;
  r->evidence = error;
  return false;
}

// Loads the model and makes sure it has AMI_GetWave; otherwise the result
// says why the check does not apply.
bool loadWaveModel(const CheckContext& ctx, AmiLibrary* lib, CheckResult* r) {
  if (!loadModel(ctx, lib, r)) return false;
  if (lib->getWave != nullptr) return true;
  r->verdict = Verdict::Skipped;
  r->evidence = "the library has no AMI_GetWave";
  return false;
}

bool loadModelWithAmi(const CheckContext& ctx, AmiLibrary* lib, CheckResult* r) {
  if (!loadModel(ctx, lib, r)) return false;
  if (ctx.amiRead) return true;
  r->verdict = Verdict::Skipped;
  r->evidence = "no readable .ami";
  return false;
}

InitCall initDefaults(const CheckContext& ctx, const AmiLibrary& lib) {
  // Zero aggressors and ctx.defaults, so every check that calls this starts from the same baseline
  // setting.
  return callInit(lib, ctx.impulse, ctx.rows, 0, sampleInterval(ctx.link), ctx.link.ui,
                  ctx.defaults);
}

std::size_t nonFinite(const std::vector<double>& v) {
  return static_cast<std::size_t>(
      std::count_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }));
}

// A time-domain run of a fresh instance with the defaults; false (and the
// result failed) when AMI_Init refuses.
bool freshRun(const CheckContext& ctx, const AmiLibrary& lib, const std::vector<double>& input,
              const std::vector<std::size_t>& blocks, WaveStream* out, CheckResult* r) {
  InitCall init = initDefaults(ctx, lib);
  if (init.status != 1) {
    r->verdict = Verdict::Fail;
    r->evidence = "AMI_Init with the defaults returned " + std::to_string(init.status) +
                  "; message " + excerpt(init.message);
    // AMI_Init may hand back memory even when it refuses, so it is closed here too.
    if (init.memory != nullptr) lib.close(init.memory);
    return false;
  }
  *out = startWave(lib, init.memory, input, sampleInterval(ctx.link), ctx.link.ui);
  runWave(out, blocks);
  // The instance is closed only after the whole run; clearing out->memory keeps callers from
  // handing the freed handle to the model again.
  lib.close(init.memory);
  out->memory = nullptr;
  return true;
}

namespace {

// "sample 123 (24.6 ns): 0.1 against 0.2".
std::string differenceAt(const std::vector<double>& got, const std::vector<double>& want,
                         std::size_t i, double dt, const char* what) {
  std::string s = std::string(what) + " " + std::to_string(i);
  // A dt of zero leaves the time out, as for clock times; e.g. index 10 at dt 1e-10 s reads
  // "(1.0000 ns)".
  if (dt > 0.0) s += " (" + fmt("%.4f ns", static_cast<double>(i) * dt * 1e9) + ")";
  if (i < got.size() && i < want.size())
    s += ": " + fmt("%.17g", got[i]) + " against " + fmt("%.17g", want[i]);
  else
    s += ": " + std::to_string(got.size()) + " values against " + std::to_string(want.size());
  return s;
}

}  // namespace

bool sameRun(const WaveStream& got, const WaveStream& want, double dt, std::string* difference) {
  std::size_t i = 0;
  if (!sameBits(got.wave, want.wave, &i)) {
    *difference = differenceAt(got.wave, want.wave, i, dt, "sample");
    return false;
  }
  // Clock times are compared only once the waveform matched, and with dt 0 since their index is
  // not a sample time.
  if (!sameBits(got.clockTimes, want.clockTimes, &i)) {
    *difference = differenceAt(got.clockTimes, want.clockTimes, i, 0.0, "clock time");
    return false;
  }
  return true;
}

std::string valueOf(const AmiParameter& p) {
  // A list's first entry wins over the default.
  if (!p.list.empty()) return p.list[0].text;
  return p.defaultValue.text;
}

}  // namespace amisim
