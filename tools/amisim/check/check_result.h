// The outcome of one check: a verdict, one line of evidence and the details
// behind it; and its JSON form, which also carries it out of a child process.
#pragma once

#include <string>
#include <vector>

namespace amisim {

enum class Verdict { Pass, Warning, Fail, Skipped };

struct CheckResult {
  std::string id;     // short name, e.g. "block-size"
  std::string title;  // what is checked, one line
  Verdict verdict = Verdict::Pass;
  std::string evidence;              // one line
  std::vector<std::string> details;  // further lines, shown under warnings and failures
  double seconds = 0.0;              // wall time of the check
  std::size_t failureDetails = 0;    // details before this index are failures (not serialised)
};

const char* verdictName(Verdict v);

std::string toJsonText(const CheckResult& r);
// false when the text is not a check result.
bool fromJsonText(const std::string& text, CheckResult* out);

// Raises the verdict to at least v (Pass < Warning < Fail).
void worsen(CheckResult* r, Verdict v);

// Adds a finding of severity v: raises the verdict and files the text, failures
// ahead of warnings, so that details.front() names the worst.
void addFinding(CheckResult* r, Verdict v, const std::string& text);

}  // namespace amisim
