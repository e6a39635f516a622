// What the DFE/CDR tests share: a block driven as a frame drives it, and
// clean test waveforms.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blocks/dfecdr/dfecdr.h"

namespace dfecdr_test {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
constexpr double kDt = 1e-12;

inline std::vector<double> row(const dynArray_real_T* a) {
  const std::int32_t n = a->sizes[0] * a->sizes[1];
  return std::vector<double>(a->elements, a->elements + n);
}

inline std::vector<double> four(const double v[4]) { return std::vector<double>(v, v + 4); }

struct StepResult {
  double out;
  double taps[4];
  double phase;
  double clockTime;
  double clockSignal;
  cdrOptional diag;
  bool dataInstant;      // a data instant fell in this step
  double dataPosition;   // its position in samples (0-based sample index + fraction)
  bool edgeInstant;
  double edgePosition;
};

// A time-domain block created as a frame creates it, stepped as a frame
// steps it (property writes with the tap weights fed back, then the step).
class Block {
 public:
  explicit Block(const DFECDRRevision_T* revision, double modulation = 2,
                 double symbolTime = 8 * kDt, double sampleInterval = kDt)
      : props(Rx_DFECDR_properties(revision, symbolTime, sampleInterval, modulation, 0.0,
                                   kNoTaps, 0.0, 0.0)) {
    createOk = Rx_DFECDR_create(&d, revision, symbolTime, sampleInterval, modulation);
  }
  ~Block() { Rx_dynFreeStruct_blk_DFECDR(&d); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  StepResult step(double x) {
    Rx_DFECDR_writeProperties(&d, &props);
    StepResult r{};
    r.edgeInstant = d.edgeCountdown < 0;
    r.edgePosition = d.sampleIndex + d.edgeCountdown;
    r.dataInstant = d.dataCountdown < 0;
    r.dataPosition = d.sampleIndex + d.dataCountdown;
    Rx_DFECDR_stepImpl(&d, x, &r.out, r.taps, &r.phase, &r.clockTime, &r.clockSignal, &r.diag);
    std::copy(r.taps, r.taps + 4, props.TapWeights);
    return r;
  }

  // Places the next data instant halfway between this step's sample and the
  // previous one and the next edge instant three samples away, so that a
  // step with input x samples exactly x.
  void armDataInstant(double x) {
    d.edgeCountdown = 3;
    d.dataCountdown = -0.5;
    d.previousOutput = x;
  }

  static constexpr double kNoTaps[4] = {0.0, 0.0, 0.0, 0.0};
  blk_DFECDR_Rx_T d{};
  DFECDRProperties_T props;
  bool createOk = false;
};

inline std::uint32_t nextRandom(std::uint32_t* s) {
  *s = *s * 1664525u + 1013904223u;
  return *s >> 8;
}

// Symbols at the centres of 8-sample symbols, straight lines in between, so
// that a transition between opposite symbols crosses zero at the boundary.
// Sample n lies at time n + offset samples; symbol k spans [8k, 8k + 8).
// Symbol values are spaced evenly from -0.5 to 0.5.
struct Waveform {
  std::vector<double> symbols;
  std::vector<double> samples;
  double offset;
  double symbolAt(double position) const {
    const double k = std::floor((position + offset) / 8.0);
    return k < 0 ? symbols[0] : symbols[static_cast<std::size_t>(k)];
  }
  double phaseAt(double position) const {  // UI within the symbol, 0.5 at the centre
    const double u = (position + offset) / 8.0;
    return u - std::floor(u);
  }
};

inline Waveform makeWaveform(std::size_t nSymbols, double offset, int levels, std::uint32_t seed) {
  Waveform w;
  w.offset = offset;
  for (std::size_t k = 0; k < nSymbols; ++k) {
    const std::uint32_t r = nextRandom(&seed) % static_cast<std::uint32_t>(levels);
    w.symbols.push_back(-0.5 + static_cast<double>(r) / (levels - 1));
  }
  const std::size_t nSamples = (nSymbols - 2) * 8;
  for (std::size_t n = 0; n < nSamples; ++n) {
    const double c = (static_cast<double>(n) + offset - 4.0) / 8.0;
    const double k0 = std::floor(c);
    const double f = c - k0;
    const std::size_t i = k0 < 0 ? 0 : static_cast<std::size_t>(k0);
    const double a = k0 < 0 ? w.symbols[0] : w.symbols[i];
    const double b = k0 < 0 ? w.symbols[0] : w.symbols[i + 1];
    w.samples.push_back(a * (1.0 - f) + b * f);
  }
  return w;
}

}  // namespace dfecdr_test
