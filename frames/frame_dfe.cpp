// Frame of the DFE-only models: set-up, the statistical flow on the impulse
// matrix and the per-sample chain, around the DFE/CDR of revision B.
#include "frames/frame_dfe.h"

#include <cstring>

#include "frames/frame_common.h"
#include "platform/mapped_memory.h"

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
  Rx_DFECDR_create(&model->state->DFECDR, &Rx_DFECDR_revisionB, in->SymbolTime,
                   in->SampleInterval, in->Modulation);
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
    blk_DFECDR_Rx_T* stat = &model->blockIO->statisticalDFECDR;
    done = Rx_DFECDR_createStatistical(stat, &Rx_DFECDR_revisionB, in->SymbolTime,
                                       in->SampleInterval, in->Modulation, in->DFECDR_Mode,
                                       in->DFECDR_TapWeights, in->DFECDR_PhaseOffset) &&
           Rx_SystemCore_step_m(stat, M, E, state->AdaptedTapWeights, &state->AdaptedPhase,
                                nullptr, nullptr, nullptr);
    if (done) Rx_finishImpulseOut(E, count, in->ImpulseIn, state->ImpulseOut);
    Rx_dynFreeStruct_blk_DFECDR(stat);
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
  const DFECDRProperties_T props = Rx_DFECDR_properties(
      &Rx_DFECDR_revisionB, in->SymbolTime, in->SampleInterval, in->Modulation, in->DFECDR_Mode,
      state->AdaptedTapWeights, in->DFECDR_ReferenceOffset, in->DFECDR_PhaseOffset);
  Rx_DFECDR_writeProperties(&state->DFECDR, &props);
  double clockTime = 0.0;
  double clockSignal = 0.0;
  Rx_DFECDR_stepImpl(&state->DFECDR, *model->WaveIn, &model->outputs->WaveOut,
                     state->AdaptedTapWeights, &state->AdaptedPhase, &clockTime, &clockSignal,
                     nullptr);
  Rx_recordClockTime(model, clockSignal, clockTime);
  b->propertiesCurrent = true;
  b->tapWeightsPending = true;
}

namespace {

// Steps after the first: the DFE/CDR with its timeline in locals; the
// outputs that only the end of the block reads are written once.
void runSteps(Model_Rx_T* model, double* wave, std::int64_t count) {
  State_Rx_T* state = model->state;
  B_Rx_T* b = model->blockIO;
  blk_DFECDR_Rx_T* dfe = &state->DFECDR;
  dfecdr::TimelineLocals v;
  v.begin(dfe);
  ClockRecorder clock(model);
  bool pending = b->tapWeightsPending;
  const double lastIn = wave[count - 1];
  Rx_advanceDfecdr(dfe, v, clock, pending, state->AdaptedTapWeights, wave, count);
  v.store(dfe);
  v.settlePhase(dfe);
  clock.finish(model);
  b->tapWeightsPending = pending;
  double clockTime = 0.0;
  double clockSignal = 0.0;
  Rx_DFECDR_writeOutputs(dfe, state->AdaptedTapWeights, &state->AdaptedPhase, &clockTime,
                         &clockSignal, nullptr);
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
