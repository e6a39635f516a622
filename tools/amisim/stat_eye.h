// Statistical eye: the distribution of the sampled value over the UI, built
// from pulse responses by summing every cursor's contribution over all
// symbol values, with Gaussian noise at the sampler and sampling-clock
// jitter; from it the bit error ratio at each decision threshold and phase,
// BER contours, bathtub curves and the eye's height and width at a target BER.
#pragma once

#include <cstddef>
#include <vector>

namespace amisim {

struct StatEyeConfig {
  int levels = 2;            // 2 (NRZ) or 4 (PAM4)
  double amplitude = 0.0;    // [V] peak transmitter level: symbols are levelValue() x amplitude
  double noiseRms = 0.0;     // [V] Gaussian noise added at the sampler
  double rjRms = 0.0;        // [UI] random jitter of the sampling instant, Gaussian
  double sjAmplitude = 0.0;  // [UI] sinusoidal jitter, peak (arcsine distribution)
  double dcd = 0.0;          // [UI] duty-cycle distortion, peak to peak (two equal Diracs at
                             // +-dcd/2)
  double targetBer = 1e-12;  // BER at which height and width are measured
  int phasesPerUi = 64;      // columns per UI of the eye (even)
  int rows = 256;            // threshold voltages across the eye
};

// Pulse responses: the response to one UI of unit amplitude [V/V], one value
// per row of the impulse grid. The victim's row cursorRow is phase 0.
struct StatEyeInput {
  std::vector<double> victim;
  std::vector<std::vector<double>> aggressors;  // synchronous with the victim, independent data
  int samplesPerUi = 32;
  std::size_t cursorRow = 0;
};

// One eye (NRZ has one; PAM4 three, lowest first) between levels e and e + 1.
struct StatEyeOpening {
  double threshold = 0.0;  // [V] decision threshold: middle of the open span at the best phase
  double height = 0.0;     // [V] vertical span with BER below target at the best phase; 0 closed
  double width = 0.0;      // [UI] horizontal span with BER below target at the threshold
  double minBer = 1.0;     // lowest BER of this eye at the best phase
  std::vector<double> verticalVolts;  // [V] vertical bathtub at the best phase: thresholds ...
  std::vector<double> verticalBer;    // ... and their BER
  std::vector<double> horizontalBer;  // horizontal bathtub: BER at each column, at the threshold
};

struct StatEye {
  bool valid = false;
  int columns = 0;              // sampling phases, -0.5 .. 0.5 UI inclusive
  int rows = 0;                 // threshold voltages, lowest first
  std::vector<double> phase;    // [UI] of each column
  std::vector<double> volts;    // [V] of each row
  std::vector<double> density;  // columns x rows, column after column: probability that the
                                // sampled value falls in the row (rows one volt step apart)
  std::vector<double> ber;      // columns x rows: BER of the eye the row belongs to, with the
                                // threshold at that row's voltage
  int bestColumn = 0;           // sampling phase with the largest smallest eye height
  std::vector<double> levelMeans;  // [V] at the best phase, lowest first
  std::vector<StatEyeOpening> eyes;
  double height = 0.0;  // [V] smallest of the eyes' heights
  double width = 0.0;   // [UI] smallest of the eyes' widths
};

// The eye; invalid when the victim pulse is empty, not finite or zero at
// every phase. Beyond the 1024 largest cursors of a phase, the rest enter as
// Gaussian noise of their variance (a long, small tail sums to one). The BER of eye e at threshold v is the probability that a
// random symbol lands on the wrong side of v while the transmitted one is
// level e or e + 1: (P(x > v | e) + P(x < v | e + 1)) / levels. Jitter moves
// the sampling instant, so the BER at a phase is the jitter-weighted mean of
// the BER at the phases around it.
StatEye statisticalEye(const StatEyeInput& input, const StatEyeConfig& config);

// Straight pieces of the curve where the grid (columns x rows, column after
// column, values on columns xs and rows ys) crosses level, by marching
// squares: x0, y0, x1, y1 per piece.
struct Segment {
  double x0, y0, x1, y1;
};
std::vector<Segment> contourSegments(const std::vector<double>& grid, const std::vector<double>& xs,
                                     const std::vector<double>& ys, double level);

// Gaussian tail: P(N(0, 1) > x), accurate far into the tail.
double gaussianTail(double x);

// The span around index `start`, within [first, last], where f < target, in
// index units, its ends interpolated on log10(f); *middle its centre. 0 when
// f[start] is not below target.
double openSpan(const std::vector<double>& f, int start, int first, int last, double target,
                double* middle);

}  // namespace amisim
