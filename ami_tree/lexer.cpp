#include "ami_tree/lexer.h"

#include <cstring>

#include "ami_tree/message_buffer.h"

namespace {

constexpr char kQuoteWarningHead[] = "**Warning** Ignoring unexpected quote found at ";
constexpr char kQuoteWarningTail[] = ".\n";

bool isSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Characters after which a word ends.
bool endsWord(char c) {
  return c == '\0' || isSpace(c) || c == '"' || c == '(' || c == ')';
}

// A character extends the token only when it directly follows it; after an
// ignored or closing quote the class is still TokText, but the next word must
// not swallow the quote character, so it starts afresh.
void extendToken(const char* cursor, AmiLexClass lexClass, InLineString* token) {
  if (lexClass == TokText && token->start != nullptr && token->length >= 0 &&
      token->start + token->length == cursor) {
    if (token->length < INT32_MAX) ++token->length;
  } else {
    token->start = cursor;
    token->length = 1;
  }
}

bool isFormat(const InLineString& token) {
  return token.length == 6 && std::memcmp(token.start, "Format", 6) == 0;
}

bool quoteOpensText(AmiLexClass lexClass, AmiParseState state, std::int32_t policy) {
  const bool valuePosition = state == ExpectValueOrOpen || state == ExpectMoreOrClose;
  if (policy == kAmiQuoteStrict) return lexClass == TokSpace && valuePosition;
  return (lexClass == TokSpace || lexClass == TokOpen) && (state == ExpectName || valuePosition);
}

}  // namespace

AmiLexClass AmiLexer(const char* cursor, AmiLexClass lexClass, AmiParseState state,
                     InLineString* token, std::int32_t* inQuote, std::int32_t* tokenDone,
                     char* message, std::int32_t limit) {
  return AmiLexerNew(cursor, lexClass, state, token, inQuote, tokenDone, message, limit,
                     kAmiQuoteStrict);
}

AmiLexClass AmiLexerNew(const char* cursor, AmiLexClass lexClass, AmiParseState state,
                        InLineString* token, std::int32_t* inQuote, std::int32_t* tokenDone,
                        char* message, std::int32_t limit, std::int32_t quotePolicy) {
  if (cursor == nullptr || token == nullptr || inQuote == nullptr || tokenDone == nullptr)
    return lexClass;
  const char c = *cursor;

  if (*inQuote == 1) {
    if (c == '"') {
      *inQuote = 0;
      *tokenDone = 1;
      return lexClass;
    }
    *tokenDone = 0;
    extendToken(cursor, lexClass, token);
    return TokText;
  }
  if (isSpace(c)) {
    *tokenDone = 0;
    return TokSpace;
  }
  if (c == '(' || c == ')') {
    *tokenDone = 1;
    return c == '(' ? TokOpen : TokClose;
  }
  if (c == '"') {
    if (quoteOpensText(lexClass, state, quotePolicy)) {
      *inQuote = 1;
    } else {
      // The warning quotes the rest of the input from this quote on.
      AmiAppendMessage(message, limit, kQuoteWarningHead, cursor, limit, kQuoteWarningTail);
    }
    *tokenDone = 0;
    return lexClass;
  }

  *tokenDone = 0;
  extendToken(cursor, lexClass, token);
  // "Format" in name position is a keyword, never a name: the next word is.
  if (endsWord(cursor[1]) && !(state == ExpectName && isFormat(*token))) *tokenDone = 1;
  return TokText;
}
