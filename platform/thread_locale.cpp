#include "platform/thread_locale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32

#include <windows.h>

namespace {

// msvcrt.dll, the C runtime the libraries link against, has no per-thread
// locales (_configthreadlocale came with msvcr80). The numeric category is
// therefore switched for the whole process, and only while this lock is
// held; it is recursive, so scopes nest on one thread.
// Initialised in place (a critical section must not be copied) on first
// use, and never deleted: scopes may still run while the process exits.
struct SwitchLock {
  SwitchLock() { InitializeCriticalSection(&section); }
  CRITICAL_SECTION section;
};

CRITICAL_SECTION& switchLock() {
  static SwitchLock lock;
  return lock.section;
}

bool decimalPointIsAPoint() {
  const char* point = std::localeconv()->decimal_point;
  return point != nullptr && std::strcmp(point, ".") == 0;
}

}  // namespace

bool Rx_enterCLocale(ThreadLocaleSaved* saved) {
  saved->previous = nullptr;
  saved->locked = 1;
  EnterCriticalSection(&switchLock());
  if (decimalPointIsAPoint()) return true;
  const char* current = std::setlocale(LC_NUMERIC, nullptr);
  char* copy = current != nullptr ? static_cast<char*>(std::malloc(std::strlen(current) + 1)) : nullptr;
  if (copy != nullptr) std::strcpy(copy, current);
  if (copy == nullptr || std::setlocale(LC_NUMERIC, "C") == nullptr) {
    std::free(copy);
    saved->locked = 0;
    LeaveCriticalSection(&switchLock());
    return false;
  }
  saved->previous = copy;
  return true;
}

void Rx_leaveCLocale(const ThreadLocaleSaved& saved) {
  if (saved.locked == 0) return;
  if (saved.previous != nullptr) {
    char* name = static_cast<char*>(saved.previous);
    std::setlocale(LC_NUMERIC, name);
    std::free(name);
  }
  LeaveCriticalSection(&switchLock());
}

#else

#include <locale.h>

#include <atomic>

namespace {

// One C locale object for the whole process, created on first use and kept
// until exit. Published by compare-and-swap rather than a guarded static: the
// libraries carry no C++ runtime, and a creation that failed is retried.
locale_t cLocale() {
  static std::atomic<locale_t> object{static_cast<locale_t>(0)};
  locale_t c = object.load(std::memory_order_acquire);
  if (c != static_cast<locale_t>(0)) return c;
  const locale_t made = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (made == static_cast<locale_t>(0)) return made;
  if (object.compare_exchange_strong(c, made, std::memory_order_acq_rel)) return made;
  freelocale(made);  // another thread was first
  return c;
}

}  // namespace

bool Rx_enterCLocale(ThreadLocaleSaved* saved) {
  saved->previous = nullptr;
  saved->locked = 0;
  const locale_t c = cLocale();
  if (c == static_cast<locale_t>(0)) return false;
  saved->previous = static_cast<void*>(uselocale(c));
  return saved->previous != nullptr;
}

void Rx_leaveCLocale(const ThreadLocaleSaved& saved) {
  if (saved.previous != nullptr) uselocale(static_cast<locale_t>(saved.previous));
}

#endif
