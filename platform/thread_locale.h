// Switches the calling thread to the C locale and back, so that formatted
// conversions ("%lf", "%g", strtod and the like) write and read a decimal
// point whatever locale the host set (a simulator may run under
// setlocale(LC_ALL, "") with a decimal comma).
//
// POSIX: only the calling thread is switched (uselocale).
// Windows (msvcrt): the C runtime has no per-thread locale, so the numeric
// category of the whole process is switched, only when it does not already
// use a point, and under a process-wide lock: while a scope is open, other
// threads of the host that format numbers see a point too, and other scopes
// wait.
#pragma once

// What a switch replaced; restored by Rx_leaveCLocale.
struct ThreadLocaleSaved {
  void* previous;  // the locale before the switch; null when not switched
  int locked;      // Windows: 1 while the switch lock is held
};

// Switches to the C locale. Returns false, with nothing changed, when that
// is not possible; true also when the locale already writes a point.
bool Rx_enterCLocale(ThreadLocaleSaved* saved);
// Restores what Rx_enterCLocale replaced; no-op when it did not switch.
void Rx_leaveCLocale(const ThreadLocaleSaved& saved);

// The C locale for the life of the object. Scopes nest, each restoring the
// locale it found.
class CLocaleScope {
 public:
  CLocaleScope() : saved_{}, active_(Rx_enterCLocale(&saved_)) {}
  ~CLocaleScope() { Rx_leaveCLocale(saved_); }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

  // False when no C locale object could be created; conversions then run in
  // the thread's current locale.
  bool active() const { return active_; }

 private:
  ThreadLocaleSaved saved_;  // what the switch replaced
  bool active_;              // conversions run in the C locale
};
