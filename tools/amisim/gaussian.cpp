#include "tools/amisim/gaussian.h"

#include <cmath>

namespace amisim {

std::uint64_t GaussianSource::nextBits() {
  // splitmix64: full period over 2^64, every seed usable.
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double GaussianSource::uniform() {
  // 53 random bits, offset by half a step so that 0 never occurs.
  return (static_cast<double>(nextBits() >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}

double GaussianSource::next() {
  if (hasSpare_) {
    hasSpare_ = false;
    return spare_;
  }
  // Box-Muller: two uniforms give two independent normals.
  const double radius = std::sqrt(-2.0 * std::log(uniform()));
  const double angle = 6.283185307179586 * uniform();
  spare_ = radius * std::sin(angle);
  hasSpare_ = true;
  return radius * std::cos(angle);
}

}  // namespace amisim
