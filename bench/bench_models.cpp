// Speed and memory of the three model libraries through their exported
// entry points, loaded by path as a simulator loads them:
//
// - GetWave/<model>/<n>spui/<NRZ|PAM4>: AMI_GetWave time per sample, and in
//   the same loop a direct-form biquad over the same samples (the floor: one
//   loop-carried recurrence, the least any IIR stage costs per sample), so
//   the ratio of the two is measured under the same load;
// - CallSize/<model>/<block>: time per AMI_GetWave call and per sample for
//   blocks of 1, 64 and 65536 samples;
// - Init/<model>/<rows>/<columns>: AMI_Init;
// - InstanceMemory/<model>: resident memory one live instance adds.
//
// Every GetWave and CallSize benchmark also counts the heap allocations
// made during AMI_GetWave (allocs_per_sample, allocs_per_call).
//
// `--baseline=DIR` loads DIR/models/<model>/Rx.so as well and runs every
// benchmark on it too, with `before` in its name, in the same process: the
// comparison that counts on a shared, noisy machine. Times are the thread's
// CPU time, which other processes on the machine do not inflate.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "include/ibis_ami.h"
#include "tests/common/counting_allocator.h"

#ifndef RX_MODELS_DIR
#error "RX_MODELS_DIR must name the build tree's models folder"
#endif

// Every allocation is counted (tests/common/counting_allocator.h).
using rx_test::allocationCount;

namespace {

struct Library {
  std::string label;  // "" for this build, "before" for the baseline
  ibis_ami::InitFn init = nullptr;
  ibis_ami::GetWaveFn getWave = nullptr;
  ibis_ami::CloseFn close = nullptr;
  bool ok() const { return init != nullptr && getWave != nullptr && close != nullptr; }
};

// Loads DIR/<model>/Rx.so and keeps it loaded.
Library load(const std::string& modelsDir, const std::string& model, const std::string& label) {
  Library lib;
  lib.label = label;
  const std::string path = modelsDir + "/" + model + "/Rx.so";
  if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    lib.init = reinterpret_cast<ibis_ami::InitFn>(dlsym(handle, ibis_ami::kInitName));
    lib.getWave = reinterpret_cast<ibis_ami::GetWaveFn>(dlsym(handle, ibis_ami::kGetWaveName));
    lib.close = reinterpret_cast<ibis_ami::CloseFn>(dlsym(handle, ibis_ami::kCloseName));
  } else {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
  }
  return lib;
}

// The models the build makes, comma-separated, from the build's one list.
std::vector<std::string> modelNames() {
  std::vector<std::string> names;
  std::string list = RX_MODEL_NAMES;
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    if (comma > start) names.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

constexpr double kBitTime = 100e-12;  // [s] 10 GBd

// Thread CPU time [ns].
double cpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

double amplitude(const std::string& model) { return model == "rx_hcm_ctle_high" ? 0.02 : 0.5; }

// A lossy channel (critically damped second-order low-pass, unit DC gain)
// in V/s at sps samples per UI; columns after the first are weaker copies.
std::vector<double> channel(long rows, long columns, long sps) {
  const double dt = kBitTime / static_cast<double>(sps);
  const double tau = 0.3 * kBitTime;
  std::vector<double> h(static_cast<std::size_t>(rows * columns), 0.0);
  for (long c = 0; c < columns; ++c)
    for (long i = 0; i < rows; ++i) {
      const double t = static_cast<double>(i) * dt - 1.5 * kBitTime;
      if (t > 0.0)
        h[static_cast<std::size_t>(c * rows + i)] =
            (c == 0 ? 1.0 : 0.1) * t / (tau * tau) * std::exp(-t / tau);
    }
  return h;
}

// PRBS15 symbols through that channel: NRZ +-1, PAM4 +-1 and +-1/3.
std::vector<double> wave(const std::string& model, std::size_t symbols, long sps, bool pam4) {
  const double dt = kBitTime / static_cast<double>(sps);
  const std::vector<double> h = channel(8 * sps, 1, sps);
  std::uint32_t state = 0x5A5Au;
  auto bit = [&state]() {
    const std::uint32_t b = ((state >> 14) ^ (state >> 13)) & 1u;
    state = ((state << 1) | b) & 0x7FFFu;
    return b;
  };
  const std::size_t spsU = static_cast<std::size_t>(sps);
  std::vector<double> tx(symbols * spsU);
  for (std::size_t k = 0; k < symbols; ++k) {
    double level = bit() ? 1.0 : -1.0;
    if (pam4) level = level * (bit() ? 1.0 : 1.0 / 3.0);
    for (std::size_t i = 0; i < spsU; ++i) tx[k * spsU + i] = level;
  }
  // Convolution truncated to the channel's length, as a sum over its taps.
  std::vector<double> rx(tx.size(), 0.0);
  for (std::size_t n = 0; n < rx.size(); ++n) {
    double acc = 0.0;
    for (std::size_t m = 0; m < h.size() && m <= n; ++m) acc += h[m] * tx[n - m];
    rx[n] = acc * dt * amplitude(model);
  }
  return rx;
}

// A stable low-pass biquad in direct form I, in place, state kept between
// calls: the per-sample floor.
// The history lives in locals of a function of its own: inlined into the
// benchmark loop it would be spilled to the stack, lengthening the recurrence.
struct Biquad {
  double state[4] = {};  // x[n-1], x[n-2], y[n-1], y[n-2]
  __attribute__((noinline)) void run(double* v, std::size_t n) {
    constexpr double b0 = 0.2, b1 = 0.4, b2 = 0.2, a1 = -0.3, a2 = 0.1;
    double x1 = state[0], x2 = state[1], y1 = state[2], y2 = state[3];
    for (std::size_t i = 0; i < n; ++i) {
      const double x = v[i];
      const double y = ((b0 * x + b1 * x1) + b2 * x2) - (a1 * y1 + a2 * y2);
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      v[i] = y;
    }
    state[0] = x1;
    state[1] = x2;
    state[2] = y1;
    state[3] = y2;
  }
};

std::string parameters(const std::string& model, bool pam4) {
  return "(" + model + (pam4 ? " (Modulation PAM4))" : ")");
}

void* initInstance(const Library& lib, std::vector<double>& impulse, long rows, long aggressors,
                   long sps, const std::string& params) {
  std::vector<char> text(params.begin(), params.end());
  text.push_back('\0');
  char* out = nullptr;
  char* msg = nullptr;
  void* memory = nullptr;
  if (lib.init(impulse.data(), rows, aggressors, kBitTime / static_cast<double>(sps), kBitTime,
               text.data(), &out, &memory, &msg) != 1)
    return nullptr;
  return memory;
}

// An initialised instance with its input waveform.
struct Session {
  const Library& lib;
  void* memory = nullptr;
  std::vector<double> input;
  std::vector<double> clocks;

  Session(const Library& l, const std::string& model, long sps, bool pam4, std::size_t symbols,
          std::size_t maxBlock)
      : lib(l), clocks(maxBlock + 1) {
    std::vector<double> impulse = channel(16 * sps, 1, sps);
    memory = initInstance(lib, impulse, 16 * sps, 0, sps, parameters(model, pam4));
    input = wave(model, symbols, sps, pam4);
  }
  ~Session() {
    if (memory != nullptr) lib.close(memory);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Copies the next n input samples into buffer, from the start again at the end.
  void next(std::size_t& pos, double* buffer, std::size_t n) const {
    for (std::size_t i = 0; i < n; ++i) {
      buffer[i] = input[pos];
      pos = pos + 1 == input.size() ? 0 : pos + 1;
    }
  }
};

constexpr std::size_t kGetWaveBlock = 16384;

void BM_GetWave(benchmark::State& state, Library lib, std::string model, long sps, bool pam4) {
  Session s(lib, model, sps, pam4, 4 * kGetWaveBlock / static_cast<std::size_t>(sps) + 7,
            kGetWaveBlock);
  if (!lib.ok() || s.memory == nullptr) {
    state.SkipWithError("library not loaded or AMI_Init failed");
    return;
  }
  std::vector<double> buffer(kGetWaveBlock);
  std::vector<double> floorBuffer(kGetWaveBlock);
  Biquad biquad;
  std::size_t pos = 0;
  double waveNs = 0.0, floorNs = 0.0;
  std::int64_t allocations = 0;
  for (auto _ : state) {
    s.next(pos, buffer.data(), kGetWaveBlock);
    std::memcpy(floorBuffer.data(), buffer.data(), sizeof(double) * kGetWaveBlock);
    char* out = nullptr;
    const std::int64_t a0 = allocationCount.load();
    const double t0 = cpuNow();
    lib.getWave(buffer.data(), static_cast<long>(kGetWaveBlock), s.clocks.data(), &out, s.memory);
    const double t1 = cpuNow();
    allocations += allocationCount.load() - a0;
    biquad.run(floorBuffer.data(), kGetWaveBlock);
    const double t2 = cpuNow();
    benchmark::DoNotOptimize(buffer.data());
    benchmark::DoNotOptimize(floorBuffer.data());
    benchmark::ClobberMemory();
    state.SetIterationTime((t1 - t0) * 1e-9);
    waveNs += t1 - t0;
    floorNs += t2 - t1;
  }
  const double samples = static_cast<double>(state.iterations()) * kGetWaveBlock;
  state.counters["ns_per_sample"] = waveNs / samples;
  state.counters["floor_ns_per_sample"] = floorNs / samples;
  state.counters["ratio_to_floor"] = waveNs / floorNs;
  state.counters["allocs_per_sample"] = static_cast<double>(allocations) / samples;
  state.SetItemsProcessed(static_cast<std::int64_t>(samples));
}

// Calls of `block` samples over 65536 samples per iteration.
void BM_CallSize(benchmark::State& state, Library lib, std::string model, long block) {
  constexpr std::size_t kSamples = 65536;
  Session s(lib, model, 16, false, kSamples / 16 + 7, static_cast<std::size_t>(block));
  if (!lib.ok() || s.memory == nullptr) {
    state.SkipWithError("library not loaded or AMI_Init failed");
    return;
  }
  std::vector<double> buffer(kSamples);
  std::size_t pos = 0;
  double ns = 0.0;
  std::int64_t allocations = 0;
  const std::size_t calls = kSamples / static_cast<std::size_t>(block);
  for (auto _ : state) {
    s.next(pos, buffer.data(), kSamples);
    const std::int64_t a0 = allocationCount.load();
    const double t0 = cpuNow();
    for (std::size_t c = 0; c < calls; ++c) {
      char* out = nullptr;
      lib.getWave(buffer.data() + c * static_cast<std::size_t>(block), block, s.clocks.data(), &out,
                  s.memory);
    }
    const double t1 = cpuNow();
    allocations += allocationCount.load() - a0;
    benchmark::DoNotOptimize(buffer.data());
    state.SetIterationTime((t1 - t0) * 1e-9);
    ns += t1 - t0;
  }
  const double totalCalls = static_cast<double>(state.iterations()) * static_cast<double>(calls);
  state.counters["ns_per_call"] = ns / totalCalls;
  state.counters["ns_per_sample"] = ns / (totalCalls * static_cast<double>(block));
  state.counters["allocs_per_call"] = static_cast<double>(allocations) / totalCalls;
}

void BM_Init(benchmark::State& state, Library lib, long rows, long columns) {
  if (!lib.ok()) {
    state.SkipWithError("library not loaded");
    return;
  }
  const std::vector<double> matrix = channel(rows, columns, 16);
  std::vector<double> impulse;
  for (auto _ : state) {
    state.PauseTiming();
    impulse = matrix;
    state.ResumeTiming();
    void* memory = initInstance(lib, impulse, rows, columns - 1, 16, "");
    state.PauseTiming();
    if (memory == nullptr) {
      state.SkipWithError("AMI_Init failed");
      break;
    }
    lib.close(memory);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * rows * columns);
}

// Resident set size of the process [bytes].
double residentBytes() {
  long pages = 0;
  long resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// Resident memory that one live instance adds, after AMI_Init and a first
// block of AMI_GetWave.
void BM_InstanceMemory(benchmark::State& state, Library lib, std::string model) {
  if (!lib.ok()) {
    state.SkipWithError("library not loaded");
    return;
  }
  const long rows = state.range(0);
  const long columns = state.range(1);
  const std::vector<double> matrix = channel(rows, columns, 16);
  std::vector<double> block = wave(model, 64, 16, false);
  std::vector<double> clocks(block.size() + 1);
  double growth = 0.0;
  for (auto _ : state) {
    std::vector<double> impulse = matrix;
    const double before = residentBytes();
    void* memory = initInstance(lib, impulse, rows, columns - 1, 16, "");
    if (memory == nullptr) {
      state.SkipWithError("AMI_Init failed");
      break;
    }
    char* out = nullptr;
    lib.getWave(block.data(), static_cast<long>(block.size()), clocks.data(), &out, memory);
    growth = residentBytes() - before;
    lib.close(memory);
  }
  state.counters["rss_growth_MiB"] = growth / 1048576.0;
}

void registerAll(const Library& lib, const std::string& model) {
  const std::string tail = lib.label.empty() ? "" : "/" + lib.label;
  for (const long sps : {8L, 16L, 32L})
    for (const bool pam4 : {false, true})
      benchmark::RegisterBenchmark(("GetWave/" + model + "/" + std::to_string(sps) + "spui/" +
                                    (pam4 ? "PAM4" : "NRZ") + tail)
                                       .c_str(),
                                   BM_GetWave, lib, model, sps, pam4)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
  for (const long block : {1L, 64L, 65536L})
    benchmark::RegisterBenchmark(
        ("CallSize/" + model + "/" + std::to_string(block) + tail).c_str(), BM_CallSize, lib,
        model, block)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  for (const auto& size : {std::pair<long, long>{4096, 1}, {8192, 5}, {65536, 1}})
    benchmark::RegisterBenchmark(("Init/" + model + "/" + std::to_string(size.first) + "x" +
                                  std::to_string(size.second) + tail)
                                     .c_str(),
                                 BM_Init, lib, size.first, size.second)
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("InstanceMemory/" + model + tail).c_str(), BM_InstanceMemory,
                               lib, model)
      ->Args({8192, 5})
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
}

// Removes --baseline=DIR from the arguments; returns DIR or "".
std::string takeBaseline(int* argc, char** argv) {
  const char* const flag = "--baseline=";
  std::string dir;
  int kept = 0;
  for (int i = 0; i < *argc; ++i) {
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0)
      dir = argv[i] + std::strlen(flag);
    else
      argv[kept++] = argv[i];
  }
  *argc = kept;
  return dir;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string baseline = takeBaseline(&argc, argv);
  for (const std::string& name : modelNames()) {
    const char* model = name.c_str();
    registerAll(load(RX_MODELS_DIR, model, ""), model);
    if (!baseline.empty()) registerAll(load(baseline + "/models", model, "before"), model);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
