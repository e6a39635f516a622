// Checks of resources: memory over repeated instances, and speed.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "tools/amisim/check/check_support.h"

#if defined(__has_include)
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#endif
#endif

namespace amisim {

namespace {

// Warm-up cycles are run but not measured, so allocations a model makes only on first use fall
// before the baseline taken in checkMemory.
constexpr int kWarmupCycles = 20;
constexpr int kMeasuredCycles = 200;
// Over 200 measured cycles, 64 KiB allows about 328 bytes of heap growth per AMI_Init/AMI_Close
// cycle (65536 / 200).
constexpr long long kHeapGrowthLimit = 64 * 1024;        // [bytes] over the measured cycles
// Resident size grows in whole pages and is noisier than the heap count, so its limit is looser:
// 16 MiB over 200 cycles is about 84 KB per cycle.
constexpr long long kRssGrowthLimit = 16 * 1024 * 1024;  // [bytes] over the measured cycles

#if defined(__SANITIZE_ADDRESS__)
// Set when GCC's sanitizer macro or Clang's feature test reports AddressSanitizer; it selects the
// allocator source in heapInUse and disables residentBytes.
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
  // uordblks counts bytes in use from the arenas and hblkhd bytes in separately mapped large
  // blocks, so their sum covers both kinds of allocation.
  const struct mallinfo2 m = mallinfo2();
  return static_cast<long long>(m.uordblks + m.hblkhd);
#else
  // With no usable source the heap difference in checkMemory is always 0, and only the resident
  // limit can fail the check.
  return 0;
#endif
}

// Resident size; 0 under AddressSanitizer, whose quarantine and shadow
// memory grow it without a leak.
long long residentBytes() {
#if defined(RX_CHECK_ASAN)
  return 0;
#else
  // The second field of statm is the resident size in pages; if the file cannot be read, both
  // fields stay 0.
  std::ifstream statm("/proc/self/statm");
  long long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<long long>(sysconf(_SC_PAGESIZE));
#endif
}

// One full instance lifecycle with the defaults. The GetWave step runs only after a successful
// AMI_Init, and AMI_Close runs whenever a memory pointer came back, even on failure. The result is
// whether AMI_Init returned 1.
bool initGetWaveClose(const CheckContext& ctx, const AmiLibrary& lib) {
  InitCall init = initDefaults(ctx, lib);
  if (init.status == 1 && lib.getWave != nullptr) {
    WaveStream s = startWave(lib, init.memory, ctx.wave, sampleInterval(ctx.link), ctx.link.ui);
    stepWave(&s, kBlock);
  }
  if (init.memory != nullptr) lib.close(init.memory);
  return init.status == 1;
}

}  // namespace

CheckResult checkMemory(const CheckContext& ctx) {
  CheckResult r;
  AmiLibrary lib;
  if (!loadModel(ctx, &lib, &r)) return r;
  // Any failing AMI_Init during warm-up fails the check at once. The measured cycles below ignore
  // the result, since a failure there still exercises AMI_Close.
  for (int i = 0; i < kWarmupCycles; ++i)
    if (!initGetWaveClose(ctx, lib)) {
      r.verdict = Verdict::Fail;
      r.evidence = "AMI_Init with the defaults failed";
      return r;
    }
  const long long heap0 = heapInUse(), rss0 = residentBytes();
  for (int i = 0; i < kMeasuredCycles; ++i) initGetWaveClose(ctx, lib);
  // Both differences are signed. A shrinking heap prints as, say, "-512 B" through the %+ format
  // and never trips the limits.
  const long long heap = heapInUse() - heap0, rss = residentBytes() - rss0;
  const std::string cycles = std::to_string(kMeasuredCycles) + " cycles";
  r.evidence = "heap " + fmt("%+.0f", static_cast<double>(heap)) + " B, resident " +
               fmt("%+.0f", static_cast<double>(rss) / 1024.0) + " KiB after " + cycles +
               " of AMI_Init, one AMI_GetWave block, AMI_Close";
  // The per-cycle figure uses the larger of the two growths, even when only the other one broke
  // its limit. Example: heap +131072 B gives "about 655 bytes per cycle".
  if (heap > kHeapGrowthLimit || rss > kRssGrowthLimit) {
    r.verdict = Verdict::Fail;
    r.evidence = "memory grows by about " +
                 fmt("%.0f", static_cast<double>(std::max(heap, rss)) / kMeasuredCycles) +
                 " bytes per AMI_Init/AMI_Close cycle (" + r.evidence + ")";
  }
  return r;
}

CheckResult checkSpeed(const CheckContext& ctx) {
  CheckResult r;
  AmiLibrary lib;
  if (!loadModel(ctx, &lib, &r)) return r;
  std::vector<double> initMs;
  // Only AMI_Init is inside the timed span; AMI_Close runs after the clock is read. After sorting,
  // initMs[2] is the middle of the five.
  for (int i = 0; i < 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    InitCall init = initDefaults(ctx, lib);
    if (init.status != 1) {
      if (init.memory != nullptr) lib.close(init.memory);
      r.verdict = Verdict::Skipped;
      r.evidence = "AMI_Init refuses the defaults; nothing to time";
      return r;
    }
    initMs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() *
                     1e3);
    if (init.memory != nullptr) lib.close(init.memory);
  }
  std::sort(initMs.begin(), initMs.end());
  r.evidence = "AMI_Init " + fmt("%.2f ms", initMs[2]) + " (" + std::to_string(ctx.rows) +
               " rows, median of 5)";
  // A model without AMI_GetWave is reported with its AMI_Init time alone.
  if (lib.getWave == nullptr) return r;
  std::vector<double> ns;
  for (int i = 0; i < 3; ++i) {
    InitCall init = initDefaults(ctx, lib);
    if (init.status != 1) break;
    WaveStream s = startWave(lib, init.memory, ctx.wave, sampleInterval(ctx.link), ctx.link.ui);
    // The clock starts after AMI_Init and startWave, so only the GetWave calls are timed. Example:
    // 2 ms over 100000 samples gives 20 ns/sample.
    const auto t0 = std::chrono::steady_clock::now();
    runWave(&s, {kBlock});
    ns.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() *
                 1e9 / static_cast<double>(ctx.wave.size()));
    lib.close(init.memory);
  }
  if (ns.empty()) return r;
  std::sort(ns.begin(), ns.end());
  r.evidence +=
      "; AMI_GetWave " + fmt("%.1f ns/sample", ns[1]) + " (1024-sample blocks, median of 3)";
  return r;
}

}  // namespace amisim
