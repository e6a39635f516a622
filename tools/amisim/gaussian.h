// Reproducible Gaussian numbers for jitter and noise: the same seed gives the
// same sequence on every platform, unlike the standard library's
// distributions, whose algorithms differ between implementations.
#pragma once

#include <cstdint>

namespace amisim {

class GaussianSource {
 public:
  explicit GaussianSource(std::uint64_t seed) : state_(seed) {}

  // Next value of zero mean and unit variance.
  double next();

 private:
  std::uint64_t nextBits();
  double uniform();  // in (0, 1)

  std::uint64_t state_;
  bool hasSpare_ = false;
  double spare_ = 0.0;
};

}  // namespace amisim
