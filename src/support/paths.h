// Path strings, folder trees, permissions and time: the toolbox every Part that touches the file
// system goes through. Plain synchronous functions on the caller's thread; they report through the
// log and never end the process. CopyFolder and CopyFile share one static copy buffer, so only one
// thread (in practice the main thread) may copy at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

// The run flow's path buffers.
constexpr size_t kPathBufferSize = 5000;

// Appends "/" (unless the path already ends with one) and the element, which is kept as it is (a
// leading "/" of the element makes two in a row). A result that would not fit the capacity, or an
// empty path, is refused: the path stays unchanged, an error is logged, and false returned.
[[nodiscard]] bool AppendPath(char* path, size_t capacity, const char* element);
template <size_t N>
[[nodiscard]] bool AppendPath(char (&path)[N], const char* element) {
  return AppendPath(path, N, element);
}
// Appends text with no separator, under the same refusal rule.
[[nodiscard]] bool AppendText(char* path, size_t capacity, const char* text);
template <size_t N>
[[nodiscard]] bool AppendText(char (&path)[N], const char* text) {
  return AppendText(path, N, text);
}

// Copies base into out and appends each element with AppendPath. On refusal out holds "".
[[nodiscard]] bool BuildPath(char* out, size_t capacity, const char* base,
                             std::initializer_list<const char*> elements);
template <size_t N, typename... Elements>
[[nodiscard]] bool BuildPath(char (&out)[N], const char* base, Elements... elements) {
  return BuildPath(out, N, base, {elements...});
}

// A heap copy of the path; the caller frees it with free().
char* DuplicatePath(const char* path);

// True when the path can be opened for reading (folders included; a FIFO without a writer does
// not block). Logs either way.
bool FileExists(const char* path);
// Creates one level with mode 0755: 0 when the folder exists afterwards, -1 when creation failed.
int CreateFolder(const char* path);
void SetMode755(const char* path);
// chmod -R 755 on the path; the path reaches chmod as one argument, never through a shell.
void ChModTree755(const char* path);
// Removes a whole tree, never following a symbolic link (a link given as the folder is removed
// itself) and never going by path below the folder (support/tree_removal.h), so that users who
// may write inside the tree cannot steer the removal elsewhere. 1 when the folder cannot be
// opened, else 0, even when some entries stayed.
int DeleteFolder(const char* folder);
// Copies the contents of source into the existing destination, merging into folders already
// there; links are followed. Only regular files are copied as files (anything else fails the
// copy), with the default mode for new files. 0 on success, non-zero at the first failure.
int CopyFolder(const char* source, const char* destination);
// Copies one regular file, truncating the destination; failures are only logged.
void CopyFile(const char* source, const char* destination);
// Moves a folder, deleting an existing target first; retries, then falls back to a copy.
void Rename(const char* from, const char* to);
// rename() that never replaces: -1 with errno EEXIST (or ENOTEMPTY) when `to` exists. Where the
// kernel or the file system has no RENAME_NOREPLACE (Linux before 3.15, some network and FUSE
// file systems) it goes on as RenameNoReplaceFallback.
int RenameNoReplace(const char* from, const char* to);
// The same without RENAME_NOREPLACE. A file is linked to its new name, which fails at once when
// the name is taken, and then unlinked from the old one. A folder cannot be linked: its name is
// checked and then renamed. rename() never replaces a folder that holds anything, so the race
// left can only lose an empty folder that appeared in between; every folder this is used for is
// placed under the install lock, which closes it. The same check-then-rename serves files on
// file systems without hard links.
int RenameNoReplaceFallback(const char* from, const char* to);
// Pause between the rename attempts of Rename; tests shorten it.
extern long g_rename_retry_pause_ms;

void LogWorkingDir();
void SleepMs(long milliseconds);
// Milliseconds since the epoch, cut to 32 bits (printed with "%lu"); 0 when the clock fails.
unsigned long ClockMs();
// The millisecond part (0 to 999) of the current time.
int ClockMsPart();
// Whole seconds since the epoch, in 64 bits even where the C library's time_t has 32 (the 32-bit
// programs are built for a C library that predates 64-bit time on i386): the signed files' expiry
// must hold past January 2038.
int64_t UnixSeconds();

// Reads /proc/self/exe into buffer (at most size - 1 bytes, always NUL-terminated); 0 on success,
// -1 on failure, including a path that may have been cut to fit.
int GetExePath(char* buffer, size_t size);
// Runs a shell command line and returns its standard output (trailing blanks and line ends
// removed; beyond 9,999 characters the rest is dropped with a logged line) as a heap string the
// caller frees, or nullptr when the shell could not be started.
// Only for commands that are fixed text: never build one from outside input.
char* RunCommand(const char* command);
