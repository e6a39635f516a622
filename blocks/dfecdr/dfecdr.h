// DFE/CDR: a four-tap decision-feedback equaliser with an early/late
// (bang-bang) clock and data recovery loop, for NRZ and PAM4.
//
// One record serves both flows and both revisions. The revision, chosen when
// the record is created, supplies the few parts in which the revisions
// differ: the slicer (revision A decides against a table of tracked
// thresholds, revision B against one PAM4 threshold with a fixed inner
// symbol), the edge value the phase detector reads, the tap scale, the tap
// limits, and details of the statistical step.
//
// Voltages are in waveform units, times in seconds, phases in symbols (UI).
// Tap arrays are indexed 0..3 for taps 1..4.
//
// Time-domain use, as a frame drives it:
//   blk_DFECDR_Rx_T d{};                                    // all zero
//   Rx_DFECDR_create(&d, &Rx_DFECDR_revisionA, symbolTime, sampleInterval, modulation);
//   per sample: Rx_DFECDR_writeProperties(&d, &props);
//               Rx_DFECDR_stepImpl(&d, x, &out, taps, &phase, &clkTime, &clkSig, nullptr);
//   at the end: Rx_dynFreeStruct_blk_DFECDR(&d);
// Statistical use, once per initialisation:
//   Rx_DFECDR_createStatistical(&s, revision, symbolTime, sampleInterval, modulation, mode,
//                               tapWeights, phaseOffset);
//   Rx_SystemCore_step_m(&s, impulseIn, impulseOut, taps, &phase, nullptr, nullptr, nullptr);
//   Rx_dynFreeStruct_blk_DFECDR(&s);
#pragma once

#include <cstdint>

#include "numeric/dyn_array.h"

struct DFECDRRevision_T;

// Maximum number of levels of the threshold table (31 thresholds fit the
// diagnostic record); other level counts leave the table empty.
constexpr std::int32_t kDFECDRMaxLevels = 32;

// Block constants that every model writes, in construction and before each
// step. The tap limits are the revision's (DFECDRRevision_T).
namespace dfecdr {
inline constexpr double kAdaptGain = 9.6e-5;       // step size of the tap adaptation
inline constexpr double kTapResolution = 1e-6;     // quantisation step of a tap weight
inline constexpr double kCountLimit = 16.0;        // ceiling of the votes per phase step
inline constexpr double kPhaseStep = 0.0078;       // clock correction per phase step [UI]
inline constexpr double kSamplerHysteresis = 0.0;  // weight of a sampler's previous decision
inline constexpr double kAveragingSymbols = 50.0;  // time constant of level tracking [symbols]
inline constexpr double kCdrMode = 1.0;            // 1: the phase follows the votes
}  // namespace dfecdr

// Diagnostics of one step, 41 doubles. Revision B holds its single PAM4
// threshold in thresholdList[0].
struct cdrOptional {
  double phase;              // phase output of the step [UI]
  double symbol;             // latest decision [symbol value]
  double dataVoltage;        // latest data sample [V]
  double upperThreshold;     // PAM4: highest threshold; otherwise 0 [V]
  double edgeVoltage;        // latest edge sample [V]
  double countdown;          // samples until the next data instant
  double votes;              // net early/late votes since the last phase step
  double innerLevel;         // PAM4: mean magnitude of the inner levels [V]
  double outerLevel;         // PAM4: mean magnitude of the outer levels [V]
  double amplitude;          // running mean of the data-sample magnitude [V]
  double thresholdList[31];  // thresholds in their held order, zero-filled [V]
};

// The record. Fields isSetUp .. CdrMode are the properties; the rest is
// private state.
struct blk_DFECDR_Rx_T {
  std::int32_t isSetUp;      // 0 before setup, 1 after
  bool propertiesChanged;    // a property changed while set up; handled before the next step
  double SymbolTime;         // symbol time [s]
  double Modulation;         // number of levels M (2 NRZ, 4 PAM4)
  double SampleInterval;     // sample interval [s]
  double Mode;               // 0 no feedback, 1 fixed taps, 2 adaptive taps
  double TapWeights[4];      // tap weights 1..4 [V fed back by an outer symbol]
  double AdaptGain;          // tap adaptation step size
  double TapResolution;      // quantisation step of a tap weight
  double CountLimit;         // largest vote count needed for a phase step
  double PhaseStep;          // phase correction per phase step [UI]
  double TapScale;           // internal tap = TapScale * tap weight
  double PhaseOffset;        // data instant offset from half a symbol after the edge [UI]
  double ReferenceOffset;    // sampling clock frequency offset [ppm]
  double SamplerHysteresis;  // weight of each sampler's previous decision
  double TapMin[4];          // lower tap weight limits, taps 1..4
  double TapMax[4];          // upper tap weight limits, taps 1..4
  double AveragingSymbols;   // time constant of level and threshold tracking [symbols]
  double CdrMode;            // 1: phase follows the votes; otherwise frozen

  double clockTimeOut;       // latest data instant minus half a symbol, >= 0 [s]
  double phaseTime;          // latest data instant modulo SymbolTime [s]
  double samplesPerSymbol;   // SymbolTime / SampleInterval, rounded half away from zero
  double sampleIndex;        // samples processed since reset
  double edgeCountdown;      // samples until the next edge instant; fires when below 0
  double edgeSign;           // +0.5 or -0.5: sign of the latest edge sample
  double edgeSample;         // latest edge sample [V]
  double decision;           // latest decided symbol value
  double dataSample;         // latest data sample [V]
  double dataCountdown;      // samples until the next data instant; fires when below 0
  double previousOutput;     // output sample of the previous step [V]
  double voteCount;          // net early/late votes since the last phase step
  double voteThreshold;      // votes needed for the next phase step (2 .. CountLimit)
  double previousDecision;   // the decision before `decision`
  double clockState;         // 1 after a data instant, 0 after an edge instant
  double amplitude;          // running mean of |data sample| [V]
  double innerLevel;         // mean magnitude of the inner levels [V]
  double outerLevel;         // mean magnitude of the outer levels [V]
  double averagingLength;    // samplesPerSymbol * AveragingSymbols [samples]
  double decisionHistory[4];  // last four decisions pushed at edge instants, newest first
  double tapAccumulators[4];  // internal taps before quantisation
  double appliedTaps[4];      // internal taps after clamping and quantisation
  bool firstTuning;           // the next changed-property processing is the first
  double tapUpper[4];         // TapScale * TapMax
  double tapLower[4];         // TapScale * TapMin
  double tapStep[4];          // TapScale * TapResolution

  // Threshold-table slicer (revision A).
  dynArray_real_T* thresholds;  // 1 x (M-1) decision thresholds, ascending [V]
  dynArray_real_T* symbols;     // 1 x M ideal symbol values, ascending
  dynArray_real_T* levels;      // 1 x M tracked level of each symbol [V]
  double amplitudeTrend;     // smoothed per-symbol change of amplitude [V]
  double levelsLocked;       // 0: thresholds follow amplitude; 1: they follow the levels
  double trendSign;          // sign (-1, 0, 1) of amplitudeTrend at its previous update
  double trendFlips;         // number of sign changes of amplitudeTrend
  // Element counts of thresholds, symbols and levels: only reset sizes them,
  // so the step reads them here rather than from the arrays.
  std::int32_t thresholdElements;
  std::int32_t symbolElements;
  std::int32_t levelElements;

  // Fixed slicer (revision B).
  double pamThreshold;       // PAM4 threshold between inner and outer symbols [V]

  const DFECDRRevision_T* revision;  // chosen at creation
};

// What a revision decides at a data instant and reports; defined with the
// slicers.
struct DFECDRSlicer_T;

// The parts in which the revisions differ. Each revision's values stand in
// its definition (dfecdr_revision_a.cpp, dfecdr_revision_b.cpp) and nowhere
// else.
struct DFECDRRevision_T {
  double TapScale;   // internal tap = TapScale * tap weight
  double TapMin[4];  // lower tap-weight limits of the revision's models, taps 1..4
  double TapMax[4];  // upper tap-weight limits
  const DFECDRSlicer_T* slicer;
  // The data instant with the slicer's decision and the phase detector's
  // edge input (the edge sample, or its sign) built in
  // (dfecdr::dataInstant). On the equalised sample output; with instantTime
  // given it leaves phaseTime to the caller and reports the instant's time.
  void (*dataInstant)(blk_DFECDR_Rx_T* obj, double output, double* instantTime);
  // TapWeights written element by element (each element NaN-aware), rather
  // than whole at the first element that differs.
  bool tapWeightsPerElement;
  // Index fold of the statistical step (floored modulus).
  double (*mod)(double, double);
  // The statistical pulse needs a whole symbol within the column
  // (1 <= samplesPerSymbol <= rows); otherwise any samples-per-symbol count
  // is converted, within the conversion's work limit.
  bool pulseWithinColumn;
  // The statistical step's phase [UI] from the cursor (unrounded, 1-based)
  // and its rounding tr (NaN when there is no cursor).
  double (*statisticalPhase)(blk_DFECDR_Rx_T* obj, double cursor, double tr);
};

// Revision A (rx_hcm_ctle_high) and revision B (LP_rx, DDR_rx).
extern const DFECDRRevision_T Rx_DFECDR_revisionA;
extern const DFECDRRevision_T Rx_DFECDR_revisionB;

// Every property a frame writes before a step, in the order written.
struct DFECDRProperties_T {
  double TapMin[4];
  double TapMax[4];
  double AdaptGain;
  double TapResolution;
  double CountLimit;
  double PhaseStep;
  double SamplerHysteresis;
  double SymbolTime;
  double SampleInterval;
  double Modulation;
  double Mode;
  double TapWeights[4];
  double ReferenceOffset;
  double PhaseOffset;
};

// The properties of a model of the given revision: its tap limits, the block
// constants above and the model's inputs.
DFECDRProperties_T Rx_DFECDR_properties(const DFECDRRevision_T* revision, double symbolTime,
                                        double sampleInterval, double modulation, double mode,
                                        const double tapWeights[4], double referenceOffset,
                                        double phaseOffset);

// ---- life cycle ----------------------------------------------------------------

// Construction (the revision's limits and the block constants; writes before
// setup set no flag), Rx_SystemCore_setup and Rx_DFECDR_resetImpl, on a
// zeroed record. False when a table could not be allocated (the block then
// works with empty tables). Release with Rx_dynFreeStruct_blk_DFECDR.
bool Rx_DFECDR_create(blk_DFECDR_Rx_T* obj, const DFECDRRevision_T* revision, double symbolTime,
                      double sampleInterval, double modulation);
// A record for the statistical step: created as above, then with the given
// Mode, tap weights and phase offset, and its taps taken from those weights.
bool Rx_DFECDR_createStatistical(blk_DFECDR_Rx_T* obj, const DFECDRRevision_T* revision,
                                 double symbolTime, double sampleInterval, double modulation,
                                 double mode, const double tapWeights[4], double phaseOffset);
// Frees the tables; harmless on a record without them.
void Rx_dynFreeStruct_blk_DFECDR(blk_DFECDR_Rx_T* obj);

// Setup: isSetUp 1; Mode, the offsets and the tap weights 0; the revision's
// tap scale; tap limits scaled.
void Rx_SystemCore_setup(blk_DFECDR_Rx_T* obj);
// Reset of the private state: timing, level tracking, the slicer's tables and
// the taps from TapWeights. False when a table could not be sized; it is
// then empty.
bool Rx_DFECDR_resetImpl(blk_DFECDR_Rx_T* obj);

// ---- property writes -------------------------------------------------------------

// Writes every property. A write stores the value only when it differs from
// the stored one and then sets propertiesChanged if the record is set up.
// Mode, TapWeights and the offsets compare NaN-aware (two NaNs are equal),
// the others plainly (a NaN always differs); four-element properties are
// written whole at the first element that differs (TapWeights as the
// revision writes it).
void Rx_DFECDR_writeProperties(blk_DFECDR_Rx_T* obj, const DFECDRProperties_T* props);
// The one write a block loop needs once the other properties hold their
// values: TapWeights, followed by the changed-property processing when it
// changed. Returns whether the taps were taken over.
bool Rx_DFECDR_takeTapWeightsOver(blk_DFECDR_Rx_T* obj, const double tapWeights[4]);

// ---- steps -------------------------------------------------------------------------

// One waveform sample. Handles a pending property change first (the first
// one rebuilds taps, limits and steps and clears the decision history; later
// ones take the taps over from TapWeights), then equalises x into *output,
// runs the samplers and the clock loop, and writes the tap weights
// (appliedTaps / TapScale), the phase (phaseTime / SymbolTime [UI]), the
// clock time [s], the clock signal (clockState) and, when diagnostics is not
// null, the diagnostics. Allocates nothing.
void Rx_DFECDR_stepImpl(blk_DFECDR_Rx_T* obj, double x, double* output, double tapWeightsOut[4],
                        double* phaseOut, double* clockTimeOutArg, double* clockSignalOut,
                        cdrOptional* diagnostics);

// The outputs of a step from the record as it stands. A block loop that
// steps through the instants below calls it once, after its last sample: the
// values then equal those of that sample's step.
void Rx_DFECDR_writeOutputs(blk_DFECDR_Rx_T* obj, double tapWeightsOut[4], double* phaseOut,
                            double* clockTimeOutArg, double* clockSignalOut,
                            cdrOptional* diagnostics);

// Statistical step over an impulse matrix (rows x columns, column 1 the
// victim) on a record from Rx_DFECDR_createStatistical: impulseOut becomes
// the matrix after decision feedback (Mode != 0), and the tap weights, the
// phase [UI] and, where the pointers are not null, the clock time (0), the
// clock signal (1) and the diagnostics are written. With Mode 2 the taps
// cancel the pulse one to four symbols after the cursor, within the limits.
// When no cursor can be found (no crossing within the pulse, non-finite
// samples, a samples-per-symbol count the revision cannot convert) the phase
// is NaN, impulseOut is a copy of impulseIn and the taps keep their initial
// values. Returns false when an array could not be sized or the pulse
// conversion refused its work (see Rx_impulse2pulse); the outputs are then
// written as for a missing cursor. impulseOut may be impulseIn itself.
bool Rx_SystemCore_step_m(blk_DFECDR_Rx_T* obj, const dynArray_real_T* impulseIn,
                          dynArray_real_T* impulseOut, double tapWeightsOut[4], double* phaseOut,
                          double* clockTimeOutArg, double* clockSignalOut,
                          cdrOptional* diagnostics);
