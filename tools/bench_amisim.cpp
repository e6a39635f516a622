// The host program's main job at full size: a million bits at 32 samples per
// UI through the embedded channel and a model, AMI_Init to the last
// AMI_GetWave, analyses included. Also the channel convolution alone, and a
// sweep of 8 cases on one thread and on two.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tools/amisim/channel.h"
#include "tools/amisim/fft.h"
#include "tools/amisim/options.h"
#include "tools/amisim/prbs.h"
#include "tools/amisim/simulate.h"
#include "tools/amisim/transmitter.h"
#include "tools/amisim/sweep.h"

namespace {

const char* const kModels[] = {"rx_hcm_ctle_high", "LP_rx", "DDR_rx"};

void BM_MillionBits(benchmark::State& state) {
  const std::string model = kModels[state.range(0)];
  amisim::Options o;
  o.library = std::string(RX_MODELS_DIR) + "/" + model;
  o.bits = 1000000;
  o.samplesPerUi = 32;
  o.quiet = true;
  std::string error;
  amisim::RunSetup setup;
  if (!amisim::resolveModelFiles(&o, &error) || !amisim::prepareRun(o, &setup, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  double ber = 0.0, eye = 0.0;
  for (auto _ : state) {
    amisim::RunResult r;
    if (!amisim::runModel(setup, &r, &error, nullptr)) {
      state.SkipWithError(error.c_str());
      return;
    }
    ber = r.wave.ber;
    eye = r.wave.eyeHeight;
  }
  state.counters["ber"] = benchmark::Counter(ber);
  state.counters["eye_mV"] = benchmark::Counter(eye * 1e3);
  state.SetLabel(model);
  state.SetItemsProcessed(state.iterations() * o.bits);  // bits per second
}
BENCHMARK(BM_MillionBits)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kSecond);

// 32 million samples through the default channel's impulse response.
void BM_ChannelConvolution(benchmark::State& state) {
  amisim::Channel c;
  std::string error;
  amisim::makeLineChannel(amisim::LineParameters(), &c, &error);
  std::vector<double> kernel = c.columns[0];
  for (double& v : kernel) v *= c.sampleInterval;
  amisim::OverlapAddConvolver conv(kernel);
  std::vector<double> in(conv.callLength()), out(conv.callLength());
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = (i / 32) % 3 == 0 ? 0.4 : -0.4;
  const std::size_t calls = 32000000 / conv.callLength() + 1;
  for (auto _ : state) {
    for (std::size_t k = 0; k < calls; ++k) conv.process(in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(calls * conv.callLength()));
}
BENCHMARK(BM_ChannelConvolution)->Iterations(1)->Unit(benchmark::kMillisecond);

class PrbsSymbols : public amisim::SymbolSource {
 public:
  PrbsSymbols() { amisim::makePrbs(31, 1, &prbs_); }
  int next() override { return amisim::nextBit(prbs_); }

 private:
  amisim::Prbs prbs_;
};

// 32 million samples of the transmitter's waveform at 10 GBd: ideal edges
// (argument 0), 0.2 UI edges with a three-tap FFE (1), and the same with
// random, sinusoidal and duty-cycle jitter (2).
void BM_Transmitter(benchmark::State& state) {
  amisim::Link link;
  link.symbolRate = 10e9;
  link.samplesPerUi = 32;
  link.sampleInterval = 1.0 / link.symbolRate / link.samplesPerUi;
  link.amplitude = 0.4;
  if (state.range(0) >= 1) {
    link.riseTime = 20e-12;
    link.ffe.taps = {-0.1, 0.7, -0.2};
    link.ffe.mainTap = 1;
  }
  if (state.range(0) >= 2) {
    link.jitter.rjRms = 1e-12;
    link.jitter.sjAmplitude = 5e-12;
    link.jitter.sjFrequency = 10e6;
    link.jitter.dcd = 2e-12;
  }
  std::vector<double> out(1 << 16);
  const std::size_t calls = 32000000 / out.size();
  for (auto _ : state) {
    PrbsSymbols source;
    amisim::Transmitter tx(link, &source, 1);
    for (std::size_t k = 0; k < calls; ++k) tx.fill(out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(calls * out.size()));
}
BENCHMARK(BM_Transmitter)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

// Sweep cases are independent model instances: on a machine with two free
// cores, two threads finish 8 cases in about half the time of one.
void BM_Sweep(benchmark::State& state) {
  const std::string text = std::string("{\"model\": \"") + RX_MODELS_DIR +
                           "/DDR_rx\", \"channels\": [{\"name\": \"a\", \"loss\": 6}, "
                           "{\"name\": \"b\", \"loss\": 12}], \"parameters\": "
                           "{\"DFECDR.PhaseOffset\": [-0.1, -0.05, 0, 0.05]}, "
                           "\"stimulus\": {\"bits\": 20000}}";
  amisim::SweepDefinition sweep;
  std::string error;
  if (!amisim::parseSweep(text, "", &sweep, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::vector<std::size_t> all = amisim::shardCases(sweep.cases.size(), 1, 1);
  for (auto _ : state) {
    const std::vector<amisim::SweepRow> rows =
        amisim::runSweep(sweep, all, static_cast<int>(state.range(0)), nullptr);
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(all.size()));  // cases
  state.SetLabel(std::to_string(state.range(0)) + " thread(s)");
}
BENCHMARK(BM_Sweep)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
