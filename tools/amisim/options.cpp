#include "tools/amisim/options.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <CLI/CLI.hpp>

namespace amisim {

namespace {

bool parseDouble(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool parseInteger(const std::string& text, long long low, long long high, long long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || v < low || v > high) return false;
  *out = v;
  return true;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Files in dir ending in suffix.
std::vector<std::string> filesWithSuffix(const std::string& dir, const char* suffix) {
  std::vector<std::string> found;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return found;
  const std::size_t n = std::strlen(suffix);
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0)
      found.push_back(dir + "/" + name);
  }
  closedir(d);
  return found;
}

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string usageText() {
  return R"(Usage: amisim [options] LIBRARY
       amisim sweep [--threads N] [--shard K/N] [--out PREFIX] FILE
       amisim merge [--out PREFIX] SHARD.json...

Runs an IBIS-AMI receiver model on a channel: AMI_Init on the channel's
impulse response, then AMI_GetWave on a PRBS waveform, and reports the
statistical and the time-domain eye.

  LIBRARY               the model library (.so), or a folder holding it and its .ami

Model parameters
  --ami FILE            the model's .ami file (default: the .ami beside the library)
  --set NAME=VALUE      override one parameter, NAME as below the root
                        (e.g. --set CTLE.Mode=0); may be repeated
  --params STRING       send this parameter string as it is
  --list-params         list the parameters of the .ami file and stop

Channel
  --channel FILE        impulse response CSV: time [s], victim[, aggressors...] [1/s]
                        (default: the embedded lossy line)
  --loss DB             loss of the embedded line at Nyquist (default 12)
  --bit-rate GBPS       symbol rate in Gb/s (default 5)
  --samples-per-ui N    samples per UI (default 32)

Stimulus
  --prbs 7|15|23|31     pseudo-random sequence (default 7)
  --modulation NRZ|PAM4 (default NRZ; also sets the model's Modulation parameter)
  --amplitude V         peak transmitter level in volts (default: chosen for the model)
  --bits N              UIs to simulate (default 100000)
  --skip N              UIs left out of the results while the equaliser locks
                        (default: a quarter of the run, at most 4000)
  --block-size N        samples per AMI_GetWave call (default 16384)
  --no-getwave          statistical flow only

Analysis
  --target-ber BER      bit error ratio at which eye height and width are quoted
                        (default 1e-12)

Output
  --json                JSON on stdout instead of the text summary
  --report FILE         write an HTML report with the eye and the responses
  --eye-svg FILE        write the eye diagram as SVG
  --quiet               no progress bar
  --help, --version
)";
}

namespace {

// Option values arrive as text and are checked here, so every refusal names
// the option, its unit and its range.
struct OptionTexts {
  std::vector<std::string> libraries, sets;
  std::string loss, bitRate, samplesPerUi, bits, skip, prbs, modulation, amplitude, blockSize;
  std::string targetBer;
};

bool convertOptions(const OptionTexts& t, Options* o, std::string* error) {
  long long n = 0;
  for (const std::string& v : t.sets) {
    const std::size_t eq = v.find('=');
    if (eq == std::string::npos || eq == 0) {
      *error = "--set needs NAME=VALUE, got '" + v + "'";
      return false;
    }
    o->sets.emplace_back(v.substr(0, eq), v.substr(eq + 1));
  }
  if (!t.loss.empty() &&
      (!parseDouble(t.loss, &o->lossDb) || o->lossDb < 0.0 || o->lossDb > 60.0)) {
    *error = "--loss must be a number of dB from 0 to 60, got '" + t.loss + "'";
    return false;
  }
  if (!t.bitRate.empty()) {
    double g = 0.0;
    if (!parseDouble(t.bitRate, &g) || g < 0.001 || g > 1000.0) {
      *error = "--bit-rate must be in Gb/s from 0.001 to 1000, got '" + t.bitRate + "'";
      return false;
    }
    o->bitRate = g * 1e9;
  }
  if (!t.samplesPerUi.empty()) {
    if (!parseInteger(t.samplesPerUi, 4, 1024, &n)) {
      *error = "--samples-per-ui must be an integer from 4 to 1024, got '" + t.samplesPerUi + "'";
      return false;
    }
    o->samplesPerUi = static_cast<int>(n);
  }
  if (!t.bits.empty() && !parseInteger(t.bits, 100, 100000000, &o->bits)) {
    *error = "--bits must be an integer from 100 to 100000000, got '" + t.bits + "'";
    return false;
  }
  if (!t.skip.empty() && !parseInteger(t.skip, 0, 100000000, &o->skipBits)) {
    *error = "--skip must be a non-negative integer, got '" + t.skip + "'";
    return false;
  }
  if (!t.prbs.empty()) {
    if (!parseInteger(t.prbs, 7, 31, &n) || (n != 7 && n != 15 && n != 23 && n != 31)) {
      *error = "--prbs must be 7, 15, 23 or 31, got '" + t.prbs + "'";
      return false;
    }
    o->prbs = static_cast<int>(n);
  }
  if (!t.modulation.empty()) {
    if (t.modulation != "NRZ" && t.modulation != "PAM4") {
      *error = "--modulation must be NRZ or PAM4, got '" + t.modulation + "'";
      return false;
    }
    o->levels = t.modulation == "PAM4" ? 4 : 2;
  }
  if (!t.amplitude.empty() && (!parseDouble(t.amplitude, &o->amplitude) ||
                               !(o->amplitude > 0.0) || o->amplitude > 100.0)) {
    *error = "--amplitude must be a positive number of volts up to 100, got '" + t.amplitude + "'";
    return false;
  }
  if (!t.blockSize.empty() && !parseInteger(t.blockSize, 1, 1 << 24, &o->blockSize)) {
    *error = "--block-size must be an integer from 1 to 16777216, got '" + t.blockSize + "'";
    return false;
  }
  if (!t.targetBer.empty() && (!parseDouble(t.targetBer, &o->targetBer) ||
                               !(o->targetBer >= 1e-30 && o->targetBer < 0.5))) {
    *error = "--target-ber must be a number from 1e-30 to below 0.5, got '" + t.targetBer + "'";
    return false;
  }
  return true;
}

// CLI11's own texts rephrased in the words of the other refusals.
std::string parseErrorText(const CLI::ParseError& e) {
  const std::string what = e.what();
  if (e.get_name() == "ArgumentMismatch") {
    const std::size_t colon = what.find(':');
    if (colon != std::string::npos) return what.substr(0, colon) + " needs a value";
  }
  return what;
}

}  // namespace

bool parseOptions(int argc, const char* const* argv, Options* out, std::string* error) {
  Options o;
  OptionTexts t;
  CLI::App app("amisim");
  app.set_help_flag();  // usageText() is the help
  app.allow_extras();   // unknown options are refused below, in the program's words
  app.add_flag("-h,--help", o.help);
  app.add_flag("--version", o.version);
  app.add_flag("--json", o.json);
  app.add_flag("--no-getwave", o.statisticalOnly);
  app.add_flag("--list-params", o.listParameters);
  app.add_flag("--quiet", o.quiet);
  app.add_option("--ami", o.amiPath);
  app.add_option("--set", t.sets)->allow_extra_args(false);
  CLI::Option* params = app.add_option("--params", o.parameters);
  app.add_option("--channel", o.channelCsv);
  app.add_option("--loss", t.loss);
  app.add_option("--bit-rate", t.bitRate);
  app.add_option("--samples-per-ui", t.samplesPerUi);
  app.add_option("--bits", t.bits);
  app.add_option("--skip", t.skip);
  app.add_option("--prbs", t.prbs);
  app.add_option("--modulation", t.modulation);
  app.add_option("--amplitude", t.amplitude);
  app.add_option("--block-size", t.blockSize);
  app.add_option("--target-ber", t.targetBer);
  app.add_option("--report", o.reportPath);
  app.add_option("--eye-svg", o.eyeSvgPath);
  app.add_option("library", t.libraries);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    *error = parseErrorText(e);
    return false;
  }
  for (const std::string& extra : app.remaining())
    if (!extra.empty() && extra[0] == '-') {
      *error = "unknown option " + extra + " (see --help)";
      return false;
    }
  if (t.libraries.size() > 1) {
    *error = "more than one library given: " + t.libraries[0] + " and " + t.libraries[1];
    return false;
  }
  if (!t.libraries.empty()) o.library = t.libraries[0];
  o.rawParameters = params->count() > 0;
  if (!convertOptions(t, &o, error)) return false;
  if (!o.help && !o.version && o.library.empty()) {
    *error = "no model library given (see --help)";
    return false;
  }
  if (o.skipBits >= o.bits) {
    *error = "--skip must be smaller than --bits";
    return false;
  }
  *out = std::move(o);
  return true;
}

bool resolveModelFiles(Options* o, std::string* error) {
  struct stat st;
  if (stat(o->library.c_str(), &st) != 0) {
    *error = "no such library or folder: " + o->library;
    return false;
  }
  if (isDirectory(o->library)) {
    const std::vector<std::string> libs = filesWithSuffix(o->library, ".so");
    if (libs.size() != 1) {
      *error = o->library + " holds " + std::to_string(libs.size()) +
               " libraries (.so); name the library itself";
      return false;
    }
    o->library = libs[0];
  }
  if (o->amiPath.empty()) {
    const std::vector<std::string> amis = filesWithSuffix(directoryOf(o->library), ".ami");
    if (amis.size() != 1) {
      *error = "found " + std::to_string(amis.size()) + " .ami files beside " + o->library +
               "; name the model's one with --ami";
      return false;
    }
    o->amiPath = amis[0];
  }
  return true;
}

}  // namespace amisim
