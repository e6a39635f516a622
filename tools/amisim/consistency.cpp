/*
 * Checks whether a model's time-domain flow matches the pulse response of its statistical flow. A
 * fresh instance is initialised with the run's impulse matrix and parameters and fed a settled
 * step through getWave, block by block, and then closed. The output step becomes a one-UI pulse
 * response. That pulse is aligned with the statistical pulse by trying every row shift within one
 * UI. The result records the best worst-case error at the UI-spaced cursors and over all rows,
 * both as fractions of the statistical peak.
 */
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
  // Columns are laid end to end, victim first, giving the column-major matrix that init takes.
  for (const std::vector<double>& c : s.channel.columns) matrix.insert(matrix.end(), c.begin(), c.end());
  std::vector<char> parameters(s.parameters.begin(), s.parameters.end());
  // The parameter string is copied and NUL-terminated because init takes a writable char pointer.
  parameters.push_back('\0');
  char* params = nullptr;
  char* msg = nullptr;
  void* memory = nullptr;
  const long rows = static_cast<long>(s.channel.columns[0].size());
  const long status = lib.init(matrix.data(), rows, static_cast<long>(s.channel.columns.size() - 1),
                               s.sampleInterval, s.ui, parameters.data(), &params, &memory, &msg);
  if (status != 1) {
    *error = "AMI_Init of the consistency check returned " + std::to_string(status);
    // Init may have allocated memory even when it fails, so that memory is released before
    // returning.
    if (memory != nullptr) lib.close(memory);
    return false;
  }
  const std::size_t block = static_cast<std::size_t>(s.blockSize);
  std::vector<double> clocks(block + 1);
  // The last block may be shorter; for example 5000 samples in blocks of 1024 end with 904.
  for (std::size_t at = 0; at < wave.size(); at += block) {
    const std::size_t n = std::min(block, wave.size() - at);
    std::fill(clocks.begin(), clocks.end(), -1.0);
    // getWave works in place, so wave holds the model's output once the loop ends.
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

bool checkConsistency(const AmiLibrary& lib, const RunSetup& s,
                      const std::vector<double>& statisticalPulse, ConsistencyCheck* out,
                      std::string* error) {
  ConsistencyCheck c;
  // Without getWave or a statistical pulse there is nothing to compare: the result keeps ran
  // false, and the call still succeeds.
  if (lib.getWave == nullptr || statisticalPulse.empty()) {
    *out = c;
    return true;
  }
  // The channel's output for symbols at -A forever, then +A from row `at` on:
  // settled before the step, so the model starts from a steady state.
  const std::size_t sps = static_cast<std::size_t>(s.samplesPerUi);
  const std::size_t at = kSettleUi * sps;
  const std::vector<double>& h = s.channel.columns[0];
  // Covers the settling time, the whole impulse response after the step, and 32 more UI.
  const std::size_t length = at + h.size() + 32 * sps;
  double settled = 0.0;
  // settled is the area of h, that is the channel's DC gain. Before the step the wave is -A times
  // settled; once the step has fully passed, A times (2 settled - settled) = +A times settled.
  for (double v : h) settled += v * s.sampleInterval;
  std::vector<double> wave(length);
  double step = 0.0;  // the channel's step response so far
  for (std::size_t i = 0; i < length; ++i) {
    if (i >= at && i - at < h.size()) step += h[i - at] * s.sampleInterval;
    wave[i] = s.amplitude * (2.0 * step - settled);
  }
  std::vector<double> y;
  if (!runFresh(lib, s, wave, &y, error)) return false;
  // Step response of unit amplitude from 0, then the pulse of one UI.
  const double before = y[at - 1];
  std::vector<double> td(length - at);
  for (std::size_t i = 0; i < td.size(); ++i) {
    // g is the unit step response, and subtracting the same response one UI earlier leaves the
    // response to a one-UI pulse; with 32 samples per UI, td[40] = g[40] - g[8].
    const double g = (y[at + i] - before) / (2.0 * s.amplitude);
    const double gEarlier = i >= sps ? (y[at + i - sps] - before) / (2.0 * s.amplitude) : 0.0;
    td[i] = g - gEarlier;
  }
  // The cursors the eye is made of: UI-spaced from the statistical peak.
  std::size_t cursor = 0;
  double peak = 0.0;
  // The cursor is the first row of largest magnitude, because ties do not replace an earlier peak.
  for (std::size_t i = 0; i < statisticalPulse.size(); ++i)
    if (std::fabs(statisticalPulse[i]) > peak) {
      peak = std::fabs(statisticalPulse[i]);
      cursor = i;
    }
  // Rows outside the measured pulse read as zero, so shifts near the ends compare against silence.
  auto tdAt = [&](std::size_t i, int shift) {
    const long long j = static_cast<long long>(i) + shift;
    return j >= 0 && j < static_cast<long long>(td.size()) ? td[static_cast<std::size_t>(j)] : 0.0;
  };
  const int reach = static_cast<int>(sps);
  double best = HUGE_VAL;
  // Tries every shift from -1 UI to +1 UI; because the test is strict, a tie keeps the earliest
  // shift.
  for (int shift = -reach; shift <= reach; ++shift) {
    double worst = 0.0;
    // Visits every row that lies a whole number of UI from the peak; for example cursor 100 with
    // 32 samples per UI gives 4, 36, 68, 100 and so on.
    for (std::size_t i = cursor % sps; i < statisticalPulse.size(); i += sps)
      worst = std::max(worst, std::fabs(tdAt(i, shift) - statisticalPulse[i]));
    if (worst < best) {
      best = worst;
      c.shiftRows = shift;
    }
  }
  c.statistical = statisticalPulse;
  c.timeDomain.assign(statisticalPulse.size(), 0.0);
  double anywhere = 0.0;
  for (std::size_t i = 0; i < statisticalPulse.size(); ++i) {
    c.timeDomain[i] = tdAt(i, c.shiftRows);
    anywhere = std::max(anywhere, std::fabs(c.timeDomain[i] - statisticalPulse[i]));
  }
  // A zero peak gives HUGE_VAL, so such a model is never reported consistent.
  c.difference = peak > 0.0 ? best / peak : HUGE_VAL;
  c.waveformDifference = peak > 0.0 ? anywhere / peak : HUGE_VAL;
  c.consistent = c.difference <= kConsistencyTolerance;
  c.ran = true;
  *out = std::move(c);
  return true;
}

}  // namespace amisim
