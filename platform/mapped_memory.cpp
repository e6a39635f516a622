#include "platform/mapped_memory.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#endif

#ifdef _WIN32

void* Rx_mapZeroed(std::size_t size) {
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void Rx_unmap(void* memory, std::size_t) {
  if (memory != nullptr) VirtualFree(memory, 0, MEM_RELEASE);
}

// Committed pages are zero-filled on first touch; there is no write-populate
// request to make.
void Rx_prefault(void*, std::size_t) {}

#else

void* Rx_mapZeroed(std::size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void Rx_unmap(void* memory, std::size_t size) {
  if (memory != nullptr) munmap(memory, size);
}

void Rx_prefault(void* start, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  if (bytes == 0) return;
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return;
  // madvise wants a page-aligned start. A kernel without the request refuses
  // it (EINVAL), and the pages are then faulted in as they are written.
  const std::uintptr_t page = static_cast<std::uintptr_t>(pageSize);
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(start) & ~(page - 1);
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(start) + bytes;
  madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
  (void)start;
  (void)bytes;
#endif
}

#endif
