/*
 * Resizes a work array along its first dimension and copies a matrix into a dynamic array, growing
 * storage through Rx_dynEnsureCapacity_real_T with the old element count, capped at the old
 * capacity, as the count to keep.
 */
#include "blocks/common/work_array.h"

bool Rx_WorkArray::resize(std::int64_t n) {
  // Sizes are int32, so negative or larger counts are refused.
  if (a_ == nullptr || n < 0 || n > INT32_MAX) return false;
  std::int64_t old = Rx_dynNumel(a_->sizes, a_->dimCount);
  if (old > a_->capacity) old = a_->capacity;
  a_->sizes[0] = static_cast<std::int32_t>(n);
  return Rx_dynEnsureCapacity_real_T(a_, static_cast<std::int32_t>(old));
}

bool Rx_copyMatrix(const dynArray_real_T* in, std::int32_t rows, std::int32_t cols,
                   dynArray_real_T* out) {
  if (out == nullptr || out->dimCount < 2) return false;
  std::int64_t old = Rx_dynNumel(out->sizes, out->dimCount);
  if (old > out->capacity) old = out->capacity;
  if (old < 0) old = 0;
  out->sizes[0] = rows;
  out->sizes[1] = cols;
  for (std::int32_t d = 2; d < out->dimCount; ++d) out->sizes[d] = 1;
  if (!Rx_dynEnsureCapacity_real_T(out, static_cast<std::int32_t>(old))) return false;
  const std::int64_t n = static_cast<std::int64_t>(rows) * cols;
  // An empty matrix or a copy onto its own storage needs only the sizing.
  if (n == 0 || out->elements == in->elements) return true;
  for (std::int64_t i = 0; i < n; ++i) out->elements[i] = in->elements[i];
  return true;
}
