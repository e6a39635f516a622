// Counts every heap allocation of the program, the loaded model libraries'
// included: the program's own malloc family takes precedence over the C
// library's, because the program exports these symbols. Include it in
// exactly one source file of a program (it defines the functions).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace rx_test {
inline std::atomic<std::int64_t> allocationCount{0};
}  // namespace rx_test

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);

void* malloc(std::size_t size) {
  rx_test::allocationCount.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  rx_test::allocationCount.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
  rx_test::allocationCount.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
}
