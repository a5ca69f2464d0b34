// The phases of the run flow, in the order RunFlow calls them, and the pieces they share. Each
// reads what earlier phases put into the RunState and adds to it. Main thread only.
#pragma once

#include "core/run_state.h"

// Logs the absolute wrapper path and the executable name; opens the splash display.
void RunStartupPhase(RunState& state);
// Reads the Params block into the PropertyBlock and the dynamic part of the state.
void RunDynamicPropertyPhase(RunState& state);
// Reads the fourteen static fields, settles the switches and the update URL, imports the key.
void RunStaticPropertyPhase(RunState& state);
// Install locations, log file, newest installed versions. Returns only when extraction is needed;
// otherwise launches the installed updater (or fails) and ends the process.
void RunDecisionPhase(RunState& state);
// The master folder: the shared dir joined with "Tessarin-" and the application name. Ends the
// process for a name holding "/" or a path too long for the layout's buffers.
void BuildMasterFolder(RunState& state);
// Installs from the tail and hands off to the newest updater; ends the process.
[[noreturn]] void RunExtractionPhase(RunState& state);

// The version decision: the newest installed updater and JRE against what the tail carries.
// True when what is installed is current and can be launched as it is; false (with the reason
// logged) when the run must extract. Ends the process when a plain launcher finds nothing to run.
// A broken newest JRE counts as missing; only a run that holds the install lock moves it into
// "Damaged", since moving folders is an install's work.
bool InstalledVersionsAreCurrent(RunState& state);
// Starts the newest installed updater (unless the run only prepares) and ends the process.
[[noreturn]] void RunWithoutExtraction(RunState& state);

// The JRE phase of the extraction: keeps an intact private JRE, or unpacks the tail's JRE (or
// takes the online branch's copy or download), prepares it, moves it onto its versioned name and
// settles the process-wide unpack200 path. Reads the tail's JRE entry when the tail carries a
// JRE: it is unpacked when no intact JRE is installed, and read past without being written when
// one is, so that the application's entries come next either way. Ends the process when no JRE
// can be had. The caller holds the install lock.
void RunJrePhase(RunState& state);

// Takes the master folder's install lock for this run (nothing happens when it holds it already),
// waiting for another holder as long as the run allows: the log names the holder and the splash
// shows meanwhile. Ends the process (touching nothing) when the wait runs out; kCannotOpen when the
// lock file cannot be opened (logged).
InstallLockOutcome TakeInstallLock(RunState& state);

// The temporary folder the run is filling: removed when the process ends before it was moved
// into place (or given up with ForgetTempFolder), so that a failed run leaves none behind.
void TrackTempFolder(const char* temp_folder);
void ForgetTempFolder();
// Logs the failure, removes the tracked temporary folder and ends the process with status 1.
[[noreturn]] void FailInstall(const char* message, const char* detail);
// The same for a tail that ends before (or inside) the entry named, such as "JRE archive".
[[noreturn]] void FailTruncatedTail(const char* entry);
// After a successful install (newest_updater: the updater folder that will be launched): the
// installed launcher in the master folder and the desktop menu entry. Failures are logged; they
// never fail the run.
void InstallDesktopIntegration(RunState& state, const char* newest_updater);

// Removes the installed application (the launcher's uninstall switch): asks for confirmation
// unless silent, goes through the elevation an install for all users needs, refuses while the
// application runs; ends the process.
[[noreturn]] void RunUninstallPhase(RunState& state);

// Ends a run at a phase this build does not provide yet.
[[noreturn]] void PhaseNotAvailable(const char* phase);
