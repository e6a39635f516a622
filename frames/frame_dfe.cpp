// Frame of the DFE-only models: set-up, the statistical flow on the impulse
// matrix and the per-sample chain, around the DFE/CDR of revision B.
#include "frames/frame_dfe.h"

#include <cstring>

#include "blocks/dfecdr/dfecdr_common.h"
#include "frames/frame_common.h"

const ConstP_Rx_T Rx_ConstP = {
    {-0.095, -0.025, -0.02, -0.015},  // TapLowerLimits
    {0.0, 0.025, 0.025, 0.015},       // TapUpperLimits
};

namespace frame_dfe {
namespace {

void setUpTimeDomainBlock(Model* model) {
  const Inputs_Rx_T* in = model->inputs;
  dfecdr_b::blk_DFECDR_Rx_T* dfe = &model->state->DFECDR;
  dfecdr_b::Rx_DFECDR_construct(dfe, in->SymbolTime, in->SampleInterval, in->Modulation);
  dfecdr_b::Rx_SystemCore_setup(dfe);
  dfecdr_b::Rx_DFECDR_resetImpl(dfe);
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

using dfecdr_b::blk_DFECDR_Rx_T;
constexpr auto advance =
    &dfecdr_common::advanceLocals<blk_DFECDR_Rx_T, &dfecdr_b::Rx_DFECDR_dataInstant>;

// The property writes a step needs once the others hold their inputs: the
// tap weights of the previous step, element by element. Returns whether the
// taps were taken over (the locals then hold them).
bool takeTapWeightsOver(Model* model, dfecdr_common::TimelineLocals* v) {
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
void runSteps(Model* model, double* wave, std::int64_t count) {
  State_Rx_T* state = model->state;
  B_Rx_T* b = model->blockIO;
  blk_DFECDR_Rx_T* dfe = &state->DFECDR;
  dfecdr_common::TimelineLocals v;
  v.begin(dfe);
  ClockRecorder clock(model);
  bool pending = model->blockLoop.tapWeightsPending;
  const double lastIn = wave[count - 1];
  Rx_advanceDfecdr(
      dfe, v, clock, pending, state->AdaptedTapWeights, wave, count,
      [&](double x, unsigned* fired) { return advance(dfe, v, x, fired); },
      [&]() { return takeTapWeightsOver(model, &v); });
  v.store(dfe);
  v.settlePhase(dfe);
  clock.finish(model);
  model->blockLoop.tapWeightsPending = pending;
  state->AdaptedPhase = dfe->phaseTime / dfe->SymbolTime;
  b->clockSignal = dfe->clockState;
  b->threshold = dfe->Modulation == 4.0 ? dfe->pamThreshold : 0.0;
  *model->WaveIn = lastIn;
  model->outputs->WaveOut = wave[count - 1];
}

}  // namespace
}  // namespace frame_dfe

using frame_dfe::Model;

Model_Rx_T* Rx() { return Rx_createModel<Model>(); }

bool Rx_initialize(Model_Rx_T* base) {
  Model* model = Model::of(base);
  const std::int32_t count = Rx_beginInitialize(model);
  frame_dfe::setUpTimeDomainBlock(model);
  const bool done = frame_dfe::runStatisticalFlow(model, count);
  Rx_finishInitialize(model);
  return done;
}

void Rx_output(Model_Rx_T* base) {
  Model* model = Model::of(base);
  const frame_dfe::Inputs_Rx_T* in = model->inputs;
  frame_dfe::State_Rx_T* state = model->state;
  frame_dfe::B_Rx_T* b = model->blockIO;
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
  Rx_finishOutput(model);
}

void Rx_runSteps(Model_Rx_T* model, double* wave, std::int64_t count) {
  frame_dfe::runSteps(Model::of(model), wave, count);
}

void Rx_terminate(Model_Rx_T* model) { Rx_releaseModel(Model::of(model)); }
