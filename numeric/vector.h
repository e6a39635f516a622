// Vector helpers on dynamic arrays and small fixed tables.
//
// Positions returned are 1-based. Routines that resize an output return false
// when the resize failed (the output then has all sizes 0); they never write
// past the storage. Where two routines behave alike they give identical
// results: each block calls the one named for it.
#pragma once

#include <cstdint>

#include "numeric/dyn_array.h"

// Linear interpolation in a 12-point table, no extrapolation (NaN outside).
double Rx_interp1(const double xTable[12], const double yTable[12], double q);
// Value at x = 0 of the line through two points; NaN when 0 is outside them.
double Rx_interp1_j(const double x[2], const double y[2]);

// Sum in blocks of 1024: the first block is added left to right starting from
// its first element (so a lone -0 sums to -0); each later block is summed on
// its own the same way and then added to the total. Empty: +0.
double Rx_sum_g(const dynArray_real_T* x);

// Maximum skipping NaNs, first position on ties; n >= 1 required (an empty
// array gives NaN with index 0, no position).
void Rx_maximum_bx(const dynArray_real_T* x, double* value, std::int32_t* index);
double Rx_maximum_b(const dynArray_real_T* x);
// Pairs: the NaN-skipping larger (smaller) of x[0] and x[1].
double Rx_maximum(const double x[2]);
double Rx_minimum(const double x[2]);

