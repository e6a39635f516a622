/*
 * Reads Touchstone text into an S-parameter matrix per frequency, then derives through responses
 * and a passivity figure from it. parseTouchstone passes each line to a Reader, which cuts '!'
 * comments, applies the option line and keywords, and collects every data number together with its
 * source line. build then splits those numbers into per-frequency records, places each value in
 * its matrix cell and mirrors lower or upper matrices. The port count must come from the file name
 * or from [Number of Ports] before build runs.
 */
#include "tools/amisim/touchstone.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace amisim {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Caps both a declared [Number of Ports] and the two-digit count in an .sNp name.
constexpr int kMaxPorts = 64;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  const std::size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> w;
  std::istringstream in(s);
  std::string t;
  while (in >> t) w.push_back(t);
  return w;
}

bool number(const std::string& word, double* v) {
  char* end = nullptr;
  *v = std::strtod(word.c_str(), &end);
  // The whole word must parse and give a finite value, so '1e9x', an empty word, 'inf' and 'nan'
  // are all rejected.
  return end != word.c_str() && *end == '\0' && std::isfinite(*v);
}

enum class Format { RI, MA, DB };
enum class Matrix { Full, Lower, Upper };

// readLine is called once per line, then build once. ports may be preset from the file name, and a
// later [Number of Ports] must agree with it.
struct Reader {
  int ports = 0;
  bool version2 = false;
  bool optionSeen = false;
  double unit = 1e9;  // GHz unless the option line says otherwise
  Format format = Format::MA;
  double reference = 50.0;
  Matrix matrix = Matrix::Full;
  bool order21First = true;  // two-port data order 21_12 (version 1 always)
  bool inNetworkData = false;
  bool done = false;
  bool noiseSkipped = false;
  int referencesWanted = 0;  // [Reference] values still to come on following lines
  std::vector<double> numbers;
  // Runs parallel to numbers, holding the line of each number so build can report where a record
  // goes wrong.
  std::vector<int> numberLines;
  std::string error;
  int line = 0;

  bool fail(const std::string& why) {
    // line is the 1-based line being read; callers return this false directly.
    error = "line " + std::to_string(line) + ": " + why;
    return false;
  }

  bool optionLine(const std::string& text) {
    if (optionSeen) return true;  // later option lines are ignored, as the format says
    optionSeen = true;
    // Words after the '#' are matched case-insensitively. '# GHz S MA R 50' sets a unit of 1e9,
    // magnitude-angle pairs and 50 ohm. An 'R' with no word after it falls through to the
    // unknown-word error.
    const std::vector<std::string> w = words(text.substr(1));
    for (std::size_t i = 0; i < w.size(); ++i) {
      const std::string k = lower(w[i]);
      if (k == "hz") unit = 1.0;
      else if (k == "khz") unit = 1e3;
      else if (k == "mhz") unit = 1e6;
      else if (k == "ghz") unit = 1e9;
      else if (k == "s") {
      } else if (k == "y" || k == "z" || k == "h" || k == "g")
        return fail("only S-parameters are read, the file holds " + w[i] + "-parameters");
      else if (k == "ri") format = Format::RI;
      else if (k == "ma") format = Format::MA;
      else if (k == "db") format = Format::DB;
      else if (k == "r" && i + 1 < w.size()) {
        if (!number(w[++i], &reference) || !(reference > 0.0))
          return fail("reference impedance '" + w[i] + "' is not a positive number");
      } else
        return fail("unknown word '" + w[i] + "' in the option line");
    }
    return true;
  }

  bool keyword(const std::string& text) {
    const std::size_t close = text.find(']');
    if (close == std::string::npos) return fail("keyword without ']'");
    // The keyword is the lowercased text between '[' and ']', and its value is the trimmed rest of
    // the line.
    const std::string key = lower(text.substr(1, close - 1));
    const std::string rest = trim(text.substr(close + 1));
    double v = 0.0;
    if (key == "version") {
      // version2 is set before the check, so any [Version] line switches to version 2 rules;
      // values from 2.0 up to, but not including, 3 are accepted.
      version2 = true;
      if (!number(rest, &v) || v < 2.0 || v >= 3.0)
        return fail("version '" + rest + "' is not read (2.0 and 2.1 are)");
    } else if (key == "number of ports") {
      if (!number(rest, &v) || v < 1 || v > kMaxPorts || v != std::floor(v))
        return fail("number of ports '" + rest + "' is not an integer from 1 to 64");
      if (ports != 0 && ports != static_cast<int>(v))
        return fail("the file states " + rest + " ports, its name " + std::to_string(ports));
      ports = static_cast<int>(v);
    } else if (key == "two-port data order") {
      const std::string o = lower(rest);
      if (o != "12_21" && o != "21_12") return fail("two-port data order must be 12_21 or 21_12");
      order21First = o == "21_12";
    } else if (key == "matrix format") {
      const std::string m = lower(rest);
      if (m == "full") matrix = Matrix::Full;
      else if (m == "lower") matrix = Matrix::Lower;
      else if (m == "upper") matrix = Matrix::Upper;
      else return fail("matrix format must be Full, Lower or Upper");
    } else if (key == "reference") {
      // Expects one impedance per port, or one while the port count is still unknown; values this
      // line lacks are taken from the following lines by readLine.
      referencesWanted = std::max(ports, 1);
      return referenceValues(rest);
    } else if (key == "mixed-mode order") {
      return fail("mixed-mode data is not read; give the single-ended S-parameters");
    } else if (key == "network data") {
      inNetworkData = true;
    } else if (key == "noise data") {
      inNetworkData = false;
      noiseSkipped = true;
    } else if (key == "end") {
      done = true;
    }
    // Other keywords ([Number of Frequencies], [Begin Information], ...) carry
    // nothing the responses need.
    return true;
  }

  bool referenceValues(const std::string& text) {
    for (const std::string& w : words(text)) {
      double v = 0.0;
      if (!number(w, &v) || !(v > 0.0)) return fail("reference impedance '" + w + "' is not valid");
      // Only the first value, port 1's, is kept; the others are consumed only to count down
      // referencesWanted.
      if (referencesWanted == std::max(ports, 1)) reference = v;
      --referencesWanted;
    }
    return true;
  }

  bool dataLine(const std::string& text) {
    for (const std::string& w : words(text)) {
      double v = 0.0;
      if (!number(w, &v)) return fail("'" + w + "' is not a number");
      numbers.push_back(v);
      numberLines.push_back(line);
    }
    return true;
  }

  // The order of tests matters. Comments after '!' are cut first, then blank lines and anything
  // after [End] are dropped, and pending [Reference] values are taken before the data rules apply.
  // Version 2 data must sit inside [Network Data] and is ignored after [Noise Data]; version 1
  // data needs the option line first.
  bool readLine(const std::string& raw) {
    ++line;
    std::string text = raw;
    const std::size_t bang = text.find('!');
    if (bang != std::string::npos) text.erase(bang);
    text = trim(text);
    if (text.empty() || done) return true;
    if (text[0] == '#') return optionLine(text);
    if (text[0] == '[') return keyword(text);
    if (referencesWanted > 0 && !inNetworkData) return referenceValues(text);
    if (version2 && !inNetworkData) {
      if (noiseSkipped) return true;
      return fail("data outside [Network Data]");
    }
    if (!optionSeen && !version2) return fail("data before the option line ('# GHz S MA R 50')");
    return dataLine(text);
  }

  // Angles are in degrees and DB magnitudes are 20 log10. For example, DB -6, 90 gives magnitude
  // 10^(-0.3) ≈ 0.501 at 90 degrees, about 0.501i.
  std::complex<double> pair(double a, double b) const {
    switch (format) {
      case Format::RI:
        return {a, b};
      case Format::MA:
        return std::polar(a, b * kPi / 180.0);
      case Format::DB:
        return std::polar(std::pow(10.0, a / 20.0), b * kPi / 180.0);
    }
    return {a, b};
  }

  // Index in the row-major matrix of the k-th value of one frequency's record.
  std::vector<std::pair<int, int>> recordOrder() const {
    std::vector<std::pair<int, int>> order;
    // A full two-port record follows the data order: 21_12 lists S11 S21 S12 S22, that is cells
    // (0,0) (1,0) (0,1) (1,1) with the row as the receiving port.
    if (ports == 2 && matrix == Matrix::Full) {
      if (order21First)
        order = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
      else
        order = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
      return order;
    }
    // Other records are row-major, with Lower keeping c <= r and Upper keeping c >= r; a lower
    // three-port lists (0,0) (1,0) (1,1) (2,0) (2,1) (2,2), six values.
    for (int r = 0; r < ports; ++r)
      for (int c = 0; c < ports; ++c) {
        if (matrix == Matrix::Lower && c > r) continue;
        if (matrix == Matrix::Upper && c < r) continue;
        order.emplace_back(r, c);
      }
    return order;
  }

  bool build(SParameters* out) {
    if (ports < 1) {
      error = "the port count is unknown: name the file .sNp (.s2p, .s4p, ...)";
      return false;
    }
    // Version 1 files have no [Matrix Format], so their records are always read as full.
    if (!version2 && matrix != Matrix::Full) matrix = Matrix::Full;
    const std::vector<std::pair<int, int>> order = recordOrder();
    // A record holds one frequency plus a real pair per cell, so a full 4-port record holds 1 + 32
    // = 33 numbers.
    const std::size_t record = 1 + 2 * order.size();
    const std::size_t n = static_cast<std::size_t>(ports);
    SParameters s;
    s.ports = ports;
    s.referenceImpedance = reference;
    std::size_t at = 0;
    while (at < numbers.size()) {
      const double f = numbers[at] * unit;
      // A two-port file may end in noise data: its frequencies start again
      // at or below the last one, in records of five numbers.
      if (!s.frequencies.empty() && f <= s.frequencies.back()) {
        // Moves line to the offending number's line, so the message names where the bad record
        // starts.
        line = numberLines[at];
        if (ports == 2 && !version2) {
          // In a version 1 two-port, a remainder whose count is a multiple of five is taken as
          // noise data and dropped; any other remainder is an error.
          if ((numbers.size() - at) % 5 != 0)
            return fail("frequencies must rise, and what follows is not noise data");
          noiseSkipped = true;
          break;
        }
        return fail("frequencies must rise");
      }
      if (at + record > numbers.size()) {
        line = numberLines[at];
        return fail("the last frequency's data is incomplete (" +
                    std::to_string(numbers.size() - at) + " numbers where " +
                    std::to_string(record) + " belong)");
      }
      if (f < 0.0) {
        line = numberLines[at];
        return fail("negative frequency");
      }
      s.frequencies.push_back(f);
      const std::size_t base = s.values.size();
      s.values.resize(base + n * n);
      for (std::size_t k = 0; k < order.size(); ++k) {
        const std::complex<double> v = pair(numbers[at + 1 + 2 * k], numbers[at + 2 + 2 * k]);
        const std::size_t r = static_cast<std::size_t>(order[k].first);
        const std::size_t c = static_cast<std::size_t>(order[k].second);
        s.values[base + r * n + c] = v;
        // Lower and Upper records hold one triangle, and mirroring makes the stored matrix
        // symmetric.
        if (matrix != Matrix::Full) s.values[base + c * n + r] = v;
      }
      at += record;
    }
    if (s.frequencies.empty()) {
      error = "no network data";
      return false;
    }
    if (noiseSkipped) s.notes.push_back("noise parameters skipped");
    *out = std::move(s);
    return true;
  }
};

}  // namespace

int touchstonePortsFromName(const std::string& path) {
  // Looks at the text after the last dot: 'link.S4P' gives 4, while 's0p', 's100p' or a name
  // without such an extension give 0.
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return 0;
  const std::string ext = lower(path.substr(dot + 1));
  if (ext.size() < 3 || ext.front() != 's' || ext.back() != 'p') return 0;
  const std::string digits = ext.substr(1, ext.size() - 2);
  if (digits.empty() || digits.size() > 2 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  const int n = std::atoi(digits.c_str());
  return n >= 1 && n <= kMaxPorts ? n : 0;
}

bool parseTouchstone(const std::string& text, int ports, SParameters* out, std::string* error) {
  // Stops at the first failing line, whose reason already carries its line number; build runs only
  // after every line has been read.
  Reader r;
  r.ports = ports;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!r.readLine(line)) {
      *error = r.error;
      return false;
    }
  if (!r.build(out)) {
    *error = r.error;
    return false;
  }
  return true;
}

bool readTouchstone(const std::string& path, SParameters* out, std::string* error) {
  // Binary mode keeps carriage returns, which trim removes later; the port count comes from the
  // file name, and errors get the path in front.
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot open " + path;
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (!parseTouchstone(text.str(), touchstonePortsFromName(path), out, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

bool fourPortOrder(const std::string& text, PortSelection* out) {
  PortSelection s;
  s.differential = true;
  // Matches the exact text only. '1-3/2-4' makes ports 1 and 2 the input pair and 3 and 4 the
  // output pair; '1-2/3-4' makes 1 and 3 the input pair and 2 and 4 the output pair.
  if (text == "1-3/2-4") {
    s.inP = 1, s.inN = 2, s.outP = 3, s.outN = 4;
  } else if (text == "1-2/3-4") {
    s.inP = 1, s.inN = 3, s.outP = 2, s.outN = 4;
  } else {
    return false;
  }
  *out = s;
  return true;
}

bool parsePortList(const std::string& text, PortSelection* out) {
  std::vector<int> p;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    // Each item must be one or two digits. Ranges are not checked here, so '0,2' parses and
    // throughResponse later rejects port 0.
    if (item.empty() || item.size() > 2 ||
        !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    p.push_back(std::atoi(item.c_str()));
  }
  PortSelection s;
  if (p.size() == 2) {
    s.inP = p[0], s.outP = p[1];
  } else if (p.size() == 4) {
    s.differential = true;
    s.inP = p[0], s.inN = p[1], s.outP = p[2], s.outN = p[3];
  } else {
    return false;
  }
  *out = s;
  return true;
}

bool defaultSelection(int ports, const PortSelection& fourPort, PortSelection* out,
                      std::string* error) {
  if (ports == 2) {
    *out = PortSelection();
    return true;
  }
  if (ports == 4) {
    *out = fourPort;
    return true;
  }
  *error = "a " + std::to_string(ports) +
           "-port file needs its ports named: FILE:IN,OUT or FILE:INP,INN,OUTP,OUTN";
  return false;
}

bool throughResponse(const SParameters& s, const PortSelection& sel,
                     std::vector<std::complex<double>>* out, std::string* error) {
  std::vector<int> used = {sel.inP, sel.outP};
  if (sel.differential) {
    used.push_back(sel.inN);
    used.push_back(sel.outN);
  }
  // Every named port must exist and be distinct; sorting lets adjacent_find spot a repeated port.
  for (int p : used)
    if (p < 1 || p > s.ports) {
      *error = "port " + std::to_string(p) + " is not one of the file's " +
               std::to_string(s.ports) + " ports";
      return false;
    }
  std::vector<int> sorted = used;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    *error = "a port is named twice";
    return false;
  }
  out->resize(s.frequencies.size());
  for (std::size_t f = 0; f < s.frequencies.size(); ++f) {
    if (!sel.differential) {
      (*out)[f] = s.at(f, sel.outP - 1, sel.inP - 1);
      continue;
    }
    const int ip = sel.inP - 1, in = sel.inN - 1, op = sel.outP - 1, on = sel.outN - 1;
    (*out)[f] = 0.5 * (s.at(f, op, ip) - s.at(f, op, in) - s.at(f, on, ip) + s.at(f, on, in));
  }
  return true;
}

PassivityCheck checkPassivity(const SParameters& s) {
  PassivityCheck worst;
  for (std::size_t f = 0; f < s.frequencies.size(); ++f)
    for (int c = 0; c < s.ports; ++c) {
      // Sums |S|^2 down column c: the power leaving all ports when port c alone is driven. The
      // strict > keeps the first worst point, and an empty network returns zeros and port 0.
      double power = 0.0;
      for (int r = 0; r < s.ports; ++r) power += std::norm(s.at(f, r, c));
      if (power > worst.worstGain) {
        worst.worstGain = power;
        worst.frequency = s.frequencies[f];
        worst.port = c + 1;
      }
    }
  return worst;
}

}  // namespace amisim
