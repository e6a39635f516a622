// An allocator that fails one chosen allocation. Linked into a test program,
// it replaces malloc, calloc, realloc and free and anonymous mmap/munmap for
// the whole process, including a model library loaded with dlopen and the C
// library's own allocations on its behalf (a FILE opened for the trace).
//
// Only allocations made while it is armed are counted, numbered from 1, and
// remembered until released, so that whatever an armed stretch leaves behind
// can be listed as a leak. The test program must not allocate while armed.
#pragma once

#include <cstddef>

namespace failing_allocator {

// Starts counting from 0 and fails the allocation with number failAt (0: none).
void arm(long failAt);
// Stops and resumes counting without resetting the count.
void pause();
void resume();

long attempts();       // allocations counted since arm
bool failed();         // the chosen allocation was reached and failed
std::size_t live();    // counted allocations not yet released (armed or not)
void forgetLive();     // drops the record of live blocks (after a reported leak)

}  // namespace failing_allocator
