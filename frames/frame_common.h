// What every frame variant shares: allocation and release of the model
// object, the start and end of the initialise chain, the impulse matrix in
// columns, the clock-time recording and the frame of the block loop. The
// frame functions (frames/frame.h) that need only the shared part of the
// model object are defined once, in frame_common.cpp; each variant provides
// the others through its FrameVariant_T.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstddef>

#include "blocks/dfecdr/dfecdr.h"
#include "blocks/dfecdr/dfecdr_timeline.h"
#include "frames/model_object.h"
#include "ground/rt_nonfinite.h"
#include "ground/rt_zcfcn.h"
#include "numeric/dyn_array.h"

// The text of errorStatus after a failed allocation.
extern const char* const RT_MEMORY_ALLOCATION_ERROR;

// Zero-filled storage for one group. The two groups that hold an impulse
// buffer (64 MiB each) are mapped directly: their pages cost nothing until
// written, and mapping them is cheap whatever allocator the process uses.
void* Rx_allocateGroup(std::size_t size);
void Rx_releaseGroup(void* group, std::size_t size);

template <typename Group>
void Rx_allocateGroup(Group*& group, const char*& errorStatus) {
  group = static_cast<Group*>(Rx_allocateGroup(sizeof(Group)));
  if (group == nullptr) errorStatus = RT_MEMORY_ALLOCATION_ERROR;
}

template <typename Group>
void Rx_releaseGroup(Group*& group) {
  Rx_releaseGroup(group, sizeof(Group));
  group = nullptr;
}

// Allocates the model object and its six groups in the documented order, the
// state zero-filled and the wave cells 0; a group that cannot be allocated
// stays null and sets errorStatus. Null when the object itself cannot be.
template <typename Model>
Model* Rx_createModel() {
  Model* m = static_cast<Model*>(std::calloc(1, sizeof(Model)));
  if (m == nullptr) return nullptr;
  Rx_allocateGroup(m->blockIO, m->errorStatus);
  Rx_allocateGroup(m->inputs, m->errorStatus);
  Rx_allocateGroup(m->state, m->errorStatus);
  Rx_allocateGroup(m->WaveIn, m->errorStatus);
  Rx_allocateGroup(m->outputs, m->errorStatus);
  Rx_allocateGroup(m->prevZCSigState, m->errorStatus);
  rt_InitInfAndNaN(sizeof(double));
  if (m->WaveIn != nullptr) *m->WaveIn = 0.0;
  if (m->outputs != nullptr) m->outputs->WaveOut = 0.0;
  m->channel = m->inputs;
  m->impulseOut = m->state != nullptr ? m->state->ImpulseOut : nullptr;
  m->inputsArea = m->inputs;
  m->stateArea = m->state;
  return m;
}

// Releases the groups (each only when present) and the model object.
template <typename Model>
void Rx_releaseModel(Model* m) {
  if (m == nullptr) return;
  Rx_releaseGroup(m->blockIO);
  Rx_releaseGroup(m->WaveIn);
  Rx_releaseGroup(m->outputs);
  Rx_releaseGroup(m->state);
  Rx_releaseGroup(m->prevZCSigState);
  Rx_releaseGroup(m->inputs);
  std::free(m);
}

// The parts of a FrameVariant_T every variant fills the same way: creation,
// the fast loop reached from the shared part, and the release (the
// time-domain DFE/CDR's tables, then the groups).
template <class Model>
Model_Rx_T* Rx_createFrameModel() {
  return Rx_createModel<Model>();
}

template <class Model, void (*RunSteps)(Model*, double*, std::int64_t)>
void Rx_runFrameSteps(Model_Rx_T* base, double* wave, std::int64_t count) {
  RunSteps(Model::of(base), wave, count);
}

template <class Model>
void Rx_terminateFrameModel(Model_Rx_T* base) {
  Model* model = Model::of(base);
  if (model != nullptr && model->state != nullptr)
    Rx_dynFreeStruct_blk_DFECDR(&model->state->DFECDR);
  Rx_releaseModel(model);
}

// Number of meaningful impulse values, RowSize x (Aggressors + 1) truncated;
// 0 when that is below 1, not a number, or beyond the buffers.
std::int32_t Rx_impulseValueCount(double rowSize, double aggressors);

// Creates M (RowSize rows, Aggressors + 1 columns) and fills it column by
// column from impulse. Returns false, with *M null or empty, when the sizes
// are unusable or memory runs out.
bool Rx_reshapeImpulse(const double* impulse, double rowSize, double aggressors,
                       dynArray_real_T** M);

// A RowSize x (Aggressors + 1) matrix over storage that it does not own,
// when those sizes hold exactly the meaningful values (the usual case): the
// statistical flow then reads the received matrix where it lies and writes
// its result straight into the processed buffer. The view has the full
// sizes, or none (sizes 0, room for the whole matrix) when empty is set.
// False, with *view null, otherwise or when memory runs out.
bool Rx_matrixView(double* storage, double rowSize, double aggressors, bool empty,
                   dynArray_real_T** view);

// Leaves in impulseOut what the statistical flow produced in result (null
// when it produced nothing), and the received values beyond that: the first
// count values in all. result may lie in impulseOut itself.
void Rx_finishImpulseOut(const dynArray_real_T* result, std::int32_t count,
                         const double* impulseIn, double* impulseOut);

// ---- initialise chain -----------------------------------------------------------

// The start of every Rx_initialize: no previous clock sample, and room for
// the meaningful values in impulseOut. Only those are ever written or read
// back, and leaving the rest untouched keeps its pages unmapped. Returns
// their count.
std::int32_t Rx_beginInitialize(Model_Rx_T* model);

// The statistical flow's input M and output E: views of ImpulseIn and
// impulseOut when the sizes allow it (the flow then reads the matrix where
// it was received and writes its result in place), else M a reshaped copy
// and E empty. False when neither could be made; the caller frees both.
bool Rx_statisticalMatrices(Model_Rx_T* model, dynArray_real_T** M, dynArray_real_T** E);

// The end of every Rx_initialize: the next step refreshes every property.
void Rx_finishInitialize(Model_Rx_T* model);

// ---- output chain ---------------------------------------------------------------

// Appends clockTime to the caller's clock times when the clock signal rose
// through zero; returns the zero-crossing event.
std::int32_t Rx_recordClockTime(Model_Rx_T* model, double clockSignal, double clockTime);

// The end of every Rx_output: the properties now hold their inputs, and the
// step may have changed the taps.
void Rx_finishOutput(Model_Rx_T* model);

// ---- block loops --------------------------------------------------------------

// The clock-time recording of a block loop, with the zero-crossing state and
// the cursor in locals. The clock signal changes only at the DFE/CDR's
// instants; on any other sample rt_ZCFcn would see the value of its previous
// call and, with no event left in its state, change nothing and report
// nothing, so the call is skipped there.
struct ClockRecorder {
  ZCSigState zc;
  double* buffer;
  std::int32_t index;
  std::int32_t event;  // of the latest sample

  explicit ClockRecorder(const Model_Rx_T* model)
      : zc(model->prevZCSigState->clockSignal),
        buffer(model->Rx_clock_times_buf),
        index(model->Rx_clock_times_idx),
        event(0) {}

  // No instant on the next sample would call rt_ZCFcn.
  bool idle() const { return zc < kZcUninitialized; }

  void sample(bool instant, double clockSignal, double clockTime) {
    if (!instant && idle()) {
      event = 0;
      return;
    }
    event = rt_ZCFcn(1, &zc, clockSignal);
    if (event != 0 && buffer != nullptr) buffer[index++] = clockTime;
  }

  void finish(Model_Rx_T* model) const {
    model->prevZCSigState->clockSignal = zc;
    model->Rx_clock_times_idx = index;
  }
};

// The DFE/CDR over samples that already hold its input, in place, for the
// steps after the first. Samples without an instant run in the call-free
// loop; a sample with one goes through advanceLocals. The tap weights of a
// step that changed the taps go to tapWeightsOut, and the next step writes
// them into the TapWeights property (the only property that can change by
// then); pending carries that from one block to the next.
__attribute__((always_inline)) inline void Rx_advanceDfecdr(
    blk_DFECDR_Rx_T* dfe, dfecdr::TimelineLocals& v, ClockRecorder& clock, bool& pending,
    double tapWeightsOut[4], double* wave, std::int64_t count) {
  const bool adaptive = dfe->Mode == 2.0;  // taps move at data instants
  std::int64_t i = 0;
  while (i < count) {
    if (!pending && clock.idle()) {
      i = dfecdr::advanceQuietSamples(v, wave, i, count);
      if (i == count) break;
    }
    const bool tookOver = pending && Rx_DFECDR_takeTapWeightsOver(dfe, tapWeightsOut);
    if (tookOver) v.loadTaps(dfe);
    unsigned fired = 0;
    wave[i] = dfecdr::advanceLocals(dfe, v, wave[i], &fired);
    pending = tookOver || (adaptive && (fired & dfecdr::kDataFired) != 0);
    if (pending) dfecdr::writeTapWeights(dfe, tapWeightsOut);
    clock.sample(fired != 0, dfe->clockState, dfe->clockTimeOut);
    ++i;
  }
}
