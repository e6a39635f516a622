// Frame of the DFE-only models: set-up, the statistical flow on the impulse
// matrix and the per-sample chain, around the DFE/CDR of revision B.
#include "frames/frame_dfe.h"

#include <cstring>

#include "blocks/dfecdr/dfecdr_common.h"
#include "frames/frame_common.h"
#include "platform/mapped_memory.h"

const ConstP_Rx_T Rx_ConstP = {
    {-0.095, -0.025, -0.02, -0.015},  // TapLowerLimits
    {0.0, 0.025, 0.025, 0.015},       // TapUpperLimits
};

#include "frames/frame_accessors.inc"

Model_Rx_T* Rx() {
  Model_Rx_T* model = Rx_allocateModel<Model_Rx_T>();
  if (model != nullptr && model->WaveIn != nullptr) *model->WaveIn = 0.0;
  if (model != nullptr && model->outputs != nullptr) model->outputs->WaveOut = 0.0;
  return model;
}

namespace {

void setUpTimeDomainBlock(Model_Rx_T* model) {
  const Inputs_Rx_T* in = model->inputs;
  dfecdr_b::blk_DFECDR_Rx_T* dfe = &model->state->DFECDR;
  dfecdr_b::Rx_DFECDR_construct(dfe, in->SymbolTime, in->SampleInterval, in->Modulation);
  dfecdr_b::Rx_SystemCore_setup(dfe);
  dfecdr_b::Rx_DFECDR_resetImpl(dfe);
}

// Adapts the DFE/CDR on the impulse matrix as received and leaves the
// equalised matrix in ImpulseOut, computed there directly when the matrix
// views allow it. False when a working array could not be allocated.
bool runStatisticalFlow(Model_Rx_T* model, std::int32_t count) {
  Inputs_Rx_T* in = model->inputs;
  State_Rx_T* state = model->state;
  dynArray_real_T* M = nullptr;
  dynArray_real_T* E = nullptr;
  bool done = false;
  state->AdaptedPhase = rtNaN;
  bool ready = Rx_matrixView(in->ImpulseIn, in->RowSize, in->Aggressors, false, &M) &&
               Rx_matrixView(state->ImpulseOut, in->RowSize, in->Aggressors, true, &E);
  if (!ready) {
    Rx_dynFree_real_T(&M);
    Rx_dynFree_real_T(&E);
    ready = Rx_reshapeImpulse(in->ImpulseIn, in->RowSize, in->Aggressors, &M) &&
            Rx_dynInit_real_T(&E, 2);
  }
  if (ready) {
    dfecdr_b::blk_DFECDR_Rx_n_T* stat = &model->blockIO->statisticalDFECDR;
    dfecdr_b::Rx_DFECDR_construct(stat, in->SymbolTime, in->SampleInterval, in->Modulation,
                                  in->DFECDR_PhaseOffset, in->DFECDR_Mode,
                                  in->DFECDR_TapWeights);
    stat->firstTuning = true;
    done = dfecdr_b::Rx_SystemCore_step_n(stat, M, E, state->AdaptedTapWeights,
                                          &state->AdaptedPhase,
                                          &model->blockIO->statisticalSignals);
    if (done) Rx_finishImpulseOut(E, count, in->ImpulseIn, state->ImpulseOut);
  }
  Rx_dynFree_real_T(&M);
  Rx_dynFree_real_T(&E);
  return done;
}

}  // namespace

bool Rx_initialize(Model_Rx_T* model) {
  const Inputs_Rx_T* in = model->inputs;
  // Only the meaningful values are copied: the rest of the buffers is never
  // read back, and leaving it untouched keeps its pages unmapped.
  const std::int32_t count = Rx_impulseValueCount(in->RowSize, in->Aggressors);
  Rx_prefault(model->state->ImpulseOut, static_cast<std::size_t>(count) * sizeof(double));
  model->prevZCSigState->clockSignal = kZcUninitialized;
  setUpTimeDomainBlock(model);
  const bool done = runStatisticalFlow(model, count);
  B_Rx_T* b = model->blockIO;
  b->propertiesCurrent = false;
  b->refreshEveryStep = rtIsNaN(in->SymbolTime) || rtIsNaN(in->SampleInterval) ||
                        rtIsNaN(in->Modulation);
  b->tapWeightsPending = true;
  return done;
}

void Rx_output(Model_Rx_T* model) {
  const Inputs_Rx_T* in = model->inputs;
  State_Rx_T* state = model->state;
  B_Rx_T* b = model->blockIO;
  dfecdr_b::Rx_DFECDR_refreshProperties(&state->DFECDR, Rx_ConstP.TapLowerLimits,
                                        Rx_ConstP.TapUpperLimits, in->SymbolTime,
                                        in->SampleInterval, in->Modulation);
  std::memcpy(b->tapWeightsIn, state->AdaptedTapWeights, sizeof b->tapWeightsIn);
  double clockTime = 0.0;
  dfecdr_b::Rx_SystemCore_step(&state->DFECDR, *model->WaveIn, in->DFECDR_Mode, b->tapWeightsIn,
                               in->DFECDR_ReferenceOffset, in->DFECDR_PhaseOffset,
                               &model->outputs->WaveOut, state->AdaptedTapWeights,
                               &state->AdaptedPhase, &clockTime, &b->clockSignal, &b->threshold);
  Rx_recordClockTime(model, b->clockSignal, clockTime);
  b->propertiesCurrent = true;
  b->tapWeightsPending = true;
}

namespace {

using dfecdr_b::blk_DFECDR_Rx_T;
constexpr auto advance =
    &dfecdr_common::advanceLocals<blk_DFECDR_Rx_T, &dfecdr_b::Rx_DFECDR_dataInstant>;

// The property writes a step needs once the others hold their inputs: the
// tap weights of the previous step, element by element. Returns whether the
// taps were taken over (the locals then hold them).
bool takeTapWeightsOver(Model_Rx_T* model, dfecdr_common::TimelineLocals* v) {
  State_Rx_T* state = model->state;
  B_Rx_T* b = model->blockIO;
  blk_DFECDR_Rx_T* dfe = &state->DFECDR;
  std::memcpy(b->tapWeightsIn, state->AdaptedTapWeights, sizeof b->tapWeightsIn);
  for (int k = 0; k < 4; ++k) dfecdr_b::Rx_DFECDR_setPropertyN(dfe, &dfe->TapWeights[k], b->tapWeightsIn[k]);
  if (!dfe->propertiesChanged) return false;
  dfecdr_b::Rx_DFECDR_processChangedProperties(dfe);
  v->loadTaps(dfe);
  return true;
}

// Steps after the first: the DFE/CDR with its timeline in locals; the
// outputs that only the end of the block reads are written once.
void runSteps(Model_Rx_T* model, double* wave, std::int64_t count) {
  State_Rx_T* state = model->state;
  B_Rx_T* b = model->blockIO;
  blk_DFECDR_Rx_T* dfe = &state->DFECDR;
  dfecdr_common::TimelineLocals v;
  v.begin(dfe);
  ClockRecorder clock(model);
  bool pending = b->tapWeightsPending;
  const double lastIn = wave[count - 1];
  Rx_advanceDfecdr(
      dfe, v, clock, pending, state->AdaptedTapWeights, wave, count,
      [&](double x, unsigned* fired) { return advance(dfe, v, x, fired); },
      [&]() { return takeTapWeightsOver(model, &v); });
  v.store(dfe);
  v.settlePhase(dfe);
  clock.finish(model);
  b->tapWeightsPending = pending;
  state->AdaptedPhase = dfe->phaseTime / dfe->SymbolTime;
  b->clockSignal = dfe->clockState;
  b->threshold = dfe->Modulation == 4.0 ? dfe->pamThreshold : 0.0;
  *model->WaveIn = lastIn;
  model->outputs->WaveOut = wave[count - 1];
}

}  // namespace

void Rx_outputBlock(Model_Rx_T* model, double* wave, std::int64_t count) {
  const std::int64_t done = Rx_fullRefreshSteps(model, wave, count);
  if (done < count) runSteps(model, wave + done, count - done);
}

void Rx_terminate(Model_Rx_T* model) { Rx_releaseModel(model); }
