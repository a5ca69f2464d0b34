// Versioned folders "Tessarin-<component>-<version>-complete" in the master folder: reading a
// folder's version and choosing the newest folder of one component. Main thread only; no state.
#pragma once

#include <cstdint>

// The name (not the path) of the entry of folder whose second "-" field equals component and whose
// version is the highest, as a heap string the caller frees with free(); nullptr when the folder
// cannot be listed or nothing matches. Of equal versions the one listed first wins.
char* PickFolder(const char* folder, const char* component);

// The third "-" field of name as a signed 32-bit version (saturating, no digits gives 0), or -1
// when the name has fewer than three "-".
int32_t FolderVersion(const char* name);
