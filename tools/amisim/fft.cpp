/*
 * Wraps KissFFT in a plan of fixed size that owns its scratch buffer. On top of it sits a
 * streaming overlap-add convolver that packs two real blocks into one complex transform. The
 * kernel's spectrum is computed once, in the constructor. Each process call transforms the input,
 * multiplies by that spectrum, inverts, adds the tail left by the previous call and saves a new
 * tail. Power-of-two helpers and a direct convolution for reference complete the file.
 */
#include "tools/amisim/fft.h"

#include <algorithm>
#include <limits>

namespace amisim {

FftPlan::FftPlan(std::size_t size)
    : size_(std::max<std::size_t>(size, 1)),
      forward_(size_, false),
      inverse_(size_, true),
      scratch_(size_) {}

void FftPlan::forward(std::complex<double>* data) {
  forward_.transform(data, scratch_.data());
  // KissFFT writes out of place into scratch, so the result is copied back to give the in-place
  // contract.
  std::copy(scratch_.begin(), scratch_.end(), data);
}

void FftPlan::inverse(std::complex<double>* data) {
  inverse_.transform(data, scratch_.data());
  const double scale = 1.0 / static_cast<double>(size_);
  for (std::size_t i = 0; i < size_; ++i)
    data[i] = {scratch_[i].real() * scale, scratch_[i].imag() * scale};
}

bool isPowerOfTwo(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

std::size_t nextPowerOfTwo(std::size_t n) {
  std::size_t p = 1;
  while (p < n) {
    // Stops before doubling would wrap and returns 0 instead.
    if (p > std::numeric_limits<std::size_t>::max() / 2) return 0;
    p *= 2;
  }
  return p;
}

namespace {

std::size_t transformSize(std::size_t kernelLength) {
  // The transform is at least 1024 points; for example a 300-tap kernel gives 4 x 300 = 1200,
  // rounded up to 2048, and a block of 2048 - 300 + 1 = 1749.
  return std::max<std::size_t>(nextPowerOfTwo(4 * kernelLength), 1024);
}

}  // namespace

OverlapAddConvolver::OverlapAddConvolver(const std::vector<double>& kernel)
    : plan_(transformSize(std::max<std::size_t>(kernel.size(), 1))),
      kernelLength_(std::max<std::size_t>(kernel.size(), 1)) {
  const std::size_t size = plan_.size();
  // A block's full convolution is block_ + kernelLength_ - 1 = size samples long, so it fits the
  // transform without wrapping round.
  block_ = size - kernelLength_ + 1;
  kernelSpectrum_.assign(size, {0.0, 0.0});
  for (std::size_t i = 0; i < kernel.size(); ++i) kernelSpectrum_[i] = {kernel[i], 0.0};
  plan_.forward(kernelSpectrum_.data());
  work_.assign(size, {0.0, 0.0});
  tail_.assign(kernelLength_ - 1, 0.0);
}

void OverlapAddConvolver::process(const double* in, double* out) {
  const std::size_t size = plan_.size();
  // Both halves of the input are read into work_ before out is written, which is why in and out
  // may be the same array. The kernel is real and the transform linear, so the real and imaginary
  // results stay apart.
  for (std::size_t i = 0; i < block_; ++i) work_[i] = {in[i], in[block_ + i]};
  for (std::size_t i = block_; i < size; ++i) work_[i] = {0.0, 0.0};
  plan_.forward(work_.data());
  // Plain doubles: std::complex's operator* may take a slow NaN-checking path.
  for (std::size_t i = 0; i < size; ++i) {
    const std::complex<double> a = work_[i];
    const std::complex<double> k = kernelSpectrum_[i];
    work_[i] = {a.real() * k.real() - a.imag() * k.imag(),
                a.real() * k.imag() + a.imag() * k.real()};
  }
  plan_.inverse(work_.data());
  // The real part is the first block's full convolution, the imaginary part
  // the second's; the second starts block_ samples after the first.
  const std::size_t tailLength = kernelLength_ - 1;
  for (std::size_t i = 0; i < block_; ++i) {
    double v = work_[i].real();
    // The carried tail of the previous call's second block overlaps the start of this call's first
    // block.
    if (i < tailLength) v += tail_[i];
    out[i] = v;
  }
  for (std::size_t i = 0; i < block_; ++i) {
    double v = work_[i].imag();
    // The end of the first block's convolution falls on the start of the second block.
    if (i < tailLength) v += work_[block_ + i].real();
    out[block_ + i] = v;
  }
  // Carry: the end of the second block's convolution.
  for (std::size_t i = 0; i < tailLength; ++i) tail_[i] = work_[block_ + i].imag();
}

std::vector<double> convolveDirect(const std::vector<double>& a, const std::vector<double>& b) {
  // Either input empty gives an empty result rather than a negative length.
  if (a.empty() || b.empty()) return {};
  std::vector<double> y(a.size() + b.size() - 1, 0.0);
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < b.size(); ++j) y[i + j] += a[i] * b[j];
  return y;
}

}  // namespace amisim
