#include "support/log.h"

#include <sys/time.h>

#include <cstdarg>
#include <mutex>

namespace {

const char kPlusLine[] = "++++++++++++++++++++++++++++++++++++++++++++++++\n";   // 48
const char kMinusLine[] = "------------------------------------------------\n";  // 48
const char kStarLine[] = "*******************************************\n";         // 43

std::mutex log_mutex;
FILE* log_file = nullptr;    // guarded by log_mutex
uint64_t log_clock = 0;      // guarded by log_mutex: when the previous line was finished

void WriteLineLocked(const char* format, va_list args) {
  uint64_t now = NowMs();
  unsigned long long elapsed = log_clock == 0 ? 0 : static_cast<unsigned long long>(now - log_clock);
  if (log_file != nullptr) {
    va_list copy;
    va_copy(copy, args);
    fprintf(log_file, "+%-8llu ", elapsed);
    vfprintf(log_file, format, copy);
    va_end(copy);
    fflush(log_file);
  }
  fprintf(stdout, "+%-8llu ", elapsed);
  vfprintf(stdout, format, args);
  fflush(stdout);
  fflush(stderr);
  // Read the clock again so that the time spent writing is not charged to the next line.
  log_clock = NowMs();
}

void WriteLine(const char* format, va_list args) {
  std::lock_guard<std::mutex> lock(log_mutex);
  WriteLineLocked(format, args);
}

void WritePlain(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLine(format, args);
  va_end(args);
}

}  // namespace

uint64_t NowMs() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000;
}

void LogLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLine(format, args);
  va_end(args);
}

void LogError(const char* format, ...) {
  WritePlain("%s", kStarLine);
  va_list args;
  va_start(args, format);
  WriteLine(format, args);
  va_end(args);
  WritePlain("%s", kStarLine);
  fflush(stdout);
  fflush(stderr);
}

void LogSectionStart(const char* text) {
  WritePlain("%s", kPlusLine);
  WritePlain("+++ Start: %s\n", text);
  WritePlain("%s", kPlusLine);
}

void LogSectionEnd(const char* text) {
  WritePlain("%s", kMinusLine);
  WritePlain("--- End: %s\n", text);
  WritePlain("%s", kMinusLine);
}

void SetLogFile(FILE* file) {
  std::lock_guard<std::mutex> lock(log_mutex);
  log_file = file;
}

void CloseLogFile() {
  LogLine("[Utils] Closing logging file.\n");
  std::lock_guard<std::mutex> lock(log_mutex);
  if (log_file != nullptr) {
    fclose(log_file);
    log_file = nullptr;
  }
}
