/*
 * Builds the report's link-analysis pictures as SVG text: the statistical eye with BER contours,
 * vertical and horizontal bathtubs, loss against frequency, jitter histograms, the recovered
 * clock's phase and the pulse responses of the two flows, plus the parameter tables in HTML. Most
 * pictures collect PlotSeries and hand them to linePlotSvg. The statistical eye draws its own
 * density cells, contours and legends on a Frame with the helpers from svg.h. Every BER value
 * passes through logBer, so zero or tiny BERs land on one floor. Each function only reads RunSetup
 * and RunResult and returns a finished string.
 */
#include "tools/amisim/report_plots.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "tools/amisim/report.h"
#include "tools/amisim/svg.h"

namespace amisim {

namespace {

// Zero, negative and NaN BERs also map to this floor through logBer.
constexpr double kLogFloor = -20.0;  // BER below 1e-20 is drawn at 1e-20
// shadeOf returns 0 (cell not drawn) or a step from 1 to kShades.
constexpr int kShades = 24;

// Example: 1e-6 gives -6, 1e-25 gives -20, and 0 gives -20 because the test ber > 0.0 fails.
double logBer(double ber) { return ber > 0.0 ? std::max(std::log10(ber), kLogFloor) : kLogFloor; }

// Colour of contour k of 13 (1e-3 .. 1e-15): warm for likely, cold for rare.
std::string contourColor(int k) {
  // Thirteen colours, one per contour level; contour k is drawn at log10(BER) = -3 - k.
  static const char* const kColors[] = {"#ff2020", "#ff6a00", "#ffa500", "#ffd700", "#d4ff00",
                                        "#7fff00", "#00ff7f", "#00ffd5", "#00bfff", "#4f8bff",
                                        "#8f6bff", "#c84bff", "#ff4bd8"};
  // The clamp means any k outside 0..12 reuses the nearest end colour instead of reading past the
  // table.
  return kColors[std::clamp(k, 0, 12)];
}

// x and y are taken by value and moved in, so callers passing temporaries avoid a copy.
PlotSeries series(const std::string& name, const std::string& color, std::vector<double> x,
                  std::vector<double> y) {
  PlotSeries p;
  p.name = name;
  p.color = color;
  p.x = std::move(x);
  p.y = std::move(y);
  return p;
}

// A flat two-point line at the target's log10 BER, spanning x0 to x1.
PlotSeries targetLine(double target, double x0, double x1) {
  return series("target BER", "#888888", {x0, x1}, {logBer(target), logBer(target)});
}

// |H(f)| of an impulse response [1/s] on rows dt apart, in dB.
double gainDb(const std::vector<double>& h, double dt, double f) {
  // This is a direct discrete-time Fourier sum, h[n]·e^(-j2πf·n·dt), and w advances by one phase
  // step per row.
  std::complex<double> sum(0.0, 0.0);
  const std::complex<double> step = std::polar(1.0, -2.0 * 3.14159265358979323846 * f * dt);
  std::complex<double> w(1.0, 0.0);
  for (double v : h) {
    sum += v * w;
    w *= step;
  }
  // Multiplying by dt turns samples in 1/s into a gain: a single row of 1/dt at n = 0 gives 1,
  // which is 0 dB. The 1e-300 floor keeps log10 finite when the sum is zero.
  return 20.0 * std::log10(std::max(std::abs(sum) * dt, 1e-300));
}

}  // namespace

// A note replaces the picture when the eye is invalid. Otherwise the axes span the first to last
// phase and voltage of the grid, with voltage in mV, and 190 px on the right are reserved for the
// two legends.
std::string statEyeSvg(const RunSetup& s, const RunResult& r) {
  const StatEye& e = r.statEye;
  Frame f;
  f.width = 520;
  std::string svg = svgOpen(f.left + f.width + 190, f.top + f.height + 60);
  if (!e.valid) {
    svg += "<text x=\"300\" y=\"200\" text-anchor=\"middle\">no statistical eye: the equalised "
           "pulse response is zero or not finite</text>\n</svg>\n";
    return svg;
  }
  f.x0 = e.phase.front();
  f.x1 = e.phase.back();
  f.y0 = e.volts.front() * 1e3;
  f.y1 = e.volts.back() * 1e3;
  // The peak density sets the top of the colour scale; shades are relative to it.
  double peak = 0.0;
  for (double d : e.density) peak = std::max(peak, d);
  const double decades = 12.0;  // colour scale: from peak x 1e-12 to peak
  // level is 1 at the peak and 0 at twelve decades below it. Example: d = peak gives 1 + 23 = 24;
  // d = peak·1e-6 gives level 0.5, so 1 + 11 = 12; d ≤ peak·1e-12, zero or NaN gives 0.
  auto shadeOf = [&](double d) {
    if (!(d > 0.0) || !(peak > 0.0)) return 0;
    const double level = 1.0 + std::log10(d / peak) / decades;
    return level <= 0.0 ? 0 : 1 + static_cast<int>(level * (kShades - 1));
  };
  svg += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#0b0b1e\"/>\n",
                f.left, f.top, f.width, f.height);
  svg += "<g shape-rendering=\"crispEdges\">\n";
  // density is stored column by column (index c·rows + row), and row 0 is drawn at the bottom of
  // the frame.
  const double cw = f.width / e.columns, rh = f.height / e.rows;
  for (int c = 0; c < e.columns; ++c) {
    int row = 0;
    // Runs of equal shade within a column are merged into one rectangle. Shades 0,0,5,5,5,0 give a
    // single rect over rows 2 to 4. Runs of shade 0 are skipped.
    while (row < e.rows) {
      const int shade = shadeOf(e.density[static_cast<std::size_t>(c * e.rows + row)]);
      int end = row + 1;
      while (end < e.rows && shadeOf(e.density[static_cast<std::size_t>(c * e.rows + end)]) == shade)
        ++end;
      // The extra 0.3 px of width overlaps neighbouring columns so no seams show between them.
      if (shade > 0)
        svg += format("<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\"/>\n",
                      f.left + c * cw, f.top + f.height - end * rh, cw + 0.3, (end - row) * rh,
                      densityColor(static_cast<double>(shade) / kShades).c_str());
      row = end;
    }
  }
  svg += "</g>\n";
  // Contours on log10(BER); x from the columns, y from the rows (in mV).
  std::vector<double> logGrid(e.ber.size());
  for (std::size_t i = 0; i < e.ber.size(); ++i) logGrid[i] = logBer(e.ber[i]);
  std::vector<double> ys;
  for (double v : e.volts) ys.push_back(v * 1e3);
  // There is one path per level, and a level with no segments draws nothing.
  for (int k = 0; k < 13; ++k) {
    std::string d;
    for (const Segment& g : contourSegments(logGrid, e.phase, ys, -3.0 - k))
      d += format("M%.1f %.1fL%.1f %.1f", f.px(g.x0), f.py(g.y0), f.px(g.x1), f.py(g.y1));
    if (!d.empty())
      svg += "<path d=\"" + d + "\" stroke=\"" + contourColor(k) +
             "\" stroke-width=\"1.2\" fill=\"none\"/>\n";
  }
  svg += axes(f,
              format("Statistical eye with BER contours: %s, %s", s.ami.root.c_str(),
                     s.levels == 4 ? "PAM4" : "NRZ"),
              "sampling phase from the cursor [UI]", "equalised signal [mV]");
  // This is a dashed vertical line at the sampling phase of e.bestColumn, which must index
  // e.phase.
  const double bestPhase = e.phase[static_cast<std::size_t>(e.bestColumn)];
  svg += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"white\" "
                "stroke-dasharray=\"4 3\"/>\n",
                f.px(bestPhase), f.top, f.px(bestPhase), f.top + f.height);
  // One dashed horizontal line per eye, at its decision threshold in mV.
  for (const StatEyeOpening& o : e.eyes)
    svg += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"white\" "
                  "stroke-dasharray=\"4 3\"/>\n",
                  f.left, f.py(o.threshold * 1e3), f.left + f.width, f.py(o.threshold * 1e3));
  svg += format("<text x=\"%.1f\" y=\"%.1f\" fill=\"white\">at BER %.0e: height %.4g mV, width "
                "%.3f UI</text>\n",
                f.left + 8, f.top + 18, s.targetBer, e.height * 1e3, e.width);
  // Legends: contour colours, then the density scale.
  const double lx = f.left + f.width + 16;
  svg += format("<text x=\"%.1f\" y=\"%.1f\">BER contours</text>\n", lx, f.top + 4);
  // The labels 1e-(k+3) match the contour levels drawn above.
  for (int k = 0; k < 13; ++k)
    svg += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"14\" height=\"3\" fill=\"%s\"/>"
                  "<text x=\"%.1f\" y=\"%.1f\" font-size=\"11\">1e-%d</text>\n",
                  lx, f.top + 14 + 14 * k, contourColor(k).c_str(), lx + 20, f.top + 19 + 14 * k,
                  k + 3);
  // The density bar is 180 px high with kShades strips stacked from the bottom. Strip i uses the
  // same colour as shade i + 1.
  const double bx = lx + 80, by = f.top + 14, bh = 180;
  svg += format("<text x=\"%.1f\" y=\"%.1f\" font-size=\"11\">probability</text>\n", bx - 4,
                f.top + 4);
  for (int i = 0; i < kShades; ++i)
    svg += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"14\" height=\"%.2f\" fill=\"%s\"/>\n", bx,
                  by + bh - (i + 1) * bh / kShades, bh / kShades + 0.3,
                  densityColor(static_cast<double>(i + 1) / kShades).c_str());
  // The end labels are peak and peak·1e-12, matching the twelve decades used by shadeOf.
  svg += format("<text x=\"%.1f\" y=\"%.1f\" font-size=\"11\">%.0e</text>"
                "<text x=\"%.1f\" y=\"%.1f\" font-size=\"11\">%.0e</text>\n",
                bx + 18, by + 8, peak, bx + 18, by + bh, peak * 1e-12);
  svg += "</svg>\n";
  return svg;
}

namespace {

// A bathtub curve: x scaled, BER on a log scale; widens [lo, hi] to its x.
PlotSeries bathtubCurve(const std::string& name, const char* color, const std::vector<double>& x,
                        const std::vector<double>& ber, double xScale, double* lo, double* hi) {
  // Only pairs up to the shorter of x and ber are used.
  std::vector<double> xs, ys;
  for (std::size_t i = 0; i < x.size() && i < ber.size(); ++i) {
    xs.push_back(x[i] * xScale);
    ys.push_back(logBer(ber[i]));
  }
  // lo and hi widen from the first and last scaled x, not from a scan of all values.
  if (!xs.empty()) {
    *lo = std::min(*lo, xs.front());
    *hi = std::max(*hi, xs.back());
  }
  return series(name, color, xs, ys);
}

// Colours cycle by eye index, so the three PAM4 eyes get three colours in each flow.
const char* const kStatColors[] = {"#1f77b4", "#2ca02c", "#9467bd"};
const char* const kTdColors[] = {"#d62728", "#ff7f0e", "#8c564b"};

// For PAM4 this gives "statistical eye 2" for index 1; NRZ keeps the bare flow name.
std::string curveName(const char* flow, bool pam4, std::size_t eye) {
  return std::string(flow) + (pam4 ? " eye " + std::to_string(eye + 1) : "");
}

}  // namespace

// Thresholds are scaled by 1e3 to mV. When no curve adds an x range, lo stays above hi and the
// target line is left out.
std::string verticalBathtubSvg(const RunSetup& s, const RunResult& r) {
  std::vector<PlotSeries> all;
  double lo = HUGE_VAL, hi = -HUGE_VAL;
  const bool pam4 = s.levels == 4;
  for (std::size_t e = 0; r.statEye.valid && e < r.statEye.eyes.size(); ++e)
    all.push_back(bathtubCurve(curveName("statistical", pam4, e), kStatColors[e % 3],
                               r.statEye.eyes[e].verticalVolts, r.statEye.eyes[e].verticalBer, 1e3,
                               &lo, &hi));
  for (std::size_t e = 0; r.tdBathtubs.valid && e < r.tdBathtubs.eyes.size(); ++e)
    all.push_back(bathtubCurve(curveName("time domain", pam4, e), kTdColors[e % 3],
                               r.tdBathtubs.eyes[e].verticalVolts, r.tdBathtubs.eyes[e].verticalBer,
                               1e3, &lo, &hi));
  if (lo < hi) all.push_back(targetLine(s.targetBer, lo, hi));
  return linePlotSvg("Vertical bathtub: BER against the decision threshold", "threshold [mV]",
                     "BER [log10]", all);
}

// Every statistical eye shares the one phase grid of the statistical eye. The target line always
// spans -0.5 to 0.5 UI.
std::string horizontalBathtubSvg(const RunSetup& s, const RunResult& r) {
  std::vector<PlotSeries> all;
  double lo = HUGE_VAL, hi = -HUGE_VAL;
  const bool pam4 = s.levels == 4;
  for (std::size_t e = 0; r.statEye.valid && e < r.statEye.eyes.size(); ++e)
    all.push_back(bathtubCurve(curveName("statistical", pam4, e), kStatColors[e % 3],
                               r.statEye.phase, r.statEye.eyes[e].horizontalBer, 1.0, &lo, &hi));
  for (std::size_t e = 0; r.tdBathtubs.valid && e < r.tdBathtubs.eyes.size(); ++e)
    all.push_back(bathtubCurve(curveName("time domain", pam4, e), kTdColors[e % 3],
                               r.tdBathtubs.eyes[e].horizontalPhase,
                               r.tdBathtubs.eyes[e].horizontalBer, 1.0, &lo, &hi));
  all.push_back(targetLine(s.targetBer, -0.5, 0.5));
  return linePlotSvg("Horizontal bathtub: BER against the sampling phase",
                     "sampling phase (statistical: from the cursor; time domain: from the recovered "
                     "clock) [UI]",
                     "BER [log10]", all);
}

// There are 200 points from top/200 up to the symbol rate, and 0 Hz is left out. At 5 GBd the UI
// is 200 ps, the top is 5 GHz, the step is 25 MHz and Nyquist is 2.5 GHz.
std::string lossSvg(const RunSetup& s, const RunResult& r) {
  const int points = 200;
  const double top = 1.0 / s.ui;  // up to the symbol rate: twice Nyquist
  std::vector<double> f, channel, equalised, model;
  for (int i = 1; i <= points; ++i) {
    const double hz = top * i / points;
    const double c = gainDb(r.channelImpulse, s.sampleInterval, hz);
    const double e = gainDb(r.equalisedImpulse, s.sampleInterval, hz);
    f.push_back(hz * 1e-9);
    channel.push_back(-c);
    equalised.push_back(-e);
    // The model gain in dB is the equalised gain minus the channel gain: the ratio of AMI_Init's
    // response to the channel's response.
    model.push_back(e - c);
  }
  const double nyquist = 0.5 / s.ui * 1e-9;
  double ylo = HUGE_VAL, yhi = -HUGE_VAL;
  // The Nyquist marker spans the full y range of the three curves.
  for (const std::vector<double>* v : {&channel, &equalised, &model})
    for (double y : *v) ylo = std::min(ylo, y), yhi = std::max(yhi, y);
  return linePlotSvg(
      format("Insertion loss and the model's response (Nyquist %.4g GHz)", nyquist),
      "frequency [GHz]", "[dB]",
      {series("channel insertion loss", "#1f77b4", f, channel),
       series("loss after the model (AMI_Init)", "#d62728", f, equalised),
       series("model gain (AMI_Init / channel)", "#2ca02c", f, model),
       series("Nyquist", "#888888", {nyquist, nyquist}, {ylo, yhi})});
}

std::string jitterSvg(const RunSetup& s, const RunResult& r) {
  const WaveAnalysisResult& w = r.wave;
  std::vector<PlotSeries> all;
  // Both histograms as shares of their counts, over UI.
  if (!w.jitterHistogram.empty() && w.jitterRange > 1e-7 * s.ui) {
    std::uint64_t n = 0;
    for (std::uint64_t c : w.jitterHistogram) n += c;
    std::vector<double> x, y;
    const double bins = static_cast<double>(w.jitterHistogram.size());
    for (std::size_t i = 0; i < w.jitterHistogram.size(); ++i) {
      // Bin centres run over ±jitterRange seconds and are then divided by the UI. With 4 bins and
      // range R, the centres are -0.75R, -0.25R, 0.25R and 0.75R.
      x.push_back((-w.jitterRange + (i + 0.5) * 2.0 * w.jitterRange / bins) / s.ui);
      y.push_back(n > 0 ? static_cast<double>(w.jitterHistogram[i]) / n : 0.0);
    }
    all.push_back(series("clock times around their line", "#1f77b4", x, y));
  }
  static const char* const kColors[] = {"#d62728", "#ff7f0e", "#8c564b"};
  for (std::size_t e = 0; e < w.edgeHistograms.size(); ++e) {
    std::uint64_t n = 0;
    for (std::uint64_t c : w.edgeHistograms[e]) n += c;
    // A histogram with no counts adds no curve.
    if (n == 0) continue;
    std::vector<double> x, y;
    for (std::size_t i = 0; i < w.edgeHistograms[e].size(); ++i) {
      // edgeBins is taken as bins per UI, with centres from just above -0.5 UI upward.
      x.push_back(-0.5 + (i + 0.5) / w.edgeBins);
      y.push_back(static_cast<double>(w.edgeHistograms[e][i]) / n);
    }
    all.push_back(series(s.levels == 4 ? "data edges, eye " + std::to_string(e + 1) : "data edges",
                         kColors[e % 3], x, y));
  }
  return linePlotSvg("Jitter: clock times, and data edges half a UI from the sampling instant",
                     "offset [UI]", "share of the counts per bin", all);
}

std::string phaseSvg(const RunResult& r) {
  const WaveAnalysisResult& w = r.wave;
  std::vector<double> t;
  for (double v : w.phaseTime) t.push_back(v * 1e9);
  // The lowest and highest values share one light colour, so together they read as a band around
  // the mean.
  std::vector<PlotSeries> all = {series("lowest in the bin", "#9ecae1", t, w.phaseMin),
                                 series("highest in the bin", "#9ecae1", t, w.phaseMax),
                                 series("mean", "#1f77b4", t, w.phaseMean)};
  // A negative lockTime means no lock; then no lock marker is drawn. The marker spans from the
  // lowest minimum to the highest maximum.
  if (w.lockTime >= 0.0 && !w.phaseMean.empty()) {
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (double v : w.phaseMin) lo = std::min(lo, v);
    for (double v : w.phaseMax) hi = std::max(hi, v);
    all.push_back(series(format("locked from %.4g ns", w.lockTime * 1e9), "#d62728",
                         {w.lockTime * 1e9, w.lockTime * 1e9}, {lo, hi}));
  }
  return linePlotSvg(format("Recovered clock phase (bins of %llu clock times)",
                            static_cast<unsigned long long>(w.phaseBinClocks)),
                     "time [ns]", "phase against the nominal UI grid [UI]", all);
}

std::string consistencySvg(const RunSetup& s, const RunResult& r) {
  const ConsistencyCheck& c = r.consistency;
  // When the check did not run, the result is an empty string, not an SVG.
  if (!c.ran) return "";
  const std::size_t sps = static_cast<std::size_t>(s.samplesPerUi);
  const std::size_t cursor = r.equalisedPulse.valid ? r.equalisedPulse.cursorRow : 0;
  // The window is 4 UI before the cursor to 20 UI after, clipped at row 0 and at the end of the
  // statistical response. Example: sps 32 and cursor 100 give rows 0 to 740. Without a valid pulse
  // the cursor is taken as row 0.
  const std::size_t first = cursor > 4 * sps ? cursor - 4 * sps : 0;
  const std::size_t last = std::min(c.statistical.size(), cursor + 20 * sps);
  std::vector<double> t, a, b;
  for (std::size_t i = first; i < last; ++i) {
    t.push_back(static_cast<double>(i) * s.sampleInterval * 1e9);
    a.push_back(c.statistical[i]);
    b.push_back(c.timeDomain[i]);
  }
  return linePlotSvg(
      format("Pulse response of the two flows: %.3g%% of the peak apart at the cursors "
             "(tolerance %.2g%%)",
             100.0 * c.difference, 100.0 * kConsistencyTolerance),
      "time [ns]", "pulse response [V/V]",
      {series("AMI_Init (statistical)", "#1f77b4", t, a),
       series(format("AMI_GetWave (time domain, %d samples earlier)", c.shiftRows), "#d62728", t,
              b)});
}

std::string parameterTables(const RunSetup& s, const RunResult& r) {
  std::string h = "<table><tr><th>parameter</th><th>sent to AMI_Init</th></tr>\n";
  // All keys and values are XML-escaped before they go into the HTML.
  for (const auto& [k, v] : flattenParameterString(s.parameters))
    h += "<tr><td>" + xmlEscape(k) + "</td><td>" + xmlEscape(v) + "</td></tr>\n";
  h += "</table>\n<table><tr><th>output</th><th>after AMI_Init</th><th>after the last "
       "AMI_GetWave</th></tr>\n";
  const auto init = flattenParameterString(r.initParametersOut);
  const auto wave = flattenParameterString(r.getWaveParametersOut);
  // The output rows follow the AMI_Init keys only. The last cell holds the last matching
  // AMI_GetWave value, or stays empty when none matches; keys that only AMI_GetWave returns are
  // not shown.
  for (const auto& [k, v] : init) {
    std::string last;
    for (const auto& [k2, v2] : wave)
      if (k2 == k) last = v2;
    h += "<tr><td>" + xmlEscape(k) + "</td><td>" + xmlEscape(v) + "</td><td>" + xmlEscape(last) +
         "</td></tr>\n";
  }
  return h + "</table>\n";
}

}  // namespace amisim
