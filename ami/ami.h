// The instance object behind an IBIS-AMI memory handle.
#pragma once

#include <cstdint>
#include <cstdio>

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

  // Debug trace (written only when debugging is enabled). A failed write or
  // flush stops the whole trace (dbgFail); see debug_trace.cpp.
  // False when memory ran out while opening the files.
  bool dbgInitialize(long aggressors);
  std::FILE* dbgOpenFile(const char* name, const char* suffix, const char* header);
  void dbgWriteCharAssignment(const char* format, int n, const char* text);
  void dbgWriteCurrentTime(std::FILE* file);
  // Writes the rows and flushes.
  void dbgWriteImpulseMatrix(std::FILE* file, const double* values, long rows, long aggressors);
  // printf-style record to the script file, in the C locale; no-op when closed.
  void dbgRecord(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Flushes one trace file (null: nothing) and checks it for earlier errors.
  void dbgFlush(std::FILE* file);
  // Stops the trace after a failed write to file (or to path, when given) and
  // reports the first failure.
  void dbgFail(std::FILE* file, int error, const char* path = nullptr);
  // Closes the script file (after its last record) and the five data files;
  // false (and reported) when one of them could not be written out.
  bool dbgClose();

  Model_Rx_T* model;
  double sampleInterval;  // [s] per sample
  double bitTime;         // [s] per symbol
  char* parametersOut;    // current output parameter string, owned
  double reportedValues[4];    // the values parametersOut was written from
  std::int32_t reportedCount;  // how many; -1 before the first string
  TextBuffer message;     // accumulated messages, owned; message.text may be null
  char dllId[1024];       // DLL_ID parameter, NUL-terminated, truncated to 1023 characters
  char tracePrefix[1024];  // trace file prefix derived from dllId
  std::int32_t debugEnabled;  // 1 when AMI_Debug.Enable begins with T or t
  double startTime;           // [s] wave samples before this are not traced
  std::int32_t initCalls;
  std::int32_t getWaveCalls;
  std::int32_t closeCalls;
  std::int64_t sampleCount;      // wave samples over all AMI_GetWave calls
  std::int64_t clockTimesCount;  // clock-time entries reported, terminators included
  double sampleTime;             // [s] time of the sample in progress
  std::FILE* scriptFile;
  std::FILE* impulseInFile;
  std::FILE* impulseOutFile;
  std::FILE* waveInFile;
  std::FILE* waveOutFile;
  std::FILE* clockTimesFile;
  bool traceOutOfMemory;       // a trace file could not be opened for lack of memory
  bool traceStopped;           // a trace write failed: no further trace output
  bool traceReportsToMessage;  // trace failures go to message (during AMI_Init), else stderr

 private:
  bool dbgCloseFiles();
};
