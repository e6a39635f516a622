// Debug trace of an instance: a script file that records every call and loads
// five CSV files with the impulse matrices, the waves and the clock times.
//
// A trace that cannot be written is worth nothing and must not pass for a
// complete one: the first failed write or flush closes every trace file and
// is reported, in AMI_Init's message while AMI_Init runs, otherwise once on
// standard error (the interface has no message channel after AMI_Init). The
// model itself runs on.
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <cstdint>

#include "ami/ami.h"
#include "ami_tree/c_locale.h"
#include "frames/frame.h"
#include "frames/model_table.h"
#include "platform/local_time.h"

namespace {

const char kPrefixAlphabet[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

const char kScriptSuffix[] = "_AMI_Debug.m";

// The part of dllId from its last separator on ("/" first, then "\"), with
// every character outside the alphabet replaced by "_".
void buildTracePrefix(const char* dllId, char* prefix, std::size_t size) {
  const char* start = dllId;
  if (const char* slash = std::strrchr(start, '/')) start = slash;
  if (const char* backslash = std::strrchr(start, '\\')) start = backslash;
  std::size_t n = 0;
  for (; start[n] != '\0' && n + 1 < size; ++n)
    prefix[n] = std::strchr(kPrefixAlphabet, start[n]) != nullptr ? start[n] : '_';
  prefix[n] = '\0';
}

// Header of both impulse files, written straight to the file: it grows with
// the aggressors (to hundreds of megabytes) and needs no memory that way.
// Columns beyond the impulse capacity can never be received and are not named.
bool writeImpulseHeader(std::FILE* file, long aggressors) {
  if (std::fputs("Time,impulse(primary)", file) < 0) return false;
  const long named = aggressors < kImpulseCapacity ? aggressors : kImpulseCapacity;
  for (long j = 0; j < named; ++j)
    if (std::fprintf(file, ",impulse(aggressor %ld)", j) < 0) return false;
  return std::fputc('\n', file) != EOF;
}

enum class Header { Impulse, Wave, ClockTimes };

struct DataFile {
  std::FILE* AMI::*field;
  const char* name;    // script variable of the file name
  const char* suffix;  // appended to the trace prefix
  Header header;
  const char* loadingLine;
};

const DataFile kDataFiles[] = {
    {&AMI::impulseInFile, "impulse_matrix_in_file", "_impulse_response_in.csv", Header::Impulse,
     "%s.impulse_matrix_in_data = readmatrix(%s.impulse_matrix_in_file,'NumHeaderLines',1);\n"},
    {&AMI::impulseOutFile, "impulse_matrix_out_file", "_impulse_response_out.csv",
     Header::Impulse,
     "%s.impulse_matrix_out_data = readmatrix(%s.impulse_matrix_out_file,'NumHeaderLines',1);\n"},
    {&AMI::waveInFile, "wave_in_file", "_wave_in.csv", Header::Wave,
     "%s.wave_in_data = readmatrix(%s.wave_in_file,'NumHeaderLines',1);\n"},
    {&AMI::waveOutFile, "wave_out_file", "_wave_out.csv", Header::Wave,
     "%s.wave_out_data = readmatrix(%s.wave_out_file,'NumHeaderLines',1);\n"},
    {&AMI::clockTimesFile, "clock_times_file", "_clock_times.csv", Header::ClockTimes,
     "%s.clock_times_data = readmatrix(%s.clock_times_file,'NumHeaderLines',1);\n"},
};

// Suffix of the trace file held in field file of ami, for the failure report.
const char* suffixOf(const AMI& ami, const std::FILE* file) {
  for (const DataFile& f : kDataFiles)
    if (ami.*f.field == file) return f.suffix;
  return kScriptSuffix;
}

}  // namespace

bool AMI::dbgInitialize(long aggressors) {
  buildTracePrefix(dllId, tracePrefix, sizeof tracePrefix);
  scriptFile = dbgOpenFile(nullptr, kScriptSuffix, "");
  if (traceOutOfMemory) return false;
  for (const DataFile& f : kDataFiles) {
    const char* header = f.header == Header::ClockTimes ? "Time\n"
                         : f.header == Header::Wave     ? "Time,wave\n"
                                                        : nullptr;
    this->*f.field = dbgOpenFile(f.name, f.suffix, header);
    if (traceOutOfMemory) return false;
    std::FILE* file = this->*f.field;
    if (file != nullptr && f.header == Header::Impulse) {
      if (!writeImpulseHeader(file, aggressors)) dbgFail(file, errno);
      dbgFlush(this->*f.field);
    }
    if (scriptFile != nullptr && this->*f.field != nullptr) {
      dbgRecord(f.loadingLine, tracePrefix, tracePrefix);
      dbgFlush(scriptFile);
    }
  }
  return true;
}

std::FILE* AMI::dbgOpenFile(const char* name, const char* suffix, const char* header) {
  if (traceStopped) return nullptr;
  char path[sizeof tracePrefix + 32];
  std::snprintf(path, sizeof path, "%s%s", tracePrefix, suffix);
  // Binary: the same bytes on every platform (no CR before each LF on Windows).
  errno = 0;
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    // Out of memory is no property of the file name: the whole call fails.
    if (errno == ENOMEM)
      traceOutOfMemory = true;
    else
      appendMessagef("File is not writable: %s\n", path);
    return nullptr;
  }
  if (header != nullptr) {
    if (std::fputs(header, file) < 0 || std::fflush(file) != 0 || std::ferror(file) != 0) {
      const int error = errno;
      std::fclose(file);
      dbgFail(nullptr, error, path);
      return nullptr;
    }
  }
  if (scriptFile != nullptr && name != nullptr) {
    dbgRecord("%s.%s = '%s';\n", tracePrefix, name, path);
    dbgFlush(scriptFile);
  }
  return file;
}

void AMI::dbgWriteCharAssignment(const char* format, int n, const char* text) {
  if (scriptFile == nullptr) return;
  const CLocaleScope cLocale;
  std::FILE* file = scriptFile;
  bool ok = std::fprintf(file, format, tracePrefix, n) >= 0 && std::fputs(" = '", file) >= 0;
  for (const char* c = text != nullptr ? text : ""; ok && *c != '\0'; ++c) {
    if (*c == '\n')
      ok = std::fputs("\\n", file) >= 0;
    else if (*c == '\r')
      ok = std::fputs("\\r", file) >= 0;
    else
      ok = std::fputc(*c, file) != EOF;
  }
  if (ok) ok = std::fputs("';\n", file) >= 0;
  if (!ok) dbgFail(file, errno);
}

void AMI::dbgWriteCurrentTime(std::FILE* file) {
  if (file == nullptr) return;
  char stamp[64] = "";
  if (!Rx_localTimeStamp(stamp, sizeof stamp)) std::strcpy(stamp, "unknown\n");
  if (std::fprintf(file, "\n%% Times: %s", stamp) < 0) dbgFail(file, errno);
}

void AMI::dbgWriteImpulseMatrix(std::FILE* file, const double* values, long rows,
                                long aggressors) {
  if (file == nullptr) return;
  const CLocaleScope cLocale;
  for (long i = 0; i < rows; ++i) {
    bool ok = std::fprintf(file, "%.10e,%.5e", static_cast<double>(i) * sampleInterval,
                           values[i]) >= 0;
    // 64-bit index: long is 32 bits on Windows.
    for (long j = 1; ok && j <= aggressors; ++j)
      ok = std::fprintf(file, ",%.5e", values[i + static_cast<std::int64_t>(j) * rows]) >= 0;
    if (!ok || std::fputc('\n', file) == EOF) {
      dbgFail(file, errno);
      return;
    }
  }
  dbgFlush(file);
}

void AMI::dbgRecord(const char* format, ...) {
  if (scriptFile == nullptr) return;
  const CLocaleScope cLocale;
  va_list args;
  va_start(args, format);
  const int written = std::vfprintf(scriptFile, format, args);
  va_end(args);
  if (written < 0) dbgFail(scriptFile, errno);
}

void AMI::dbgFlush(std::FILE* file) {
  if (file == nullptr) return;
  if (std::fflush(file) != 0 || std::ferror(file) != 0) dbgFail(file, errno);
}

void AMI::dbgFail(std::FILE* file, int error, const char* path) {
  char named[sizeof tracePrefix + 32];
  if (path == nullptr) {
    std::snprintf(named, sizeof named, "%s%s", tracePrefix, suffixOf(*this, file));
    path = named;
  }
  dbgCloseFiles();
  if (traceStopped) return;
  traceStopped = true;
  const char* reason = error != 0 ? std::strerror(error) : "write error";
  if (traceReportsToMessage) {
    appendMessagef("**Warning** Writing the debug trace file %s failed (%s); the trace stops "
                   "here.\n",
                   path, reason);
  } else {
    std::fprintf(stderr,
                 "%s: writing the debug trace file %s failed (%s); the trace stops here.\n",
                 kModelTable.inputs->name, path, reason);
  }
}

bool AMI::dbgClose() {
  const bool ok = dbgCloseFiles();
  if (!ok && !traceStopped) dbgFail(nullptr, errno, tracePrefix);
  return ok;
}

bool AMI::dbgCloseFiles() {
  bool ok = true;
  if (scriptFile != nullptr) ok = std::fclose(scriptFile) == 0 && ok;
  scriptFile = nullptr;
  for (const DataFile& f : kDataFiles) {
    if (this->*f.field != nullptr) ok = std::fclose(this->*f.field) == 0 && ok;
    this->*f.field = nullptr;
  }
  return ok;
}
