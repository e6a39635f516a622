// The instance object behind an IBIS-AMI memory handle.
#pragma once

#include <cstdint>

#include "ami/debug_trace.h"
#include "ami/model_parameters.h"
#include "ami_tree/text_buffer.h"

struct Model_Rx_T;

class AMI {
 public:
  // The libraries carry no C++ runtime, hence no operator new: instances live
  // in malloc storage. create() is null when memory runs out; a created
  // instance may still lack its model (model null or Rx_errorStatus set).
  static AMI* create();
  static void destroy(AMI* ami);

  AMI();
  ~AMI();
  AMI(const AMI&) = delete;
  AMI& operator=(const AMI&) = delete;

  // Appends a complete message line to `message`.
  void appendMessage(const char* text);
  // printf-style append, formatted whole in the C locale.
  void appendMessagef(const char* format, ...) __attribute__((format(printf, 2, 3)));

  Model_Rx_T* model;
  char* parametersOut;    // current output parameter string, owned
  double reportedValues[kMaxReportedValues];  // the values parametersOut was written from
  std::int32_t reportedCount;  // how many; -1 before the first string
  TextBuffer message;     // accumulated messages, owned; message.text may be null
  DebugTrace trace;       // open only when AMI_Debug enables it
};
