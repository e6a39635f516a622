// The outcome of one check: a verdict, one line of evidence and the details
// behind it; and its JSON form, which also carries it out of a child process.
#pragma once

#include <string>
#include <vector>

namespace amisim {

enum class Verdict { Pass, Warning, Fail, Skipped };

struct CheckResult {
  std::string id;       // short name, e.g. "block-size"
  std::string title;    // what is checked, one line
  Verdict verdict = Verdict::Pass;
  std::string evidence;              // one line
  std::vector<std::string> details;  // further lines, shown under warnings and failures
  double seconds = 0.0;              // wall time of the check
};

const char* verdictName(Verdict v);

std::string toJsonText(const CheckResult& r);
// false when the text is not a check result.
bool fromJsonText(const std::string& text, CheckResult* out);

// Raises the verdict to at least v (Pass < Warning < Fail).
void worsen(CheckResult* r, Verdict v);

}  // namespace amisim
