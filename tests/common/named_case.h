// Table cases print as their names. Without a printer, gtest shows a case as a
// dump of its bytes (pointers included, so the dump changes from run to run)
// in the test list and in every failure message. A test file brings the
// printer into the namespace of its case records:
//
//   namespace {
//   using rx_test::operator<<;
//   struct RoundCase { const char* name; double in; double want; };
#pragma once

#include <ostream>

namespace rx_test {

template <typename T>
auto operator<<(std::ostream& os, const T& c) -> decltype(os << c.name) {
  return os << c.name;
}

}  // namespace rx_test
