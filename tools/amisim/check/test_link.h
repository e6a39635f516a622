// The link the checks and the golden data drive a model with: a channel made
// of a flight delay and a cascade of one-pole low-pass sections, and PRBS
// symbols through it. Only additions and multiplications are used, so the
// data comes out bit for bit the same on every IEEE-754 machine.
#pragma once

#include <cstdint>
#include <vector>

namespace amisim {

struct TestLink {
  double ui = 200e-12;         // symbol time [s]
  int samplesPerUi = 32;       // samples per UI
  int levels = 2;              // 2 NRZ, 4 PAM4
  double amplitude = 0.4;      // peak transmitter level [V]
  int poles = 4;               // one-pole sections in the cascade
  double poleFactor = 0.875;   // each section's feedback factor per sample
  int delaySamples = 32;       // flight delay [samples]
  int rowsUi = 64;             // impulse response length [UI]
  int aggressors = 0;          // crosstalk columns beside the victim
  std::uint32_t seed = 0x7Fu;  // PRBS seed; aggressor k uses seed + k
};

double sampleInterval(const TestLink& link);

// Impulse matrix as AMI_Init takes it: the victim column, then each
// aggressor's, rows x (aggressors + 1) values [1/s].
std::vector<double> linkImpulseMatrix(const TestLink& link, long* rows);

// The waveform at the receiver for `symbols` UIs of PRBS7 (levels from the
// link), aggressors' own patterns added [V].
std::vector<double> linkWaveform(const TestLink& link, std::size_t symbols);

}  // namespace amisim
