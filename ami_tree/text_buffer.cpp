/*
 * Grows TextBuffer storage: every append goes through reserve, which guards against size overflow,
 * doubles capacity from 64 with realloc, and on failure sets incomplete, leaving the text
 * untouched. Formatted appends measure first with vsnprintf, then format straight into the
 * reserved tail. TextRelease and TextFree both reset the buffer to the empty state, so it can be
 * reused afterwards.
 */
#include "ami_tree/text_buffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/thread_locale.h"

TextBuffer TextBufferEmpty() {
  TextBuffer buffer;
  buffer.text = nullptr;
  buffer.length = 0;
  buffer.capacity = 0;
  buffer.incomplete = false;
  return buffer;
}

namespace {

// Makes room for `needed` more characters plus the NUL.
bool reserve(TextBuffer* buffer, std::size_t needed) {
  // Keeping length + needed + 1 below half of SIZE_MAX ensures the doubling below cannot overflow.
  if (needed > static_cast<std::size_t>(-1) / 2 - buffer->length - 1) {
    buffer->incomplete = true;
    return false;
  }
  const std::size_t required = buffer->length + needed + 1;
  if (buffer->text != nullptr && required <= buffer->capacity) return true;
  // Example: length 10 and needed 100 require 111 bytes, so capacity grows from 64 to 128.
  std::size_t capacity = buffer->capacity < 64 ? 64 : buffer->capacity;
  while (capacity < required) capacity *= 2;
  char* grown = static_cast<char*>(std::realloc(buffer->text, capacity));
  if (grown == nullptr) {
    buffer->incomplete = true;
    return false;
  }
  // A first allocation starts as an empty text, so it stays terminated.
  if (buffer->text == nullptr) grown[0] = '\0';
  buffer->text = grown;
  buffer->capacity = capacity;
  return true;
}

}  // namespace

bool TextAppendN(TextBuffer* buffer, const char* more, std::size_t count) {
  if (buffer == nullptr) return false;
  // A null or empty append still allocates when text is null, so the buffer then holds "" rather
  // than null.
  if (more == nullptr) count = 0;
  if (!reserve(buffer, count)) return false;
  if (count != 0) std::memcpy(buffer->text + buffer->length, more, count);
  buffer->length += count;
  buffer->text[buffer->length] = '\0';
  return true;
}

bool TextAppend(TextBuffer* buffer, const char* more) {
  // Unlike TextAppendN, a null text here allocates nothing.
  if (more == nullptr) return buffer != nullptr;
  return TextAppendN(buffer, more, std::strlen(more));
}

bool TextAppendf(TextBuffer* buffer, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const bool ok = TextAppendv(buffer, format, args);
  va_end(args);
  return ok;
}

bool TextAppendv(TextBuffer* buffer, const char* format, std::va_list args) {
  if (buffer == nullptr || format == nullptr) return false;
  // The scope spans both vsnprintf calls, so the measured length matches the written text.
  const CLocaleScope cLocale;
  std::va_list again;
  // The measuring call consumes args, so the second call needs this copy.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  // A negative length is a formatting error; it marks the buffer incomplete though memory did not
  // run out.
  if (length < 0) buffer->incomplete = true;
  const bool ok = length >= 0 && reserve(buffer, static_cast<std::size_t>(length));
  if (ok) {
    // length + 1 is exactly the reserved room, NUL included.
    std::vsnprintf(buffer->text + buffer->length, static_cast<std::size_t>(length) + 1, format,
                   again);
    buffer->length += static_cast<std::size_t>(length);
  }
  va_end(again);
  return ok;
}

// Ownership moves to the caller, and the reset keeps a later TextFree from freeing the text.
char* TextRelease(TextBuffer* buffer) {
  if (buffer == nullptr) return nullptr;
  char* text = buffer->text;
  *buffer = TextBufferEmpty();
  return text;
}

void TextFree(TextBuffer* buffer) {
  if (buffer == nullptr) return;
  std::free(buffer->text);
  *buffer = TextBufferEmpty();
}
