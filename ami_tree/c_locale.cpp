#include "ami_tree/c_locale.h"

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

CLocaleScope::CLocaleScope() : previous_(static_cast<locale_t>(0)) {
  const locale_t c = cLocale();
  if (c != static_cast<locale_t>(0)) previous_ = uselocale(c);
}

CLocaleScope::~CLocaleScope() {
  if (previous_ != static_cast<locale_t>(0)) uselocale(previous_);
}
