#include "core/failure_report.h"

#include <cstdlib>
#include <string>

#include <atomic>

#include "splash/failure_window.h"
#include "splash/splash.h"
#include "support/failure_reason.h"

namespace {

// Written on the main thread, read by whichever thread ends the process: atomics, so that the
// reader sees either the old or the new value whole.
std::atomic<bool> armed{false};
std::atomic<bool> window_allowed{false};
// What the run was doing: 0 starting, 1 installing, 2 removing the application.
std::atomic<int> activity{0};
// Points into the run's static fields, which are never freed or changed once read.
std::atomic<const char*> app_name{nullptr};

// 1 is a failed run; 99 one that got as far as the launch but could not write the launch
// properties file (most often a full disk), which the user must hear of just the same.
bool IsFailureStatus(int status) { return status == 1 || status == 99; }

void ReportRunFailure(int status) {
  if (!IsFailureStatus(status) || !armed.load()) return;
  FailureNotice notice;
  const char* name = app_name.load();
  std::string subject = name != nullptr && name[0] != '\0' ? name : "The application";
  static const char* const kFailedActivity[] = {" could not start", " could not be installed",
                                                " could not be removed"};
  notice.title = subject + kFailedActivity[activity.load()];
  const char* reason = FailureReason();
  notice.reason = reason != nullptr ? reason : kGenericFailureReason;
  const char* log_path = FailureLogPath();
  if (log_path != nullptr) notice.log_path = log_path;
  ShowFailureNotice(notice, window_allowed.load());
}

void OnProcessExit(int status, void*) { ReportBeforeExit(status); }
void WaitOnProcessExit(int, void*) { WaitForFailureReport(); }

// glibc (before 2.41) lets threads that call exit() at the same time share out the exit handlers
// between them: while one runs the report, another would take the next handlers and end the
// process in the middle of it. Handlers registered before the report's make such a thread wait
// for the report first; one per further thread that may end the process at the same moment.
constexpr int kConcurrentExitWaiters = 3;

bool DisplayNamed() {
  const char* display = getenv("DISPLAY");
  return display != nullptr && display[0] != '\0';
}

}  // namespace

void ArmFailureReport(bool prepare_only) {
  static bool handler_registered = false;
  if (!handler_registered) {
    handler_registered = true;
    SetFailureReporter(ReportRunFailure);
    // Registered after the program's static objects exist, so these run before they are
    // destroyed; handlers run in reverse order, so the report comes first.
    for (int i = 0; i < kConcurrentExitWaiters; ++i) on_exit(WaitOnProcessExit, nullptr);
    on_exit(OnProcessExit, nullptr);
  }
  // Until the splash has tried the display, a named one counts as reachable: the window program
  // finds out for itself, and a failure as early as the start-up elevation still shows.
  window_allowed.store(!prepare_only && DisplayNamed());
  armed.store(true);
}

void DisarmFailureReport() { armed.store(false); }

void UpdateFailureReport(const RunState& state) {
  window_allowed.store(!state.prepare_only && !state.silent && splash::HasDisplay());
  if (state.fields.app_name != nullptr) app_name.store(state.fields.app_name);
}

void FailureReportInstalling() { activity.store(1); }

void FailureReportUninstalling() { activity.store(2); }
