// Switches the calling thread to the C locale and back, so that formatted
// conversions write and read a decimal point whatever locale the host set.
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
