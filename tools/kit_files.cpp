#include "kit_files.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Listed(const std::vector<std::string>& places) {
  std::string text;
  for (const std::string& place : places) text += (text.empty() ? "" : ", ") + place;
  return text;
}

}  // namespace

std::string ToolFolder() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  std::string path(self, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::vector<std::string> KitCandidates(const std::string& tool_folder,
                                       const std::string& relative) {
  return {tool_folder + "/" + relative, tool_folder + "/../lib/tessarin/" + relative};
}

bool FindKitLauncher(const std::string& tool_folder, std::string* path, std::string* error) {
  const std::vector<std::string> places = KitCandidates(tool_folder, kKitLauncherName);
  for (const std::string& place : places) {
    if (IsFile(place)) {
      *path = place;
      return true;
    }
  }
  *error = "no launcher to wrap: none at " + Listed(places) + "; give --launcher or \"launcher\"";
  return false;
}

bool FindReferenceUpdater(const std::string& tool_folder, std::string* folder,
                          std::string* error) {
  const std::vector<std::string> places = KitCandidates(tool_folder, kReferenceUpdaterFolder);
  for (const std::string& place : places) {
    if (!IsFolder(place)) continue;
    for (const char* name : {kReferenceUpdaterJar, kReferenceUpdaterProgram}) {
      if (!IsFile(place + "/" + name)) {
        *error = "the reference updater at " + place + " lacks " + name;
        return false;
      }
    }
    *folder = place;
    return true;
  }
  *error = "no updater_folder is given and the reference updater is not at " + Listed(places) +
           " (build the tessarin-updater target, or give your own updater_folder)";
  return false;
}
