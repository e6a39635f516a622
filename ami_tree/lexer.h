// The lexer of parameter strings: classifies each character, collects words
// and quoted text into tokens, and says when a token is complete. Like the
// grammar machine it keeps no state of its own and never stops on an error;
// its one message, the quote warning, goes to the caller's message buffer
// (message_buffer.h).
#pragma once

#include <cstdint>

#include "ami_tree/grammar.h"
#include "ami_tree/token.h"

// Quote policies of AmiLexerNew.
constexpr std::int32_t kAmiQuoteLenient = 0;  // a quote may open text after "(" or space, in
                                              // name or value position
constexpr std::int32_t kAmiQuoteStrict = 1;   // a quote opens text only after white space in
                                              // value position

// Reads the character at cursor (and peeks at the next one, so the input must
// be NUL-terminated; the NUL itself is never passed in). lexClass is the value
// returned for the previous character (TokSpace first), state the grammar
// machine's current state. Updates token, *inQuote and *tokenDone (1 when this
// character completed a token) and returns the new class. Strict quote policy.
AmiLexClass AmiLexer(const char* cursor, AmiLexClass lexClass, AmiParseState state,
                     InLineString* token, std::int32_t* inQuote, std::int32_t* tokenDone,
                     char* message, std::int32_t limit);

// The lexer proper, with the quote policy as last argument.
AmiLexClass AmiLexerNew(const char* cursor, AmiLexClass lexClass, AmiParseState state,
                        InLineString* token, std::int32_t* inQuote, std::int32_t* tokenDone,
                        char* message, std::int32_t limit, std::int32_t quotePolicy);
