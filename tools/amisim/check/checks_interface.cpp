// Checks of what a simulator sees first: the exports, the .ami and the
// parameter strings a model returns.
#include <dlfcn.h>

#include <algorithm>
#include <set>

#include "tools/amisim/check/check_support.h"
#include "tools/amisim/check/elf_exports.h"
#include "tools/amisim/check/parameter_tree.h"

namespace amisim {

namespace {

// Caps the aggressors checkAmiFile passes to AMI_Init; e.g. a Max_Init_Aggressors of 100 is tried
// as 32, one of 4 as 4.
constexpr long kMaxTriedAggressors = 32;  // aggressors tried at most for Max_Init_Aggressors

const AmiParameter* reserved(const CheckContext& ctx, const char* name) {
  // A parameter of that name that is not marked reserved counts as absent.
  const AmiParameter* p = findParameter(ctx.ami, name);
  return p != nullptr && p->reserved ? p : nullptr;
}

void requireBoolean(const CheckContext& ctx, const char* name, CheckResult* r,
                    std::vector<std::string>* found) {
  const AmiParameter* p = reserved(ctx, name);
  // A missing required Boolean fails; a present one of another type, or with a value other than
  // True or False, fails too.
  if (p == nullptr) {
    addFinding(r, Verdict::Fail, std::string(name) + " is missing; IBIS requires it");
    return;
  }
  const std::string v = valueOf(*p);
  if (p->type != AmiType::Boolean || (v != "True" && v != "False")) {
    addFinding(r, Verdict::Fail,
               std::string(name) + " must be a Boolean True or False, is '" + v + "'");
    return;
  }
  // A wrong Usage only warns, and the value is still listed for the evidence.
  if (p->usage != AmiUsage::Info) {
    addFinding(r, Verdict::Warning,
               std::string(name) + " has Usage " + usageName(p->usage) + ", not Info");
  }
  found->push_back(std::string(name) + " " + v);
}

bool nonNegativeInteger(const std::string& text, long* out) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // strtol must consume the whole text: "12" gives 12, while "12a", an empty string and "-1" give
  // false.
  if (text.empty() || *end != '\0' || v < 0) return false;
  *out = v;
  return true;
}

void judgeParametersOut(const CheckContext& ctx, const char* when, bool set,
                        const std::string& text, CheckResult* r) {
  // Joined paths of every Out and InOut parameter the .ami declares.
  std::set<std::string> declared;
  for (const AmiParameter& p : ctx.ami.parameters)
    if (p.usage == AmiUsage::Out || p.usage == AmiUsage::InOut) declared.insert(joinPath(p.path));
  // An unset or empty string passes when nothing is declared Out or InOut; otherwise it only
  // warns.
  if (!set || text.empty()) {
    if (!declared.empty()) {
      addFinding(r, Verdict::Warning,
                 std::string(when) + ": no AMI_parameters_out, though the .ami declares " +
                     std::to_string(declared.size()) + " Out/InOut parameters");
    }
    return;
  }
  TreeNode tree;
  std::string error;
  if (!parseTree(text, &tree, &error)) {
    addFinding(r, Verdict::Fail,
               std::string(when) + ": not a parameter tree: " + error + " in " + excerpt(text));
    return;
  }
  // Root and leaf checks need a read .ami; without one declared is empty and every leaf would be
  // flagged.
  if (ctx.amiRead && tree.name != ctx.ami.root) {
    addFinding(
        r, Verdict::Warning,
        std::string(when) + ": root '" + tree.name + "', the .ami's is '" + ctx.ami.root + "'");
  }
  std::set<std::string> seen;
  for (const auto& [path, value] : leafPaths(tree)) {
    // A path returned twice counts once in the leaf total.
    seen.insert(path);
    if (ctx.amiRead && declared.count(path) == 0) {
      addFinding(r, Verdict::Warning,
                 std::string(when) + ": returns " + path +
                     ", which the .ami does not declare Out or InOut");
    }
  }
  // The summary is a plain detail, not a finding, so it leaves the verdict alone and lands after
  // any failures.
  r->details.push_back(std::string(when) + ": " + std::to_string(seen.size()) +
                       (seen.size() == 1 ? " leaf in " : " leaves in ") + excerpt(text, 100));
}

// Symbols beyond the three AMI functions can clash with the simulator's or
// another model's in one process.
void judgeOtherExports(const std::string& libraryPath, CheckResult* r) {
  std::vector<std::string> names;
  std::string error;
  // When the symbol table cannot be read, this part is left out without a finding.
  if (!readElfExports(libraryPath, &names, &error)) return;
  std::vector<std::string> others;
  for (const std::string& n : names)
    if (n != "AMI_Init" && n != "AMI_GetWave" && n != "AMI_Close") others.push_back(n);
  if (others.empty()) {
    r->evidence += ", nothing else";
    return;
  }
  std::string list;
  // At most five names are listed, with "..." for the rest.
  for (std::size_t i = 0; i < others.size() && i < 5; ++i) list += (i == 0 ? "" : ", ") + others[i];
  if (others.size() > 5) list += ", ...";
  addFinding(r, Verdict::Warning,
             "the library also exports " + std::to_string(others.size()) + " other symbols (" +
                 list +
                 "), which may clash with the simulator's or "
                 "another model's in the same process");
}

}  // namespace

CheckResult checkExports(const CheckContext& ctx) {
  CheckResult r;
  // RTLD_NOW resolves every symbol at load, so a library with unresolved dependencies fails here
  // rather than at its first call; RTLD_LOCAL keeps its symbols from serving later loads.
  void* handle = dlopen(ctx.libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    r.verdict = Verdict::Fail;
    r.evidence = std::string("cannot load the library: ") + (reason != nullptr ? reason : "?");
    return r;
  }
  std::string present, missing;
  for (const char* name : {"AMI_Init", "AMI_GetWave", "AMI_Close"}) {
    // Each name goes into either the present or the missing list, in the order of the three
    // functions.
    std::string& list = dlsym(handle, name) != nullptr ? present : missing;
    list += (list.empty() ? "" : ", ") + std::string(name);
  }
  const bool hasGetWave = dlsym(handle, "AMI_GetWave") != nullptr;
  const AmiParameter* getWaveExists =
      ctx.amiRead ? findParameter(ctx.ami, "GetWave_Exists") : nullptr;
  // Only the first list entry of GetWave_Exists is consulted, and it must read exactly True.
  const bool declared = getWaveExists != nullptr && !getWaveExists->list.empty() &&
                        getWaveExists->list[0].text == "True";
  r.evidence = present + " exported";
  // Missing AMI_Init or AMI_Close fails first; a missing AMI_GetWave fails only when the .ami
  // declares it, and is otherwise noted in the evidence.
  if (dlsym(handle, "AMI_Init") == nullptr || dlsym(handle, "AMI_Close") == nullptr) {
    r.verdict = Verdict::Fail;
    r.evidence = "missing " + missing + " (exported: " + (present.empty() ? "none" : present) + ")";
  } else if (!hasGetWave && declared) {
    r.verdict = Verdict::Fail;
    r.evidence = "GetWave_Exists is True but the library has no AMI_GetWave";
  } else if (!hasGetWave) {
    r.evidence += "; no AMI_GetWave (GetWave_Exists is not True)";
  }
  // Runs whatever the verdict above, so extra symbols still add a warning or ", nothing else".
  judgeOtherExports(ctx.libraryPath, &r);
  return r;
}

CheckResult checkAmiFile(const CheckContext& ctx) {
  CheckResult r;
  // An unreadable .ami fails with the reader's error, since every finding below needs its
  // contents.
  if (!ctx.amiRead) {
    r.verdict = Verdict::Fail;
    r.evidence = ctx.amiError;
    return r;
  }
  std::vector<std::string> found;
  if (reserved(ctx, "AMI_Version") == nullptr) {
    addFinding(&r, Verdict::Warning, "AMI_Version is missing");
  }
  requireBoolean(ctx, "Init_Returns_Impulse", &r, &found);
  requireBoolean(ctx, "GetWave_Exists", &r, &found);
  AmiLibrary lib;
  // A load failure is not a finding here; it only turns off the checks below that call the
  // library.
  const bool loaded = loadAmiLibrary(ctx.libraryPath, &lib, &r.evidence);
  const AmiParameter* getWave = reserved(ctx, "GetWave_Exists");
  if (loaded && getWave != nullptr && valueOf(*getWave) == "False" && lib.getWave != nullptr) {
    addFinding(&r, Verdict::Warning,
               "GetWave_Exists is False but the library exports AMI_GetWave, which a "
               "simulator will then never call");
  }
  for (const char* name : {"Max_Init_Aggressors", "Ignore_Bits"}) {
    const AmiParameter* p = reserved(ctx, name);
    if (p == nullptr) continue;
    long n = 0;
    // Both names must be Integer-typed with a non-negative value; only Max_Init_Aggressors is then
    // tried against the model.
    if (p->type != AmiType::Integer || !nonNegativeInteger(valueOf(*p), &n)) {
      addFinding(&r, Verdict::Fail,
                 std::string(name) + " must be a non-negative Integer, is '" + valueOf(*p) + "'");
      continue;
    }
    found.push_back(std::string(name) + " " + std::to_string(n));
    if (std::string(name) != "Max_Init_Aggressors" || !loaded) continue;
    const long tried = std::min(n, kMaxTriedAggressors);
    TestLink link = ctx.link;
    link.aggressors = static_cast<int>(tried);
    long rows = 0;
    // A copy of the link with the tried number of aggressors yields the matrix and row count
    // passed to AMI_Init.
    const std::vector<double> matrix = linkImpulseMatrix(link, &rows);
    const InitCall init =
        initAndClose(lib, matrix, rows, tried, sampleInterval(link), link.ui, ctx.defaults);
    if (init.status != 1) {
      addFinding(&r, Verdict::Fail,
                 "AMI_Init refuses " + std::to_string(tried) + " aggressors (Max_Init_Aggressors " +
                     std::to_string(n) + "): status " + std::to_string(init.status) + ", message " +
                     excerpt(init.message));
    } else {
      // found.back() is the entry pushed just above for this parameter.
      found.back() += " (AMI_Init accepts " + std::to_string(tried) + ")";
    }
  }
  for (const AmiParameter& p : ctx.ami.parameters) {
    if (!isSent(p)) continue;
    // A Range whose typical value lies outside min to max fails; otherwise the default must be
    // among the allowed values. NaN bounds also fail the Range test, since every comparison with
    // NaN is false.
    if (p.format == AmiFormat::Range && !(p.min <= p.typ && p.typ <= p.max)) {
      addFinding(&r, Verdict::Fail,
                 joinPath(p.path) + ": Range typical " + fmt("%g", p.typ) + " is not within " +
                     fmt("%g", p.min) + " to " + fmt("%g", p.max));
    } else if (!valueAllowed(p, p.defaultValue)) {
      addFinding(&r, Verdict::Fail,
                 joinPath(p.path) + ": default " + p.defaultValue.text +
                     " is not among its allowed values");
    }
  }
  std::string list;
  for (const std::string& f : found) list += (list.empty() ? "" : ", ") + f;
  // A passing result shows the root name and the reserved values found; any other shows its first
  // detail, a failure whenever there is one.
  if (r.verdict == Verdict::Pass)
    r.evidence = "root " + ctx.ami.root + "; " + list;
  else
    r.evidence = r.details.empty() ? r.evidence : r.details.front();
  return r;
}

CheckResult checkParametersOut(const CheckContext& ctx) {
  CheckResult r;
  AmiLibrary lib;
  if (!loadModel(ctx, &lib, &r)) return r;
  InitCall init = initDefaults(ctx, lib);
  if (init.status != 1) {
    if (init.memory != nullptr) lib.close(init.memory);
    r.verdict = Verdict::Fail;
    r.evidence = "AMI_Init with the defaults returned " + std::to_string(init.status);
    return r;
  }
  // One instance is judged twice: after AMI_Init, then after one kBlock of AMI_GetWave on the
  // context's stimulus.
  judgeParametersOut(ctx, "after AMI_Init", init.parametersOutSet, init.parametersOut, &r);
  if (lib.getWave != nullptr) {
    WaveStream s = startWave(lib, init.memory, ctx.wave, sampleInterval(ctx.link), ctx.link.ui);
    stepWave(&s, kBlock);
    // For AMI_GetWave an empty string counts as not set.
    judgeParametersOut(ctx, "after AMI_GetWave", !s.parametersOut.empty(), s.parametersOut, &r);
  }
  lib.close(init.memory);
  // With details, the evidence is the first one: a failure when any exists, else a warning or the
  // first summary line.
  r.evidence = r.details.empty() ? "none returned; the .ami declares no Out or InOut parameters"
                                 : r.details.front();
  return r;
}

}  // namespace amisim
