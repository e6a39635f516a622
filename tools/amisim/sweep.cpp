/*
 * Turns a JSON sweep definition into a list of cases, each an ordinary amisim command line, runs
 * some or all of them on a thread pool, and writes one row of metrics per case as CSV, JSON and an
 * HTML page of plots. parseSweep builds the cases and checks each with the normal option parser.
 * shardCases picks this process's share, runSweep fills rows through runSweepCase, and
 * writeResults writes the three files. The merge command reads the JSON files of several shards
 * and joins their rows back by case index before writing the same three files.
 */
#include "tools/amisim/sweep.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "tools/amisim/options.h"
#include "tools/amisim/report.h"
#include "tools/amisim/simulate.h"

namespace amisim {

namespace {

using Json = nlohmann::ordered_json;

// Options that write output or stop the run have no place in a case.
const std::set<std::string> kNotSweepable = {"json", "report", "eye_svg", "list_params",
                                             "help", "version", "quiet",   "channel"};

// Relative paths in a sweep file are taken from the sweep file's folder; absolute or empty paths,
// or an empty baseDir, pass unchanged. Example: baseDir "cfg", path "ch.csv" gives "cfg/ch.csv".
std::string resolvePath(const std::string& baseDir, const std::string& path) {
  if (path.empty() || path[0] == '/' || baseDir.empty()) return path;
  return baseDir + "/" + path;
}

// A JSON scalar as the command line would spell it.
bool scalarText(const Json& v, std::string* out) {
  // A string is used as it stands, without the quotes that dump would add.
  if (v.is_string()) {
    *out = v.get<std::string>();
    return true;
  }
  if (v.is_number() || v.is_boolean()) {
    *out = v.dump();
    // A number keeps dump's JSON text, while a boolean is spelled True or False instead of JSON's
    // lowercase words.
    if (v.is_boolean()) *out = v.get<bool>() ? "True" : "False";
    return true;
  }
  return false;
}

// The values of a setting: a list sweeps, a scalar is one value.
bool valuesOf(const std::string& name, const Json& v, std::vector<std::string>* out,
              std::string* error) {
  out->clear();
  // A scalar is wrapped in a one-element list so one loop serves both forms. An explicit [] yields
  // no values and fails below. A null, object or nested list fails in scalarText.
  const Json list = v.is_array() ? v : Json::array({v});
  for (const Json& item : list) {
    std::string text;
    if (!scalarText(item, &text)) {
      *error = name + ": values must be numbers, strings or booleans";
      return false;
    }
    out->push_back(text);
  }
  if (out->empty()) {
    *error = name + ": an empty list sweeps nothing";
    return false;
  }
  return true;
}

// Example: "target_ber" becomes "--target-ber".
std::string optionName(const std::string& key) {
  std::string s = "--" + key;
  for (char& c : s)
    if (c == '_') c = '-';
  return s;
}

// What each value of a variable adds to the command line.
struct Axis {
  SweepVariable variable;
  // Parallel to variable.values: args[i] is what value i appends to a case's command line.
  std::vector<std::vector<std::string>> args;  // per value
};

// Each entry becomes one value of the "channel" variable, labelled by its name. "file" takes
// precedence when both "file" and "loss" are present. A file path is resolved against the sweep's
// folder, and a loss is passed as its JSON number text.
bool channelAxis(const Json& channels, const std::string& baseDir, Axis* axis, std::string* error) {
  axis->variable.name = "channel";
  if (!channels.is_array() || channels.empty()) {
    *error = "channels: a list of {\"name\", \"loss\" or \"file\"}";
    return false;
  }
  for (const Json& c : channels) {
    if (!c.is_object() || !c.contains("name") || !c["name"].is_string()) {
      *error = "channels: each entry needs a \"name\"";
      return false;
    }
    const std::string name = c["name"].get<std::string>();
    std::vector<std::string> args;
    if (c.contains("file") && c["file"].is_string()) {
      args = {"--channel", resolvePath(baseDir, c["file"].get<std::string>())};
    } else if (c.contains("loss") && c["loss"].is_number()) {
      args = {"--loss", c["loss"].dump()};
    } else {
      *error = "channel " + name + ": needs \"loss\" (a number of dB) or \"file\" (a CSV)";
      return false;
    }
    axis->variable.values.push_back(name);
    axis->args.push_back(args);
  }
  return true;
}

}  // namespace

// Builds the arguments shared by every case (program name, model, --quiet, then optional --ami and
// --target-ber), then one axis each for channels, parameters and stimulus settings, in that order.
// The cases are the product of all axes. A case's command line is the shared arguments followed by
// one value's arguments from each axis.
bool parseSweep(const std::string& text, const std::string& baseDir, SweepDefinition* out,
                std::string* error) {
  Json j;
  try {
    j = Json::parse(text);
  } catch (const Json::exception& e) {
    *error = std::string("not JSON: ") + e.what();
    return false;
  }
  if (!j.is_object() || !j.contains("model") || !j["model"].is_string()) {
    *error = "needs \"model\": the library or its folder";
    return false;
  }
  // Only these six top-level keys are accepted; a misspelt key is an error rather than being
  // silently ignored.
  for (const auto& [key, value] : j.items())
    if (key != "model" && key != "ami" && key != "target_ber" && key != "channels" &&
        key != "parameters" && key != "stimulus") {
      *error = "unknown key \"" + key + "\"";
      return false;
    }
  std::vector<std::string> fixed = {"amisim", resolvePath(baseDir, j["model"].get<std::string>()),
                                    "--quiet"};
  if (j.contains("ami")) {
    if (!j["ami"].is_string()) {
      *error = "ami: a file name";
      return false;
    }
    fixed.insert(fixed.end(), {"--ami", resolvePath(baseDir, j["ami"].get<std::string>())});
  }
  if (j.contains("target_ber")) {
    std::string v;
    // The is_number test comes first, so a string such as "1e-12" is rejected even though
    // scalarText would accept it.
    if (!j["target_ber"].is_number() || !scalarText(j["target_ber"], &v)) {
      *error = "target_ber: a number";
      return false;
    }
    fixed.insert(fixed.end(), {"--target-ber", v});
  }
  std::vector<Axis> axes;
  if (j.contains("channels")) {
    Axis a;
    if (!channelAxis(j["channels"], baseDir, &a, error)) return false;
    axes.push_back(a);
  }
  // Parameters become "--set name=value". Stimulus keys become command-line options ("--name
  // value"). Only stimulus keys are checked against kNotSweepable.
  for (const char* group : {"parameters", "stimulus"}) {
    if (!j.contains(group)) continue;
    if (!j[group].is_object()) {
      *error = std::string(group) + ": an object of names and values";
      return false;
    }
    const bool parameter = std::string(group) == "parameters";
    for (const auto& [key, value] : j[group].items()) {
      if (!parameter && kNotSweepable.count(key) > 0) {
        *error = "stimulus: " + key + " cannot be set per case";
        return false;
      }
      std::vector<std::string> values;
      if (!valuesOf(key, value, &values, error)) return false;
      Axis a;
      a.variable.name = key;
      for (const std::string& v : values)
        a.args.push_back(parameter ? std::vector<std::string>{"--set", key + "=" + v}
                                   : std::vector<std::string>{optionName(key), v});
      a.variable.values = values;
      // A bare scalar is fixed for all cases and gets no column in the results. A one-element list
      // such as [5] still forms an axis, so its value appears as a column.
      if (values.size() == 1 && !value.is_array()) {
        fixed.insert(fixed.end(), a.args[0].begin(), a.args[0].end());
        continue;
      }
      axes.push_back(a);
    }
  }
  SweepDefinition d;
  // The product of the value counts, checked after each multiplication so that it stops at the
  // first factor that passes a million. Axes of 3, 4 and 5 values give 60 cases. With no axes the
  // total is 1: a single case of only the fixed arguments.
  std::size_t total = 1;
  for (const Axis& a : axes) {
    total *= a.variable.values.size();
    if (total > 1000000) {
      *error = "more than a million cases";
      return false;
    }
    d.variables.push_back(a.variable);
  }
  for (std::size_t i = 0; i < total; ++i) {
    SweepCase c;
    c.index = i;
    c.args = fixed;
    c.choice.assign(axes.size(), 0);
    std::size_t rest = i;
    // Mixed-radix decomposition of the case index with the last axis varying fastest. Axes of
    // sizes 3 and 4, case 7: k=1 takes 7%4=3, leaving 1; k=0 takes 1%3=1, so the choice is {1, 3}.
    for (std::size_t k = axes.size(); k-- > 0;) {
      c.choice[k] = rest % axes[k].args.size();
      rest /= axes[k].args.size();
    }
    // Arguments are appended in axis order, so channel arguments come before parameter and
    // stimulus ones.
    for (std::size_t k = 0; k < axes.size(); ++k) {
      const std::vector<std::string>& a = axes[k].args[c.choice[k]];
      c.args.insert(c.args.end(), a.begin(), a.end());
    }
    // Each case goes through the real option parser now, so that one bad value fails the whole
    // sweep before any case runs. The parsed Options are discarded. argv points into c.args, which
    // must stay unmoved until the parse is done.
    std::vector<const char*> argv;
    for (const std::string& s : c.args) argv.push_back(s.c_str());
    Options o;
    std::string why;
    if (!parseOptions(static_cast<int>(argv.size()), argv.data(), &o, &why)) {
      *error = "case " + std::to_string(i) + ": " + why;
      return false;
    }
    d.cases.push_back(std::move(c));
  }
  *out = std::move(d);
  return true;
}

const std::vector<std::string>& sweepMetricNames() {
  // The order is the index into each row's metrics and into kMetricLabels. parseSweepJson rejects
  // files whose list differs, so reordering or renaming a metric makes older result files
  // unreadable.
  static const std::vector<std::string> kNames = {
      "stat_eye_height_V",  "stat_eye_width_UI",  "td_eye_height_V",       "td_eye_width_UI",
      "td_height_at_ber_V", "td_width_at_ber_UI", "bit_errors",            "bits",
      "ber",                "jitter_rms_s",       "lock_time_s",           "pulse_difference"};
  return kNames;
}

namespace {

// What each metric is, with its unit, for people reading the plots.
const char* const kMetricLabels[] = {
    "statistical eye height at the target BER [V]", "statistical eye width at the target BER [UI]",
    "time-domain eye height, observed [V]",         "time-domain eye width, observed [UI]",
    "time-domain eye height at the target BER [V]", "time-domain eye width at the target BER [UI]",
    "bit errors counted",                           "bits compared",
    "bit error ratio counted",                      "clock jitter [s rms]",
    "CDR lock time [s]",                            "pulse difference of the two flows [share of peak]"};

}  // namespace

// Every metric starts as NaN, so anything not measured comes out blank in the CSV, null in the
// JSON and empty in the HTML. If parsing, model file lookup, setup or the run fails, the row
// returns carrying the error text and no metrics.
SweepRow runSweepCase(const SweepDefinition& sweep, const SweepCase& c) {
  SweepRow row;
  row.index = c.index;
  for (std::size_t k = 0; k < c.choice.size(); ++k)
    row.values.push_back(sweep.variables[k].values[c.choice[k]]);
  row.metrics.assign(sweepMetricNames().size(), NAN);
  std::vector<const char*> argv;
  for (const std::string& s : c.args) argv.push_back(s.c_str());
  Options o;
  RunSetup setup;
  RunResult r;
  if (!parseOptions(static_cast<int>(argv.size()), argv.data(), &o, &row.error) ||
      !resolveModelFiles(&o, &row.error) || !prepareRun(o, &setup, &row.error) ||
      !runModel(setup, &r, &row.error, nullptr))
    return row;
  // A run whose AMI_Init reported error lines is marked failed but still has its metrics filled
  // in; only the first such line is kept as the row's error.
  const std::vector<std::string> modelErrors = errorLines(r.initMessage);
  row.ok = modelErrors.empty();
  if (!row.ok) row.error = "AMI_Init says: " + modelErrors[0];
  std::vector<double>& m = row.metrics;
  // The statistical eye's figures are recorded only when that eye could be computed.
  if (r.statEye.valid) {
    m[0] = r.statEye.height;
    m[1] = r.statEye.width;
  }
  // The time-domain metrics exist only when the model's GetWave was run; metric 11 also needs the
  // consistency check to have run.
  if (r.getWaveRan) {
    const WaveAnalysisResult& w = r.wave;
    m[2] = w.eyeHeight;
    m[3] = w.eyeWidth;
    if (r.tdBathtubs.valid) {
      m[4] = r.tdBathtubs.height;
      m[5] = r.tdBathtubs.width;
    }
    m[6] = static_cast<double>(w.bitErrors);
    m[7] = static_cast<double>(w.bits);
    m[8] = w.ber;
    // Jitter smaller than 1e-7 of a UI is written as exactly 0. With a 100 ps UI, anything under
    // 1e-17 s reads 0.
    m[9] = std::fabs(w.jitterRms) < 1e-7 * setup.ui ? 0.0 : w.jitterRms;
    m[10] = w.lockTime;
    if (r.consistency.ran) m[11] = r.consistency.difference;
  }
  return row;
}

// k is one-based. Shard k of n takes every n-th case starting at index k-1: with 10 cases, shard
// 2/3 takes 1, 4 and 7. An invalid k or n gives an empty list. Together the n shards cover each
// case exactly once.
std::vector<std::size_t> shardCases(std::size_t cases, int k, int n) {
  std::vector<std::size_t> which;
  if (n < 1 || k < 1 || k > n) return which;
  for (std::size_t i = static_cast<std::size_t>(k - 1); i < cases; i += static_cast<std::size_t>(n))
    which.push_back(i);
  return which;
}

// Workers claim positions from the atomic counter, so each rows[i] is written by one thread only
// and needs no lock. Only the count of finished cases is shared under the mutex. Rows come back in
// the order of which, not in the order cases finish.
std::vector<SweepRow> runSweep(const SweepDefinition& sweep, const std::vector<std::size_t>& which,
                               int threads, const SweepProgressFn& progress) {
  std::vector<SweepRow> rows(which.size());
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t done = 0;
  auto work = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= which.size()) return;
      rows[i] = runSweepCase(sweep, sweep.cases[which[i]]);
      std::lock_guard<std::mutex> lock(mutex);
      ++done;
      changed.notify_all();
    }
  };
  // Never more threads than cases, and at least one; with no cases that one thread returns at once
  // and the wait below is skipped.
  const int count = std::max(1, std::min<int>(threads, static_cast<int>(which.size())));
  std::vector<std::thread> pool;
  for (int t = 0; t < count; ++t) pool.emplace_back(work);
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (done < which.size()) {
      // The timeout makes the progress callback run at least every 200 ms as well as after each
      // finished case. It runs on the calling thread with the mutex held, so workers finishing a
      // case wait until it returns.
      changed.wait_for(lock, std::chrono::milliseconds(200));
      if (progress) progress(done, which.size());
    }
  }
  for (std::thread& t : pool) t.join();
  return rows;
}

namespace {

// Doubles keep every bit through the JSON files, so that merged shards
// reproduce the single run's files exactly.
std::string number(double v) {
  // A non-finite value, such as an unmeasured metric's NaN, becomes an empty CSV field.
  if (!std::isfinite(v)) return "";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Quotes a field only when it contains a comma, quote or newline, doubling any inner quotes: a"b,c
// becomes "a""b,c".
std::string csvField(const std::string& s) {
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

}  // namespace

// Header: case, the variable names, the metric names, then status and error; one line per row in
// the order the rows are held.
std::string sweepCsv(const SweepResults& r) {
  std::string t = "case";
  for (const std::string& v : r.variables) t += "," + csvField(v);
  for (const std::string& m : sweepMetricNames()) t += "," + m;
  t += ",status,error\n";
  for (const SweepRow& row : r.rows) {
    t += std::to_string(row.index);
    for (const std::string& v : row.values) t += "," + csvField(v);
    for (double m : row.metrics) t += "," + number(m);
    t += std::string(",") + (row.ok ? "ok" : "failed") + "," + csvField(row.error) + "\n";
  }
  return t;
}

// JSON has no NaN, so unmeasured metrics are written as null, and parseSweepJson reads null back
// as NaN. "cases" is the whole sweep's case count, not this file's row count; merging uses it to
// find missing cases.
std::string sweepJson(const SweepResults& r) {
  Json j;
  j["cases"] = r.totalCases;
  j["variables"] = r.variables;
  j["metrics"] = sweepMetricNames();
  Json rows = Json::array();
  for (const SweepRow& row : r.rows) {
    Json o;
    o["case"] = row.index;
    o["values"] = row.values;
    Json m = Json::array();
    for (double v : row.metrics) m.push_back(std::isfinite(v) ? Json(v) : Json(nullptr));
    o["metrics"] = m;
    o["status"] = row.ok ? "ok" : "failed";
    o["error"] = row.error;
    rows.push_back(o);
  }
  j["rows"] = rows;
  return j.dump(1) + "\n";
}

// A missing key or a value of the wrong type throws inside nlohmann::json and is reported by the
// catch below. The metric list must match this build's exactly, and each row must carry one value
// per variable and one entry per metric.
bool parseSweepJson(const std::string& text, SweepResults* out, std::string* error) {
  try {
    const Json j = Json::parse(text);
    SweepResults r;
    r.totalCases = j.at("cases").get<std::size_t>();
    r.variables = j.at("variables").get<std::vector<std::string>>();
    if (j.at("metrics").get<std::vector<std::string>>() != sweepMetricNames()) {
      *error = "its metrics are not this version's";
      return false;
    }
    for (const Json& o : j.at("rows")) {
      SweepRow row;
      row.index = o.at("case").get<std::size_t>();
      row.values = o.at("values").get<std::vector<std::string>>();
      for (const Json& m : o.at("metrics")) row.metrics.push_back(m.is_null() ? NAN : m.get<double>());
      row.ok = o.at("status").get<std::string>() == "ok";
      row.error = o.at("error").get<std::string>();
      if (row.values.size() != r.variables.size() || row.metrics.size() != sweepMetricNames().size()) {
        *error = "row of case " + std::to_string(row.index) + " has the wrong number of fields";
        return false;
      }
      r.rows.push_back(std::move(row));
    }
    *out = std::move(r);
    return true;
  } catch (const Json::exception& e) {
    *error = std::string("not a sweep result: ") + e.what();
    return false;
  }
}

// All shards must share the variable names and the total case count. byCase points into the
// shards' rows, which outlive this function's use of them, and each index may be filled only once.
// The output lists every case in index order whatever the order of the shards, and any gap is
// reported with all the missing indices, e.g. "cases missing from the shards: 3, 7".
bool mergeSweepResults(const std::vector<SweepResults>& shards, SweepResults* out,
                       std::string* error) {
  if (shards.empty()) {
    *error = "nothing to merge";
    return false;
  }
  SweepResults m;
  m.variables = shards[0].variables;
  m.totalCases = shards[0].totalCases;
  std::vector<const SweepRow*> byCase(m.totalCases, nullptr);
  for (const SweepResults& s : shards) {
    if (s.variables != m.variables || s.totalCases != m.totalCases) {
      *error = "the shards come from different sweeps (variables or case counts differ)";
      return false;
    }
    for (const SweepRow& row : s.rows) {
      if (row.index >= m.totalCases) {
        *error = "case " + std::to_string(row.index) + " is beyond the sweep's " +
                 std::to_string(m.totalCases) + " cases";
        return false;
      }
      if (byCase[row.index] != nullptr) {
        *error = "case " + std::to_string(row.index) + " appears in two shards";
        return false;
      }
      byCase[row.index] = &row;
    }
  }
  std::string missing;
  for (std::size_t i = 0; i < byCase.size(); ++i)
    if (byCase[i] == nullptr) missing += (missing.empty() ? "" : ", ") + std::to_string(i);
  if (!missing.empty()) {
    *error = "cases missing from the shards: " + missing;
    return false;
  }
  for (const SweepRow* row : byCase) m.rows.push_back(*row);
  *out = std::move(m);
  return true;
}

namespace {

// Ten colours, one per curve, matching the ten-curve limit in metricPlot.
const char* const kPalette[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e",
                                "#17becf", "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22"};

// Numbers when every value of the variable is one, else positions 1, 2, ...
std::vector<double> axisValues(const std::vector<std::string>& distinct, bool* numeric) {
  // strtod must consume the whole string for a value to count as a number. A single non-numeric or
  // empty value switches every value to its position: {"1e-3", "x"} becomes 1, 2.
  std::vector<double> x;
  *numeric = true;
  for (const std::string& v : distinct) {
    char* end = nullptr;
    const double d = std::strtod(v.c_str(), &end);
    if (v.empty() || *end != '\0' || !std::isfinite(d)) *numeric = false;
    x.push_back(d);
  }
  if (!*numeric)
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i + 1);
  return x;
}

// The metric against one variable, a curve per combination of the others.
std::string metricPlot(const SweepResults& r, std::size_t metric, std::size_t var) {
  // Distinct values of the variable in first-seen order give the x positions. Each combination of
  // the other variables' values names one curve. With a single variable every row falls in one
  // curve named after the metric. Points are added in row order, and rows that would start an
  // eleventh curve are dropped.
  std::vector<std::string> distinct;
  for (const SweepRow& row : r.rows)
    if (std::find(distinct.begin(), distinct.end(), row.values[var]) == distinct.end())
      distinct.push_back(row.values[var]);
  bool numeric = true;
  const std::vector<double> xs = axisValues(distinct, &numeric);
  std::vector<std::string> groups;
  std::vector<PlotSeries> series;
  for (const SweepRow& row : r.rows) {
    std::string group;
    for (std::size_t k = 0; k < row.values.size(); ++k)
      if (k != var) group += (group.empty() ? "" : ", ") + r.variables[k] + "=" + row.values[k];
    if (group.empty()) group = sweepMetricNames()[metric];
    auto at = std::find(groups.begin(), groups.end(), group);
    if (at == groups.end()) {
      if (groups.size() == 10) continue;  // more curves than anyone can tell apart
      groups.push_back(group);
      PlotSeries p;
      p.name = group;
      p.color = kPalette[(groups.size() - 1) % 10];
      series.push_back(p);
      at = groups.end() - 1;
    }
    PlotSeries& p = series[static_cast<std::size_t>(at - groups.begin())];
    const std::size_t xi = static_cast<std::size_t>(
        std::find(distinct.begin(), distinct.end(), row.values[var]) - distinct.begin());
    p.x.push_back(xs[xi]);
    p.y.push_back(row.metrics[metric]);
  }
  std::vector<PlotSeries> all = series;
  // A second copy of each curve, drawn with markers and no name, so that a curve of a single point
  // is still visible.
  for (PlotSeries p : series) {  // dots on the lines: single points show too
    p.markers = true;
    p.name.clear();
    all.push_back(p);
  }
  std::string xLabel = r.variables[var];
  // Non-numeric values are plotted at positions 1, 2, ... and the axis label spells out the
  // mapping, e.g. "channel (1 = short, 2 = long)".
  if (!numeric) {
    xLabel += " (";
    for (std::size_t i = 0; i < distinct.size(); ++i)
      xLabel += (i ? ", " : "") + std::to_string(i + 1) + " = " + distinct[i];
    xLabel += ")";
  }
  const std::string label = kMetricLabels[metric];
  return linePlotSvg(label + " against " + r.variables[var], xLabel, label, all);
}

}  // namespace

// One figure per pair of metric and variable: 12 metrics and 2 variables give 24 plots, and no
// variables give none. The table below repeats every row, with metrics at 4 significant digits,
// non-finite ones blank, and a failed row's status cell showing its error text.
std::string sweepHtml(const SweepResults& r) {
  std::size_t failed = 0;
  for (const SweepRow& row : r.rows) failed += row.ok ? 0 : 1;
  std::string h =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>amisim sweep"
      "</title>\n<style>body{font-family:sans-serif;max-width:1000px;margin:2em auto;color:#222}"
      "table{border-collapse:collapse;font-size:12px}td,th{padding:2px 8px;border-bottom:1px "
      "solid #ddd;text-align:right}</style>\n</head><body>\n<h1>Sweep of " +
      std::to_string(r.totalCases) + " cases</h1>\n";
  h += "<p>" + std::to_string(r.rows.size()) + " rows, " + std::to_string(failed) +
       " failed. Units are in the metric names: V, UI, s; eye heights and widths at the target "
       "BER.</p>\n";
  for (std::size_t m = 0; m < sweepMetricNames().size(); ++m)
    for (std::size_t v = 0; v < r.variables.size(); ++v)
      h += "<figure>" + metricPlot(r, m, v) + "</figure>\n";
  h += "<table><tr><th>case</th>";
  for (const std::string& v : r.variables) h += "<th>" + xmlEscape(v) + "</th>";
  for (const std::string& m : sweepMetricNames()) h += "<th>" + xmlEscape(m) + "</th>";
  h += "<th>status</th></tr>\n";
  for (const SweepRow& row : r.rows) {
    h += "<tr><td>" + std::to_string(row.index) + "</td>";
    for (const std::string& v : row.values) h += "<td>" + xmlEscape(v) + "</td>";
    for (double m : row.metrics) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.4g", m);
      h += std::string("<td>") + (std::isfinite(m) ? buf : "") + "</td>";
    }
    h += "<td>" + xmlEscape(row.ok ? "ok" : row.error) + "</td></tr>\n";
  }
  // The script sets data-rendered="yes" on the body once the page's scripts run.
  h += "</table>\n<script>document.body.dataset.rendered = 'yes';</script>\n</body></html>\n";
  return h;
}

namespace {

bool readText(const std::string& path, std::string* text, std::string* error) {
  // Binary mode reads the file's bytes unchanged into the string.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

bool writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // The stream is closed before its state is checked, so a failure while flushing the last bytes
  // also counts as a failed write.
  out.close();
  if (!out) std::fprintf(stderr, "amisim: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

bool writeResults(const std::string& prefix, const SweepResults& r) {
  // Each file is written into its own variable before the results are combined, so all three are
  // attempted even when an earlier one fails.
  const bool a = writeText(prefix + ".csv", sweepCsv(r));
  const bool b = writeText(prefix + ".json", sweepJson(r));
  const bool c = writeText(prefix + ".html", sweepHtml(r));
  return a && b && c;
}

std::string clock(double seconds) {
  // Rounds to whole seconds and prints h:mm:ss with hours uncapped: 3725.6 s becomes 3726,
  // "1:02:06".
  const long s = static_cast<long>(seconds + 0.5);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

const char* const kSweepUsage =
    "Usage: amisim sweep [--threads N] [--shard K/N] [--out PREFIX] [--quiet] FILE\n"
    "       amisim merge [--out PREFIX] SHARD.json...\n\n"
    "sweep runs every case of the sweep FILE (JSON: see the README) and writes one row per\n"
    "case to PREFIX.csv and PREFIX.json and the metrics against the swept variables to\n"
    "PREFIX.html (PREFIX: default \"sweep\"). --shard K/N runs only cases K-1, K-1+N, ...,\n"
    "so that N processes share a sweep; merge joins their PREFIX.json files.\n";

}  // namespace

// Exit status is 2 for bad options or an unreadable or invalid sweep file, 1 when any case failed
// or a file could not be written, and 0 otherwise. The thread count defaults to the hardware's,
// but at least 1 when that reports 0.
int sweepMain(int argc, const char* const* argv) {
  std::string file, prefix = "sweep";
  int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  int shardK = 1, shardN = 1;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--help" || a == "-h") {
      std::fputs(kSweepUsage, stdout);
      return 0;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--threads" && hasValue) {
      char* end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || n < 1 || n > 1024) {
        std::fprintf(stderr, "amisim: --threads must be from 1 to 1024, got '%s'\n", argv[i]);
        return 2;
      }
      threads = static_cast<int>(n);
    } else if (a == "--shard" && hasValue) {
      const std::string v = argv[++i];
      if (std::sscanf(v.c_str(), "%d/%d", &shardK, &shardN) != 2 || shardN < 1 || shardK < 1 ||
          shardK > shardN || v != std::to_string(shardK) + "/" + std::to_string(shardN)) {
        std::fprintf(stderr, "amisim: --shard must be K/N with 1 <= K <= N, got '%s'\n", v.c_str());
        return 2;
      }
    } else if (a == "--out" && hasValue) {
      prefix = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "amisim: sweep: unknown option or missing value: %s\n", a.c_str());
      return 2;
    } else if (file.empty()) {
      file = a;
    } else {
      std::fprintf(stderr, "amisim: sweep: more than one sweep file given\n");
      return 2;
    }
  }
  if (file.empty()) {
    std::fprintf(stderr, "amisim: sweep: no sweep file given\n%s", kSweepUsage);
    return 2;
  }
  std::string text, error;
  SweepDefinition sweep;
  const std::size_t slash = file.rfind('/');
  // Relative paths inside the sweep file are resolved against its folder; a file named without a
  // slash gives an empty base, so its paths stay relative to the working directory.
  const std::string baseDir = slash == std::string::npos ? "" : file.substr(0, slash);
  if (!readText(file, &text, &error) || !parseSweep(text, baseDir, &sweep, &error)) {
    std::fprintf(stderr, "amisim: %s: %s\n", file.c_str(), error.c_str());
    return 2;
  }
  const std::vector<std::size_t> which = shardCases(sweep.cases.size(), shardK, shardN);
  // The progress bar is drawn only for a terminal, since its carriage returns would clutter a
  // redirected log.
  const bool bar = !quiet && isatty(STDERR_FILENO) == 1;
  const auto start = std::chrono::steady_clock::now();
  SweepResults r;
  for (const SweepVariable& v : sweep.variables) r.variables.push_back(v.name);
  r.totalCases = sweep.cases.size();
  r.rows = runSweep(sweep, which, threads, [&](std::size_t done, std::size_t total) {
    if (!bar) return;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Remaining time is the average wall time per finished case times the cases left: 4 cases done
    // in 60 s out of 10 gives 90 s.
    const double left = done > 0 ? elapsed / done * (total - done) : 0.0;
    // A 30-character bar; the max keeps an empty shard from dividing by zero.
    const int filled = static_cast<int>(30.0 * done / std::max<std::size_t>(total, 1));
    std::fprintf(stderr, "\r[%s%s] %zu/%zu cases, %s elapsed, %s left ",
                 std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(30 - filled), '.').c_str(), done, total,
                 clock(elapsed).c_str(), done > 0 ? clock(left).c_str() : "?");
    std::fflush(stderr);
  });
  // Ends the bar's line so that the failure messages below start on a fresh line.
  if (bar) std::fprintf(stderr, "\n");
  std::size_t failed = 0;
  for (const SweepRow& row : r.rows)
    if (!row.ok) {
      ++failed;
      std::fprintf(stderr, "amisim: case %zu failed: %s\n", row.index, row.error.c_str());
    }
  // Results are written even when cases failed, so failed rows show up in the files with their
  // errors.
  if (!writeResults(prefix, r)) return 1;
  if (!quiet)
    std::printf("%zu of %zu cases (shard %d/%d) on %d threads, %zu failed: %s.csv, %s.json, %s.html\n",
                r.rows.size(), r.totalCases, shardK, shardN, threads, failed, prefix.c_str(),
                prefix.c_str(), prefix.c_str());
  return failed == 0 ? 0 : 1;
}

// Every non-option argument is a shard's JSON file, and --out may appear anywhere among them. An
// unreadable or invalid shard exits 2. A merge error, including being given no files at all, exits
// 1.
int mergeMain(int argc, const char* const* argv) {
  std::string prefix = "sweep";
  std::vector<SweepResults> shards;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kSweepUsage, stdout);
      return 0;
    }
    if (a == "--out" && i + 1 < argc) {
      prefix = argv[++i];
      continue;
    }
    if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "amisim: merge: unknown option or missing value: %s\n", a.c_str());
      return 2;
    }
    std::string text, error;
    SweepResults s;
    if (!readText(a, &text, &error) || !parseSweepJson(text, &s, &error)) {
      std::fprintf(stderr, "amisim: %s: %s\n", a.c_str(), error.c_str());
      return 2;
    }
    shards.push_back(std::move(s));
  }
  SweepResults merged;
  std::string error;
  if (!mergeSweepResults(shards, &merged, &error)) {
    std::fprintf(stderr, "amisim: merge: %s\n", error.c_str());
    return 1;
  }
  return writeResults(prefix, merged) ? 0 : 1;
}

}  // namespace amisim
