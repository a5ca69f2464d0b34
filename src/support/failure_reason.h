// What a failed run tells its user: one line in plain words saying what failed, recorded where the
// failure is found (the first one recorded wins: later failures are usually consequences of the
// first), and the path of the run's log file. Before the process ends with a failure status the
// report runs once (the launcher's core installs it; it shows the failure window). Any thread may
// call every function here, including a thread that is about to end the process.
#pragma once

// Shown when a run fails without a recorded reason.
inline constexpr char kGenericFailureReason[] =
    "The application could not be installed or started.";

// For an executable whose own wrapper data cannot be read.
inline constexpr char kDamagedExecutableReason[] =
    "This program file is damaged or incomplete; please download it again.";

// Records the reason unless one is recorded already; printf-style, cut to one line of at most
// kFailureReasonSize - 1 bytes (line breaks become blanks).
void SetFailureReason(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The reason to show when no SetFailureReason call came, for a step whose every failure has the
// same consequence (the application did not start) while a later, more precise reason (a full
// disk) must still win. Recorded once, like SetFailureReason.
void SetFallbackFailureReason(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The reason for a file or folder that could not be written, from its errno: a full disk, a
// read-only disk, missing rights, or the disk itself failing.
void SetWriteFailureReason(int error);
// The recorded reason, else the fallback one, or nullptr when neither has been recorded (yet).
const char* FailureReason();
inline constexpr unsigned kFailureReasonSize = 512;

// Records the path of the run's log file once it is open (called by the code that opens it).
void SetFailureLogPath(const char* path);
// The recorded log file path, or nullptr when no log file was opened.
const char* FailureLogPath();

// The report that runs before the process ends, with the exit status. Set once by the program's
// entry point; nullptr switches the report off.
using FailureReporter = void (*)(int status);
void SetFailureReporter(FailureReporter reporter);

// This process ends with the status of another copy of the launcher that made its own report (an
// elevated or relaunched copy): no second report.
void SuppressFailureReport();

// Runs the reporter with the status, at most once per process: the first caller runs it, and any
// other thread that ends the process meanwhile waits (for a bounded time) until it is done, so
// that the process does not end in the middle of the report. Code that ends the process with
// _exit calls this first; exit() reaches it through the handler the entry point registers.
void ReportBeforeExit(int status);
// Returns once no report is running (at once when none has started), within the same bound.
void WaitForFailureReport();
