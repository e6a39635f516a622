/*
 * Replaces the process's malloc, calloc, realloc, free and anonymous mmap/munmap with wrappers
 * over glibc's __libc_* functions and raw syscalls. While armed, admit numbers each allocation
 * attempt and fails the one equal to failAtNumber with ENOMEM. remember keeps each armed block in
 * a fixed array, which free, munmap and realloc search and compact. The failing_allocator
 * functions at the end arm, pause and query this shared state.
 */
#include "tests/models/failing_allocator.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

// glibc's own allocator, under the names it exports for replacements.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
}

namespace {

bool armed = false;
long counted = 0;
// With failAtNumber 0 nothing fails: counted is raised before the comparison, so it is at least 1
// there.
long failAtNumber = 0;
bool reached = false;

// Live counted blocks, unordered; releases search it. Allocations of one
// model run number in the hundreds.
constexpr std::size_t kMaxLive = 16384;
// Once the array is full, further blocks are not recorded, so live() then reports fewer blocks
// than are held.
void* liveBlocks[kMaxLive];
std::size_t liveCount = 0;

// Counts an allocation attempt; false when this one is to fail.
bool admit() {
  if (!armed) return true;
  ++counted;
  if (counted != failAtNumber) return true;
  reached = true;
  errno = ENOMEM;
  return false;
}

void remember(void* block) {
  if (!armed || block == nullptr) return;
  if (liveCount < kMaxLive) liveBlocks[liveCount++] = block;
}

void forget(void* block) {
  if (block == nullptr) return;
  for (std::size_t i = 0; i < liveCount; ++i) {
    if (liveBlocks[i] == block) {
      // The last entry fills the freed slot, so removal takes constant time and does not keep
      // order.
      liveBlocks[i] = liveBlocks[--liveCount];
      return;
    }
  }
}

bool tracked(void* block) {
  for (std::size_t i = 0; i < liveCount; ++i)
    if (liveBlocks[i] == block) return true;
  return false;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  if (!admit()) return nullptr;
  void* block = __libc_malloc(size);
  remember(block);
  return block;
}

void* calloc(std::size_t count, std::size_t size) {
  if (!admit()) return nullptr;
  void* block = __libc_calloc(count, size);
  remember(block);
  return block;
}

void* realloc(void* block, std::size_t size) {
  if (!admit()) return nullptr;
  // Looked up before the call, since realloc may release the old address.
  const bool wasTracked = block != nullptr && tracked(block);
  void* grown = __libc_realloc(block, size);
  if (grown == nullptr) return nullptr;
  // A block recorded earlier stays recorded under its new address even while paused; an unrecorded
  // one is added only when armed.
  if (wasTracked) {
    forget(block);
    if (liveCount < kMaxLive) liveBlocks[liveCount++] = grown;
  } else {
    remember(grown);
  }
  return grown;
}

void free(void* block) {
  // Forgetting does not depend on arming, so a block freed while paused still leaves the record.
  forget(block);
  __libc_free(block);
}

void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) {
  // Only anonymous mappings count as allocations; the raw syscall keeps this function from calling
  // itself.
  if ((flags & MAP_ANONYMOUS) != 0 && !admit()) return MAP_FAILED;
  const long result = syscall(SYS_mmap, address, length, protection, flags, fd, offset);
  // The kernel returns -4095 to -1 for an error code; any other value is the mapped address.
  if (result < 0 && result > -4096) {
    errno = static_cast<int>(-result);
    return MAP_FAILED;
  }
  void* mapped = reinterpret_cast<void*>(result);
  if ((flags & MAP_ANONYMOUS) != 0) remember(mapped);
  return mapped;
}

int munmap(void* address, std::size_t length) {
  forget(address);
  const long result = syscall(SYS_munmap, address, length);
  if (result < 0) {
    errno = static_cast<int>(-result);
    return -1;
  }
  return 0;
}

}  // extern "C"

namespace failing_allocator {

// The live record is not cleared here, so blocks left from an earlier stretch are still counted by
// live().
void arm(long failAt) {
  counted = 0;
  failAtNumber = failAt;
  reached = false;
  armed = true;
}

void pause() { armed = false; }
void resume() { armed = true; }
long attempts() { return counted; }
bool failed() { return reached; }
std::size_t live() { return liveCount; }
void forgetLive() { liveCount = 0; }

}  // namespace failing_allocator
