// Column-major dynamic arrays of doubles.
//
// Sizes are written by the caller directly into `sizes`; the operations only
// manage storage. Storage grows geometrically from 16 elements, is zero-filled
// when first allocated and never shrinks, so a block that resizes a working
// array on every step settles after a few steps and then allocates nothing.
//
// Resize pattern: oldNumel = product of sizes; write the new sizes; call
// Rx_dynEnsureCapacity_T(array, oldNumel); test its result; write elements.
#pragma once

#include <cstdint>

struct dynArray_real_T {
  double* elements;     // storage, absent (null) until first needed
  std::int32_t* sizes;  // dimCount dimension sizes
  std::int32_t capacity;  // elements the storage holds
  std::int32_t dimCount;  // fixed at creation
  bool ownsElements;      // storage is released with the array
};

// Creates an empty array (all sizes 0, no storage) and stores it in *pArray.
// Returns false, leaving *pArray null, when memory runs out or numDimensions
// is negative.
bool Rx_dynInit_real_T(dynArray_real_T** pArray, std::int32_t numDimensions);

// Makes the storage hold the element count of the current sizes, keeping the
// first oldNumel elements. Returns false when the count is negative or above
// 2147483647 or the allocation fails: then every size is set to 0 and the
// storage and capacity are kept as they were, so the array stays consistent.
// A negative oldNumel counts as 0; one above the old capacity copies only what
// the old storage holds.
bool Rx_dynEnsureCapacity_real_T(dynArray_real_T* array, std::int32_t oldNumel);

// Destroys the array and sets *pArray to null; a null *pArray is harmless.
void Rx_dynFree_real_T(dynArray_real_T** pArray);

// Element count of the current sizes in 64 bits (1 for zero dimensions):
// -1 when a size is negative, 0 when one is 0, saturated at INT64_MAX.
std::int64_t Rx_dynNumel(const std::int32_t* sizes, std::int32_t dimCount);
