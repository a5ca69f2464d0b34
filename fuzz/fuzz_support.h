// Shared by the fuzz targets: runs one input on a thread of its own, so that the launcher's
// "log and end the process" answers to bad input end only that thread, and cleans up what such a
// run leaves behind (file streams and their reader threads). Called from libFuzzer's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace fuzz {

// Runs body on a new thread and waits for it and for every file reader it started. Returns the
// status the code under test tried to end the process with, or -1 when body simply returned.
int RunTrapped(const std::function<void()>& body);

// Standard output goes to /dev/null: the launcher logs every step there, which would slow a run
// down to the speed of the terminal. libFuzzer reports on standard error.
void SilenceStandardOutput();

// A scratch folder of this process (created on first use, below $TMPDIR or /tmp).
const std::string& WorkFolder();

// Small file helpers for the targets; any failure is a broken fuzzing set-up and aborts.
void WriteWholeFile(const std::string& path, const void* bytes, size_t count);
void RemoveTree(const std::string& path);
// True when path holds a symbolic link anywhere in its tree (path itself included).
bool TreeHasLink(const std::string& path);

}  // namespace fuzz
