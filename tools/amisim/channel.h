// Channels: the embedded lossy line generated in code, and impulse responses
// read from CSV files.
#pragma once

#include <string>
#include <vector>

namespace amisim {

// Impulse responses on one time grid, as IBIS-AMI hands them to AMI_Init.
struct Channel {
  double sampleInterval = 0.0;               // [s] between rows
  std::vector<std::vector<double>> columns;  // victim first, then aggressors; each the
                                             // same number of rows, values [1/s]
  std::string description;                   // one line for the reports
};

// The embedded channel: a differential transmission line of fixed length
// whose loss per metre has a skin-effect term (rising with sqrt(f)) and a
// dielectric term (rising with f), so its loss at a frequency does not depend
// on the bit rate. The line is made minimum phase (so causal) from its loss
// curve, delayed by its flight time, and mismatched to the source and load
// when its impedance differs from theirs (the reflections included).
struct LineParameters {
  double length = 0.5;                // [m]
  double skinLoss = 6.07;             // [dB/m] at 1 GHz; scales with sqrt(f / 1 GHz)
  double dielectricLoss = 5.76;       // [dB/m] at 1 GHz; scales with f / 1 GHz
  double impedance = 100.0;           // characteristic impedance of the line [ohm]
  double referenceImpedance = 100.0;  // source and load impedance [ohm]
  double velocity = 1.5e8;            // propagation velocity [m/s] (effective permittivity 4)
  double sampleInterval = 6.25e-12;   // [s] between rows of the result
};

// Loss of the line between matched ends at frequency f [Hz], in dB (>= 0).
double lineLossDb(const LineParameters& line, double frequency);
// The length [m] whose matched loss at frequency f is lossDb.
double lineLengthForLoss(const LineParameters& line, double lossDb, double frequency);

// The sampled channel; false with a reason in *error for an unusable line.
bool makeLineChannel(const LineParameters& line, Channel* out, std::string* error);

// Reads "time, victim[, aggressor...]" rows: comma, semicolon, tab or space
// separated, lines starting with '#' and one leading header line skipped.
// Times must rise uniformly. false with a reason (line number included).
bool readImpulseCsv(const std::string& path, Channel* out, std::string* error);
bool parseImpulseCsv(const std::string& text, Channel* out, std::string* error);

// Writes the responses in the form readImpulseCsv reads: a header line, then
// "time, victim, aggressors..." rows with 17 significant digits.
bool writeImpulseCsv(const std::string& path, const Channel& channel, std::string* error);

// The same responses on a grid of newInterval, by linear interpolation (the
// values are densities per second, so the area is kept). The rows are kept
// as they are when the intervals agree to 1e-9.
Channel resampleChannel(const Channel& in, double newInterval);

// Magnitude of the victim's transfer function at frequency f [Hz], in dB.
double channelGainDb(const Channel& channel, double frequency);
// sum of the victim's values x sampleInterval: its gain at DC.
double channelDcGain(const Channel& channel);

}  // namespace amisim
