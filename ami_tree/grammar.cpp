/*
 * Checks each completed token against what the grammar expects next and tracks the nesting depth
 * of branches. Each call takes the lexer's class and the caller's state and depth, and returns the
 * next state. Faults append a message and mostly leave the state as it was, so parsing continues.
 * For "(root (a 1))": "(" gives ExpectName; "root" gives ExpectValueOrOpen; "(" raises the depth
 * to 1; "a" and then "1" lead to ExpectMoreOrClose; ")" gives ExpectParen; the final ")" lowers
 * the depth to 0.
 */
#include "ami_tree/grammar.h"

#include "ami_tree/message_buffer.h"

namespace {

constexpr char kOpenWhenText[] =
    "**Error** '(' encountered in parameter string when text was expected.\n";
constexpr char kOpenWhenClose[] =
    "**Error** '(' encountered in parameter string when ')' was expected.\n";
constexpr char kTextWhenParen[] =
    "**Error** Text encountered in parameter string when '(' or ')' was expected.\n";
constexpr char kCloseWhenText[] =
    "**Error** ')' encountered in parameter string when text was expected.\n";
constexpr char kCloseWhenOpenOrText[] =
    "**Error** ')' encountered in parameter string when '(' or text was expected.\n";
constexpr char kTooDeep[] = "**Error** Parameter string nested too deeply.\n";
constexpr char kTooManyClose[] = "**Error** Too many close parens in parameter string.\n";

void report(char* message, std::int32_t limit, const char* text) {
  AmiAppendMessage(message, limit, text, nullptr, 0, nullptr);
}

}  // namespace

AmiParseState AmiParser(AmiLexClass lexClass, AmiParseState state, const std::int32_t* tokenDone,
                        std::int32_t* depth, char* message, std::int32_t limit) {
  // A character that does not complete a token never changes the grammar.
  if (tokenDone == nullptr || depth == nullptr || *tokenDone != 1) return state;
  switch (lexClass) {
    case TokOpen:
      switch (state) {
        case ExpectParen: return ExpectName;
        case ExpectName: report(message, limit, kOpenWhenText); return state;
        case ExpectValueOrOpen:
          // At the maximum depth a branch "(" is reported, yet names are still expected, and the
          // depth stays unraised.
          if (*depth > kAmiMaxDepth - 1) {
            report(message, limit, kTooDeep);
          } else {
            ++*depth;
          }
          return ExpectName;
        case ExpectMoreOrClose: report(message, limit, kOpenWhenClose); return state;
      }
      return state;
    case TokText:
      switch (state) {
        case ExpectParen: report(message, limit, kTextWhenParen); return state;
        case ExpectName: return ExpectValueOrOpen;
        case ExpectValueOrOpen: return ExpectMoreOrClose;
        // Further values after the first are accepted without a change of state.
        case ExpectMoreOrClose: return state;
      }
      return state;
    case TokClose:
      switch (state) {
        case ExpectParen:
          // Only a ")" arriving in ExpectParen closes a branch and lowers the depth. A ")" after
          // values closes the leaf's own parentheses, which never raised the depth.
          if (*depth <= 0) {
            report(message, limit, kTooManyClose);
          } else {
            --*depth;
          }
          return ExpectParen;
        case ExpectName: report(message, limit, kCloseWhenText); return state;
        case ExpectValueOrOpen: report(message, limit, kCloseWhenOpenOrText); return state;
        case ExpectMoreOrClose: return ExpectParen;
      }
      return state;
    case TokSpace:
      return state;
  }
  return state;
}
