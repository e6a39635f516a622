// Whether the statistical and the time-domain flows of a model describe the
// same linear receiver: the pulse response measured through AMI_GetWave on
// fresh instances against the one AMI_Init returned.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/amisim/ami_library.h"

namespace amisim {

struct RunSetup;

constexpr double kConsistencyTolerance = 0.05;  // of the statistical pulse's peak
constexpr std::size_t kSettleUi = 64;           // UI of steady input before the step

struct ConsistencyCheck {
  bool ran = false;
  std::vector<double> statistical;  // [V/V] pulse from AMI_Init's impulse response
  std::vector<double> timeDomain;   // [V/V] from AMI_GetWave, shifted by shiftRows
  int shiftRows = 0;                // rows the time-domain pulse lags (removed above)
  double difference = 0.0;          // largest |timeDomain - statistical| at the UI-spaced
                                    // cursors of the statistical peak, over that peak
  double waveformDifference = 0.0;  // the same over every row (a DFE switches inside the UI)
  bool consistent = false;          // difference within kConsistencyTolerance
};

// The time-domain pulse: a fresh instance (AMI_Init, then AMI_GetWave) sees
// the channel's response to a step from -A to +A after kSettleUi UI of
// steady -A; its output less the level before the step, over 2A, is the
// step response, and that less itself one UI later the pulse response. A
// step, unlike an isolated pulse, leaves a decision-feedback equaliser's
// decisions right, so its feedback enters as the linear part it is meant to
// be. Compared with the statistical pulse at its UI-spaced cursors (what an
// eye is made of), at the shift within +-1 UI that fits best. false with a
// reason when a call fails.
bool checkConsistency(const AmiLibrary& lib, const RunSetup& s,
                      const std::vector<double>& statisticalPulse, ConsistencyCheck* out,
                      std::string* error);

}  // namespace amisim
