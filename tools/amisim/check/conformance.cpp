#include "tools/amisim/check/conformance.h"

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#if defined(__has_include)
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#endif
#endif

#include "tools/amisim/ami_library.h"
#include "tools/amisim/check/child_process.h"
#include "tools/amisim/check/model_calls.h"
#include "tools/amisim/check/parameter_tree.h"
#include "tools/amisim/simulate.h"

namespace amisim {

namespace {

constexpr std::size_t kStimulusUi = 1000;     // UIs of the conformance stimulus
constexpr std::size_t kBlock = 1024;          // the usual block size [samples]
constexpr int kThreads = 4;
constexpr int kWarmupCycles = 20;
constexpr int kMeasuredCycles = 200;
constexpr long long kHeapGrowthLimit = 64 * 1024;        // [bytes] over the measured cycles
constexpr long long kRssGrowthLimit = 16 * 1024 * 1024;  // [bytes] over the measured cycles
constexpr long kMaxTriedAggressors = 32;
constexpr double kConsistencyTolerance = 0.05;  // of the pulse peak, between the two flows

std::string fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// A model message in one line, cut to a readable length.
std::string excerpt(const std::string& text, std::size_t limit = 160) {
  std::string one;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\t') {
      if (!one.empty() && one.back() != ' ') one += ' ';
    } else {
      one += c;
    }
  }
  while (!one.empty() && one.back() == ' ') one.pop_back();
  if (one.size() > limit) one = one.substr(0, limit) + "...";
  return one.empty() ? "(none)" : "\"" + one + "\"";
}

CheckResult started(const char* id, const char* title) {
  CheckResult r;
  r.id = id;
  r.title = title;
  return r;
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

InitCall initDefaults(const CheckContext& ctx, const AmiLibrary& lib) {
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
    if (init.memory != nullptr) lib.close(init.memory);
    return false;
  }
  *out = startWave(lib, init.memory, input, sampleInterval(ctx.link), ctx.link.ui);
  runWave(out, blocks);
  lib.close(init.memory);
  out->memory = nullptr;
  return true;
}

// "sample 123 (24.6 ns): 0.1 against 0.2".
std::string differenceAt(const std::vector<double>& got, const std::vector<double>& want,
                         std::size_t i, double dt, const char* what) {
  std::string s = std::string(what) + " " + std::to_string(i);
  if (dt > 0.0) s += " (" + fmt("%.4f ns", static_cast<double>(i) * dt * 1e9) + ")";
  if (i < got.size() && i < want.size())
    s += ": " + fmt("%.17g", got[i]) + " against " + fmt("%.17g", want[i]);
  else
    s += ": " + std::to_string(got.size()) + " values against " + std::to_string(want.size());
  return s;
}

// Compares a run with a reference run; false with the first difference.
bool sameRun(const WaveStream& got, const WaveStream& want, double dt, std::string* difference) {
  std::size_t i = 0;
  if (!sameBits(got.wave, want.wave, &i)) {
    *difference = differenceAt(got.wave, want.wave, i, dt, "sample");
    return false;
  }
  if (!sameBits(got.clockTimes, want.clockTimes, &i)) {
    *difference = differenceAt(got.clockTimes, want.clockTimes, i, 0.0, "clock time");
    return false;
  }
  return true;
}

// ---- exports ----

CheckResult checkExports(const CheckContext& ctx) {
  CheckResult r = started("exports", "AMI_Init, AMI_GetWave and AMI_Close exported");
  void* handle = dlopen(ctx.libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    r.verdict = Verdict::Fail;
    r.evidence = std::string("cannot load the library: ") + (reason != nullptr ? reason : "?");
    return r;
  }
  std::string present, missing;
  for (const char* name : {"AMI_Init", "AMI_GetWave", "AMI_Close"}) {
    std::string& list = dlsym(handle, name) != nullptr ? present : missing;
    list += (list.empty() ? "" : ", ") + std::string(name);
  }
  const bool hasGetWave = dlsym(handle, "AMI_GetWave") != nullptr;
  const AmiParameter* getWaveExists = ctx.amiRead ? findParameter(ctx.ami, "GetWave_Exists") : nullptr;
  const bool declared = getWaveExists != nullptr && !getWaveExists->list.empty() &&
                        getWaveExists->list[0].text == "True";
  r.evidence = present + " exported";
  if (dlsym(handle, "AMI_Init") == nullptr || dlsym(handle, "AMI_Close") == nullptr) {
    r.verdict = Verdict::Fail;
    r.evidence = "missing " + missing + " (exported: " + (present.empty() ? "none" : present) + ")";
  } else if (!hasGetWave && declared) {
    r.verdict = Verdict::Fail;
    r.evidence = "GetWave_Exists is True but the library has no AMI_GetWave";
  } else if (!hasGetWave) {
    r.evidence += "; no AMI_GetWave (GetWave_Exists is not True)";
  }
  return r;
}

// ---- the .ami and its reserved parameters ----

const AmiParameter* reserved(const CheckContext& ctx, const char* name) {
  const AmiParameter* p = findParameter(ctx.ami, name);
  return p != nullptr && p->reserved ? p : nullptr;
}

std::string valueOf(const AmiParameter& p) {
  if (!p.list.empty()) return p.list[0].text;
  return p.defaultValue.text;
}

void requireBoolean(const CheckContext& ctx, const char* name, CheckResult* r,
                    std::vector<std::string>* found) {
  const AmiParameter* p = reserved(ctx, name);
  if (p == nullptr) {
    worsen(r, Verdict::Fail);
    r->details.push_back(std::string(name) + " is missing; IBIS requires it");
    return;
  }
  const std::string v = valueOf(*p);
  if (p->type != AmiType::Boolean || (v != "True" && v != "False")) {
    worsen(r, Verdict::Fail);
    r->details.push_back(std::string(name) + " must be a Boolean True or False, is '" + v + "'");
    return;
  }
  if (p->usage != AmiUsage::Info) {
    worsen(r, Verdict::Warning);
    r->details.push_back(std::string(name) + " has Usage " + usageName(p->usage) + ", not Info");
  }
  found->push_back(std::string(name) + " " + v);
}

bool nonNegativeInteger(const std::string& text, long* out) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < 0) return false;
  *out = v;
  return true;
}

CheckResult checkAmiFile(const CheckContext& ctx) {
  CheckResult r = started("ami-file", "the .ami parses; reserved parameters are consistent");
  if (!ctx.amiRead) {
    r.verdict = Verdict::Fail;
    r.evidence = ctx.amiError;
    return r;
  }
  std::vector<std::string> found;
  if (reserved(ctx, "AMI_Version") == nullptr) {
    worsen(&r, Verdict::Warning);
    r.details.push_back("AMI_Version is missing");
  }
  requireBoolean(ctx, "Init_Returns_Impulse", &r, &found);
  requireBoolean(ctx, "GetWave_Exists", &r, &found);
  AmiLibrary lib;
  const bool loaded = loadAmiLibrary(ctx.libraryPath, &lib, &r.evidence);
  const AmiParameter* getWave = reserved(ctx, "GetWave_Exists");
  if (loaded && getWave != nullptr && valueOf(*getWave) == "False" && lib.getWave != nullptr) {
    worsen(&r, Verdict::Warning);
    r.details.push_back("GetWave_Exists is False but the library exports AMI_GetWave, which a "
                        "simulator will then never call");
  }
  for (const char* name : {"Max_Init_Aggressors", "Ignore_Bits"}) {
    const AmiParameter* p = reserved(ctx, name);
    if (p == nullptr) continue;
    long n = 0;
    if (p->type != AmiType::Integer || !nonNegativeInteger(valueOf(*p), &n)) {
      worsen(&r, Verdict::Fail);
      r.details.push_back(std::string(name) + " must be a non-negative Integer, is '" +
                          valueOf(*p) + "'");
      continue;
    }
    found.push_back(std::string(name) + " " + std::to_string(n));
    if (std::string(name) != "Max_Init_Aggressors" || !loaded) continue;
    const long tried = std::min(n, kMaxTriedAggressors);
    TestLink link = ctx.link;
    link.aggressors = static_cast<int>(tried);
    long rows = 0;
    const std::vector<double> matrix = linkImpulseMatrix(link, &rows);
    const InitCall init =
        initAndClose(lib, matrix, rows, tried, sampleInterval(link), link.ui, ctx.defaults);
    if (init.status != 1) {
      worsen(&r, Verdict::Fail);
      r.details.push_back("AMI_Init refuses " + std::to_string(tried) +
                          " aggressors (Max_Init_Aggressors " + std::to_string(n) +
                          "): status " + std::to_string(init.status) + ", message " +
                          excerpt(init.message));
    } else {
      found.back() += " (AMI_Init accepts " + std::to_string(tried) + ")";
    }
  }
  for (const AmiParameter& p : ctx.ami.parameters) {
    if (!isSent(p)) continue;
    if (p.format == AmiFormat::Range && !(p.min <= p.typ && p.typ <= p.max)) {
      worsen(&r, Verdict::Fail);
      r.details.push_back(joinPath(p.path) + ": Range typical " + fmt("%g", p.typ) +
                          " is not within " + fmt("%g", p.min) + " to " + fmt("%g", p.max));
    } else if (!valueAllowed(p, p.defaultValue)) {
      worsen(&r, Verdict::Fail);
      r.details.push_back(joinPath(p.path) + ": default " + p.defaultValue.text +
                          " is not among its allowed values");
    }
  }
  std::string list;
  for (const std::string& f : found) list += (list.empty() ? "" : ", ") + f;
  if (r.verdict == Verdict::Pass)
    r.evidence = "root " + ctx.ami.root + "; " + list;
  else
    r.evidence = r.details.empty() ? r.evidence : r.details.front();
  return r;
}

// ---- AMI_Init with the defaults, at the corners and beyond ----

CheckResult checkInitDefaults(const CheckContext& ctx) {
  CheckResult r = started("init-defaults", "AMI_Init succeeds with the .ami defaults");
  AmiLibrary lib;
  if (!loadModel(ctx, &lib, &r)) return r;
  const auto t0 = std::chrono::steady_clock::now();
  InitCall init = initDefaults(ctx, lib);
  const double ms = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1e3;
  if (init.memory != nullptr) lib.close(init.memory);
  if (init.status != 1) {
    r.verdict = Verdict::Fail;
    r.evidence = "AMI_Init returned " + std::to_string(init.status) + "; message " + excerpt(init.message);
    return r;
  }
  r.evidence = "status 1 in " + fmt("%.2f ms", ms) + "; message " + excerpt(init.message, 80);
  if (init.memory == nullptr) {
    worsen(&r, Verdict::Warning);
    r.details.push_back("AMI_memory left null: a simulator cannot tell instances apart");
  }
  if (const std::size_t bad = nonFinite(init.impulse)) {
    worsen(&r, Verdict::Fail);
    r.details.push_back(std::to_string(bad) + " impulse values are NaN or infinite");
  }
  const AmiParameter* returns = ctx.amiRead ? findParameter(ctx.ami, "Init_Returns_Impulse") : nullptr;
  std::size_t i = 0;
  if (returns != nullptr && valueOf(*returns) == "True" && sameBits(init.impulse, ctx.impulse, &i)) {
    worsen(&r, Verdict::Warning);
    r.details.push_back("Init_Returns_Impulse is True but the impulse response came back unchanged");
  }
  if (!r.details.empty()) r.evidence = r.details.front();
  return r;
}

AmiToken token(const std::string& text, bool quoted) {
  AmiToken t;
  t.text = text;
  t.quoted = quoted;
  return t;
}

std::string numberText(const AmiParameter& p, double v) {
  if (p.type == AmiType::Integer) return fmt("%.0f", v);
  return fmt("%.15g", v);
}

bool numeric(const AmiParameter& p) {
  return p.type == AmiType::Float || p.type == AmiType::Integer || p.type == AmiType::UI ||
         p.type == AmiType::Tap;
}

// The values a check tries for a parameter: its corners and typical value,
// or every entry of its list.
std::vector<AmiToken> cornerValues(const AmiParameter& p) {
  std::vector<AmiToken> values;
  if (p.format == AmiFormat::Range) {
    for (double v : {p.min, p.typ, p.max}) {
      const AmiToken t = token(numberText(p, v), false);
      if (std::none_of(values.begin(), values.end(), [&](const AmiToken& u) { return u.text == t.text; }))
        values.push_back(t);
    }
  } else if (p.format == AmiFormat::List) {
    values = p.list;
  }
  return values;
}

std::string parametersWith(const CheckContext& ctx, const AmiParameter& p, const AmiToken& value) {
  std::map<std::string, AmiToken> overrides;
  overrides[joinPath(p.path)] = value;
  int sent = 0;
  return buildParameterString(ctx.ami, overrides, &sent);
}

InitCall initWith(const CheckContext& ctx, const AmiLibrary& lib, const std::string& parameters) {
  return initAndClose(lib, ctx.impulse, ctx.rows, 0, sampleInterval(ctx.link), ctx.link.ui,
                      parameters);
}

CheckResult checkInitCorners(const CheckContext& ctx) {
  CheckResult r = started("init-corners", "AMI_Init succeeds at every In parameter's corners and list values");
  AmiLibrary lib;
  if (!loadModel(ctx, &lib, &r)) return r;
  if (!ctx.amiRead) {
    r.verdict = Verdict::Skipped;
    r.evidence = "no readable .ami";
    return r;
  }
  int settings = 0, parameters = 0;
  for (const AmiParameter& p : ctx.ami.parameters) {
    if (!isSent(p)) continue;
    const std::vector<AmiToken> values = cornerValues(p);
    if (values.empty()) continue;
    ++parameters;
    for (const AmiToken& v : values) {
      ++settings;
      const InitCall init = initWith(ctx, lib, parametersWith(ctx, p, v));
      if (init.status != 1) {
        worsen(&r, Verdict::Fail);
        r.details.push_back(joinPath(p.path) + " = " + v.text + " (allowed by the .ami): AMI_Init returned " +
                            std::to_string(init.status) + ", message " + excerpt(init.message));
      } else if (const std::size_t bad = nonFinite(init.impulse)) {
        worsen(&r, Verdict::Fail);
        r.details.push_back(joinPath(p.path) + " = " + v.text + ": " + std::to_string(bad) +
                            " impulse values NaN or infinite");
      }
    }
  }
  r.evidence = r.details.empty() ? std::to_string(settings) + " settings of " +
                                       std::to_string(parameters) + " parameters accepted"
                                 : r.details.front();
  return r;
}

// A value just outside what the .ami allows, and the allowed value nearest
// to it; false when the parameter has no such value.
bool outsideValue(const AmiParameter& p, bool above, AmiToken* outside, AmiToken* nearest) {
  if (numeric(p) && p.format == AmiFormat::Range) {
    const double span = p.max > p.min ? p.max - p.min : std::max(std::fabs(p.max), 1.0);
    const double step = p.type == AmiType::Integer ? 1.0 : span;
    *outside = token(numberText(p, above ? p.max + step : p.min - step), false);
    *nearest = token(numberText(p, above ? p.max : p.min), false);
    return true;
  }
  if (p.format != AmiFormat::List || p.list.empty() || !above) return false;
  if (numeric(p)) {
    double highest = -HUGE_VAL;
    for (const AmiToken& t : p.list) highest = std::max(highest, std::strtod(t.text.c_str(), nullptr));
    *outside = token(numberText(p, highest + 1.0), false);
    *nearest = token(numberText(p, highest), false);
    return true;
  }
  if (p.type == AmiType::String) {
    *outside = token("Not_" + p.list.back().text, p.list.back().quoted);
    *nearest = p.list.back();
    return true;
  }
  return false;
}

// The message lines of `got` that the defaults' message does not hold.
std::string newMessage(const std::string& got, const std::string& base) {
  if (got == base) return "";
  std::string fresh;
  std::size_t start = 0;
  while (start < got.size()) {
    std::size_t end = got.find('\n', start);
    if (end == std::string::npos) end = got.size();
    const std::string line = got.substr(start, end - start);
    if (!line.empty() && base.find(line) == std::string::npos) fresh += line + "\n";
    start = end + 1;
  }
  return fresh.empty() ? got : fresh;
}

// What a setting does: the impulse response after AMI_Init followed by the
// first block of the waveform.
std::vector<double> responseWith(const CheckContext& ctx, const AmiLibrary& lib,
                                 const std::string& parameters) {
  InitCall init = callInit(lib, ctx.impulse, ctx.rows, 0, sampleInterval(ctx.link), ctx.link.ui,
                           parameters);
  std::vector<double> response = init.impulse;
  if (init.status == 1 && lib.getWave != nullptr) {
    WaveStream s = startWave(lib, init.memory, ctx.wave, sampleInterval(ctx.link), ctx.link.ui);
    stepWave(&s, 4 * kBlock);
    response.insert(response.end(), s.wave.begin(), s.wave.end());
  }
  if (init.memory != nullptr) lib.close(init.memory);
  return response;
}

bool sameResponse(const std::vector<double>& a, const std::vector<double>& b) {
  std::size_t i = 0;
  return sameBits(a, b, &i);
}

CheckResult checkOutOfRange(const CheckContext& ctx) {
  CheckResult r = started("out-of-range", "what AMI_Init does with values outside the .ami's ranges and lists");
  AmiLibrary lib;
  if (!loadModel(ctx, &lib, &r)) return r;
  if (!ctx.amiRead) {
    r.verdict = Verdict::Skipped;
    r.evidence = "no readable .ami";
    return r;
  }
  const InitCall base = initWith(ctx, lib, ctx.defaults);
  int refused = 0, reported = 0, silent = 0;
  for (const AmiParameter& p : ctx.ami.parameters) {
    if (!isSent(p)) continue;
    for (bool above : {false, true}) {
      AmiToken outside, nearest;
      if (!outsideValue(p, above, &outside, &nearest)) continue;
      const std::string name = joinPath(p.path) + " = " + outside.text;
      const InitCall init = initWith(ctx, lib, parametersWith(ctx, p, outside));
      if (init.status != 1) {
        ++refused;
        r.details.push_back(name + ": refused (status " + std::to_string(init.status) +
                            "), message " + excerpt(init.message));
        continue;
      }
      const std::string message = newMessage(init.message, base.message);
      if (!message.empty()) {
        ++reported;
        r.details.push_back(name + ": accepted with message " + excerpt(message));
        continue;
      }
      ++silent;
      worsen(&r, Verdict::Warning);
      const std::vector<double> got = responseWith(ctx, lib, parametersWith(ctx, p, outside));
      const bool likeBound = sameResponse(got, responseWith(ctx, lib, parametersWith(ctx, p, nearest)));
      const bool likeDefault = sameResponse(got, responseWith(ctx, lib, ctx.defaults));
      std::string how;
      if (likeBound && likeDefault)
        how = "accepted silently (no effect on the impulse response or the first waveform block)";
      else if (likeBound)
        how = "silently clamped to " + nearest.text;
      else if (likeDefault)
        how = "silently replaced by the default " + p.defaultValue.text;
      else
        how = "accepted silently and used as given";
      r.details.push_back(name + ": " + how);
    }
  }
  r.evidence = std::to_string(refused) + " refused, " + std::to_string(reported) +
               " accepted with a message, " + std::to_string(silent) + " accepted silently";
  // Warnings alone should list the silent cases first.
  std::stable_partition(r.details.begin(), r.details.end(), [](const std::string& d) {
    return d.find("silently") != std::string::npos;
  });
  return r;
}

// ---- returned parameter strings ----

void judgeParametersOut(const CheckContext& ctx, const char* when, bool set, const std::string& text,
                        CheckResult* r) {
  std::set<std::string> declared;
  for (const AmiParameter& p : ctx.ami.parameters)
    if (p.usage == AmiUsage::Out || p.usage == AmiUsage::InOut) declared.insert(joinPath(p.path));
  if (!set || text.empty()) {
    if (!declared.empty()) {
      worsen(r, Verdict::Warning);
      r->details.push_back(std::string(when) + ": no AMI_parameters_out, though the .ami declares " +
                           std::to_string(declared.size()) + " Out/InOut parameters");
    }
    return;
  }
  TreeNode tree;
  std::string error;
  if (!parseTree(text, &tree, &error)) {
    worsen(r, Verdict::Fail);
    r->details.push_back(std::string(when) + ": not a parameter tree: " + error + " in " + excerpt(text));
    return;
  }
  if (ctx.amiRead && tree.name != ctx.ami.root) {
    worsen(r, Verdict::Warning);
    r->details.push_back(std::string(when) + ": root '" + tree.name + "', the .ami's is '" + ctx.ami.root + "'");
  }
  std::set<std::string> seen;
  for (const auto& [path, value] : leafPaths(tree)) {
    seen.insert(path);
    if (ctx.amiRead && declared.count(path) == 0) {
      worsen(r, Verdict::Warning);
      r->details.push_back(std::string(when) + ": returns " + path + ", which the .ami does not declare Out or InOut");
    }
  }
  r->details.push_back(std::string(when) + ": " + std::to_string(seen.size()) + (seen.size() == 1 ? " leaf in " : " leaves in ") + excerpt(text, 100));
}

CheckResult checkParametersOut(const CheckContext& ctx) {
  CheckResult r = started("parameters-out", "AMI_parameters_out parses as a parameter tree");
  AmiLibrary lib;
  if (!loadModel(ctx, &lib, &r)) return r;
  InitCall init = initDefaults(ctx, lib);
  if (init.status != 1) {
    if (init.memory != nullptr) lib.close(init.memory);
    r.verdict = Verdict::Fail;
    r.evidence = "AMI_Init with the defaults returned " + std::to_string(init.status);
    return r;
  }
  judgeParametersOut(ctx, "after AMI_Init", init.parametersOutSet, init.parametersOut, &r);
  if (lib.getWave != nullptr) {
    WaveStream s = startWave(lib, init.memory, ctx.wave, sampleInterval(ctx.link), ctx.link.ui);
    stepWave(&s, kBlock);
    judgeParametersOut(ctx, "after AMI_GetWave", !s.parametersOut.empty(), s.parametersOut, &r);
  }
  lib.close(init.memory);
  r.evidence = r.details.empty() ? "none returned; the .ami declares no Out or InOut parameters"
                                 : r.details.front();
  return r;
}

// ---- time-domain invariants ----

CheckResult checkBlockSize(const CheckContext& ctx) {
  CheckResult r = started("block-size", "blocks of 1, 7, 1024 and all at once give the same wave and clock times");
  AmiLibrary lib;
  if (!loadWaveModel(ctx, &lib, &r)) return r;
  WaveStream whole;
  if (!freshRun(ctx, lib, ctx.wave, {ctx.wave.size()}, &whole, &r)) return r;
  for (std::size_t block : {std::size_t{1}, std::size_t{7}, kBlock}) {
    WaveStream run;
    if (!freshRun(ctx, lib, ctx.wave, {block}, &run, &r)) return r;
    std::string difference;
    if (!sameRun(run, whole, sampleInterval(ctx.link), &difference)) {
      worsen(&r, Verdict::Fail);
      r.details.push_back("blocks of " + std::to_string(block) + " differ from one block: " + difference);
    }
  }
  r.evidence = r.details.empty() ? std::to_string(ctx.wave.size()) + " samples and " +
                                       std::to_string(whole.clockTimes.size()) +
                                       " clock times identical bit for bit"
                                 : r.details.front();
  return r;
}

CheckResult checkIsolation(const CheckContext& ctx) {
  CheckResult r = started("isolation", "two interleaved instances equal two separate runs");
  AmiLibrary lib;
  if (!loadWaveModel(ctx, &lib, &r)) return r;
  WaveStream aloneA, aloneB;
  if (!freshRun(ctx, lib, ctx.wave, {kBlock}, &aloneA, &r)) return r;
  if (!freshRun(ctx, lib, ctx.otherWave, {kBlock}, &aloneB, &r)) return r;
  InitCall a = initDefaults(ctx, lib);
  InitCall b = initDefaults(ctx, lib);
  if (a.status != 1 || b.status != 1) {
    r.verdict = Verdict::Fail;
    r.evidence = "a second AMI_Init while the first instance is open returned " + std::to_string(b.status);
  } else if (a.memory == b.memory) {
    r.verdict = Verdict::Fail;
    r.evidence = "both AMI_Init calls returned the same AMI_memory";
  } else {
    WaveStream sa = startWave(lib, a.memory, ctx.wave, sampleInterval(ctx.link), ctx.link.ui);
    WaveStream sb = startWave(lib, b.memory, ctx.otherWave, sampleInterval(ctx.link), ctx.link.ui);
    bool more = true;
    while (more) {
      more = stepWave(&sa, kBlock);
      more = stepWave(&sb, kBlock) || more;
    }
    std::string difference;
    if (!sameRun(sa, aloneA, sampleInterval(ctx.link), &difference)) {
      worsen(&r, Verdict::Fail);
      r.details.push_back("instance A interleaved with B differs from A alone: " + difference);
    }
    if (!sameRun(sb, aloneB, sampleInterval(ctx.link), &difference)) {
      worsen(&r, Verdict::Fail);
      r.details.push_back("instance B interleaved with A differs from B alone: " + difference);
    }
    r.evidence = r.details.empty() ? "two instances on different patterns, 1024-sample blocks "
                                     "interleaved: both identical to their separate runs"
                                   : r.details.front();
  }
  if (a.memory != nullptr) lib.close(a.memory);
  if (b.memory != nullptr && b.memory != a.memory) lib.close(b.memory);
  return r;
}

CheckResult checkThreads(const CheckContext& ctx) {
  CheckResult r = started("threads", "instances on several threads equal one thread");
  AmiLibrary lib;
  if (!loadWaveModel(ctx, &lib, &r)) return r;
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
    if (o.verdict == Verdict::Fail) {
      worsen(&r, Verdict::Fail);
      r.details.push_back("thread " + std::to_string(t) + ": " + o.evidence);
      continue;
    }
    std::string difference;
    if (!sameRun(runs[static_cast<std::size_t>(t)], reference[t % 2], sampleInterval(ctx.link), &difference)) {
      worsen(&r, Verdict::Fail);
      r.details.push_back("thread " + std::to_string(t) + " differs from the single-thread run: " + difference);
    }
  }
  r.evidence = r.details.empty() ? std::to_string(kThreads) +
                                       " threads, one instance each, two patterns: identical to one thread"
                                 : r.details.front();
  return r;
}

#if defined(__SANITIZE_ADDRESS__)
#define RX_CHECK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RX_CHECK_ASAN 1
#endif
#endif

// Bytes the program holds from the allocator. Under AddressSanitizer its own
// count, since freed blocks wait in its quarantine and glibc's figures do not
// apply.
long long heapInUse() {
#if defined(RX_CHECK_ASAN)
  return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  const struct mallinfo2 m = mallinfo2();
  return static_cast<long long>(m.uordblks + m.hblkhd);
#else
  return 0;
#endif
}

// Resident size; 0 under AddressSanitizer, whose quarantine and shadow
// memory grow it without a leak.
long long residentBytes() {
#if defined(RX_CHECK_ASAN)
  return 0;
#else
  std::ifstream statm("/proc/self/statm");
  long long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<long long>(sysconf(_SC_PAGESIZE));
#endif
}

bool initGetWaveClose(const CheckContext& ctx, const AmiLibrary& lib) {
  InitCall init = initDefaults(ctx, lib);
  if (init.status == 1 && lib.getWave != nullptr) {
    WaveStream s = startWave(lib, init.memory, ctx.wave, sampleInterval(ctx.link), ctx.link.ui);
    stepWave(&s, kBlock);
  }
  if (init.memory != nullptr) lib.close(init.memory);
  return init.status == 1;
}

CheckResult checkMemory(const CheckContext& ctx) {
  CheckResult r = started("memory", "repeated AMI_Init/AMI_Close cycles do not grow memory");
  AmiLibrary lib;
  if (!loadModel(ctx, &lib, &r)) return r;
  for (int i = 0; i < kWarmupCycles; ++i)
    if (!initGetWaveClose(ctx, lib)) {
      r.verdict = Verdict::Fail;
      r.evidence = "AMI_Init with the defaults failed";
      return r;
    }
  const long long heap0 = heapInUse(), rss0 = residentBytes();
  for (int i = 0; i < kMeasuredCycles; ++i) initGetWaveClose(ctx, lib);
  const long long heap = heapInUse() - heap0, rss = residentBytes() - rss0;
  const std::string cycles = std::to_string(kMeasuredCycles) + " cycles";
  r.evidence = "heap " + fmt("%+.0f", static_cast<double>(heap)) + " B, resident " +
               fmt("%+.0f", static_cast<double>(rss) / 1024.0) + " KiB after " + cycles +
               " of AMI_Init, one AMI_GetWave block, AMI_Close";
  if (heap > kHeapGrowthLimit || rss > kRssGrowthLimit) {
    r.verdict = Verdict::Fail;
    r.evidence = "memory grows by about " +
                 fmt("%.0f", static_cast<double>(std::max(heap, rss)) / kMeasuredCycles) +
                 " bytes per AMI_Init/AMI_Close cycle (" + r.evidence + ")";
  }
  return r;
}

CheckResult checkWaveOutput(const CheckContext& ctx) {
  CheckResult r = started("wave-output", "AMI_GetWave returns 1 and finite samples");
  AmiLibrary lib;
  if (!loadWaveModel(ctx, &lib, &r)) return r;
  WaveStream s;
  if (!freshRun(ctx, lib, ctx.wave, {kBlock}, &s, &r)) return r;
  if (s.failedCalls > 0) {
    worsen(&r, Verdict::Fail);
    r.details.push_back(std::to_string(s.failedCalls) + " of " + std::to_string(s.calls) +
                        " AMI_GetWave calls returned a status other than 1");
  }
  const auto bad = std::find_if(s.wave.begin(), s.wave.end(), [](double x) { return !std::isfinite(x); });
  if (bad != s.wave.end()) {
    worsen(&r, Verdict::Fail);
    const std::size_t i = static_cast<std::size_t>(bad - s.wave.begin());
    r.details.push_back(std::to_string(nonFinite(s.wave)) + " of " + std::to_string(s.wave.size()) +
                        " samples are NaN or infinite, the first at sample " + std::to_string(i) +
                        " (" + fmt("%.4f ns", static_cast<double>(i) * sampleInterval(ctx.link) * 1e9) + ")");
  }
  for (const std::string& f : s.faults)
    if (f.find("past the end of the wave") != std::string::npos) {
      worsen(&r, Verdict::Fail);
      r.details.push_back(f);
    }
  double peak = 0.0;
  for (double x : s.wave)
    if (std::isfinite(x)) peak = std::max(peak, std::fabs(x));
  r.evidence = r.details.empty() ? std::to_string(s.calls) + " calls, " + std::to_string(s.wave.size()) +
                                       " finite samples, peak " + fmt("%.4g V", peak)
                                 : r.details.front();
  return r;
}

CheckResult checkClockTimes(const CheckContext& ctx) {
  CheckResult r = started("clock-times", "clock times rise, lie within a UI of their block and are terminated");
  AmiLibrary lib;
  if (!loadWaveModel(ctx, &lib, &r)) return r;
  WaveStream s;
  if (!freshRun(ctx, lib, ctx.wave, {kBlock}, &s, &r)) return r;
  for (const std::string& f : s.faults)
    if (f.find("clock") != std::string::npos) {
      worsen(&r, Verdict::Fail);
      r.details.push_back(f);
    }
  const double uis = static_cast<double>(ctx.wave.size()) / ctx.link.samplesPerUi;
  if (s.clockTimes.empty()) {
    worsen(&r, Verdict::Fail);
    r.details.insert(r.details.begin(), "no clock times in " + fmt("%.0f", uis) +
                                            " UI: a simulator has no instants to sample the data at");
  }
  r.evidence = r.details.empty() ? std::to_string(s.clockTimes.size()) + " clock times in " +
                                       fmt("%.0f", uis) + " UI, rising, within a UI of their blocks, terminated"
                                 : r.details.front();
  return r;
}

// The response to one UI-long symbol of amplitude `level`, from an impulse
// response [1/s] on the link's grid.
std::vector<double> pulseOf(const std::vector<double>& impulse, const TestLink& link, double level) {
  const std::size_t sps = static_cast<std::size_t>(link.samplesPerUi);
  const double dt = sampleInterval(link);
  std::vector<double> pulse(impulse.size(), 0.0);
  double window = 0.0;
  for (std::size_t n = 0; n < impulse.size(); ++n) {
    window += impulse[n];
    if (n >= sps) window -= impulse[n - sps];
    pulse[n] = level * dt * window;
  }
  return pulse;
}

CheckResult checkConsistency(const CheckContext& ctx) {
  CheckResult r = started("consistency", "the time-domain pulse response against AMI_Init's");
  AmiLibrary lib;
  if (!loadWaveModel(ctx, &lib, &r)) return r;
  const AmiParameter* returns = ctx.amiRead ? findParameter(ctx.ami, "Init_Returns_Impulse") : nullptr;
  if (returns == nullptr || valueOf(*returns) != "True") {
    r.verdict = Verdict::Skipped;
    r.evidence = "AMI_Init returns no impulse response (Init_Returns_Impulse is not True)";
    return r;
  }
  InitCall init = initDefaults(ctx, lib);
  if (init.memory != nullptr) lib.close(init.memory);
  if (init.status != 1) {
    r.verdict = Verdict::Fail;
    r.evidence = "AMI_Init with the defaults returned " + std::to_string(init.status);
    return r;
  }
  const std::vector<double> statistical = pulseOf(init.impulse, ctx.link, ctx.link.amplitude);
  const std::vector<double> stimulus = pulseOf(ctx.impulse, ctx.link, ctx.link.amplitude);
  WaveStream s;
  if (!freshRun(ctx, lib, stimulus, {stimulus.size()}, &s, &r)) return r;
  double peak = 0.0, worst = 0.0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < statistical.size(); ++i) {
    peak = std::max(peak, std::fabs(statistical[i]));
    const double d = std::fabs(s.wave[i] - statistical[i]);
    if (!(d <= worst)) {
      worst = d;
      at = i;
    }
  }
  const double share = peak > 0.0 ? worst / peak : HUGE_VAL;
  r.evidence = "an isolated " + fmt("%.3g V", ctx.link.amplitude) + " pulse through AMI_GetWave differs from "
               "AMI_Init's pulse response by at most " + fmt("%.3g", share * 100.0) + " % of its peak " +
               fmt("%.4g V", peak) + " (at " + fmt("%.3f ns", static_cast<double>(at) * sampleInterval(ctx.link) * 1e9) + ")";
  if (!(share <= kConsistencyTolerance)) {
    r.verdict = Verdict::Warning;
    r.details.push_back("beyond " + fmt("%.0f", kConsistencyTolerance * 100.0) +
                        " %: the statistical and the time-domain flow describe different receivers "
                        "(by design for some models; nonlinear blocks and decision feedback also differ)");
  }
  return r;
}

CheckResult checkSpeed(const CheckContext& ctx) {
  CheckResult r = started("speed", "time per AMI_Init and per waveform sample");
  AmiLibrary lib;
  if (!loadModel(ctx, &lib, &r)) return r;
  std::vector<double> initMs;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    InitCall init = initDefaults(ctx, lib);
    initMs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1e3);
    if (init.memory != nullptr) lib.close(init.memory);
  }
  std::sort(initMs.begin(), initMs.end());
  r.evidence = "AMI_Init " + fmt("%.2f ms", initMs[2]) + " (" + std::to_string(ctx.rows) + " rows, median of 5)";
  if (lib.getWave == nullptr) return r;
  std::vector<double> ns;
  for (int i = 0; i < 3; ++i) {
    InitCall init = initDefaults(ctx, lib);
    if (init.status != 1) break;
    WaveStream s = startWave(lib, init.memory, ctx.wave, sampleInterval(ctx.link), ctx.link.ui);
    const auto t0 = std::chrono::steady_clock::now();
    runWave(&s, {kBlock});
    ns.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1e9 /
                 static_cast<double>(ctx.wave.size()));
    lib.close(init.memory);
  }
  if (ns.empty()) return r;
  std::sort(ns.begin(), ns.end());
  r.evidence += "; AMI_GetWave " + fmt("%.1f ns/sample", ns[1]) + " (1024-sample blocks, median of 3)";
  return r;
}

}  // namespace

CheckContext makeCheckContext(const std::string& libraryPath, const std::string& amiPath) {
  CheckContext ctx;
  ctx.libraryPath = libraryPath;
  ctx.amiPath = amiPath;
  if (amiPath.empty()) {
    ctx.amiError = "no .ami file found for the library";
  } else {
    ctx.amiRead = readAmiFile(amiPath, &ctx.ami, &ctx.amiError);
  }
  int sent = 0;
  ctx.defaults = ctx.amiRead ? buildParameterString(ctx.ami, {}, &sent) : "(Rx)";
  ctx.link.amplitude = presetAmplitude(ctx.amiRead ? ctx.ami.root : "", 2);
  ctx.impulse = linkImpulseMatrix(ctx.link, &ctx.rows);
  ctx.wave = linkWaveform(ctx.link, kStimulusUi);
  TestLink other = ctx.link;
  other.seed = 0x35u;
  other.amplitude = -0.5 * ctx.link.amplitude;
  ctx.otherWave = linkWaveform(other, kStimulusUi);
  return ctx;
}

const std::vector<CheckDefinition>& conformanceChecks() {
  static const std::vector<CheckDefinition> checks = {
      {"exports", "AMI_Init, AMI_GetWave and AMI_Close exported", checkExports},
      {"ami-file", "the .ami parses; reserved parameters are consistent", checkAmiFile},
      {"init-defaults", "AMI_Init succeeds with the .ami defaults", checkInitDefaults},
      {"init-corners", "AMI_Init succeeds at every In parameter's corners and list values", checkInitCorners},
      {"out-of-range", "what AMI_Init does with values outside the .ami's ranges and lists", checkOutOfRange},
      {"parameters-out", "AMI_parameters_out parses as a parameter tree", checkParametersOut},
      {"wave-output", "AMI_GetWave returns 1 and finite samples", checkWaveOutput},
      {"clock-times", "clock times rise, lie within a UI of their block and are terminated", checkClockTimes},
      {"block-size", "blocks of 1, 7, 1024 and all at once give the same wave and clock times", checkBlockSize},
      {"isolation", "two interleaved instances equal two separate runs", checkIsolation},
      {"threads", "instances on several threads equal one thread", checkThreads},
      {"memory", "repeated AMI_Init/AMI_Close cycles do not grow memory", checkMemory},
      {"consistency", "the time-domain pulse response against AMI_Init's", checkConsistency},
      {"speed", "time per AMI_Init and per waveform sample", checkSpeed},
  };
  return checks;
}

CheckResult runIsolated(const std::string& id, const std::string& title,
                        const std::function<CheckResult()>& check, double timeLimit,
                        const std::string& workDir) {
  const ChildOutcome child = runInChild([&] { return toJsonText(check()); }, timeLimit, workDir);
  CheckResult r;
  if (child.finished && fromJsonText(child.result, &r)) {
    r.seconds = child.seconds;
    return r;
  }
  r.id = id;
  r.title = title;
  r.verdict = Verdict::Fail;
  r.seconds = child.seconds;
  if (child.timedOut)
    r.evidence = "no result within the time limit of " + fmt("%g s", timeLimit) + "; the model was killed (hangs?)";
  else if (child.signal != 0)
    r.evidence = "the model crashed: " + signalName(child.signal);
  else
    r.evidence = "the check's process ended with status " + std::to_string(child.exitCode) +
                 " before reporting (the model called exit?)";
  if (!child.output.empty()) r.details.push_back("the model's last output: " + excerpt(child.output, 400));
  return r;
}

}  // namespace amisim
