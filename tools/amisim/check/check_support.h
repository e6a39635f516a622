// What the conformance checks share: their stimulus constants, the calls
// that load and run the model under test, and the wording of their evidence.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/amisim/ami_library.h"
#include "tools/amisim/check/conformance.h"
#include "tools/amisim/check/model_calls.h"

namespace amisim {

inline constexpr std::size_t kStimulusUi = 1000;  // UIs of the conformance stimulus
inline constexpr std::size_t kBlock = 1024;       // the usual block size [samples]

std::string fmt(const char* format, double v);
// A model message in one line, cut to a readable length and quoted.
std::string excerpt(const std::string& text, std::size_t limit = 160);
// Loads the model; false with the result failed.
bool loadModel(const CheckContext& ctx, AmiLibrary* lib, CheckResult* r);
// Loads the model and makes sure it has AMI_GetWave; otherwise the result
// says why the check does not apply.
bool loadWaveModel(const CheckContext& ctx, AmiLibrary* lib, CheckResult* r);
// Loads the model when its .ami could be read; otherwise the result says
// that the check does not apply.
bool loadModelWithAmi(const CheckContext& ctx, AmiLibrary* lib, CheckResult* r);
InitCall initDefaults(const CheckContext& ctx, const AmiLibrary& lib);
std::size_t nonFinite(const std::vector<double>& v);
// A time-domain run of a fresh instance with the defaults; false (and the
// result failed) when AMI_Init refuses.
bool freshRun(const CheckContext& ctx, const AmiLibrary& lib, const std::vector<double>& input,
              const std::vector<std::size_t>& blocks, WaveStream* out, CheckResult* r);
// Compares a run with a reference run; false with the first difference.
bool sameRun(const WaveStream& got, const WaveStream& want, double dt, std::string* difference);
// A parameter's value: its Value, or its default.
std::string valueOf(const AmiParameter& p);

// The checks, each run in its own child process.
CheckResult checkExports(const CheckContext& ctx);
CheckResult checkAmiFile(const CheckContext& ctx);
CheckResult checkParametersOut(const CheckContext& ctx);
CheckResult checkInitDefaults(const CheckContext& ctx);
CheckResult checkInitCorners(const CheckContext& ctx);
CheckResult checkOutOfRange(const CheckContext& ctx);
CheckResult checkWaveOutput(const CheckContext& ctx);
CheckResult checkClockTimes(const CheckContext& ctx);
CheckResult checkBlockSize(const CheckContext& ctx);
CheckResult checkIsolation(const CheckContext& ctx);
CheckResult checkThreads(const CheckContext& ctx);
CheckResult checkFlowsAgree(const CheckContext& ctx);
CheckResult checkMemory(const CheckContext& ctx);
CheckResult checkSpeed(const CheckContext& ctx);

}  // namespace amisim
