// Nothing in the time-domain path allocates per sample: AMI_GetWave's heap
// allocations do not grow with the block size.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/counting_allocator.h"
#include "tests/models/ami_library.h"
#include "tests/models/signals.h"

namespace {

class AllocationTest : public ::testing::TestWithParam<std::string> {
 protected:
  const AmiLibrary& lib() const { return AmiLibrary::get(GetParam()); }
};

// Allocations of one AMI_GetWave call over wave.
std::int64_t allocationsOf(const AmiLibrary& lib, void* memory, std::vector<double> wave) {
  std::vector<double> clocks(wave.size() + 1);
  char* out = nullptr;
  const std::int64_t before = rx_test::allocationCount.load();
  EXPECT_EQ(lib.getWave(wave.data(), static_cast<long>(wave.size()), clocks.data(), &out, memory), 1);
  return rx_test::allocationCount.load() - before;
}

TEST_P(AllocationTest, GetWaveAllocatesNothingPerSample) {
  ASSERT_TRUE(lib().ok());
  for (const int levels : {2, 4}) {
    SCOPED_TRACE(levels);
    const Stimulus s = channelStimulus(GetParam(), 3000, 16, levels);
    const std::string params = levels == 4 ? paramsFor(GetParam(), "(Modulation PAM4)") : "";
    Instance inst(lib(), s.impulse, s.rows, 0, s.dt, s.bitTime, params);
    ASSERT_TRUE(inst.ok());
    // The first block, one sample, writes every property; then a block of
    // one sample and one of all the rest allocate alike: at most the output
    // parameter string.
    allocationsOf(lib(), inst.memory(), {s.wave[0]});
    const std::int64_t small = allocationsOf(lib(), inst.memory(), {s.wave[1]});
    const std::int64_t large =
        allocationsOf(lib(), inst.memory(), std::vector<double>(s.wave.begin() + 2, s.wave.end()));
    EXPECT_LE(small, 1);
    EXPECT_LE(large, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Models, AllocationTest, ::testing::ValuesIn(allModels()),
                         [](const auto& i) { return i.param; });

}  // namespace
