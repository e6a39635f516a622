// Lanes of a link read from files: the victim from --channel and each
// aggressor from --fext / --next, as impulse CSVs or Touchstone files, put on
// the run's time grid.
#pragma once

#include <string>
#include <vector>

#include "tools/amisim/channel.h"

namespace amisim {

// A file with optional ports: "FILE" or "FILE:1,2" / "FILE:1,2,3,4".
struct LaneSpec {
  std::string path;
  std::string ports;  // empty: the file's default through
};
LaneSpec splitLaneSpec(const std::string& spec);

// True for a name ending in .sNp (Touchstone).
bool isTouchstoneName(const std::string& path);

// One or more impulse responses on the grid of dt [s]: a CSV gives its
// columns as they are (resampled), a Touchstone file its one through
// response (portOrder: "1-3/2-4" or "1-2/3-4" for four-port files).
// Warnings (non-passive or non-causal data, a band edge below the run's
// Nyquist frequency) are appended; false with a reason.
bool loadLaneFile(const LaneSpec& spec, double dt, double nyquist, const std::string& portOrder,
                  Channel* out, std::vector<std::string>* warnings, std::string* error);

}  // namespace amisim
