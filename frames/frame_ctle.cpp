// Frame of rx_hcm_ctle_high: set-up of the CTLE, amplifier and DFE/CDR, the
// statistical flow on the impulse matrix (CTLE, then DFE/CDR) and the
// per-sample chain.
#include "frames/frame_ctle.h"

#include <cstring>

#include "frames/frame_common.h"

namespace frame_ctle {
namespace {

// False when the DFE/CDR's tables could not be allocated.
bool setUpTimeDomainBlocks(Model* model) {
  const Inputs_Rx_T* in = model->inputs;
  State_Rx_T* state = model->state;

  Rx_SystemCore_setup(&state->CTLE, in->SampleInterval);
  Rx_CTLE_resetImpl(&state->CTLE);
  Rx_SystemCore_setup_ia(&state->SaturatingAmplifier, kAmplifierLimit, kAmplifierGain);

  return Rx_DFECDR_create(&state->DFECDR, &Rx_DFECDR_revisionA, in->SymbolTime,
                          in->SampleInterval, in->Modulation);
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

  blk_DFECDR_Rx_T* dfe = &b->statisticalDFECDR;
  const bool dfeReady = Rx_DFECDR_createStatistical(
      dfe, &Rx_DFECDR_revisionA, in->SymbolTime, in->SampleInterval, in->Modulation,
      in->DFECDR_Mode, in->DFECDR_TapWeights, in->DFECDR_PhaseOffset);

  state->ConfigSelectOut = in->CTLE_ConfigSelect;
  state->AdaptedPhase = rtNaN;
  const bool done = shaped && ctleReady && dfeReady &&
                    Rx_SystemCore_step(ctle, M, E, &state->ConfigSelectOut) &&
                    Rx_SystemCore_step_m(dfe, E, E, state->AdaptedTapWeights,
                                         &state->AdaptedPhase, nullptr, nullptr, nullptr);
  if (done) Rx_finishImpulseOut(E, count, in->ImpulseIn, state->ImpulseOut);
  Rx_dynFreeStruct_blk_CTLE(ctle);
  Rx_dynFree_real_T(&E);
  Rx_dynFreeStruct_blk_DFECDR(dfe);
  Rx_dynFree_real_T(&M);
  return done;
}

void refreshDfecdrProperties(Model* model) {
  const Inputs_Rx_T* in = model->inputs;
  State_Rx_T* state = model->state;
  const DFECDRProperties_T props = Rx_DFECDR_properties(
      &Rx_DFECDR_revisionA, in->SymbolTime, in->SampleInterval, in->Modulation, in->DFECDR_Mode,
      state->AdaptedTapWeights, in->DFECDR_ReferenceOffset, in->DFECDR_PhaseOffset);
  Rx_DFECDR_writeProperties(&state->DFECDR, &props);
}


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
  dfecdr::TimelineLocals v;
  v.begin(dfe);
  ClockRecorder clock(model);
  bool pending = model->blockLoop.tapWeightsPending;
  const double lastIn = wave[count - 1];
  for (std::int64_t start = 0; start < count; start += kChunk) {
    const std::int64_t n = count - start < kChunk ? count - start : kChunk;
    frontEnd.run(wave + start, n);
    Rx_advanceDfecdr(dfe, v, clock, pending, state->AdaptedTapWeights, wave + start, n);
  }
  frontEnd.ctle.store(&state->CTLE);
  v.store(dfe);
  v.settlePhase(dfe);
  clock.finish(model);
  model->blockLoop.tapWeightsPending = pending;
  b->equalizedSample = frontEnd.equalized;
  b->zcEvent = clock.event;
  Rx_DFECDR_writeOutputs(dfe, state->AdaptedTapWeights, &state->AdaptedPhase, &b->clockTime,
                         &b->clockSignal, nullptr);
  *model->WaveIn = lastIn;
  model->outputs->WaveOut = wave[count - 1];
}

bool initialize(Model_Rx_T* base) {
  Model* model = Model::of(base);
  const std::int32_t count = Rx_beginInitialize(model);
  const bool ready = setUpTimeDomainBlocks(model);
  const bool done = runStatisticalFlow(model, count);
  Rx_finishInitialize(model);
  return done && ready;
}

void output(Model_Rx_T* base) {
  Model* model = Model::of(base);
  const Inputs_Rx_T* in = model->inputs;
  State_Rx_T* state = model->state;
  B_Rx_T* b = model->blockIO;

  Rx_CTLE_refreshProperties(&state->CTLE, in->CTLE_Mode, state->ConfigSelectOut);
  Rx_CTLE_stepImpl(&state->CTLE, *model->WaveIn, &b->equalizedSample, &state->ConfigSelectOut);
  b->equalizedSample += state->DC_Offset;
  b->equalizedSample = Rx_SaturatingAmplifier_step(&state->SaturatingAmplifier,
                                                   in->Amplifier_Mode, b->equalizedSample);
  refreshDfecdrProperties(model);
  Rx_DFECDR_stepImpl(&state->DFECDR, b->equalizedSample - state->DC_Offset,
                     &model->outputs->WaveOut, state->AdaptedTapWeights, &state->AdaptedPhase,
                     &b->clockTime, &b->clockSignal, nullptr);
  b->zcEvent = Rx_recordClockTime(model, b->clockSignal, b->clockTime);
  Rx_finishOutput(model);
}

}  // namespace
}  // namespace frame_ctle

const FrameVariant_T Rx_frameCtle = {
    &Rx_createFrameModel<frame_ctle::Model>, &frame_ctle::initialize, &frame_ctle::output,
    &Rx_runFrameSteps<frame_ctle::Model, &frame_ctle::runSteps>, &Rx_terminateFrameModel<frame_ctle::Model>};
