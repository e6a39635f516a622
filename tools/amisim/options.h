// Command line of the host program.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace amisim {

// An aggressor lane: a file (Touchstone, or a CSV impulse) and, for a
// multiport file, the ports that couple it into the victim.
struct AggressorOption {
  bool nearEnd = false;  // --next (else --fext)
  std::string spec;      // FILE or FILE:PORTS
};

struct Options {
  std::string library;  // model library (.so), or a folder holding it and its .ami
  std::string amiPath;  // the model's .ami file; empty: the one beside the library
  std::vector<std::pair<std::string, std::string>> sets;  // --set NAME=VALUE, in order
  bool rawParameters = false;                             // --params given
  std::string parameters;                                 // --params STRING
  // Channel
  std::string channelFile;             // --channel FILE[:PORTS]: CSV impulse or Touchstone;
                                       // empty: the embedded line
  std::string portOrder = "1-3/2-4";   // --port-order of four-port files
  std::vector<AggressorOption> aggressors;  // --fext / --next, in the order given
  double lossDb = -1.0;          // --loss: sizes the embedded line [dB at Nyquist]; < 0: not given
  double lineLength = -1.0;      // --line-length [m]; < 0: the default line's
  double skinLoss = -1.0;        // --skin-loss [dB/m at 1 GHz]; < 0: default
  double dielectricLoss = -1.0;  // --dielectric-loss [dB/m at 1 GHz]; < 0: default
  double lineImpedance = -1.0;   // --line-impedance [ohm]; < 0: default
  std::string saveChannel;       // --save-channel FILE.csv
  // Rate and stimulus
  double bitRate = 0.0;     // --bit-rate [b/s]; 0: not given
  double symbolRate = 0.0;  // --symbol-rate [Bd]; 0: not given (default 5 Gb/s)
  int samplesPerUi = 32;    // --samples-per-ui
  long long bits = 100000;  // --bits, UIs simulated
  long long skipBits = -1;  // --skip, UIs ignored while the equaliser locks; -1: automatic
  int prbs = 7;             // --prbs 7, 15, 23 or 31
  int levels = 2;           // --modulation: 2 NRZ, 4 PAM4
  bool modulationGiven = false;  // --modulation on the command line
  double amplitude = -1.0;  // --amplitude, peak transmitter level [V]; < 0: the model's preset
  // Transmitter and impairments
  std::string txLibrary;  // --tx: transmitter model library (.so), its folder or its .ibs;
                          // empty: the built-in transmitter
  std::string txAmiPath;  // its .ami file, found beside the library
  std::vector<std::pair<std::string, std::string>> txSets;  // --tx-set NAME=VALUE, in order
  std::vector<double> txFfe;  // --tx-ffe taps, earliest first; empty: none
  int txMain = -1;            // --tx-main, index of the main tap (0-based); -1: the largest
  double riseTime = -1.0;     // --rise-time, 20-80 % [s]; < 0: 0.2 UI
  double rj = 0.0;            // --rj [s rms]
  double sj = 0.0;            // --sj [s peak]
  double sjFrequency = 0.0;   // --sj-freq [Hz]
  double dcd = 0.0;           // --dcd [s peak-to-peak]
  double rxNoise = 0.0;       // --rx-noise [V rms]
  // Run and output
  long long blockSize = 16384;   // --block-size, samples per AMI_GetWave call
  double targetBer = 1e-12;      // --target-ber, where eye height and width are quoted
  bool json = false;             // --json: JSON on stdout in place of the summary
  std::string reportPath;        // --report FILE.html
  std::string eyeSvgPath;        // --eye-svg FILE.svg
  bool statisticalOnly = false;  // --no-getwave
  bool listParameters = false;   // --list-params
  bool quiet = false;            // --quiet: no progress bar
  bool help = false;
  bool version = false;
};

// Parses argv; false with a one-line reason in *error.
bool parseOptions(int argc, const char* const* argv, Options* out, std::string* error);

// The --help text.
std::string usageText();

// Resolves the library path (a folder means the one .so inside it) and the
// .ami path (the one .ami beside the library when none is given).
bool resolveModelFiles(Options* options, std::string* error);

// The same for a model given as library (.so) or folder: the .so itself and
// the one .ami beside it when *ami is empty; amiOption (null: none) is the
// option that names the .ami when there are several.
bool resolveLibraryAndAmi(std::string* library, std::string* ami, const char* amiOption,
                          std::string* error);

}  // namespace amisim
