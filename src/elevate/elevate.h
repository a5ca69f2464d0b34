// Elevated relaunch through a graphical elevation utility (gksudo, kdesudo, beesu, pkexec): the
// rerun of an ordinary user's start as root, and the root set-up of an install this user cannot
// write followed by an ordinary relaunch. Both entry points end the process; main thread only.
#pragma once

// At start-up: reruns the whole command line as root with "ELEVATED_FORK" appended, waits, exits.
[[noreturn]] void elevateAndRerun(int argc, char** argv);
// Like elevateAndRerun, but returns the elevated run's exit status instead of ending the process
// (which it still ends when no utility exists, it cannot be started, or it refused).
int elevateAndWait(int argc, char** argv);
// From the extraction phase: an elevated copy prepares the install ("TSPREPARE_FOR_LAUNCH_ONLY"),
// then this process relaunches itself unelevated.
[[noreturn]] void elevatedSetupAndRelaunch(int argc, char** argv, bool silent);

// The relaunch after an elevated set-up carries a mark in its environment, so that a set-up which
// left nothing this user can start ends the run instead of asking for credentials over and over.
// The entry point calls this once, before anything else starts a child: it takes the mark out of
// the environment (the application must not inherit it) and remembers it for this process.
void TakeRelaunchMark();
