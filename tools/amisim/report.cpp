/*
 * Renders a finished run, a RunSetup together with its RunResult, three ways: a fixed-width text
 * summary, an indented JSON document, and an HTML page with inline SVG plots. The outputs share
 * small helpers: format for printf-style text, denoise to zero out values that are only rounding
 * against their natural scale, and number to turn non-finite values into JSON null. Plots go
 * through a common axes and linePlotSvg path or through the recovered-clock density in eyeSvg, and
 * htmlReport places them in order together with plots from report_plots.h. htmlReport also embeds
 * the full textSummary, so every summary line appears in the page as well.
 */
#include "tools/amisim/report.h"
#include "tools/amisim/report_plots.h"
#include "tools/amisim/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace amisim {

// Printed at the head of the text summary and as "version" in the JSON.
const char* const kAmisimVersion = "0.1.0";

// Formats first into a 512-byte stack buffer. vsnprintf returns the length the full text needs, so
// a longer result is formatted a second time into a string of exactly that size. A negative
// return, which signals a formatting error, gives an empty string.
std::string format(const char* fmt, ...) {
  char buf[512];
  va_list args;
  va_start(args, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  if (n < 0) return std::string();
  if (static_cast<std::size_t>(n) < sizeof buf)
    return std::string(buf, static_cast<std::size_t>(n));
  // One extra byte holds the terminating null that vsnprintf writes; the resize below drops it
  // again.
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  // The arguments are restarted with a fresh va_start because a va_list cannot be read again after
  // vsnprintf has consumed it.
  va_start(args, fmt);
  std::vsnprintf(&big[0], big.size(), fmt, args);
  va_end(args);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

namespace {

// Any level count other than 4 is shown as NRZ.
const char* modulationName(int levels) { return levels == 4 ? "PAM4" : "NRZ"; }


using Json = nlohmann::ordered_json;

// Non-finite numbers have no JSON form: null stands for them.
Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// Each element goes through number, so a NaN becomes null at its own position and the indexes of
// the other elements stay unchanged.
Json numberList(const std::vector<double>& v) {
  Json list = Json::array();
  for (double x : v) list.push_back(number(x));
  return list;
}

// Each flattened (key, value) leaf becomes one member; when a key repeats, the last value wins
// because the assignment overwrites.
Json parameterObject(const std::string& text) {
  Json o = Json::object();
  for (const auto& [k, v] : flattenParameterString(text)) o[k] = v;
  return o;
}

// Values below this share of their natural scale are rounding, not signal.
double denoise(double value, double scale) {
  // For example, with a 0.4 V amplitude the cut-off is 4e-8 V, so a threshold of 2e-9 V prints as
  // 0. A scale of zero keeps every value, because nothing is smaller than zero in magnitude.
  return std::fabs(value) < 1e-7 * std::fabs(scale) ? 0.0 : value;
}

Json statEyeObject(const RunSetup& s, const StatEye& e) {
  // An invalid eye becomes JSON null rather than an object of meaningless numbers.
  if (!e.valid) return nullptr;
  Json eyes = Json::array();
  for (const StatEyeOpening& o : e.eyes)
    eyes.push_back({{"height", number(denoise(o.height, s.amplitude))},
                    {"width_ui", number(o.width)},
                    {"threshold", number(denoise(o.threshold, s.amplitude))},
                    {"min_ber", number(o.minBer)}});
  return Json{{"target_ber", number(s.targetBer)},
              {"eye_height", number(denoise(e.height, s.amplitude))},
              {"eye_width_ui", number(e.width)},
              {"sampling_phase_ui", number(e.phase[static_cast<std::size_t>(e.bestColumn)])},
              {"eyes", eyes}};
}

// points is the number of samples the fit used; an invalid fit is null.
Json tailObject(const TailFit& f) {
  if (!f.valid) return nullptr;
  return Json{{"mean", number(f.mean)}, {"sigma", number(f.sigma)}, {"points", f.points}};
}

Json tdBathtubObject(const RunSetup& s, const TdBathtubs& b) {
  if (!b.valid) return nullptr;
  Json eyes = Json::array();
  for (const TdEyeOpening& o : b.eyes)
    eyes.push_back({{"height", number(denoise(o.height, s.amplitude))},
                    {"width_ui", number(o.width)},
                    {"lower_level_tail", tailObject(o.lowerLevelTail)},
                    {"upper_level_tail", tailObject(o.upperLevelTail)},
                    {"early_edges_ui", tailObject(o.earlyEdges)},
                    {"late_edges_ui", tailObject(o.lateEdges)}});
  return Json{{"target_ber", number(s.targetBer)},
              {"method", "dual-Dirac: Gaussian fits on the Q scale of each tail's outer 1 %"},
              {"eye_height", number(denoise(b.height, s.amplitude))},
              {"eye_width_ui", number(b.width)},
              {"eyes", eyes}};
}

Json consistencyObject(const ConsistencyCheck& c) {
  // A check that never ran is null, so readers can tell it apart from one that failed.
  if (!c.ran) return nullptr;
  return Json{{"difference", number(c.difference)},
              {"waveform_difference", number(c.waveformDifference)},
              {"tolerance", number(kConsistencyTolerance)},
              {"consistent", c.consistent},
              {"shift_rows", c.shiftRows}};
}

// Cursors a billionth of the main one are the rounding of a filter, not ISI.
Json cursorList(const std::vector<double>& v, double main) {
  // Each value is measured against the main cursor: with a cursor of 0.5, a postcursor of 3e-8 is
  // below 5e-8 and shows as 0.
  Json list = Json::array();
  for (double x : v) list.push_back(number(denoise(x, main)));
  return list;
}

// Heights and cursors are reported as computed; only the pre- and postcursor lists are denoised.
Json pulseObject(const PulseAnalysis& p) {
  if (!p.valid) return nullptr;
  return Json{{"cursor", number(p.cursor)},
              {"cursor_row", p.cursorRow},
              {"precursors", cursorList(p.precursors, p.cursor)},
              {"postcursors", cursorList(p.postcursors, p.cursor)},
              {"isi", number(p.isi)},
              {"crosstalk", number(p.crosstalk)},
              {"eye_height", number(p.eyeHeight)}};
}

// Prints one "key = value" line per leaf under the given indent. When text is non-empty but
// flattens to nothing, the raw text is shown on a single line; empty text gives an empty string.
std::string displayParameters(const std::string& text, const char* indent) {
  std::string s;
  const auto leaves = flattenParameterString(text);
  for (const auto& [k, v] : leaves) s += std::string(indent) + k + " = " + v + "\n";
  if (leaves.empty() && !text.empty()) s += std::string(indent) + text + "\n";
  return s;
}

std::string transmitterText(const Link& link) {
  std::string t = "FFE";
  // A single tap is treated as no FFE at all.
  if (link.ffe.taps.size() == 1) {
    t += " none";
  } else {
    for (std::size_t i = 0; i < link.ffe.taps.size(); ++i)
      t += format("%s%.4g", i == 0 ? " " : ", ", link.ffe.taps[i]);
    // The main tap is stored 0-based and shown 1-based, matching --tx-main.
    t += format(" (main tap %d, scaled to the swing)", link.ffe.mainTap + 1);
  }
  if (link.riseTime > 0.0)
    t += format(", rise time %.4g ps (20-80 %%)", link.riseTime * 1e12);
  else
    t += ", ideal edges";
  return t;
}

// Converts units for display (s to ps, Hz to MHz, V to mV). Each part ends in ", ", so the last
// two characters are cut off; when no part is present the result is "none".
std::string impairmentText(const Link& link) {
  const TxJitter& j = link.jitter;
  std::string t;
  if (j.rjRms > 0.0) t += format("Rj %.4g ps rms, ", j.rjRms * 1e12);
  if (j.sjAmplitude > 0.0)
    t += format("Sj %.4g ps at %.4g MHz, ", j.sjAmplitude * 1e12, j.sjFrequency / 1e6);
  if (j.dcd > 0.0) t += format("DCD %.4g ps, ", j.dcd * 1e12);
  if (link.rxNoiseRms > 0.0) t += format("Rx noise %.4g mV rms, ", link.rxNoiseRms * 1e3);
  return t.empty() ? "none" : t.substr(0, t.size() - 2);
}

// Height and width of each eye of a PAM4 opening (statistical or time domain).
template <typename Opening>
std::string perEye(const std::vector<Opening>& eyes, double amplitude) {
  // The eyes are listed in stored order, one height/width pair per eye.
  std::string t = "            per eye (low to high):";
  for (const Opening& o : eyes)
    t += format(" %.4g mV / %.3f UI", denoise(o.height, amplitude) * 1e3, o.width);
  return t + "\n";
}

std::string statisticalEyeSummary(const RunSetup& s, const RunResult& r) {
  const StatEye& e = r.statEye;
  if (!e.valid) return "  statistical eye: none (the equalised pulse is zero or not finite)\n";
  std::string t = format(
      "\nstatistical eye of the AMI_Init impulse response (receiver noise %.3g mV rms at the "
      "input, transmitter jitter %.3g UI rms random, %.3g UI sinusoidal, %.3g UI DCD)\n",
      s.link.rxNoiseRms * 1e3, s.link.jitter.rjRms / s.ui, s.link.jitter.sjAmplitude / s.ui,
      s.link.jitter.dcd / s.ui);
  t += format("  eye       height %.4g mV, width %.3f UI at BER %.3g, sampling %+.3f UI from the cursor\n",
              denoise(e.height, s.amplitude) * 1e3, e.width, s.targetBer,
              e.phase[static_cast<std::size_t>(e.bestColumn)]);
  // Starting at 1, the largest BER, means an eyes list with no entries prints 1 as the lowest BER.
  double lowest = 1.0;
  for (const StatEyeOpening& o : e.eyes) lowest = std::min(lowest, o.minBer);
  // The negated test also catches a NaN height, not only zero or negative ones.
  if (!(e.height > 0.0))
    t += format("            closed at BER %.3g: the lowest BER at that phase is %.3g\n", s.targetBer,
                lowest);
  if (s.levels == 4) t += perEye(e.eyes, s.amplitude);
  std::string th;
  for (const StatEyeOpening& o : e.eyes) th += format(" %.4g", denoise(o.threshold, s.amplitude) * 1e3);
  t += "  threshold" + th + " mV; BER contours 1e-3 to 1e-15 and bathtubs in the report\n";
  return t;
}

std::string timeDomainSummary(const RunSetup& s, const RunResult& r) {
  const WaveAnalysisResult& w = r.wave;
  std::string t;
  // A negative lockTime means the clock phase never settled, which selects the second message.
  if (w.lockTime >= 0.0)
    t += format("  lock      the clock phase stays within %.3g UI of its final value from %.4g ns "
                "(%.0f UI; bins of %llu clock times)\n",
                w.lockTolerance, w.lockTime * 1e9, w.lockTime / s.ui,
                static_cast<unsigned long long>(w.phaseBinClocks));
  else
    t += "  lock      the clock phase never settles within the run\n";
  const TdBathtubs& b = r.tdBathtubs;
  // The lock line is kept even when there are no bathtubs to report.
  if (!b.valid) return t + "  bathtubs  none: too few decisions\n";
  t += format("  at BER    height %.4g mV, width %.3f UI at BER %.3g, extrapolated by dual-Dirac "
              "fits of the tails\n",
              denoise(b.height, s.amplitude) * 1e3, b.width, s.targetBer);
  if (s.levels == 4) t += perEye(b.eyes, s.amplitude);
  return t;
}

// The text starts with a newline to separate it in the summary; htmlReport drops that newline with
// substr(1). The result is empty when the check did not run.
std::string consistencySummary(const RunSetup& s, const RunResult& r) {
  (void)s;
  const ConsistencyCheck& c = r.consistency;
  if (!c.ran) return "";
  if (c.consistent)
    return format("\nconsistency the AMI_GetWave pulse response (from a step) matches AMI_Init's "
                  "at the UI-spaced cursors within %.2g%% of the peak (%.2g%%; %.2g%% between "
                  "them)\n",
                  100.0 * kConsistencyTolerance, 100.0 * c.difference,
                  100.0 * c.waveformDifference);
  return format("\nconsistency NOTE: the AMI_GetWave pulse response (from a step) differs from "
                "AMI_Init's by %.3g%% of the peak at the UI-spaced cursors (tolerance %.2g%%): "
                "the statistical eye describes the receiver of AMI_Init, the time-domain eye "
                "that of AMI_GetWave, and they are not the same filter; both responses are "
                "plotted in the report\n",
                100.0 * c.difference, 100.0 * kConsistencyTolerance);
}

// A model's message, line by line, its errors marked.
std::string modelMessageText(const std::string& message) {
  std::string t;
  for (const std::string& line : messageLines(message))
    t += (line.compare(0, 9, "**Error**") == 0 ? "  ERROR     " : "  message   ") + line + "\n";
  return t;
}

}  // namespace

// Escapes &, <, > and the double quote. Single quotes are left as they are, which is enough here
// because every attribute this file writes is enclosed in double quotes.
std::string xmlEscape(const std::string& text) {
  std::string s;
  for (char c : text) {
    switch (c) {
      case '&':
        s += "&amp;";
        break;
      case '<':
        s += "&lt;";
        break;
      case '>':
        s += "&gt;";
        break;
      case '"':
        s += "&quot;";
        break;
      default:
        s += c;
    }
  }
  return s;
}

// Lines appear in a fixed order: header, channel, aggressors, stimulus, transmitter, impairments,
// parameters, the AMI_Init results, the statistical table and eye, and then the AMI_GetWave
// section with the run time.
std::string textSummary(const RunSetup& s, const RunResult& r) {
  std::string t;
  t += format("amisim %s: model %s (%s)\n", kAmisimVersion, s.ami.root.c_str(),
              s.libraryPath.c_str());
  // Nyquist is half the symbol rate: a 200 ps UI gives 2.5 GHz.
  const double nyquist = 0.5 / s.ui;
  t += "channel     " + s.channel.description + "\n";
  // Column 0 of the channel holds the victim's impulse response, and its length is the number of
  // rows.
  t += format(
      "            loss at Nyquist (%.4g GHz) %.2f dB, DC gain %.4f (transmitter included), %zu "
      "rows of %.4g ps\n",
      nyquist / 1e9, r.channelLossAtNyquistDb, r.channelDcGain, s.channel.columns[0].size(),
      s.sampleInterval * 1e12);
  for (std::size_t i = 0; i < s.link.aggressors.size(); ++i) {
    const Aggressor& a = s.link.aggressors[i];
    t += format("aggressor   %zu %s ", i + 1, a.kind == CrosstalkKind::Next ? "NEXT" : "FEXT") +
         a.source + "\n";
    if (i < r.aggressorLossAtNyquistDb.size())
      t += format("            loss at Nyquist %.2f dB, own PRBS seed 0x%08x\n",
                  r.aggressorLossAtNyquistDb[i], static_cast<unsigned>(a.patternSeed));
  }
  // PAM4 carries two bits per symbol, so 5 GBd shows as 10 Gb/s; NRZ shows the same number for
  // both rates.
  const double symbolRate = 1.0 / s.ui;
  t += format(
      "stimulus    %s PRBS%d, %.6g GBd (%.6g Gb/s), %d samples/UI, %lld UI, amplitude %.4g V%s\n",
      modulationName(s.levels), s.prbs, symbolRate / 1e9,
      symbolRate * (s.levels == 4 ? 2.0 : 1.0) / 1e9, s.samplesPerUi, s.bits, s.amplitude,
      s.amplitudeFromPreset ? " (preset for the model)" : "");
  if (s.tx.libraryPath.empty())
    t += "transmitter " + transmitterText(s.link) + "\n";
  else
    t += "transmitter " + s.tx.ami.root + " (AMI, " + s.tx.libraryPath + "), " +
         (s.tx.getWave ? "AMI_GetWave" : "AMI_Init impulse convolved") + " in the time domain" +
         format(", rise time %.4g ps (20-80 %%)\n", s.link.riseTime * 1e12) +
         "            parameters " + s.tx.parameters + "\n";
  t += "impairments " + impairmentText(s.link) + "\n";
  t += "parameters  " + s.parameters + "\n";
  // With a transmitter model, that model's AMI_Init status and messages are listed before the
  // receiver's.
  if (!s.tx.libraryPath.empty()) {
    t += format("\nAMI_Init    of the transmitter returned %ld\n", r.txInitStatus);
    t += modelMessageText(r.txInitMessage);
  }
  t += format("\nAMI_Init    returned %ld\n", r.initStatus);
  t += modelMessageText(r.initMessage);
  t += displayParameters(r.initParametersOut, "  out       ");
  t += "\nstatistical               channel    equalised\n";
  // scale converts units for display only, for example V to mV for the eye row.
  auto row = [&](const char* name, double a, double b, double scale) {
    t += format("  %-22s %10.4f   %10.4f\n", name, a * scale, b * scale);
  };
  row("cursor [V/V]", r.channelPulse.cursor, r.equalisedPulse.cursor, 1.0);
  row("ISI sum [V/V]", r.channelPulse.isi, r.equalisedPulse.isi, 1.0);
  if (!s.link.aggressors.empty())
    row("crosstalk sum [V/V]", r.channelPulse.crosstalk, r.equalisedPulse.crosstalk, 1.0);
  row("worst-case eye [mV]", r.channelPulse.eyeHeight, r.equalisedPulse.eyeHeight, 1e3);
  t += statisticalEyeSummary(s, r);
  // Without AMI_GetWave the summary ends here, so no time line is printed.
  if (!r.getWaveRan) {
    t += "\nAMI_GetWave not run\n";
    return t;
  }
  const WaveAnalysisResult& w = r.wave;
  t += format(
      "\nAMI_GetWave %lld calls of %lld samples, %llu clock times (%llu after the first %lld UI)\n",
      r.getWaveCalls, s.blockSize, static_cast<unsigned long long>(w.clockTimes),
      static_cast<unsigned long long>(w.clocksUsed), s.skipBits);
  // With a scale of 1e6 the denoise cut-off is 0.1 ppm, so a smaller offset prints as +0.00;
  // jitter is cut relative to the UI.
  t += format(
      "  clock     recovered UI %.6g ps (%+.2f ppm), jitter %.3g ps rms, %.3g ps pk-pk, %llu "
      "slips\n",
      w.recoveredUi * 1e12, denoise(w.frequencyOffsetPpm, 1e6), denoise(w.jitterRms, s.ui) * 1e12,
      denoise(w.jitterPeakToPeak, s.ui) * 1e12, static_cast<unsigned long long>(w.clockSlips));
  t += format("  eye       height %.4g mV, width %.3f UI at the recovered clock (%s)\n",
              w.eyeHeight * 1e3, w.eyeWidth,
              w.eyeHeight > 0.0 && w.eyeWidth > 0.0 ? "open" : "closed");
  if (s.levels == 4) {
    t += "            per eye (low to high):";
    // eyeWidths is read at the same indexes as eyeHeights, one pair per PAM4 eye.
    for (std::size_t i = 0; i < w.eyeHeights.size(); ++i)
      t += format(" %.4g mV / %.3f UI", w.eyeHeights[i] * 1e3, w.eyeWidths[i]);
    t += "\n";
  }
  t += format(
      "  errors    %llu bit errors in %llu bits (BER %.3g), %llu symbol errors, delay %d UI%s\n",
      static_cast<unsigned long long>(w.bitErrors), static_cast<unsigned long long>(w.bits), w.ber,
      static_cast<unsigned long long>(w.symbolErrors), w.delayUi,
      w.aligned ? "" : " (sequence not found: the eye is closed)");
  t += timeDomainSummary(s, r);
  t += displayParameters(r.getWaveParametersOut, "  out       ");
  t += consistencySummary(s, r);
  t += format("\ntime        %.2f s\n", r.seconds);
  return t;
}

// Absent sections are written as null rather than left out, so the key set stays the same from run
// to run. Keys keep their insertion order because Json is ordered_json.
std::string jsonReport(const RunSetup& s, const RunResult& r) {
  Json j;
  j["version"] = kAmisimVersion;
  j["model"] = s.ami.root;
  j["library"] = s.libraryPath;
  j["ami_file"] = s.amiPath;
  // Every column after the first is an aggressor, so the count is the number of columns minus one.
  j["channel"] = {{"description", s.channel.description},
                  {"rows", s.channel.columns[0].size()},
                  {"aggressors", s.channel.columns.size() - 1},
                  {"sample_interval", number(s.sampleInterval)},
                  {"loss_at_nyquist_db", number(r.channelLossAtNyquistDb)},
                  {"dc_gain", number(r.channelDcGain)}};
  Json lanes = Json::array();
  for (std::size_t i = 0; i < s.link.aggressors.size(); ++i) {
    const Aggressor& a = s.link.aggressors[i];
    lanes.push_back({{"kind", a.kind == CrosstalkKind::Next ? "NEXT" : "FEXT"},
                     {"source", a.source},
                     {"pattern_seed", a.patternSeed},
                     {"loss_at_nyquist_db", i < r.aggressorLossAtNyquistDb.size()
                                                ? number(r.aggressorLossAtNyquistDb[i])
                                                : Json(nullptr)}});
  }
  j["channel"]["aggressor_lanes"] = lanes;
  j["stimulus"] = {{"modulation", modulationName(s.levels)}, {"prbs", s.prbs},
                   {"bit_time", number(s.ui)},             {"samples_per_ui", s.samplesPerUi},
                   {"symbol_rate", number(1.0 / s.ui)},
                   {"bit_rate", number((s.levels == 4 ? 2.0 : 1.0) / s.ui)},
                   {"bits", s.bits},                       {"skip_bits", s.skipBits},
                   {"amplitude", number(s.amplitude)},     {"block_size", s.blockSize}};
  j["transmitter"] = {{"ffe_taps", numberList(s.link.ffe.taps)},
                      {"ffe_taps_given", numberList(s.ffeTapsGiven)},
                      {"main_tap", s.link.ffe.mainTap + 1},
                      {"rise_time", number(s.link.riseTime)}};
  // The "model" member exists only when a transmitter model was used.
  if (!s.tx.libraryPath.empty())
    j["transmitter"]["model"] = {{"name", s.tx.ami.root},
                                 {"library", s.tx.libraryPath},
                                 {"ami", s.tx.amiPath},
                                 {"parameters_in", s.tx.parameters},
                                 {"init_returns_impulse", s.tx.returnsImpulse},
                                 {"getwave", s.tx.getWave},
                                 {"init_status", r.txInitStatus},
                                 {"init_message", r.txInitMessage},
                                 {"parameters_out", r.txInitParametersOut}};
  j["impairments"] = {{"rj_rms", number(s.link.jitter.rjRms)},
                      {"sj_amplitude", number(s.link.jitter.sjAmplitude)},
                      {"sj_frequency", number(s.link.jitter.sjFrequency)},
                      {"dcd", number(s.link.jitter.dcd)},
                      {"rx_noise_rms", number(s.link.rxNoiseRms)}};
  j["warnings"] = s.warnings;
  j["parameters_in"] = s.parameters;
  j["sent_parameters"] = s.sentParameters;
  j["init"] = {{"status", r.initStatus},
               {"message", r.initMessage},
               {"parameters_out", r.initParametersOut},
               {"outputs", parameterObject(r.initParametersOut)}};
  j["statistical"] = {{"channel", pulseObject(r.channelPulse)},
                      {"equalised", pulseObject(r.equalisedPulse)}};
  j["statistical_eye"] = statEyeObject(s, r.statEye);
  if (r.getWaveRan) {
    const WaveAnalysisResult& w = r.wave;
    j["getwave"] = {{"calls", r.getWaveCalls},
                    {"clock_times", w.clockTimes},
                    {"clocks_used", w.clocksUsed},
                    {"recovered_ui", number(w.recoveredUi)},
                    {"frequency_offset_ppm", number(denoise(w.frequencyOffsetPpm, 1e6))},
                    {"jitter_rms", number(denoise(w.jitterRms, s.ui))},
                    {"jitter_pk_pk", number(denoise(w.jitterPeakToPeak, s.ui))},
                    {"clock_slips", w.clockSlips},
                    {"eye_height", number(w.eyeHeight)},
                    {"eye_width", number(w.eyeWidth)},
                    {"eye_heights", numberList(w.eyeHeights)},
                    {"eye_widths", numberList(w.eyeWidths)},
                    {"level_means", numberList(w.levelMeans)},
                    {"thresholds", numberList(w.thresholds)},
                    {"aligned", w.aligned},
                    {"delay_ui", w.delayUi},
                    {"bits", w.bits},
                    {"bit_errors", w.bitErrors},
                    {"symbols", w.symbols},
                    {"symbol_errors", w.symbolErrors},
                    {"ber", number(w.ber)},
                    {"lock_time", w.lockTime >= 0.0 ? number(w.lockTime) : Json(nullptr)},
                    {"lock_tolerance_ui", number(w.lockTolerance)},
                    {"parameters_out", r.getWaveParametersOut},
                    {"outputs", parameterObject(r.getWaveParametersOut)}};
    j["getwave_at_ber"] = tdBathtubObject(s, r.tdBathtubs);
    j["consistency"] = consistencyObject(r.consistency);
  } else {
    // An explicit null keeps the "getwave" key present when only the statistical flow ran.
    j["getwave"] = nullptr;
  }
  j["seconds"] = number(r.seconds);
  // Model messages are not bound to be UTF-8: replace what is not.
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

namespace {

// Round tick steps (1, 2, 5 x 10^k) covering [lo, hi] with about n ticks.
std::vector<double> ticks(double lo, double hi, int n) {
  // Steps are 1, 2 or 5 times a power of ten. For [0, 1] with n = 8: raw 0.125 and mag 0.1; 0.1 is
  // too small, so the step is 0.2, giving the ticks 0, 0.2, ..., 1. An empty range or a non-finite
  // end gives no ticks.
  std::vector<double> t;
  if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi)) return t;
  const double raw = (hi - lo) / n;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  double step = mag;
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * mag >= raw) {
      step = m * mag;
      break;
    }
  // The tolerance lets the last tick through despite summing rounding; a value within step*1e-9 of
  // zero is snapped to exactly 0 so that it does not print as a tiny number such as -2.8e-17.
  for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-9; v += step)
    t.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
  return t;
}

}  // namespace

// Draws the frame, grey grid lines with a value label at each tick, the title above, the x label
// below and the y label rotated along the left edge; f.px and f.py map data values to pixels. All
// label text is XML-escaped.
std::string axes(const Frame& f, const std::string& title, const std::string& xl,
                 const std::string& yl) {
  std::string s;
  s += format(
      "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" "
      "stroke=\"#444\"/>\n",
      f.left, f.top, f.width, f.height);
  for (double v : ticks(f.x0, f.x1, 8)) {
    const double x = f.px(v);
    s += format(
        "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\" "
        "stroke-opacity=\"0.5\"/>",
        x, f.top, x, f.top + f.height);
    s += format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%g</text>\n", x,
                f.top + f.height + 16, v);
  }
  for (double v : ticks(f.y0, f.y1, 6)) {
    const double y = f.py(v);
    s += format(
        "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\" "
        "stroke-opacity=\"0.5\"/>",
        f.left, y, f.left + f.width, y);
    s +=
        format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%g</text>\n", f.left - 6, y + 4, v);
  }
  s += format("<text x=\"%.1f\" y=\"22\" text-anchor=\"middle\" font-size=\"15\">%s</text>\n",
              f.left + f.width / 2, xmlEscape(title).c_str());
  s += format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>\n",
              f.left + f.width / 2, f.top + f.height + 36, xmlEscape(xl).c_str());
  s += format(
      "<text transform=\"translate(16 %.1f) rotate(-90)\" text-anchor=\"middle\">%s</text>\n",
      f.top + f.height / 2, xmlEscape(yl).c_str());
  return s;
}

// Only opens the svg element and paints a white background; the caller appends the content and the
// closing tag. The %% produces the literal "100%".
std::string svgOpen(double w, double h) {
  return format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
      "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n"
      "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
      w, h, w, h);
}

std::string densityColor(double level) {
  static const double kStops[5][3] = {
      {40, 20, 90}, {40, 110, 230}, {30, 200, 140}, {220, 230, 40}, {255, 255, 220}};
  // The level is clamped to [0, 1] and spread over four segments between five stops. i is capped
  // at 3 so that level 1 gives f = 1 and lands on the last stop. Level 0.6, for example, gives x =
  // 2.4, i = 2 and f = 0.4, 40 % of the way from stop 2 to stop 3.
  const double x = std::clamp(level, 0.0, 1.0) * 4.0;
  const int i = std::min(static_cast<int>(x), 3);
  const double f = x - i;
  int c[3];
  for (int k = 0; k < 3; ++k)
    c[k] = static_cast<int>(std::lround(kStops[i][k] + f * (kStops[i + 1][k] - kStops[i][k])));
  return format("#%02x%02x%02x", c[0], c[1], c[2]);
}

std::string eyeSvg(const RunSetup& s, const RunResult& r) {
  // The x axis spans -1 to 1 UI around the sampling instant and the y axis spans the density's own
  // voltage range.
  const EyeDensity& e = r.wave.eye;
  constexpr int kShades = 24;
  Frame f;
  f.x0 = -1.0;
  f.x1 = 1.0;
  f.y0 = e.vMin;
  f.y1 = e.vMax;
  std::string svg = svgOpen(f.left + f.width + 30, f.top + f.height + 60);
  // The early return still yields a complete, closed SVG carrying a note instead of a plot.
  if (e.counts.empty() || e.traces == 0 || !(e.vMax > e.vMin)) {
    svg +=
        "<text x=\"320\" y=\"200\" text-anchor=\"middle\">no eye: too few clock times after the "
        "lock-in time</text>\n</svg>\n";
    return svg;
  }
  // Starting at 1 keeps rootPeak non-zero even when every count is zero.
  std::uint32_t peak = 1;
  for (std::uint32_t c : e.counts) peak = std::max(peak, c);
  // Shade by the square root of the count: the rare traces that shape the
  // eye's inner edge stay visible next to the dense rails.
  const double rootPeak = std::sqrt(static_cast<double>(peak));
  // A zero count gives shade 0, which is not drawn, so the dark background shows through; other
  // counts get 1 to 24. With a peak of 10000, a count of 100 gives 1 + floor(0.1 * 23) = 3, while
  // a linear scale would give 1.
  auto shadeOf = [&](std::uint32_t count) {
    return count == 0 ? 0
                      : 1 + static_cast<int>(std::sqrt(static_cast<double>(count)) / rootPeak *
                                             (kShades - 1));
  };
  const double cw = f.width / e.columns, rh = f.height / e.rows;
  svg += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#0b0b1e\"/>\n",
                f.left, f.top, f.width, f.height);
  svg += "<g shape-rendering=\"crispEdges\">\n";
  for (int col = 0; col < e.columns; ++col) {
    int row = 0;
    while (row < e.rows) {
      // Counts are stored column by column: index = col * rows + row, and row 0 is the lowest
      // voltage, drawn at the bottom of the frame.
      const std::uint32_t c =
          e.counts[static_cast<std::size_t>(col) * static_cast<std::size_t>(e.rows) +
                   static_cast<std::size_t>(row)];
      const int shade = shadeOf(c);
      int end = row + 1;
      // Neighbouring rows of a column that share a shade are merged into one rectangle, which
      // keeps the SVG small.
      while (end < e.rows) {
        const std::uint32_t d =
            e.counts[static_cast<std::size_t>(col) * static_cast<std::size_t>(e.rows) +
                     static_cast<std::size_t>(end)];
        if (shadeOf(d) != shade) break;
        ++end;
      }
      if (shade > 0)
        svg += format("<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\"/>\n",
                      f.left + col * cw, f.top + f.height - end * rh, cw, (end - row) * rh,
                      densityColor(static_cast<double>(shade) / kShades).c_str());
      row = end;
    }
  }
  svg += "</g>\n";
  svg += axes(f,
              format("Eye at the recovered clock: %s, %s, %lld UI", s.ami.root.c_str(),
                     s.levels == 4 ? "PAM4" : "NRZ", s.bits),
              "time from the sampling instant [UI]", "equalised signal [V]");
  svg += format(
      "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"white\" stroke-dasharray=\"4 "
      "3\"/>\n",
      f.px(0), f.top, f.px(0), f.top + f.height);
  // Thresholds outside the plotted voltage range are not drawn.
  for (double th : r.wave.thresholds)
    if (th > f.y0 && th < f.y1)
      svg += format(
          "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"white\" "
          "stroke-dasharray=\"4 3\"/>\n",
          f.left, f.py(th), f.left + f.width, f.py(th));
  svg += format(
      "<text x=\"%.1f\" y=\"%.1f\" fill=\"white\">height %.4g mV, width %.3f UI, BER %.3g</text>\n",
      f.left + 8, f.top + 18, r.wave.eyeHeight * 1e3, r.wave.eyeWidth, r.wave.ber);
  svg += "</svg>\n";
  return svg;
}

// The axis ranges come from finite points only. A degenerate x range falls back to [0, 1] and a
// degenerate y range to [-1, 1]; y is padded by 6 % on each side, x not at all. The extra 180 px
// on the right hold the legend.
std::string linePlotSvg(const std::string& title, const std::string& xLabel,
                        const std::string& yLabel, const std::vector<PlotSeries>& series) {
  Frame f;
  double xlo = HUGE_VAL, xhi = -HUGE_VAL, ylo = HUGE_VAL, yhi = -HUGE_VAL;
  for (const PlotSeries& p : series)
    for (std::size_t i = 0; i < p.x.size() && i < p.y.size(); ++i)
      if (std::isfinite(p.x[i]) && std::isfinite(p.y[i])) {
        xlo = std::min(xlo, p.x[i]);
        xhi = std::max(xhi, p.x[i]);
        ylo = std::min(ylo, p.y[i]);
        yhi = std::max(yhi, p.y[i]);
      }
  if (!(xhi > xlo)) xlo = 0, xhi = 1;
  if (!(yhi > ylo)) ylo = -1, yhi = 1;
  const double pad = 0.06 * (yhi - ylo);
  f.x0 = xlo;
  f.x1 = xhi;
  f.y0 = ylo - pad;
  f.y1 = yhi + pad;
  std::string svg = svgOpen(f.left + f.width + 180, f.top + f.height + 60);
  svg += axes(f, title, xLabel, yLabel);
  // A zero line is drawn only when zero lies strictly inside the y range.
  if (f.y0 < 0.0 && f.y1 > 0.0)
    svg += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#999\"/>\n",
                  f.left, f.py(0), f.left + f.width, f.py(0));
  int legend = 0;
  for (const PlotSeries& p : series) {
    const std::size_t n = std::min(p.x.size(), p.y.size());
    if (p.markers) {
      for (std::size_t i = 0; i < n; ++i)
        if (std::isfinite(p.y[i]))
          svg += format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3\" fill=\"%s\"/>", f.px(p.x[i]),
                        f.py(p.y[i]), p.color.c_str());
      svg += "\n";
    } else {
      // Long curves are thinned to every stride-th point: with 4500 points the stride is 3, giving
      // 1500; any length up to 2999 is drawn in full.
      const std::size_t stride = std::max<std::size_t>(1, n / 1500);
      std::string d;
      // Points with a non-finite y are skipped, and the next finite point continues the path with
      // L, so gaps are bridged by a straight segment.
      for (std::size_t i = 0; i < n; i += stride)
        if (std::isfinite(p.y[i]))
          d += format("%s%.1f %.1f ", d.empty() ? "M" : "L", f.px(p.x[i]), f.py(p.y[i]));
      svg +=
          "<path d=\"" + d + "\" fill=\"none\" stroke=\"" + p.color + "\" stroke-width=\"1.5\"/>\n";
    }
    if (p.name.empty()) continue;  // a companion of a named curve (its dots, say)
    // Each named series gets one legend row, 18 px below the previous one.
    svg += format(
        "<rect x=\"%.1f\" y=\"%.1f\" width=\"14\" height=\"4\" fill=\"%s\"/><text x=\"%.1f\" "
        "y=\"%.1f\">%s</text>\n",
        f.left + f.width + 12, f.top + 10 + 18 * legend, p.color.c_str(), f.left + f.width + 30,
        f.top + 15 + 18 * legend, xmlEscape(p.name).c_str());
    ++legend;
  }
  svg += "</svg>\n";
  return svg;
}

namespace {

// Rows shown: from 4 UI before the channel's cursor to 20 UI after it.
void window(const RunSetup& s, const RunResult& r, std::size_t length, std::size_t* first,
            std::size_t* last) {
  // With 32 samples per UI and the cursor at row 100, first is 0 (100 is not more than 128) and
  // last is min(length, 740). An invalid channel pulse puts the window at row 0.
  const std::size_t sps = static_cast<std::size_t>(s.samplesPerUi);
  const std::size_t c = r.channelPulse.valid ? r.channelPulse.cursorRow : 0;
  *first = c > 4 * sps ? c - 4 * sps : 0;
  *last = std::min(length, c + 20 * sps);
}

// x is the row index times dt, in ns; scale converts y only. The impulse plot passes 1e-9 to turn
// 1/s into 1/ns.
PlotSeries curve(const std::string& name, const char* color, const std::vector<double>& v,
                 std::size_t first, std::size_t last, double dt, double scale) {
  PlotSeries p;
  p.name = name;
  p.color = color;
  for (std::size_t i = first; i < last && i < v.size(); ++i) {
    p.x.push_back(static_cast<double>(i) * dt * 1e9);
    p.y.push_back(v[i] * scale);
  }
  return p;
}

PlotSeries cursorMarks(const std::string& name, const char* color, const PulseAnalysis& a,
                       std::size_t first, std::size_t last, double dt, std::size_t sps) {
  PlotSeries p;
  p.name = name;
  p.color = color;
  p.markers = true;
  // An invalid analysis gives an empty series, but it keeps its name and so still gets a legend
  // row.
  if (!a.valid) return p;
  for (std::size_t i = a.cursorRow % sps; i < a.pulse.size(); i += sps)
    if (i >= first && i < last) {
      p.x.push_back(static_cast<double>(i) * dt * 1e9);
      p.y.push_back(a.pulse[i]);
    }
  return p;
}

}  // namespace

// A decision-feedback equaliser puts single-sample spikes into the impulse
// response that would flatten everything else: values beyond four times the
// channel's peak are drawn at that limit, with a triangle where cut.
std::string impulseSvg(const RunSetup& s, const RunResult& r) {
  std::size_t first, last;
  window(s, r, r.channelImpulse.size(), &first, &last);
  PlotSeries channel = curve("channel", "#1f77b4", r.channelImpulse, first, last, s.sampleInterval, 1e-9);
  PlotSeries equalised =
      curve("equalised", "#d62728", r.equalisedImpulse, first, last, s.sampleInterval, 1e-9);
  // The limit comes from the channel's plotted window only. When that window is all zero the limit
  // is 0 and the loop below does not clip at all.
  double peak = 0.0;
  for (double v : channel.y) peak = std::max(peak, std::fabs(v));
  const double limit = 4.0 * peak;
  PlotSeries cut;
  cut.color = "#000000";
  cut.markers = true;
  double largest = 0.0;
  // Each clipped point keeps its sign at the limit and adds a triangle marker at the same place;
  // largest records the biggest value that was cut, for the legend.
  for (std::size_t i = 0; i < equalised.y.size() && limit > 0.0; ++i)
    if (std::fabs(equalised.y[i]) > limit) {
      largest = std::max(largest, std::fabs(equalised.y[i]));
      equalised.y[i] = std::copysign(limit, equalised.y[i]);
      cut.x.push_back(equalised.x[i]);
      cut.y.push_back(equalised.y[i]);
    }
  std::vector<PlotSeries> all = {channel, equalised};
  // The cut series is named and added only when something was clipped, so otherwise it has no
  // legend row.
  if (!cut.x.empty()) {
    cut.name = format("cut at %.3g (peak %.3g)", limit, largest);
    all.push_back(cut);
  }
  return linePlotSvg("Impulse response before and after the model", "time [ns]", "[1/ns]", all);
}

std::string pulseSvg(const RunSetup& s, const RunResult& r) {
  std::size_t first, last;
  window(s, r, r.channelPulse.pulse.size(), &first, &last);
  const std::size_t sps = static_cast<std::size_t>(s.samplesPerUi);
  // The two marker series show the UI-spaced samples that the cursor, ISI and eye numbers are
  // taken from.
  return linePlotSvg(
      "Pulse response (one UI) before and after the model", "time [ns]", "[V/V]",
      {curve("channel", "#1f77b4", r.channelPulse.pulse, first, last, s.sampleInterval, 1.0),
       curve("equalised", "#d62728", r.equalisedPulse.pulse, first, last, s.sampleInterval, 1.0),
       cursorMarks("channel, UI spaced", "#1f77b4", r.channelPulse, first, last, s.sampleInterval,
                   sps),
       cursorMarks("equalised, UI spaced", "#d62728", r.equalisedPulse, first, last,
                   s.sampleInterval, sps)});
}

// Builds the page in reading order: title, warnings, each AMI_Init error line, a key-figure table,
// a consistency note when the responses differ, the statistical plots, the time-domain plots only
// if AMI_GetWave ran, the parameters, and the escaped text summary. %.0e prints a target BER of
// 1e-12 as "1e-12".
std::string htmlReport(const RunSetup& s, const RunResult& r) {
  std::string h;
  h += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n";
  h += "<title>amisim: " + xmlEscape(s.ami.root) + "</title>\n";
  h += "<style>body{font-family:sans-serif;max-width:1000px;margin:2em auto;color:#222}"
       "pre{background:#f4f4f4;padding:1em;overflow-x:auto}figure{margin:1.5em 0}"
       "table{border-collapse:collapse;margin:1em 0}td,th{padding:2px 10px;text-align:left;"
       "border-bottom:1px solid #ddd}.note{background:#fff4d6;border-left:4px solid #e0a000;"
       "padding:.5em 1em}.error{background:#fde2e2;border-left:4px solid #c00000;padding:.5em "
       "1em}</style>\n";
  h += "</head><body>\n<h1>" + xmlEscape(s.ami.root) + " on " + xmlEscape(s.channel.description) +
       "</h1>\n";
  if (!s.ami.description.empty()) h += "<p>" + xmlEscape(s.ami.description) + "</p>\n";
  if (!s.warnings.empty()) {
    h += "<p><strong>Warnings</strong></p>\n<ul>\n";
    for (const std::string& w : s.warnings) h += "<li>" + xmlEscape(w) + "</li>\n";
    h += "</ul>\n";
  }
  for (const std::string& line : errorLines(r.initMessage))
    h += "<p class=\"error\">AMI_Init says: " + xmlEscape(line) + "</p>\n";
  h += "<table>\n";
  if (r.statEye.valid)
    h += format("<tr><th>statistical eye at BER %.0e</th><td>height %.4g mV, width %.3f UI</td>"
                "</tr>\n",
                s.targetBer, denoise(r.statEye.height, s.amplitude) * 1e3, r.statEye.width);
  if (r.getWaveRan) {
    const WaveAnalysisResult& w = r.wave;
    if (r.tdBathtubs.valid)
      h += format("<tr><th>time-domain eye at BER %.0e</th><td>height %.4g mV, width %.3f UI "
                  "(dual-Dirac extrapolation)</td></tr>\n",
                  s.targetBer, denoise(r.tdBathtubs.height, s.amplitude) * 1e3, r.tdBathtubs.width);
    h += format("<tr><th>time-domain eye, observed</th><td>height %.4g mV, width %.3f UI</td></tr>\n",
                w.eyeHeight * 1e3, w.eyeWidth);
    h += format("<tr><th>bit errors</th><td>%llu in %llu bits (BER %.3g)</td></tr>\n",
                static_cast<unsigned long long>(w.bitErrors),
                static_cast<unsigned long long>(w.bits), w.ber);
    h += format("<tr><th>recovered UI</th><td>%.6g ps (%+.2f ppm)</td></tr>\n",
                w.recoveredUi * 1e12, denoise(w.frequencyOffsetPpm, 1e6));
    h += format("<tr><th>clock jitter</th><td>%.3g ps rms, %.3g ps pk-pk</td></tr>\n",
                denoise(w.jitterRms, s.ui) * 1e12, denoise(w.jitterPeakToPeak, s.ui) * 1e12);
    if (w.lockTime >= 0.0)
      h += format("<tr><th>CDR lock</th><td>after %.4g ns (%.0f UI), within %.3g UI</td></tr>\n",
                  w.lockTime * 1e9, w.lockTime / s.ui, w.lockTolerance);
  }
  h += "</table>\n";
  if (r.consistency.ran && !r.consistency.consistent)
    h += "<p class=\"note\">" + xmlEscape(consistencySummary(s, r).substr(1)) + "</p>\n";
  h += "<h2>Statistical flow (AMI_Init)</h2>\n";
  h += "<figure>" + statEyeSvg(s, r) +
       "<figcaption>Probability of the sampled value over the UI, from the impulse response "
       "AMI_Init returned, every cursor summed over all symbol values, with the link's noise and "
       "jitter; lines: where the BER equals 1e-3 to 1e-15; dashed: best sampling phase and "
       "thresholds.</figcaption></figure>\n";
  h += "<figure>" + verticalBathtubSvg(s, r) + "</figure>\n";
  h += "<figure>" + horizontalBathtubSvg(s, r) +
       "<figcaption>Time-domain curves: the tails of the measured distributions extrapolated by "
       "Gaussian fits on the Q scale (dual-Dirac) below what the run can count.</figcaption>"
       "</figure>\n";
  h += "<figure>" + lossSvg(s, r) + "</figure>\n";
  h += "<figure>" + pulseSvg(s, r) + "</figure>\n";
  h += "<figure>" + impulseSvg(s, r) + "</figure>\n";
  if (r.getWaveRan) {
    h += "<h2>Time-domain flow (AMI_GetWave)</h2>\n";
    h += "<figure>" + eyeSvg(s, r) +
         "<figcaption>Density of the equalised waveform around each sampling instant "
         "(half a UI after each clock time the model returned); dashed: sampling instant and "
         "decision thresholds.</figcaption></figure>\n";
    h += "<figure>" + jitterSvg(s, r) + "</figure>\n";
    h += "<figure>" + phaseSvg(r) + "</figure>\n";
    h += "<figure>" + consistencySvg(s, r) +
         "<figcaption>Time domain: a fresh instance's response to a step from minus to plus the "
         "amplitude, after 64 UI at minus, taken less itself one UI later and over twice the "
         "amplitude.</figcaption></figure>\n";
  }
  h += "<h2>Parameters</h2>\n" + parameterTables(s, r);
  h += "<h2>Summary</h2>\n<pre>" + xmlEscape(textSummary(s, r)) + "</pre>\n";
  // Set once the page has run its script: the browser test looks for it.
  h += "<script>document.body.dataset.rendered = 'yes';</script>\n";
  h += "</body></html>\n";
  return h;
}

}  // namespace amisim
