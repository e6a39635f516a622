// The fixed-size message buffer the lexer and the grammar machine report
// into: a NUL-terminated buffer of at least `limit` bytes. A message is
// appended whole when its length plus the length already held is below
// `limit`, and dropped whole otherwise; it is never truncated and never
// written beyond the buffer, however long the input it quotes.
#pragma once

#include <cstdint>

// Message-buffer limit used by ParseTree.
constexpr std::int32_t kAmiMessageLimit = 256;

// Appends the concatenation of up to three parts to the message buffer when it
// fits whole (see above); the length of part2 is at most part2Length, so a
// long rest of the input is measured only as far as needed. Returns true when
// appended.
bool AmiAppendMessage(char* message, std::int32_t limit, const char* part1, const char* part2,
                      std::int32_t part2MaxLength, const char* part3);
