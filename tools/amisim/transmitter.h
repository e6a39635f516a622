// The transmitter of a lane: symbols through the FFE into a driver whose
// edges have the link's rise time and land at jittered times, sampled on the
// simulation grid. The statistical flow takes the same transmitter as a
// kernel (without jitter) folded into the impulse responses.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/amisim/gaussian.h"
#include "tools/amisim/link.h"

namespace amisim {

// Share of a raised-cosine edge's full width between its 20 % and 80 %
// points: (acos(-0.6) - acos(0.6)) / pi.
constexpr double kRiseShare20to80 = 0.40966552939;

// Mean of a unit step whose raised-cosine edge starts at time 0 and lasts
// width [s], over the sample interval [t, t + dt]. width 0: an ideal step.
double edgeAverage(double t, double width, double dt);

// Unit-sum kernel of the transmitter on the link's grid: the sampled edge
// (its increments from one sample to the next) and the FFE taps one UI
// apart, the first tap at row 0. Convolving a channel with it gives the
// response to the transmitter's symbols instead of to an ideal step.
std::vector<double> transmitterKernel(const Link& link);

// The transmitter's symbols: level indices (0 = lowest), or -1 for silence
// (0 V) once a finite sequence has ended.
class SymbolSource {
 public:
  virtual ~SymbolSource() = default;
  virtual int next() = 0;
};

// The driver waveform [V], sample after sample from time 0.
class Transmitter {
 public:
  // source must outlive the transmitter. jitterSeed: the lane's own, so
  // lanes jitter independently.
  Transmitter(const Link& link, SymbolSource* source, std::uint64_t jitterSeed);

  // Writes the next count samples.
  void fill(double* out, std::size_t count);

 private:
  struct Symbol {
    double level = 0.0;  // driver level after this symbol's edge [V], FFE applied
    double step = 0.0;   // level minus the previous symbol's level [V]
    double edge = 0.0;   // edge displacement from the symbol's start [s], jitter included
    int raw = -1;        // level index from the source
  };
  const Symbol& symbol(std::int64_t n);  // n >= -1; -1 is the silence before the start
  void generateNext();

  const Link& link_;
  SymbolSource* source_;
  GaussianSource jitter_;
  double ui_;
  double width_;           // full edge width [s]
  double jitterBound_;     // largest |edge displacement| [s]
  std::int64_t behind_;    // symbols before the current one whose edge may be unfinished
  std::int64_t ahead_;     // symbols after it whose edge may have begun
  std::vector<Symbol> ring_;  // power-of-two size, indexed by symbol number
  std::int64_t generated_ = 0;  // symbols generated so far
  std::uint64_t sample_ = 0;    // next sample's index
  Symbol silence_;
};

}  // namespace amisim
