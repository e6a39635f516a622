// Frame of rx_hcm_ctle_high: set-up of the CTLE, amplifier and DFE/CDR, the
// statistical flow on the impulse matrix (CTLE, then DFE/CDR) and the
// per-sample chain.
#include "frames/frame_ctle.h"

#include <cstring>

#include "blocks/dfecdr/dfecdr_common.h"
#include "blocks/dfecdr/dfecdr_constants.h"
#include "frames/frame_common.h"

const ConstP_Rx_T Rx_ConstP = {
    {-0.2, -0.1, -0.1, -0.1},  // TapLowerLimits
    {0.2, 0.1, 0.1, 0.1},      // TapUpperLimits
};

namespace frame_ctle {
namespace {

// False when the DFE/CDR's tables could not be allocated.
bool setUpTimeDomainBlocks(Model* model) {
  const Inputs_Rx_T* in = model->inputs;
  State_Rx_T* state = model->state;

  Rx_SystemCore_setup(&state->CTLE, in->SampleInterval);
  Rx_CTLE_resetImpl(&state->CTLE);
  Rx_SystemCore_setup_ia(&state->SaturatingAmplifier, kAmplifierLimit, kAmplifierGain);

  dfecdr_a::blk_DFECDR_Rx_T* dfe = &state->DFECDR;
  const bool created = dfecdr_a::Rx_dynInitStruct_blk_DFECDR(dfe);
  dfecdr_a::Rx_DFECDR_construct(dfe, in->SymbolTime, in->SampleInterval, in->Modulation);
  dfecdr_a::Rx_SystemCore_setup_i(dfe);
  const bool reset = created && dfecdr_a::Rx_DFECDR_resetImpl(dfe);
  return reset;
}

// CTLE over every column (choosing the configuration), then the DFE/CDR
// adaptation; the equalised matrix goes to ImpulseOut. When the matrix views
// allow it, the CTLE reads the matrix where it was received and writes into
// ImpulseOut, where the DFE/CDR then works in place. False when a working
// array could not be allocated.
bool runStatisticalFlow(Model* model, std::int32_t count) {
  Inputs_Rx_T* in = model->inputs;
  State_Rx_T* state = model->state;
  B_Rx_T* b = model->blockIO;
  dynArray_real_T* M = nullptr;
  dynArray_real_T* E = nullptr;
  const bool shaped = Rx_statisticalMatrices(model, &M, &E);

  blk_CTLE_Rx_j_T* ctle = &b->statisticalCTLE;
  const bool ctleReady = Rx_dynInitStruct_blk_CTLE(ctle, in->SymbolTime, in->SampleInterval,
                                                   in->CTLE_Mode, in->CTLE_ConfigSelect);

  dfecdr_a::blk_DFECDR_Rx_m_T* dfe = &b->statisticalDFECDR;
  const bool dfeReady = dfecdr_a::Rx_dynInitStruct_blk_DFECDR1(dfe);
  dfecdr_a::Rx_DFECDR_construct_m(dfe, in->SymbolTime, in->SampleInterval, in->Modulation,
                                  in->DFECDR_Mode, in->DFECDR_TapWeights,
                                  in->DFECDR_PhaseOffset);

  state->ConfigSelectOut = in->CTLE_ConfigSelect;
  state->AdaptedPhase = rtNaN;
  const bool done = shaped && ctleReady && dfeReady &&
                    Rx_SystemCore_step(ctle, M, E, &state->ConfigSelectOut) &&
                    dfecdr_a::Rx_SystemCore_step_m(dfe, E, E, state->AdaptedTapWeights,
                                                   &state->AdaptedPhase, &b->statisticalClockTime,
                                                   &b->statisticalClockSignal,
                                                   &b->cdrStatisticalDiagnostics);
  if (done) Rx_finishImpulseOut(E, count, in->ImpulseIn, state->ImpulseOut);
  Rx_dynFreeStruct_blk_CTLE(ctle);
  Rx_dynFree_real_T(&E);
  dfecdr_a::Rx_dynFreeStruct_blk_DFECDR1(dfe);
  Rx_dynFree_real_T(&M);
  return done;
}

void refreshDfecdrProperties(Model* model) {
  const Inputs_Rx_T* in = model->inputs;
  State_Rx_T* state = model->state;
  dfecdr_a::DFECDRProperties_T props;
  std::memcpy(props.TapMin, Rx_ConstP.TapLowerLimits, sizeof props.TapMin);
  std::memcpy(props.TapMax, Rx_ConstP.TapUpperLimits, sizeof props.TapMax);
  props.AdaptGain = dfecdr_common::kAdaptGain;
  props.TapResolution = dfecdr_common::kTapResolution;
  props.CountLimit = dfecdr_common::kCountLimit;
  props.PhaseStep = dfecdr_common::kPhaseStep;
  props.SamplerHysteresis = dfecdr_common::kSamplerHysteresis;
  props.SymbolTime = in->SymbolTime;
  props.SampleInterval = in->SampleInterval;
  props.Modulation = in->Modulation;
  props.Mode = in->DFECDR_Mode;
  std::memcpy(props.TapWeights, state->AdaptedTapWeights, sizeof props.TapWeights);
  props.ReferenceOffset = in->DFECDR_ReferenceOffset;
  props.PhaseOffset = in->DFECDR_PhaseOffset;
  dfecdr_a::Rx_DFECDR_writeProperties(&state->DFECDR, &props);
}


using dfecdr_a::blk_DFECDR_Rx_T;
constexpr auto advance =
    &dfecdr_common::advanceLocals<blk_DFECDR_Rx_T, &dfecdr_a::Rx_DFECDR_dataInstant>;

// CTLE, plus the DC offset, amplifier, minus the offset: the DFE/CDR's input.
struct FrontEnd {
  CtleLocals ctle;
  const blk_SaturatingAmplifier_Rx_T* amplifier;
  bool amplify;       // amplifier Mode 1
  double dcOffset;    // [V]
  double equalized;   // amplifier output of the latest sample [V]

  // Each sample of w, in place, becomes the DFE/CDR's input. Nothing here
  // depends on the DFE/CDR, so a block runs through this stage first.
  // Kept out of line: inlined into the block loop, the filter's coefficients
  // and histories would share registers with the DFE/CDR's and be spilled.
  __attribute__((noinline)) void run(double* w, std::int64_t n) {
    FrontEnd f = *this;  // locals: stores to w could alias the members
    if (f.ctle.filter && f.amplify && Rx_SaturatingAmplifier_hasDirectLookup(f.amplifier)) {
      // The shipped configuration: two samples per turn, so that their lookups overlap.
      const SaturatingAmplifierLookup lookup(f.amplifier);
      std::int64_t i = 0;
      for (; i + 1 < n; i += 2) {
        const double e0 = f.ctle.step(w[i]) + f.dcOffset;
        const double e1 = f.ctle.step(w[i + 1]) + f.dcOffset;
        double a0;
        lookup.pair(e0, e1, &a0, &f.equalized);
        w[i] = a0 - f.dcOffset;
        w[i + 1] = f.equalized - f.dcOffset;
      }
      if (i < n) {
        f.equalized = lookup.one(f.ctle.step(w[i]) + f.dcOffset);
        w[i] = f.equalized - f.dcOffset;
      }
    } else {
      for (std::int64_t i = 0; i < n; ++i) {
        f.equalized = f.ctle.step(w[i]) + f.dcOffset;
        if (f.amplify) f.equalized = Rx_SaturatingAmplifier_apply(f.amplifier, f.equalized);
        w[i] = f.equalized - f.dcOffset;
      }
    }
    *this = f;
  }
};

// The property writes a step needs once the others hold their inputs: the
// tap weights of the previous step. Returns whether the taps were taken over
// (the locals then hold them).
bool takeTapWeightsOver(State_Rx_T* state, dfecdr_common::TimelineLocals* v) {
  blk_DFECDR_Rx_T* dfe = &state->DFECDR;
  dfecdr_a::Rx_DFECDR_setTapWeights(dfe, state->AdaptedTapWeights);
  if (!dfe->propertiesChanged) return false;
  dfecdr_a::Rx_DFECDR_processChangedProperties(dfe);
  v->loadTaps(dfe);
  return true;
}

// Steps after the first, a chunk at a time: CTLE, DC offset and amplifier
// over the chunk, then the DFE/CDR with its timeline in locals. CTLE,
// amplifier and the DFE/CDR's other properties hold their inputs, and
// ConfigSelectOut keeps its value; the outputs and diagnostics that only the
// end of the block reads are written once, from the last step.
void runSteps(Model* model, double* wave, std::int64_t count) {
  constexpr std::int64_t kChunk = 2048;  // samples per pass, kept in the first-level cache
  State_Rx_T* state = model->state;
  B_Rx_T* b = model->blockIO;
  blk_DFECDR_Rx_T* dfe = &state->DFECDR;
  const blk_SaturatingAmplifier_Rx_T* amplifier = &state->SaturatingAmplifier;
  FrontEnd frontEnd{CtleLocals(&state->CTLE), amplifier,
                    Rx_SaturatingAmplifier_isApplied(amplifier), state->DC_Offset, 0.0};
  dfecdr_common::TimelineLocals v;
  v.begin(dfe);
  ClockRecorder clock(model);
  bool pending = model->blockLoop.tapWeightsPending;
  const double lastIn = wave[count - 1];
  for (std::int64_t start = 0; start < count; start += kChunk) {
    const std::int64_t n = count - start < kChunk ? count - start : kChunk;
    frontEnd.run(wave + start, n);
    Rx_advanceDfecdr(
        dfe, v, clock, pending, state->AdaptedTapWeights, wave + start, n,
        [&](double x, unsigned* fired) { return advance(dfe, v, x, fired); },
        [&]() { return takeTapWeightsOver(state, &v); });
  }
  frontEnd.ctle.store(&state->CTLE);
  v.store(dfe);
  v.settlePhase(dfe);
  clock.finish(model);
  model->blockLoop.tapWeightsPending = pending;
  b->equalizedSample = frontEnd.equalized;
  b->zcEvent = clock.event;
  dfecdr_a::Rx_DFECDR_writeOutputs(dfe, state->AdaptedTapWeights, &state->AdaptedPhase,
                                   &b->clockTime, &b->clockSignal, &b->cdrDiagnostics);
  *model->WaveIn = lastIn;
  model->outputs->WaveOut = wave[count - 1];
}

}  // namespace
}  // namespace frame_ctle

using frame_ctle::Model;

Model_Rx_T* Rx() { return Rx_createModel<Model>(); }

bool Rx_initialize(Model_Rx_T* base) {
  Model* model = Model::of(base);
  const std::int32_t count = Rx_beginInitialize(model);
  const bool ready = frame_ctle::setUpTimeDomainBlocks(model);
  const bool done = frame_ctle::runStatisticalFlow(model, count);
  Rx_finishInitialize(model);
  return done && ready;
}

void Rx_output(Model_Rx_T* base) {
  Model* model = Model::of(base);
  const frame_ctle::Inputs_Rx_T* in = model->inputs;
  frame_ctle::State_Rx_T* state = model->state;
  frame_ctle::B_Rx_T* b = model->blockIO;

  Rx_CTLE_refreshProperties(&state->CTLE, in->CTLE_Mode, state->ConfigSelectOut);
  Rx_CTLE_stepImpl(&state->CTLE, *model->WaveIn, &b->equalizedSample, &state->ConfigSelectOut);
  b->equalizedSample += state->DC_Offset;
  b->equalizedSample = Rx_SaturatingAmplifier_step(&state->SaturatingAmplifier,
                                                   in->Amplifier_Mode, b->equalizedSample);
  frame_ctle::refreshDfecdrProperties(model);
  dfecdr_a::Rx_DFECDR_stepImpl(&state->DFECDR, b->equalizedSample - state->DC_Offset,
                               &model->outputs->WaveOut, state->AdaptedTapWeights,
                               &state->AdaptedPhase, &b->clockTime, &b->clockSignal,
                               &b->cdrDiagnostics);
  b->zcEvent = Rx_recordClockTime(model, b->clockSignal, b->clockTime);
  Rx_finishOutput(model);
}

void Rx_runSteps(Model_Rx_T* model, double* wave, std::int64_t count) {
  frame_ctle::runSteps(Model::of(model), wave, count);
}

void Rx_terminate(Model_Rx_T* base) {
  Model* model = Model::of(base);
  if (model != nullptr && model->state != nullptr)
    dfecdr_a::Rx_dynFreeStruct_blk_DFECDR(&model->state->DFECDR);
  Rx_releaseModel(model);
}
