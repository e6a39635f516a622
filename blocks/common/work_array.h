// Scratch storage of the statistical steps, and the copy of an impulse
// matrix that each of them starts from.
#pragma once

#include <cstdint>

#include "numeric/dyn_array.h"

// A dynamic array of doubles owned by one function and released on every
// way out. get() is null when the array could not be created.
class Rx_WorkArray {
 public:
  explicit Rx_WorkArray(std::int32_t dims = 1) { Rx_dynInit_real_T(&a_, dims); }
  ~Rx_WorkArray() { Rx_dynFree_real_T(&a_); }
  Rx_WorkArray(const Rx_WorkArray&) = delete;
  Rx_WorkArray& operator=(const Rx_WorkArray&) = delete;

  // Sets the first dimension to n, keeping the contents; false when the
  // array is missing or could not grow (it is then empty).
  bool resize(std::int64_t n);
  dynArray_real_T* get() { return a_; }
  double* data() { return a_->elements; }

 private:
  dynArray_real_T* a_ = nullptr;
};

// Sizes a two-dimensional out as rows x cols (further dimensions 1) and
// copies the first rows x cols elements of in into it. out may share in's
// storage (nothing is copied then). False, with out empty, when out is
// missing, not two-dimensional or could not grow.
bool Rx_copyMatrix(const dynArray_real_T* in, std::int32_t rows, std::int32_t cols,
                   dynArray_real_T* out);
