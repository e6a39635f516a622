#include "tools/amisim/stat_eye.h"

#include <algorithm>
#include <cmath>

#include "tools/amisim/prbs.h"

namespace amisim {

namespace {

constexpr double kTailSigmas = 12.0;  // Q(12) = 1.8e-33: beyond this a term is 0 or 1
constexpr int kMaxHalfBins = 1024;   // ISI grid: at most 2049 values
constexpr double kBerFloor = 1e-300;
constexpr std::size_t kMaxCursors = 1024;  // per phase; smaller ones join the noise

// Linear interpolation of a sampled response at fractional row r; 0 outside.
double valueAt(const std::vector<double>& v, double r) {
  if (!(r >= 0.0) || r > static_cast<double>(v.size() - 1)) return 0.0;
  const std::size_t i = static_cast<std::size_t>(r);
  const double f = r - static_cast<double>(i);
  return i + 1 < v.size() ? (1.0 - f) * v[i] + f * v[i + 1] : v[i];
}

// The values of a pulse one, two, ... UI away from fractional row r, both
// ways, within the pulse; the value at r itself when withCentre.
void cursorsAround(const std::vector<double>& pulse, double r, double sps, bool withCentre,
                   std::vector<double>* out) {
  const double n = static_cast<double>(pulse.size());
  const long long before = static_cast<long long>(std::floor(r / sps)) + 1;
  const long long after = static_cast<long long>(std::floor((n - r) / sps)) + 1;
  for (long long k = -before; k <= after; ++k) {
    if (k == 0 && !withCentre) continue;
    const double v = valueAt(pulse, r + static_cast<double>(k) * sps);
    if (v != 0.0) out->push_back(v);
  }
}

// Distribution of a sum of independent terms c x (random symbol value), on a
// grid of bins dv apart centred on 0: each term's mass is split between the
// two bins around its value, which keeps the mean and adds a little
// variance (tracked, and taken off the noise).
struct IsiDistribution {
  int half = 0;           // bins -half .. half
  double dv = 1.0;        // [V] between bins
  std::vector<double> q;  // 2 half + 1 probabilities
  std::vector<double> below, above;  // sum of q below bin b, and at or above bin b
  int lo = 0, hi = 0;                // bins holding mass
  double splitVariance = 0.0;        // [V^2] added by splitting masses between bins
  // With noise: P(isi + noise > or < the value of grid point m), for m from
  // -reach to 2 half + reach (index m + reach).
  int reach = 0;
  std::vector<double> upperTail, lowerTail;

  void reset() {
    q.assign(static_cast<std::size_t>(2 * half + 1), 0.0);
    q[static_cast<std::size_t>(half)] = 1.0;
    lo = hi = half;
    splitVariance = 0.0;
  }
  void add(double c, const std::vector<double>& symbols, std::vector<double>* work) {
    std::vector<double>& next = *work;
    next.assign(q.size(), 0.0);
    const double w = 1.0 / static_cast<double>(symbols.size());
    int newLo = static_cast<int>(q.size()) - 1, newHi = 0;
    for (double a : symbols) {
      const double s = a * c / dv;
      const double fl = std::floor(s);
      const int shift = static_cast<int>(fl);
      const double f = s - fl;
      splitVariance += w * f * (1.0 - f) * dv * dv;
      for (int b = lo; b <= hi; ++b) {
        const double m = q[static_cast<std::size_t>(b)] * w;
        if (m == 0.0) continue;
        const int t = std::clamp(b + shift, 0, static_cast<int>(q.size()) - 1);
        const int u = std::clamp(b + shift + 1, 0, static_cast<int>(q.size()) - 1);
        next[static_cast<std::size_t>(t)] += m * (1.0 - f);
        next[static_cast<std::size_t>(u)] += m * f;
        newLo = std::min(newLo, t);
        newHi = std::max(newHi, f > 0.0 ? u : t);
      }
    }
    q.swap(next);
    lo = std::min(newLo, newHi);
    hi = newHi;
  }
  // Tails summed from their own ends, so that small tails keep their digits;
  // with noise, its Gaussian tails convolved in at every grid point.
  void finish(double sigma) {
    const std::size_t n = q.size();
    below.assign(n + 1, 0.0);
    above.assign(n + 1, 0.0);
    for (std::size_t b = 0; b < n; ++b) below[b + 1] = below[b] + q[b];
    for (std::size_t b = n; b-- > 0;) above[b] = above[b + 1] + q[b];
    if (!(sigma > 0.0)) return;
    const double s = std::sqrt(std::max(sigma * sigma - splitVariance, 0.25 * sigma * sigma));
    reach = static_cast<int>(std::ceil(kTailSigmas * s / dv));
    std::vector<double> kernel(static_cast<std::size_t>(2 * reach + 1));  // Q(d dv / s)
    for (int d = -reach; d <= reach; ++d)
      kernel[static_cast<std::size_t>(d + reach)] = gaussianTail(d * dv / s);
    const int points = static_cast<int>(n) + 2 * reach;
    upperTail.assign(static_cast<std::size_t>(points), 0.0);
    lowerTail.assign(static_cast<std::size_t>(points), 0.0);
    for (int i = 0; i < points; ++i) {
      const int m = i - reach;
      // Bins more than `reach` above m count whole in the upper tail, those
      // more than `reach` below it whole in the lower one.
      const int from = std::max(m - reach, lo), to = std::min(m + reach, hi);
      double up = above[static_cast<std::size_t>(std::clamp(m + reach + 1, 0, static_cast<int>(n)))];
      double down = below[static_cast<std::size_t>(std::clamp(m - reach, 0, static_cast<int>(n)))];
      for (int b = from; b <= to; ++b) {
        const double mass = q[static_cast<std::size_t>(b)];
        up += mass * kernel[static_cast<std::size_t>(m - b + reach)];
        down += mass * kernel[static_cast<std::size_t>(b - m + reach)];
      }
      upperTail[static_cast<std::size_t>(i)] = up;
      lowerTail[static_cast<std::size_t>(i)] = down;
    }
  }
  double value(int b) const { return static_cast<double>(b - half) * dv; }
  // P(isi + noise > u) (upper) or P(isi + noise < u), noise N(0, sigma^2):
  // between grid points interpolated on a log scale, where Gaussian tails are
  // nearly straight.
  double tail(double u, double sigma, bool upper) const {
    if (sigma > 0.0) {
      const std::vector<double>& t = upper ? upperTail : lowerTail;
      const double x = std::clamp(u / dv + half + reach, 0.0, static_cast<double>(t.size() - 1));
      const std::size_t i = std::min(static_cast<std::size_t>(x), t.size() - 2);
      const double f = x - static_cast<double>(i);
      const double a = t[i], b = t[i + 1];
      if (a > 0.0 && b > 0.0) return std::exp((1.0 - f) * std::log(a) + f * std::log(b));
      return (1.0 - f) * a + f * b;
    }
    // No noise: the masses above (or below) u, half of one that sits on u.
    const double x = u / dv + half;
    const double fl = std::floor(x);
    if (fl < 0.0) return upper ? 1.0 : 0.0;
    if (fl >= static_cast<double>(q.size())) return upper ? 0.0 : 1.0;
    const std::size_t b = static_cast<std::size_t>(fl);
    if (x == fl) return (upper ? above[b + 1] : below[b]) + 0.5 * q[b];
    return upper ? above[b + 1] : below[b + 1];
  }
};

// Weights of the sampling-phase error on steps of 1/phasesPerUi UI, from
// -reach to +reach steps: Gaussian (integrated over each step), then the two
// Diracs of duty-cycle distortion and the arcsine of sinusoidal jitter.
std::vector<double> jitterWeights(const StatEyeConfig& c, int reach) {
  const double step = 1.0 / c.phasesPerUi;
  const std::size_t n = static_cast<std::size_t>(2 * reach + 1);
  std::vector<double> w(n, 0.0);
  w[static_cast<std::size_t>(reach)] = 1.0;
  auto convolve = [&](const std::vector<double>& k) {  // k centred, same length as w
    std::vector<double> out(n, 0.0);
    for (int i = 0; i < static_cast<int>(n); ++i)
      for (int j = 0; j < static_cast<int>(n); ++j) {
        const int t = i + j - reach;
        if (t >= 0 && t < static_cast<int>(n))
          out[static_cast<std::size_t>(t)] += w[static_cast<std::size_t>(i)] *
                                              k[static_cast<std::size_t>(j)];
      }
    w.swap(out);
  };
  auto kernelFromCdf = [&](auto cdf) {
    std::vector<double> k(n, 0.0);
    for (int j = 0; j < static_cast<int>(n); ++j) {
      const double x = (j - reach) * step;
      k[static_cast<std::size_t>(j)] = cdf(x + step / 2) - cdf(x - step / 2);
    }
    return k;
  };
  if (c.rjRms > 0.0) {
    // Each step's mass from the nearer tail, so that far steps keep their digits.
    std::vector<double> k(n, 0.0);
    for (int j = 0; j < static_cast<int>(n); ++j) {
      const double lo = ((j - reach) * step - step / 2) / c.rjRms;
      const double hi = ((j - reach) * step + step / 2) / c.rjRms;
      k[static_cast<std::size_t>(j)] = j >= reach ? gaussianTail(lo) - gaussianTail(hi)
                                                  : gaussianTail(-hi) - gaussianTail(-lo);
    }
    convolve(k);
  }
  if (c.sjAmplitude > 0.0)
    convolve(kernelFromCdf([&](double x) {
      if (x <= -c.sjAmplitude) return 0.0;
      if (x >= c.sjAmplitude) return 1.0;
      return 0.5 + std::asin(x / c.sjAmplitude) / 3.14159265358979323846;
    }));
  if (c.dcd > 0.0) {
    std::vector<double> k(n, 0.0);
    for (double at : {-c.dcd / 2, c.dcd / 2}) {
      const double s = at / step;
      const double fl = std::floor(s);
      const int i = static_cast<int>(fl) + reach;
      if (i >= 0 && i < static_cast<int>(n)) k[static_cast<std::size_t>(i)] += 0.5 * (1.0 - (s - fl));
      if (i + 1 >= 0 && i + 1 < static_cast<int>(n))
        k[static_cast<std::size_t>(i + 1)] += 0.5 * (s - fl);
    }
    convolve(k);
  }
  double sum = 0.0;
  for (double v : w) sum += v;
  for (double& v : w) v /= sum;  // what jitter puts beyond the reach closes the eye anyway
  return w;
}

// Where log10 of f crosses log10(target) between positions i and j
// (adjacent), as a share of the way from i. A BER of exactly 0 says nothing
// about where between the two the errors begin, so the crossing is put at
// that point: the opening is never made wider than what is known.
double crossing(double fi, double fj, double target) {
  if (!(fi > 0.0)) return 0.0;
  if (!(fj > 0.0)) return 1.0;
  const double a = std::log10(std::max(fi, kBerFloor)), b = std::log10(std::max(fj, kBerFloor));
  const double t = std::log10(target);
  return a == b ? 0.5 : (t - a) / (b - a);
}

}  // namespace

double openSpan(const std::vector<double>& f, int start, int first, int last, double target,
                double* middle) {
  *middle = start;
  if (!(f[static_cast<std::size_t>(start)] < target)) return 0.0;
  double lo = first, hi = last;
  for (int i = start; i > first; --i)
    if (!(f[static_cast<std::size_t>(i - 1)] < target)) {
      lo = i - 1 + crossing(f[static_cast<std::size_t>(i - 1)], f[static_cast<std::size_t>(i)],
                            target);
      break;
    }
  for (int i = start; i < last; ++i)
    if (!(f[static_cast<std::size_t>(i + 1)] < target)) {
      hi = i + crossing(f[static_cast<std::size_t>(i)], f[static_cast<std::size_t>(i + 1)], target);
      break;
    }
  *middle = (lo + hi) / 2;
  return hi - lo;
}

double gaussianTail(double x) { return 0.5 * std::erfc(x / 1.4142135623730951); }

StatEye statisticalEye(const StatEyeInput& in, const StatEyeConfig& cfg) {
  StatEye eye;
  const int levels = cfg.levels == 4 ? 4 : 2;
  const int P = std::max(2, cfg.phasesPerUi / 2 * 2);
  const int rows = std::max(16, cfg.rows);
  const double sps = in.samplesPerUi;
  if (in.victim.empty() || !(sps >= 1.0) || in.cursorRow >= in.victim.size()) return eye;
  for (double v : in.victim)
    if (!std::isfinite(v)) return eye;
  for (const std::vector<double>& a : in.aggressors)
    for (double v : a)
      if (!std::isfinite(v)) return eye;
  const double sigma = std::max(0.0, cfg.noiseRms);
  const double polarity = in.victim[in.cursorRow] < 0.0 ? -1.0 : 1.0;
  std::vector<double> symbols;
  for (int j = 0; j < levels; ++j) symbols.push_back(cfg.amplitude * levelValue(j, levels));

  // Base columns: the displayed UI plus what jitter reaches beyond it.
  StatEyeConfig jc = cfg;
  jc.phasesPerUi = P;
  const bool jitter = cfg.rjRms > 0.0 || cfg.sjAmplitude > 0.0 || cfg.dcd > 0.0;
  const int reach = jitter ? P / 2 : 0;
  const std::vector<double> weights = jitterWeights(jc, reach);
  const int first = -P / 2 - reach, last = P / 2 + reach;
  const int baseColumns = last - first + 1;

  std::vector<double> mains(static_cast<std::size_t>(baseColumns));
  std::vector<double> residual(static_cast<std::size_t>(baseColumns), 0.0);  // [V^2]
  double symbolPower = 0.0;  // mean square of the unit-amplitude symbol values
  for (int j = 0; j < levels; ++j) symbolPower += levelValue(j, levels) * levelValue(j, levels) / levels;
  std::vector<std::vector<double>> isi(static_cast<std::size_t>(baseColumns));
  double isiReach = 0.0, signalReach = 0.0;
  for (int c = first; c <= last; ++c) {
    const double r = static_cast<double>(in.cursorRow) + static_cast<double>(c) / P * sps;
    const std::size_t k = static_cast<std::size_t>(c - first);
    mains[k] = polarity * valueAt(in.victim, r);
    std::vector<double>& cur = isi[k];
    cursorsAround(in.victim, r, sps, false, &cur);
    for (const std::vector<double>& a : in.aggressors) cursorsAround(a, r, sps, true, &cur);
    if (cur.size() > kMaxCursors) {
      // The largest cursors exactly; the many small ones of a long tail as
      // the Gaussian their sum tends to.
      std::nth_element(cur.begin(), cur.begin() + kMaxCursors, cur.end(),
                       [](double a, double b) { return std::fabs(a) > std::fabs(b); });
      double variance = 0.0;
      for (std::size_t i = kMaxCursors; i < cur.size(); ++i)
        variance += cfg.amplitude * cur[i] * cfg.amplitude * cur[i] * symbolPower;
      residual[k] = variance;
      cur.resize(kMaxCursors);
    }
    double sum = 0.0;
    for (double& v : cur) {
      v *= polarity;
      sum += std::fabs(v);
    }
    isiReach = std::max(isiReach, cfg.amplitude * sum);
    signalReach = std::max(signalReach, cfg.amplitude * (sum + std::fabs(mains[k])));
  }
  if (!(signalReach > 0.0) || !std::isfinite(signalReach)) return eye;

  IsiDistribution dist;
  dist.dv = std::max({isiReach / kMaxHalfBins, sigma / 16.0, 1e-9 * signalReach});
  dist.half = static_cast<int>(std::ceil(isiReach / dist.dv)) + 1;
  double sigmaMax = sigma;
  for (double v : residual) sigmaMax = std::max(sigmaMax, std::sqrt(sigma * sigma + v));
  const double vMax = 1.1 * signalReach + 6.0 * sigmaMax;
  eye.rows = rows;
  eye.columns = P + 1;
  for (int r = 0; r < rows; ++r) eye.volts.push_back(-vMax + 2.0 * vMax * r / (rows - 1));
  for (int c = -P / 2; c <= P / 2; ++c) eye.phase.push_back(static_cast<double>(c) / P);
  const double rowStep = 2.0 * vMax / (rows - 1);

  // Per base column: each eye's BER at every row, and the density.
  const int eyes = levels - 1;
  const std::size_t plane = static_cast<std::size_t>(rows);
  std::vector<double> baseBer(static_cast<std::size_t>(baseColumns * eyes) * plane);
  std::vector<double> baseDensity(static_cast<std::size_t>(baseColumns) * plane, 0.0);
  std::vector<double> work;
  std::vector<double> noiseRows;
  for (int k = 0; k < baseColumns; ++k) {
    const double sk = std::sqrt(sigma * sigma + residual[static_cast<std::size_t>(k)]);
    // Noise spread over rows, integrated over each row.
    noiseRows.assign(1, 1.0);
    if (sk > rowStep / 4) {
      const int n = static_cast<int>(std::ceil(6.0 * sk / rowStep));
      noiseRows.assign(static_cast<std::size_t>(2 * n + 1), 0.0);
      for (int i = -n; i <= n; ++i)
        noiseRows[static_cast<std::size_t>(i + n)] =
            gaussianTail((i - 0.5) * rowStep / sk) - gaussianTail((i + 0.5) * rowStep / sk);
    }
    const int noiseReach = static_cast<int>(noiseRows.size() / 2);
    dist.reset();
    for (double c : isi[static_cast<std::size_t>(k)]) dist.add(c, symbols, &work);
    dist.finish(sk);
    const double h0 = mains[static_cast<std::size_t>(k)];
    for (int e = 0; e < eyes; ++e) {
      double* out = &baseBer[(static_cast<std::size_t>(k) * eyes + static_cast<std::size_t>(e)) *
                             plane];
      const double lower = symbols[static_cast<std::size_t>(e)] * h0;
      const double upper = symbols[static_cast<std::size_t>(e + 1)] * h0;
      for (int r = 0; r < rows; ++r) {
        const double v = eye.volts[static_cast<std::size_t>(r)];
        out[r] = (dist.tail(v - lower, sk, true) + dist.tail(v - upper, sk, false)) / levels;
      }
    }
    double* dens = &baseDensity[static_cast<std::size_t>(k) * plane];
    for (double a : symbols)
      for (int b = dist.lo; b <= dist.hi; ++b) {
        const double m = dist.q[static_cast<std::size_t>(b)] / levels;
        if (m == 0.0) continue;
        const double x = (a * h0 + dist.value(b) + vMax) / rowStep + 0.5;
        const int row = static_cast<int>(std::floor(x));
        for (int i = -noiseReach; i <= noiseReach; ++i) {
          const int t = row + i;
          if (t >= 0 && t < rows) dens[t] += m * noiseRows[static_cast<std::size_t>(i + noiseReach)];
        }
      }
  }

  // Jitter: each displayed column is the weighted mean of the base columns
  // around it.
  std::vector<std::vector<double>> eyeBer(static_cast<std::size_t>(eyes),
                                          std::vector<double>(static_cast<std::size_t>(P + 1) * plane));
  eye.density.assign(static_cast<std::size_t>(P + 1) * plane, 0.0);
  for (int c = 0; c <= P; ++c) {
    for (int j = -reach; j <= reach; ++j) {
      const double w = weights[static_cast<std::size_t>(j + reach)];
      if (w == 0.0) continue;
      const std::size_t k = static_cast<std::size_t>(c + j + reach);
      for (int e = 0; e < eyes; ++e) {
        const double* src = &baseBer[(k * eyes + static_cast<std::size_t>(e)) * plane];
        double* dst = &eyeBer[static_cast<std::size_t>(e)][static_cast<std::size_t>(c) * plane];
        for (int r = 0; r < rows; ++r) dst[r] += w * src[r];
      }
      const double* src = &baseDensity[k * plane];
      double* dst = &eye.density[static_cast<std::size_t>(c) * plane];
      for (int r = 0; r < rows; ++r) dst[r] += w * src[r];
    }
  }

  // Best phase: the largest smallest eye height; the centre wins ties.
  auto rowOf = [&](double v) {
    return std::clamp(static_cast<int>(std::lround((v + vMax) / rowStep)), 0, rows - 1);
  };
  auto heightAt = [&](int c, int e, double* middleRow, int* bandLo, int* bandHi) {
    const double h0 = mains[static_cast<std::size_t>(c + reach)];
    int lo = rowOf(symbols[static_cast<std::size_t>(e)] * h0);
    int hi = rowOf(symbols[static_cast<std::size_t>(e + 1)] * h0);
    if (lo > hi) std::swap(lo, hi);
    *bandLo = lo;
    *bandHi = hi;
    std::vector<double> column(eyeBer[static_cast<std::size_t>(e)].begin() +
                                   static_cast<std::ptrdiff_t>(static_cast<std::size_t>(c) * plane),
                               eyeBer[static_cast<std::size_t>(e)].begin() +
                                   static_cast<std::ptrdiff_t>(static_cast<std::size_t>(c + 1) * plane));
    int best = (lo + hi) / 2;
    for (int r = lo; r <= hi; ++r)
      if (column[static_cast<std::size_t>(r)] < column[static_cast<std::size_t>(best)]) best = r;
    return openSpan(column, best, 0, rows - 1, cfg.targetBer, middleRow) * rowStep;
  };
  double bestHeight = -1.0;
  for (int c = 0; c <= P; ++c) {
    double smallest = HUGE_VAL;
    for (int e = 0; e < eyes; ++e) {
      double mid;
      int lo, hi;
      smallest = std::min(smallest, heightAt(c, e, &mid, &lo, &hi));
    }
    const bool nearer = std::abs(c - P / 2) < std::abs(eye.bestColumn - P / 2);
    if (smallest > bestHeight || (smallest == bestHeight && nearer)) {
      bestHeight = smallest;
      eye.bestColumn = c;
    }
  }
  const int bc = eye.bestColumn;
  const double h0 = mains[static_cast<std::size_t>(bc + reach)];
  for (double a : symbols) eye.levelMeans.push_back(a * h0);

  eye.height = HUGE_VAL;
  eye.width = HUGE_VAL;
  for (int e = 0; e < eyes; ++e) {
    StatEyeOpening o;
    double middle;
    int lo, hi;
    o.height = heightAt(bc, e, &middle, &lo, &hi);
    const std::vector<double>& b = eyeBer[static_cast<std::size_t>(e)];
    const std::size_t base = static_cast<std::size_t>(bc) * plane;
    int minRow = lo;
    for (int r = lo; r <= hi; ++r)
      if (b[base + static_cast<std::size_t>(r)] < b[base + static_cast<std::size_t>(minRow)]) minRow = r;
    o.minBer = b[base + static_cast<std::size_t>(minRow)];
    const double thresholdRow = o.height > 0.0 ? middle : minRow;
    o.threshold = -vMax + thresholdRow * rowStep;
    for (int r = lo; r <= hi; ++r) {
      o.verticalVolts.push_back(eye.volts[static_cast<std::size_t>(r)]);
      o.verticalBer.push_back(b[base + static_cast<std::size_t>(r)]);
    }
    const int tr = std::clamp(static_cast<int>(std::lround(thresholdRow)), 0, rows - 1);
    for (int c = 0; c <= P; ++c)
      o.horizontalBer.push_back(b[static_cast<std::size_t>(c) * plane + static_cast<std::size_t>(tr)]);
    double mid;
    o.width = openSpan(o.horizontalBer, bc, 0, P, cfg.targetBer, &mid) / P;
    eye.height = std::min(eye.height, o.height);
    eye.width = std::min(eye.width, o.width);
    eye.eyes.push_back(std::move(o));
  }

  // One map for the picture: each row shows the eye whose band it lies in,
  // the bands split at the inner level means.
  eye.ber.assign(static_cast<std::size_t>(P + 1) * plane, 0.0);
  for (int r = 0; r < rows; ++r) {
    int e = 0;
    while (e + 1 < eyes && eye.volts[static_cast<std::size_t>(r)] >=
                               eye.levelMeans[static_cast<std::size_t>(e + 1)])
      ++e;
    for (int c = 0; c <= P; ++c) {
      const std::size_t i = static_cast<std::size_t>(c) * plane + static_cast<std::size_t>(r);
      eye.ber[i] = eyeBer[static_cast<std::size_t>(e)][i];
    }
  }
  eye.valid = true;
  return eye;
}

std::vector<Segment> contourSegments(const std::vector<double>& g, const std::vector<double>& xs,
                                     const std::vector<double>& ys, double level) {
  std::vector<Segment> out;
  const std::size_t nx = xs.size(), ny = ys.size();
  if (nx < 2 || ny < 2 || g.size() < nx * ny) return out;
  auto at = [&](std::size_t i, std::size_t j) { return g[i * ny + j] - level; };
  for (std::size_t i = 0; i + 1 < nx; ++i)
    for (std::size_t j = 0; j + 1 < ny; ++j) {
      // Corners counter-clockwise; a crossing on each edge whose ends differ in sign.
      const double f[4] = {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
      const double x[4] = {xs[i], xs[i + 1], xs[i + 1], xs[i]};
      const double y[4] = {ys[j], ys[j], ys[j + 1], ys[j + 1]};
      double px[4], py[4];
      int n = 0;
      for (int k = 0; k < 4; ++k) {
        const int l = (k + 1) % 4;
        if (!std::isfinite(f[k]) || !std::isfinite(f[l])) continue;
        if ((f[k] < 0.0) == (f[l] < 0.0)) continue;
        const double t = f[k] / (f[k] - f[l]);
        px[n] = x[k] + t * (x[l] - x[k]);
        py[n] = y[k] + t * (y[l] - y[k]);
        ++n;
      }
      for (int k = 0; k + 1 < n; k += 2) out.push_back({px[k], py[k], px[k + 1], py[k + 1]});
    }
  return out;
}

}  // namespace amisim
