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

// What PlaceComponentFolder did.
enum class Placement {
  kMoved,         // temp now carries the final name
  kKeptExisting,  // an intact folder of the final name was there: it stays, temp was deleted
  kFailed,        // nothing was moved; temp is still there (*error says why)
};

// Moves a complete component folder onto its "-complete" name: checks it with is_intact (when
// given), flushes its tree, and renames it only when the final name does not exist; then
// flushes the folder that holds it. A folder that exists under the final name is never deleted or
// replaced, since another start may be running from it: when it is intact (a directory that
// passes is_intact) the new copy is discarded, otherwise nothing is moved. A folder whose contents
// cannot be flushed is not moved either: one that might not survive a power loss must not carry a
// name that marks it complete. The caller holds the master folder's install lock, so that no
// other installer places a folder between the check and the rename. Logs what it does.
[[nodiscard]] Placement PlaceComponentFolder(const char* temp, const char* final_folder,
                                             bool (*is_intact)(const char* folder),
                                             std::string* error);

// PlaceComponentFolder without a check of its own that ends the process with status 1 when
// nothing could be moved. Main thread only; the caller holds the install lock.
void MoveFolderIntoPlace(const char* temp, const char* final_folder);

// On in every run. Benchmarks switch it off to measure what the flushing costs; while it is off,
// both functions return true at once.
extern bool g_flush_before_rename;
