// The report's link-analysis pictures, each a self-contained SVG element.
#pragma once

#include <string>

#include "tools/amisim/simulate.h"

namespace amisim {

// Statistical eye: density of the sampled value over the UI on a log colour
// scale, BER contours 1e-3 to 1e-15, the threshold and sampling phase.
std::string statEyeSvg(const RunSetup& s, const RunResult& r);
// BER against the threshold (vertical) and the sampling phase (horizontal),
// statistical and time-domain, with the target BER.
std::string verticalBathtubSvg(const RunSetup& s, const RunResult& r);
std::string horizontalBathtubSvg(const RunSetup& s, const RunResult& r);
// Insertion loss of the channel, and the model's response, against frequency.
std::string lossSvg(const RunSetup& s, const RunResult& r);
// Clock times around their fitted line, and data edges around the recovered clock.
std::string jitterSvg(const RunSetup& s, const RunResult& r);
// The recovered clock's phase over the run, with the lock time.
std::string phaseSvg(const RunResult& r);
// The pulse responses of the two flows side by side.
std::string consistencySvg(const RunSetup& s, const RunResult& r);
// Sent parameters and the model's outputs as HTML tables.
std::string parameterTables(const RunSetup& s, const RunResult& r);

}  // namespace amisim
