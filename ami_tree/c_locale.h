// Switches the calling thread to the C locale for the life of the object, so
// that formatted conversions ("%lf", "%g", strtod and the like) read and write
// a decimal point whatever locale the host process has set (a simulator may
// run under setlocale(LC_ALL, "") with a decimal comma). On POSIX other threads
// are not affected; on Windows the switch is process-wide and serialised
// (platform/thread_locale.h). Scopes nest, each restoring the locale it found.
#pragma once

#include "platform/thread_locale.h"

class CLocaleScope {
 public:
  CLocaleScope();
  ~CLocaleScope();
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

  // False when no C locale object could be created; conversions then run in
  // the thread's current locale.
  bool active() const { return active_; }

 private:
  ThreadLocaleSaved saved_;  // what the switch replaced
  bool active_;              // conversions run in the C locale
};
