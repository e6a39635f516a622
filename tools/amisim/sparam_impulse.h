// Impulse response of a through measured or simulated in frequency (a
// Touchstone file's S21 or SDD21) on a simulation's time grid.
#pragma once

#include <complex>
#include <string>
#include <vector>

namespace amisim {

struct ImpulseExtraction {
  std::vector<double> impulse;   // [1/s] at the grid's interval from t = 0, tail cut where
                                 // it stays below 1e-4 of the peak
  double delay = 0.0;            // [s] group delay at the lowest frequencies
  double bandEdge = 0.0;         // [Hz] where the window reaches zero: the file's last
                                 // frequency or the grid's Nyquist frequency if lower
  double nonCausalShare = 0.0;   // share of the energy at negative times, before the
                                 // window removed it (0 for causal data)
  bool inverted = false;         // the response at DC is negative
};

// The response at frequencies [Hz] (rising, at least two, the first >= 0) on
// a grid of dt [s]:
//  - below the first frequency it is extended to DC with the magnitude of the
//    first point and a phase that continues the low-frequency group delay to
//    0 or pi, so the delay is kept and DC is real;
//  - between points, magnitude and unwrapped phase are interpolated linearly;
//  - a raised-cosine window over the top fifth of the band brings it to zero
//    at the band edge, so the band edge does not ring; above, it is zero;
//  - after the inverse transform, energy at negative times (non-causal data,
//    or a frequency step too coarse for the response's length) is removed.
// The transform spans the time the file's frequency step resolves, at least
// four times the delay, at most 2^22 points. false with a reason.
bool impulseFromResponse(const std::vector<double>& frequencies,
                         const std::vector<std::complex<double>>& response, double dt,
                         ImpulseExtraction* out, std::string* error);

}  // namespace amisim
