#include "ami_tree/message_buffer.h"

#include <cstring>

namespace {

// strnlen without relying on POSIX: the length of s, or `bound` when longer.
std::size_t boundedLength(const char* s, std::size_t bound) {
  const void* nul = std::memchr(s, '\0', bound);
  return nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - s) : bound;
}

}  // namespace

bool AmiAppendMessage(char* message, std::int32_t limit, const char* part1, const char* part2,
                      std::int32_t part2MaxLength, const char* part3) {
  if (message == nullptr || limit <= 0) return false;
  const std::size_t room = static_cast<std::size_t>(limit);
  // An unterminated buffer counts as full.
  const std::size_t held = boundedLength(message, room);
  if (held >= room) return false;
  const std::size_t length1 = part1 != nullptr ? std::strlen(part1) : 0;
  const std::size_t length3 = part3 != nullptr ? std::strlen(part3) : 0;
  // Measure part2 only up to what could still fit, so a long rest of the input
  // costs at most `limit` steps.
  std::size_t length2 = 0;
  if (part2 != nullptr && part2MaxLength > 0) {
    const std::size_t bound = static_cast<std::size_t>(part2MaxLength) < room
                                  ? static_cast<std::size_t>(part2MaxLength)
                                  : room;
    length2 = boundedLength(part2, bound);
  }
  const std::size_t total = length1 + length2 + length3;
  if (total >= room || held + total >= room) return false;
  char* out = message + held;
  if (length1 != 0) std::memcpy(out, part1, length1);
  if (length2 != 0) std::memcpy(out + length1, part2, length2);
  if (length3 != 0) std::memcpy(out + length1 + length2, part3, length3);
  out[total] = '\0';
  return true;
}
