/*
 * Turns a CheckReport into the two outputs of `amisim check`: a fixed-column text table and an
 * indented JSON document. checkTable writes the header paths, one row per result, the detail lines
 * under warnings and failures, and a closing count by verdict. checkJson reuses each result's own
 * JSON form from toJsonText and adds an overall pass flag from anyFailed, so both outputs agree on
 * what counts as a failure.
 */
#include "tools/amisim/check/check_report.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace amisim {

namespace {

constexpr std::size_t kIdWidth = 35;

std::string padded(const std::string& text, std::size_t width) {
  // Text at or past the width keeps one trailing space so columns never run together; e.g.
  // "warning" (7 characters) at width 9 gets two spaces.
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

}  // namespace

bool anyFailed(const CheckReport& report) {
  for (const CheckResult& r : report.results)
    if (r.verdict == Verdict::Fail) return true;
  return false;
}

std::string checkTable(const CheckReport& report) {
  std::string out = "model    " + report.model + "\nlibrary  " + report.libraryPath + "\n";
  if (!report.amiPath.empty()) out += "ami      " + report.amiPath + "\n";
  if (!report.ibisPath.empty()) {
    out += "ibis     " + report.ibisPath + "\n";
    if (report.testConfigurations == 0)
      out += "         (no [AMI Test Configuration] blocks: the keyword needs [IBIS Ver] 8.0)\n";
  }
  out += "\n" + padded("check", kIdWidth) + padded("verdict", 9) + "evidence\n";
  // Indexed by the enum's order (Pass 0, Warning 1, Fail 2, Skipped 3), so the summary must read
  // each count through the same cast.
  int counts[4] = {0, 0, 0, 0};
  for (const CheckResult& r : report.results) {
    ++counts[static_cast<int>(r.verdict)];
    out += padded(r.id, kIdWidth) + padded(verdictName(r.verdict), 9) + r.evidence + "\n";
    if (r.verdict != Verdict::Warning && r.verdict != Verdict::Fail) continue;
    // A detail equal to the evidence is skipped, since the evidence is often details.front() and
    // is already on the row.
    for (const std::string& d : r.details)
      if (d != r.evidence) out += std::string(kIdWidth + 9, ' ') + "- " + d + "\n";
  }
  char line[160];
  std::snprintf(line, sizeof line,
                "\n%zu checks: %d passed, %d with a warning, %d failed, %d skipped\n",
                report.results.size(), counts[static_cast<int>(Verdict::Pass)],
                counts[static_cast<int>(Verdict::Warning)], counts[static_cast<int>(Verdict::Fail)],
                counts[static_cast<int>(Verdict::Skipped)]);
  return out + line;
}

std::string checkJson(const CheckReport& report) {
  nlohmann::json checks = nlohmann::json::array();
  for (const CheckResult& r : report.results)
    checks.push_back(nlohmann::json::parse(toJsonText(r)));
  nlohmann::json j = {{"model", report.model},        {"library", report.libraryPath},
                      {"ami", report.amiPath},        {"ibis", report.ibisPath},
                      {"passed", !anyFailed(report)}, {"checks", checks}};
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace amisim
