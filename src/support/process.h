// Child programs started from an explicit argument vector, never through a shell, so that no
// character of a path can change the command. Nothing is shared between calls: any thread may
// call these, each waits for its own child.
#pragma once

#include <string>
#include <vector>

// Runs argv[0] (searched along PATH when it has no slash) and waits: the exit status, 128 plus
// the signal number for a child ended by a signal, -1 when it could not be started.
int RunProgram(const std::vector<std::string>& argv);
// The same, capturing standard output (and standard error when merge_stderr) into *output.
int RunProgramCapture(const std::vector<std::string>& argv, std::string* output, bool merge_stderr);

// Closes every descriptor numbered `first` or above. For a child that must not keep what its
// starter left open (posix_spawn can only do that itself from glibc 2.34 on): close_range where
// the kernel has it (5.9), else the list in /proc/self/fd, else every number up to the limit.
void CloseDescriptorsFrom(int first);
