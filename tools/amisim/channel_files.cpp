/*
 * Loads one lane of a link from a file onto the run's time grid. loadLaneFile picks the reader by
 * file name. A .sNp file goes through loadTouchstone, which reads the S-parameters, chooses the
 * through ports, extracts an impulse at dt and appends warnings for non-passive, non-causal or
 * band-limited data. Any other file is read as impulse CSV, checked for its span and resampled to
 * dt.
 */
#include "tools/amisim/channel_files.h"

#include <cmath>
#include <cstdio>

#include "tools/amisim/sparam_impulse.h"
#include "tools/amisim/touchstone.h"

namespace amisim {

namespace {

constexpr double kMaxImpulseRows = 8388608;  // rows of the run's interval one file may span
constexpr double kPassivityTolerance = 1e-3;  // power gain above 1 tolerated as rounding
constexpr double kCausalityTolerance = 1e-3;  // energy share at negative times tolerated

// Takes up to three doubles and the format uses as many as it names, so a port number is printed
// with %.0f.
std::string format(const char* fmt, double a, double b = 0.0, double c = 0.0) {
  char text[256];
  std::snprintf(text, sizeof text, fmt, a, b, c);
  return text;
}

bool loadTouchstone(const LaneSpec& spec, double dt, double nyquist, const std::string& portOrder,
                    Channel* out, std::vector<std::string>* warnings, std::string* error) {
  SParameters s;
  if (!readTouchstone(spec.path, &s, error)) return false;
  PortSelection four, sel;
  fourPortOrder(portOrder, &four);
  // Without listed ports, the selection follows from the file's port count and the four-port
  // order.
  if (spec.ports.empty()) {
    if (!defaultSelection(s.ports, four, &sel, error)) {
      *error = spec.path + ": " + *error;
      return false;
    }
  } else if (!parsePortList(spec.ports, &sel)) {
    *error = spec.path + ": ports '" + spec.ports +
             "' must be IN,OUT or INP,INN,OUTP,OUTN (1-based)";
    return false;
  }
  std::vector<std::complex<double>> h;
  if (!throughResponse(s, sel, &h, error)) {
    *error = spec.path + ": " + *error;
    return false;
  }
  const PassivityCheck p = checkPassivity(s);
  // A power gain up to 1.001 counts as rounding; above it the data is still used, with a warning.
  if (p.worstGain > 1.0 + kPassivityTolerance)
    warnings->push_back(spec.path + format(": not passive: driven at port %.0f, the network gives "
                                           "back %.4g times the power it receives at %.4g GHz",
                                           p.port, p.worstGain, p.frequency / 1e9));
  ImpulseExtraction x;
  if (!impulseFromResponse(s.frequencies, h, dt, &x, error)) {
    *error = spec.path + ": " + *error;
    return false;
  }
  // Energy before t = 0 above 0.1 % draws a warning; the extraction has already removed it.
  if (x.nonCausalShare > kCausalityTolerance)
    warnings->push_back(spec.path + format(": not causal: %.3g %% of the response's energy comes "
                                           "before t = 0 and was removed",
                                           100.0 * x.nonCausalShare));
  // Data ending below the run's Nyquist frequency is still used, with a warning.
  if (s.frequencies.back() < nyquist)
    warnings->push_back(spec.path + format(": the data ends at %.4g GHz, below the run's Nyquist "
                                           "frequency (%.4g GHz); the response above is windowed "
                                           "to zero",
                                           s.frequencies.back() / 1e9, nyquist / 1e9));
  Channel c;
  c.sampleInterval = dt;
  c.columns.push_back(std::move(x.impulse));
  // Names the through for the report: SDD21 for a differential pair, else S<out><in>, so ports 1
  // -> 2 give S21.
  const std::string through =
      sel.differential
          ? "SDD21 of ports " + std::to_string(sel.inP) + "," + std::to_string(sel.inN) + " -> " +
                std::to_string(sel.outP) + "," + std::to_string(sel.outN)
          : "S" + std::to_string(sel.outP) + std::to_string(sel.inP);
  c.description = spec.path + " (" + through +
                  format(", %.4g to %.4g GHz, %.4g ns delay)", s.frequencies.front() / 1e9,
                         s.frequencies.back() / 1e9, x.delay * 1e9);
  *out = std::move(c);
  return true;
}

}  // namespace

LaneSpec splitLaneSpec(const std::string& spec) {
  LaneSpec s;
  s.path = spec;
  // The last colon splits off ports only when a tail follows and that tail is all digits and
  // commas. 'ch.s4p:1,3,2,4' splits, while 'C:file' and 'ch.s2p:' stay whole paths.
  const std::size_t colon = spec.rfind(':');
  if (colon == std::string::npos || colon + 1 >= spec.size()) return s;
  const std::string tail = spec.substr(colon + 1);
  if (tail.find_first_not_of("0123456789,") != std::string::npos) return s;
  s.path = spec.substr(0, colon);
  s.ports = tail;
  return s;
}

bool isTouchstoneName(const std::string& path) { return touchstonePortsFromName(path) > 0; }

bool loadLaneFile(const LaneSpec& spec, double dt, double nyquist, const std::string& portOrder,
                  Channel* out, std::vector<std::string>* warnings, std::string* error) {
  if (isTouchstoneName(spec.path))
    return loadTouchstone(spec, dt, nyquist, portOrder, out, warnings, error);
  // A CSV gives all its columns, so a port list on one is an error.
  if (!spec.ports.empty()) {
    *error = spec.path + ": ports are named for Touchstone files (.sNp) only";
    return false;
  }
  Channel raw;
  if (!readImpulseCsv(spec.path, &raw, error)) return false;
  // The file's span counted in rows of the run's grid; the negated test below also rejects a NaN
  // span.
  const double rows = raw.sampleInterval * static_cast<double>(raw.columns[0].size() - 1) / dt;
  if (!(rows < kMaxImpulseRows)) {
    *error = spec.path + ": the impulse response spans more than 8388608 rows of the run's "
             "sample interval";
    return false;
  }
  const std::string description = raw.description;
  *out = resampleChannel(raw, dt);
  out->description = description;
  return true;
}

}  // namespace amisim
