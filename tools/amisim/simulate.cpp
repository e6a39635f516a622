/*
 * Turns the command-line Options into a RunSetup, then runs the receiver model, optionally behind
 * a transmitter model, and fills a RunResult. prepareRun must come first: it resolves the
 * modulation, timing, parameter strings, channel lanes and crosstalk, and builds the impulse
 * matrix that runModel hands to AMI_Init. runModel calls the transmitter's AMI_Init when one is
 * given, then the receiver's AMI_Init, the pulse analysis and the statistical eye. Unless the run
 * is statistical only, it then streams a PRBS waveform from ChannelOutput into AMI_GetWave in
 * blocks, checking each call and feeding WaveAnalyser. Failures return false with a message in
 * *error; warnings accumulate in RunSetup::warnings.
 */
#include "tools/amisim/simulate.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

#include "tools/amisim/ami_library.h"
#include "tools/amisim/channel_files.h"
#include "tools/amisim/fft.h"
#include "tools/amisim/gaussian.h"
#include "tools/amisim/prbs.h"
#include "tools/amisim/transmitter.h"

namespace amisim {

namespace {

// prepareRun refuses a matrix of channel columns × rows larger than this.
constexpr long long kMaxImpulseValues = 8388608;  // rows x columns handed to AMI_Init
// This is a bit rate, so PAM4 defaults to half this symbol rate.
constexpr double kDefaultBitRate = 5e9;           // [b/s]
constexpr double kDefaultRiseUi = 0.2;            // transmitter 20-80 % rise time [UI]

// All arguments are passed as doubles, and unused ones are ignored by the format. Text beyond 319
// characters is cut off.
std::string format(const char* fmt, double a, double b = 0.0, double c = 0.0) {
  char text[320];
  std::snprintf(text, sizeof text, fmt, a, b, c);
  return text;
}

// Only one pair of surrounding quotes is stripped, so "\"PAM4\"" becomes PAM4, marked quoted. A
// lone quote character stays unquoted text.
AmiToken tokenOf(const std::string& text) {
  AmiToken t;
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    t.text = text.substr(1, text.size() - 2);
    t.quoted = true;
  } else {
    t.text = text;
  }
  return t;
}

// 0 marks an unknown name; callers then fall back to NRZ.
int levelsOf(const std::string& modulation) {
  if (modulation == "NRZ") return 2;
  if (modulation == "PAM4") return 4;
  return 0;
}

// The modulation is named in up to three places: --modulation (the
// stimulus), --set Modulation or the --params string (the model), and the
// .ami default. Two explicit ones that disagree are refused; without
// --modulation the stimulus follows the model.
bool resolveModulation(const Options& o, const AmiFile& ami, int* levels, std::string* error) {
  // The last --set Modulation wins, because the loop keeps overwriting.
  std::string modelValue, modelSource;
  for (const auto& [name, value] : o.sets)
    if (name == "Modulation") {
      modelValue = tokenOf(value).text;
      modelSource = "--set Modulation=" + value;
    }
  // A Modulation inside the raw --params string takes precedence over --set.
  if (o.rawParameters)
    for (const auto& [name, value] : flattenParameterString(o.parameters))
      if (name == "Modulation") {
        modelValue = value;
        modelSource = "the --params string's (Modulation " + value + ")";
      }
  const AmiParameter* p = findParameter(ami, "Modulation");
  // The .ami default counts only when nothing explicit names the model's modulation and the
  // parameter is sent.
  if (modelSource.empty() && p != nullptr && isSent(*p)) modelValue = p->defaultValue.text;
  const std::string stimulus = o.levels == 4 ? "PAM4" : "NRZ";
  if (o.modulationGiven) {
    if (!modelSource.empty() && modelValue != stimulus) {
      *error = "--modulation " + stimulus + " and " + modelSource +
               " disagree; give the modulation once";
      return false;
    }
    // With a raw string, the overrides that buildParameters collects are not used. The stimulus
    // therefore cannot be pushed into the string, and the model would keep its .ami default.
    if (o.rawParameters && modelSource.empty() && p != nullptr && isSent(*p) &&
        modelValue != stimulus) {
      *error = "--modulation " + stimulus + ", but the --params string leaves Modulation at " +
               "the .ami default " + modelValue + "; add (Modulation \"" + stimulus + "\") to it";
      return false;
    }
    *levels = o.levels;
    return true;
  }
  *levels = levelsOf(modelValue) != 0 ? levelsOf(modelValue) : 2;
  return true;
}

// The overrides of one model's parameters: its Modulation follows the
// stimulus, then each NAME=VALUE of `option` (--set or --tx-set).
bool collectOverrides(const char* option, const std::vector<std::pair<std::string, std::string>>& sets,
                      const AmiFile& ami, const std::string& amiPath, int levels,
                      std::map<std::string, AmiToken>* overrides,
                      std::vector<std::string>* warnings, std::string* error) {
  // Modulation is entered first, so a later NAME=VALUE for Modulation in sets replaces it in the
  // map.
  const AmiParameter* modulation = findParameter(ami, "Modulation");
  if (modulation != nullptr && isSent(*modulation))
    (*overrides)["Modulation"] = tokenOf(levels == 4 ? "PAM4" : "NRZ");
  const std::string opt = option;
  for (const auto& [name, value] : sets) {
    const AmiParameter* p = findParameter(ami, name);
    if (p == nullptr) {
      // The error lists every sent parameter as a hint.
      std::string known;
      for (const AmiParameter& q : ami.parameters)
        if (isSent(q)) known += (known.empty() ? "" : ", ") + joinPath(q.path);
      *error = opt + " " + name + ": " + ami.root + " has no such parameter (inputs: " + known + ")";
      return false;
    }
    if (!isSent(*p)) {
      *error = opt + " " + name + ": the parameter has Usage " + usageName(p->usage) +
               "; only In and InOut parameters are sent";
      return false;
    }
    const AmiToken token = tokenOf(value);
    if (p->type == AmiType::String && token.text.find('"') != std::string::npos) {
      *error = opt + " " + name + ": a string value cannot hold a double quote";
      return false;
    }
    // A value outside the .ami's range or list only warns; it is still sent as given.
    if (!valueAllowed(*p, token))
      warnings->push_back(opt + " " + name + "=" + value + " is outside what " + amiPath +
                          " allows; sent as it is");
    (*overrides)[name] = token;
  }
  return true;
}

// The --set overrides are checked even with a raw --params string, so bad names still fail, but
// only the built string uses them. sentParameters = -1 marks a raw string.
bool buildParameters(const Options& o, RunSetup* s, std::string* error) {
  std::map<std::string, AmiToken> overrides;
  if (!collectOverrides("--set", o.sets, s->ami, s->amiPath, s->levels, &overrides, &s->warnings,
                        error))
    return false;
  if (o.rawParameters) {
    s->parameters = o.parameters;
    s->sentParameters = -1;
  } else {
    s->parameters = buildParameterString(s->ami, overrides, &s->sentParameters);
  }
  return true;
}

// A reserved Boolean of an .ami file; false when absent.
bool reservedFlag(const AmiFile& ami, const char* name) {
  const AmiParameter* p = findParameter(ami, name);
  if (p == nullptr || !p->reserved) return false;
  // The first list entry is preferred over the default. Only "True" and "true" count as true.
  const std::string& text = !p->list.empty() ? p->list[0].text : p->defaultValue.text;
  return text == "True" || text == "true";
}

// This mirrors the receiver's parameter handling for the --tx model. It also records whether the
// model returns an impulse and has AMI_GetWave, which runTxInit and ChannelOutput rely on.
bool prepareTx(const Options& o, RunSetup* s, std::string* error) {
  TxModelSetup& tx = s->tx;
  tx.libraryPath = o.txLibrary;
  tx.amiPath = o.txAmiPath;
  if (!readAmiFile(o.txAmiPath, &tx.ami, error)) {
    *error = "--tx: " + *error;
    return false;
  }
  std::map<std::string, AmiToken> overrides;
  if (!collectOverrides("--tx-set", o.txSets, tx.ami, tx.amiPath, s->levels, &overrides,
                        &s->warnings, error))
    return false;
  tx.parameters = buildParameterString(tx.ami, overrides, &tx.sentParameters);
  tx.returnsImpulse = reservedFlag(tx.ami, "Init_Returns_Impulse");
  tx.getWave = reservedFlag(tx.ami, "GetWave_Exists");
  if (!tx.returnsImpulse && !tx.getWave)
    s->warnings.push_back("--tx: " + tx.amiPath + " declares neither Init_Returns_Impulse nor " +
                          "GetWave_Exists True: the transmitter model changes nothing the " +
                          "link can see");
  return true;
}

// Negative options, or zero for the impedance, keep the LineParameters defaults. A loss in dB is
// applied last, so it overrides any length with one chosen to reach that loss at Nyquist.
LineParameters lineFromOptions(const Options& o, double dt, double nyquist) {
  LineParameters line;
  line.sampleInterval = dt;
  if (o.skinLoss >= 0.0) line.skinLoss = o.skinLoss;
  if (o.dielectricLoss >= 0.0) line.dielectricLoss = o.dielectricLoss;
  if (o.lineImpedance > 0.0) line.impedance = o.lineImpedance;
  if (o.lineLength >= 0.0) line.length = o.lineLength;
  if (o.lossDb >= 0.0) line.length = lineLengthForLoss(line, o.lossDb, nyquist);
  return line;
}

// Largest magnitude of the pulse response (one UI) [V/V], sign kept.
double pulsePeak(const std::vector<double>& impulse, double dt, int sps) {
  // The sign is kept so checkInverted can see a negative peak. Ties keep the earlier value.
  double best = 0.0;
  for (double v : pulseResponse(impulse, dt, sps))
    if (std::fabs(v) > std::fabs(best)) best = v;
  return best;
}

// A channel in 1/s passes between -80 dB and a little over 0 dB at its pulse
// peak; a file in another unit lands far outside. Names the likely slip.
void checkUnits(const std::string& name, const std::vector<double>& impulse, double dt, int sps,
                std::vector<std::string>* warnings) {
  const double peak = std::fabs(pulsePeak(impulse, dt, sps));
  double dc = 0.0;
  for (double v : impulse) dc += v;
  dc *= dt;
  // A peak in [1e-4, 2] V/V passes; the DC gain is only reported in the message.
  if (peak >= 1e-4 && peak <= 2.0) return;
  std::string w = name + format(": the pulse response peaks at %.3g V/V (DC gain %.3g), "
                                "implausible for an impulse response in 1/s",
                                peak, dc);
  struct Slip {
    double factor;
    const char* text;
  };
  const Slip slips[] = {{1.0 / dt, "values in V per sample (not divided by the sample interval)"},
                        {1e9, "values in 1/ns"},
                        {1e12, "values in 1/ps"},
                        {dt, "values multiplied by the sample interval's inverse twice"}};
  // The first slip whose factor brings the peak into [0.01, 1.5] is named. Example: with dt = 6.25
  // ps, a file in V per sample makes a true 0.5 V/V peak read about 3.1e-12, and the factor 1/dt
  // restores 0.5.
  for (const Slip& s : slips)
    if (peak * s.factor >= 0.01 && peak * s.factor <= 1.5) {
      w += std::string("; it looks like ") + s.text +
           format(": multiplied by %.4g it would peak at %.3g V/V", s.factor, peak * s.factor);
      break;
    }
  warnings->push_back(w);
}

void checkInverted(const std::string& name, const std::vector<double>& impulse, double dt, int sps,
                   std::vector<std::string>* warnings) {
  // A negative peak means the largest lobe of the one-UI pulse is negative.
  const double peak = pulsePeak(impulse, dt, sps);
  if (peak < 0.0)
    warnings->push_back(name + format(": the pulse response peaks at %.3g V/V: the channel "
                                      "inverts the signal (P and N swapped?)",
                                      peak));
}

// The victim and the aggressors on the run's grid, lengths equal, in whole
// UIs; aggressor columns of a CSV channel come first, then --fext / --next.
bool buildLanes(const Options& o, RunSetup* s, Channel* lanes, std::vector<Aggressor>* aggressors,
                std::string* error) {
  const double dt = s->sampleInterval;
  const double nyquist = 0.5 / s->ui;
  if (o.channelFile.empty()) {
    if (!makeLineChannel(lineFromOptions(o, dt, nyquist), lanes, error)) return false;
  } else {
    if (!loadLaneFile(splitLaneSpec(o.channelFile), dt, nyquist, o.portOrder, lanes,
                      &s->warnings, error))
      return false;
    // Only the victim column of a file is checked against one UI.
    if (lanes->columns[0].size() < static_cast<std::size_t>(s->samplesPerUi)) {
      *error = o.channelFile + ": the impulse response is shorter than one UI";
      return false;
    }
  }
  // Extra CSV columns become aggressors before any --fext or --next ones. aggressors[i] belongs to
  // lanes->columns[i + 1], which fillLink relies on.
  for (std::size_t c = 1; c < lanes->columns.size(); ++c) {
    Aggressor a;
    a.source = o.channelFile + ", column " + std::to_string(c + 2);
    aggressors->push_back(std::move(a));
  }
  for (const AggressorOption& ao : o.aggressors) {
    Channel lane;
    const LaneSpec spec = splitLaneSpec(ao.spec);
    if (!loadLaneFile(spec, dt, nyquist, o.portOrder, &lane, &s->warnings, error)) return false;
    // Every column of an aggressor file becomes its own aggressor, with the same kind and source.
    for (std::vector<double>& column : lane.columns) {
      Aggressor a;
      a.kind = ao.nearEnd ? CrosstalkKind::Next : CrosstalkKind::Fext;
      a.source = lane.description;
      aggressors->push_back(std::move(a));
      lanes->columns.push_back(std::move(column));
    }
  }
  std::size_t rows = 0;
  for (const std::vector<double>& c : lanes->columns) rows = std::max(rows, c.size());
  const std::size_t sps = static_cast<std::size_t>(s->samplesPerUi);
  // All lanes are padded to the longest lane, rounded up to whole UIs and to at least 8 UI.
  // Example: with sps 32, a 1000-row lane becomes 1024 rows, and a short one still gets 256.
  rows = std::max<std::size_t>((rows + sps - 1) / sps * sps, 8 * sps);
  for (std::vector<double>& c : lanes->columns) c.resize(rows, 0.0);
  // Each aggressor gets its own pattern seed, i + 1 times a fixed odd constant modulo 2^32, so the
  // seeds are distinct.
  for (std::size_t i = 0; i < aggressors->size(); ++i)
    (*aggressors)[i].patternSeed = 0x2545F491u * static_cast<std::uint32_t>(i + 1);
  return true;
}

bool checkAggressorCount(const RunSetup& s, std::size_t count, std::string* error) {
  // An absent parameter, or text that does not start with a number, sets no limit.
  const AmiParameter* p = findParameter(s.ami, "Max_Init_Aggressors");
  if (p == nullptr) return true;
  const std::string& text = !p->list.empty() ? p->list[0].text : p->defaultValue.text;
  char* end = nullptr;
  const long most = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || static_cast<long long>(count) <= most) return true;
  *error = "the link has " + std::to_string(count) + " aggressors, but " + s.ami.root +
           " takes at most " + std::to_string(most) + " (Max_Init_Aggressors in " + s.amiPath +
           ")";
  return false;
}

TxFfe ffeFromOptions(const Options& o) {
  TxFfe f;
  // An empty --tx-ffe keeps the TxFfe defaults.
  if (o.txFfe.empty()) return f;
  double sum = 0.0;
  for (double t : o.txFfe) sum += std::fabs(t);
  f.taps.clear();
  // The taps are scaled so that their absolute values sum to 1. {-1, 4, -1} becomes {-1/6, 4/6,
  // -1/6}.
  for (double t : o.txFfe) f.taps.push_back(t / sum);
  if (o.txMain >= 0) {
    f.mainTap = o.txMain;
  } else {
    // Without --tx-main, the main tap is the first tap of largest magnitude.
    f.mainTap = 0;
    for (std::size_t i = 1; i < f.taps.size(); ++i)
      if (std::fabs(f.taps[i]) > std::fabs(f.taps[static_cast<std::size_t>(f.mainTap)]))
        f.mainTap = static_cast<int>(i);
  }
  return f;
}

bool checkImpairments(const Options& o, const RunSetup& s, std::string* error) {
  const double ui = s.ui;
  // Random jitter above 0.1 UI rms is refused outright.
  if (o.rj > 0.1 * ui) {
    *error = format("--rj of %.4g ps is more than 0.1 UI (%.4g ps): the eye cannot open", o.rj * 1e12,
                    0.1 * ui * 1e12);
    return false;
  }
  if (o.sj > 0.0 && !(o.sjFrequency > 0.0)) {
    *error = "--sj needs --sj-freq";
    return false;
  }
  if (o.sj > 8.0 * ui || o.dcd > 0.5 * ui || o.riseTime > 8.0 * ui) {
    *error = "--sj above 8 UI, --dcd above 0.5 UI or --rise-time above 8 UI is outside what "
             "a link can carry";
    return false;
  }
  return true;
}

// The victim is column 0 and aggressor i takes column i + 1, in the order buildLanes made. lanes
// is left with moved-from columns.
void fillLink(const Options& o, const RunSetup& s, Channel&& lanes,
              std::vector<Aggressor>&& aggressors, Link* link) {
  link->symbolRate = 1.0 / s.ui;
  link->levels = s.levels;
  link->samplesPerUi = s.samplesPerUi;
  link->sampleInterval = s.sampleInterval;
  link->amplitude = s.amplitude;
  link->victim = std::move(lanes.columns[0]);
  link->aggressors = std::move(aggressors);
  for (std::size_t i = 0; i < link->aggressors.size(); ++i)
    link->aggressors[i].impulse = std::move(lanes.columns[i + 1]);
  link->ffe = ffeFromOptions(o);
  // The default rise time is 0.2 UI, so a 200 ps UI gives 40 ps.
  link->riseTime = o.riseTime >= 0.0 ? o.riseTime : kDefaultRiseUi * s.ui;
  link->jitter.rjRms = o.rj;
  link->jitter.sjAmplitude = o.sj;
  link->jitter.sjFrequency = o.sjFrequency;
  link->jitter.dcd = o.dcd;
  link->rxNoiseRms = o.rxNoise;
}

// What AMI_Init receives: each lane's channel behind the transmitter.
Channel initChannel(const Link& link, const std::string& description) {
  const std::vector<double> tx = transmitterKernel(link);
  Channel c;
  c.sampleInterval = link.sampleInterval;
  c.description = description;
  const std::size_t sps = static_cast<std::size_t>(link.samplesPerUi);
  // Each lane is convolved with the transmitter kernel and padded again to whole UIs, because the
  // convolution lengthens it. The victim stays first.
  auto add = [&](const std::vector<double>& h) {
    std::vector<double> column = convolveDirect(h, tx);
    column.resize((column.size() + sps - 1) / sps * sps, 0.0);
    c.columns.push_back(std::move(column));
  };
  add(link.victim);
  for (const Aggressor& a : link.aggressors) add(a.impulse);
  return c;
}

}  // namespace

double presetAmplitude(const std::string& modelRoot, int levels) {
  (void)levels;
  if (modelRoot == "rx_hcm_ctle_high") return 0.02;
  return 0.4;
}

bool prepareRun(const Options& o, RunSetup* s, std::string* error) {
  s->libraryPath = o.library;
  s->amiPath = o.amiPath;
  if (!readAmiFile(o.amiPath, &s->ami, error)) return false;
  // The modulation is fixed first, because the symbol rate, the UI and every later step depend on
  // bits per symbol.
  if (!resolveModulation(o, s->ami, &s->levels, error)) return false;
  const double bitsPerSymbol = s->levels == 4 ? 2.0 : 1.0;
  const double symbolRate = o.symbolRate > 0.0
                                ? o.symbolRate
                                : (o.bitRate > 0.0 ? o.bitRate : kDefaultBitRate) / bitsPerSymbol;
  s->ui = 1.0 / symbolRate;
  s->samplesPerUi = o.samplesPerUi;
  s->sampleInterval = s->ui / o.samplesPerUi;
  s->bits = o.bits;
  // The default skip is 4000 bits or a quarter of the run, whichever is smaller; 10000 bits skip
  // 2500.
  s->skipBits = o.skipBits >= 0 ? o.skipBits : std::min<long long>(4000, o.bits / 4);
  s->prbs = o.prbs;
  s->blockSize = o.blockSize;
  s->runGetWave = !o.statisticalOnly;
  s->targetBer = o.targetBer;
  s->amplitudeFromPreset = !(o.amplitude > 0.0);
  s->amplitude = s->amplitudeFromPreset ? presetAmplitude(s->ami.root, s->levels) : o.amplitude;
  s->ffeTapsGiven = o.txFfe;
  if (!checkImpairments(o, *s, error)) return false;
  if (!buildParameters(o, s, error)) return false;
  if (!o.txLibrary.empty() && !prepareTx(o, s, error)) return false;
  Channel lanes;
  std::vector<Aggressor> aggressors;
  if (!buildLanes(o, s, &lanes, &aggressors, error)) return false;
  if (!checkAggressorCount(*s, aggressors.size(), error)) return false;
  const std::string victimName = o.channelFile.empty() ? "embedded line" : o.channelFile;
  // Touchstone data is converted here, in 1/s: only a CSV can carry a unit slip.
  if (!o.channelFile.empty() && !isTouchstoneName(splitLaneSpec(o.channelFile).path))
    checkUnits(victimName, lanes.columns[0], s->sampleInterval, s->samplesPerUi, &s->warnings);
  checkInverted(victimName, lanes.columns[0], s->sampleInterval, s->samplesPerUi, &s->warnings);
  // The description is copied out because fillLink moves the lanes away.
  const std::string description = lanes.description;
  fillLink(o, *s, std::move(lanes), std::move(aggressors), &s->link);
  s->channel = initChannel(s->link, description);
  // This is checked after initChannel, because the transmitter convolution lengthens the columns
  // that AMI_Init receives.
  const long long values = static_cast<long long>(s->channel.columns.size()) *
                           static_cast<long long>(s->channel.columns[0].size());
  if (values > kMaxImpulseValues) {
    *error = "the impulse matrix has " + std::to_string(values) + " values; at most " +
             std::to_string(kMaxImpulseValues) + " are handed to a model";
    return false;
  }
  return true;
}

namespace {

class VectorSymbols : public SymbolSource {
 public:
  // Only a reference is kept, so the vector must outlive this source. After the last symbol, next
  // returns -1.
  explicit VectorSymbols(const std::vector<std::int8_t>& symbols) : symbols_(symbols) {}
  int next() override { return at_ < symbols_.size() ? symbols_[at_++] : -1; }

 private:
  const std::vector<std::int8_t>& symbols_;
  std::size_t at_ = 0;
};

class PrbsSymbols : public SymbolSource {
 public:
  PrbsSymbols(int order, std::uint32_t seed, int levels) : levels_(levels) {
    makePrbs(static_cast<std::uint32_t>(order), seed, &prbs_);
  }
  int next() override {
    // A PAM4 symbol takes two bits, the first as the high bit, mapped through grayLevel.
    if (levels_ == 4) {
      const int high = nextBit(prbs_);
      return grayLevel(high, nextBit(prbs_));
    }
    return nextBit(prbs_);
  }

 private:
  Prbs prbs_;
  int levels_;
};

// The transmitter model's instances, one per lane (the victim's first), so
// that each lane's waveform has its own filter state; closed on destruction.
struct TxInstances {
  // memory[k] belongs to lane k. Every handle is kept, so null ones are skipped at close. Copying
  // is deleted so that each handle is closed once.
  AmiLibrary lib;
  std::vector<void*> memory;
  TxInstances() = default;
  TxInstances(const TxInstances&) = delete;
  TxInstances& operator=(const TxInstances&) = delete;
  ~TxInstances() {
    for (void* m : memory)
      if (m != nullptr) lib.close(m);
  }
};

// The link's driver settings without its impulse responses; idealEdges:
// steps, for a transmitter model whose impulse (edge included) is convolved.
Link driverOf(const Link& l, bool idealEdges) {
  // The impulse responses are left empty; only the driver settings are copied. With idealEdges the
  // rise time is 0, so the edge is not applied twice.
  Link d;
  d.symbolRate = l.symbolRate;
  d.levels = l.levels;
  d.samplesPerUi = l.samplesPerUi;
  d.sampleInterval = l.sampleInterval;
  d.amplitude = l.amplitude;
  d.ffe = l.ffe;
  d.riseTime = idealEdges ? 0.0 : l.riseTime;
  d.jitter = l.jitter;
  return d;
}

// The waveform at the receiver's input, produced in the convolvers' chunks:
// each lane's transmitter through its channel, summed, plus the noise. With
// a transmitter model, each lane's driver waveform passes through its
// AMI_GetWave before the channel; a model without one has its AMI_Init
// impulse (channel and transmitter, edge included) convolved with steps.
class ChannelOutput {
 public:
  ChannelOutput(const RunSetup& s, const std::vector<std::int8_t>& victim, TxInstances* tx)
      : link_(s.link),
        driver_(driverOf(s.link, tx != nullptr && !s.tx.getWave)),
        tx_(tx != nullptr && s.tx.getWave ? tx : nullptr),
        noise_(s.link.noiseSeed) {
    // Lane 0 plays the given victim symbols; each aggressor plays its own PRBS from its
    // patternSeed.
    sources_.push_back(std::make_unique<VectorSymbols>(victim));
    for (const Aggressor& a : link_.aggressors)
      sources_.push_back(std::make_unique<PrbsSymbols>(s.prbs, a.patternSeed, link_.levels));
    // Without the transmitter's AMI_GetWave, the kernel is the column handed to the receiver
    // (s.channel). That column already holds the transmitter, so the driver sends ideal steps.
    const bool initImpulse = tx != nullptr && !s.tx.getWave;
    for (std::size_t c = 0; c < sources_.size(); ++c) {
      const std::vector<double>& h = initImpulse ? s.channel.columns[c]
                                     : c == 0    ? link_.victim
                                                 : link_.aggressors[c - 1].impulse;
      std::vector<double> kernel = h;
      // The kernel is scaled by dt so the discrete convolution approximates the integral of an
      // impulse response in 1/s.
      for (double& v : kernel) v *= link_.sampleInterval;
      convolvers_.push_back(std::make_unique<OverlapAddConvolver>(kernel));
      // Each lane's transmitter gets its own jitter seed, offset by its lane index.
      transmitters_.push_back(std::make_unique<Transmitter>(
          driver_, sources_[c].get(), std::uint64_t{link_.jitter.rjSeed} + c));
    }
    chunk_ = convolvers_[0]->callLength();  // equal for all: same kernel length
    stimulus_.resize(chunk_);
    part_.resize(chunk_);
    sum_.resize(chunk_);
    // The extra slot leaves room for the -1 that ends the clock times.
    if (tx_ != nullptr) txClocks_.resize(chunk_ + 1);
  }

  // Appends the next chunk of the waveform at the receiver to fifo; false
  // when the transmitter model's AMI_GetWave fails.
  bool produce(std::vector<double>* fifo, std::string* error) {
    // Each lane fills the stimulus, optionally passes it through its transmitter AMI_GetWave in
    // place, and is convolved into part. The first lane initialises sum and later lanes add to it.
    for (std::size_t c = 0; c < convolvers_.size(); ++c) {
      transmitters_[c]->fill(stimulus_.data(), chunk_);
      if (tx_ != nullptr && !txGetWave(c, error)) return false;
      convolvers_[c]->process(stimulus_.data(), part_.data());
      for (std::size_t i = 0; i < chunk_; ++i) sum_[i] = c == 0 ? part_[i] : sum_[i] + part_[i];
    }
    // Receiver noise is added once, to the summed waveform, not per lane.
    if (link_.rxNoiseRms > 0.0)
      for (std::size_t i = 0; i < chunk_; ++i) sum_[i] += link_.rxNoiseRms * noise_.next();
    fifo->insert(fifo->end(), sum_.begin(), sum_.end());
    return true;
  }

 private:
  bool txGetWave(std::size_t lane, std::string* error) {
    char* out = nullptr;
    // The clock buffer is reset to -1 before every call. The transmitter's clock times and output
    // string are not used.
    std::fill(txClocks_.begin(), txClocks_.end(), -1.0);
    const long status = tx_->lib.getWave(stimulus_.data(), static_cast<long>(chunk_),
                                         txClocks_.data(), &out, tx_->memory[lane]);
    ++txCalls_;
    const std::string where = "the transmitter's AMI_GetWave call " + std::to_string(txCalls_);
    if (status != 1) {
      *error = where + " returned " + std::to_string(status) + " (failure)";
      return false;
    }
    for (std::size_t i = 0; i < chunk_; ++i)
      if (!std::isfinite(stimulus_[i])) {
        *error = where + " wrote a non-finite sample";
        return false;
      }
    return true;
  }

  const Link& link_;
  Link driver_;
  TxInstances* tx_;  // null: no transmitter model's AMI_GetWave in the path
  GaussianSource noise_;
  std::vector<std::unique_ptr<SymbolSource>> sources_;
  std::vector<std::unique_ptr<Transmitter>> transmitters_;
  std::vector<std::unique_ptr<OverlapAddConvolver>> convolvers_;
  std::size_t chunk_ = 0;
  std::vector<double> stimulus_, part_, sum_, txClocks_;
  long long txCalls_ = 0;
};

std::string copyText(const char* text) {
  return text != nullptr ? std::string(text) : std::string();
}

// Time of sample index i of the run [ns], for messages.
double sampleNs(const RunSetup& s, std::uint64_t i) {
  // Used only in messages, to place a sample index in ns.
  return static_cast<double>(i) * s.sampleInterval * 1e9;
}

// What one AMI_GetWave call handed back, checked against what the interface
// promises: status 1, finite samples, clock times that are finite, never go
// back and end with -1. *lastClock carries the last clock time across calls.
bool checkGetWaveCall(const RunSetup& s, long status, const double* wave, std::size_t n,
                      const double* clocks, std::size_t m, std::uint64_t firstSample,
                      long long call, double* lastClock, std::string* error) {
  const std::string where = "AMI_GetWave call " + std::to_string(call);
  if (status != 1) {
    *error = where + " returned " + std::to_string(status) + " (failure)";
    return false;
  }
  // The checks run in a fixed order: status first, then samples, the -1 terminator, and clock
  // finiteness and order.
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(wave[i])) {
      char text[160];
      std::snprintf(text, sizeof text, " wrote a%s sample at %.6g ns (sample %llu)",
                    std::isnan(wave[i]) ? " NaN" : "n infinite", sampleNs(s, firstSample + i),
                    static_cast<unsigned long long>(firstSample + i));
      *error = where + text;
      return false;
    }
  // The caller counts m up to the first -1 among n + 1 slots, so m > n means no terminator was
  // written.
  if (m > n) {
    *error = where + " did not end its clock times with -1 (" + std::to_string(n + 1) +
             " values written for " + std::to_string(n) + " samples)";
    return false;
  }
  for (std::size_t k = 0; k < m; ++k) {
    char text[160];
    if (!std::isfinite(clocks[k])) {
      std::snprintf(text, sizeof text, " returned a clock time that is not a number (%g)",
                    clocks[k]);
      *error = where + text;
      return false;
    }
    // Equal successive times pass; only a decrease fails. lastClock starts at -HUGE_VAL.
    if (clocks[k] < *lastClock) {
      std::snprintf(text, sizeof text, " returned clock times going backwards: %.6g ns after %.6g ns",
                    clocks[k] * 1e9, *lastClock * 1e9);
      *error = where + text;
      return false;
    }
    *lastClock = clocks[k];
  }
  return true;
}

bool runGetWave(const AmiLibrary& lib, void* memory, const RunSetup& s, TxInstances* tx,
                RunResult* r, const ProgressFn& progress, std::string* error) {
  Prbs prbs;
  // The victim's PRBS comes from victimSeed, and these symbols are both sent and judged by the
  // analyser.
  makePrbs(static_cast<std::uint32_t>(s.prbs), s.link.victimSeed, &prbs);
  const std::vector<std::int8_t> symbols =
      makeSymbols(prbs, static_cast<std::size_t>(s.bits), s.levels);
  WaveAnalysisConfig cfg;
  cfg.sampleInterval = s.sampleInterval;
  cfg.ui = s.ui;
  cfg.levels = s.levels;
  cfg.skipTime = static_cast<double>(s.skipBits) * s.ui;
  // The delay search covers the channel's length in UI plus 64 UI of margin.
  cfg.maxDelayUi =
      static_cast<int>(s.channel.columns[0].size() / static_cast<std::size_t>(s.samplesPerUi)) + 64;
  // About 100000 traces make a smooth density; more only cost time.
  cfg.eyeTraceStride = static_cast<int>(std::max<long long>(1, s.bits / 100000));
  WaveAnalyser analyser(cfg, symbols);
  ChannelOutput channel(s, symbols, tx);

  const std::uint64_t total =
      static_cast<std::uint64_t>(s.bits) * static_cast<std::uint64_t>(s.samplesPerUi);
  const std::size_t block = static_cast<std::size_t>(s.blockSize);
  std::vector<double> fifo;
  std::size_t head = 0;
  std::vector<double> wave(block);
  std::vector<double> clocks(block + 1);  // room for one clock time per sample and the -1
  std::uint64_t done = 0;
  double lastClock = -HUGE_VAL;
  while (done < total) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block, total - done));
    // The fifo is refilled in whole chunks until one block is available. Chunks and blocks need
    // not align.
    while (fifo.size() - head < n)
      if (!channel.produce(&fifo, error)) return false;
    std::copy(fifo.begin() + static_cast<std::ptrdiff_t>(head),
              fifo.begin() + static_cast<std::ptrdiff_t>(head + n), wave.begin());
    head += n;
    // Consumed samples are erased only once head reaches half the fifo, so the erase cost is
    // spread over many blocks.
    if (head >= fifo.size() / 2) {
      fifo.erase(fifo.begin(), fifo.begin() + static_cast<std::ptrdiff_t>(head));
      head = 0;
    }
    std::fill(clocks.begin(), clocks.begin() + static_cast<std::ptrdiff_t>(n + 1), -1.0);
    char* out = nullptr;
    const long status = lib.getWave(wave.data(), static_cast<long>(n), clocks.data(), &out, memory);
    ++r->getWaveCalls;
    // This is overwritten on each call, so the result keeps the last call's output string.
    r->getWaveParametersOut = copyText(out);
    std::size_t m = 0;
    while (m < n + 1 && clocks[m] != -1.0) ++m;
    if (!checkGetWaveCall(s, status, wave.data(), n, clocks.data(), m, done, r->getWaveCalls,
                          &lastClock, error))
      return false;
    analyser.addBlock(wave.data(), n, clocks.data(), m);
    done += n;
    // Progress is reported as the fraction of samples handed to AMI_GetWave.
    if (progress) progress(static_cast<double>(done) / static_cast<double>(total));
  }
  r->wave = analyser.finish();
  r->getWaveRan = true;
  // The analyser's result is stored before these checks, so it is kept even when they fail.
  if (r->wave.clockTimes == 0) {
    *error = "AMI_GetWave returned no clock times in " + std::to_string(r->getWaveCalls) +
             " calls; without them there is no sampling instant to judge the eye at";
    return false;
  }
  // A clock recovery that stops (a NaN in its loop, say) leaves most symbols
  // unsampled; a frequency offset of any plausible size does not.
  if (r->wave.clockTimes * 2 < static_cast<std::uint64_t>(s.bits)) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "AMI_GetWave returned %llu clock times for %lld UI; the clock stopped after "
                  "%.6g ns",
                  static_cast<unsigned long long>(r->wave.clockTimes), s.bits, lastClock * 1e9);
    *error = text;
    return false;
  }
  return true;
}

// The first non-finite value of the impulse matrix AMI_Init handed back.
bool checkInitImpulse(const std::vector<double>& matrix, std::size_t rows, double dt,
                      std::string* error) {
  // The matrix is column by column, so i / rows is the column and i % rows is the row.
  for (std::size_t i = 0; i < matrix.size(); ++i)
    if (!std::isfinite(matrix[i])) {
      char text[200];
      std::snprintf(text, sizeof text,
                    "AMI_Init returned a%s value in its impulse response (column %zu, row %zu, "
                    "%.6g ns)",
                    std::isnan(matrix[i]) ? " NaN" : "n infinite", i / rows, i % rows,
                    static_cast<double>(i % rows) * dt * 1e9);
      *error = text;
      return false;
    }
  return true;
}

// Gain [dB] of an impulse response [1/s] at frequency f [Hz].
double gainDb(const std::vector<double>& h, double dt, double f) {
  // This wraps one response as a single-column Channel to reuse channelGainDb.
  Channel c;
  c.sampleInterval = dt;
  c.columns.push_back(h);
  return channelGainDb(c, f);
}

}  // namespace

StatEyeConfig statEyeConfig(const RunSetup& s, const RunResult& r) {
  StatEyeConfig c;
  c.levels = s.levels;
  c.amplitude = s.amplitude;
  // Receiver noise enters before the model, so it is scaled by the model's cursor gain. A channel
  // cursor of 0.2 and an equalised cursor of 0.5 give ×2.5. The gain stays 1 when either pulse is
  // invalid.
  const double gain = r.channelPulse.valid && r.equalisedPulse.valid
                          ? std::fabs(r.equalisedPulse.cursor / r.channelPulse.cursor)
                          : 1.0;
  c.noiseRms = s.link.rxNoiseRms * gain;
  // Jitter is given in seconds in the Link and converted to UI here.
  c.rjRms = s.link.jitter.rjRms / s.ui;
  c.sjAmplitude = s.link.jitter.sjAmplitude / s.ui;
  c.dcd = s.link.jitter.dcd / s.ui;
  c.targetBer = s.targetBer;
  return c;
}

namespace {

StatEyeInput statEyeInput(const RunSetup& s, const RunResult& r) {
  StatEyeInput in;
  // The victim reuses the equalised pulse already analysed. The aggressors' pulses are built from
  // their equalised impulses.
  in.victim = r.equalisedPulse.pulse;
  for (const std::vector<double>& a : r.equalisedAggressors)
    in.aggressors.push_back(pulseResponse(a, s.sampleInterval, s.samplesPerUi));
  in.samplesPerUi = s.samplesPerUi;
  in.cursorRow = r.equalisedPulse.cursorRow;
  return in;
}

}  // namespace

std::vector<std::string> messageLines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // Empty lines are dropped, so "a\n\nb\n" gives {"a", "b"}.
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::vector<std::string> errorLines(const std::string& message) {
  std::vector<std::string> found;
  for (const std::string& line : messageLines(message))
    if (line.compare(0, 9, "**Error**") == 0) found.push_back(line);
  return found;
}

namespace {

// The columns one after another, as AMI_Init takes them.
std::vector<double> impulseMatrix(const Channel& c) {
  std::vector<double> matrix;
  // The reserve assumes every column has the length of the first, as prepareRun ensures by
  // padding.
  matrix.reserve(c.columns.size() * c.columns[0].size());
  for (const std::vector<double>& column : c.columns)
    matrix.insert(matrix.end(), column.begin(), column.end());
  return matrix;
}

// Loads the transmitter model and runs its AMI_Init on the channel: one
// instance per lane when its AMI_GetWave shapes each lane's waveform. The
// victim instance's impulse, when the model returns one, is what the
// receiver's AMI_Init gets (*rxChannel).
bool runTxInit(const RunSetup& s, TxInstances* tx, Channel* rxChannel, RunResult* r,
               std::string* error) {
  if (!loadAmiLibrary(s.tx.libraryPath, &tx->lib, error)) {
    *error = "--tx: " + *error;
    return false;
  }
  // A model that declares AMI_GetWave must export it, because ChannelOutput calls it for every
  // lane.
  if (s.tx.getWave && tx->lib.getWave == nullptr) {
    *error = "--tx: " + s.tx.amiPath + " declares GetWave_Exists True, but " +
             s.tx.libraryPath + " does not export AMI_GetWave";
    return false;
  }
  const std::size_t rows = s.channel.columns[0].size();
  const std::size_t columns = s.channel.columns.size();
  // There is one instance per lane when AMI_GetWave shapes each lane's waveform; otherwise one
  // instance serves.
  const std::size_t instances = s.tx.getWave ? columns : 1;
  for (std::size_t k = 0; k < instances; ++k) {
    // Each call gets a fresh copy of the matrix, because the returned impulse is read back from it
    // afterwards.
    std::vector<double> matrix = impulseMatrix(s.channel);
    std::vector<char> parameters(s.tx.parameters.begin(), s.tx.parameters.end());
    parameters.push_back('\0');
    char* out = nullptr;
    char* msg = nullptr;
    void* memory = nullptr;
    const long status =
        tx->lib.init(matrix.data(), static_cast<long>(rows), static_cast<long>(columns - 1),
                     s.sampleInterval, s.ui, parameters.data(), &out, &memory, &msg);
    // The handle is stored before any check, so a failed instance is still closed by TxInstances.
    tx->memory.push_back(memory);
    if (k == 0) {
      r->txInitStatus = status;
      r->txInitMessage = copyText(msg);
      r->txInitParametersOut = copyText(out);
    }
    if (status != 1) {
      *error = "the transmitter's AMI_Init returned " + std::to_string(status) + " (failure)";
      return false;
    }
    if (!checkInitImpulse(matrix, rows, s.sampleInterval, error)) {
      *error = "the transmitter's " + *error;
      return false;
    }
    // Only the victim instance's returned matrix replaces what the receiver gets, column by
    // column.
    if (k == 0 && s.tx.returnsImpulse)
      for (std::size_t c = 0; c < columns; ++c)
        rxChannel->columns[c].assign(matrix.begin() + static_cast<std::ptrdiff_t>(c * rows),
                                     matrix.begin() + static_cast<std::ptrdiff_t>((c + 1) * rows));
  }
  return true;
}

bool runReceiver(const RunSetup& s, TxInstances* tx, RunResult* r, std::string* error,
                 const ProgressFn& progress) {
  const auto start = std::chrono::steady_clock::now();
  AmiLibrary lib;
  if (!loadAmiLibrary(s.libraryPath, &lib, error)) return false;

  const std::size_t rows = s.channel.columns[0].size();
  const std::size_t columns = s.channel.columns.size();
  std::vector<double> matrix = impulseMatrix(s.channel);
  std::vector<char> parameters(s.parameters.begin(), s.parameters.end());
  parameters.push_back('\0');
  char* out = nullptr;
  char* msg = nullptr;
  void* memory = nullptr;
  // The aggressor count passed is columns - 1, the victim being column 0.
  r->initStatus = lib.init(matrix.data(), static_cast<long>(rows), static_cast<long>(columns - 1),
                           s.sampleInterval, s.ui, parameters.data(), &out, &memory, &msg);
  r->initMessage = copyText(msg);
  r->initParametersOut = copyText(out);
  r->channelImpulse = s.channel.columns[0];
  const std::vector<std::vector<double>> aggressors(s.channel.columns.begin() + 1,
                                                    s.channel.columns.end());
  // Example: a 10 ps SJ amplitude and 5 ps DCD give 25 ps of deterministic jitter, peak to peak.
  const double dj = 2.0 * s.link.jitter.sjAmplitude + s.link.jitter.dcd;  // peak-to-peak
  // The channel's pulse and losses are computed before the status check, so a failed AMI_Init
  // still leaves these figures in the result.
  r->channelPulse = analysePulse(r->channelImpulse, aggressors, s.sampleInterval, s.samplesPerUi,
                                 s.levels, s.amplitude, dj);
  const double nyquist = 0.5 / s.ui;
  // The loss at Nyquist uses the bare victim channel. channelImpulse is column 0 of s.channel,
  // which includes the transmitter.
  r->channelLossAtNyquistDb = -gainDb(s.link.victim, s.sampleInterval, nyquist);
  r->aggressorLossAtNyquistDb.clear();
  for (const Aggressor& a : s.link.aggressors)
    r->aggressorLossAtNyquistDb.push_back(-gainDb(a.impulse, s.sampleInterval, nyquist));
  r->channelDcGain = channelDcGain(s.channel);
  // With status 1, a non-finite value leaves its message from checkInitImpulse in *error.
  if (r->initStatus != 1 || !checkInitImpulse(matrix, rows, s.sampleInterval, error)) {
    if (r->initStatus != 1)
      *error = "AMI_Init returned " + std::to_string(r->initStatus) + " (failure)";
    if (memory != nullptr) lib.close(memory);
    return false;
  }
  // Column 0 of the returned matrix is the equalised victim; the remaining columns are the
  // equalised aggressors.
  r->equalisedImpulse.assign(matrix.begin(), matrix.begin() + static_cast<std::ptrdiff_t>(rows));
  r->equalisedAggressors.clear();
  for (std::size_t c = 1; c < columns; ++c)
    r->equalisedAggressors.emplace_back(matrix.begin() + static_cast<std::ptrdiff_t>(c * rows),
                                        matrix.begin() + static_cast<std::ptrdiff_t>((c + 1) * rows));
  r->equalisedPulse = analysePulse(r->equalisedImpulse, r->equalisedAggressors, s.sampleInterval,
                                   s.samplesPerUi, s.levels, s.amplitude, dj);
  r->statEye = statisticalEye(statEyeInput(s, *r), statEyeConfig(s, *r));
  // A library without AMI_GetWave just skips the time-domain flow. getWaveRan then stays false and
  // no bathtubs or consistency check follow.
  if (s.runGetWave && lib.getWave != nullptr &&
      !runGetWave(lib, memory, s, tx, r, progress, error)) {
    lib.close(memory);
    return false;
  }
  lib.close(memory);
  if (r->getWaveRan) {
    r->tdBathtubs = timeDomainBathtubs(r->wave, s.levels, s.targetBer);
    if (!checkConsistency(lib, s, r->equalisedPulse.pulse, &r->consistency, error))
      return false;
  }
  // The elapsed time is recorded only when the run succeeds.
  r->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return true;
}

}  // namespace

bool runModel(const RunSetup& s, RunResult* r, std::string* error, const ProgressFn& progress) {
  // Without a transmitter model, the receiver sees s as prepared.
  if (s.tx.libraryPath.empty()) return runReceiver(s, nullptr, r, error, progress);
  // tx outlives runReceiver, so the transmitter's AMI_GetWave can run inside it, and its instances
  // close afterwards.
  TxInstances tx;
  // Only the copy's channel is replaced, and only when the transmitter model returns an impulse.
  RunSetup rx = s;  // the receiver sees the channel behind the transmitter model
  if (!runTxInit(s, &tx, &rx.channel, r, error)) return false;
  return runReceiver(rx, &tx, r, error, progress);
}

}  // namespace amisim
