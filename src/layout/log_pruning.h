// Keeping the logs folder small: each run of the launcher and of the native updater writes a log
// file of its own ("Wrapper-<time>.log", "Updater-<time>.log"), and nothing else ever removes
// them, so a folder of an application started daily grew by hundreds of files a year. After
// opening its own, each run keeps the newest few of its kind. Main thread.
#pragma once

#include <string>

// How many log files of each kind stay, the current run's included.
constexpr int kKeptLogFiles = 10;

// Removes from logs_folder the files named prefix...".log" beyond the `keep` most recently
// changed ones (ties broken by name), never following a link: a link under such a name is
// removed as a link, a linked logs folder is not entered. Files this user may not remove (root's,
// for an ordinary user's start of an install for all users) stay. Returns how many went.
int PruneLogFiles(const std::string& logs_folder, const std::string& prefix, int keep);
