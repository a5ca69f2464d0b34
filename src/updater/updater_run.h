// The native updater's run: started in the background by the Java entry point with the launch
// properties file of this start, it keeps the application, the updater itself and the JRE
// current, then removes versions no longer needed. It never asks anything of the user and never
// holds up the application; every failure ends the run with a logged reason and leaves the
// installed versions as they were. Main thread.
#pragma once

// The most milliseconds of the random wait before the first request (so that a fleet started
// together does not arrive together); the environment variable kMaxDelayVariable, when set to a
// decimal number, replaces it (0 for no wait, as tests do).
constexpr long kDefaultMaxDelayMs = 5000;
constexpr char kMaxDelayVariable[] = "TESSARIN_UPDATER_MAX_DELAY_MS";

// The most seconds a run spends on transfers: once they are over every transfer ends, nothing
// more is fetched, and the run finishes what it holds (a server that drips bytes just fast enough
// for each request's bounds cannot keep the updater for days). kRunSecondsVariable, when set to
// fewer seconds, shortens it (tests do); it never lengthens it.
constexpr long kDefaultRunSeconds = 3600;
constexpr char kRunSecondsVariable[] = "TESSARIN_UPDATER_RUN_SECONDS";

// argv: the program and the launch properties file. 0 when the check ran (whether or not it
// installed anything, and when there was nothing to check), 1 after a failure.
int RunUpdater(int argc, char** argv);
