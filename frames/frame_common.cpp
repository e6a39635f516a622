/*
 * Shared frame code that every variant builds on: it allocates zeroed memory groups, sizes the
 * impulse as rows by (aggressors + 1) columns, wraps or copies it into matrices for the
 * statistical step, and completes ImpulseOut from the step's result. The initialise and output
 * chain helpers set and read the block-loop flags. Rx_outputBlock uses those flags to choose
 * between per-sample Rx_output calls and the variant's runSteps. The entry-layer accessors and the
 * create, initialise, output and terminate calls dispatch through the FrameVariant_T stored in the
 * model.
 */
#include "frames/frame_common.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/mapped_memory.h"

const char* const RT_MEMORY_ALLOCATION_ERROR = "memory allocation error";

namespace {
constexpr std::size_t kMappedGroupSize = std::size_t{1} << 20;  // groups this large are mapped
}  // namespace

void* Rx_allocateGroup(std::size_t size) {
  // Both paths return zero-filled memory; the size alone selects the path, so Rx_releaseGroup must
  // get the same size to free the group the same way.
  if (size < kMappedGroupSize) return std::calloc(1, size);
  return Rx_mapZeroed(size);
}

void Rx_releaseGroup(void* group, std::size_t size) {
  if (group == nullptr) return;
  if (size < kMappedGroupSize)
    std::free(group);
  else
    Rx_unmap(group, size);
}

// The product is truncated, e.g. rowSize 1024 with 2 aggressors gives 3072, and rowSize 100.5 with
// none gives 100; a result below 1 or above kImpulseCapacity gives 0, which callers treat as
// failure.
std::int32_t Rx_impulseValueCount(double rowSize, double aggressors) {
  const double total = (aggressors + 1.0) * rowSize;
  if (!(total >= 1.0)) return 0;  // also NaN
  if (total > static_cast<double>(kImpulseCapacity)) return 0;
  return static_cast<std::int32_t>(total);
}

bool Rx_reshapeImpulse(const double* impulse, double rowSize, double aggressors,
                       dynArray_real_T** M) {
  if (!Rx_dynInit_real_T(M, 2)) return false;
  const std::int32_t count = Rx_impulseValueCount(rowSize, aggressors);
  if (count == 0 || !(rowSize >= 1.0)) return false;
  const std::int32_t rows = static_cast<std::int32_t>(rowSize);
  const std::int32_t columns = static_cast<std::int32_t>(aggressors + 1.0);
  dynArray_real_T* m = *M;
  m->sizes[0] = rows;
  m->sizes[1] = columns;
  if (!Rx_dynEnsureCapacity_real_T(m, 0)) return false;
  // Column k takes entries k x rows .. (k + 1) x rows - 1; the last column
  // may be short when the buffer ends first (it stays zero-filled).
  const std::int64_t cells = static_cast<std::int64_t>(rows) * columns;
  // rows and columns are each truncated before multiplying, so cells never exceeds the truncated
  // total count, e.g. rowSize 10.5 with 1 aggressor gives 20 cells out of a count of 21.
  const std::int64_t copied = cells < count ? cells : count;
  std::memcpy(m->elements, impulse, static_cast<std::size_t>(copied) * sizeof(double));
  return true;
}

bool Rx_matrixView(double* storage, double rowSize, double aggressors, bool empty,
                   dynArray_real_T** view) {
  *view = nullptr;
  const std::int32_t count = Rx_impulseValueCount(rowSize, aggressors);
  if (count == 0 || !(rowSize >= 1.0)) return false;
  const std::int32_t rows = static_cast<std::int32_t>(rowSize);
  const std::int32_t columns = static_cast<std::int32_t>(aggressors + 1.0);
  // The view is only made when the sizes describe the buffer exactly; rowSize 10.5 with 1
  // aggressor gives 20 against 21, so the caller falls back to the copying reshape.
  if (static_cast<std::int64_t>(rows) * columns != count) return false;
  if (!Rx_dynInit_real_T(view, 2)) return false;
  dynArray_real_T* v = *view;
  v->elements = storage;
  v->capacity = count;
  v->ownsElements = false;
  // An empty view keeps the full capacity, so the step can fill ImpulseOut in place without
  // allocating.
  v->sizes[0] = empty ? 0 : rows;
  v->sizes[1] = empty ? 0 : columns;
  return true;
}

void Rx_finishImpulseOut(const dynArray_real_T* result, std::int32_t count,
                         const double* impulseIn, double* impulseOut) {
  std::int64_t produced = 0;
  if (result != nullptr && result->elements != nullptr) {
    produced = Rx_dynNumel(result->sizes, result->dimCount);
    if (produced > count) produced = count;
    if (produced < 0) produced = 0;
  }
  // When the result already lives in impulseOut, as with the empty view, only the part past what
  // it produced is filled from the input.
  if (result != nullptr && result->elements == impulseOut) {
    std::memcpy(impulseOut + produced, impulseIn + produced,
                static_cast<std::size_t>(count - produced) * sizeof(double));
    return;
  }
  // Otherwise the input is copied whole first, then its first produced values are overwritten, so
  // any tail the step did not produce keeps the input's values.
  std::memcpy(impulseOut, impulseIn, static_cast<std::size_t>(count) * sizeof(double));
  if (produced > 0)
    std::memcpy(impulseOut, result->elements, static_cast<std::size_t>(produced) * sizeof(double));
}

// ---- initialise chain -----------------------------------------------------------

std::int32_t Rx_beginInitialize(Model_Rx_T* model) {
  const ChannelInputs_Rx_T& in = *model->channel;
  const std::int32_t count = Rx_impulseValueCount(in.RowSize, in.Aggressors);
  // count may be 0 here, and then nothing is prefaulted.
  Rx_prefault(model->impulseOut, static_cast<std::size_t>(count) * sizeof(double));
  model->prevZCSigState->clockSignal = kZcUninitialized;
  return count;
}

bool Rx_statisticalMatrices(Model_Rx_T* model, dynArray_real_T** M, dynArray_real_T** E) {
  ChannelInputs_Rx_T* in = model->channel;
  // Views avoid copying the impulse; if either cannot be made, both are freed and M gets an owning
  // copy while E starts empty.
  if (Rx_matrixView(in->ImpulseIn, in->RowSize, in->Aggressors, false, M) &&
      Rx_matrixView(model->impulseOut, in->RowSize, in->Aggressors, true, E))
    return true;
  Rx_dynFree_real_T(M);
  Rx_dynFree_real_T(E);
  return Rx_reshapeImpulse(in->ImpulseIn, in->RowSize, in->Aggressors, M) &&
         Rx_dynInit_real_T(E, 2);
}

void Rx_finishInitialize(Model_Rx_T* model) {
  const ChannelInputs_Rx_T& in = *model->channel;
  BlockLoopState_Rx_T& loop = model->blockLoop;
  loop.propertiesCurrent = false;
  // A NaN never compares equal to itself, so these inputs would be seen as changed on every step
  // and force a refresh each time.
  loop.refreshEveryStep = rtIsNaN(in.SymbolTime) || rtIsNaN(in.SampleInterval) ||
                          rtIsNaN(in.Modulation);
  loop.tapWeightsPending = true;
}

// ---- output chain ---------------------------------------------------------------

std::int32_t Rx_recordClockTime(Model_Rx_T* model, double clockSignal, double clockTime) {
  const std::int32_t zcEvent = rt_ZCFcn(1, &model->prevZCSigState->clockSignal, clockSignal);
  // Without a buffer the event is still returned but no time is recorded; the index grows by one
  // for each recorded event until Rx_setClockTimes sets it back to 0.
  if (zcEvent != 0 && model->Rx_clock_times_buf != nullptr) {
    model->Rx_clock_times_buf[model->Rx_clock_times_idx] = clockTime;
    ++model->Rx_clock_times_idx;
  }
  return zcEvent;
}

void Rx_finishOutput(Model_Rx_T* model) {
  model->blockLoop.propertiesCurrent = true;
  model->blockLoop.tapWeightsPending = true;
}

// ---- the frame functions of the shared part ---------------------------------------

const char* Rx_errorStatus(const Model_Rx_T* model) { return model->errorStatus; }
double* Rx_impulseIn(Model_Rx_T* model) { return model->channel->ImpulseIn; }

void Rx_setImpulseIn(Model_Rx_T* model, const double* impulse, std::int64_t count) {
  // Counts past the buffer are clamped; zero or negative counts copy nothing.
  if (count > kImpulseCapacity) count = kImpulseCapacity;
  if (count <= 0) return;
  const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(double);
  Rx_prefault(model->channel->ImpulseIn, bytes);
  std::memcpy(model->channel->ImpulseIn, impulse, bytes);
}

const double* Rx_impulseOut(const Model_Rx_T* model) { return model->impulseOut; }
void Rx_setWaveIn(Model_Rx_T* model, double sample) { *model->WaveIn = sample; }
double Rx_waveOut(const Model_Rx_T* model) { return model->outputs->WaveOut; }

void Rx_setClockTimes(Model_Rx_T* model, double* buffer) {
  model->Rx_clock_times_buf = buffer;
  model->Rx_clock_times_idx = 0;
}

std::int32_t Rx_clockTimesCount(const Model_Rx_T* model) { return model->Rx_clock_times_idx; }

void Rx_update(Model_Rx_T* model) { (void)model; }

// ---- the variant's functions ----------------------------------------------------

Model_Rx_T* Rx(const FrameVariant_T* variant) {
  Model_Rx_T* model = variant->create();
  // The variant is stored before any dispatch, because every later frame call reads it from the
  // model.
  if (model != nullptr) model->variant = variant;
  return model;
}

bool Rx_initialize(Model_Rx_T* model) { return model->variant->initialize(model); }
void Rx_output(Model_Rx_T* model) { model->variant->output(model); }

void Rx_terminate(Model_Rx_T* model) {
  if (model != nullptr) model->variant->terminate(model);
}

// The full property refresh of Rx_output runs while a step needs it: the
// first step after Rx_initialize, and every step when a plainly compared
// input is NaN (it differs from itself, so it is written again each time).
void Rx_outputBlock(Model_Rx_T* model, double* wave, std::int64_t count) {
  const BlockLoopState_Rx_T& loop = model->blockLoop;
  std::int64_t i = 0;
  // loop is read through a reference, so flags that Rx_output changes take effect on the next
  // sample. While refreshEveryStep holds, every sample goes through Rx_output and runSteps is
  // never called.
  while (i < count && (!loop.propertiesCurrent || loop.refreshEveryStep)) {
    *model->WaveIn = wave[i];
    Rx_output(model);
    wave[i] = model->outputs->WaveOut;
    ++i;
  }
  // The rest of the block goes to the variant in one call, starting at the first sample not yet
  // taken.
  if (i < count) model->variant->runSteps(model, wave + i, count - i);
}
