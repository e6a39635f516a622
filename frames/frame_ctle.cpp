// Frame of rx_hcm_ctle_high: set-up of the CTLE, amplifier and DFE/CDR, the
// statistical flow on the impulse matrix (CTLE, then DFE/CDR) and the
// per-sample chain.
#include "frames/frame_ctle.h"

#include <cstring>

#include "frames/frame_common.h"
#include "platform/mapped_memory.h"

#include "frames/frame_accessors.inc"

namespace {

// False when the DFE/CDR's tables could not be allocated.
bool setUpTimeDomainBlocks(Model_Rx_T* model) {
  const Inputs_Rx_T* in = model->inputs;
  State_Rx_T* state = model->state;

  blk_CTLE_Rx_T* ctle = &state->CTLE;
  ctle->latchPending = true;
  ctle->isSetUp = 0;
  ctle->SymbolTime = in->SymbolTime;
  ctle->SampleInterval = in->SampleInterval;
  ctle->timingCurrent = false;
  Rx_SystemCore_setup(ctle);
  std::memset(ctle->inputHistory, 0, sizeof ctle->inputHistory);
  std::memset(ctle->outputHistory, 0, sizeof ctle->outputHistory);
  std::memset(ctle->cascadeState, 0, sizeof ctle->cascadeState);

  blk_SaturatingAmplifier_Rx_T* amplifier = &state->SaturatingAmplifier;
  amplifier->isSetUp = 0;
  amplifier->Limit = kAmplifierLimit;
  amplifier->LinearGain = kAmplifierGain;
  Rx_SystemCore_setup_ia(amplifier);

  return Rx_DFECDR_create(&state->DFECDR, &Rx_DFECDR_revisionA, in->SymbolTime,
                          in->SampleInterval, in->Modulation);
}

// CTLE over every column (choosing the configuration), then the DFE/CDR
// adaptation; the equalised matrix goes to ImpulseOut. When the matrix views
// allow it, the CTLE reads the matrix where it was received and writes into
// ImpulseOut, where the DFE/CDR then works in place. False when a working
// array could not be allocated.
bool runStatisticalFlow(Model_Rx_T* model, std::int32_t count) {
  Inputs_Rx_T* in = model->inputs;
  State_Rx_T* state = model->state;
  B_Rx_T* b = model->blockIO;
  dynArray_real_T* M = nullptr;
  dynArray_real_T* E = nullptr;
  bool shaped = Rx_matrixView(in->ImpulseIn, in->RowSize, in->Aggressors, false, &M) &&
                Rx_matrixView(state->ImpulseOut, in->RowSize, in->Aggressors, true, &E);
  if (!shaped) {
    Rx_dynFree_real_T(&M);
    Rx_dynFree_real_T(&E);
    shaped = Rx_reshapeImpulse(in->ImpulseIn, in->RowSize, in->Aggressors, &M) &&
             Rx_dynInit_real_T(&E, 2);
  }

  blk_CTLE_Rx_j_T* ctle = &b->statisticalCTLE;
  const bool ctleReady = Rx_dynInitStruct_blk_CTLE(ctle);
  ctle->isSetUp = 0;
  ctle->SampleInterval = in->SampleInterval;
  ctle->SymbolTime = in->SymbolTime;
  ctle->Mode = in->CTLE_Mode;
  ctle->ConfigSelect = in->CTLE_ConfigSelect;
  ctle->stepReady = false;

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

void refreshDfecdrProperties(Model_Rx_T* model) {
  const Inputs_Rx_T* in = model->inputs;
  State_Rx_T* state = model->state;
  const DFECDRProperties_T props = Rx_DFECDR_properties(
      &Rx_DFECDR_revisionA, in->SymbolTime, in->SampleInterval, in->Modulation, in->DFECDR_Mode,
      state->AdaptedTapWeights, in->DFECDR_ReferenceOffset, in->DFECDR_PhaseOffset);
  Rx_DFECDR_writeProperties(&state->DFECDR, &props);
}

}  // namespace

Model_Rx_T* Rx() {
  Model_Rx_T* model = Rx_allocateModel<Model_Rx_T>();
  if (model != nullptr && model->WaveIn != nullptr) *model->WaveIn = 0.0;
  if (model != nullptr && model->outputs != nullptr) model->outputs->WaveOut = 0.0;
  return model;
}

bool Rx_initialize(Model_Rx_T* model) {
  const Inputs_Rx_T* in = model->inputs;
  // Only the meaningful values are copied: the rest of the buffers is never
  // read back, and leaving it untouched keeps its pages unmapped.
  const std::int32_t count = Rx_impulseValueCount(in->RowSize, in->Aggressors);
  Rx_prefault(model->state->ImpulseOut, static_cast<std::size_t>(count) * sizeof(double));
  model->prevZCSigState->clockSignal = kZcUninitialized;
  const bool ready = setUpTimeDomainBlocks(model);
  const bool done = runStatisticalFlow(model, count);
  B_Rx_T* b = model->blockIO;
  b->propertiesCurrent = false;
  b->refreshEveryStep = rtIsNaN(in->SymbolTime) || rtIsNaN(in->SampleInterval) ||
                        rtIsNaN(in->Modulation);
  b->tapWeightsPending = true;
  return done && ready;
}

void Rx_output(Model_Rx_T* model) {
  const Inputs_Rx_T* in = model->inputs;
  State_Rx_T* state = model->state;
  B_Rx_T* b = model->blockIO;

  Rx_CTLE_refreshProperties(&state->CTLE, in->SymbolTime, in->SampleInterval, in->CTLE_Mode,
                            state->ConfigSelectOut);
  Rx_CTLE_stepImpl(&state->CTLE, *model->WaveIn, &b->equalizedSample, &state->ConfigSelectOut);
  b->equalizedSample += state->DC_Offset;
  b->equalizedSample = Rx_SaturatingAmplifier_output(&state->SaturatingAmplifier,
                                                     in->Amplifier_Mode, b->equalizedSample);
  refreshDfecdrProperties(model);
  Rx_DFECDR_stepImpl(&state->DFECDR, b->equalizedSample - state->DC_Offset,
                     &model->outputs->WaveOut, state->AdaptedTapWeights, &state->AdaptedPhase,
                     &b->clockTime, &b->clockSignal, nullptr);
  b->zcEvent = Rx_recordClockTime(model, b->clockSignal, b->clockTime);
  b->propertiesCurrent = true;
  b->tapWeightsPending = true;
}

namespace {

// The time-domain CTLE's direct form I with its coefficients and histories
// in locals; the same operations as Rx_CTLE_stepImpl in Modes 1 and 2 once
// Mode 2 has latched its configuration (the first step does that).
struct CtleLocals {
  bool filter;  // Mode != 0
  double b0, b1, b2, a1, a2;
  double x0, x1, x2;  // inputHistory
  double y1, y2;      // outputHistory

  explicit CtleLocals(const blk_CTLE_Rx_T* c)
      : filter(c->Mode != 0.0),
        b0(c->numerator[0]), b1(c->numerator[1]), b2(c->numerator[2]),
        a1(c->denominator[0]), a2(c->denominator[1]),
        x0(c->inputHistory[0]), x1(c->inputHistory[1]), x2(c->inputHistory[2]),
        y1(c->outputHistory[0]), y2(c->outputHistory[1]) {}

  __attribute__((always_inline)) double step(double in) {
    if (!filter) return in;
    x2 = x1;
    x1 = x0;
    x0 = in;
    const double y = ((b0 * x0 + b1 * x1) + b2 * x2) - (a1 * y1 + a2 * y2);
    y2 = y1;
    y1 = y;
    return y;
  }

  void store(blk_CTLE_Rx_T* c) const {
    c->inputHistory[0] = x0;
    c->inputHistory[1] = x1;
    c->inputHistory[2] = x2;
    c->outputHistory[0] = y1;
    c->outputHistory[1] = y2;
  }
};

// CTLE, plus the DC offset, amplifier, minus the offset: the DFE/CDR's input.
struct FrontEnd {
  CtleLocals ctle;
  const blk_SaturatingAmplifier_Rx_T* amplifier;
  bool amplify;       // amplifier Mode 1
  double dcOffset;    // [V]
  double equalized;   // amplifier output of the latest sample [V]

  // Each sample of w, in place, becomes the DFE/CDR's input. Nothing here
  // depends on the DFE/CDR, so a block runs through this stage first.
  void run(double* w, std::int64_t n) {
    FrontEnd f = *this;  // locals: stores to w could alias the members
    if (f.ctle.filter && f.amplify && f.amplifier->gridStrictlyRising != 0) {
      for (std::int64_t i = 0; i < n; ++i) {  // the shipped configuration, unbranched
        f.equalized = f.ctle.step(w[i]) + f.dcOffset;
        f.equalized = Rx_SaturatingAmplifier_lookupDirect(f.amplifier, f.equalized);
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
void runSteps(Model_Rx_T* model, double* wave, std::int64_t count) {
  constexpr std::int64_t kChunk = 2048;  // samples per pass, kept in the first-level cache
  State_Rx_T* state = model->state;
  B_Rx_T* b = model->blockIO;
  blk_DFECDR_Rx_T* dfe = &state->DFECDR;
  const blk_SaturatingAmplifier_Rx_T* amplifier = &state->SaturatingAmplifier;
  FrontEnd frontEnd{CtleLocals(&state->CTLE), amplifier, amplifier->Mode == 1.0,
                    state->DC_Offset, 0.0};
  dfecdr::TimelineLocals v;
  v.begin(dfe);
  ClockRecorder clock(model);
  bool pending = b->tapWeightsPending;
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
  b->tapWeightsPending = pending;
  b->equalizedSample = frontEnd.equalized;
  b->zcEvent = clock.event;
  Rx_DFECDR_writeOutputs(dfe, state->AdaptedTapWeights, &state->AdaptedPhase, &b->clockTime,
                         &b->clockSignal, nullptr);
  *model->WaveIn = lastIn;
  model->outputs->WaveOut = wave[count - 1];
}

}  // namespace

void Rx_outputBlock(Model_Rx_T* model, double* wave, std::int64_t count) {
  const std::int64_t done = Rx_fullRefreshSteps(model, wave, count);
  if (done < count) runSteps(model, wave + done, count - done);
}

void Rx_terminate(Model_Rx_T* model) {
  if (model != nullptr && model->state != nullptr)
    Rx_dynFreeStruct_blk_DFECDR(&model->state->DFECDR);
  Rx_releaseModel(model);
}
