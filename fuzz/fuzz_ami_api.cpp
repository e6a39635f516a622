// Drives one model through its three exported functions as a careless
// simulator might: a parameter string of arbitrary bytes (the dictionary and
// the seeds supply the model's names), 1 to 4096 rows, up to 9 aggressors,
// odd sample intervals and bit times, NaN, infinite, huge and subnormal
// samples, null pointers, and 0 to 5 AMI_GetWave calls of up to 5000 samples.
// The sanitizers and the leak check report any fault; the invariants below
// abort on a broken contract. The model's sources are compiled into the
// target, one target per model (each defines the three exports).
//
// Input layout (every field optional: missing bytes read as 0):
//   0-1  rows - 1 (little endian, modulo 4096)
//   2    aggressors (modulo 10; 255: -1)
//   3    samples per symbol - 1 (modulo 64)
//   4    flags: 1 null impulse, 2 null clock times, 4 null output pointer,
//        8 null message pointer, 16 odd sample interval, 32 odd bit time
//   5    selector of the odd value
//   6    GetWave calls (modulo 6)
//   7-8  parameter string length (modulo 4097)
//   then the parameter string, then per call 2 bytes of block size (modulo
//   5001), then 10-byte records (2 bytes position, 8 bytes value) that
//   overwrite samples of the impulse matrix and the waves.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "include/ibis_ami.h"

// The target links one model's entry layer directly; these declarations are
// checked against the shared signatures below.
extern "C" {
long AMI_Init(double*, long, long, double, double, char*, char**, void**, char**);
long AMI_GetWave(double*, long, double*, char**, void*);
long AMI_Close(void*);
}
[[maybe_unused]] constexpr ibis_ami::InitFn kInitSignature = &AMI_Init;
[[maybe_unused]] constexpr ibis_ami::GetWaveFn kGetWaveSignature = &AMI_GetWave;
[[maybe_unused]] constexpr ibis_ami::CloseFn kCloseSignature = &AMI_Close;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Reads the input front to back; bytes past the end read as 0.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t u16() {
    const std::uint16_t lo = byte();
    return static_cast<std::uint16_t>(lo | (byte() << 8));
  }
  double f64() {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(byte()) << (8 * i);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  std::string text(std::size_t length) {
    const std::size_t n = pos_ + length <= size_ ? length : size_ - pos_;
    std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s;
  }
  bool more() const { return pos_ < size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

constexpr double kDt = 0x1p-35;  // about 29 ps

double oddValue(std::uint8_t selector) {
  const double values[] = {0.0,      -0.0,     -kDt,     NAN,      INFINITY, -INFINITY,
                           1e-320,   1e300,    DBL_MAX,  1e-30,    1.0,      kDt / 3.0,
                           kDt * 1e9};
  return values[selector % (sizeof values / sizeof values[0])];
}

// The trace, when the parameters enable it, goes to a scratch directory that
// is the working directory only while a run lasts (libFuzzer's own paths stay
// relative to the caller's) and is emptied after every run.
std::string scratch;
int home = -1;  // descriptor of the caller's working directory

void emptyScratch() {
  DIR* dir = opendir(scratch.c_str());
  if (dir == nullptr) return;
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    unlink((scratch + "/" + e->d_name).c_str());
  }
  closedir(dir);
}

// Back to the caller's directory, leaving the scratch directory empty.
int endRun() {
  emptyScratch();
  if (fchdir(home) != 0) std::abort();
  return 0;
}

void checkText(const char* text) {
  require(text != nullptr);
  (void)std::strlen(text);  // readable up to its end
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/rx_fuzz_ami_XXXXXX";
  home = open(".", O_RDONLY | O_DIRECTORY);
  if (mkdtemp(dir) == nullptr || home < 0) std::abort();
  scratch = dir;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const long rows = 1 + in.u16() % 4096;
  const std::uint8_t aggressorByte = in.byte();
  const long aggressors = aggressorByte == 255 ? -1 : aggressorByte % 10;
  const long sps = 1 + in.byte() % 64;
  const std::uint8_t flags = in.byte();
  const double odd = oddValue(in.byte());
  const int calls = in.byte() % 6;
  std::string parameters = in.text(in.u16() % 4097);
  std::vector<long> blockSizes;
  for (int k = 0; k < calls; ++k) blockSizes.push_back(in.u16() % 5001);

  const double dt = (flags & 16) != 0 ? odd : kDt;
  const double bitTime = (flags & 32) != 0 ? odd * static_cast<double>(sps) : kDt * sps;
  const std::size_t columns = aggressors >= 0 ? static_cast<std::size_t>(aggressors) + 1 : 1;
  std::vector<double> impulse(static_cast<std::size_t>(rows) * columns);
  for (std::size_t i = 0; i < impulse.size(); ++i)  // a smooth decaying pulse per column
    impulse[i] = 1e9 * std::exp(-static_cast<double>(i % rows) / (2.0 * sps));
  std::vector<std::vector<double>> waves;
  for (long size : blockSizes) {
    std::vector<double> wave(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < wave.size(); ++i)
      wave[i] = 0.2 * std::sin(static_cast<double>(i) * 3.0 / static_cast<double>(sps));
    waves.push_back(wave);
  }
  while (in.more()) {  // odd samples anywhere
    const std::size_t at = in.u16();
    const double value = in.f64();
    if (!impulse.empty()) impulse[at % impulse.size()] = value;
    for (std::vector<double>& wave : waves)
      if (!wave.empty()) wave[at % wave.size()] = value;
  }

  if (chdir(scratch.c_str()) != 0) std::abort();
  char* out = nullptr;
  char* msg = nullptr;
  void* memory = nullptr;
  const long status = AMI_Init((flags & 1) != 0 ? nullptr : impulse.data(), rows, aggressors, dt,
                               bitTime, &parameters[0], (flags & 4) != 0 ? nullptr : &out,
                               &memory, (flags & 8) != 0 ? nullptr : &msg);
  require(status == 0 || status == 1);
  if ((flags & 8) == 0) checkText(msg);
  if ((flags & 4) == 0) checkText(out);
  if (status == 0) {
    require(memory == nullptr);
    return endRun();
  }
  require(memory != nullptr);

  for (std::vector<double>& wave : waves) {
    const long size = static_cast<long>(wave.size());
    std::vector<double> clocks(wave.size() + 2, -7.0);
    char* waveOut = nullptr;
    const long result = AMI_GetWave(wave.data(), size, (flags & 2) != 0 ? nullptr : clocks.data(),
                                    (flags & 4) != 0 ? nullptr : &waveOut, memory);
    require(result == 1);
    if ((flags & 4) == 0) checkText(waveOut);
    if ((flags & 2) == 0) {
      std::size_t n = 0;
      while (n <= wave.size() && clocks[n] != -1.0) ++n;
      require(n <= wave.size());                 // terminated within the caller's array
      require(clocks[wave.size() + 1] == -7.0);  // and nothing written beyond it
    }
  }
  require(AMI_Close(memory) == 1);
  return endRun();
}
