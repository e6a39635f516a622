#include "tools/amisim/consistency.h"

#include <algorithm>
#include <cmath>

#include "tools/amisim/simulate.h"

namespace amisim {

namespace {

// Output of a fresh instance for `wave`, in blocks of the run's size.
bool runFresh(const AmiLibrary& lib, const RunSetup& s, std::vector<double> wave,
              std::vector<double>* out, std::string* error) {
  std::vector<double> matrix;
  for (const std::vector<double>& c : s.channel.columns) matrix.insert(matrix.end(), c.begin(), c.end());
  std::vector<char> parameters(s.parameters.begin(), s.parameters.end());
  parameters.push_back('\0');
  char* params = nullptr;
  char* msg = nullptr;
  void* memory = nullptr;
  const long rows = static_cast<long>(s.channel.columns[0].size());
  const long status = lib.init(matrix.data(), rows, static_cast<long>(s.channel.columns.size() - 1),
                               s.sampleInterval, s.ui, parameters.data(), &params, &memory, &msg);
  if (status != 1) {
    *error = "AMI_Init of the consistency check returned " + std::to_string(status);
    if (memory != nullptr) lib.close(memory);
    return false;
  }
  const std::size_t block = static_cast<std::size_t>(s.blockSize);
  std::vector<double> clocks(block + 1);
  for (std::size_t at = 0; at < wave.size(); at += block) {
    const std::size_t n = std::min(block, wave.size() - at);
    std::fill(clocks.begin(), clocks.end(), -1.0);
    const long st = lib.getWave(wave.data() + at, static_cast<long>(n), clocks.data(), &params, memory);
    if (st != 1) {
      *error = "AMI_GetWave of the consistency check returned " + std::to_string(st);
      lib.close(memory);
      return false;
    }
  }
  lib.close(memory);
  *out = std::move(wave);
  return true;
}

}  // namespace

bool checkConsistency(const AmiLibrary& lib, const RunSetup& s, const std::vector<double>& channelPulse,
                      const std::vector<double>& statisticalPulse, ConsistencyCheck* out,
                      std::string* error) {
  ConsistencyCheck c;
  if (lib.getWave == nullptr || statisticalPulse.empty() || channelPulse.empty()) {
    *out = c;
    return true;
  }
  const std::size_t sps = static_cast<std::size_t>(s.samplesPerUi);
  const std::size_t length = channelPulse.size() + 32 * sps;
  std::vector<double> plus(length, 0.0), minus(length, 0.0);
  for (std::size_t i = 0; i < channelPulse.size(); ++i) {
    plus[i] = s.amplitude * channelPulse[i];
    minus[i] = -s.amplitude * channelPulse[i];
  }
  std::vector<double> yPlus, yMinus;
  if (!runFresh(lib, s, plus, &yPlus, error) || !runFresh(lib, s, minus, &yMinus, error))
    return false;
  std::vector<double> td(length);
  for (std::size_t i = 0; i < length; ++i) td[i] = (yPlus[i] - yMinus[i]) / (2.0 * s.amplitude);

  double peak = 0.0;
  for (double v : statisticalPulse) peak = std::max(peak, std::fabs(v));
  const int reach = static_cast<int>(sps);
  double best = HUGE_VAL;
  for (int shift = -reach; shift <= reach; ++shift) {
    double worst = 0.0;
    for (std::size_t i = 0; i < statisticalPulse.size(); ++i) {
      const long long j = static_cast<long long>(i) + shift;
      const double t = j >= 0 && j < static_cast<long long>(length) ? td[static_cast<std::size_t>(j)] : 0.0;
      worst = std::max(worst, std::fabs(t - statisticalPulse[i]));
    }
    if (worst < best) {
      best = worst;
      c.shiftRows = shift;
    }
  }
  c.statistical = statisticalPulse;
  c.timeDomain.assign(statisticalPulse.size(), 0.0);
  for (std::size_t i = 0; i < statisticalPulse.size(); ++i) {
    const long long j = static_cast<long long>(i) + c.shiftRows;
    if (j >= 0 && j < static_cast<long long>(length)) c.timeDomain[i] = td[static_cast<std::size_t>(j)];
  }
  c.difference = peak > 0.0 ? best / peak : HUGE_VAL;
  c.consistent = c.difference <= kConsistencyTolerance;
  c.ran = true;
  *out = std::move(c);
  return true;
}

}  // namespace amisim
