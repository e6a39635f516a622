/*
 * Wraps AMI_Init and AMI_GetWave so that each call's effects are recorded. callInit hands the
 * model copies of the impulse matrix and parameter string and returns the memory handle, which the
 * caller must close. A WaveStream from startWave is advanced with stepWave or runWave. Each call
 * gets scratch arrays padded with kUnwritten guard slots, so writes past the declared sizes and
 * malformed clock times become faults.
 */
#include "tools/amisim/check/model_calls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace amisim {

namespace {

constexpr std::size_t kGuard = 16;       // samples past the end a model must not touch
// Guard slots are filled with this value, and any slot that differs after the call counts as
// written.
constexpr double kUnwritten = -2.5e300;  // marks clock-time slots the model has not written
// Limits the stored faults so a faulty model cannot flood the report; failedCalls still counts
// every failure.
constexpr std::size_t kMaxFaults = 5;

std::string copyText(const char* text) {
  return text != nullptr ? std::string(text) : std::string();
}

void addFault(WaveStream* s, const std::string& fault) {
  if (s->faults.size() < kMaxFaults) s->faults.push_back(fault);
}

std::string timeText(double t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f ns", t * 1e9);
  return buf;
}

// Judges the clock times of one call: terminated by -1 within the block,
// finite, rising, inside the block's time span. A clock time marks the
// instant half a UI before the data is sampled, so it may precede its block
// or follow it by up to a UI (the slack).
void collectClockTimes(WaveStream* s, std::size_t n, double blockStart, double blockEnd) {
  std::size_t count = 0;
  while (count <= n && s->clocks[count] != -1.0) ++count;
  if (count > n) {
    addFault(s, "call " + std::to_string(s->calls) + ": clock times not terminated by -1 within " +
                    std::to_string(n + 1) + " entries");
    // Without a terminator, keeps the leading run of written finite values, at most n.
    count = 0;
    while (count < n && s->clocks[count] != kUnwritten && std::isfinite(s->clocks[count])) ++count;
  }
  // Slots from n + 1 on are guards the model was never given.
  for (std::size_t i = n + 1; i < s->clocks.size(); ++i)
    if (s->clocks[i] != kUnwritten) {
      addFault(s, "call " + std::to_string(s->calls) + ": wrote past the clock_times array");
      break;
    }
  for (std::size_t i = 0; i < count; ++i) {
    const double t = s->clocks[i];
    if (!std::isfinite(t)) {
      addFault(s, "call " + std::to_string(s->calls) + ": clock time " + std::to_string(i) +
                      " is not finite");
      continue;
    }
    // Times must rise across all calls of the stream, not only within one block.
    if (!s->clockTimes.empty() && !(t > s->clockTimes.back()))
      addFault(s,
               "clock time " + timeText(t) + " does not follow " + timeText(s->clockTimes.back()));
    // With a UI as slack, a block from 0 to 1 ns with a 0.1 ns UI accepts times from -0.1 to 1.1
    // ns.
    if (t < blockStart - s->clockSlack || t > blockEnd + s->clockSlack)
      addFault(s, "clock time " + timeText(t) + " more than a UI outside its block " +
                      timeText(blockStart) + " to " + timeText(blockEnd));
    // Faulty times are kept, so later times are judged against them.
    s->clockTimes.push_back(t);
  }
}

}  // namespace

InitCall callInit(const AmiLibrary& lib, const std::vector<double>& matrix, long rows,
                  long aggressors, double sampleInterval, double ui,
                  const std::string& parameters) {
  InitCall r;
  // Works on a copy because the model may change the matrix in place; the result is kept in
  // r.impulse.
  r.impulse = matrix;
  std::vector<char> in(parameters.begin(), parameters.end());
  // The model receives a writable, NUL-terminated char array.
  in.push_back('\0');
  char* out = nullptr;
  char* msg = nullptr;
  r.status = lib.init(r.impulse.data(), rows, aggressors, sampleInterval, ui, in.data(), &out,
                      &r.memory, &msg);
  r.message = copyText(msg);
  // The returned strings are copied at once, so later calls to the model cannot change what is
  // recorded.
  r.parametersOut = copyText(out);
  r.parametersOutSet = out != nullptr;
  return r;
}

InitCall initAndClose(const AmiLibrary& lib, const std::vector<double>& matrix, long rows,
                      long aggressors, double sampleInterval, double ui,
                      const std::string& parameters) {
  InitCall r = callInit(lib, matrix, rows, aggressors, sampleInterval, ui, parameters);
  // Memory is reset to null, so the result never holds a closed handle.
  if (r.memory != nullptr) lib.close(r.memory);
  r.memory = nullptr;
  return r;
}

WaveStream startWave(const AmiLibrary& lib, void* memory, const std::vector<double>& input,
                     double sampleInterval, double ui) {
  WaveStream s;
  s.clockSlack = ui;
  s.lib = &lib;
  s.memory = memory;
  s.input = &input;
  s.sampleInterval = sampleInterval;
  s.wave.reserve(input.size());
  return s;
}

bool stepWave(WaveStream* s, std::size_t n) {
  const std::size_t left = s->input->size() - s->position;
  if (left == 0) return false;
  // n is clamped to what remains, so position never passes the input's end.
  n = std::min(n, left);
  s->buffer.assign(s->input->begin() + static_cast<std::ptrdiff_t>(s->position),
                   s->input->begin() + static_cast<std::ptrdiff_t>(s->position + n));
  // Pads the block with kGuard unwritten samples to catch writes past n.
  s->buffer.resize(n + kGuard, kUnwritten);
  s->clocks.assign(n + 1 + kGuard, kUnwritten);
  char* out = nullptr;
  const long status =
      s->lib->getWave(s->buffer.data(), static_cast<long>(n), s->clocks.data(), &out, s->memory);
  if (status != 1) {
    ++s->failedCalls;
    addFault(s, "call " + std::to_string(s->calls) + " returned " + std::to_string(status));
  }
  for (std::size_t i = n; i < s->buffer.size(); ++i)
    if (s->buffer[i] != kUnwritten) {
      addFault(s, "call " + std::to_string(s->calls) + ": wrote past the end of the wave array");
      break;
    }
  s->parametersOut = copyText(out);
  // The block's time span comes from its position; e.g. position 512, n 256 and a 1 ps interval
  // give 512 to 768 ps.
  const double start = static_cast<double>(s->position) * s->sampleInterval;
  const double end = static_cast<double>(s->position + n) * s->sampleInterval;
  collectClockTimes(s, n, start, end);
  s->wave.insert(s->wave.end(), s->buffer.begin(),
                 s->buffer.begin() + static_cast<std::ptrdiff_t>(n));
  s->position += n;
  ++s->calls;
  return true;
}

void runWave(WaveStream* s, const std::vector<std::size_t>& blocks) {
  std::size_t i = 0;
  while (stepWave(s, blocks[i % blocks.size()])) ++i;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b,
              std::size_t* firstDifference) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) {
      *firstDifference = i;
      return false;
    }
  *firstDifference = n;
  // Equal prefixes of different lengths differ, with the shorter size as the index.
  return a.size() == b.size();
}

}  // namespace amisim
