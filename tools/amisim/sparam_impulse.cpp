/*
 * Turns a sampled frequency response into an impulse response sampled at dt. The phase is
 * unwrapped and shifted to the branch where its low-frequency trend meets DC at 0 or pi, and the
 * delay is fitted from the lowest points. Magnitude and phase are then interpolated onto a
 * power-of-two FFT grid, rolled off below the band edge and inverted. The last quarter of the
 * result counts as negative time, and the causal part is cut after its tail.
 */
#include "tools/amisim/sparam_impulse.h"

#include <algorithm>
#include <cmath>

#include "tools/amisim/fft.h"

namespace amisim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr std::size_t kMinPoints = 4096;
constexpr std::size_t kMaxPoints = std::size_t{1} << 22;
constexpr double kTaperShare = 0.2;     // top share of the band the window rolls off over
constexpr double kTailFraction = 1e-4;  // rows after the last value above this x peak are cut
constexpr std::size_t kFitPoints = 10;  // lowest frequencies the delay is fitted over

std::vector<double> unwrappedPhase(const std::vector<std::complex<double>>& h) {
  std::vector<double> phase(h.size());
  double offset = 0.0;
  for (std::size_t k = 0; k < h.size(); ++k) {
    const double p = std::arg(h[k]);
    if (k > 0) {
      const double step = p + offset - phase[k - 1];
      // Each step between neighbours is brought within half a turn by removing whole turns: 3.1
      // then -3.1 gives a step of -6.2, round(-0.987) is -1, so 2pi is added and the point becomes
      // 3.18.
      offset -= 2.0 * kPi * std::round(step / (2.0 * kPi));
    }
    phase[k] = p + offset;
  }
  return phase;
}

// Least-squares slope of phase over frequency at the lowest points [rad/Hz].
double lowFrequencySlope(const std::vector<double>& f, const std::vector<double>& phase) {
  const std::size_t m = std::min(kFitPoints, f.size());
  double sf = 0.0, sp = 0.0;
  for (std::size_t k = 0; k < m; ++k) sf += f[k], sp += phase[k];
  const double mf = sf / m, mp = sp / m;
  double num = 0.0, den = 0.0;
  for (std::size_t k = 0; k < m; ++k) {
    num += (f[k] - mf) * (phase[k] - mp);
    den += (f[k] - mf) * (f[k] - mf);
  }
  // Fewer than two distinct frequencies leave den at 0, and the slope is then taken as 0.
  return den > 0.0 ? num / den : 0.0;
}

double taper(double f, double edge) {
  const double start = (1.0 - kTaperShare) * edge;
  if (f <= start) return 1.0;
  if (f >= edge) return 0.0;
  // Half cosine from 1 at start to 0 at edge: with a 10 GHz edge the roll-off starts at 8 GHz and
  // passes 0.5 at 9 GHz.
  return 0.5 * (1.0 + std::cos(kPi * (f - start) / (edge - start)));
}

}  // namespace

bool impulseFromResponse(const std::vector<double>& f,
                         const std::vector<std::complex<double>>& h, double dt,
                         ImpulseExtraction* out, std::string* error) {
  const std::size_t count = f.size();
  if (count < 2 || h.size() != count) {
    *error = "needs at least two frequencies";
    return false;
  }
  if (!(dt > 0.0) || !(f[0] >= 0.0) || !(f.back() > f[0])) {
    *error = "frequencies must rise from 0 Hz or above";
    return false;
  }
  // Phase with the branch that makes the low-frequency trend meet DC at 0 or pi.
  std::vector<double> phase = unwrappedPhase(h);
  // With a 0 Hz point, phase[0] is the DC phase. Otherwise the phase is extrapolated back to DC
  // along the fitted slope.
  const double slope = f[0] == 0.0 ? 0.0 : lowFrequencySlope(f, phase);
  const double atDc = f[0] == 0.0 ? phase[0] : phase[0] - slope * f[0];
  const double branch = 2.0 * kPi * std::round(atDc / (2.0 * kPi));
  for (double& p : phase) p -= branch;
  // Within a quarter turn of 0 counts as 0. Otherwise the response is inverted, and the sign picks
  // pi or -pi.
  const double dcPhase = std::fabs(atDc - branch) < 0.5 * kPi ? 0.0 : (atDc - branch > 0 ? kPi : -kPi);
  ImpulseExtraction r;
  r.inverted = dcPhase != 0.0;
  // Delay is minus the phase slope over 2pi: a slope of -2pi x 1e-9 rad/Hz gives 1 ns.
  r.delay = f[0] == 0.0 ? -lowFrequencySlope(f, phase) / (2.0 * kPi) : -slope / (2.0 * kPi);
  r.bandEdge = std::min(f.back(), 0.5 / dt);

  const double resolved = (count - 1) / (f.back() - f[0]);  // [s] the step resolves
  // The record spans at least four delays, so the delayed impulse lands in the causal three
  // quarters.
  const double span = std::max(resolved, 4.0 * std::max(r.delay, 0.0));
  const double wanted = std::ceil(span / dt);
  if (!(4.0 * std::max(r.delay, 0.0) / dt <= static_cast<double>(kMaxPoints))) {
    *error = "the delay of " + std::to_string(r.delay * 1e9) +
             " ns needs more than 2^22 points at this sample interval";
    return false;
  }
  // For example, dt of 1 ps with a 2 ns delay gives a span of 8 ns, 8000 samples, and so 8192
  // points.
  const std::size_t n = std::clamp<std::size_t>(
      nextPowerOfTwo(static_cast<std::size_t>(std::min(wanted, double(kMaxPoints)))), kMinPoints,
      kMaxPoints);
  const double df = 1.0 / (static_cast<double>(n) * dt);

  std::vector<std::complex<double>> spectrum(n, {0.0, 0.0});
  // Bins rise, so k only moves forward and the search is linear over the whole loop.
  std::size_t k = 0;  // data point at or above the bin's frequency
  for (std::size_t bin = 0; bin <= n / 2; ++bin) {
    const double fb = static_cast<double>(bin) * df;
    if (fb >= r.bandEdge) break;
    double mag = 0.0, ph = 0.0;
    // Below the first data point the magnitude is held and the phase runs linearly from dcPhase at
    // 0 Hz to phase[0].
    if (fb <= f[0]) {
      const double x = f[0] > 0.0 ? fb / f[0] : 0.0;
      mag = std::abs(h[0]);
      ph = dcPhase + x * (phase[0] - dcPhase);
    } else {
      while (k + 1 < count && f[k + 1] < fb) ++k;
      const double x = (fb - f[k]) / (f[k + 1] - f[k]);
      mag = std::abs(h[k]) + x * (std::abs(h[k + 1]) - std::abs(h[k]));
      ph = phase[k] + x * (phase[k + 1] - phase[k]);
    }
    const std::complex<double> v = std::polar(mag * taper(fb, r.bandEdge), ph);
    spectrum[bin] = v;
    // The conjugate mirror makes the inverse real. Bins at or above the band edge stay zero.
    if (bin > 0 && bin < n / 2) spectrum[n - bin] = std::conj(v);
  }
  spectrum[0] = {spectrum[0].real(), 0.0};
  spectrum[n / 2] = {spectrum[n / 2].real(), 0.0};
  FftPlan plan(n);
  plan.inverse(spectrum.data());

  // The last quarter holds negative times.
  const std::size_t causal = n - n / 4;
  double total = 0.0, before = 0.0, peak = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = spectrum[i].real();
    total += v * v;
    if (i >= causal) before += v * v;
    else peak = std::max(peak, std::fabs(v));
  }
  // Energy in the negative-time quarter over the total. The peak comes from causal samples only.
  r.nonCausalShare = total > 0.0 ? before / total : 0.0;
  std::size_t last = 0;
  // If no sample passes the threshold, last stays 0 and the impulse keeps one sample.
  for (std::size_t i = 0; i < causal; ++i)
    if (std::fabs(spectrum[i].real()) > kTailFraction * peak) last = i;
  r.impulse.resize(last + 1);
  // Dividing by dt gives the samples in [1/s].
  for (std::size_t i = 0; i <= last; ++i) r.impulse[i] = spectrum[i].real() / dt;
  *out = std::move(r);
  return true;
}

}  // namespace amisim
