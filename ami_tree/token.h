// The token the lexer hands the grammar machine and the binder: a slice of
// the input and the class of the character that ended it.
#pragma once

#include <cstdint>

// The current token: a slice of the input, not NUL-terminated, never copied.
struct InLineString {
  const char* start;    // first character inside the input (read-only)
  std::int32_t length;  // characters from start
};

// Class of the character just read, returned by the lexer and given back.
enum AmiLexClass : std::int32_t {
  TokOpen = 0,   // "("
  TokText = 1,   // a character of a word or of quoted text
  TokSpace = 2,  // white space; also the class before the first character
  TokClose = 3   // ")"
};
