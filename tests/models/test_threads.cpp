// Instances of one library never influence each other: run at once on two
// threads, interleaved on one, or initialised on one thread and driven on
// another, each gives the bits it gives alone.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/same_bits.h"
#include "tests/models/ami_library.h"
#include "tests/models/signals.h"

namespace {

// One instance's configuration and input.
struct Job {
  std::string parameters;
  Stimulus stimulus;
};

// Two different jobs for a model: other parameters, other data, another rate.
std::vector<Job> jobsFor(const std::string& model) {
  // For a model not named here `other` stays empty, so the second job's parameters are only what
  // `paramsFor` builds from an empty body.
  std::string other;
  if (model == "rx_hcm_ctle_high") other = "(DC_Offset 0.004) (Modulation PAM4)";
  if (model == "LP_rx") other = "(DFECDR (TapWeights (3 0.01) (4 -0.005)) (PhaseOffset 0.125))";
  if (model == "DDR_rx") other = "(DFECDR (ReferenceOffset 120)) (Modulation PAM4)";
  // The first job passes an empty parameter string and the second the model's own parameters, each
  // with a different stimulus; `SetUp` asserts that the two give different waves.
  return {Job{"", channelStimulus(model, 700, 8, 2, 0x1234u)},
          Job{paramsFor(model, other), channelStimulus(model, 350, 16, 4, 0x0F0Fu)}};
}

// The interleaved test walks this list one call at a time (61, 3, 200, 61, …). The other tests
// hand the whole list to the helpers.
const std::vector<long> kBlocks = {61, 3, 200};

// Every run of a job uses the same arguments (no aggressors and `kBlocks`), so two runs of one job
// can differ only through interference from another instance.
Cycle runJob(const AmiLibrary& lib, const Job& job) {
  const Stimulus& s = job.stimulus;
  return runCycle(lib, job.parameters, s.impulse, s.rows, 0, s.dt, s.bitTime, s.wave, kBlocks);
}

::testing::AssertionResult sameCycle(const Cycle& got, const Cycle& want) {
  if (got.init.status != 1 || want.init.status != 1)
    return ::testing::AssertionFailure() << "AMI_Init failed";
  if (got.init.message != want.init.message)
    return ::testing::AssertionFailure() << "message " << got.init.message;
  if (got.init.parametersOut != want.init.parametersOut)
    return ::testing::AssertionFailure() << "init string " << got.init.parametersOut;
  if (auto r = sameBits(got.init.impulse, want.init.impulse); !r) return r << " (impulse)";
  if (auto r = sameBits(got.run.wave, want.run.wave); !r) return r << " (wave)";
  if (auto r = sameBits(got.run.clockTimes, want.run.clockTimes); !r) return r << " (clocks)";
  if (got.run.callClocks.size() != want.run.callClocks.size())
    return ::testing::AssertionFailure() << "call count";
  for (std::size_t i = 0; i < got.run.callClocks.size(); ++i)
    if (got.run.callClocks[i].size() != want.run.callClocks[i].size())
      return ::testing::AssertionFailure() << "clock count of call " << i;
  if (got.run.parametersOut != want.run.parametersOut)
    return ::testing::AssertionFailure() << "output strings differ";
  return ::testing::AssertionSuccess();
}

// Parameterised by model name. `SetUp` records each job run alone as the reference that every test
// compares against.
class ThreadsTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lib().ok());
    jobs_ = jobsFor(GetParam());
    // The reference runs happen one after the other on the test's own thread, before any other
    // thread exists.
    for (const Job& job : jobs_) alone_.push_back(runJob(lib(), job));
    // If both jobs gave the same wave, results swapped between instances would still match their
    // reference and go unnoticed.
    ASSERT_FALSE(sameBits(alone_[0].run.wave, alone_[1].run.wave));
  }
  const AmiLibrary& lib() const { return AmiLibrary::get(GetParam()); }

  std::vector<Job> jobs_;
  std::vector<Cycle> alone_;  // each job run by itself, one after the other
};

TEST_P(ThreadsTest, TwoInstancesAtOnceOnTwoThreads) {
  // Three rounds give the two threads more chances to overlap inside the library.
  for (int round = 0; round < 3; ++round) {
    std::vector<Cycle> got(2);
    // Each thread adds itself to `ready`, then spins until both have, so the two runs start as
    // close together as possible.
    std::atomic<int> ready{0};
    auto work = [&](int j) {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();  // start together
      // `got` is sized before the threads start and each thread writes only its own slot, so the
      // writes never touch the same element.
      got[static_cast<std::size_t>(j)] = runJob(lib(), jobs_[static_cast<std::size_t>(j)]);
    };
    std::thread a(work, 0);
    std::thread b(work, 1);
    // Both joins must finish before the results are read.
    a.join();
    b.join();
    EXPECT_TRUE(sameCycle(got[0], alone_[0])) << "round " << round;
    EXPECT_TRUE(sameCycle(got[1], alone_[1])) << "round " << round;
  }
}

TEST_P(ThreadsTest, InitOnOneThreadGetWaveOnAnother) {
  const Stimulus& s = jobs_[1].stimulus;
  Cycle got;
  std::thread initThread([&] {
    // Only the second job is used here. Its instance memory is created on this thread and later
    // driven from two other threads.
    got.init = runInit(lib(), s.impulse, s.rows, 0, s.dt, s.bitTime, jobs_[1].parameters.c_str());
  });
  initThread.join();
  // This stops the test before a failed init's memory handle is passed to `runGetWave`.
  ASSERT_EQ(got.init.status, 1);
  // The first half on one thread, the rest on another.
  const std::size_t half = s.wave.size() / 2;
  WaveRun first;
  std::thread waveThread([&] {
    first = runGetWave(lib(), got.init.memory,
                       std::vector<double>(s.wave.begin(), s.wave.begin() + static_cast<long>(half)),
                       kBlocks);
  });
  // The join ensures the first half is fully processed before another thread continues the same
  // instance.
  waveThread.join();
  WaveRun second;
  std::thread otherThread([&] {
    second = runGetWave(lib(), got.init.memory,
                        std::vector<double>(s.wave.begin() + static_cast<long>(half), s.wave.end()),
                        kBlocks);
  });
  otherThread.join();
  // Close is called from the main thread, a third thread for this instance. The handle is cleared
  // afterwards so it is not used again.
  EXPECT_EQ(lib().close(got.init.memory), 1);
  got.init.memory = nullptr;

  Cycle want;
  // The reference uses the same split into two halves on a single thread, so only the thread
  // changes between the two runs.
  want.init = runInit(lib(), s.impulse, s.rows, 0, s.dt, s.bitTime, jobs_[1].parameters.c_str());
  ASSERT_EQ(want.init.status, 1);
  const WaveRun wantFirst = runGetWave(
      lib(), want.init.memory,
      std::vector<double>(s.wave.begin(), s.wave.begin() + static_cast<long>(half)), kBlocks);
  const WaveRun wantSecond = runGetWave(
      lib(), want.init.memory,
      std::vector<double>(s.wave.begin() + static_cast<long>(half), s.wave.end()), kBlocks);
  lib().close(want.init.memory);
  EXPECT_EQ(got.init.parametersOut, want.init.parametersOut);
  EXPECT_TRUE(sameBits(got.init.impulse, want.init.impulse));
  EXPECT_TRUE(sameBits(first.wave, wantFirst.wave));
  EXPECT_TRUE(sameBits(second.wave, wantSecond.wave));
  EXPECT_TRUE(sameBits(first.clockTimes, wantFirst.clockTimes));
  EXPECT_TRUE(sameBits(second.clockTimes, wantSecond.clockTimes));
  EXPECT_EQ(second.parametersOut, wantSecond.parametersOut);
}

// Block by block, alternating between the two instances on one thread.
TEST_P(ThreadsTest, InterleavedInstancesOnOneThread) {
  std::vector<Cycle> got(2);
  for (int j = 0; j < 2; ++j) {
    const Stimulus& s = jobs_[static_cast<std::size_t>(j)].stimulus;
    got[static_cast<std::size_t>(j)].init =
        runInit(lib(), s.impulse, s.rows, 0, s.dt, s.bitTime,
                jobs_[static_cast<std::size_t>(j)].parameters.c_str());
    ASSERT_EQ(got[static_cast<std::size_t>(j)].init.status, 1);
  }
  // Each instance has its own read position, because the two waves may differ in length.
  std::size_t pos[2] = {0, 0};
  std::size_t call = 0;
  // The loop goes on until both waves are used up. An instance whose wave is finished is skipped
  // while the other continues.
  while (pos[0] < jobs_[0].stimulus.wave.size() || pos[1] < jobs_[1].stimulus.wave.size()) {
    // Both instances get the same block size in a round, and the size advances through `kBlocks`
    // once per round.
    const long size = kBlocks[call % kBlocks.size()];
    for (int j = 0; j < 2; ++j) {
      const std::vector<double>& wave = jobs_[static_cast<std::size_t>(j)].stimulus.wave;
      if (pos[j] >= wave.size()) continue;
      // The last block may be short: 10 samples left with a size of 61 gives `n` = 10.
      const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), wave.size() - pos[j]);
      const WaveRun part = runGetWave(
          lib(), got[static_cast<std::size_t>(j)].init.memory,
          std::vector<double>(wave.begin() + static_cast<long>(pos[j]),
                              wave.begin() + static_cast<long>(pos[j] + n)),
          {size});
      WaveRun& run = got[static_cast<std::size_t>(j)].run;
      // Appending each call's results builds one `Cycle` per instance, so `sameCycle` can compare
      // it with the single run in `alone_`.
      run.wave.insert(run.wave.end(), part.wave.begin(), part.wave.end());
      run.clockTimes.insert(run.clockTimes.end(), part.clockTimes.begin(), part.clockTimes.end());
      run.callClocks.insert(run.callClocks.end(), part.callClocks.begin(), part.callClocks.end());
      run.parametersOut.insert(run.parametersOut.end(), part.parametersOut.begin(),
                               part.parametersOut.end());
      pos[j] += n;
    }
    ++call;
  }
  for (int j = 0; j < 2; ++j) {
    // Each instance is closed before comparison; `sameCycle` does not look at the memory handle.
    lib().close(got[static_cast<std::size_t>(j)].init.memory);
    got[static_cast<std::size_t>(j)].init.memory = nullptr;
    EXPECT_TRUE(sameCycle(got[static_cast<std::size_t>(j)], alone_[static_cast<std::size_t>(j)]))
        << "instance " << j;
  }
}

// Model names become the test-name suffixes.
INSTANTIATE_TEST_SUITE_P(Threads, ThreadsTest, ::testing::ValuesIn(allModels()),
                         [](const auto& i) { return i.param; });

// Eight threads at once, each running a job of one of the three models (two
// instances of every library at the same time, one model three times), each
// with its own refused AMI_Init first: every thread's results are the bits
// of the same job run alone.
TEST(ThreadsMixed, EightThreadsMixingTheModels) {
  struct Task {
    std::string model;
    Job job;
    Cycle alone;
  };
  std::vector<Task> tasks;
  for (int t = 0; t < 8; ++t) {
    // `t % size` spreads the threads over the models. `t / 3 % 2` picks the job: threads 0–2 and
    // 6–7 use the first job, threads 3–5 the second.
    const std::string& model = allModels()[static_cast<std::size_t>(t) % allModels().size()];
    ASSERT_TRUE(AmiLibrary::get(model).ok());
    Job job = jobsFor(model)[static_cast<std::size_t>(t / 3) % 2];
    // The reference for each task is computed sequentially, before any thread starts.
    const Cycle alone = runJob(AmiLibrary::get(model), job);
    ASSERT_EQ(alone.init.status, 1);
    tasks.push_back({model, std::move(job), alone});
  }
  std::vector<Cycle> got(tasks.size());
  std::vector<std::string> refusals(tasks.size());
  std::atomic<int> ready{0};
  auto work = [&](std::size_t t) {
    const AmiLibrary& lib = AmiLibrary::get(tasks[t].model);
    ready.fetch_add(1);
    while (ready.load() < static_cast<int>(tasks.size())) std::this_thread::yield();
    // Empty impulse data with zero rows must be refused. Each thread keeps its own refusal text,
    // and every text must contain an error marker.
    refusals[t] = runInit(lib, {}, 0, 0, 1.0, 1.0, "").message;  // kept per thread
    got[t] = runJob(lib, tasks[t].job);
  };
  // All threads are started before any join, so all eight overlap at the barrier.
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < tasks.size(); ++t) threads.emplace_back(work, t);
  for (std::thread& thread : threads) thread.join();
  for (std::size_t t = 0; t < tasks.size(); ++t) {
    EXPECT_TRUE(sameCycle(got[t], tasks[t].alone)) << "thread " << t << " " << tasks[t].model;
    EXPECT_NE(refusals[t].find("**Error**"), std::string::npos) << refusals[t];
  }
}

}  // namespace
