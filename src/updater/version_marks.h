// The application's last-known-good record as the updater's pruning reads it: the Java entry
// point appends one line per event to "<master>/TSApps/AppVersionMarks" ("good", "bad" or "clear",
// the version, the time, a note). Only "good" lines matter here: the highest installed version
// with one is the last known good version, which pruning keeps. Plain functions; any thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>

// Where the entry point keeps the record, relative to the master folder.
constexpr char kVersionMarksFile[] = "TSApps/AppVersionMarks";
// A larger record is not read (the entry point writes at most this much).
constexpr size_t kMaxVersionMarksBytes = 1 << 20;

// The versions with a "good" line. Lines that cannot be read are skipped, and so is a last line
// without its line feed (an append still in progress).
std::set<int32_t> GoodVersions(const std::string& record);

// GoodVersions of the master folder's record; empty when there is none or it cannot be read.
std::set<int32_t> ReadGoodVersions(const std::string& master_folder);
