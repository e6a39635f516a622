/*
 * Manages an instance's life: create builds it by placement new in malloc storage, destroy runs
 * the destructor and then frees the storage, and the destructor terminates the model, closes the
 * trace and releases the texts the instance owns.
 */
#include "ami/ami.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "frames/frame.h"
#include "frames/model_table.h"

AMI::AMI()
    : model(Rx(&kModelFrame)), parametersOut(nullptr), reportedValues{}, reportedCount(-1),
      message(TextBufferEmpty()) {}

AMI::~AMI() {
  Rx_terminate(model);
  trace.close();
  std::free(parametersOut);
  TextFree(&message);
}

AMI* AMI::create() {
  void* storage = std::malloc(sizeof(AMI));
  return storage != nullptr ? new (storage) AMI() : nullptr;
}

void AMI::destroy(AMI* ami) {
  if (ami == nullptr) return;
  ami->~AMI();
  std::free(ami);
}

void AMI::appendMessage(const char* text) { TextAppend(&message, text); }

void AMI::appendMessagef(const char* format, ...) {
  va_list args;
  va_start(args, format);
  TextAppendv(&message, format, args);
  va_end(args);
}
