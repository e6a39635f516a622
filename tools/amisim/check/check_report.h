// The results of `amisim check` as a table for people and as JSON.
#pragma once

#include <string>
#include <vector>

#include "tools/amisim/check/check_result.h"

namespace amisim {

struct CheckReport {
  std::string model;  // the model's name
  std::string libraryPath;
  std::string amiPath;
  std::string ibisPath;        // empty when checked without an .ibs
  int testConfigurations = 0;  // [AMI Test Configuration] blocks the .ibs holds for the model
  std::vector<CheckResult> results;
};

std::string checkTable(const CheckReport& report);
std::string checkJson(const CheckReport& report);
bool anyFailed(const CheckReport& report);

}  // namespace amisim
