// Prints what the host reads from a Touchstone file, as JSON, so that a test
// can hold it against another reader: ports, reference impedance,
// frequencies [Hz] and S[to][from] as [re, im] pairs, frequency after
// frequency.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/amisim/touchstone.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: touchstone_dump FILE.sNp\n");
    return 2;
  }
  amisim::SParameters s;
  std::string error;
  if (!amisim::readTouchstone(argv[1], &s, &error)) {
    std::fprintf(stderr, "touchstone_dump: %s\n", error.c_str());
    return 1;
  }
  nlohmann::json j;
  j["ports"] = s.ports;
  j["reference_impedance"] = s.referenceImpedance;
  j["frequencies"] = s.frequencies;
  nlohmann::json values = nlohmann::json::array();
  for (const std::complex<double>& v : s.values) values.push_back({v.real(), v.imag()});
  j["s"] = values;
  j["notes"] = s.notes;
  std::printf("%s\n", j.dump().c_str());
  return 0;
}
