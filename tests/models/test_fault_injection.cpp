// Every allocation of a model's whole life (AMI_Init, several AMI_GetWave,
// AMI_Close) fails once in turn, in each model, NRZ and PAM4, with the trace
// on and off. Each run must either give the bits of the run in which nothing
// fails, or fail cleanly: AMI_Init refused with a message that names the
// cause, or one AMI_GetWave returning 0 with its wave processed and the
// previous output parameters, after which the instance carries on as if
// nothing had failed. Nothing may leak, whichever allocation failed.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/same_bits.h"
#include "tests/models/ami_library.h"
#include "tests/models/failing_allocator.h"
#include "tests/models/scratch_dir.h"
#include "tests/models/signals.h"

namespace {

using rx_test::operator<<;

namespace fa = failing_allocator;

struct Config {
  std::string model;
  int levels;  // 2 NRZ, 4 PAM4
  bool trace;
  std::string name;
};

std::vector<Config> allConfigs() {
  std::vector<Config> configs;
  for (const std::string& model : allModels())
    for (int levels : {2, 4})
      for (bool trace : {false, true})
        configs.push_back({model, levels, trace,
                           model + (levels == 2 ? "_NRZ" : "_PAM4") +
                               (trace ? "_trace" : "")});
  return configs;
}

// The parameters of a run: the modulation, a model parameter off its
// default, and the trace.
std::string parametersOf(const Config& c) {
  std::string body = c.levels == 4 ? "(Modulation PAM4)" : "(Modulation NRZ)";
  if (c.model == "rx_hcm_ctle_high") body += " (DC_Offset 0.002)";
  if (c.model == "LP_rx") body += " (DFECDR (TapWeights (3 0.01) (4 -0.005)))";
  if (c.model == "DDR_rx") body += " (DFECDR (PhaseOffset 0.0625))";
  if (c.trace) body += " (DLL_ID fault_" + c.model + ") (AMI_Debug (Enable True))";
  return paramsFor(c.model, body);
}

constexpr long kAggressors = 1;
const long kBlocks[] = {300, 1, 700};  // the whole wave, in three calls

// Everything one run returned, copied while the allocator was paused.
struct Outcome {
  long initStatus = 0;
  bool memoryNull = true;
  bool messageNull = true;
  bool parametersNull = true;
  std::string message;
  std::string parameters;
  std::vector<double> impulse;
  std::vector<long> waveStatus;
  std::vector<std::vector<double>> waves;
  std::vector<std::vector<double>> clocks;
  std::vector<std::string> waveParameters;  // "<null>" when none was handed back
};

std::string textOf(const char* text) { return text != nullptr ? text : "<null>"; }

// One life of an instance with allocation number failAt failing (0: none).
// All buffers exist before the allocator is armed.
Outcome runOnce(const AmiLibrary& lib, const Config& c, const Stimulus& s, long failAt) {
  Outcome o;
  std::vector<double> impulse = s.impulse;
  impulse.insert(impulse.end(), s.impulse.begin(), s.impulse.end());  // the aggressor column
  std::string parameters = parametersOf(c);
  std::vector<std::vector<double>> waves;
  std::vector<std::vector<double>> clocks;
  std::size_t pos = 0;
  for (long size : kBlocks) {
    waves.emplace_back(s.wave.begin() + static_cast<long>(pos),
                       s.wave.begin() + static_cast<long>(pos) + size);
    clocks.emplace_back(static_cast<std::size_t>(size) + 1, 0.0);
    pos += static_cast<std::size_t>(size);
  }
  o.waveStatus.reserve(waves.size());
  o.waves.reserve(waves.size());
  o.clocks.reserve(waves.size());
  o.waveParameters.reserve(waves.size());

  char* out = nullptr;
  char* msg = nullptr;
  void* memory = nullptr;
  fa::arm(failAt);
  o.initStatus = lib.init(impulse.data(), s.rows, kAggressors, s.dt, s.bitTime, &parameters[0],
                          &out, &memory, &msg);
  fa::pause();
  o.memoryNull = memory == nullptr;
  o.messageNull = msg == nullptr;
  o.parametersNull = out == nullptr;
  o.message = textOf(msg);
  o.parameters = textOf(out);
  o.impulse = impulse;
  if (o.initStatus != 1 || memory == nullptr) return o;

  for (std::size_t k = 0; k < waves.size(); ++k) {
    char* waveOut = nullptr;
    fa::resume();
    const long status = lib.getWave(waves[k].data(), static_cast<long>(waves[k].size()),
                                    clocks[k].data(), &waveOut, memory);
    fa::pause();
    o.waveStatus.push_back(status);
    o.waves.push_back(waves[k]);
    std::size_t n = 0;
    while (n < clocks[k].size() && clocks[k][n] != -1.0) ++n;
    o.clocks.emplace_back(clocks[k].begin(), clocks[k].begin() + static_cast<long>(n));
    o.waveParameters.push_back(textOf(waveOut));
  }
  fa::resume();
  lib.close(memory);
  fa::pause();
  return o;
}

bool sameInit(const Outcome& got, const Outcome& want) {
  return got.initStatus == want.initStatus && got.message == want.message &&
         got.parameters == want.parameters && sameBits(got.impulse, want.impulse);
}

bool sameCall(const Outcome& got, const Outcome& want, std::size_t k) {
  return got.waveStatus[k] == want.waveStatus[k] && sameBits(got.waves[k], want.waves[k]) &&
         sameBits(got.clocks[k], want.clocks[k]) &&
         got.waveParameters[k] == want.waveParameters[k];
}

enum class Verdict { Same, Refused, FailedGetWave, Wrong };

Verdict judge(const Outcome& got, const Outcome& want, std::string* why) {
  if (got.initStatus != 1) {
    const bool clean = got.initStatus == 0 && got.memoryNull && !got.messageNull &&
                       !got.parametersNull &&
                       got.message.find("**Error** memory allocation error\n") != std::string::npos;
    if (!clean) *why = "refusal without a clean message: " + got.message;
    return clean ? Verdict::Refused : Verdict::Wrong;
  }
  if (!sameInit(got, want)) {
    *why = "AMI_Init succeeded with other results; message: " + got.message +
           " parameters: " + got.parameters;
    return Verdict::Wrong;
  }
  if (got.waveStatus.size() != want.waveStatus.size()) {
    *why = "call count";
    return Verdict::Wrong;
  }
  // Only the output string of a failed call may differ: it stays the one
  // handed out before, and the next call must bring the current one again.
  bool failedOnce = false;
  for (std::size_t k = 0; k < got.waveStatus.size(); ++k) {
    if (got.waveStatus[k] != 1) {
      const std::string& previous = k == 0 ? want.parameters : want.waveParameters[k - 1];
      const bool clean = got.waveStatus[k] == 0 && !failedOnce &&
                         sameBits(got.waves[k], want.waves[k]) &&
                         sameBits(got.clocks[k], want.clocks[k]) &&
                         got.waveParameters[k] == previous;
      if (!clean) {
        *why = "AMI_GetWave " + std::to_string(k + 1) +
               " failed without its wave or the previous output parameters";
        return Verdict::Wrong;
      }
      failedOnce = true;
      continue;
    }
    if (!sameCall(got, want, k)) {
      *why = "AMI_GetWave " + std::to_string(k + 1) + " succeeded with other results";
      return Verdict::Wrong;
    }
  }
  return failedOnce ? Verdict::FailedGetWave : Verdict::Same;
}

// Releases what a refused AMI_Init keeps for its caller (until the next
// AMI_Init on the thread) with a call that is refused before it allocates
// anything for the model.
void releaseRefusedMessage(const AmiLibrary& lib) {
  char* out = nullptr;
  char* msg = nullptr;
  void* memory = nullptr;
  lib.init(nullptr, 1, 0, 1.0, 1.0, nullptr, &out, &memory, &msg);
}

class FaultInjectionTest : public ::testing::TestWithParam<Config> {
 protected:
  ScratchDir scratch_;  // for the trace files
};

TEST_P(FaultInjectionTest, EveryFailedAllocationGivesTheSameBitsOrACleanFailure) {
  ASSERT_TRUE(scratch_.ok());
  const Config& c = GetParam();
  const AmiLibrary& lib = AmiLibrary::get(c.model);
  ASSERT_TRUE(lib.ok());
  const Stimulus s = channelStimulus(c.model, 125, 8, c.levels);
  ASSERT_EQ(s.wave.size(), 1000u);

  // The run in which nothing fails; a first one settles what the process
  // allocates once (time zone data, stdio).
  runOnce(lib, c, s, 0);
  fa::forgetLive();
  const Outcome want = runOnce(lib, c, s, 0);
  const long total = fa::attempts();
  ASSERT_EQ(want.initStatus, 1) << want.message;
  ASSERT_EQ(want.waveStatus, (std::vector<long>{1, 1, 1}));
  ASSERT_EQ(fa::live(), 0u) << "the normal run leaks";
  ASSERT_GT(total, 10);

  long same = 0, refused = 0, failedGetWave = 0;
  for (long n = 1; n <= total; ++n) {
    const Outcome got = runOnce(lib, c, s, n);
    ASSERT_TRUE(fa::failed()) << "allocation " << n << " was not reached";
    std::string why;
    switch (judge(got, want, &why)) {
      case Verdict::Same: ++same; break;
      case Verdict::Refused: ++refused; break;
      case Verdict::FailedGetWave: ++failedGetWave; break;
      case Verdict::Wrong: ADD_FAILURE() << "allocation " << n << " of " << total << ": " << why;
    }
    if (got.initStatus != 1) releaseRefusedMessage(lib);
    if (fa::live() != 0) {
      ADD_FAILURE() << "allocation " << n << " of " << total << ": " << fa::live()
                    << " blocks leaked";
      fa::forgetLive();
    }
  }
  std::printf("fault injection %s: %ld tried, %ld same bits, %ld refused with message, %ld "
              "failed GetWave\n",
              c.name.c_str(), total, same, refused, failedGetWave);
  EXPECT_EQ(same + refused + failedGetWave, total);
}

INSTANTIATE_TEST_SUITE_P(Models, FaultInjectionTest, ::testing::ValuesIn(allConfigs()),
                         [](const auto& i) { return i.param.name; });

}  // namespace
