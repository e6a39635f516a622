/*
 * Turns a test configuration's files into a run and a verdict. replayConfiguration reads the
 * parameter file with parseTestParameters and the number files with readNumberColumns.
 * runConfiguration feeds them through AMI_Init and, for time-domain tests, AMI_GetWave.
 * compareValues and sameParameters then judge the outputs against the golden files.
 * numberColumnsText and testParametersText write the same formats back, with %.17g so that each
 * double reads back unchanged.
 */
#include "tools/amisim/check/golden_data.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tools/amisim/check/model_calls.h"
#include "tools/amisim/check/parameter_tree.h"
#include "tools/amisim/check/text_file.h"

namespace amisim {

namespace {

// 17 significant digits are enough for strtod to give back the same double; 40 bytes holds the
// longest such text, e.g. -1.2345678901234567e-308.
std::string number(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Reads a child with exactly one finite numeric value. A missing optional child succeeds and
// leaves *out untouched, so the caller's preset value (0.0 in parseTestParameters) stays.
bool leafNumber(const TreeNode& tree, const char* name, bool required, double* out,
                std::string* error) {
  const TreeNode* n = findChild(tree, name);
  if (n == nullptr) {
    if (required) *error = std::string("Simulator_parameters lacks ") + name;
    return !required;
  }
  char* end = nullptr;
  // The comma expression parses first and then rejects trailing text; e.g. "1e-12s" stops at 's'
  // and fails, and "inf" parses but fails isfinite.
  if (n->values.size() != 1 || (*out = std::strtod(n->values[0].c_str(), &end), *end != '\0') ||
      !std::isfinite(*out)) {
    *error = std::string(name) + " is not a number";
    return false;
  }
  return true;
}

// Compares a run's values with golden ones: bit for bit, or within an
// absolute bound; false with the worst difference.
bool compareValues(const std::vector<double>& got, const std::vector<double>& want,
                   const GoldenTolerance& tol, double bound, const char* what, double dt,
                   const char* unit, std::string* difference) {
  if (got.size() != want.size()) {
    *difference = std::string(what) + ": " + std::to_string(got.size()) +
                  " values, the golden file has " + std::to_string(want.size());
    return false;
  }
  // sameBits sets i to the first differing index; the sizes are equal here, so i indexes both
  // vectors.
  std::size_t i = 0;
  if (tol.exact) {
    if (sameBits(got, want, &i)) return true;
    *difference = std::string(what) + " differs at row " + std::to_string(i + 1) + " (" +
                  number(static_cast<double>(i) * dt * 1e9) + " ns): " + number(got[i]) +
                  " against golden " + number(want[i]) + " (exact comparison)";
    return false;
  }
  double worst = 0.0;
  std::size_t at = 0;
  for (std::size_t k = 0; k < got.size(); ++k) {
    const double d = std::fabs(got[k] - want[k]);
    // The negated form lets a NaN difference become the worst. NaN <= bound is then false, so the
    // comparison fails. Empty vectors leave worst at 0 and pass.
    if (!(d <= worst)) {
      worst = d;
      at = k;
    }
  }
  if (worst <= bound) return true;
  char buf[200];
  std::snprintf(buf, sizeof buf, " differs by %.3g %s at row %zu, beyond the tolerance of %.3g %s",
                worst, unit, at + 1, bound, unit);
  *difference = std::string(what) + buf;
  return false;
}

// Two parameter strings with the same leaves, numbers equal to 1e-9 of their
// size (another platform may round a last digit differently), other values
// equal as text.
bool sameParameters(const std::string& got, const std::string& golden) {
  TreeNode a, b;
  std::string error;
  // A string that does not parse counts as different, not as an error, as do differing root names.
  if (!parseTree(got, &a, &error) || !parseTree(golden, &b, &error) || a.name != b.name)
    return false;
  // Leaves are paired by position, so both trees must list the same paths in the same order.
  const auto x = leafPaths(a), y = leafPaths(b);
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i].first != y[i].first) return false;
    char *endX = nullptr, *endY = nullptr;
    const double u = std::strtod(x[i].second.c_str(), &endX);
    const double v = std::strtod(y[i].second.c_str(), &endY);
    // An empty value is excluded on its own, because strtod on "" also leaves the end pointer at
    // the terminator.
    const bool numbers =
        !x[i].second.empty() && !y[i].second.empty() && *endX == '\0' && *endY == '\0';
    if (!numbers && x[i].second != y[i].second) return false;
    // The bound is relative, with a floor of 1. E.g. 1000 against 1000.0000005 differ by 5e-7,
    // within 1e-6. Values below 1 are held to an absolute 1e-9, so 1e-12 against 2e-12 pass.
    if (numbers && !(std::fabs(u - v) <= 1e-9 * std::max({1.0, std::fabs(u), std::fabs(v)})))
      return false;
  }
  return true;
}

}  // namespace

bool readNumberColumns(const std::string& path, Columns* out, std::string* error) {
  std::string text;
  if (!readTextFile(path, &text, error)) return false;
  Columns cols;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    std::istringstream row(line);
    std::string word;
    std::vector<double> values;
    while (row >> word) {
      // Only a line whose first word starts with '|' or '#' is skipped; the same characters after
      // a number reach strtod and fail the line.
      if (values.empty() && (word[0] == '|' || word[0] == '#')) break;
      char* end = nullptr;
      errno = 0;
      const double v = std::strtod(word.c_str(), &end);
      // strtod also accepts words such as "inf" and "nan", so they pass this test.
      if (*end != '\0') {
        *error = path + " line " + std::to_string(lineNo) + ": '" + word + "' is not a number";
        return false;
      }
      values.push_back(v);
    }
    if (values.empty()) continue;
    // The first line with numbers fixes the column count for every later line.
    if (cols.empty()) cols.resize(values.size());
    if (values.size() != cols.size()) {
      *error = path + " line " + std::to_string(lineNo) + ": " + std::to_string(values.size()) +
               " columns, earlier lines have " + std::to_string(cols.size());
      return false;
    }
    for (std::size_t c = 0; c < values.size(); ++c) cols[c].push_back(values[c]);
  }
  // A file holding only blank or comment lines is rejected.
  if (cols.empty()) {
    *error = path + ": no numbers";
    return false;
  }
  *out = std::move(cols);
  return true;
}

std::string numberColumnsText(const Columns& columns) {
  std::string out;
  // The row count comes from the first column, and every column is indexed with it.
  const std::size_t rows = columns.empty() ? 0 : columns[0].size();
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns.size(); ++c)
      out += (c == 0 ? "" : " ") + number(columns[c][r]);
    out += "\n";
  }
  return out;
}

// Writes the layout parseTestParameters reads back: a comment line, Simulator_parameters, then
// Model_parameters wrapping the model string as written. Wave_size appears only when positive.
std::string testParametersText(const TestParameters& p, const std::string& comment) {
  std::string s = "| " + comment + "\n(Simulator_parameters\n";
  s += "  (Sample_interval " + number(p.sampleInterval) + ")\n";
  s += "  (Symbol_time " + number(p.symbolTime) + ")\n";
  s += "  (Number_of_rows " + std::to_string(p.rows) + ")\n";
  if (p.waveSize > 0) s += "  (Wave_size " + std::to_string(p.waveSize) + ")\n";
  s += "  (Aggressors " + std::to_string(p.aggressors) + "))\n";
  s += "(Model_parameters\n  " + p.modelParameters + ")\n";
  return s;
}

bool parseTestParameters(const std::string& text, TestParameters* out, std::string* error) {
  std::vector<TreeNode> trees;
  if (!parseTrees(text, &trees, error)) return false;
  const TreeNode* sim = nullptr;
  const TreeNode* model = nullptr;
  for (const TreeNode& t : trees) {
    if (t.name == "Simulator_parameters") sim = &t;
    if (t.name == "Model_parameters") model = &t;
  }
  // Model_parameters must hold exactly one tree, the root that is passed whole to AMI_Init.
  if (sim == nullptr || model == nullptr || model->children.size() != 1) {
    *error = "needs (Simulator_parameters ...) and (Model_parameters (root ...))";
    return false;
  }
  TestParameters p;
  // Optional values stay 0 when absent. They are range-checked as doubles, then truncated, so
  // Number_of_rows 10.7 becomes 10.
  double rows = 0.0, aggressors = 0.0, waveSize = 0.0;
  if (!leafNumber(*sim, "Sample_interval", true, &p.sampleInterval, error) ||
      !leafNumber(*sim, "Symbol_time", true, &p.symbolTime, error) ||
      !leafNumber(*sim, "Number_of_rows", false, &rows, error) ||
      !leafNumber(*sim, "Wave_size", false, &waveSize, error) ||
      !leafNumber(*sim, "Aggressors", false, &aggressors, error))
    return false;
  // Written with ! so that zero fails for the two times, which must be strictly positive.
  if (!(p.sampleInterval > 0.0) || !(p.symbolTime > 0.0) || rows < 0.0 || rows > 1e8 ||
      aggressors < 0.0 || aggressors > 1e4 || waveSize < 0.0 || waveSize > 1e8) {
    *error = "Simulator_parameters out of range";
    return false;
  }
  p.rows = static_cast<long>(rows);
  p.aggressors = static_cast<long>(aggressors);
  p.waveSize = static_cast<long>(waveSize);
  const TreeNode& root = model->children[0];
  // Takes the root's original text by its offsets, so spacing and number spelling reach the model
  // as written.
  p.modelParameters = text.substr(root.offset, root.end - root.offset);
  *out = std::move(p);
  return true;
}

bool runConfiguration(const AmiLibrary& lib, const TestParameters& p, const Columns& impulse,
                      const std::vector<double>* wave, ConfigurationOutputs* out,
                      std::string* error) {
  // Columns are the victim, then each aggressor. E.g. 3 columns of 1024 values give rows 1024 and
  // aggressors 2. Only the first column sets rows.
  const long rows = impulse.empty() ? 0 : static_cast<long>(impulse[0].size());
  const long aggressors = static_cast<long>(impulse.size()) - 1;
  // Number_of_rows 0 accepts any row count, while the aggressor count must match exactly.
  if (rows == 0 || aggressors != p.aggressors || (p.rows != 0 && rows != p.rows)) {
    *error = "the input impulse response has " + std::to_string(rows) + " rows and " +
             std::to_string(impulse.size()) + " columns; the parameters say " +
             std::to_string(p.rows) + " rows and " + std::to_string(p.aggressors) + " aggressors";
    return false;
  }
  std::vector<double> matrix;
  // Column after column, so value r of column c sits at c * rows + r.
  for (const std::vector<double>& c : impulse) matrix.insert(matrix.end(), c.begin(), c.end());
  InitCall init =
      callInit(lib, matrix, rows, aggressors, p.sampleInterval, p.symbolTime, p.modelParameters);
  // Any status but 1 is a refusal; memory the model already allocated is still closed.
  if (init.status != 1) {
    *error = "AMI_Init returned " + std::to_string(init.status) + ": " + init.message;
    if (init.memory != nullptr) lib.close(init.memory);
    return false;
  }
  out->impulse.clear();
  // Splits the matrix as the model left it back into aggressors + 1 columns of rows values.
  for (long c = 0; c <= aggressors; ++c)
    out->impulse.emplace_back(init.impulse.begin() + c * rows,
                              init.impulse.begin() + (c + 1) * rows);
  out->parametersOut = init.parametersOut;
  if (wave != nullptr) {
    // AMI_Init has succeeded by now, so every path from here closes its memory before returning.
    if (lib.getWave == nullptr || p.waveSize <= 0) {
      *error = lib.getWave == nullptr ? "the library has no AMI_GetWave" : "Wave_size is missing";
      lib.close(init.memory);
      return false;
    }
    WaveStream s = startWave(lib, init.memory, *wave, p.sampleInterval, p.symbolTime);
    // A single block size, so the waveform goes in waveSize chunks with a shorter last one; e.g.
    // 1000 samples with Wave_size 256 go as 256, 256, 256, 232.
    runWave(&s, {static_cast<std::size_t>(p.waveSize)});
    out->wave = s.wave;
    // AMI_Init's parameters are replaced only when the last AMI_GetWave call returned some.
    if (!s.parametersOut.empty()) out->parametersOut = s.parametersOut;
  }
  lib.close(init.memory);
  return true;
}

CheckResult replayConfiguration(const AmiTestConfiguration& test, const std::string& dir,
                                const std::string& libraryPath, const GoldenTolerance& tol) {
  CheckResult r;
  r.id = "golden:" + test.name;
  // Starts as Fail, so each early return below reports a failure with its evidence.
  r.verdict = Verdict::Fail;
  const auto field = [&](const char* name) {
    // A missing subparameter reads as empty, which the required-field check treats as absent.
    const auto it = test.fields.find(name);
    return it == test.fields.end() ? std::string() : it->second;
  };
  const std::string type = field("Type");
  r.title = type + " test configuration " + test.name;
  // Type is compared as written, with case.
  const bool timeDomain = type == "Time_domain";
  if (!timeDomain && type != "Statistical") {
    r.evidence = "Type must be Statistical or Time_domain, is '" + type + "'";
    return r;
  }
  std::vector<std::string> required = {"Input_IR_file", "AMI_input_parameters_file",
                                       "Golden_IR_file"};
  if (timeDomain) {
    required.push_back("Input_waveform_file");
    required.push_back("Golden_waveform_file");
  }
  for (const std::string& name : required)
    if (field(name.c_str()).empty()) {
      r.evidence = "the configuration lacks " + name;
      return r;
    }
  // Relative file names are joined to the .ibs folder with '/'.
  const auto path = [&](const char* name) { return dir + "/" + field(name); };
  std::string text, error;
  TestParameters p;
  Columns impulse, goldenImpulse, wave, goldenWave;
  if (!readTextFile(path("AMI_input_parameters_file"), &text, &error) ||
      !parseTestParameters(text, &p, &error) ||
      !readNumberColumns(path("Input_IR_file"), &impulse, &error) ||
      !readNumberColumns(path("Golden_IR_file"), &goldenImpulse, &error) ||
      (timeDomain && (!readNumberColumns(path("Input_waveform_file"), &wave, &error) ||
                      !readNumberColumns(path("Golden_waveform_file"), &goldenWave, &error)))) {
    r.evidence = error;
    return r;
  }
  AmiLibrary lib;
  ConfigurationOutputs got;
  if (!loadAmiLibrary(libraryPath, &lib, &error) ||
      !runConfiguration(lib, p, impulse, timeDomain ? &wave.back() : nullptr, &got, &error)) {
    r.evidence = error;
    return r;
  }
  std::string difference;
  // A column-count mismatch skips the column-by-column comparison and records a single detail.
  if (got.impulse.size() != goldenImpulse.size()) {
    r.details.push_back("impulse response: " + std::to_string(got.impulse.size()) +
                        " columns, the golden file has " + std::to_string(goldenImpulse.size()));
  } else {
    for (std::size_t c = 0; c < got.impulse.size(); ++c)
      if (!compareValues(got.impulse[c], goldenImpulse[c], tol, tol.impulse,
                         c == 0 ? "impulse response" : "aggressor impulse response",
                         p.sampleInterval, "1/s", &difference))
        r.details.push_back(difference);
  }
  // The golden waveform is likewise its file's last column.
  if (timeDomain && !compareValues(got.wave, goldenWave.back(), tol, tol.wave, "waveform",
                                   p.sampleInterval, "V", &difference))
    r.details.push_back(difference);
  const std::string outName = field("AMI_output_parameters_file");
  if (!outName.empty()) {
    std::string golden;
    if (!readTextFile(dir + "/" + outName, &golden, &error)) {
      r.details.push_back(error);
    } else if (golden != got.parametersOut &&
               (tol.exact || !sameParameters(got.parametersOut, golden))) {
      r.details.push_back("AMI_parameters_out " + got.parametersOut + " differs from the golden " +
                          golden);
    }
  }
  // Every mismatch has been collected; the first becomes the evidence.
  if (!r.details.empty()) {
    r.evidence = r.details.front();
    return r;
  }
  r.verdict = Verdict::Pass;
  const std::size_t samples = timeDomain ? got.wave.size() : 0;
  // got.impulse[0] exists because runConfiguration builds aggressors + 1 columns from a non-empty
  // input.
  r.evidence = std::string(tol.exact ? "bit for bit: " : "within tolerance: ") +
               std::to_string(got.impulse[0].size()) + " impulse rows x " +
               std::to_string(got.impulse.size()) +
               (got.impulse.size() == 1 ? " column" : " columns") +
               (timeDomain ? ", " + std::to_string(samples) + " waveform samples" : "") +
               (outName.empty() ? "" : ", AMI_parameters_out");
  return r;
}

}  // namespace amisim
