#include "support/log.h"

#include <sys/time.h>

#include <cstdarg>
#include <mutex>

#include "support/sigpipe.h"

namespace {

const char kPlusLine[] = "++++++++++++++++++++++++++++++++++++++++++++++++\n";   // 48
const char kMinusLine[] = "------------------------------------------------\n";  // 48
const char kStarLine[] = "*******************************************\n";         // 43

std::mutex log_mutex;
FILE* log_file = nullptr;    // guarded by log_mutex
uint64_t log_clock = 0;      // guarded by log_mutex: when the previous line was finished
bool progress_open = false;  // guarded by log_mutex: standard output ends in a progress text

// The caller holds log_mutex and standard output's lock.
void EndProgressLineLocked() {
  if (progress_open) fputc('\n', stdout);
  progress_open = false;
}

void WriteLineLocked(const char* format, va_list args) {
  // A reader of standard output that went away must not end the run: failed writes are ignored.
  BlockSigpipeInThisThread();
  uint64_t now = NowMs();
  // A clock set back between two lines would otherwise show as an elapsed time of centuries.
  unsigned long long elapsed =
      log_clock == 0 || now < log_clock ? 0 : static_cast<unsigned long long>(now - log_clock);
  if (log_file != nullptr) {
    va_list copy;
    va_copy(copy, args);
    fprintf(log_file, "+%-8llu ", elapsed);
    vfprintf(log_file, format, copy);
    va_end(copy);
    fflush(log_file);
  }
  // Holding the stream's own lock keeps the prefix and the message together even against the
  // texts that other threads print straight to standard output.
  flockfile(stdout);
  EndProgressLineLocked();
  fprintf(stdout, "+%-8llu ", elapsed);
  vfprintf(stdout, format, args);
  fflush(stdout);
  funlockfile(stdout);
  fflush(stderr);
  if (ferror(stdout) || (log_file != nullptr && ferror(log_file))) {
    DiscardPendingSigpipe();
    clearerr(stdout);
    if (log_file != nullptr) clearerr(log_file);
  }
  // Read the clock again so that the time spent writing is not charged to the next line.
  log_clock = NowMs();
}

void WriteLine(const char* format, va_list args) {
  std::lock_guard<std::mutex> lock(log_mutex);
  WriteLineLocked(format, args);
}

__attribute__((format(printf, 1, 2))) void WriteLineLockedF(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLineLocked(format, args);
  va_end(args);
}

__attribute__((format(printf, 1, 2))) void WritePlain(const char* format, ...) {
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

void LogProgress(const char* text) {
  std::lock_guard<std::mutex> lock(log_mutex);
  BlockSigpipeInThisThread();
  flockfile(stdout);
  fputs(text, stdout);
  progress_open = true;
  fflush(stdout);
  funlockfile(stdout);
  if (ferror(stdout)) {
    DiscardPendingSigpipe();
    clearerr(stdout);
  }
}

void EndProgressLine() {
  std::lock_guard<std::mutex> lock(log_mutex);
  flockfile(stdout);
  EndProgressLineLocked();
  fflush(stdout);
  funlockfile(stdout);
}

void SetLogFile(FILE* file) {
  std::lock_guard<std::mutex> lock(log_mutex);
  // The logger owns the stream it was given; one that is replaced would otherwise stay open.
  if (log_file != nullptr && log_file != file) fclose(log_file);
  log_file = file;
}

void SetLogClockForTesting(uint64_t ms) {
  std::lock_guard<std::mutex> lock(log_mutex);
  log_clock = ms;
}

void CloseLogFile() {
  // One critical section, so that the closing line is the file's last even with other threads
  // logging.
  std::lock_guard<std::mutex> lock(log_mutex);
  WriteLineLockedF("[Utils] Closing logging file.\n");
  if (log_file != nullptr) {
    fclose(log_file);
    log_file = nullptr;
  }
}
