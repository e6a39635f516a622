// The link both flows simulate: the passive channel from the transmitter pad
// to the receiver input, the aggressors coupling into it, the transmitter in
// front of it and the impairments on the way. The statistical flow and the
// time-domain flow read the same record, so they describe the same link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace amisim {

enum class CrosstalkKind {
  Fext,  // far end: the aggressor's transmitter sits at the victim's transmitter end
  Next,  // near end: the aggressor's transmitter sits at the victim's receiver end
};

// One aggressor: a neighbouring lane whose transmitter sends its own data.
// Its transmitter is like the victim's: same swing, FFE, rise time and jitter
// settings, but an independent pattern.
struct Aggressor {
  std::vector<double> impulse;  // coupled response at the victim's receiver [1/s], rows of
                                // Link::sampleInterval from the victim's time origin
  CrosstalkKind kind = CrosstalkKind::Fext;
  std::uint32_t patternSeed = 1;  // seed of its PRBS (same order as the victim's), never 0;
                                  // differs from every other lane's
  std::string source;             // where it came from, for reports (file, port pair, column)
};

// Transmitter feed-forward equaliser, symbol spaced. The taps are normalised
// to the swing: sum of |taps| is 1, so the largest transition reaches
// +-amplitude and equalisation lowers the low-frequency level instead of
// raising the peak.
struct TxFfe {
  std::vector<double> taps = {1.0};  // [V/V], earliest first; taps[mainTap] is the main cursor
  int mainTap = 0;                   // index of the main cursor (0-based): the precursor count
};

// Transmitter jitter, applied to the edge times of the stimulus.
struct TxJitter {
  double rjRms = 0.0;        // random jitter, Gaussian [s rms], independent per edge
  double sjAmplitude = 0.0;  // sinusoidal jitter amplitude [s peak], 0: none
  double sjFrequency = 0.0;  // sinusoidal jitter frequency [Hz]
  double dcd = 0.0;          // duty-cycle distortion [s peak-to-peak]: rising edges (to a
                             // higher level) late by dcd / 2, falling edges early by dcd / 2
  std::uint32_t rjSeed = 1;  // seed of the random jitter generator, never 0
};

struct Link {
  double symbolRate = 0.0;      // [Bd], one UI = 1 / symbolRate
  int levels = 2;               // 2 (NRZ, 1 bit per symbol) or 4 (PAM4, 2 bits per symbol)
  int samplesPerUi = 32;        // rows of the impulse responses per UI
  double sampleInterval = 0.0;  // [s] between impulse rows: 1 / (symbolRate x samplesPerUi)
  double amplitude = 0.0;       // [V] peak transmitter level: the outer levels are
                                // +-amplitude (PAM4 inner levels +-amplitude / 3)
  std::vector<double> victim;   // victim through response [1/s], transmitter not included,
                                // channel delay kept (row 0 is the transmitted edge's time)
  std::vector<Aggressor> aggressors;
  std::uint32_t victimSeed = 0xFFFFFFFFu;  // seed of the victim's PRBS, never 0
  TxFfe ffe;
  double riseTime = 0.0;  // transmitter edge, 20 % to 80 % of the step [s]; 0: ideal step
  TxJitter jitter;
  double rxNoiseRms = 0.0;  // Gaussian noise at the receiver input [V rms], white over the
                            // simulation bandwidth (1 / (2 sampleInterval))
  std::uint32_t noiseSeed = 1;  // seed of the noise generator, never 0
};

}  // namespace amisim
