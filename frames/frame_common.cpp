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
  if (static_cast<std::int64_t>(rows) * columns != count) return false;
  if (!Rx_dynInit_real_T(view, 2)) return false;
  dynArray_real_T* v = *view;
  v->elements = storage;
  v->capacity = count;
  v->ownsElements = false;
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
  if (result != nullptr && result->elements == impulseOut) {
    std::memcpy(impulseOut + produced, impulseIn + produced,
                static_cast<std::size_t>(count - produced) * sizeof(double));
    return;
  }
  std::memcpy(impulseOut, impulseIn, static_cast<std::size_t>(count) * sizeof(double));
  if (produced > 0)
    std::memcpy(impulseOut, result->elements, static_cast<std::size_t>(produced) * sizeof(double));
}
