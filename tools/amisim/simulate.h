// One run of a model: AMI_Init on the channel's impulse response, then
// AMI_GetWave on the channel's response to a PRBS, block by block.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/amisim/ami_file.h"
#include "tools/amisim/consistency.h"
#include "tools/amisim/channel.h"
#include "tools/amisim/link.h"
#include "tools/amisim/options.h"
#include "tools/amisim/stat_analysis.h"
#include "tools/amisim/stat_eye.h"
#include "tools/amisim/td_bathtub.h"
#include "tools/amisim/wave_analysis.h"

namespace amisim {

// A transmitter's AMI model in front of the channel (--tx).
struct TxModelSetup {
  std::string libraryPath;  // empty: the built-in transmitter
  std::string amiPath;
  AmiFile ami;
  std::string parameters;   // the parameter string sent to its AMI_Init
  int sentParameters = 0;
  bool returnsImpulse = false;  // Init_Returns_Impulse: its impulse replaces the channel's
  bool getWave = false;         // GetWave_Exists: the waveform passes through AMI_GetWave
};

// Everything a run needs, resolved from the options and the files.
struct RunSetup {
  std::string libraryPath;
  std::string amiPath;
  AmiFile ami;
  std::string parameters;             // the parameter string sent to AMI_Init
  int sentParameters = -1;            // leaves it carries; -1 for a raw --params string
  std::vector<std::string> warnings;  // inputs that run but may be misread
  Link link;        // the simulated link: passive channel, transmitter and impairments
  Channel channel;  // what AMI_Init receives: each lane's channel with the transmitter's
                    // edge and FFE folded in (victim first, then link.aggressors)
  double ui = 0.0;              // [s]
  double sampleInterval = 0.0;  // [s]
  int samplesPerUi = 32;
  int levels = 2;
  double amplitude = 0.0;  // [V] peak transmitter level
  bool amplitudeFromPreset = false;
  std::vector<double> ffeTapsGiven;  // --tx-ffe as given, before the scaling to the swing
  long long bits = 0;      // UIs simulated
  long long skipBits = 0;  // UIs left out of the time-domain results
  int prbs = 7;
  long long blockSize = 0;  // samples per AMI_GetWave call
  bool runGetWave = true;
  double targetBer = 1e-12;  // where eye height and width are quoted
  TxModelSetup tx;
};

// Reads the .ami file and the channel and builds the parameter string.
bool prepareRun(const Options& options, RunSetup* setup, std::string* error);

// Peak transmitter level that suits a model of this root name: about 20 mV
// in front of a model with a high-gain linear equaliser and limiter, 0.4 V
// for the others.
double presetAmplitude(const std::string& modelRoot, int levels);

struct RunResult {
  long txInitStatus = 0;  // of the transmitter model, when there is one
  std::string txInitMessage;
  std::string txInitParametersOut;
  long initStatus = 0;
  std::string initMessage;
  std::string initParametersOut;
  std::vector<double> channelImpulse;    // victim [1/s]
  std::vector<double> equalisedImpulse;  // victim after AMI_Init [1/s]
  std::vector<std::vector<double>> equalisedAggressors;  // their columns after AMI_Init [1/s]
  PulseAnalysis channelPulse;            // for the run's amplitude and alphabet
  PulseAnalysis equalisedPulse;
  double channelLossAtNyquistDb = 0.0;  // of the victim's passive channel [dB]
  std::vector<double> aggressorLossAtNyquistDb;  // of each aggressor's coupling [dB]
  double channelDcGain = 0.0;
  bool getWaveRan = false;
  long long getWaveCalls = 0;
  std::string getWaveParametersOut;  // after the last call
  WaveAnalysisResult wave;
  StatEye statEye;          // from AMI_Init's impulse responses
  TdBathtubs tdBathtubs;    // from the AMI_GetWave run, extrapolated
  ConsistencyCheck consistency;
  double seconds = 0.0;  // wall time of the run
};

using ProgressFn = std::function<void(double fraction)>;

// The lines of a model message, without their line feeds; those that start
// with "**Error**".
std::vector<std::string> messageLines(const std::string& text);
std::vector<std::string> errorLines(const std::string& message);

// The statistical eye's settings for a run: the link's transmitter jitter
// moves the sampling instant; its receiver noise, given at the input, is
// scaled to the sampler by the model's gain at the main cursor (the
// statistical flow knows the equaliser only through the pulse it returns).
StatEyeConfig statEyeConfig(const RunSetup& setup, const RunResult& result);

// Loads the library and runs it; false with a reason when the library cannot
// be loaded, AMI_Init or AMI_GetWave fail, or what they hand back breaks the
// interface: non-finite values, no clock times, clock times that go back or
// are not ended by -1 (the result then holds AMI_Init's message).
bool runModel(const RunSetup& setup, RunResult* result, std::string* error,
              const ProgressFn& progress);

}  // namespace amisim
