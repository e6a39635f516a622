#include "tools/amisim/channel.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tools/amisim/fft.h"

namespace amisim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMaxLossDb = 300.0;    // floor of the loss curve: keeps log|H| finite
constexpr double kTailFraction = 1e-4;  // rows after the last value above this x peak are cut
constexpr std::size_t kMaxLinePoints = std::size_t{1} << 22;

// Log spectrum (nepers + i radians) of the minimum-phase response with the
// given loss curve, sampled at the size points of a transform, by folding its
// real cepstrum onto positive times.
std::vector<std::complex<double>> minimumPhaseLog(const std::vector<double>& lossDb) {
  const std::size_t n = lossDb.size();
  FftPlan plan(n);
  std::vector<std::complex<double>> c(n);
  const double toNeper = std::log(10.0) / 20.0;
  for (std::size_t k = 0; k < n; ++k) c[k] = {-lossDb[k] * toNeper, 0.0};
  plan.inverse(c.data());
  for (std::size_t i = 1; i < n / 2; ++i) c[i] = {2.0 * c[i].real(), 0.0};
  c[0] = {c[0].real(), 0.0};
  c[n / 2] = {c[n / 2].real(), 0.0};
  for (std::size_t i = n / 2 + 1; i < n; ++i) c[i] = {0.0, 0.0};
  plan.forward(c.data());
  return c;
}

bool isSeparator(char c) { return c == ',' || c == ';' || c == '\t' || c == ' ' || c == '\r'; }

// Splits a line into numbers; false when a field is not a complete number.
bool parseNumbers(const std::string& line, std::vector<double>* values) {
  values->clear();
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isSeparator(line[i])) ++i;
    if (i >= line.size()) break;
    std::size_t j = i;
    while (j < line.size() && !isSeparator(line[j])) ++j;
    const std::string field = line.substr(i, j - i);
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(field.c_str(), &end);
    if (end == field.c_str() || *end != '\0') return false;
    values->push_back(v);
    i = j;
  }
  return true;
}

}  // namespace

double lineLossDb(const LineParameters& line, double frequency) {
  const double g = std::fabs(frequency) / 1e9;
  const double loss = line.length * (line.skinLoss * std::sqrt(g) + line.dielectricLoss * g);
  return std::min(loss, kMaxLossDb);
}

double lineLengthForLoss(const LineParameters& line, double lossDb, double frequency) {
  const double g = std::fabs(frequency) / 1e9;
  const double perMetre = line.skinLoss * std::sqrt(g) + line.dielectricLoss * g;
  return perMetre > 0.0 ? lossDb / perMetre : 0.0;
}

bool makeLineChannel(const LineParameters& line, Channel* out, std::string* error) {
  const double dt = line.sampleInterval;
  if (!(std::isfinite(dt) && dt >= 1e-15 && dt <= 1e-6)) {
    *error = "sample interval must lie between 1 fs and 1 us";
    return false;
  }
  if (!(std::isfinite(line.length) && line.length >= 0.0 && line.length <= 10.0)) {
    *error = "line length must lie between 0 and 10 m";
    return false;
  }
  if (!(line.skinLoss >= 0.0 && line.skinLoss <= 1000.0 && line.dielectricLoss >= 0.0 &&
        line.dielectricLoss <= 1000.0)) {
    *error = "line loss terms must lie between 0 and 1000 dB/m";
    return false;
  }
  if (!(line.impedance >= 1.0 && line.impedance <= 1000.0 && line.referenceImpedance >= 1.0 &&
        line.referenceImpedance <= 1000.0)) {
    *error = "impedances must lie between 1 and 1000 ohm";
    return false;
  }
  if (!(line.velocity >= 1e7 && line.velocity <= 3e8)) {
    *error = "propagation velocity must lie between 1e7 and 3e8 m/s";
    return false;
  }
  const double delay = line.length / line.velocity;
  const std::size_t delayRows = static_cast<std::size_t>(std::lround(delay / dt));
  // Four flight times hold the reflections; 100 ns more keep the cepstral
  // aliasing of the skin-effect tail negligible.
  const double span = 4.0 * delayRows * dt + 100e-9;
  const std::size_t n = nextPowerOfTwo(
      std::clamp<std::size_t>(static_cast<std::size_t>(span / dt), 1024, kMaxLinePoints));
  std::vector<double> lossDb(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t bin = k <= n / 2 ? k : n - k;
    lossDb[k] = lineLossDb(line, static_cast<double>(bin) / (static_cast<double>(n) * dt));
  }
  std::vector<std::complex<double>> spectrum = minimumPhaseLog(lossDb);
  // Matched line T = e^{-gamma l}; between mismatched ends the wave bounces:
  // S21 = T (1 - G^2) / (1 - G^2 T^2), G the reflection at each end.
  const double g = (line.impedance - line.referenceImpedance) /
                   (line.impedance + line.referenceImpedance);
  for (std::size_t k = 0; k < n; ++k) {
    const double angle = -2.0 * kPi * static_cast<double>(k) * static_cast<double>(delayRows) /
                         static_cast<double>(n);
    const std::complex<double> t =
        std::exp(spectrum[k]) * std::complex<double>(std::cos(angle), std::sin(angle));
    spectrum[k] = g == 0.0 ? t : t * (1.0 - g * g) / (1.0 - g * g * t * t);
  }
  FftPlan plan(n);
  plan.inverse(spectrum.data());
  // Nothing arrives before the flight time: what the transform leaves there
  // is the skin-effect tail wrapped around the grid.
  for (std::size_t i = 0; i < delayRows && i < n; ++i) spectrum[i] = {0.0, 0.0};

  double peak = 0.0;
  for (const std::complex<double>& v : spectrum) peak = std::max(peak, std::fabs(v.real()));
  std::size_t last = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (std::fabs(spectrum[i].real()) > kTailFraction * peak) last = i;
  Channel c;
  c.sampleInterval = dt;
  std::vector<double> column(last + 1);
  for (std::size_t i = 0; i <= last; ++i) column[i] = spectrum[i].real() / dt;
  c.columns.push_back(std::move(column));
  char text[256];
  std::snprintf(text, sizeof text,
                "embedded line: %.4g m, %.4g dB/m skin + %.4g dB/m dielectric at 1 GHz, "
                "%.4g ohm between %.4g ohm ends, %.4g ns delay",
                line.length, line.skinLoss, line.dielectricLoss, line.impedance,
                line.referenceImpedance, delayRows * dt * 1e9);
  c.description = text;
  *out = std::move(c);
  return true;
}

bool parseImpulseCsv(const std::string& text, Channel* out, std::string* error) {
  std::istringstream in(text);
  std::string line;
  std::vector<double> times;
  std::vector<std::vector<double>> columns;
  std::vector<double> values;
  int lineNumber = 0;
  bool headerAllowed = true;
  while (std::getline(in, line)) {
    ++lineNumber;
    std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    if (!parseNumbers(line, &values)) {
      if (headerAllowed) {
        headerAllowed = false;
        continue;
      }
      *error = "line " + std::to_string(lineNumber) + ": not a row of numbers";
      return false;
    }
    headerAllowed = false;
    if (values.size() < 2) {
      *error = "line " + std::to_string(lineNumber) + ": needs a time and a victim value";
      return false;
    }
    if (columns.empty()) columns.resize(values.size() - 1);
    if (values.size() - 1 != columns.size()) {
      *error = "line " + std::to_string(lineNumber) + ": " + std::to_string(values.size()) +
               " fields where the first row has " + std::to_string(columns.size() + 1);
      return false;
    }
    for (double v : values)
      if (!std::isfinite(v)) {
        *error = "line " + std::to_string(lineNumber) + ": value is not finite";
        return false;
      }
    times.push_back(values[0]);
    for (std::size_t c = 0; c < columns.size(); ++c) columns[c].push_back(values[c + 1]);
  }
  if (times.size() < 2) {
    *error = "needs at least two rows of numbers";
    return false;
  }
  const double dt = (times.back() - times.front()) / static_cast<double>(times.size() - 1);
  if (!(dt > 0.0)) {
    *error = "times must rise";
    return false;
  }
  for (std::size_t i = 1; i < times.size(); ++i) {
    const double step = times[i] - times[i - 1];
    if (!(std::fabs(step - dt) <= 1e-3 * dt)) {
      *error = "times must be evenly spaced (row " + std::to_string(i + 1) + " of the data)";
      return false;
    }
  }
  Channel c;
  c.sampleInterval = dt;
  c.columns = std::move(columns);
  *out = std::move(c);
  return true;
}

bool readImpulseCsv(const std::string& path, Channel* out, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot open " + path;
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (!parseImpulseCsv(text.str(), out, error)) {
    *error = path + ": " + *error;
    return false;
  }
  out->description = "impulse response from " + path;
  return true;
}

bool writeImpulseCsv(const std::string& path, const Channel& c, std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    *error = "cannot write " + path;
    return false;
  }
  std::fprintf(f, "time [s],victim [1/s]");
  for (std::size_t k = 1; k < c.columns.size(); ++k) std::fprintf(f, ",aggressor %zu [1/s]", k);
  std::fprintf(f, "\n");
  const std::size_t rows = c.columns.empty() ? 0 : c.columns[0].size();
  for (std::size_t i = 0; i < rows; ++i) {
    std::fprintf(f, "%.17g", static_cast<double>(i) * c.sampleInterval);
    for (const std::vector<double>& col : c.columns)
      std::fprintf(f, ",%.17g", i < col.size() ? col[i] : 0.0);
    std::fprintf(f, "\n");
  }
  const bool ok = std::fclose(f) == 0;
  if (!ok) *error = "cannot write " + path;
  return ok;
}

Channel resampleChannel(const Channel& in, double newInterval) {
  if (in.columns.empty() || !(newInterval > 0.0)) return in;
  if (std::fabs(in.sampleInterval - newInterval) <= 1e-9 * newInterval) {
    Channel same = in;  // the rows stand; only the rounding of the interval goes
    same.sampleInterval = newInterval;
    return same;
  }
  Channel outChannel;
  outChannel.sampleInterval = newInterval;
  outChannel.description = in.description;
  const std::size_t rows = in.columns[0].size();
  const double span = in.sampleInterval * static_cast<double>(rows - 1);
  const double count = std::floor(span / newInterval) + 1.0;
  const std::size_t newRows = count >= 1.0 && count < 1e8 ? static_cast<std::size_t>(count) : 1;
  for (const std::vector<double>& col : in.columns) {
    std::vector<double> r(newRows);
    for (std::size_t i = 0; i < newRows; ++i) {
      const double pos = static_cast<double>(i) * newInterval / in.sampleInterval;
      const std::size_t j = std::min(static_cast<std::size_t>(pos), rows - 1);
      const double f = pos - static_cast<double>(j);
      r[i] = j + 1 < rows ? (1.0 - f) * col[j] + f * col[j + 1] : col[j];
    }
    outChannel.columns.push_back(std::move(r));
  }
  return outChannel;
}

double channelGainDb(const Channel& channel, double frequency) {
  if (channel.columns.empty()) return 0.0;
  std::complex<double> sum(0.0, 0.0);
  const std::vector<double>& h = channel.columns[0];
  for (std::size_t i = 0; i < h.size(); ++i) {
    const double angle = -2.0 * kPi * frequency * channel.sampleInterval * static_cast<double>(i);
    sum += h[i] * std::complex<double>(std::cos(angle), std::sin(angle));
  }
  return 20.0 * std::log10(std::abs(sum) * channel.sampleInterval);
}

double channelDcGain(const Channel& channel) {
  if (channel.columns.empty()) return 0.0;
  double sum = 0.0;
  for (double v : channel.columns[0]) sum += v;
  return sum * channel.sampleInterval;
}

}  // namespace amisim
