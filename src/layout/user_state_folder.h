// Where a run keeps its log when the install's own "logs" folder cannot be written: an ordinary
// user's start of an install for all users (the folder belongs to root) would otherwise log
// nowhere, and the one trace of a failed start would be lost. The user's state folder, as the XDG
// base directories name it, holds a folder per install. Plain functions; any thread.
#pragma once

#include <string>

// "$XDG_STATE_HOME/tessarin/<the master folder's name>" ($XDG_STATE_HOME when absolute, else
// ~/.local/state of the real user), with its "logs" folder made (mode 0700 for the folders this
// creates) so that LogFilePath can name a file in it. "" when no home is known or the folders
// cannot be made.
std::string UserStateFolder(const std::string& master_folder);

// Whether an errno from opening a log file means the folder is not this user's to write, so that
// the user's state folder should take the log instead.
bool IsNotWritableHere(int error);
