/*
 * Writes the debug trace. open derives a file prefix from DLL_ID, creates the script file and the
 * five CSV files listed in kDataFiles, and writes into the script each file's name and the line
 * that loads it. Each event method then adds records to the script or rows to a CSV file, and a
 * flush follows each write to check the stream. Every write error goes through fail, which closes
 * all files and sets stopped_ so that none is opened again. It reports only the first failure: to
 * message_ while AMI_Init runs, to standard error afterwards. Sample and clock-time counters run
 * across GetWave calls, so each call's rows continue where the previous call's rows ended.
 */
#include "ami/debug_trace.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstring>

#include "frames/frame.h"
#include "platform/local_time.h"
#include "platform/thread_locale.h"

namespace {

// Characters kept in the prefix as they are; any other byte becomes '_', including the separator
// at the prefix's start.
const char kPrefixAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Suffix of the script file; suffixOf also falls back to it when a failed file is none of the data
// files.
const char kScriptSuffix[] = "_AMI_Debug.m";

// The part of dllId from its last separator on ("/" first, then "\"), with
// every character outside the alphabet replaced by "_".
void buildTracePrefix(const char* dllId, char* prefix, std::size_t size) {
  // Example: "lib/rx.dll" gives start "/rx.dll", and the loop below turns that into "_rx_dll",
  // because the slash and the dot are both outside the alphabet. The backslash search begins at
  // the slash, so whichever separator comes later wins.
  const char* start = dllId;
  if (const char* slash = std::strrchr(start, '/')) start = slash;
  if (const char* backslash = std::strrchr(start, '\\')) start = backslash;
  std::size_t n = 0;
  // At most size - 1 characters are copied, so the terminator always fits; longer text is cut off.
  for (; start[n] != '\0' && n + 1 < size; ++n)
    prefix[n] = std::strchr(kPrefixAlphabet, start[n]) != nullptr ? start[n] : '_';
  prefix[n] = '\0';
}

// Header of both impulse files, written straight to the file: it grows with
// the aggressors (to hundreds of megabytes) and needs no memory that way.
// Columns beyond the impulse capacity can never be received and are not named.
bool writeImpulseHeader(std::FILE* file, long aggressors) {
  // Each write is checked at once, so the header stops where a write failed and the caller can
  // report it.
  if (std::fputs("Time,impulse(primary)", file) < 0) return false;
  const long named = aggressors < kImpulseCapacity ? aggressors : kImpulseCapacity;
  for (long j = 0; j < named; ++j)
    if (std::fprintf(file, ",impulse(aggressor %ld)", j) < 0) return false;
  return std::fputc('\n', file) != EOF;
}

// Selects a data file's first line. The Wave and ClockTimes headers are fixed texts passed to
// openFile; the Impulse header depends on aggressors and is written by writeImpulseHeader.
enum class Header { Impulse, Wave, ClockTimes };

}  // namespace

// One row per CSV file. field points to the DebugTrace member that holds the stream, so open,
// suffixOf and closeFiles can walk all five files through this one table.
struct DebugTrace::DataFile {
  std::FILE* DebugTrace::*field;
  const char* name;    // script variable of the file name
  const char* suffix;  // appended to the trace prefix
  Header header;
  const char* loadingLine;
};

// The order here is the order in which open creates the files and writes their loading lines into
// the script.
const DebugTrace::DataFile DebugTrace::kDataFiles[5] = {
    {&DebugTrace::impulseInFile_, "impulse_matrix_in_file", "_impulse_response_in.csv",
     Header::Impulse,
     "%s.impulse_matrix_in_data = readmatrix(%s.impulse_matrix_in_file,'NumHeaderLines',1);\n"},
    {&DebugTrace::impulseOutFile_, "impulse_matrix_out_file", "_impulse_response_out.csv",
     Header::Impulse,
     "%s.impulse_matrix_out_data = readmatrix(%s.impulse_matrix_out_file,'NumHeaderLines',1);\n"},
    {&DebugTrace::waveInFile_, "wave_in_file", "_wave_in.csv", Header::Wave,
     "%s.wave_in_data = readmatrix(%s.wave_in_file,'NumHeaderLines',1);\n"},
    {&DebugTrace::waveOutFile_, "wave_out_file", "_wave_out.csv", Header::Wave,
     "%s.wave_out_data = readmatrix(%s.wave_out_file,'NumHeaderLines',1);\n"},
    {&DebugTrace::clockTimesFile_, "clock_times_file", "_clock_times.csv", Header::ClockTimes,
     "%s.clock_times_data = readmatrix(%s.clock_times_file,'NumHeaderLines',1);\n"},
};

// Every stream starts null, so each event method writes nothing until open has created files.
DebugTrace::DebugTrace()
    : prefix_{},
      modelName_(""),
      message_(nullptr),
      opened_(false),
      outOfMemory_(false),
      stopped_(false),
      startTime_(0.0),
      sampleInterval_(0.0),
      initCalls_(0),
      getWaveCalls_(0),
      closeCalls_(0),
      sampleCount_(0),
      clockTimesCount_(0),
      sampleTime_(0.0),
      scriptFile_(nullptr),
      impulseInFile_(nullptr),
      impulseOutFile_(nullptr),
      waveInFile_(nullptr),
      waveOutFile_(nullptr),
      clockTimesFile_(nullptr) {}

// Closes without reporting; close() is the path that reports a failed close.
DebugTrace::~DebugTrace() { closeFiles(); }

bool DebugTrace::open(const char* dllId, double startTime, double sampleInterval, long aggressors,
                      const char* modelName, TextBuffer* message) {
  // Set before anything can fail, so isOpen is true even when open returns false.
  opened_ = true;
  startTime_ = startTime;
  sampleInterval_ = sampleInterval;
  modelName_ = modelName;
  message_ = message;
  // DLL_ID counts with its first 1023 characters: the separators are
  // searched in those alone.
  char id[sizeof prefix_];
  // A null DLL_ID gives an empty id, so the prefix is empty.
  std::strncpy(id, dllId != nullptr ? dllId : "", sizeof id - 1);
  id[sizeof id - 1] = '\0';
  buildTracePrefix(id, prefix_, sizeof prefix_);
  // The script has no variable for its own name and an empty header, so openFile only creates and
  // checks it.
  scriptFile_ = openFile(nullptr, kScriptSuffix, "");
  // Running out of memory ends open at once; an unwritable file only adds a message, and open goes
  // on with the other files.
  if (outOfMemory_) return false;
  for (const DataFile& f : kDataFiles) {
    // Impulse files get no header from openFile; theirs depends on aggressors and is written
    // below, straight to the stream.
    const char* header = f.header == Header::ClockTimes ? "Time\n"
                         : f.header == Header::Wave     ? "Time,wave\n"
                                                        : nullptr;
    this->*f.field = openFile(f.name, f.suffix, header);
    if (outOfMemory_) return false;
    std::FILE* file = this->*f.field;
    if (file != nullptr && f.header == Header::Impulse) {
      // fail closes every file and sets the fields to null, so the flush rereads the field rather
      // than using file, and it does nothing after a failure.
      if (!writeImpulseHeader(file, aggressors)) fail(file, errno);
      flush(this->*f.field);
    }
    // The loading line is written only when both the script and this data file exist, so the
    // script never loads a file that was not created.
    if (scriptFile_ != nullptr && this->*f.field != nullptr) {
      record(f.loadingLine, prefix_, prefix_);
      flush(scriptFile_);
    }
  }
  return true;
}

// ---- events -------------------------------------------------------------------

void DebugTrace::initStart(const InitCallRecord& c) {
  // Counted even without a script file, so n stays the number of this AMI_Init call in its
  // records.
  ++initCalls_;
  if (scriptFile_ != nullptr) {
    const int n = initCalls_;
    const char* p = prefix_;
    writeTime();
    record("%s.AMI_Init(%d).impulse_matrix_ptr = '%p';\n", p, n,
           static_cast<const void*>(c.impulse));
    record("%s.AMI_Init(%d).number_of_rows = %ld;\n", p, n, c.rows);
    record("%s.AMI_Init(%d).aggressors = %ld;\n", p, n, c.aggressors);
    record("%s.AMI_Init(%d).sample_interval = %g;\n", p, n, c.sampleInterval);
    record("%s.AMI_Init(%d).bit_time = %g;\n", p, n, c.bitTime);
    record("%s.AMI_Init(%d).AMI_parameters_in_ptr = '%p';\n", p, n,
           static_cast<const void*>(c.parametersIn));
    writeText("%s.AMI_Init(%d).AMI_parameters_in", n, c.parametersIn);
    record("%s.AMI_Init(%d).AMI_parameters_out_ptr = '%p';\n", p, n,
           static_cast<void*>(c.parametersOut));
    record("%s.AMI_Init(%d).msg_ptr = '%p';\n", p, n, static_cast<void*>(c.msg));
    record("%s.AMI_Init(%d).AMI_memory_ptr = '%p';\n", p, n, static_cast<void*>(c.memory));
    flush(scriptFile_);
  }
  // The received matrix goes to its CSV even when the script file could not be opened.
  writeImpulseMatrix(impulseInFile_, c.impulse, c.rows, c.aggressors);
}

void DebugTrace::impulseOut(const double* impulse, long rows, long aggressors) {
  writeImpulseMatrix(impulseOutFile_, impulse, rows, aggressors);
}

void DebugTrace::initEnd(const char* parametersOut, const void* memory, const char* message) {
  if (scriptFile_ != nullptr) {
    const int n = initCalls_;
    writeText("%s.AMI_Init(%d).AMI_parameters_out", n, parametersOut);
    record("%s.AMI_Init(%d).AMI_memory = '%p';\n", prefix_, n, memory);
    writeText("%s.AMI_Init(%d).msg", n, message);
    record("%s.AMI_Init(%d).return = %d;\n", prefix_, n, 1);
    flush(scriptFile_);
  }
  // From here on failures have no message to go to.
  message_ = nullptr;
}

void DebugTrace::getWaveStart(const double* wave, long size, const double* clockTimes,
                              char** parametersOut, const void* memory) {
  ++getWaveCalls_;
  if (scriptFile_ == nullptr) return;
  const int n = getWaveCalls_;
  const char* p = prefix_;
  writeTime();
  // The 1-based index of this call's first sample among all samples passed so far; after two calls
  // of 100 samples it is 201.
  record("%s.AMI_GetWave(%d).wave_start = %" PRId64 ";\n", p, n, sampleCount_ + 1);
  // Likewise 1-based, counted over clock-time entries with the terminators included.
  record("%s.AMI_GetWave(%d).clock_times_start = %" PRId64 ";\n", p, n, clockTimesCount_ + 1);
  record("%s.AMI_GetWave(%d).wave_ptr = '%p';\n", p, n, static_cast<const void*>(wave));
  record("%s.AMI_GetWave(%d).wave_size = %ld;\n", p, n, size);
  record("%s.AMI_GetWave(%d).clock_times_ptr = '%p';\n", p, n,
         static_cast<const void*>(clockTimes));
  record("%s.AMI_GetWave(%d).AMI_parameters_out_ptr = '%p';\n", p, n,
         static_cast<void*>(parametersOut));
  record("%s.AMI_GetWave(%d).AMI_memory = '%p';\n", p, n, memory);
  flush(scriptFile_);
}

void DebugTrace::sampleIn(double value) {
  ++sampleCount_;
  // The time comes from the running count: the first sample is at 0 and the third at 2 *
  // sampleInterval_. writeSample compares this time with startTime_.
  sampleTime_ = static_cast<double>(sampleCount_ - 1) * sampleInterval_;
  writeSample(waveInFile_, value);
}

void DebugTrace::sampleOut(double value) { writeSample(waveOutFile_, value); }

// Advances the count and the time as count calls of sampleIn would, so wave_start stays right
// while samples go untraced.
void DebugTrace::skipSamples(long count) {
  sampleCount_ += count;
  sampleTime_ = static_cast<double>(sampleCount_ - 1) * sampleInterval_;
}

void DebugTrace::clockTimes(const double* times, std::int32_t count) {
  // Writes count + 1 values, the last being the terminator at times[count]; the loop ends early
  // once fail has closed the file.
  for (std::int32_t i = 0; i <= count && clockTimesFile_ != nullptr; ++i) {
    if (std::fprintf(clockTimesFile_, "%.10e\n", times[i]) < 0)
      fail(clockTimesFile_, errno);
    else
      flush(clockTimesFile_);
  }
  // Counted even when nothing was written, so clock_times_start keeps matching the entries that
  // were passed in.
  clockTimesCount_ += count + 1;
}

void DebugTrace::getWaveEnd(const char* parametersOut, std::int32_t clockCount, int result) {
  if (scriptFile_ == nullptr) return;
  const int n = getWaveCalls_;
  writeText("%s.AMI_GetWave(%d).AMI_parameters_out", n, parametersOut);
  record("%s.AMI_GetWave(%d).clock_times_count = %ld;\n", prefix_, n,
         static_cast<long>(clockCount));
  record("%s.AMI_GetWave(%d).return = %d;\n", prefix_, n, result);
  flush(scriptFile_);
}

void DebugTrace::closeStart(const void* memory) {
  ++closeCalls_;
  if (scriptFile_ == nullptr) return;
  writeTime();
  record("%s.AMI_Close(%d).AMI_memory = '%p';\n", prefix_, closeCalls_, memory);
  flush(scriptFile_);
}

void DebugTrace::closeEnd() {
  if (scriptFile_ != nullptr) {
    record("%s.AMI_Close(%d).return = %d;\n", prefix_, closeCalls_, 1);
    flush(scriptFile_);
  }
  close();
}

bool DebugTrace::close() {
  const bool ok = closeFiles();
  // prefix_ is passed as the path, so the report names the trace prefix rather than one file.
  if (!ok && !stopped_) fail(nullptr, errno, prefix_);
  return ok;
}

// ---- writing ------------------------------------------------------------------

std::FILE* DebugTrace::openFile(const char* name, const char* suffix, const char* header) {
  // After a failure no file is created again, so a stopped trace stays stopped.
  if (stopped_) return nullptr;
  char path[sizeof prefix_ + 32];
  std::snprintf(path, sizeof path, "%s%s", prefix_, suffix);
  // Binary: the same bytes on every platform (no CR before each LF on Windows).
  errno = 0;
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    // Out of memory is no property of the file name: the whole call fails.
    if (errno == ENOMEM)
      outOfMemory_ = true;
    else
      TextAppendf(message_, "File is not writable: %s\n", path);
    return nullptr;
  }
  if (header != nullptr) {
    // The header is flushed at once, so a file that cannot take data is found now rather than at
    // its first row.
    if (std::fputs(header, file) < 0 || std::fflush(file) != 0 || std::ferror(file) != 0) {
      // errno is saved first because fclose may change it.
      const int error = errno;
      std::fclose(file);
      fail(nullptr, error, path);
      return nullptr;
    }
  }
  // Each data file's name is recorded under its script variable when it is opened.
  if (scriptFile_ != nullptr && name != nullptr) {
    record("%s.%s = '%s';\n", prefix_, name, path);
    flush(scriptFile_);
  }
  return file;
}

// A text-valued record: line feeds and carriage returns written as \n and \r.
void DebugTrace::writeText(const char* format, int n, const char* text) {
  if (scriptFile_ == nullptr) return;
  const CLocaleScope cLocale;
  std::FILE* file = scriptFile_;
  bool ok = std::fprintf(file, format, prefix_, n) >= 0 && std::fputs(" = '", file) >= 0;
  // Example: text "a\nb" is written as 'a\nb', with a backslash and an n, which keeps the record
  // on one line; null text writes ''.
  for (const char* c = text != nullptr ? text : ""; ok && *c != '\0'; ++c) {
    if (*c == '\n')
      ok = std::fputs("\\n", file) >= 0;
    else if (*c == '\r')
      ok = std::fputs("\\r", file) >= 0;
    else
      ok = std::fputc(*c, file) != EOF;
  }
  if (ok) ok = std::fputs("';\n", file) >= 0;
  // A failure anywhere in the record stops the trace, and the record is left unfinished.
  if (!ok) fail(file, errno);
}

void DebugTrace::writeTime() {
  // The format adds no line feed after the stamp, so the fallback carries its own; the '%' at the
  // line's start makes it a comment in the script.
  char stamp[64] = "";
  if (!Rx_localTimeStamp(stamp, sizeof stamp)) std::strcpy(stamp, "unknown\n");
  if (std::fprintf(scriptFile_, "\n%% Times: %s", stamp) < 0) fail(scriptFile_, errno);
}

// Writes the rows and flushes.
void DebugTrace::writeImpulseMatrix(std::FILE* file, const double* values, long rows,
                                    long aggressors) {
  if (file == nullptr) return;
  const CLocaleScope cLocale;
  for (long i = 0; i < rows; ++i) {
    // Each row holds row i's time, the primary value, then one value per aggressor, read column by
    // column: with rows 4, row 1 of aggressor column 2 is values[9].
    bool ok =
        std::fprintf(file, "%.10e,%.5e", static_cast<double>(i) * sampleInterval_, values[i]) >= 0;
    // 64-bit index: long is 32 bits on Windows.
    for (long j = 1; ok && j <= aggressors; ++j)
      ok = std::fprintf(file, ",%.5e", values[i + static_cast<std::int64_t>(j) * rows]) >= 0;
    if (!ok || std::fputc('\n', file) == EOF) {
      fail(file, errno);
      return;
    }
  }
  flush(file);
}

void DebugTrace::writeSample(std::FILE* file, double value) {
  // Samples before startTime_ are dropped, yet sampleCount_ still counts them.
  if (file == nullptr || sampleTime_ < startTime_) return;
  if (std::fprintf(file, "%.10e,%.5e\n", sampleTime_, value) < 0)
    fail(file, errno);
  else
    flush(file);
}

// A record to the script file, in the C locale; nothing when it is closed.
void DebugTrace::record(const char* format, ...) {
  // Formatted in the C locale, so numbers use '.' as the decimal point whatever the host's locale
  // is.
  if (scriptFile_ == nullptr) return;
  const CLocaleScope cLocale;
  va_list args;
  va_start(args, format);
  const int written = std::vfprintf(scriptFile_, format, args);
  va_end(args);
  if (written < 0) fail(scriptFile_, errno);
}

// Flushes one file (null: nothing) and checks it for earlier errors.
void DebugTrace::flush(std::FILE* file) {
  if (file == nullptr) return;
  // ferror catches an error from an earlier buffered write that its own call did not report.
  if (std::fflush(file) != 0 || std::ferror(file) != 0) fail(file, errno);
}

// Stops the trace after a failed write to file (or to path, when given) and
// reports the first failure.
void DebugTrace::fail(std::FILE* file, int error, const char* path) {
  // The path is named before closeFiles runs, because suffixOf finds the file by comparing it with
  // the fields that closeFiles sets to null.
  char named[sizeof prefix_ + 32];
  if (path == nullptr) {
    std::snprintf(named, sizeof named, "%s%s", prefix_, suffixOf(file));
    path = named;
  }
  closeFiles();
  // Only the first failure is reported; later calls just make sure the files are closed.
  if (stopped_) return;
  stopped_ = true;
  // An errno of 0 means the stream failed without giving a reason.
  const char* reason = error != 0 ? std::strerror(error) : "write error";
  // open sets message_ and initEnd clears it, so failures during AMI_Init reach its message, and
  // later ones go to standard error under the model's name.
  if (message_ != nullptr) {
    TextAppendf(message_,
                "**Warning** Writing the debug trace file %s failed (%s); the trace stops "
                "here.\n",
                path, reason);
  } else {
    std::fprintf(stderr, "%s: writing the debug trace file %s failed (%s); the trace stops here.\n",
                 modelName_, path, reason);
  }
}

const char* DebugTrace::suffixOf(const std::FILE* file) const {
  for (const DataFile& f : kDataFiles)
    if (this->*f.field == file) return f.suffix;
  return kScriptSuffix;
}

bool DebugTrace::closeFiles() {
  bool ok = true;
  // fclose is evaluated before the && with ok, so every file is closed even after an earlier close
  // has failed.
  if (scriptFile_ != nullptr) ok = std::fclose(scriptFile_) == 0 && ok;
  // The fields are set to null, so later calls, including the destructor's, close nothing twice.
  scriptFile_ = nullptr;
  for (const DataFile& f : kDataFiles) {
    if (this->*f.field != nullptr) ok = std::fclose(this->*f.field) == 0 && ok;
    this->*f.field = nullptr;
  }
  return ok;
}
