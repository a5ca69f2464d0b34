// Opening the lock files that guard an install (the install lock, the updater's lock) so that no
// one else can hold them: a lock file anyone may open can be read-locked by anyone, and a shared
// lock held by an ordinary user would block root's write lock, and with it every update and the
// uninstall, for as long as that user likes. So the file is this user's alone: created 0600,
// never through a symbolic link, and refused when it is anything but a regular file owned by the
// effective user (or, for root working on a user's install, by the owner of the folder that holds
// it: that user may hold the lock anyway). Stateless; any thread.
#pragma once

#include <string>

// Opens path read-write, creating it with mode 0600 when missing. An existing file owned by this
// user with a wider mode (earlier versions made them 0644) is narrowed to 0600; a descriptor
// someone opened before that stays valid until it is closed. -1 with *error (a sentence that names
// the path and the cause) when the file cannot be opened, is no regular file, or belongs to
// another user than these.
int OpenOwnLockFile(const std::string& path, std::string* error);
