// The three IBIS-AMI entry points. Nothing escapes them: every failure is a
// message and a result, never an exception or a crash of the host.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "ami/ami.h"
#include "ami/debug_trace.h"
#include "ami/model_parameters.h"
#include "ami_tree/binder.h"
#include "ami_tree/param_table.h"
#include "ami_tree/param_tree.h"
#include "frames/frame.h"
#include "frames/model_table.h"
#include "include/ibis_ami.h"
#include "numeric/scalar.h"
#include "platform/export.h"
#include "platform/thread_locale.h"
#include "platform/thread_storage.h"

namespace {

// Messages of a refused AMI_Init: no instance survives to own them, so they
// stay here until the next AMI_Init on the same thread.
RX_THREAD_LOCAL char* refusedMessage = nullptr;

// Texts handed out when no instance can own them. They never change and are
// never released, so a caller may read them at any time.
char kNoParameters[] = "";
char kOutOfMemory[] = "**Error** memory allocation error\n";

constexpr double kMaxSymbolWork = 4294967296.0;  // rows x samples per symbol

// The argument checks that must pass before anything is read from the matrix.
bool argumentsAcceptable(AMI& ami, const double* impulse, long rows, long aggressors,
                         double sampleInterval, double bitTime, void** memory) {
  if (impulse == nullptr) {
    ami.appendMessage("**Error** impulse_matrix is null.\n");
    return false;
  }
  if (memory == nullptr) {
    ami.appendMessage("**Error** AMI_memory is null.\n");
    return false;
  }
  if (rows < 1) {
    ami.appendMessagef("**Error** number_of_rows must be positive: %ld.\n", rows);
    return false;
  }
  if (aggressors < 0) {
    ami.appendMessagef("**Error** aggressors must not be negative: %ld.\n", aggressors);
    return false;
  }
  if (!(std::isfinite(sampleInterval) && sampleInterval > 0.0)) {
    ami.appendMessagef("**Error** sample_interval must be a positive number: %g.\n",
                       sampleInterval);
    return false;
  }
  if (!(std::isfinite(bitTime) && bitTime > 0.0)) {
    ami.appendMessagef("**Error** bit_time must be a positive number: %g.\n", bitTime);
    return false;
  }
  const double samplesPerSymbol = rt_roundd_snf(bitTime / sampleInterval);
  const double rowCount = static_cast<double>(rows);
  if (!(samplesPerSymbol >= 1.0 && samplesPerSymbol <= rowCount &&
        samplesPerSymbol * rowCount <= kMaxSymbolWork)) {
    ami.appendMessagef(
        "**Error** bit_time / sample_interval gives %g samples per symbol; it must be from 1 "
        "to number_of_rows, and their product at most 4294967296.\n",
        samplesPerSymbol);
    return false;
  }
  if (ami.model == nullptr || Rx_errorStatus(ami.model) != nullptr) {
    ami.appendMessage(kOutOfMemory);
    return false;
  }
  return true;
}

// Number of impulse values, or -1 when it exceeds the model's buffers.
std::int64_t impulseCount(long rows, long aggressors) {
  if (aggressors >= kImpulseCapacity) return -1;
  const std::int64_t n = static_cast<std::int64_t>(rows) * (static_cast<std::int64_t>(aggressors) + 1);
  return n > kImpulseCapacity ? -1 : n;
}

// Opens the trace when AMI_Debug enables it and records the call; false when
// memory ran out.
bool setUpDebugging(AMI& ami, const ParamTree& tree, const InitCallRecord& call) {
  const char* enable = Rx_parameterText(tree, "AMI_Debug", "Enable");
  if (enable[0] != 'T' && enable[0] != 't') return true;
  if (!ami.trace.open(Rx_parameterText(tree, "DLL_ID", nullptr),
                      Rx_parameterDouble(tree, "AMI_Debug", "Start_Time", 0.0),
                      call.sampleInterval, call.aggressors, kModelTable.inputs->name,
                      &ami.message))
    return false;
  ami.trace.initStart(call);
  return true;
}

// Makes the out-arguments of a refused AMI_Init valid: no instance, no
// output parameters, and the refusal's message (the static text when even
// that could not be kept).
long handBackRefusal(char** parametersOut, void** memory, char** msg) {
  if (parametersOut != nullptr) *parametersOut = kNoParameters;
  if (memory != nullptr) *memory = nullptr;
  if (msg != nullptr) *msg = refusedMessage != nullptr ? refusedMessage : kOutOfMemory;
  return 0;
}

// Hands a refused instance's messages to the caller and releases the
// instance. A message that lost a line for lack of memory is not handed out
// as if it were whole.
long refuse(AMI* ami, char** parametersOut, void** memory, char** msg) {
  if (!ami->message.incomplete) refusedMessage = TextRelease(&ami->message);
  AMI::destroy(ami);
  return handBackRefusal(parametersOut, memory, msg);
}

long refuseOutOfMemory(AMI* ami, char** parametersOut, void** memory, char** msg) {
  ami->appendMessage(kOutOfMemory);
  return refuse(ami, parametersOut, memory, msg);
}

// AMI_Init proper, once the description tree and the instance exist. Takes
// over ami: it is handed to the caller on success and released on refusal.
long initWithTree(ParamTree& tree, AMI* ami, double* impulse, long rows, long aggressors,
                  double sampleInterval, double bitTime, const char* parametersIn,
                  char** parametersOut, void** memory, char** msg) {
  const std::int32_t received = ParseTree(parametersIn, tree, &ami->message);
  if (received == kParseOutOfMemory) return refuseOutOfMemory(ami, parametersOut, memory, msg);
  ami->appendMessagef("**Info** Received %d parameters.\n", static_cast<int>(received));
  if (!argumentsAcceptable(*ami, impulse, rows, aggressors, sampleInterval, bitTime, memory))
    return refuse(ami, parametersOut, memory, msg);

  // A matrix beyond the buffers is refused below; an Init that will be
  // refused leaves no trace behind.
  const std::int64_t n = impulseCount(rows, aggressors);
  const InitCallRecord call{impulse,      rows, aggressors, sampleInterval, bitTime,
                            parametersIn, parametersOut, msg, memory};
  if (n >= 0 && !setUpDebugging(*ami, tree, call))
    return refuseOutOfMemory(ami, parametersOut, memory, msg);
  const InitArguments args{rows, aggressors, sampleInterval, bitTime};
  Rx_bindParameters(kModelTable, tree, args, ami->model, &ami->message);
  if (n < 0) {
    ami->appendMessage("AMI model does not have the capacity to receive impulse_matrix of AMI_Init\n");
    return refuse(ami, parametersOut, memory, msg);
  }

  Rx_setImpulseIn(ami->model, impulse, n);
  if (!Rx_initialize(ami->model)) return refuseOutOfMemory(ami, parametersOut, memory, msg);
  std::memcpy(impulse, Rx_impulseOut(ami->model), static_cast<std::size_t>(n) * sizeof(double));
  ami->trace.impulseOut(impulse, rows, aggressors);
  ami->reportedCount = Rx_reportedValues(kModelTable, ami->model, ami->reportedValues);
  ami->parametersOut = Rx_writeOutputParameters(kModelTable, ami->reportedValues);
  if (ami->parametersOut == nullptr) return refuseOutOfMemory(ami, parametersOut, memory, msg);
  ami->trace.initEnd(ami->parametersOut, ami, ami->message.text);
  if (ami->message.incomplete) return refuseOutOfMemory(ami, parametersOut, memory, msg);

  if (parametersOut != nullptr) *parametersOut = ami->parametersOut;
  *memory = ami;
  if (msg != nullptr) *msg = ami->message.text;
  return 1;
}

long initInstance(double* impulse, long rows, long aggressors, double sampleInterval,
                  double bitTime, const char* parametersIn, char** parametersOut, void** memory,
                  char** msg) {
  std::free(refusedMessage);
  refusedMessage = nullptr;
  if (parametersIn == nullptr) parametersIn = "";
  {
    // The C locale object is created once per process; every conversion
    // depends on it, so an Init that cannot have it is refused.
    const CLocaleScope cLocale;
    if (!cLocale.active()) return handBackRefusal(parametersOut, memory, msg);
  }

  ParamTree* tree = BuildParamTree(*kModelTable.inputs);
  AMI* ami = AMI::create();
  if (tree == nullptr || !AllTextsPresent(*tree) || ami == nullptr) {
    ReleaseParamTree(tree);
    AMI::destroy(ami);
    return handBackRefusal(parametersOut, memory, msg);
  }
  const long result = initWithTree(*tree, ami, impulse, rows, aggressors, sampleInterval,
                                   bitTime, parametersIn, parametersOut, memory, msg);
  ReleaseParamTree(tree);
  return result;
}

void processWave(AMI& ami, double* wave, long size) {
  if (size <= 0) return;
  if (!ami.trace.tracesSamples()) {
    Rx_outputBlock(ami.model, wave, size);
    ami.trace.skipSamples(size);
    return;
  }
  for (long i = 0; i < size; ++i) {  // traced: each sample in and out
    ami.trace.sampleIn(wave[i]);
    Rx_outputBlock(ami.model, wave + i, 1);
    ami.trace.sampleOut(wave[i]);
  }
}

// Terminates the clock times with -1 and traces them; returns their count.
std::int32_t finishClockTimes(AMI& ami, double* clockTimes) {
  const std::int32_t count = Rx_clockTimesCount(ami.model);
  if (clockTimes == nullptr) return count;
  clockTimes[count] = -1.0;
  ami.trace.clockTimes(clockTimes, count);
  return count;
}

// Rewrites the output parameter string unless the values it reports are
// bit for bit those it was written from (then it would come out the same).
// False when the new string could not be allocated: the previous string
// stays valid, but it describes the state before this block.
bool refreshOutputParameters(AMI& ami) {
  static_assert(sizeof ami.reportedValues == sizeof(double) * kMaxReportedValues,
                "the instance keeps every reported value");
  double values[kMaxReportedValues];
  const int count = Rx_reportedValues(kModelTable, ami.model, values);
  if (ami.parametersOut != nullptr && count == ami.reportedCount &&
      std::memcmp(values, ami.reportedValues, sizeof(double) * static_cast<std::size_t>(count)) == 0)
    return true;
  char* text = Rx_writeOutputParameters(kModelTable, values);
  if (text == nullptr) return false;
  std::free(ami.parametersOut);
  ami.parametersOut = text;
  std::memcpy(ami.reportedValues, values, sizeof values);
  ami.reportedCount = count;
  return true;
}

long getWave(AMI& ami, double* wave, long size, double* clockTimes, char** parametersOut) {
  Rx_setClockTimes(ami.model, clockTimes);
  std::optional<CLocaleScope> cLocale;  // trace rows are written in the C locale
  if (ami.trace.isOpen()) cLocale.emplace();
  ami.trace.getWaveStart(wave, size, clockTimes, parametersOut, &ami);
  if (wave != nullptr) processWave(ami, wave, size);
  const std::int32_t clockCount = finishClockTimes(ami, clockTimes);

  const int result = refreshOutputParameters(ami) ? 1 : 0;
  if (parametersOut != nullptr) *parametersOut = ami.parametersOut;
  ami.trace.getWaveEnd(ami.parametersOut, clockCount, result);
  return result;
}

void closeInstance(AMI* ami) {
  ami->trace.closeStart(ami);
  Rx_terminate(ami->model);
  ami->model = nullptr;
  ami->trace.closeEnd();
  AMI::destroy(ami);
}

}  // namespace

RX_EXPORT long AMI_Init(double* impulse_matrix, long number_of_rows, long aggressors,
                        double sample_interval, double bit_time, char* AMI_parameters_in,
                        char** AMI_parameters_out, void** AMI_memory, char** msg) noexcept {
  return initInstance(impulse_matrix, number_of_rows, aggressors, sample_interval, bit_time,
                      AMI_parameters_in, AMI_parameters_out, AMI_memory, msg);
}

RX_EXPORT long AMI_GetWave(double* wave, long wave_size, double* clock_times,
                           char** AMI_parameters_out, void* AMI_memory) noexcept {
  if (AMI_memory == nullptr) {
    if (AMI_parameters_out != nullptr) *AMI_parameters_out = kNoParameters;
    return 0;
  }
  return getWave(*static_cast<AMI*>(AMI_memory), wave, wave_size, clock_times,
                 AMI_parameters_out);
}

RX_EXPORT long AMI_Close(void* AMI_memory) noexcept {
  if (AMI_memory != nullptr) closeInstance(static_cast<AMI*>(AMI_memory));
  return 1;
}

// The exports keep the signatures hosts load them by: a change here that
// include/ibis_ami.h does not share fails to compile.
namespace {
[[maybe_unused]] constexpr ibis_ami::InitFn kInitSignature = &AMI_Init;
[[maybe_unused]] constexpr ibis_ami::GetWaveFn kGetWaveSignature = &AMI_GetWave;
[[maybe_unused]] constexpr ibis_ami::CloseFn kCloseSignature = &AMI_Close;
}  // namespace
