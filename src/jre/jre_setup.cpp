/*
 * Prepares an unpacked JRE folder for use and answers questions about it. PrepareJreFolder runs
 * the steps in order: replace the certificate store if asked, make the programs executable,
 * optionally let the JRE write its shared class data, and finally create the in-use marker. Only
 * the marker decides its result; trouble in the earlier steps is at most logged. The remaining
 * functions keep no state and work on the folder path they are given.
 */
#include "jre/jre_setup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "launch/spawner.h"
#include "layout/in_use_lock.h"
#include "layout/no_follow.h"
#include "support/log.h"
#include "support/paths.h"

namespace {

constexpr size_t kJreCheckPathSize = 2048;

// A path that cannot be built counts as a missing file.
bool JreFileExists(const char* jre_folder, const char* relative) {
  char path[kJreCheckPathSize];
  return BuildPath(path, jre_folder, relative) && FileExists(path);
}

// The folders whose every regular file is a program of the JRE, and the programs it keeps in lib/
// (the child-process helper of Java 12 and later, and the jar launcher).
constexpr const char* kProgramFolders[] = {"bin", "jre/bin"};
constexpr const char* kLibraryPrograms[] = {"jspawnhelper", "jexec"};

}  // namespace

// Returns the path of bin/java even when chmod fails, which is only logged; the result is empty
// only when the path cannot be built.
std::string makeJavaExecutable(const char* jre_folder) {
  char java[kPathBufferSize];
  if (!BuildPath(java, jre_folder, "bin", "java")) return std::string();
  if (chmod(java, 0755) != 0) LogError("Error setting java to executable!\n");
  return java;
}

void regenerateJsa(const char* jre_folder) {
  std::string java = makeJavaExecutable(jre_folder);
  Spawner* spawner = createSpawner();
  setSpawnerExe(spawner, java.c_str());
  // With this option the JVM writes its class data sharing archive and exits without running an
  // application, so waiting for it ends by itself.
  appendSpawnerArgument(spawner, "-Xshare:dump");
  runSpawnerAndWait(spawner);
  freeSpawner(spawner);
}

// A non-empty result does not mean that the program exists: the default path is returned for a
// missing file too. Only a path that cannot be built gives "".
std::string locateUnpack200(bool all_users, const char* jre_folder) {
  char path[kPathBufferSize];
  if (!BuildPath(path, jre_folder, "bin", "unpack200")) return std::string();
  if (!FileExists(path)) {
    LogLine("[Locating UP200] Unable to locate a up200 binary yet. Defaulting to (%s)\n", path);
    return path;
  }
  if (all_users) SetMode755(path);
  LogLine("[Locating UP200] Result is %s\n", path);
  return path;
}

void overrideCacerts(const char* override_path, const char* jre_folder) {
  if (!FileExists(override_path)) {
    LogLine("[Extractor] Override CACerts does not exist.\n");
    return;
  }
  char target[kPathBufferSize];
  if (!BuildPath(target, jre_folder, "lib", "security", "cacerts")) return;
  LogLine("[Extractor] CACerts path %s exists\n", override_path);
  LogLine("[Extractor] TargetCACerts path is %s\n", target);
  if (FileExists(target)) {
    LogLine("[Extractor] Removing old cacerts file\n");
    // If the target is a symbolic link, remove() deletes the link and not the file it points to.
    int result = remove(target);
    LogLine("[Extractor] Result = %d\n", result);
  }
  CopyFile(override_path, target);
}

// Besides bin/java one class library must be there: lib/rt.jar in a JRE up to Java 8,
// jre/lib/rt.jar in a JDK of that age, lib/modules from Java 9 on. Only presence is checked, not
// content.
bool IsIntactJre(const char* jre_folder) {
  if (!JreFileExists(jre_folder, "bin/java")) return false;
  return JreFileExists(jre_folder, "lib/rt.jar") || JreFileExists(jre_folder, "jre/lib/rt.jar") ||
         JreFileExists(jre_folder, "lib/modules");
}

// One failure does not stop the rest: each program is tried, and the failed ones are collected
// into a text such as "could not make executable: bin/java lib/jexec". count is filled in on
// failure too, and both count and error may be null.
bool MakeJreProgramsExecutable(const char* jre_folder, int* count, std::string* error) {
  std::vector<std::string> programs;
  for (const char* folder : kProgramFolders) {
    for (const std::string& name : RegularFilesNoFollow(jre_folder, folder)) {
      programs.push_back(std::string(folder) + "/" + name);
    }
  }
  const std::vector<std::string> library = RegularFilesNoFollow(jre_folder, "lib");
  for (const char* name : kLibraryPrograms) {
    if (std::find(library.begin(), library.end(), name) != library.end()) {
      programs.push_back(std::string("lib/") + name);
    }
  }
  std::string failed;
  int made = 0;
  for (const std::string& program : programs) {
    if (MakeExecutableNoFollow(jre_folder, program)) {
      ++made;
    } else {
      failed += " " + program;
    }
  }
  if (count != nullptr) *count = made;
  if (failed.empty()) return true;
  if (error != nullptr) *error = "could not make executable:" + failed;
  return false;
}

bool PrepareJreFolder(const char* jre_folder, const JreSetupOptions& options, std::string* error) {
  if (options.cacerts_override != nullptr) {
    LogLine("[Extractor] JRE setup. Overriding cacerts.\n");
    overrideCacerts(options.cacerts_override, jre_folder);
  }
  int made = 0;
  // Kept apart from the caller's error, because a program that stays non-executable is logged but
  // does not fail the preparation.
  std::string why;
  if (MakeJreProgramsExecutable(jre_folder, &made, &why)) {
    LogLine("[Extractor] Made %d programs of the JRE executable\n", made);
  } else {
    LogLine("[Extractor] Made %d programs of the JRE executable; %s\n", made, why.c_str());
  }
  // This must follow the step above, since it runs the bin/java of this folder.
  if (options.dump_class_data) {
    LogLine("[Extractor] Regenerating jsa...\n");
    regenerateJsa(jre_folder);
  }
  if (!CreateInUseMarker(jre_folder, error)) return false;
  return true;
}
