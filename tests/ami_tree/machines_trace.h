// Drives the lexer and grammar machine over an input exactly as ParseTree
// does and records what happens on every character, so tests can check
// states, depth, tokens and messages without any binding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ami_tree/grammar.h"
#include "ami_tree/lexer.h"
#include "ami_tree/message_buffer.h"

struct MachineStep {
  char c;                // the character read
  AmiLexClass lexClass;  // class returned by the lexer
  bool done;             // the character completed a token
  std::string token;     // the token's text after the lexer call
  AmiParseState state;   // grammar state after the parser call
  std::int32_t depth;    // depth after the parser call
};

struct MachineTrace {
  std::vector<MachineStep> steps;
  std::vector<std::string> messages;  // each buffer flush, in order
  std::int32_t depth = 0;
  std::int32_t inQuote = 0;

  // Steps that completed a token.
  std::vector<MachineStep> doneSteps() const {
    std::vector<MachineStep> out;
    for (const MachineStep& s : steps)
      if (s.done) out.push_back(s);
    return out;
  }
};

inline MachineTrace runMachines(const std::string& input,
                                std::int32_t policy = kAmiQuoteStrict) {
  MachineTrace trace;
  AmiLexClass lexClass = TokSpace;
  AmiParseState state = ExpectParen;
  std::int32_t inQuote = 0;
  std::int32_t tokenDone = 0;
  std::int32_t depth = 0;
  InLineString token{nullptr, 0};
  // Heap buffer of exactly the limit, so an overrun is caught by AddressSanitizer.
  std::vector<char> buffer(kAmiMessageLimit, '\0');
  auto flush = [&] {
    if (buffer[0] != '\0') trace.messages.emplace_back(buffer.data());
    buffer[0] = '\0';
  };
  for (const char* cursor = input.c_str(); *cursor != '\0'; ++cursor) {
    lexClass = AmiLexerNew(cursor, lexClass, state, &token, &inQuote, &tokenDone, buffer.data(),
                           kAmiMessageLimit, policy);
    flush();
    MachineStep step{*cursor, lexClass, tokenDone == 1, "", state, depth};
    if (token.start != nullptr) step.token.assign(token.start, static_cast<std::size_t>(token.length));
    state = AmiParser(lexClass, state, &tokenDone, &depth, buffer.data(), kAmiMessageLimit);
    flush();
    step.state = state;
    step.depth = depth;
    trace.steps.push_back(step);
  }
  trace.depth = depth;
  trace.inQuote = inQuote;
  return trace;
}

// The messages of the two machines, word for word.
inline const std::string kMsg1 = "**Error** '(' encountered in parameter string when text was expected.\n";
inline const std::string kMsg2 = "**Error** '(' encountered in parameter string when ')' was expected.\n";
inline const std::string kMsg3 =
    "**Error** Text encountered in parameter string when '(' or ')' was expected.\n";
inline const std::string kMsg4 = "**Error** ')' encountered in parameter string when text was expected.\n";
inline const std::string kMsg5 =
    "**Error** ')' encountered in parameter string when '(' or text was expected.\n";
inline const std::string kMsg6 = "**Error** Parameter string nested too deeply.\n";
inline const std::string kMsg7 = "**Error** Too many close parens in parameter string.\n";

inline std::string quoteWarning(const std::string& rest) {
  return "**Warning** Ignoring unexpected quote found at " + rest + ".\n";
}

inline std::vector<AmiParseState> statesOnTokens(const MachineTrace& t) {
  std::vector<AmiParseState> out;
  for (const MachineStep& s : t.doneSteps()) out.push_back(s.state);
  return out;
}

inline std::vector<std::string> wordTokens(const MachineTrace& t) {
  std::vector<std::string> out;
  for (const MachineStep& s : t.doneSteps())
    if (s.lexClass == TokText) out.push_back(s.token);
  return out;
}
