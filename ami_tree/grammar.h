// The grammar machine AmiParser: checks the order of completed tokens
// against the grammar of parameter strings and keeps the nesting depth. It
// keeps no state of its own: the caller owns every variable and passes it in
// on each call, one character at a time, and it never stops on an error:
// grammar faults become messages in the caller's message buffer
// (message_buffer.h) and the caller goes on with the next character.
#pragma once

#include <cstdint>

#include "ami_tree/token.h"

// What the grammar machine expects next.
enum AmiParseState : std::int32_t {
  ExpectParen = 0,        // "(" for a sibling or ")" closing the branch; start state
  ExpectName = 1,         // a name, after "("
  ExpectValueOrOpen = 2,  // a value, or "(" for a branch, after a name
  ExpectMoreOrClose = 3   // more values or ")", after the first value
};

// Greatest nesting depth; the caller's stack of name lists has one more entry.
constexpr std::int32_t kAmiMaxDepth = 15;

// Advances the grammar on the class the lexer returned for the same character,
// when *tokenDone is 1; raises *depth on a "(" after a name (never beyond
// kAmiMaxDepth) and lowers it on a ")" closing a branch. Returns the new state.
AmiParseState AmiParser(AmiLexClass lexClass, AmiParseState state, const std::int32_t* tokenDone,
                        std::int32_t* depth, char* message, std::int32_t limit);
