// Test configurations with golden data: the files they consist of, a run of
// a model on their inputs, and the replay that compares a run with the data.
#pragma once

#include <string>
#include <vector>

#include "tools/amisim/ami_library.h"
#include "tools/amisim/check/check_result.h"
#include "tools/amisim/check/ibis_file.h"

namespace amisim {

using Columns = std::vector<std::vector<double>>;

// Whitespace-separated numbers, one row per line; lines starting with '|'
// or '#' are skipped. Every row must have the same number of columns.
bool readNumberColumns(const std::string& path, Columns* out, std::string* error);
// Rows of %.17g numbers, which read back bit for bit.
std::string numberColumnsText(const Columns& columns);

struct TestParameters {
  double sampleInterval = 0.0;  // [s]
  double symbolTime = 0.0;      // [s]
  long rows = 0;                // impulse response rows
  long aggressors = 0;
  long waveSize = 0;            // samples per AMI_GetWave call; 0 for statistical configurations
  std::string modelParameters;  // the parameter string sent to AMI_Init, as written
};

std::string testParametersText(const TestParameters& p, const std::string& comment);
bool parseTestParameters(const std::string& text, TestParameters* out, std::string* error);

struct ConfigurationOutputs {
  Columns impulse;            // the impulse matrix after AMI_Init
  std::string parametersOut;  // AMI_Init's, or the last AMI_GetWave's in the time domain
  std::vector<double> wave;   // AMI_GetWave's output; empty for statistical runs
};

// AMI_Init on the impulse columns, then (with a waveform) AMI_GetWave in
// blocks of waveSize; false with a reason when the model refuses.
bool runConfiguration(const AmiLibrary& lib, const TestParameters& p, const Columns& impulse,
                      const std::vector<double>* wave, ConfigurationOutputs* out,
                      std::string* error);

struct GoldenTolerance {
  bool exact = true;     // bit for bit; otherwise the absolute bounds below
  double wave = 1e-6;    // [V]
  double impulse = 1e3;  // [1/s]
};

// Replays one [AMI Test Configuration] with the library and compares with
// its golden files. Runs in the calling process.
CheckResult replayConfiguration(const AmiTestConfiguration& test, const std::string& ibisDirectory,
                                const std::string& libraryPath, const GoldenTolerance& tolerance);

}  // namespace amisim
