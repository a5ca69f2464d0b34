// The phases of the run flow, in the order RunFlow calls them. Each reads what earlier phases
// put into the RunState and adds to it. Main thread only.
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
// Installs from the tail and hands off to the newest updater; ends the process.
[[noreturn]] void RunExtractionPhase(RunState& state);

// Ends a run at a phase this build does not provide yet.
[[noreturn]] void PhaseNotAvailable(const char* phase);
