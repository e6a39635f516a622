// DFE/CDR: creation, setup, reset, property writes and the per-sample step.
// The timeline is in dfecdr_timeline.h, the statistical step in
// dfecdr_statistical.cpp, and what each revision does its own way in
// dfecdr_revision_a.cpp and dfecdr_revision_b.cpp.
#include "blocks/dfecdr/dfecdr.h"

#include "blocks/dfecdr/dfecdr_slicer.h"
#include "blocks/dfecdr/dfecdr_timeline.h"
#include "numeric/scalar.h"

namespace {

// ---- taps ------------------------------------------------------------------------

void scaleTapLimits(blk_DFECDR_Rx_T* obj) {
  for (int k = 0; k < 4; ++k) {
    obj->tapUpper[k] = obj->TapScale * obj->TapMax[k];
    obj->tapLower[k] = obj->TapScale * obj->TapMin[k];
  }
}

// Internal taps restart from the tap weights, unquantised.
void takeTapsOver(blk_DFECDR_Rx_T* obj) {
  for (int k = 0; k < 4; ++k) {
    obj->tapAccumulators[k] = obj->TapScale * obj->TapWeights[k];
    obj->appliedTaps[k] = obj->tapAccumulators[k];
  }
}

// Taps, limits and steps from the current properties, forgetting the
// decisions the feedback would apply.
void restartTaps(blk_DFECDR_Rx_T* obj) {
  for (int k = 0; k < 4; ++k) obj->decisionHistory[k] = 0.0;
  takeTapsOver(obj);
  scaleTapLimits(obj);
  for (int k = 0; k < 4; ++k) obj->tapStep[k] = obj->TapScale * obj->TapResolution;
}

// The first processing of changed properties restarts taps, limits, steps
// and the decision history; later ones only take the taps over.
void applyChangedProperties(blk_DFECDR_Rx_T* obj) {
  obj->propertiesChanged = false;
  if (obj->firstTuning) {
    obj->firstTuning = false;
    restartTaps(obj);
    return;
  }
  takeTapsOver(obj);
}

// ---- property writes -------------------------------------------------------------

// A write before setup is construction, not a change.
void markChanged(blk_DFECDR_Rx_T* obj) {
  if (obj->isSetUp == 1) obj->propertiesChanged = true;
}

// Plain comparison: unequal as doubles, so a NaN differs even from itself.
bool differsPlain(double stored, double value) { return !(stored == value); }
// NaN-aware comparison: as plain, but two NaNs are equal.
bool differsNanAware(double stored, double value) { return !Rx_isequaln(stored, value); }

// Stores value into field (which lies in obj) only when it differs.
template <bool (*Differs)(double, double)>
void writeProperty(blk_DFECDR_Rx_T* obj, double* field, double value) {
  if (!Differs(*field, value)) return;
  *field = value;
  markChanged(obj);
}

// Four-element property: written whole at the first element that differs.
template <bool (*Differs)(double, double)>
void writeProperty4(blk_DFECDR_Rx_T* obj, double field[4], const double value[4]) {
  for (int k = 0; k < 4; ++k) {
    if (Differs(field[k], value[k])) {
      for (int j = 0; j < 4; ++j) field[j] = value[j];
      markChanged(obj);
      return;
    }
  }
}

void writeTapWeightsProperty(blk_DFECDR_Rx_T* obj, const double value[4]) {
  if (!obj->revision->tapWeightsPerElement) {
    writeProperty4<differsNanAware>(obj, obj->TapWeights, value);
    return;
  }
  for (int k = 0; k < 4; ++k) writeProperty<differsNanAware>(obj, &obj->TapWeights[k], value[k]);
}

// Construction values: the revision's limits, the block constants and the
// timing. Stored directly: before setup nothing is a property change.
void construct(blk_DFECDR_Rx_T* obj, const DFECDRRevision_T* revision, double symbolTime,
               double sampleInterval, double modulation) {
  const double noTaps[4] = {0.0, 0.0, 0.0, 0.0};
  const DFECDRProperties_T p = Rx_DFECDR_properties(revision, symbolTime, sampleInterval,
                                                    modulation, 0.0, noTaps, 0.0, 0.0);
  obj->revision = revision;
  obj->isSetUp = 0;
  obj->AveragingSymbols = dfecdr::kAveragingSymbols;
  obj->CdrMode = dfecdr::kCdrMode;
  obj->firstTuning = true;
  for (int k = 0; k < 4; ++k) {
    obj->TapMin[k] = p.TapMin[k];
    obj->TapMax[k] = p.TapMax[k];
  }
  obj->AdaptGain = p.AdaptGain;
  obj->TapResolution = p.TapResolution;
  obj->CountLimit = p.CountLimit;
  obj->PhaseStep = p.PhaseStep;
  obj->SamplerHysteresis = p.SamplerHysteresis;
  obj->SymbolTime = p.SymbolTime;
  obj->SampleInterval = p.SampleInterval;
  obj->Modulation = p.Modulation;
}

// Construction, the slicer's tables and setup: a record ready for its reset.
// False when a table could not be allocated.
bool build(blk_DFECDR_Rx_T* obj, const DFECDRRevision_T* revision, double symbolTime,
           double sampleInterval, double modulation) {
  construct(obj, revision, symbolTime, sampleInterval, modulation);
  const bool created = revision->slicer->create(obj);
  Rx_SystemCore_setup(obj);
  return created;
}

}  // namespace

DFECDRProperties_T Rx_DFECDR_properties(const DFECDRRevision_T* revision, double symbolTime,
                                        double sampleInterval, double modulation, double mode,
                                        const double tapWeights[4], double referenceOffset,
                                        double phaseOffset) {
  DFECDRProperties_T p{};
  for (int k = 0; k < 4; ++k) {
    p.TapMin[k] = revision->TapMin[k];
    p.TapMax[k] = revision->TapMax[k];
    p.TapWeights[k] = tapWeights[k];
  }
  p.Mode = mode;
  p.ReferenceOffset = referenceOffset;
  p.PhaseOffset = phaseOffset;
  p.AdaptGain = dfecdr::kAdaptGain;
  p.TapResolution = dfecdr::kTapResolution;
  p.CountLimit = dfecdr::kCountLimit;
  p.PhaseStep = dfecdr::kPhaseStep;
  p.SamplerHysteresis = dfecdr::kSamplerHysteresis;
  p.SymbolTime = symbolTime;
  p.SampleInterval = sampleInterval;
  p.Modulation = modulation;
  return p;
}

// ---- life cycle ----------------------------------------------------------------

bool Rx_DFECDR_create(blk_DFECDR_Rx_T* obj, const DFECDRRevision_T* revision, double symbolTime,
                      double sampleInterval, double modulation) {
  const bool built = build(obj, revision, symbolTime, sampleInterval, modulation);
  return Rx_DFECDR_resetImpl(obj) && built;
}

bool Rx_DFECDR_createStatistical(blk_DFECDR_Rx_T* obj, const DFECDRRevision_T* revision,
                                 double symbolTime, double sampleInterval, double modulation,
                                 double mode, const double tapWeights[4], double phaseOffset) {
  const bool built = build(obj, revision, symbolTime, sampleInterval, modulation);
  obj->Mode = mode;
  for (int k = 0; k < 4; ++k) obj->TapWeights[k] = tapWeights[k];
  obj->PhaseOffset = phaseOffset;
  return Rx_DFECDR_resetImpl(obj) && built;
}

void Rx_dynFreeStruct_blk_DFECDR(blk_DFECDR_Rx_T* obj) {
  Rx_dynFree_real_T(&obj->levels);
  Rx_dynFree_real_T(&obj->symbols);
  Rx_dynFree_real_T(&obj->thresholds);
}

// Setup leaves Mode, the offsets and the tap weights at 0; the frame writes
// the real values before the first step, and that step rebuilds the taps.
void Rx_SystemCore_setup(blk_DFECDR_Rx_T* obj) {
  obj->isSetUp = 1;
  obj->Mode = 0.0;
  obj->ReferenceOffset = 0.0;
  obj->PhaseOffset = 0.0;
  obj->TapScale = obj->revision->TapScale;
  for (int k = 0; k < 4; ++k) {
    obj->TapWeights[k] = 0.0;
    obj->decisionHistory[k] = 0.0;
    obj->tapAccumulators[k] = 0.0 * obj->TapScale;
    obj->appliedTaps[k] = 0.0 * obj->TapScale;
  }
  scaleTapLimits(obj);
  obj->propertiesChanged = false;
}

// No sample taken, the first edge on the second call, the first data instant
// half a symbol ahead.
bool Rx_DFECDR_resetImpl(blk_DFECDR_Rx_T* obj) {
  obj->clockTimeOut = 0.0;
  obj->samplesPerSymbol = rt_roundd_snf(obj->SymbolTime / obj->SampleInterval);
  obj->dataCountdown = obj->samplesPerSymbol / 2.0;
  obj->decision = 0.0;
  obj->voteCount = 0.0;
  obj->dataSample = 0.0;
  obj->edgeSample = 0.0;
  obj->clockState = 1.0;
  obj->phaseTime = obj->SymbolTime / 2.0;
  obj->sampleIndex = 0.0;
  obj->edgeCountdown = 0.0;
  obj->edgeSign = 0.0;
  obj->previousOutput = 0.0;
  obj->voteThreshold = 2.0;
  obj->previousDecision = 0.0;
  obj->averagingLength = obj->samplesPerSymbol * obj->AveragingSymbols;
  const bool ok = obj->revision->slicer->reset(obj);
  obj->amplitude = 0.333;
  obj->innerLevel = 0.3;
  obj->outerLevel = 0.4;
  restartTaps(obj);
  return ok;
}

// ---- property writes -------------------------------------------------------------

void Rx_DFECDR_writeProperties(blk_DFECDR_Rx_T* obj, const DFECDRProperties_T* p) {
  writeProperty4<differsPlain>(obj, obj->TapMin, p->TapMin);
  writeProperty4<differsPlain>(obj, obj->TapMax, p->TapMax);
  writeProperty<differsPlain>(obj, &obj->AdaptGain, p->AdaptGain);
  writeProperty<differsPlain>(obj, &obj->TapResolution, p->TapResolution);
  writeProperty<differsPlain>(obj, &obj->CountLimit, p->CountLimit);
  writeProperty<differsPlain>(obj, &obj->PhaseStep, p->PhaseStep);
  writeProperty<differsPlain>(obj, &obj->SamplerHysteresis, p->SamplerHysteresis);
  writeProperty<differsPlain>(obj, &obj->SymbolTime, p->SymbolTime);
  writeProperty<differsPlain>(obj, &obj->SampleInterval, p->SampleInterval);
  writeProperty<differsPlain>(obj, &obj->Modulation, p->Modulation);
  writeProperty<differsNanAware>(obj, &obj->Mode, p->Mode);
  writeTapWeightsProperty(obj, p->TapWeights);
  writeProperty<differsNanAware>(obj, &obj->ReferenceOffset, p->ReferenceOffset);
  writeProperty<differsNanAware>(obj, &obj->PhaseOffset, p->PhaseOffset);
}

bool Rx_DFECDR_takeTapWeightsOver(blk_DFECDR_Rx_T* obj, const double tapWeights[4]) {
  writeTapWeightsProperty(obj, tapWeights);
  if (!obj->propertiesChanged) return false;
  applyChangedProperties(obj);
  return true;
}

// ---- steps -------------------------------------------------------------------------

void Rx_DFECDR_stepImpl(blk_DFECDR_Rx_T* obj, double x, double* output, double tapWeightsOut[4],
                        double* phaseOut, double* clockTimeOutArg, double* clockSignalOut,
                        cdrOptional* diagnostics) {
  if (obj->propertiesChanged) applyChangedProperties(obj);
  *output = dfecdr::advanceTimeline(obj, x);
  Rx_DFECDR_writeOutputs(obj, tapWeightsOut, phaseOut, clockTimeOutArg, clockSignalOut,
                         diagnostics);
}

void Rx_DFECDR_writeOutputs(blk_DFECDR_Rx_T* obj, double tapWeightsOut[4], double* phaseOut,
                            double* clockTimeOutArg, double* clockSignalOut,
                            cdrOptional* diagnostics) {
  const double phase = obj->phaseTime / obj->SymbolTime;
  *phaseOut = phase;
  *clockTimeOutArg = obj->clockTimeOut;
  *clockSignalOut = obj->clockState;
  if (diagnostics != nullptr) obj->revision->slicer->report(obj, phase, diagnostics);
  dfecdr::writeTapWeights(obj, tapWeightsOut);
}

void Rx_DFECDR_writeDiagnosticHead(const blk_DFECDR_Rx_T* obj, double phase,
                                   double upperThreshold, cdrOptional* d) {
  d->phase = phase;
  d->symbol = obj->decision;
  d->dataVoltage = obj->dataSample;
  d->upperThreshold = upperThreshold;
  d->edgeVoltage = obj->edgeSample;
  d->countdown = obj->dataCountdown;
  d->votes = obj->voteCount;
  d->innerLevel = obj->innerLevel;
  d->outerLevel = obj->outerLevel;
  d->amplitude = obj->amplitude;
}
