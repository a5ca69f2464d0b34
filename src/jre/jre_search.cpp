#include "jre/jre_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "jre/java_check.h"
#include "launch/jvm_launch.h"
#include "layout/install_layout.h"
#include "layout/version_folder.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/process.h"

namespace {

// A link target is read into this many bytes; one that fills them may have been cut.
constexpr size_t kLinkTargetSize = 5000;

struct FreeDeleter {
  void operator()(char* p) const { free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

bool IsSymbolicLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The system's own tools by their full paths: a root run must not pick up another "cp" or
// "chmod" from the search path.
const char* SystemTool(const char* bin_path, const char* usr_bin_path) {
  return access(bin_path, X_OK) == 0 ? bin_path : usr_bin_path;
}

// True when the copy made by "cp" holds a runtime at all. cp reports failure for every dangling
// link it meets, and installed runtimes routinely carry some (documentation links into packages
// that are not installed), so its status cannot tell a usable copy from a failed one; a copy
// without bin/java (no room, no rights) is certainly no JRE.
bool CopyHoldsJava(const char* folder) {
  char java[kPathBufferSize];
  struct stat st;
  return BuildPath(java, folder, "bin", "java") && stat(java, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string FollowJavaLinks(const std::string& start) {
  std::string path = start;
  for (int followed = 0; IsSymbolicLink(path); ++followed) {
    if (followed == kMaxJavaLinks) {
      LogLine("[JRESearch] More than %d links from %s, giving up\n", kMaxJavaLinks, start.c_str());
      return "";
    }
    char target[kLinkTargetSize];
    ssize_t n = readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target - 1) {
      LogLine("[JRESearch] Unable to read link %s\n", path.c_str());
      return "";
    }
    target[n] = '\0';
    LogLine("[JRESearch] Followed link %s -> %s\n", path.c_str(), target);
    // A relative target names a place beside the link, not beside whatever folder the launcher
    // was started from.
    std::string next = target;
    if (next[0] != '/') {
      size_t slash = path.rfind('/');
      next = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + next;
    }
    if (next.size() >= kPathBufferSize) {
      LogLine("[JRESearch] Link target of %s is too long\n", path.c_str());
      return "";
    }
    path = next;
  }
  return path;
}

std::string TrimToJreHome(const std::string& java_path) {
  std::string home = java_path;
  LogLine("[JRESearch] Searching for 'bin' occurrence\n");
  size_t bin = home.rfind("bin");
  LogLine("[JRESearch] Done searching for 'bin'\n");
  if (bin != std::string::npos) {
    home.resize(bin);
    LogLine("[JRESearch] Trimmed possibleJavaExe is %s\n", home.c_str());
    if (!home.empty() && home.back() == '/') {
      home.pop_back();
      LogLine("[JRESearch] Removed final slash: possibleJavaExe is %s\n", home.c_str());
    }
  }
  LogLine("[JRESearch] Final possibleJavaExe is %s\n", home.c_str());
  return home;
}

void JRESearch(char* jre_version, size_t version_capacity, bool autotest,
               const char* required_java_version, const char* master_folder, char* temp_folder,
               size_t temp_capacity, const PropertyBlock* block, int arg_count, char** args,
               const char* update_url_field, const char* dynamic_update_url,
               const char* launcher_path) {
  // A fixed command line: nothing from outside goes into it.
  HeapText which(RunCommand("which java"));
  std::string found;
  if (autotest) {
    found = kAutoTestJavaPath;
    LogLine("AutoTesting - will fake possible jave exe to '%s'\n", found.c_str());
  } else if (!which) {
    return;
  } else {
    found = which.get();
  }
  LogLine("[JRESearch] 'which java' returned '%s'\n", found.c_str());

  std::string home = TrimToJreHome(FollowJavaLinks(found));
  if (home.empty()) return;

  char java[kPathBufferSize];
  char unpack200[kPathBufferSize];
  if (!BuildPath(java, home.c_str(), "bin", "java") ||
      !BuildPath(unpack200, home.c_str(), "bin", "unpack200")) {
    return;
  }
  LogLine("[JRESearch] Looking at JRE %s\n", java);
  // In this order, the first failure deciding: the version is asked for only of a runtime that
  // has both programs.
  if (!FileExists(java) || !FileExists(unpack200) ||
      !isJavaVersionSufficient(java, required_java_version)) {
    LogLine("[JRESearch] JRE does not exist or does not have unpack200\n");
    return;
  }
  LogLine("[JRESearch] JRE unpack200 exists %s\n", java);

  HeapText updater(PickFolder(master_folder, "Tessarin"));
  if (!updater) {
    LogLine("[JRESearch] ****************************** No latest App version even after download!\n");
    exit(1);
  }
  if (!TestJRECompatibility(master_folder, block, arg_count, args, updater.get(), update_url_field,
                            dynamic_update_url, java, launcher_path)) {
    LogLine("[JRESearch] JRE failed compatibility test\n");
    return;
  }

  LogLine("[JRESearch] JRE is valid, copying...\n");
  if (!TempFolderPath(temp_folder, temp_capacity, master_folder) ||
      version_capacity < sizeof kCopiedJreVersion) {
    return;
  }
  memcpy(jre_version, kCopiedJreVersion, sizeof kCopiedJreVersion);

  // Both commands go to their programs as argument vectors: no character of the runtime's home or
  // of the master folder can change them, and "--" keeps a path from being read as an option.
  // The log shows them in their familiar shell form.
  LogLine("[JRESearch] Running cp -Lrf \"%s\" \"%s\"\n", home.c_str(), temp_folder);
  RunProgram({SystemTool("/bin/cp", "/usr/bin/cp"), "-Lrf", "--", home, temp_folder});
  char bin[kPathBufferSize];
  if (BuildPath(bin, temp_folder, "bin")) {
    LogLine("[JRESearch] Running chmod -R 755 \"%s\"\n", bin);
    RunProgram({SystemTool("/bin/chmod", "/usr/bin/chmod"), "-R", "755", "--", bin});
  }
  if (!CopyHoldsJava(temp_folder)) {
    LogLine("[JRESearch] The copy in %s holds no bin/java; not using it\n", temp_folder);
    DeleteFolder(temp_folder);
    jre_version[0] = '\0';
    temp_folder[0] = '\0';
  }
}
