// How many UI each model's clock recovery needs to lock on the host's default
// channel, against the Ignore_Bits its .ami declares.
//
// Method: the embedded line (12 dB loss at 2.5 GHz, 5 GBd, 32 samples per
// UI, the host's default transmitter edge of 0.2 UI from 20 % to 80 %)
// carries PRBS7 at the model's preset amplitude, NRZ and PAM4, into AMI_Init
// with the .ami's default parameters and then AMI_GetWave in blocks of 4096
// samples. Clock time k gives the recovered phase, frac(t_k / UI).
// The clock has locked at the first clock after which every phase stays
// within kTolerance (three phase steps of 0.0078 UI) of the final phase.
// Ignore_Bits is the larger of the NRZ and PAM4 counts with half again as
// margin, rounded up to a multiple of 100; this test fails when a model
// needs more than its declared Ignore_Bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/amisim/ami_file.h"
#include "tools/amisim/ami_library.h"
#include "tools/amisim/channel.h"
#include "tools/amisim/prbs.h"
#include "tools/amisim/simulate.h"
#include "tools/amisim/transmitter.h"

namespace {

constexpr double kTolerance = 3 * 0.0078;  // [UI]
constexpr std::size_t kSymbols = 30000;
constexpr long kBlock = 4096;
constexpr int kSamplesPerUi = 32;

struct LockCase {
  const char* name;  // model folder and root name
  const char* stem;  // .ami file name
};
const LockCase kModels[] = {
    {"rx_hcm_ctle_high", "rx_hcm_ctle_high"}, {"LP_rx", "lp_rx"}, {"DDR_rx", "ddr_rx"}};
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

// Received waveform: each symbol's pulse response (the impulse response
// summed over one UI) added at its place.
std::vector<double> receivedWave(const amisim::Channel& channel, int sps,
                                 const std::vector<double>& symbolValues) {
  const std::vector<double>& h = channel.columns[0];
  std::vector<double> pulse(h.size() + static_cast<std::size_t>(sps), 0.0);
  for (std::size_t n = 0; n < pulse.size(); ++n)
    for (int m = 0; m < sps; ++m)
      if (n >= static_cast<std::size_t>(m) && n - static_cast<std::size_t>(m) < h.size())
        pulse[n] += h[n - static_cast<std::size_t>(m)] * channel.sampleInterval;
  std::vector<double> wave(symbolValues.size() * static_cast<std::size_t>(sps), 0.0);
  for (std::size_t k = 0; k < symbolValues.size(); ++k)
    for (std::size_t n = 0; n < pulse.size(); ++n) {
      const std::size_t at = k * static_cast<std::size_t>(sps) + n;
      if (at >= wave.size()) break;
      wave[at] += symbolValues[k] * pulse[n];
    }
  return wave;
}

// The channel's response to the transmitter's edges instead of ideal steps.
std::vector<double> withTransmitter(const std::vector<double>& h, const std::vector<double>& kernel) {
  std::vector<double> out(h.size(), 0.0);
  for (std::size_t n = 0; n < h.size(); ++n)
    for (std::size_t m = 0; m < kernel.size() && m <= n; ++m) out[n] += kernel[m] * h[n - m];
  return out;
}

// Clocks until the phase stays within kTolerance of the last clock's phase.
std::size_t clocksToLock(const std::vector<double>& clockTimes, double ui) {
  if (clockTimes.empty()) return 0;
  auto phase = [ui](double t) { return t / ui - std::floor(t / ui); };
  const double last = phase(clockTimes.back());
  std::size_t locked = clockTimes.size();
  for (std::size_t k = clockTimes.size(); k-- > 0;) {
    double d = phase(clockTimes[k]) - last;
    d -= std::round(d);  // circular distance
    if (std::fabs(d) > kTolerance) break;
    locked = k;
  }
  return locked;
}

long long declaredIgnoreBits(const amisim::AmiFile& ami) {
  const amisim::AmiParameter* p = amisim::findParameter(ami, "Ignore_Bits");
  if (p == nullptr || p->list.empty()) return -1;
  return std::stoll(p->list[0].text);
}

class LockTimeTest : public ::testing::TestWithParam<LockCase> {};

TEST_P(LockTimeTest, ClockLocksWithinTheDeclaredIgnoreBits) {
  const std::string dir = std::string(RX_MODELS_DIR) + "/" + GetParam().name + "/";
  amisim::AmiFile ami;
  std::string error;
  ASSERT_TRUE(amisim::readAmiFile(dir + GetParam().stem + ".ami", &ami, &error)) << error;
  const long long ignoreBits = declaredIgnoreBits(ami);
  ASSERT_GT(ignoreBits, 0) << "no Ignore_Bits Value in the .ami file";
  amisim::AmiLibrary lib;
  ASSERT_TRUE(amisim::loadAmiLibrary(dir + "Rx.so", &lib, &error)) << error;

  const amisim::LineParameters line;  // the host's default line, sampled at 32 per UI
  amisim::Channel channel;
  ASSERT_TRUE(amisim::makeLineChannel(line, &channel, &error)) << error;
  const double ui = kSamplesPerUi * line.sampleInterval;  // 5 GBd
  amisim::Link link;
  link.symbolRate = 1.0 / ui;
  link.samplesPerUi = kSamplesPerUi;
  link.sampleInterval = line.sampleInterval;
  link.riseTime = 0.2 * ui;
  channel.columns[0] = withTransmitter(channel.columns[0], amisim::transmitterKernel(link));
  std::size_t worst = 0;
  for (int levels : {2, 4}) {
    amisim::Prbs prbs;
    ASSERT_TRUE(amisim::makePrbs(7, 1, &prbs));
    const double amplitude = amisim::presetAmplitude(ami.root, levels);
    std::vector<double> values;
    for (std::int8_t s : amisim::makeSymbols(prbs, kSymbols, levels))
      values.push_back(amplitude * amisim::levelValue(s, levels));
    std::vector<double> wave = receivedWave(channel, kSamplesPerUi, values);

    std::map<std::string, amisim::AmiToken> overrides;
    overrides["Modulation"] = {levels == 2 ? "NRZ" : "PAM4", true};
    std::string parameters = amisim::buildParameterString(ami, overrides, nullptr);
    std::vector<double> impulse = channel.columns[0];
    char* out = nullptr;
    char* msg = nullptr;
    void* memory = nullptr;
    ASSERT_EQ(lib.init(impulse.data(), static_cast<long>(impulse.size()), 0,
                       channel.sampleInterval, ui, &parameters[0], &out, &memory, &msg),
              1);
    std::vector<double> clockTimes;
    std::vector<double> clocks(static_cast<std::size_t>(kBlock) + 1);
    for (std::size_t at = 0; at < wave.size(); at += kBlock) {
      const long size = static_cast<long>(std::min<std::size_t>(kBlock, wave.size() - at));
      ASSERT_EQ(lib.getWave(wave.data() + at, size, clocks.data(), &out, memory), 1);
      for (std::size_t k = 0; clocks[k] != -1.0; ++k) clockTimes.push_back(clocks[k]);
    }
    lib.close(memory);
    const std::size_t lock = clocksToLock(clockTimes, ui);
    ASSERT_LT(lock + 1000, clockTimes.size()) << "never settled for 1000 UI";
    std::printf("%s %s: clock locked after %zu UI\n", GetParam().name,
                levels == 2 ? "NRZ" : "PAM4", lock);
    worst = std::max(worst, lock);
  }
  EXPECT_LE(static_cast<long long>(worst), ignoreBits);
  const long long suggested = (static_cast<long long>(worst * 3 / 2) + 99) / 100 * 100;
  std::printf("%s: Ignore_Bits %lld declared, %lld suggested\n", GetParam().name, ignoreBits,
              suggested);
}

INSTANTIATE_TEST_SUITE_P(Models, LockTimeTest, ::testing::ValuesIn(kModels),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
