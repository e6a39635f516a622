// Loads a model library through dlopen (LoadLibrary on Windows), as a
// simulator does, and keeps it loaded until the process exits (unloading a
// library that carries its own static C++ runtime would make the leak
// checker report the runtime's pool).
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "include/ibis_ami.h"
#include "tests/common/named_case.h"

#ifndef RX_MODELS_DIR
#error "RX_MODELS_DIR must name the build tree's models folder"
#endif
#ifndef RX_MODEL_NAMES
#error "RX_MODEL_NAMES must list the models, comma-separated"
#endif

struct AmiLibrary {
  std::string path;
  void* handle = nullptr;
  ibis_ami::InitFn init = nullptr;
  ibis_ami::GetWaveFn getWave = nullptr;
  ibis_ami::CloseFn close = nullptr;

#ifdef _WIN32
  static constexpr const char* kFileName = "Rx.dll";
  static void* open(const std::string& path) { return LoadLibraryA(path.c_str()); }
  static void* symbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
  }
  static std::string lastError() { return "error " + std::to_string(GetLastError()); }
#else
  static constexpr const char* kFileName = "Rx.so";
  static void* open(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
  static void* symbol(void* handle, const char* name) { return dlsym(handle, name); }
  static std::string lastError() { return dlerror(); }
#endif

  static std::string pathOf(const std::string& model) {
    return std::string(RX_MODELS_DIR) + "/" + model + "/" + kFileName;
  }

  // The library of a model, loaded on first use. Not thread-safe: load the
  // libraries before starting threads.
  static const AmiLibrary& get(const std::string& model) {
    static std::map<std::string, AmiLibrary> loaded;
    auto it = loaded.find(model);
    if (it != loaded.end()) return it->second;
    AmiLibrary lib;
    lib.path = pathOf(model);
    lib.handle = open(lib.path);
    if (lib.handle != nullptr) {
      lib.init = reinterpret_cast<ibis_ami::InitFn>(symbol(lib.handle, ibis_ami::kInitName));
      lib.getWave =
          reinterpret_cast<ibis_ami::GetWaveFn>(symbol(lib.handle, ibis_ami::kGetWaveName));
      lib.close = reinterpret_cast<ibis_ami::CloseFn>(symbol(lib.handle, ibis_ami::kCloseName));
    } else {
      ADD_FAILURE() << "loading " << lib.path << ": " << lastError();
    }
    return loaded.emplace(model, lib).first->second;
  }

  bool ok() const { return init != nullptr && getWave != nullptr && close != nullptr; }
};

// The models the build makes (RX_MODEL_NAMES, comma-separated, comes from
// the build's one list of models); tests that run alike on each take their
// names from here.
inline const std::vector<std::string>& allModels() {
  static const std::vector<std::string> models = [] {
    std::vector<std::string> names;
    const std::string list = RX_MODEL_NAMES;
    for (std::size_t start = 0; start <= list.size();) {
      const std::size_t end = std::min(list.find(',', start), list.size());
      names.push_back(list.substr(start, end - start));
      start = end + 1;
    }
    return names;
  }();
  return models;
}

// The result of one AMI_Init call with copies of its out texts.
struct InitResult {
  long status = 0;
  void* memory = nullptr;
  std::string parametersOut;
  std::string message;
  bool parametersOutSet = false;
  bool messageSet = false;
  std::vector<double> impulse;
};

inline InitResult runInit(const AmiLibrary& lib, std::vector<double> impulse, long rows,
                          long aggressors, double sampleInterval, double bitTime,
                          const char* parameters) {
  InitResult r;
  char* out = nullptr;
  char* msg = nullptr;
  std::string in = parameters != nullptr ? parameters : "";
  r.status = lib.init(impulse.data(), rows, aggressors, sampleInterval, bitTime,
                      parameters != nullptr ? &in[0] : nullptr, &out, &r.memory, &msg);
  r.parametersOutSet = out != nullptr;
  if (out != nullptr) r.parametersOut = out;
  r.messageSet = msg != nullptr;
  if (msg != nullptr) r.message = msg;
  r.impulse = std::move(impulse);
  return r;
}

// An initialised instance that is closed when it goes out of scope.
class Instance {
 public:
  Instance(const AmiLibrary& lib, std::vector<double> impulse, long rows, long aggressors,
           double sampleInterval, double bitTime, const std::string& parameters)
      : lib_(&lib),
        init_(runInit(lib, std::move(impulse), rows, aggressors, sampleInterval, bitTime,
                      parameters.c_str())) {}
  ~Instance() { close(); }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  const InitResult& init() const { return init_; }
  void* memory() const { return init_.memory; }
  const AmiLibrary& lib() const { return *lib_; }
  bool ok() const { return init_.status == 1 && init_.memory != nullptr; }
  long close() {
    if (init_.memory == nullptr) return 1;
    const long r = lib_->close(init_.memory);
    init_.memory = nullptr;
    return r;
  }

 private:
  const AmiLibrary* lib_;
  InitResult init_;
};

// What a sequence of AMI_GetWave calls returned.
struct WaveRun {
  std::vector<double> wave;                      // equalised samples, all blocks
  std::vector<double> clockTimes;                // clock times of all blocks, no terminators
  std::vector<std::vector<double>> callClocks;   // clock times per call, no terminator
  std::vector<std::string> parametersOut;        // output string after each call
  bool terminated = true;   // every call ended its clock times with -1
  bool guardIntact = true;  // nothing was written past the terminator
  bool allReturnedOne = true;
};

// Marks the clock-times entries that the model must leave alone.
constexpr double kClockGuard = -12345.0;

// Feeds wave through AMI_GetWave in blocks whose sizes cycle through
// blockSizes; the clock array of each call holds blockSize + 1 entries plus
// a guard region that must stay untouched.
inline WaveRun runGetWave(const AmiLibrary& lib, void* memory, std::vector<double> wave,
                          const std::vector<long>& blockSizes) {
  WaveRun run;
  std::size_t pos = 0;
  std::size_t cycle = 0;
  while (pos < wave.size()) {
    const long want = blockSizes[cycle++ % blockSizes.size()];
    const long size = static_cast<long>(std::min<std::size_t>(static_cast<std::size_t>(want),
                                                              wave.size() - pos));
    std::vector<double> clocks(static_cast<std::size_t>(size) + 1 + 8, kClockGuard);
    char* out = nullptr;
    if (lib.getWave(wave.data() + pos, size, clocks.data(), &out, memory) != 1)
      run.allReturnedOne = false;
    run.parametersOut.push_back(out != nullptr ? out : "<null>");
    std::size_t count = 0;
    while (count < clocks.size() && clocks[count] != -1.0) ++count;
    if (count > static_cast<std::size_t>(size)) run.terminated = false;
    for (std::size_t k = count + 1; k < clocks.size(); ++k)
      if (clocks[k] != kClockGuard) run.guardIntact = false;
    const std::size_t kept = std::min(count, static_cast<std::size_t>(size));
    run.callClocks.emplace_back(clocks.begin(), clocks.begin() + static_cast<long>(kept));
    run.clockTimes.insert(run.clockTimes.end(), clocks.begin(),
                          clocks.begin() + static_cast<long>(kept));
    pos += static_cast<std::size_t>(size);
  }
  run.wave = std::move(wave);
  return run;
}

// "(<model> <body>)", the parameter string of a model.
inline std::string paramsFor(const std::string& model, const std::string& body) {
  return "(" + model + (body.empty() ? "" : " " + body) + ")";
}

// One instance's whole life: AMI_Init, AMI_GetWave over the wave in blocks,
// AMI_Close.
struct Cycle {
  InitResult init;
  WaveRun run;
  long closeResult = 0;
};

inline Cycle runCycle(const AmiLibrary& lib, const std::string& parameters,
                      std::vector<double> impulse, long rows, long aggressors,
                      double sampleInterval, double bitTime, std::vector<double> wave,
                      const std::vector<long>& blockSizes) {
  Cycle c;
  c.init = runInit(lib, std::move(impulse), rows, aggressors, sampleInterval, bitTime,
                   parameters.c_str());
  if (c.init.status != 1 || c.init.memory == nullptr) return c;
  c.run = runGetWave(lib, c.init.memory, std::move(wave), blockSizes);
  c.closeResult = lib.close(c.init.memory);
  c.init.memory = nullptr;
  return c;
}
