// A model that behaves like a pass-through receiver with an ideal clock until
// its Fault parameter makes it break one promise of the IBIS-AMI interface.
// The host must turn each fault into a clear error and a failing exit status.
#include <cmath>
#include <cstring>
#include <string>

namespace {

struct Instance {
  std::string fault;    // value of Fault, "none" when absent
  double dt = 0.0;      // [s] per sample
  double ui = 0.0;      // [s] per symbol
  long long samples = 0;  // samples received over all calls
  long long calls = 0;    // AMI_GetWave calls so far
  std::string message;
  std::string parametersOut = "(faulty_rx)";
};

// The value after "(Fault " in the parameter string, quotes removed.
std::string faultOf(const char* parameters) {
  if (parameters == nullptr) return "none";
  const char* at = std::strstr(parameters, "(Fault ");
  if (at == nullptr) return "none";
  std::string value;
  for (const char* p = at + 7; *p != '\0' && *p != ')'; ++p)
    if (*p != '"') value += *p;
  return value;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) long AMI_Init(
    double* impulse, long rows, long aggressors, double sampleInterval, double bitTime,
    char* parametersIn, char** parametersOut, void** memory, char** msg) {
  auto* in = new Instance;
  in->fault = faultOf(parametersIn);
  in->dt = sampleInterval;
  in->ui = bitTime;
  in->message = "**Info** faulty_rx with Fault " + in->fault + ".\n";
  if (in->fault == "init_nan" && rows > 0) impulse[rows / 2] = NAN;
  if (in->fault == "error_message")
    in->message += "**Error** Could not convert value for Fault.\n";
  (void)aggressors;
  *parametersOut = &in->parametersOut[0];
  *msg = &in->message[0];
  *memory = in;
  return in->fault == "init_fails" ? 0 : 1;
}

extern "C" __attribute__((visibility("default"))) long AMI_GetWave(double* wave, long size,
                                                                    double* clockTimes,
                                                                    char** parametersOut,
                                                                    void* memory) {
  auto* in = static_cast<Instance*>(memory);
  ++in->calls;
  *parametersOut = &in->parametersOut[0];
  if (in->fault == "getwave_fails" && in->calls == 3) return 0;
  if (in->fault == "nan" && in->calls == 2) wave[size / 2] = NAN;
  if (in->fault == "inf" && in->calls == 2) wave[size / 3] = -INFINITY;
  long count = 0;
  if (in->fault == "unterminated") {
    for (long i = 0; i <= size; ++i) clockTimes[i] = static_cast<double>(in->samples + i) * in->dt;
    count = size + 1;
  } else if (in->fault != "no_clocks") {
    // One clock time per UI boundary that falls in this block.
    const double start = static_cast<double>(in->samples) * in->dt;
    const double end = static_cast<double>(in->samples + size) * in->dt;
    for (double k = std::ceil(start / in->ui); k * in->ui < end; k += 1.0)
      clockTimes[count++] = k * in->ui;
    if (in->fault == "backwards" && in->calls == 2 && count > 1)
      clockTimes[count - 1] = clockTimes[0] - in->ui;
  }
  if (count <= size) clockTimes[count] = -1.0;
  in->samples += size;
  return 1;
}

extern "C" __attribute__((visibility("default"))) long AMI_Close(void* memory) {
  delete static_cast<Instance*>(memory);
  return 1;
}
