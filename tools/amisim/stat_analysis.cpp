/*
 * Turns an impulse response into its pulse response with a one-UI moving sum, then scans the rows
 * within half a UI of the pulse's largest magnitude for the widest worst-case eye. At each row the
 * eye is the level spacing times the cursor, less twice the amplitude times the victim's ISI and
 * the aggressors' pulses at whole-UI offsets; deterministic jitter makes each row also check its
 * neighbours and keep the worst.
 */
#include "tools/amisim/stat_analysis.h"

#include <algorithm>
#include <cmath>

namespace amisim {

std::vector<double> pulseResponse(const std::vector<double>& impulse, double dt, int sps) {
  if (impulse.empty() || sps < 1) return {};
  const std::size_t s = static_cast<std::size_t>(sps);
  std::vector<double> pulse(impulse.size() + s - 1, 0.0);
  double running = 0.0;  // sum of the last sps impulse values
  // The window adds each new sample and drops the one sps rows back, so the pulse runs sps - 1
  // rows past the impulse. Example: sps 2, impulse {1, 2, 3} gives dt x {1, 3, 5, 3}.
  for (std::size_t n = 0; n < pulse.size(); ++n) {
    if (n < impulse.size()) running += impulse[n];
    if (n >= s) running -= impulse[n - s];
    pulse[n] = dt * running;
  }
  return pulse;
}

namespace {

// sum of |pulse| at row +- k UI, k >= 1.
double isiAt(const std::vector<double>& pulse, std::size_t row, std::size_t sps) {
  double sum = 0.0;
  // Starting at row % sps visits every row a whole number of UI from row, on both sides.
  for (std::size_t r = row % sps; r < pulse.size(); r += sps)
    if (r != row) sum += std::fabs(pulse[r]);
  return sum;
}

// sum of |pulse| at row +- k UI, k >= 0.
double allAt(const std::vector<double>& pulse, std::size_t row, std::size_t sps) {
  double sum = 0.0;
  for (std::size_t r = row % sps; r < pulse.size(); r += sps) sum += std::fabs(pulse[r]);
  return sum;
}

}  // namespace

PulseAnalysis analysePulse(const std::vector<double>& impulse,
                           const std::vector<std::vector<double>>& aggressors, double dt, int sps,
                           int levels, double amplitude, double deterministicJitter) {
  PulseAnalysis a;
  a.pulse = pulseResponse(impulse, dt, sps);
  if (a.pulse.empty()) return a;
  std::size_t peakRow = 0;
  double peak = 0.0;
  for (std::size_t i = 0; i < a.pulse.size(); ++i) {
    // A non-finite sample leaves the result with valid false.
    if (!std::isfinite(a.pulse[i])) return a;
    if (std::fabs(a.pulse[i]) > peak) {
      peak = std::fabs(a.pulse[i]);
      peakRow = i;
    }
  }
  if (peak == 0.0) return a;
  const std::size_t s = static_cast<std::size_t>(sps);
  // Gap between adjacent levels: amplitude 1 gives 2 for NRZ and 2/3 for PAM4.
  const double spacing = 2.0 * amplitude / static_cast<double>(levels - 1);
  double bestEye = -HUGE_VAL;
  const std::size_t first = peakRow >= s / 2 ? peakRow - s / 2 : 0;
  const std::size_t last = std::min(peakRow + s / 2, a.pulse.size() - 1);
  std::vector<std::vector<double>> coupled;
  for (const std::vector<double>& g : aggressors) coupled.push_back(pulseResponse(g, dt, sps));
  auto eyeAt = [&](std::size_t row, double* isi, double* xt) {
    *isi = isiAt(a.pulse, row, s);
    *xt = 0.0;
    for (const std::vector<double>& c : coupled) *xt += allAt(c, row, s);
    // Every other symbol at its worst moves each eye edge by amplitude x (isi + xt), so the
    // opening loses twice that.
    return spacing * std::fabs(a.pulse[row]) - 2.0 * amplitude * (*isi + *xt);
  };
  // Deterministic jitter moves the data against the sampling instant by up
  // to half its peak-to-peak either way: the eye is the worst over that span.
  const std::size_t shift = static_cast<std::size_t>(
      std::lround(std::max(0.0, std::min(deterministicJitter, sps * dt)) / 2.0 / dt));
  for (std::size_t row = first; row <= last; ++row) {
    double isi = 0.0, xt = 0.0;
    double eye = eyeAt(row, &isi, &xt);
    for (std::size_t k = 1; k <= shift; ++k) {
      double i2 = 0.0, x2 = 0.0;
      // Before row 0 the pulse is 0: no opening there, only the ISI.
      eye = std::min(eye, row >= k ? eyeAt(row - k, &i2, &x2) : -2.0 * amplitude * (isi + xt));
      if (row + k < a.pulse.size()) eye = std::min(eye, eyeAt(row + k, &i2, &x2));
    }
    if (eye > bestEye) {
      bestEye = eye;
      a.cursorRow = row;
      a.isi = isi;
      a.crosstalk = xt;
    }
  }
  a.cursor = a.pulse[a.cursorRow];
  a.eyeHeight = bestEye;
  // Only as many precursors as fit before row 0 are kept.
  for (std::size_t k = 1; k <= 3 && k * s <= a.cursorRow; ++k)
    a.precursors.push_back(a.pulse[a.cursorRow - k * s]);
  for (std::size_t k = 1; k <= 6 && a.cursorRow + k * s < a.pulse.size(); ++k)
    a.postcursors.push_back(a.pulse[a.cursorRow + k * s]);
  a.valid = true;
  return a;
}

}  // namespace amisim
