// Whether the statistical and the time-domain flows of a model describe the
// same linear receiver: the pulse response measured through AMI_GetWave on
// fresh instances against the one AMI_Init returned.
#pragma once

#include <string>
#include <vector>

#include "tools/amisim/ami_library.h"

namespace amisim {

struct RunSetup;

constexpr double kConsistencyTolerance = 0.05;  // of the statistical pulse's peak

struct ConsistencyCheck {
  bool ran = false;
  std::vector<double> statistical;  // [V/V] pulse from AMI_Init's impulse response
  std::vector<double> timeDomain;   // [V/V] from AMI_GetWave, shifted by shiftRows
  int shiftRows = 0;                // rows the time-domain pulse lags (removed above)
  double difference = 0.0;          // largest |timeDomain - statistical| / statistical peak
  bool consistent = false;          // difference within kConsistencyTolerance
};

// The time-domain pulse: the channel's response to one UI at +A and at -A
// through two fresh instances (AMI_Init then AMI_GetWave), half their
// difference over A, which keeps the odd (linear) part and drops offsets.
// Compared with the statistical pulse at the shift within +-1 UI that fits
// best. false with a reason when a call fails.
bool checkConsistency(const AmiLibrary& lib, const RunSetup& s, const std::vector<double>& channelPulse,
                      const std::vector<double>& statisticalPulse, ConsistencyCheck* out,
                      std::string* error);

}  // namespace amisim
