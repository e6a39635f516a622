// Conformance checks of an IBIS-AMI model library: each runs the model in a
// child process and judges one property of the interface.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/amisim/ami_file.h"
#include "tools/amisim/check/check_result.h"
#include "tools/amisim/check/test_link.h"

namespace amisim {

struct CheckContext {
  std::string libraryPath;  // absolute, so that a child may change directory
  std::string amiPath;
  bool amiRead = false;
  std::string amiError;  // why the .ami could not be read
  AmiFile ami;
  std::string defaults;  // parameter string with the .ami defaults
  TestLink link;         // NRZ at the model's level
  long rows = 0;
  std::vector<double> impulse;    // the link's impulse matrix, victim only
  std::vector<double> wave;       // the link's PRBS waveform
  std::vector<double> otherWave;  // another pattern, for a second instance
};

// Reads the .ami (a failure is reported by the checks, not here) and builds
// the stimuli.
CheckContext makeCheckContext(const std::string& libraryPath, const std::string& amiPath);

struct CheckDefinition {
  const char* id;
  const char* title;
  CheckResult (*run)(const CheckContext&);
};

const std::vector<CheckDefinition>& conformanceChecks();

// Runs one check in a child process in workDir; a crash or a hang becomes a
// failed check naming the signal or the time limit.
CheckResult runIsolated(const std::string& id, const std::string& title,
                        const std::function<CheckResult()>& check, double timeLimit,
                        const std::string& workDir);

}  // namespace amisim
