// Touchstone files (versions 1.x and 2.0): S-parameters of an n-port over
// frequency, and the through responses a link simulation takes from them.
#pragma once

#include <complex>
#include <cstddef>
#include <string>
#include <vector>

namespace amisim {

struct SParameters {
  int ports = 0;
  std::vector<double> frequencies;  // [Hz], strictly rising
  std::vector<std::complex<double>> values;  // per frequency a ports x ports matrix, row
                                             // (receiving port) after row: S[to][from]
  double referenceImpedance = 50.0;  // [ohm], of port 1 (the others are reported if different)
  std::vector<std::string> notes;    // what a reader should know: a dropped noise block, ...

  // S[to][from] at frequency index f; ports 0-based.
  std::complex<double> at(std::size_t f, int to, int from) const {
    const std::size_t n = static_cast<std::size_t>(ports);
    return values[f * n * n + static_cast<std::size_t>(to) * n + static_cast<std::size_t>(from)];
  }
};

// The port count a file name declares (".s4p" -> 4, case ignored); 0 when the
// name has no such extension.
int touchstonePortsFromName(const std::string& path);

// Parses Touchstone text. ports: the count the file name declares (0: none;
// a version 2.0 file states its own). Formats RI, MA and DB, units Hz to
// GHz, full, lower and upper matrices; noise data is skipped. false with a
// reason, line number included.
bool parseTouchstone(const std::string& text, int ports, SParameters* out, std::string* error);
bool readTouchstone(const std::string& path, SParameters* out, std::string* error);

// The through response a lane takes from a network, ports 1-based as in the
// file: single-ended (in, out: S[out][in]) or differential (SDD21 from the
// pair inP/inN to the pair outP/outN).
struct PortSelection {
  bool differential = false;
  int inP = 1, inN = 0, outP = 2, outN = 0;
};

// The two conventions of four-port files: "1-3/2-4" (lines 1->3 and 2->4,
// the near end on ports 1 and 2) and "1-2/3-4" (lines 1->2 and 3->4).
// false for another text.
bool fourPortOrder(const std::string& text, PortSelection* out);

// "IN,OUT" or "INP,INN,OUTP,OUTN", 1-based; false for another form.
bool parsePortList(const std::string& text, PortSelection* out);

// The default through: S21 of a two-port, SDD21 of a four-port in the given
// order; false with a reason for other port counts (name the ports then).
bool defaultSelection(int ports, const PortSelection& fourPort, PortSelection* out,
                      std::string* error);

// The through response at each frequency of the network; false with a
// reason when a port lies outside the network.
bool throughResponse(const SParameters& s, const PortSelection& sel,
                     std::vector<std::complex<double>>* out, std::string* error);

// Passivity check of the whole network: the largest power a port gives back
// for a unit power sent in (sum over the column of |S|^2), and where. A
// passive network stays at or below 1.
struct PassivityCheck {
  double worstGain = 0.0;    // [W/W]
  double frequency = 0.0;    // [Hz] where it occurs
  int port = 0;              // 1-based driven port
};
PassivityCheck checkPassivity(const SParameters& s);

}  // namespace amisim
