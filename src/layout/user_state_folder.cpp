/*
 * Turns the last part of the master folder's path into a folder below the user's state home and
 * creates it. An unusable name, an unknown home or a failed creation gives an empty string.
 */
#include "layout/user_state_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "layout/install_layout.h"

namespace {

// Makes each missing folder of path (which is absolute) with mode 0700.
bool MakeFolders(const std::string& path) {
  // Starts past the leading slash, so "/a/b" makes "/a", then "/a/b".
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = slash == std::string::npos ? path : path.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  // EEXIST also comes back for a plain file, so the final path must prove to be a folder.
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string UserStateFolder(const std::string& master_folder) {
  const size_t slash = master_folder.find_last_of('/');
  const std::string name =
      slash == std::string::npos ? master_folder : master_folder.substr(slash + 1);
  // "/opt/" leaves an empty name; ".." would resolve to the state home itself.
  if (name.empty() || name == "." || name == "..") return "";
  std::string base;
  const char* state_home = getenv("XDG_STATE_HOME");
  if (state_home != nullptr && state_home[0] == '/') {
    base = state_home;
  } else {
    const std::string home = KnownRealUserHome();
    if (home.empty()) return "";
    base = home + "/.local/state";
  }
  const std::string folder = base + "/tessarin/" + name;
  return MakeFolders(folder + "/logs") ? folder : "";
}

bool IsNotWritableHere(int error) { return error == EACCES || error == EPERM || error == EROFS; }
