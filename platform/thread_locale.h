// Switches the calling thread, and only it, to the C locale and back.
#pragma once

// What a switch replaced; restored by Rx_leaveCLocale.
struct ThreadLocaleSaved {
  void* previous;  // the thread's locale before the switch; null when not switched
  int mode;        // the thread's locale mode before the switch (Windows only)
};

// Switches the calling thread to the C locale. Returns false, with
// saved->previous null and nothing changed, when that is not possible.
bool Rx_enterCLocale(ThreadLocaleSaved* saved);
// Restores what Rx_enterCLocale replaced; no-op when it did not switch.
void Rx_leaveCLocale(const ThreadLocaleSaved& saved);
