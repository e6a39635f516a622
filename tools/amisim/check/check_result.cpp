/*
 * Names each Verdict, ranks it by severity, merges findings into a CheckResult, and converts
 * results to and from single-line JSON. Severity puts Skipped below Pass, so worsen and addFinding
 * can raise a result to Warning or Fail but never to Skipped. addFinding keeps failures at the
 * front of details by counting them in failureDetails. fromJsonText reads back what toJsonText
 * writes, except failureDetails, which stays 0.
 */
#include "tools/amisim/check/check_result.h"

#include <nlohmann/json.hpp>

namespace amisim {

namespace {

int severity(Verdict v) {
  switch (v) {
    case Verdict::Skipped:
      return 0;
    case Verdict::Pass:
      return 1;
    case Verdict::Warning:
      return 2;
    case Verdict::Fail:
      return 3;
  }
  // Reached only for a value outside the four enumerators, which is ranked as the worst.
  return 3;
}

}  // namespace

const char* verdictName(Verdict v) {
  switch (v) {
    case Verdict::Pass:
      return "pass";
    case Verdict::Warning:
      return "warning";
    case Verdict::Fail:
      return "fail";
    case Verdict::Skipped:
      return "skipped";
  }
  return "fail";
}

void worsen(CheckResult* r, Verdict v) {
  if (severity(v) > severity(r->verdict)) r->verdict = v;
}

void addFinding(CheckResult* r, Verdict v, const std::string& text) {
  worsen(r, v);
  if (v != Verdict::Fail) {
    r->details.push_back(text);
    return;
  }
  // E.g. details [W1] plus failure F1 give [F1, W1] with failureDetails 1; a second failure F2
  // lands at index 1, giving [F1, F2, W1].
  r->details.insert(r->details.begin() + static_cast<std::ptrdiff_t>(r->failureDetails), text);
  ++r->failureDetails;
}

std::string toJsonText(const CheckResult& r) {
  nlohmann::json j = {{"id", r.id},
                      {"title", r.title},
                      {"verdict", verdictName(r.verdict)},
                      {"evidence", r.evidence},
                      {"details", r.details},
                      {"seconds", r.seconds}};
  // Model messages may hold any bytes; replace what is not UTF-8 rather than fail.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool fromJsonText(const std::string& text, CheckResult* out) {
  // Parsing without exceptions yields a discarded value for malformed text instead of throwing.
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  try {
    CheckResult r;
    r.id = j.at("id").get<std::string>();
    r.title = j.at("title").get<std::string>();
    const std::string v = j.at("verdict").get<std::string>();
    // Any verdict name other than the three listed reads back as Fail.
    r.verdict = v == "pass"      ? Verdict::Pass
                : v == "warning" ? Verdict::Warning
                : v == "skipped" ? Verdict::Skipped
                                 : Verdict::Fail;
    r.evidence = j.at("evidence").get<std::string>();
    r.details = j.at("details").get<std::vector<std::string>>();
    r.seconds = j.at("seconds").get<double>();
    *out = std::move(r);
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace amisim
