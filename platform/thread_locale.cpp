#include "platform/thread_locale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32

// The C runtime switches a thread to a locale of its own with
// _configthreadlocale; setlocale then affects only that thread. The locale
// it had is kept as its name, copied before the switch overwrites it.
bool Rx_enterCLocale(ThreadLocaleSaved* saved) {
  saved->previous = nullptr;
  saved->mode = _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
  if (saved->mode == -1) return false;
  const char* current = std::setlocale(LC_ALL, nullptr);
  char* copy = current != nullptr ? static_cast<char*>(std::malloc(std::strlen(current) + 1)) : nullptr;
  if (copy != nullptr) std::strcpy(copy, current);
  if (copy == nullptr || std::setlocale(LC_ALL, "C") == nullptr) {
    std::free(copy);
    _configthreadlocale(saved->mode);
    return false;
  }
  saved->previous = copy;
  return true;
}

void Rx_leaveCLocale(const ThreadLocaleSaved& saved) {
  if (saved.previous == nullptr) return;
  char* name = static_cast<char*>(saved.previous);
  std::setlocale(LC_ALL, name);
  std::free(name);
  _configthreadlocale(saved.mode);
}

#else

#include <locale.h>

namespace {

// One C locale object for the whole process, created on first use (thread-safe
// static initialisation) and kept until exit.
locale_t cLocale() {
  static const locale_t object = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return object;
}

}  // namespace

bool Rx_enterCLocale(ThreadLocaleSaved* saved) {
  saved->previous = nullptr;
  saved->mode = 0;
  const locale_t c = cLocale();
  if (c == static_cast<locale_t>(0)) return false;
  saved->previous = static_cast<void*>(uselocale(c));
  return saved->previous != nullptr;
}

void Rx_leaveCLocale(const ThreadLocaleSaved& saved) {
  if (saved.previous != nullptr) uselocale(static_cast<locale_t>(saved.previous));
}

#endif
