// Sorting of a short row of doubles.
#pragma once

#include <cstdint>

// Sorts the row x (xSize[0] x xSize[1] elements, read as one row) ascending
// and stably, every NaN behind the numbers in input order, and writes its
// size back as 1-by-n. Made for the one or two poles of a CTLE
// configuration: it sorts by insertion, in place.
void Rx_sort(double x[], std::int32_t xSize[2]);
