// Elevated relaunch through a graphical elevation utility (gksudo, kdesudo, beesu, pkexec).
// Both entry points end the process; main thread only.
#pragma once

// At start-up: reruns the whole command line as root with "ELEVATED_FORK" appended, waits, exits.
[[noreturn]] void elevateAndRerun(int argc, char** argv);
// From the extraction phase: an elevated copy prepares the install ("TSPREPARE_FOR_LAUNCH_ONLY"),
// then this process relaunches itself unelevated.
[[noreturn]] void elevatedSetupAndRelaunch(int argc, char** argv, bool silent);
