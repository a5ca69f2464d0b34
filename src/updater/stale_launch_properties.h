// Removing the launch properties files that starts left behind. Each start of the launcher writes
// one ("TSLaunchProperties-..." in the "unrestricted" folder of the updater folder it runs from);
// the reference updater's entry point deletes its own once read, but a start that ended before
// then (killed, a JVM that did not come up) and earlier versions of the entry point left theirs.
// The native updater removes those older than a day from every updater folder: a younger one may
// belong to a start still on its way. Main thread.
#pragma once

#include <cstdint>
#include <string>

// Files younger than this are left: a start may still be about to read its own.
constexpr int64_t kStaleLaunchPropertiesSeconds = 24 * 3600;

// Removes, from the "unrestricted" folder of each updater folder ("Tessarin-Tessarin-<version>-
// complete") of master_folder, the files named "TSLaunchProperties-..." last changed at least
// kStaleLaunchPropertiesSeconds before now_seconds. Never follows a link: a link planted under
// such a name is removed itself, a linked "unrestricted" folder is not entered. Files this user
// may not remove (other users' in an all-users install, when run as one of them) stay. Logs and
// returns how many went.
int RemoveStaleLaunchProperties(const std::string& master_folder, int64_t now_seconds);
