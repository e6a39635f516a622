// Runs every model library through a fixed set of scenarios and prints every
// output bit for bit, one line per output, so that the outputs of two builds
// (Linux and Windows) can be compared line by line:
//
//   <scenario> <output> <count> <hex>...
//
// Numbers are the 16 hex digits of their IEEE-754 bits, texts their bytes in
// hex. The stimuli use only +, -, x and /, which round alike everywhere, so
// both builds feed the libraries identical bits (the "stimulus" lines show it).
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/models/ami_library.h"

namespace {

std::uint64_t bitsOf(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

void printValues(const std::string& scenario, const char* output, const std::vector<double>& v) {
  std::printf("%s %s %zu", scenario.c_str(), output, v.size());
  for (double x : v) std::printf(" %016" PRIx64, bitsOf(x));
  std::printf("\n");
}

void printText(const std::string& scenario, const char* output, const std::string& text) {
  std::printf("%s %s %zu ", scenario.c_str(), output, text.size());
  for (unsigned char c : text) std::printf("%02x", c);
  std::printf("\n");
}

// Impulse response of a critically damped two-pole low-pass, as a recursion
// (no exp): each pole is y[n] = a y[n-1] + (1 - a) x[n], a = 1 - dt/tau.
// Column k > 0 is a weaker, later copy (an aggressor's crosstalk).
std::vector<double> channelImpulse(long rows, long aggressors, double dt, double tau, long delay) {
  std::vector<double> h(static_cast<std::size_t>(rows * (aggressors + 1)), 0.0);
  const double a = 1.0 - dt / tau;
  for (long k = 0; k <= aggressors; ++k) {
    const double scale = k == 0 ? 1.0 : 0.05 / static_cast<double>(k);
    double y1 = 0.0;
    double y2 = 0.0;
    for (long n = 0; n < rows; ++n) {
      const double x = n == delay + 3 * k ? 1.0 / dt : 0.0;
      y1 = a * y1 + (1.0 - a) * x;
      y2 = a * y2 + (1.0 - a) * y1;
      h[static_cast<std::size_t>(n + k * rows)] = scale * y2;
    }
  }
  return h;
}

// Symbols from a 15-bit LFSR: NRZ +-amplitude, PAM4 {-1, -1/3, 1/3, 1} x amplitude.
std::vector<double> symbolStream(std::size_t count, int levels, double amplitude) {
  std::vector<double> out;
  std::uint32_t state = 0x5A5Au;
  auto bit = [&state] {
    const std::uint32_t b = ((state >> 14) ^ (state >> 13)) & 1u;
    state = ((state << 1) | b) & 0x7FFFu;
    return static_cast<int>(b);
  };
  for (std::size_t i = 0; i < count; ++i) {
    if (levels == 2) {
      out.push_back(bit() != 0 ? amplitude : -amplitude);
    } else {
      const int v = 2 * bit() + bit();
      const double level[4] = {-1.0, -1.0 / 3.0, 1.0 / 3.0, 1.0};
      out.push_back(level[v] * amplitude);
    }
  }
  return out;
}

// The symbols held for sps samples, through the victim column of h.
std::vector<double> receivedWave(const std::vector<double>& symbols, long sps,
                                 const std::vector<double>& h, long rows, double dt) {
  std::vector<double> x;
  for (double s : symbols) x.insert(x.end(), static_cast<std::size_t>(sps), s);
  std::vector<double> y(x.size(), 0.0);
  for (std::size_t n = 0; n < x.size(); ++n) {
    double sum = 0.0;
    for (long m = 0; m < rows && static_cast<std::size_t>(m) <= n; ++m)
      sum += h[static_cast<std::size_t>(m)] * x[n - static_cast<std::size_t>(m)];
    y[n] = dt * sum;
  }
  return y;
}

struct ParameterSet {
  const char* name;
  const char* body;  // inside "(<model> ...)"
};

struct ModelCase {
  const char* model;
  double amplitude;  // [V] suits the model's input range
  std::vector<ParameterSet> parameters;
};

void runScenario(const ModelCase& m, const ParameterSet& p, int levels, long sps, long aggressors,
                 const std::vector<long>& blocks, const char* blockName) {
  const AmiLibrary& lib = AmiLibrary::get(m.model);
  if (!lib.ok()) return;
  const double dt = 0x1p-35;
  const long rows = 16 * sps;
  const std::vector<double> h = channelImpulse(rows, aggressors, dt, 0.3 * static_cast<double>(sps) * dt,
                                               sps + sps / 2);
  const std::vector<double> wave =
      receivedWave(symbolStream(600, levels, m.amplitude), sps, h, rows, dt);
  const std::string scenario = std::string(m.model) + "/" + p.name + "/" +
                               (levels == 2 ? "NRZ" : "PAM4") + "/sps" + std::to_string(sps) +
                               "/aggr" + std::to_string(aggressors) + "/" + blockName;
  std::string params = std::string("(") + m.model + " (Modulation " +
                       (levels == 2 ? "NRZ" : "PAM4") + ")" + p.body + ")";
  std::vector<double> stimulus = h;
  stimulus.insert(stimulus.end(), wave.begin(), wave.end());
  double check = 0.0;
  for (double v : stimulus) check += v;
  printValues(scenario, "stimulus", {check});

  const Cycle c = runCycle(lib, params, h, rows, aggressors, dt, static_cast<double>(sps) * dt,
                           wave, blocks);
  printValues(scenario, "init_status", {static_cast<double>(c.init.status)});
  printValues(scenario, "impulse_out", c.init.impulse);
  printText(scenario, "init_parameters_out", c.init.parametersOut);
  printText(scenario, "init_message", c.init.message);
  printValues(scenario, "wave_out", c.run.wave);
  printValues(scenario, "clock_times", c.run.clockTimes);
  std::string all;
  for (const std::string& s : c.run.parametersOut) all += s + "\n";
  printText(scenario, "getwave_parameters_out", all);
}

}  // namespace

int main() {
  const std::vector<ModelCase> models = {
      {"rx_hcm_ctle_high", 0.02,
       {{"defaults", ""}, {"ctle_off_offset", " (CTLE (Mode 0)) (DC_Offset 0.01)"}}},
      {"LP_rx", 0.4,
       {{"defaults", ""},
        {"taps_offsets", " (DFECDR (Mode 1) (PhaseOffset 0.1) (ReferenceOffset 100) "
                         "(TapWeights (3 0.01) (4 -0.005)))"}}},
      {"DDR_rx", 0.4, {{"defaults", ""}, {"no_feedback", " (DFECDR (Mode 0) (PhaseOffset -0.2))"}}},
  };
  const std::vector<long> whole = {1L << 30};
  const std::vector<long> mixed = {1, 7, 64, 1000, 3};
  for (const ModelCase& m : models)
    for (const ParameterSet& p : m.parameters)
      for (int levels : {2, 4})
        for (long sps : {8L, 16L, 32L})
          for (long aggressors : {0L, 2L}) {
            runScenario(m, p, levels, sps, aggressors, whole, "whole");
            if (aggressors == 0) runScenario(m, p, levels, sps, aggressors, mixed, "blocks");
          }
  return 0;
}
