#include "ami/ami.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "frames/frame.h"

AMI::AMI()
    : model(Rx()),
      sampleInterval(0.0),
      bitTime(0.0),
      parametersOut(nullptr),
      reportedValues{},
      reportedCount(-1),
      message(TextBufferEmpty()),
      dllId{},
      tracePrefix{},
      debugEnabled(0),
      startTime(0.0),
      initCalls(0),
      getWaveCalls(0),
      closeCalls(0),
      sampleCount(0),
      clockTimesCount(0),
      sampleTime(0.0),
      scriptFile(nullptr),
      impulseInFile(nullptr),
      impulseOutFile(nullptr),
      waveInFile(nullptr),
      waveOutFile(nullptr),
      clockTimesFile(nullptr),
      traceOutOfMemory(false),
      traceStopped(false),
      traceReportsToMessage(true) {}

AMI::~AMI() {
  Rx_terminate(model);
  dbgClose();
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
