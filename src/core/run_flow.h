// The launcher's run flow: a fixed sequence of phases on the main thread that never returns;
// every run ends in a process exit (0 after a launch or a prepare-only run, 1 on failure, or a
// status that a called part sets, such as 99 when the launch properties cannot be written).
#pragma once

[[noreturn]] void RunFlow(const char* program_path, int arg_count, char** args, int full_argc,
                          char** full_argv, bool prepare_only);

// The program path when it is absolute, otherwise the working directory joined with it (no PATH
// search, "." and ".." kept). False when the result does not fit out_size.
bool AbsoluteWrapperPath(const char* program_path, char* out, unsigned long out_size);
