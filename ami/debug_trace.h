// Debug trace of an instance: a script file that records every call and loads
// five CSV files with the impulse matrices, the waves and the clock times.
// The exports open it when AMI_Debug.Enable asks for it and report each
// event with one call; a trace that was never opened ignores them all.
//
// A trace that cannot be written is worth nothing and must not pass for a
// complete one: the first failed write or flush closes every trace file and
// is reported, in AMI_Init's message while AMI_Init runs, otherwise once on
// standard error (the interface has no message channel after AMI_Init). The
// model itself runs on.
#pragma once

#include <cstdint>
#include <cstdio>

#include "ami_tree/text_buffer.h"

// AMI_Init's arguments as the trace records them.
struct InitCallRecord {
  const double* impulse;
  long rows;
  long aggressors;
  double sampleInterval;  // [s]
  double bitTime;         // [s]
  const char* parametersIn;
  char** parametersOut;
  char** msg;
  void** memory;
};

class DebugTrace {
 public:
  DebugTrace();
  ~DebugTrace();
  DebugTrace(const DebugTrace&) = delete;
  DebugTrace& operator=(const DebugTrace&) = delete;

  // Opens the six files, named after dllId. Files that cannot be created add
  // "File is not writable" lines to message, which also receives failures
  // until initEnd; modelName heads the failures reported later. False when
  // memory ran out.
  bool open(const char* dllId, double startTime, double sampleInterval, long aggressors,
            const char* modelName, TextBuffer* message);
  bool isOpen() const { return opened_; }

  // AMI_Init: its arguments and the impulse matrix received; the processed
  // matrix; the results handed back (after which failures go to stderr).
  void initStart(const InitCallRecord& call);
  void impulseOut(const double* impulse, long rows, long aggressors);
  void initEnd(const char* parametersOut, const void* memory, const char* message);

  // AMI_GetWave: its arguments; each sample before and after the model
  // (or, when tracesSamples() is false, the number of samples instead); the
  // clock times with their terminator; the results.
  void getWaveStart(const double* wave, long size, const double* clockTimes, char** parametersOut,
                    const void* memory);
  bool tracesSamples() const { return waveInFile_ != nullptr || waveOutFile_ != nullptr; }
  void sampleIn(double value);
  void sampleOut(double value);
  void skipSamples(long count);
  void clockTimes(const double* times, std::int32_t count);
  void getWaveEnd(const char* parametersOut, std::int32_t clockCount, int result);

  // AMI_Close: before the model is terminated, and after (which closes the
  // files).
  void closeStart(const void* memory);
  void closeEnd();

  // Closes the script file (after its last record) and the five data files;
  // false (and reported) when one of them could not be written out. For an
  // instance that goes without AMI_Close.
  bool close();

 private:
  struct DataFile;
  static const DataFile kDataFiles[5];

  std::FILE* openFile(const char* name, const char* suffix, const char* header);
  void writeText(const char* format, int n, const char* text);
  void writeTime();
  void writeImpulseMatrix(std::FILE* file, const double* values, long rows, long aggressors);
  void writeSample(std::FILE* file, double value);
  void record(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void flush(std::FILE* file);
  void fail(std::FILE* file, int error, const char* path = nullptr);
  const char* suffixOf(const std::FILE* file) const;
  bool closeFiles();

  char prefix_[1024];  // file and script variable prefix, from DLL_ID
  const char* modelName_;
  TextBuffer* message_;  // failures go here while AMI_Init runs, else to stderr
  bool opened_;
  bool outOfMemory_;       // a file could not be opened for lack of memory
  bool stopped_;           // a write failed: no further output
  double startTime_;       // [s] wave samples before this are not traced
  double sampleInterval_;  // [s]
  std::int32_t initCalls_;
  std::int32_t getWaveCalls_;
  std::int32_t closeCalls_;
  std::int64_t sampleCount_;      // wave samples over all AMI_GetWave calls
  std::int64_t clockTimesCount_;  // clock-time entries traced, terminators included
  double sampleTime_;             // [s] time of the sample in progress
  std::FILE* scriptFile_;
  std::FILE* impulseInFile_;
  std::FILE* impulseOutFile_;
  std::FILE* waveInFile_;
  std::FILE* waveOutFile_;
  std::FILE* clockTimesFile_;
};
