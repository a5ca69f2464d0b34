// The launcher's side of the failure report: when a run ends with status 1, or 99 (the launch
// properties file could not be written), the terminal gets the reason and the log file's path on
// standard error, and, while the splash was shown or could have been (a display is reachable, no
// silent switch, not a prepare-only run), the failure window shows the same. Armed once by the
// entry point; the run flow tells it what it learns on the way. The report itself runs on
// whichever thread ends the process.
#pragma once

#include "core/run_state.h"

// Installs the report for this process (an exit handler that sees the exit status, and the
// reporter that code ending with _exit runs itself). Main thread, once, before the run starts.
void ArmFailureReport(bool prepare_only);
// No report: the diagnostic switches are not runs a user started to get the application.
void DisarmFailureReport();
// Whether a display was reachable (after the splash's start-up) and whether the run is silent,
// with the application's name (after the static properties). Main thread.
void UpdateFailureReport(const RunState& state);
// From here on a failure happened while installing rather than while starting.
void FailureReportInstalling();
// From here on a failure happened while removing the application.
void FailureReportUninstalling();
