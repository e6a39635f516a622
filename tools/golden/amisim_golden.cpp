// amisim_golden: writes a model's test configurations, the inputs of the
// test link and the outputs the model produces from them, at full precision,
// plus the [AMI Test Configuration] blocks that name them. With --verify it
// writes nothing and fails when a committed file differs from what the model
// produces now, so an output change is always deliberate.
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tools/amisim/ami_file.h"
#include "tools/amisim/ami_library.h"
#include "tools/amisim/check/golden_data.h"
#include "tools/amisim/check/ibis_file.h"
#include "tools/amisim/check/test_link.h"
#include "tools/amisim/check/text_file.h"
#include "tools/amisim/simulate.h"

namespace {

using amisim::Columns;

// Sixteen samples per UI and 64 UI of impulse rows set the test link; time-domain configurations
// get 400 UI of input waveform and pass 1024 as the model's wave size.
constexpr int kSamplesPerUi = 16;
constexpr int kRowsUi = 64;
constexpr std::size_t kWaveUi = 400;
constexpr long kWaveSize = 1024;

// One test configuration: name is both the block name and the prefix of its files, timeDomain adds
// the waveform input and golden files, levels is 2 or 4, and aggressors is the number of crosstalk
// columns the link adds.
struct Configuration {
  std::string name;
  bool timeDomain;
  int levels;
  int aggressors;
};

// Files of one model's golden folder: name -> contents.
using FileSet = std::map<std::string, std::string>;

// Cuts a column-major matrix into consecutive columns of rows samples each, e.g. six values with
// rows 3 give two columns of three; rows must be positive and the matrix size a multiple of it.
Columns splitColumns(const std::vector<double>& matrix, long rows) {
  Columns c;
  for (std::size_t at = 0; at < matrix.size(); at += static_cast<std::size_t>(rows))
    c.emplace_back(
        matrix.begin() + static_cast<std::ptrdiff_t>(at),
        matrix.begin() + static_cast<std::ptrdiff_t>(at + static_cast<std::size_t>(rows)));
  return c;
}

// Builds the test link for one configuration, runs the library on it, stores the inputs and
// outputs in files under the configuration's name and appends its block to blocks. Files and
// blocks change only after runConfiguration succeeds; on failure the error is prefixed with the
// configuration name.
bool generate(const amisim::AmiLibrary& lib, const amisim::AmiFile& ami, const Configuration& c,
              int executableIndex, FileSet* files, std::string* blocks, std::string* error) {
  amisim::TestLink link;
  link.samplesPerUi = kSamplesPerUi;
  link.rowsUi = kRowsUi;
  link.levels = c.levels;
  link.aggressors = c.aggressors;
  // The amplitude comes from the model's .ami presets for the chosen number of levels.
  link.amplitude = amisim::presetAmplitude(ami.root, c.levels);
  long rows = 0;
  const std::vector<double> matrix = amisim::linkImpulseMatrix(link, &rows);
  const Columns impulse = splitColumns(matrix, rows);
  const std::vector<double> wave =
      c.timeDomain ? amisim::linkWaveform(link, kWaveUi) : std::vector<double>();

  // Modulation is forced to the token in the model's list that reads PAM4 or NRZ for this
  // configuration; a model without that parameter or token gets no override.
  std::map<std::string, amisim::AmiToken> overrides;
  if (const amisim::AmiParameter* m = amisim::findParameter(ami, "Modulation"))
    for (const amisim::AmiToken& t : m->list)
      if (t.text == (c.levels == 4 ? "PAM4" : "NRZ")) overrides["Modulation"] = t;
  amisim::TestParameters p;
  p.sampleInterval = amisim::sampleInterval(link);
  p.symbolTime = link.ui;
  p.rows = rows;
  p.aggressors = c.aggressors;
  // Statistical configurations send a wave size of 0 and no waveform.
  p.waveSize = c.timeDomain ? kWaveSize : 0;
  int sent = 0;
  p.modelParameters = amisim::buildParameterString(ami, overrides, &sent);

  amisim::ConfigurationOutputs out;
  if (!amisim::runConfiguration(lib, p, impulse, c.timeDomain ? &wave : nullptr, &out, error)) {
    *error = c.name + ": " + *error;
    return false;
  }
  const std::string stem = c.name + "_";
  const char* signalling = c.levels == 4 ? "PAM4" : "NRZ";
  (*files)[stem + "parameters_in.txt"] = amisim::testParametersText(
      p, std::string(c.timeDomain ? "Time-domain" : "Statistical") + " test configuration " +
             c.name + ": " + signalling + ", " + std::to_string(c.aggressors) + " aggressors.");
  (*files)[stem + "ir_in.txt"] = amisim::numberColumnsText(impulse);
  (*files)[stem + "ir_golden.txt"] = amisim::numberColumnsText(out.impulse);
  (*files)[stem + "parameters_out.txt"] = out.parametersOut;
  if (c.timeDomain) {
    (*files)[stem + "wave_in.txt"] = amisim::numberColumnsText({wave});
    (*files)[stem + "wave_golden.txt"] = amisim::numberColumnsText({out.wave});
  }
  // Pads each key to column 28 so the values line up, e.g. "Type" gets 24 spaces; a key must stay
  // shorter than 28 characters.
  auto line = [](const std::string& key, const std::string& value) {
    return key + std::string(28 - key.size(), ' ') + value + "\n";
  };
  std::string b = "[AMI Test Configuration] " + c.name + "\n";
  b += line("Type", c.timeDomain ? "Time_domain" : "Statistical");
  b += line("Direction", "Rx");
  b += line("Executable_index", std::to_string(executableIndex));
  // Paths carry the golden/ prefix because the blocks are read from the folder above the golden
  // files.
  b += line("Input_IR_file", "golden/" + stem + "ir_in.txt");
  if (c.timeDomain) b += line("Input_waveform_file", "golden/" + stem + "wave_in.txt");
  b += line("AMI_input_parameters_file", "golden/" + stem + "parameters_in.txt");
  b += line("Golden_IR_file", "golden/" + stem + "ir_golden.txt");
  if (c.timeDomain) b += line("Golden_waveform_file", "golden/" + stem + "wave_golden.txt");
  b += line("AMI_output_parameters_file", "golden/" + stem + "parameters_out.txt");
  b += "[End AMI Test Configuration]\n";
  *blocks += b;
  return true;
}

// True only when the model's Modulation parameter lists PAM4 among its values.
bool supportsPam4(const amisim::AmiFile& ami) {
  const amisim::AmiParameter* m = amisim::findParameter(ami, "Modulation");
  if (m == nullptr) return false;
  for (const amisim::AmiToken& t : m->list)
    if (t.text == "PAM4") return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string ibisPath, outDir;
  bool verify = false;
  CLI::App app{
      "Writes a model's [AMI Test Configuration] data from its library: the test link's "
      "inputs and the model's outputs at full precision, and the blocks that name them "
      "(test_configurations.ibs)."};
  app.add_option("--ibs", ibisPath,
                 "the model's .ibs file; its Executable for this platform is run")
      ->required();
  app.add_option("--out", outDir, "the model's golden folder")->required();
  app.add_flag("--verify", verify,
               "write nothing; fail when a file in --out differs from what the model produces now");
  CLI11_PARSE(app, argc, argv);

  amisim::IbisFile ibis;
  std::string error;
  // Exit code 2 marks setup failures; when the file reads but holds a different number of models,
  // error is still empty and the fixed message is shown.
  if (!amisim::readIbisFile(ibisPath, &ibis, &error) || ibis.models.size() != 1) {
    std::fprintf(
        stderr, "amisim_golden: %s\n",
        error.empty() ? "the .ibs must hold exactly one algorithmic model" : error.c_str());
    return 2;
  }
  const amisim::IbisAmiModel& model = ibis.models[0];
  // index is 1-based so 0 can mean no match; when several Executables match this platform, the
  // last one wins.
  int index = 0;
  for (std::size_t i = 0; i < model.executables.size(); ++i)
    if (model.executables[i].platform == amisim::thisPlatform()) index = static_cast<int>(i + 1);
  if (index == 0) {
    std::fprintf(stderr, "amisim_golden: %s has no Executable for %s\n", ibisPath.c_str(),
                 amisim::thisPlatform().c_str());
    return 2;
  }
  const amisim::AmiExecutable& exe = model.executables[static_cast<std::size_t>(index - 1)];
  amisim::AmiFile ami;
  amisim::AmiLibrary lib;
  if (!amisim::readAmiFile(ibis.directory + "/" + exe.amiFile, &ami, &error) ||
      !amisim::loadAmiLibrary(ibis.directory + "/" + exe.library, &lib, &error)) {
    std::fprintf(stderr, "amisim_golden: %s\n", error.c_str());
    return 2;
  }
  // The second and fourth configurations use PAM4 when the model supports it and fall back to NRZ
  // otherwise, with the prefix of their names following suit.
  const int pam = supportsPam4(ami) ? 4 : 2;
  const std::string p = pam == 4 ? "pam4" : "nrz";
  const std::vector<Configuration> configurations = {
      {"nrz_statistical", false, 2, 0},
      {p + "_statistical_crosstalk", false, pam, 2},
      {"nrz_time_domain", true, 2, 0},
      {p + "_time_domain", true, pam, 0},
  };
  // The map keeps files ordered by name, so both writing and verifying go through them
  // alphabetically.
  FileSet files;
  std::string blocks =
      "| Test configurations: the inputs of a test link and what this model's library\n"
      "| produced from them (written by amisim_golden; replayed by amisim check).\n";
  // The first failing configuration ends the run with exit code 1 before anything is written or
  // compared.
  for (const Configuration& c : configurations)
    if (!generate(lib, ami, c, index, &files, &blocks, &error)) {
      std::fprintf(stderr, "amisim_golden: %s\n", error.c_str());
      return 1;
    }
  files["test_configurations.ibs"] = blocks;

  // A file that is missing, unreadable or different counts as stale, and every stale file is
  // reported before returning 1; files in the folder that are not generated here are not checked.
  if (verify) {
    int stale = 0;
    for (const auto& [name, text] : files) {
      const std::string path = outDir + "/" + name;
      std::string committed, ignored;
      if (amisim::readTextFile(path, &committed, &ignored) && committed == text) continue;
      std::fprintf(stderr,
                   "amisim_golden: %s no longer matches what %s produces; regenerate it with "
                   "amisim_golden --ibs %s --out %s if the change is deliberate\n",
                   path.c_str(), exe.library.c_str(), ibisPath.c_str(), outDir.c_str());
      ++stale;
    }
    return stale == 0 ? 0 : 1;
  }
  // The result is not checked, so an existing folder is fine; a folder that cannot be made shows
  // up as a failed write below.
  mkdir(outDir.c_str(), 0755);
  for (const auto& [name, text] : files) {
    // Binary mode writes the newlines as they are on every platform, so --verify compares the same
    // bytes everywhere.
    std::ofstream out(outDir + "/" + name, std::ios::binary);
    out << text;
    if (!out.flush()) {
      std::fprintf(stderr, "amisim_golden: cannot write %s/%s\n", outDir.c_str(), name.c_str());
      return 1;
    }
  }
  std::printf("wrote %zu files to %s\n", files.size(), outDir.c_str());
  return 0;
}
