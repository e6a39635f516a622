// Checks of AMI_Init: with the defaults, at every corner of the .ami, and
// beyond what the .ami allows.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "tools/amisim/check/check_support.h"

namespace amisim {

namespace {

AmiToken token(const std::string& text, bool quoted) {
  AmiToken t;
  t.text = text;
  t.quoted = quoted;
  return t;
}

std::string numberText(const AmiParameter& p, double v) {
  // Integer parameters print rounded with no decimals, others with 15 significant digits.
  if (p.type == AmiType::Integer) return fmt("%.0f", v);
  return fmt("%.15g", v);
}

// The types whose values can be stepped past a bound as numbers.
bool numeric(const AmiParameter& p) {
  return p.type == AmiType::Float || p.type == AmiType::Integer || p.type == AmiType::UI ||
         p.type == AmiType::Tap;
}

// The values a check tries for a parameter: its corners and typical value,
// or every entry of its list.
std::vector<AmiToken> cornerValues(const AmiParameter& p) {
  // Range corners are deduplicated by their printed text; e.g. min 0, typ 0, max 5 gives "0" and
  // "5". Other formats yield nothing, so the parameter is skipped.
  std::vector<AmiToken> values;
  if (p.format == AmiFormat::Range) {
    for (double v : {p.min, p.typ, p.max}) {
      const AmiToken t = token(numberText(p, v), false);
      if (std::none_of(values.begin(), values.end(),
                       [&](const AmiToken& u) { return u.text == t.text; }))
        values.push_back(t);
    }
  } else if (p.format == AmiFormat::List) {
    values = p.list;
  }
  return values;
}

std::string parametersWith(const CheckContext& ctx, const AmiParameter& p, const AmiToken& value) {
  std::map<std::string, AmiToken> overrides;
  // Only this one parameter is overridden, keyed by its joined path; the count of sent parameters
  // is not needed here.
  overrides[joinPath(p.path)] = value;
  int sent = 0;
  return buildParameterString(ctx.ami, overrides, &sent);
}

InitCall initWith(const CheckContext& ctx, const AmiLibrary& lib, const std::string& parameters) {
  return initAndClose(lib, ctx.impulse, ctx.rows, 0, sampleInterval(ctx.link), ctx.link.ui,
                      parameters);
}

// A value just outside what the .ami allows, and the allowed value nearest
// to it; false when the parameter has no such value.
bool outsideValue(const AmiParameter& p, bool above, AmiToken* outside, AmiToken* nearest) {
  if (numeric(p) && p.format == AmiFormat::Range) {
    // E.g. a Float range 0 to 10 has span 10, so the outside value is 20 above or -10 below; an
    // Integer steps by 1, giving 11 or -1. When max does not exceed min, |max| (at least 1) serves
    // as the span.
    const double span = p.max > p.min ? p.max - p.min : std::max(std::fabs(p.max), 1.0);
    const double step = p.type == AmiType::Integer ? 1.0 : span;
    *outside = token(numberText(p, above ? p.max + step : p.min - step), false);
    *nearest = token(numberText(p, above ? p.max : p.min), false);
    return true;
  }
  // Lists are tried only above their entries: a numeric list gets its largest entry plus one, a
  // String list a name built from its last entry; any other list type gives no value.
  if (p.format != AmiFormat::List || p.list.empty() || !above) return false;
  if (numeric(p)) {
    double highest = -HUGE_VAL;
    for (const AmiToken& t : p.list)
      highest = std::max(highest, std::strtod(t.text.c_str(), nullptr));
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
    // A line counts as new when it appears nowhere in the base text, even inside a longer line;
    // e.g. base "ok\nmode 2" and got "ok\nclamped" give "clamped\n".
    if (!line.empty() && base.find(line) == std::string::npos) fresh += line + "\n";
    start = end + 1;
  }
  // When the messages differ but every line is found in the base, the whole message is returned so
  // the change is still reported.
  return fresh.empty() ? got : fresh;
}

// What a setting does: the impulse response after AMI_Init followed by the
// first block of the waveform.
std::vector<double> responseWith(const CheckContext& ctx, const AmiLibrary& lib,
                                 const std::string& parameters) {
  InitCall init =
      callInit(lib, ctx.impulse, ctx.rows, 0, sampleInterval(ctx.link), ctx.link.ui, parameters);
  // The impulse is kept even when AMI_Init refuses, so a refused setting is compared by its
  // impulse alone.
  std::vector<double> response = init.impulse;
  if (init.status == 1 && lib.getWave != nullptr) {
    WaveStream s = startWave(lib, init.memory, ctx.wave, sampleInterval(ctx.link), ctx.link.ui);
    // 4 * kBlock is 4096 samples of the context's stimulus.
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

}  // namespace

CheckResult checkInitDefaults(const CheckContext& ctx) {
  CheckResult r;
  AmiLibrary lib;
  if (!loadModel(ctx, &lib, &r)) return r;
  // Only the AMI_Init call is timed, not loading the library.
  const auto t0 = std::chrono::steady_clock::now();
  InitCall init = initDefaults(ctx, lib);
  const double ms =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1e3;
  // The instance is closed before the status is read, so no exit path leaves it open; init.memory
  // still holds the returned pointer for the null test below.
  if (init.memory != nullptr) lib.close(init.memory);
  if (init.status != 1) {
    r.verdict = Verdict::Fail;
    r.evidence =
        "AMI_Init returned " + std::to_string(init.status) + "; message " + excerpt(init.message);
    return r;
  }
  r.evidence = "status 1 in " + fmt("%.2f ms", ms) + "; message " + excerpt(init.message, 80);
  if (init.memory == nullptr) {
    addFinding(&r, Verdict::Warning,
               "AMI_memory left null: a simulator cannot tell instances apart");
  }
  if (const std::size_t bad = nonFinite(init.impulse)) {
    addFinding(&r, Verdict::Fail, std::to_string(bad) + " impulse values are NaN or infinite");
  }
  // Needs a read .ami; without one this cross-check is skipped.
  const AmiParameter* returns =
      ctx.amiRead ? findParameter(ctx.ami, "Init_Returns_Impulse") : nullptr;
  std::size_t i = 0;
  if (returns != nullptr && valueOf(*returns) == "True" &&
      sameBits(init.impulse, ctx.impulse, &i)) {
    addFinding(&r, Verdict::Warning,
               "Init_Returns_Impulse is True but the impulse response came back unchanged");
  }
  // With findings, the evidence becomes the worst one, since addFinding files failures first.
  if (!r.details.empty()) r.evidence = r.details.front();
  return r;
}

CheckResult checkInitCorners(const CheckContext& ctx) {
  CheckResult r;
  AmiLibrary lib;
  if (!loadModelWithAmi(ctx, &lib, &r)) return r;
  int settings = 0, parameters = 0;
  for (const AmiParameter& p : ctx.ami.parameters) {
    // Parameters not sent to the model, and those with no corners or list entries, are neither
    // tried nor counted.
    if (!isSent(p)) continue;
    const std::vector<AmiToken> values = cornerValues(p);
    if (values.empty()) continue;
    ++parameters;
    for (const AmiToken& v : values) {
      ++settings;
      // Each value is tried alone, with only this parameter changed in the parameter string.
      const InitCall init = initWith(ctx, lib, parametersWith(ctx, p, v));
      if (init.status != 1) {
        addFinding(&r, Verdict::Fail,
                   joinPath(p.path) + " = " + v.text +
                       " (allowed by the .ami): AMI_Init returned " + std::to_string(init.status) +
                       ", message " + excerpt(init.message));
      } else if (const std::size_t bad = nonFinite(init.impulse)) {
        addFinding(&r, Verdict::Fail,
                   joinPath(p.path) + " = " + v.text + ": " + std::to_string(bad) +
                       " impulse values NaN or infinite");
      }
    }
  }
  // Settings count every value tried; e.g. three Range parameters with three distinct corners each
  // give 9 settings of 3 parameters.
  r.evidence = r.details.empty() ? std::to_string(settings) + " settings of " +
                                       std::to_string(parameters) + " parameters accepted"
                                 : r.details.front();
  return r;
}

CheckResult checkOutOfRange(const CheckContext& ctx) {
  CheckResult r;
  AmiLibrary lib;
  if (!loadModelWithAmi(ctx, &lib, &r)) return r;
  // Messages of the default call form the baseline, so lines a model always prints are not taken
  // as a report about the bad value.
  const InitCall base = initWith(ctx, lib, ctx.defaults);
  int refused = 0, reported = 0, silent = 0;
  for (const AmiParameter& p : ctx.ami.parameters) {
    if (!isSent(p)) continue;
    // outsideValue gives nothing below for lists, so lists are tried only above.
    for (bool above : {false, true}) {
      AmiToken outside, nearest;
      if (!outsideValue(p, above, &outside, &nearest)) continue;
      const std::string name = joinPath(p.path) + " = " + outside.text;
      const InitCall init = initWith(ctx, lib, parametersWith(ctx, p, outside));
      if (init.status != 1) {
        ++refused;
        // Refusals and reported values are pushed as plain details and leave the verdict at Pass;
        // only silent acceptance raises it, to Warning, and nothing here fails.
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
      // Three more runs decide how a silently accepted value was used: its response is compared
      // with that of the nearest allowed value and with the defaults'.
      const std::vector<double> got = responseWith(ctx, lib, parametersWith(ctx, p, outside));
      const bool likeBound =
          sameResponse(got, responseWith(ctx, lib, parametersWith(ctx, p, nearest)));
      const bool likeDefault = sameResponse(got, responseWith(ctx, lib, ctx.defaults));
      std::string how;
      // Matching both means the parameter has no visible effect, so clamping and replacing cannot
      // be told apart.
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

}  // namespace amisim
