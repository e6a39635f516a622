// Calls into a loaded model that record everything a check judges: status,
// messages, returned parameters, waveforms and clock times with their faults.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/amisim/ami_library.h"

namespace amisim {

struct InitCall {
  long status = 0;
  void* memory = nullptr;         // AMI_memory; the caller closes it
  std::string message;            // copied; empty when none
  std::string parametersOut;      // copied; empty when none
  bool parametersOutSet = false;  // the model set AMI_parameters_out
  std::vector<double> impulse;    // the impulse matrix after the call
};

// AMI_Init on a copy of `matrix` (rows x (aggressors + 1) values).
InitCall callInit(const AmiLibrary& lib, const std::vector<double>& matrix, long rows,
                  long aggressors, double sampleInterval, double ui, const std::string& parameters);

// AMI_Init followed straight away by AMI_Close.
InitCall initAndClose(const AmiLibrary& lib, const std::vector<double>& matrix, long rows,
                      long aggressors, double sampleInterval, double ui,
                      const std::string& parameters);

// One instance's time-domain run over an input waveform, fed in steps so that
// runs of several instances can be interleaved.
struct WaveStream {
  const AmiLibrary* lib = nullptr;
  void* memory = nullptr;
  const std::vector<double>* input = nullptr;
  double sampleInterval = 0.0;      // [s]
  double clockSlack = 0.0;          // how far a clock time may lie outside its block [s]
  std::size_t position = 0;         // samples already handed to the model
  std::vector<double> wave;         // the model's output, block after block
  std::vector<double> clockTimes;   // every clock time returned, in order [s]
  std::vector<std::string> faults;  // interface faults seen, first few only
  std::string parametersOut;        // after the last call
  long calls = 0;
  long failedCalls = 0;                // calls returning 0
  std::vector<double> buffer, clocks;  // scratch, reused between calls
};

WaveStream startWave(const AmiLibrary& lib, void* memory, const std::vector<double>& input,
                     double sampleInterval, double ui);
// Hands the next min(n, remaining) samples to AMI_GetWave; false when none remain.
bool stepWave(WaveStream* s, std::size_t n);
// The whole input in blocks whose sizes cycle through `blocks`.
void runWave(WaveStream* s, const std::vector<std::size_t>& blocks);

// Whether two vectors hold the same bits (so -0.0 and NaN patterns count);
// when not, *firstDifference is the first index that differs (or the shorter
// size).
bool sameBits(const std::vector<double>& a, const std::vector<double>& b,
              std::size_t* firstDifference);

}  // namespace amisim
