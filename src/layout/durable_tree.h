// Durable installs: flushes a freshly extracted folder tree to stable storage before it is renamed
// onto its "-complete" name, and the folder holding it after the rename. A rename is atomic but
// not durable: without the flush, a power loss can leave the renamed folder with empty or short
// files that the next run would take for a complete install. Plain functions; any thread.
#pragma once

#include <string>

// Flushes every regular file and every folder under root (root included) to disk. Symbolic links
// are never followed. Writeback of all files is started first and waited for afterwards, so the
// device sees one batch instead of one round trip per file. False (with *error) when the system
// reports that data could not be written; a file system without flush support counts as flushed.
[[nodiscard]] bool SyncTree(const char* root, std::string* error);

// Flushes the folder that holds path, so that a rename of path (or its creation) is on disk.
[[nodiscard]] bool SyncParentFolder(const char* path, std::string* error);

// Moves a complete folder onto its final name: flushes temp's tree, renames it with Rename (which
// logs its own lines) and flushes the folder that holds final_folder. When temp's contents cannot
// be flushed the rename is not made and the process ends with status 1, since a folder that might
// not survive a power loss must not carry a name that marks it complete. Main thread only.
void MoveFolderIntoPlace(const char* temp, const char* final_folder);

// On in every run. Benchmarks switch it off to measure what the flushing costs; while it is off,
// both functions return true at once.
extern bool g_flush_before_rename;
