// Leftovers of killed runs in a master folder: temporary folders ("TessarinTemp-…", being filled
// until they get a versioned name) and trash folders ("TessarinTrash_<pid>_<n>", a version folder
// being deleted). A run killed with SIGKILL cannot remove its own, so whoever next holds the locks
// their maker held does. Who is gone is told by those locks, never guessed from a folder's age:
// the launcher's temporary folders and every trash folder exist only while their maker holds the
// master folder's install lock, and the native updater's temporary folders
// ("TessarinTemp-<seconds>-updater<pid>…-app") while it holds the updater lock. Main thread.
#pragma once

// The native updater's lock file, relative to the master folder: held for the whole of an update
// run, also while the updater fills a temporary folder without the install lock (the updater takes
// it, the uninstall and the leftover clean-up test it).
inline constexpr char kUpdaterLockRelativePath[] = "TSApps/updater/updater.lock";

// Removes the leftovers of master_folder whose maker is gone, logging each with the tag
// ("[Extractor]", "[Updater]"). The caller holds the install lock and has not made a temporary or
// trash folder of its own since it took it; holds_updater_lock says whether it holds the updater
// lock too (otherwise the updater's temporary folders go only when no updater holds it). The
// small files' temporaries of the updater folders go too (RemoveLeftoverSmallFileTemps). Returns
// how many entries were removed.
int RemoveLeftovers(const char* master_folder, bool holds_updater_lock, const char* tag);

// Removes the files "<name>.<pid>.tmp" that a killed ReplaceSmallFile (support/small_file.h) left
// directly in folder, other than this process's own: the caller holds the lock that every writer
// of small files in that folder holds (the updater lock for its record folder, the install lock
// for the updater folder's version files). Returns how many were removed.
int RemoveLeftoverSmallFileTemps(const char* folder, const char* tag);
