/*
 * Turns the amisim command line into an Options value and finds the model's files on disk.
 * parseOptions registers every option with CLI11; flags and plain paths go straight into Options,
 * while numeric and repeatable options land as text in an OptionTexts so that convertOptions can
 * range-check them and word each refusal with the option, its unit and its range. After
 * conversion, parseOptions rejects combinations of options that exclude each other, and it writes
 * *out only once every check has passed. resolveLibraryAndAmi is a later, separate step: it turns
 * a folder into its single .so and finds the single .ami beside the library.
 */
#include "tools/amisim/options.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <CLI/CLI.hpp>

namespace amisim {

namespace {

// Accepts only text that strtod consumes to the end and whose value is finite: "1e3" gives 1000,
// "1.5x" stops at the 'x' and is refused, and "inf" or "nan" fail isfinite. *out is written only
// on success.
bool parseDouble(const std::string& text, double* out) {
  // strtod on an empty string converts nothing and leaves end at the terminating null, which would
  // pass the check below as 0, so empty text is refused here.
  if (text.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// Reads a base-10 integer that must fill the whole text and lie in [low, high], both ends
// included; "12abc" is refused at the trailing characters and a value beyond long long is refused
// by ERANGE.
bool parseInteger(const std::string& text, long long low, long long high, long long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so a stale ERANGE from an earlier call
  // would refuse a good number.
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || v < low || v > high) return false;
  *out = v;
  return true;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  // A path that cannot be stat'ed counts as not a directory.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Files in dir ending in suffix.
std::vector<std::string> filesWithSuffix(const std::string& dir, const char* suffix) {
  // Entries are kept in readdir order, unsorted, as dir + "/" + name. A name must be longer than
  // the suffix, so an entry called exactly ".so" is skipped. A folder that cannot be opened yields
  // an empty list, which callers report as zero files found.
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

// "lib/model.so" gives "lib" and "model.so" gives "."; for "/model.so" the slash is at 0, where
// substr would give an empty string, so "/" is returned instead.
std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// parseOptions removes CLI11's own help, so this raw string is the whole --help text and its
// option names must match the ones registered there.
std::string usageText() {
  return R"(Usage: amisim [options] LIBRARY
       amisim check MODEL.ibs|LIBRARY [options]   checks a model (amisim check --help)
       amisim sweep [--threads N] [--shard K/N] [--out PREFIX] FILE
       amisim merge [--out PREFIX] SHARD.json...

Runs an IBIS-AMI receiver model on a link: AMI_Init on the channel's impulse
response, then AMI_GetWave on the waveform a PRBS makes through the
transmitter and the channel, and reports the statistical and the time-domain
eye.

  LIBRARY               the model library (.so), or a folder holding it and its .ami

Model parameters
  --ami FILE            the model's .ami file (default: the .ami beside the library)
  --set NAME=VALUE      override one parameter, NAME as below the root
                        (e.g. --set CTLE.Mode=0); may be repeated
  --params STRING       send this parameter string as it is (not with --set)
  --list-params         list the parameters of the .ami file and stop

Channel (default: the embedded line, 0.5 m, 12 dB at 2.5 GHz)
  --channel FILE[:PORTS]  the victim: an impulse response CSV (time [s], victim,
                        aggressors... [1/s]) or a Touchstone file: .s2p gives S21,
                        .s4p SDD21; other port counts, or other ports, with
                        :IN,OUT or :INP,INN,OUTP,OUTN (1-based)
  --port-order 1-3/2-4|1-2/3-4
                        lines of four-port files: 1->3 and 2->4 (default), or
                        1->2 and 3->4
  --fext FILE[:PORTS]   a far-end crosstalk aggressor (Touchstone or CSV); its
                        transmitter sends its own pattern; may be repeated
  --next FILE[:PORTS]   a near-end crosstalk aggressor; may be repeated
  --line-length M       length of the embedded line in metres (default 0.5)
  --skin-loss DB        its skin-effect loss in dB/m at 1 GHz, ~sqrt(f) (default 6.07)
  --dielectric-loss DB  its dielectric loss in dB/m at 1 GHz, ~f (default 5.76)
  --line-impedance OHM  its differential impedance; 100 ohm ends (default 100)
  --loss DB             size the embedded line to this loss at Nyquist instead
                        of giving its length
  --save-channel FILE   write the channel's impulse responses as CSV

Rate and stimulus
  --bit-rate GBPS       bit rate in Gb/s (default 5)
  --symbol-rate GBD     symbol rate in GBd, in place of --bit-rate
  --modulation NRZ|PAM4 (default: the model's Modulation, else NRZ; also sets
                        the model's Modulation parameter)
  --samples-per-ui N    samples per UI (default 32)
  --prbs 7|15|23|31     pseudo-random sequence (default 7)
  --amplitude V         peak transmitter level in volts (default: chosen for the model)
  --bits N              UIs to simulate (default 100000)
  --skip N              UIs left out of the results while the equaliser locks
                        (default: a quarter of the run, at most 4000)

Transmitter and impairments
  --tx MODEL            a transmitter's IBIS-AMI model (library, its folder or
                        its .ibs) in front of the channel, in place of the
                        built-in FFE
  --tx-set NAME=VALUE   override one of the transmitter model's parameters
  --tx-ffe C,C,...      FFE taps, earliest first (e.g. -0.1,0.75,-0.15); scaled
                        so that their magnitudes sum to 1
  --tx-main N           which tap is the main cursor, 1-based (default: the largest)
  --rise-time PS        transmitter 20-80 % rise time in ps (default: 0.2 UI, a
                        transmitter built for the rate; 0: ideal steps)
  --rj PS               random jitter, ps rms
  --sj PS               sinusoidal jitter amplitude, ps peak
  --sj-freq MHZ         sinusoidal jitter frequency in MHz
  --dcd PS              duty-cycle distortion, ps peak-to-peak
  --rx-noise MV         Gaussian noise at the receiver input, mV rms

Run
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
  // libraries gathers every positional word so that a second library can be refused; the four
  // lists hold one entry per repetition of their option.
  std::vector<std::string> libraries, sets, txSets, fext, next;
  // An empty string means the option was not given, and each conversion then leaves the default of
  // Options untouched.
  std::string loss, bitRate, symbolRate, samplesPerUi, bits, skip, prbs, modulation, amplitude,
      blockSize, lineLength, skinLoss, dielectricLoss, lineImpedance, txFfe, txMain, riseTime,
      rj, sj, sjFrequency, dcd, rxNoise;
  std::string targetBer;
};

// A number from low to high (after scale) into *out, or the refusal in the
// form "--name must be <what> from low to high, got 'text'".
bool scaled(const std::string& text, const char* name, const char* what, double low,
            double high, double scale, double* out, std::string* error) {
  // Empty text keeps the default and succeeds. The bounds apply to the number as typed, before
  // scaling: --rise-time 35 is checked against 0..1e6 ps and stored as 35e-12 s.
  if (text.empty()) return true;
  double v = 0.0;
  if (!parseDouble(text, &v) || v < low || v > high) {
    char range[96];
    // %g prints the bounds compactly, e.g. 1e6 as "1e+06" and 0.001 as "0.001".
    std::snprintf(range, sizeof range, " from %g to %g", low, high);
    *error = std::string(name) + " must be " + what + range + ", got '" + text + "'";
    return false;
  }
  *out = v * scale;
  return true;
}

// Splits at commas; each tap must be a finite number no larger than 100 in magnitude. The taps are
// stored exactly as given. getline yields no empty item after a final comma, so "0.5," passes,
// while ",0.5" and "0.5,,1" contain an empty item and are refused.
bool convertTaps(const std::string& text, std::vector<double>* taps, std::string* error) {
  std::stringstream in(text);
  std::string item;
  double sum = 0.0;
  while (std::getline(in, item, ',')) {
    double v = 0.0;
    if (!parseDouble(item, &v) || std::fabs(v) > 100.0) {
      *error = "--tx-ffe needs numbers separated by commas, got '" + text + "'";
      return false;
    }
    taps->push_back(v);
    sum += std::fabs(v);
  }
  // The sum of magnitudes is zero only when every tap is zero, as in "0,0".
  if (taps->empty() || taps->size() > 32 || !(sum > 0.0)) {
    *error = "--tx-ffe needs 1 to 32 taps, not all zero, got '" + text + "'";
    return false;
  }
  return true;
}

// Splits each text at its first '=': "CTLE.Mode=0" gives (CTLE.Mode, 0) and "A=b=c" gives (A,
// b=c). An empty value such as "A=" is kept; an empty name or a missing '=' is refused. Pairs keep
// command-line order.
bool convertSets(const std::vector<std::string>& texts, const char* name,
                 std::vector<std::pair<std::string, std::string>>* sets, std::string* error) {
  for (const std::string& v : texts) {
    const std::size_t eq = v.find('=');
    if (eq == std::string::npos || eq == 0) {
      *error = std::string(name) + " needs NAME=VALUE, got '" + v + "'";
      return false;
    }
    sets->emplace_back(v.substr(0, eq), v.substr(eq + 1));
  }
  return true;
}

// Works in a fixed order: NAME=VALUE lists first, then the scaled numbers, then the integers and
// choices. A malformed number is therefore reported before the clash of --bit-rate with
// --symbol-rate.
bool convertOptions(const OptionTexts& t, Options* o, std::string* error) {
  long long n = 0;
  if (!convertSets(t.sets, "--set", &o->sets, error) ||
      !convertSets(t.txSets, "--tx-set", &o->txSets, error))
    return false;
  if (!scaled(t.loss, "--loss", "a number of dB", 0, 60, 1, &o->lossDb, error) ||
      !scaled(t.bitRate, "--bit-rate", "in Gb/s", 0.001, 1000, 1e9, &o->bitRate, error) ||
      !scaled(t.symbolRate, "--symbol-rate", "in GBd", 0.001, 1000, 1e9, &o->symbolRate,
              error) ||
      !scaled(t.lineLength, "--line-length", "in metres", 0, 10, 1, &o->lineLength, error) ||
      !scaled(t.skinLoss, "--skin-loss", "in dB/m", 0, 1000, 1, &o->skinLoss, error) ||
      !scaled(t.dielectricLoss, "--dielectric-loss", "in dB/m", 0, 1000, 1, &o->dielectricLoss,
              error) ||
      !scaled(t.lineImpedance, "--line-impedance", "in ohm", 1, 1000, 1, &o->lineImpedance,
              error) ||
      !scaled(t.riseTime, "--rise-time", "in ps", 0, 1e6, 1e-12, &o->riseTime, error) ||
      !scaled(t.rj, "--rj", "in ps rms", 0, 1e6, 1e-12, &o->rj, error) ||
      !scaled(t.sj, "--sj", "in ps", 0, 1e6, 1e-12, &o->sj, error) ||
      !scaled(t.sjFrequency, "--sj-freq", "in MHz", 0, 1e6, 1e6, &o->sjFrequency, error) ||
      !scaled(t.dcd, "--dcd", "in ps", 0, 1e6, 1e-12, &o->dcd, error) ||
      !scaled(t.rxNoise, "--rx-noise", "in mV rms", 0, 1e4, 1e-3, &o->rxNoise, error))
    return false;
  if (!t.bitRate.empty() && !t.symbolRate.empty()) {
    *error = "--bit-rate and --symbol-rate both given; give one";
    return false;
  }
  if (!t.samplesPerUi.empty()) {
    if (!parseInteger(t.samplesPerUi, 4, 1024, &n)) {
      *error = "--samples-per-ui must be an integer from 4 to 1024, got '" + t.samplesPerUi + "'";
      return false;
    }
    o->samplesPerUi = static_cast<int>(n);
  }
  // parseInteger writes into o->bits only when the text is valid, so a refused value leaves the
  // default of 100000.
  if (!t.bits.empty() && !parseInteger(t.bits, 100, 100000000, &o->bits)) {
    *error = "--bits must be an integer from 100 to 100000000, got '" + t.bits + "'";
    return false;
  }
  // Whether --skip is below --bits is checked in parseOptions, once both values are final.
  if (!t.skip.empty() && !parseInteger(t.skip, 0, 100000000, &o->skipBits)) {
    *error = "--skip must be a non-negative integer, got '" + t.skip + "'";
    return false;
  }
  if (!t.prbs.empty()) {
    // The range test rejects text that is not a number, and the membership test then leaves only
    // the four sequence lengths: 8, for example, is in range but refused.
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
    // NRZ maps to 2 levels and PAM4 to 4; modulationGiven records that the choice came from the
    // user rather than from the default.
    o->levels = t.modulation == "PAM4" ? 4 : 2;
    o->modulationGiven = true;
  }
  // !(amplitude > 0) refuses zero and negative values.
  if (!t.amplitude.empty() && (!parseDouble(t.amplitude, &o->amplitude) ||
                               !(o->amplitude > 0.0) || o->amplitude > 100.0)) {
    *error = "--amplitude must be a positive number of volts up to 100, got '" + t.amplitude + "'";
    return false;
  }
  if (!t.blockSize.empty() && !parseInteger(t.blockSize, 1, 1 << 24, &o->blockSize)) {
    *error = "--block-size must be an integer from 1 to 16777216, got '" + t.blockSize + "'";
    return false;
  }
  // The taps are converted before --tx-main because the tap count bounds it.
  if (!t.txFfe.empty() && !convertTaps(t.txFfe, &o->txFfe, error)) return false;
  if (!t.txMain.empty()) {
    // Without --tx-ffe the bound is 1, so only --tx-main 1 passes. With --tx-ffe -0.1,0.75,-0.15
    // the bound is 3, and --tx-main 2 is stored as index 1.
    const long long taps = static_cast<long long>(std::max<std::size_t>(o->txFfe.size(), 1));
    if (!parseInteger(t.txMain, 1, taps, &n)) {
      *error = "--tx-main must be a tap number from 1 to " + std::to_string(taps) + ", got '" +
               t.txMain + "'";
      return false;
    }
    o->txMain = static_cast<int>(n - 1);
  }
  // CLI11 writes --port-order straight into Options, so its value is checked here; the default
  // "1-3/2-4" passes.
  if (o->portOrder != "1-3/2-4" && o->portOrder != "1-2/3-4") {
    *error = "--port-order must be 1-3/2-4 or 1-2/3-4, got '" + o->portOrder + "'";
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
  // For an ArgumentMismatch, the text before the first colon is kept and " needs a value" is
  // appended; every other error passes through unchanged.
  const std::string what = e.what();
  if (e.get_name() == "ArgumentMismatch") {
    const std::size_t colon = what.find(':');
    if (colon != std::string::npos) return what.substr(0, colon) + " needs a value";
  }
  return what;
}

// --fext and --next in the order given: their columns reach the model in it.
void collectAggressors(const CLI::App& app, const CLI::Option* fext, const CLI::Option* next,
                       const OptionTexts& t, Options* o) {
  // parse_order lists an option once for each time it appears, and f and n walk the TakeAll lists
  // in step with it. For --fext a --next b --fext c the result is FEXT a, NEXT b, FEXT c.
  std::size_t f = 0, n = 0;
  for (const CLI::Option* opt : app.parse_order()) {
    if (opt == fext && f < t.fext.size()) o->aggressors.push_back({false, t.fext[f++]});
    if (opt == next && n < t.next.size()) o->aggressors.push_back({true, t.next[n++]});
  }
}

}  // namespace

bool parseOptions(int argc, const char* const* argv, Options* out, std::string* error) {
  // Everything is built in locals, so *out keeps its old value whenever the function returns
  // false.
  Options o;
  OptionTexts t;
  CLI::App app("amisim");
  // Calling it with no name removes CLI11's own help flag, which frees -h,--help to be registered
  // below as an ordinary flag that only sets o.help.
  app.set_help_flag();  // usageText() is the help
  app.allow_extras();   // unknown options are refused below, in the program's words
  // A repeated option takes its last value, as shells' aliases expect.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("-h,--help", o.help);
  app.add_flag("--version", o.version);
  app.add_flag("--json", o.json);
  app.add_flag("--no-getwave", o.statisticalOnly);
  app.add_flag("--list-params", o.listParameters);
  app.add_flag("--quiet", o.quiet);
  app.add_option("--ami", o.amiPath);
  // allow_extra_args(false) makes each --set take exactly one word. TakeAll overrides the TakeLast
  // default so that every repetition is kept.
  app.add_option("--set", t.sets)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // The handle is kept so that count() can tell whether --params was given, which also covers an
  // empty string.
  CLI::Option* params = app.add_option("--params", o.parameters);
  app.add_option("--channel", o.channelFile);
  app.add_option("--port-order", o.portOrder);
  CLI::Option* fext = app.add_option("--fext", t.fext)
                          ->allow_extra_args(false)
                          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  CLI::Option* next = app.add_option("--next", t.next)
                          ->allow_extra_args(false)
                          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--line-length", t.lineLength);
  app.add_option("--skin-loss", t.skinLoss);
  app.add_option("--dielectric-loss", t.dielectricLoss);
  app.add_option("--line-impedance", t.lineImpedance);
  app.add_option("--loss", t.loss);
  app.add_option("--save-channel", o.saveChannel);
  app.add_option("--bit-rate", t.bitRate);
  app.add_option("--symbol-rate", t.symbolRate);
  app.add_option("--samples-per-ui", t.samplesPerUi);
  app.add_option("--bits", t.bits);
  app.add_option("--skip", t.skip);
  app.add_option("--prbs", t.prbs);
  app.add_option("--modulation", t.modulation);
  app.add_option("--amplitude", t.amplitude);
  app.add_option("--tx", o.txLibrary);
  app.add_option("--tx-set", t.txSets)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--tx-ffe", t.txFfe);
  app.add_option("--tx-main", t.txMain);
  app.add_option("--rise-time", t.riseTime);
  app.add_option("--rj", t.rj);
  app.add_option("--sj", t.sj);
  app.add_option("--sj-freq", t.sjFrequency);
  app.add_option("--dcd", t.dcd);
  app.add_option("--rx-noise", t.rxNoise);
  app.add_option("--block-size", t.blockSize);
  app.add_option("--target-ber", t.targetBer);
  app.add_option("--report", o.reportPath);
  app.add_option("--eye-svg", o.eyeSvgPath);
  // TakeAll collects every positional word, so a second library reaches the refusal below instead
  // of being dropped.
  app.add_option("library", t.libraries)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  try {
    // Parse errors arrive as exceptions and are reworded by parseErrorText.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    *error = parseErrorText(e);
    return false;
  }
  // Allowed extras that start with '-' are options nobody registered and are refused here.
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
  collectAggressors(app, fext, next, t, &o);
  if (!convertOptions(t, &o, error)) return false;
  // --help and --version need no library.
  if (!o.help && !o.version && o.library.empty()) {
    *error = "no model library given (see --help)";
    return false;
  }
  // The default skipBits of -1 (automatic) always passes. With the default 100000 bits, --skip
  // 100000 is refused.
  if (o.skipBits >= o.bits) {
    *error = "--skip must be smaller than --bits";
    return false;
  }
  if (o.rawParameters && !o.sets.empty()) {
    *error = "--params sends its string as it is, so --set " + o.sets[0].first +
             " would be lost; put the value into the --params string or use --set alone";
    return false;
  }
  // The message names --tx-ffe when it was given and --tx-main otherwise.
  if (!o.txLibrary.empty() && (!t.txFfe.empty() || !t.txMain.empty())) {
    *error = std::string(t.txFfe.empty() ? "--tx-main" : "--tx-ffe") +
             " sets the built-in transmitter's FFE; with --tx the transmitter is the model's";
    return false;
  }
  if (o.txLibrary.empty() && !o.txSets.empty()) {
    *error = "--tx-set " + o.txSets[0].first + " needs a transmitter model (--tx)";
    return false;
  }
  // lossDb stays at -1 unless --loss was given; --loss 0 is within range and counts as given.
  if (o.lossDb >= 0.0 && !t.lineLength.empty()) {
    *error = "--loss sizes the embedded line's length; give --loss or --line-length, not both";
    return false;
  }
  // An external --channel replaces the embedded line, so any option that shapes that line
  // conflicts with it.
  if ((o.lossDb >= 0.0 || !t.lineLength.empty() || !t.skinLoss.empty() ||
       !t.dielectricLoss.empty() || !t.lineImpedance.empty()) &&
      !o.channelFile.empty()) {
    *error = "--loss and the --line-... options describe the embedded line; the channel "
             "comes from " + o.channelFile;
    return false;
  }
  *out = std::move(o);
  return true;
}

bool resolveLibraryAndAmi(std::string* library, std::string* ami, const char* amiOption,
                          std::string* error) {
  struct stat st;
  if (stat(library->c_str(), &st) != 0) {
    *error = "no such library or folder: " + *library;
    return false;
  }
  if (isDirectory(*library)) {
    const std::vector<std::string> libs = filesWithSuffix(*library, ".so");
    if (libs.size() != 1) {
      *error = *library + " holds " + std::to_string(libs.size()) +
               " libraries (.so); name the library itself";
      return false;
    }
    *library = libs[0];
  }
  if (ami->empty()) {
    const std::vector<std::string> amis = filesWithSuffix(directoryOf(*library), ".ami");
    if (amis.size() != 1) {
      *error = "found " + std::to_string(amis.size()) + " .ami files beside " + *library +
               (amiOption != nullptr ? std::string("; name the model's one with ") + amiOption
                                     : std::string("; keep only the model's one there"));
      return false;
    }
    *ami = amis[0];
  }
  return true;
}

bool resolveModelFiles(Options* o, std::string* error) {
  // Covers the receiver model only; the transmitter's txLibrary and txAmiPath are not touched
  // here.
  return resolveLibraryAndAmi(&o->library, &o->amiPath, "--ami", error);
}

}  // namespace amisim
