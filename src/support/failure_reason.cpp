#include "support/failure_reason.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// A text slot written once: the claim (kEmpty -> kWriting) picks the one writer, the release store
// of kSet publishes the finished text to every reader's acquire load. No lock, so that a thread
// that ends the process can read it whatever other threads hold.
enum SlotState : int { kEmpty = 0, kWriting = 1, kSet = 2 };

// Large enough for every log file path the install layout builds (1024-byte buffers).
constexpr size_t kSlotSize = 1024;
static_assert(kFailureReasonSize <= kSlotSize);

struct TextSlot {
  std::atomic<int> state{kEmpty};
  char text[kSlotSize] = {};
};

TextSlot reason_slot;
TextSlot fallback_reason_slot;
TextSlot log_path_slot;

void SleepBriefly() {
  const timespec pause = {0, 1000000L};  // 1 ms
  nanosleep(&pause, nullptr);
}

bool Claim(TextSlot& slot) {
  int expected = kEmpty;
  return slot.state.compare_exchange_strong(expected, kWriting, std::memory_order_acquire);
}

void Publish(TextSlot& slot) { slot.state.store(kSet, std::memory_order_release); }

const char* Read(const TextSlot& slot) {
  // A writer holds the slot only for one formatting call; a reader that meets it waits that long.
  for (int i = 0; i < 1000; ++i) {
    int state = slot.state.load(std::memory_order_acquire);
    if (state == kSet) return slot.text;
    if (state == kEmpty) return nullptr;
    SleepBriefly();
  }
  return nullptr;
}

// A window line and a terminal line: no line breaks or other control bytes.
void FlattenToOneLine(char* text) {
  for (char* c = text; *c != '\0'; ++c) {
    if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) *c = ' ';
  }
  size_t length = strlen(text);
  while (length > 0 && text[length - 1] == ' ') text[--length] = '\0';
}

std::atomic<FailureReporter> reporter{nullptr};
std::atomic<bool> suppressed{false};

// 0: the report has not started; 1: it is running; 2: it has finished.
std::atomic<int> report_state{0};
// How long a second thread that ends the process waits for the report of the first one: longer
// than the report itself waits for its window (failure_window.h).
constexpr int kReportWaitMs = 20000;

}  // namespace

namespace {

void WriteReason(TextSlot& slot, const char* format, va_list args) {
  if (!Claim(slot)) return;
  vsnprintf(slot.text, kFailureReasonSize, format, args);
  FlattenToOneLine(slot.text);
  Publish(slot);
}

}  // namespace

void SetFailureReason(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteReason(reason_slot, format, args);
  va_end(args);
}

void SetFallbackFailureReason(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteReason(fallback_reason_slot, format, args);
  va_end(args);
}

void SetWriteFailureReason(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      SetFailureReason("There is not enough free space on the disk to install the application.");
      break;
    case EROFS:
      SetFailureReason("The install folder is on a disk that cannot be written to.");
      break;
    case EACCES:
    case EPERM:
      SetFailureReason("You have no permission to write to the install folder.");
      break;
    default:
      SetFailureReason("The application's files could not be written to the disk.");
      break;
  }
}

const char* FailureReason() {
  const char* reason = Read(reason_slot);
  return reason != nullptr ? reason : Read(fallback_reason_slot);
}

void SetFailureLogPath(const char* path) {
  if (path == nullptr || !Claim(log_path_slot)) return;
  snprintf(log_path_slot.text, sizeof log_path_slot.text, "%s", path);
  FlattenToOneLine(log_path_slot.text);
  Publish(log_path_slot);
}

const char* FailureLogPath() { return Read(log_path_slot); }

void SetFailureReporter(FailureReporter new_reporter) {
  reporter.store(new_reporter, std::memory_order_release);
}

void SuppressFailureReport() { suppressed.store(true, std::memory_order_release); }

void ReportBeforeExit(int status) {
  int expected = 0;
  if (report_state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    FailureReporter report = reporter.load(std::memory_order_acquire);
    if (report != nullptr && !suppressed.load(std::memory_order_acquire)) report(status);
    report_state.store(2, std::memory_order_release);
    return;
  }
  WaitForFailureReport();
}

void WaitForFailureReport() {
  for (int waited = 0; waited < kReportWaitMs; ++waited) {
    if (report_state.load(std::memory_order_acquire) != 1) return;
    SleepBriefly();
  }
}
