// Zero-filled memory straight from the operating system, for buffers large
// enough that untouched pages should cost nothing.
#pragma once

#include <cstddef>

// Returns size bytes of zero-filled, page-aligned memory, or null.
void* Rx_mapZeroed(std::size_t size);
// Returns memory from Rx_mapZeroed; size must be the size it was mapped with.
void Rx_unmap(void* memory, std::size_t size);
// Asks for the pages under [start, start + bytes) to be mapped for writing
// now, in one call, instead of one fault per page when they are first
// written. Only a hint: where the system cannot do it (older kernels,
// Windows) the pages are simply faulted in as they are written.
void Rx_prefault(void* start, std::size_t bytes);
