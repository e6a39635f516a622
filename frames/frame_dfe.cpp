// Frame of the DFE-only models: set-up, the statistical flow on the impulse
// matrix and the per-sample chain, around the DFE/CDR of revision B.
#include "frames/frame_dfe.h"

#include <cstring>

#include "frames/frame_common.h"

namespace frame_dfe {
namespace {

void setUpTimeDomainBlock(Model* model) {
  const Inputs_Rx_T* in = model->inputs;
  Rx_DFECDR_create(&model->state->DFECDR, &Rx_DFECDR_revisionB, in->SymbolTime,
                   in->SampleInterval, in->Modulation);
}

// Adapts the DFE/CDR on the impulse matrix as received and leaves the
// equalised matrix in ImpulseOut, computed there directly when the matrix
// views allow it. False when a working array could not be allocated.
bool runStatisticalFlow(Model* model, std::int32_t count) {
  Inputs_Rx_T* in = model->inputs;
  State_Rx_T* state = model->state;
  dynArray_real_T* M = nullptr;
  dynArray_real_T* E = nullptr;
  bool done = false;
  state->AdaptedPhase = rtNaN;
  if (Rx_statisticalMatrices(model, &M, &E)) {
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

// Steps after the first: the DFE/CDR with its timeline in locals; the
// outputs that only the end of the block reads are written once.
void runSteps(Model* model, double* wave, std::int64_t count) {
  State_Rx_T* state = model->state;
  blk_DFECDR_Rx_T* dfe = &state->DFECDR;
  dfecdr::TimelineLocals v;
  v.begin(dfe);
  ClockRecorder clock(model);
  bool pending = model->blockLoop.tapWeightsPending;
  const double lastIn = wave[count - 1];
  Rx_advanceDfecdr(dfe, v, clock, pending, state->AdaptedTapWeights, wave, count);
  v.store(dfe);
  v.settlePhase(dfe);
  clock.finish(model);
  model->blockLoop.tapWeightsPending = pending;
  double clockTime = 0.0;
  double clockSignal = 0.0;
  Rx_DFECDR_writeOutputs(dfe, state->AdaptedTapWeights, &state->AdaptedPhase, &clockTime,
                         &clockSignal, nullptr);
  *model->WaveIn = lastIn;
  model->outputs->WaveOut = wave[count - 1];
}

bool initialize(Model_Rx_T* base) {
  Model* model = Model::of(base);
  const std::int32_t count = Rx_beginInitialize(model);
  setUpTimeDomainBlock(model);
  const bool done = runStatisticalFlow(model, count);
  Rx_finishInitialize(model);
  return done;
}

void output(Model_Rx_T* base) {
  Model* model = Model::of(base);
  const Inputs_Rx_T* in = model->inputs;
  State_Rx_T* state = model->state;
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
  Rx_finishOutput(model);
}

}  // namespace
}  // namespace frame_dfe

const FrameVariant_T Rx_frameDfe = {
    &Rx_createFrameModel<frame_dfe::Model>, &frame_dfe::initialize, &frame_dfe::output,
    &Rx_runFrameSteps<frame_dfe::Model, &frame_dfe::runSteps>, &Rx_terminateFrameModel<frame_dfe::Model>};
