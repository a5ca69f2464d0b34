#include "launch/jvm_launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launch/launch_file.h"
#include "launch/launch_list.h"
#include "launch/launch_properties.h"
#include "launch/spawner.h"
#include "layout/version_folder.h"
#include "support/failure_reason.h"
#include "support/log.h"
#include "support/paths.h"

namespace {

// Each class path element is held with its NUL in 1000 bytes, the joined class path in 50000.
constexpr size_t kClassPathElementSize = 1000;
constexpr size_t kJoinedClassPathSize = 50000;
constexpr const char kLsoPrefix[] = "JRE-LastSuccessfulOptions-";
constexpr const char kErrorFrame[] = "***************************\n";

struct FreeDeleter {
  void operator()(char* p) const { free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

struct BlockDeleter {
  void operator()(PropertyBlock* block) const { DestroyPropertyBlock(block); }
};

// A launch that cannot go on without starting a wrong JVM ends here: the updater run ends the
// process like every other unusable launch file, a compatibility test just fails.
[[noreturn]] void FailLaunch() { exit(1); }

// The name the JVM runs under must stay a file inside bin/: anything else falls back to bin/java.
bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

off_t FileSize(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 ? st.st_size : -1;
}

// Sets *exe to the JRE folder's bin/<App Name>, copying bin/java there on the first launch. The
// copy is made under a name of its own and renamed into place only when whole and executable:
// several starts may launch at once, and none may run (or find and run) a copy that another one
// is still writing. A copy that did not come out whole is removed; this launch then runs
// bin/java itself.
void PrepareAppBinary(const char* jre_dir, const std::string& app_name, char* exe,
                      size_t capacity) {
  char java[kPathBufferSize];
  if (!BuildPath(java, jre_dir, "bin", "java")) FailLaunch();
  if (!IsPlainFileName(app_name)) {
    LogError("[Extractor] Unusable app name '%s' in the launch file, running bin/java\n",
             app_name.c_str());
    snprintf(exe, capacity, "%s", java);
    return;
  }
  if (!BuildPath(exe, capacity, jre_dir, {"bin", app_name.c_str()})) FailLaunch();
  if (FileExists(exe)) return;
  char partial[kPathBufferSize];
  const std::string partial_name =
      "." + app_name + ".tsCopy" + std::to_string(static_cast<long>(getpid()));
  if (!BuildPath(partial, jre_dir, "bin", partial_name.c_str())) FailLaunch();
  CopyFile(java, partial);
  if (FileSize(partial) != FileSize(java) || chmod(partial, 0755) != 0) {
    LogError("[Extractor] Copy of %s to %s is incomplete, running bin/java\n", java, exe);
    unlink(partial);
    snprintf(exe, capacity, "%s", java);
    return;
  }
  // Another start may have put its own whole copy there meanwhile: that one stays.
  if (RenameNoReplace(partial, exe) != 0) {
    unlink(partial);
    if (!FileExists(exe)) snprintf(exe, capacity, "%s", java);
  }
}

}  // namespace

int LaunchJava(const char* master_folder, const PropertyBlock* block, int arg_count, char** args,
               const char* launched_folder, const char* update_url_field,
               const char* dynamic_update_url, const char* jre, int launchclass,
               const char* launcher_path) {
  LogSectionStart("Launching");
  LogLine("[Extractor] Launching '%s' from master folder '%s' of class %d using JRE '%s'\n",
          launched_folder, master_folder, launchclass, jre);

  char app_dir[kPathBufferSize];
  char launch_path[kPathBufferSize];
  if (!BuildPath(app_dir, master_folder, launched_folder) ||
      !BuildPath(launch_path, app_dir, kLaunchFileName)) {
    LogError("Unable to open launch file %s/%s/%s\n", master_folder, launched_folder,
             kLaunchFileName);
    exit(1);
  }
  LaunchFileReader launch_file(launch_path);
  if (!launch_file.ok()) {
    LogError("Unable to open launch file %s\n", launch_path);
    exit(1);
  }
  LaunchFileHead head;
  launch_file.ReadHead(&head);
  if (launchclass == 1 && head.version < 3) {
    // Older launch files carry no compatibility class: nothing can vouch for the candidate.
    LogLine("[Extractor] Launch file version %ld names no JRE compatibility class\n",
            head.version);
    return -1;
  }

  char exe[kPathBufferSize];
  char lso_path[kPathBufferSize];
  const char* lso = nullptr;
  HeapText jre_folder;
  if (launchclass == 0) {
    jre_folder.reset(PickFolder(master_folder, jre));
    if (!jre_folder) {
      LogError("No private JRE available!\n");
      exit(1);
    }
    LogLine("[Extractor] Using private JRE %s\n", jre_folder.get());
    char jre_dir[kPathBufferSize];
    if (!BuildPath(jre_dir, master_folder, jre_folder.get())) FailLaunch();
    PrepareAppBinary(jre_dir, head.app_name, exe, sizeof exe);
    if (!BuildPath(lso_path, master_folder, "TSApps", kLsoPrefix) ||
        !AppendText(lso_path, jre_folder.get())) {
      FailLaunch();
    }
    lso = lso_path;
    LogLine("[Extractor] JRE LSO file is %s\n", lso_path);
  } else {
    snprintf(exe, sizeof exe, "%s", jre);
    LogLine("[Extractor] Checking for existing system JRE %s\n", exe);
  }

  LaunchList jvm_options("JVM options");
  char heap[64];
  if (head.jvm_mem > 0) {
    snprintf(heap, sizeof heap, "-Xmx%ldm", head.jvm_mem);
    jvm_options.Add(heap);
  }
  if (head.jvm_stack > 0) {
    snprintf(heap, sizeof heap, "-Xms%ldm", head.jvm_stack);
    jvm_options.Add(heap);
  }
  const int heap_count = jvm_options.count();

  LogLine("[Extractor] Building classpath\n");
  std::vector<std::string> class_path_entries;
  launch_file.ReadCountedList("Classpath Count", "Classpath Entry", &class_path_entries);
  std::vector<std::string> class_path;
  std::string joined;
  for (const std::string& entry : class_path_entries) {
    char element[kClassPathElementSize];
    if (!BuildPath(element, app_dir, entry.c_str())) {
      LogError("[Extractor] Class path element too long (at most %zu bytes): %s\n",
               kClassPathElementSize - 1, entry.c_str());
      FailLaunch();
    }
    size_t added = (joined.empty() ? 0 : 1) + strlen(element);
    if (joined.size() + added + 1 > kJoinedClassPathSize) {
      LogError("[Extractor] Class path too long (at most %zu bytes)\n", kJoinedClassPathSize - 1);
      FailLaunch();
    }
    if (!joined.empty()) joined += ':';
    joined += element;
    class_path.emplace_back(element);
  }

  std::unique_ptr<PropertyBlock, BlockDeleter> properties(addLaunchProperties(
      block, update_url_field, dynamic_update_url, app_dir, jre, launcher_path));
  readLsoOptions(lso, &jvm_options, properties.get());
  HeapText properties_path(writeLaunchProperties(app_dir, properties.get()));

  LaunchList app_args("application arguments");
  app_args.Add(properties_path.get());
  long extra_count = launch_file.ReadNumber("Extra Args Count");
  LogLine("[Extractor] Reading %ld extra args\n", extra_count);
  std::vector<std::string> extra_args;
  launch_file.ReadEntries(extra_count, "Extra Args Entry", &extra_args);
  for (const std::string& extra : extra_args) app_args.Add(extra.c_str());

  std::string compatibility_class;
  if (head.version >= 3) {
    compatibility_class = launch_file.ReadText("Main Class JRECompatibility");
    LogLine("[Extractor] Read JRE compatibility class %s\n", compatibility_class.c_str());
  }
  if (head.version >= 4) {
    launch_file.ReadText("Main Class PostInstall");
    launch_file.ReadText("Main Class PreUninstall");
  }
  if (head.version >= 5) {
    long option_count = launch_file.ReadNumber("App JVM Option Count");
    // The remembered options of the JRE replace the launch file's: take these only when no LSO
    // option was added behind the heap options.
    bool add_to_jvm = jvm_options.count() == heap_count;
    LogLine("[Extractor] jvmArgCount:%d emptyArgs:%d so addToJVM:%d\n", jvm_options.count(),
            heap_count, add_to_jvm ? 1 : 0);
    LogLine("[Extractor] Additional JRE option count is %d\n", static_cast<int>(option_count));
    std::vector<std::string> options;
    launch_file.ReadEntries(option_count, "App JVM Option Entry", &options);
    for (const std::string& option : options) {
      if (add_to_jvm) {
        jvm_options.Add(option.c_str());
        LogLine("[Extractor] Added option %s\n", option.c_str());
      } else {
        LogLine("[Extractor] Skipping option %s\n", option.c_str());
      }
    }
  }
  if (head.version >= 6) launch_file.ReadNumber("Must Fork");

  const std::string& main_class = launchclass == 0 ? head.main_class : compatibility_class;
  LogLine("[Extractor] Appending %d command line args\n", arg_count);
  for (int i = 0; i < arg_count; ++i) app_args.Add(args[i]);

  LogLine("[Extractor] [Launch] Executable: %s\n", exe);
  LogLine("[Extractor] [Launch] Class: %s\n", main_class.c_str());
  for (int i = 0; i < jvm_options.count(); ++i) {
    LogLine("[Extractor] [Launch] JVM Argument %d: %s\n", i, jvm_options.at(i));
  }
  for (size_t i = 0; i < class_path.size(); ++i) {
    LogLine("[Extractor] [Launch] ClassPath %d: %s\n", static_cast<int>(i), class_path[i].c_str());
  }
  for (int i = 0; i < app_args.count(); ++i) {
    LogLine("[Extractor] [Launch] App Argument %d: %s\n", i, app_args.at(i));
  }
  LogLine("[Extractor] This is a newer extractor... launchclass is %d\n", launchclass);
  launch_file.Close();

  if (launchclass == 0) {
    char jre_dir[kPathBufferSize];
    if (BuildPath(jre_dir, master_folder, jre_folder.get())) {
      LogLine("[Extractor] JRE folder is %s\n", jre_dir);
    }
    LogLine("[Extractor] Attempting spawn launch\n");
    LogSectionStart("Spawn launch");
  }

  std::vector<const char*> vector;
  vector.push_back(exe);
  for (int i = 0; i < jvm_options.count(); ++i) vector.push_back(jvm_options.at(i));
  if (!joined.empty()) {
    vector.push_back("-cp");
    vector.push_back(joined.c_str());
  }
  vector.push_back(main_class.c_str());
  for (int i = 0; i < app_args.count(); ++i) vector.push_back(app_args.at(i));
  for (size_t i = 0; i < vector.size(); ++i) {
    LogLine("[Extractor][Spawn][%d] %s\n", static_cast<int>(i), vector[i]);
  }
  // The Spawner would drop what does not fit, main class or properties path included, and start
  // a JVM on a different command line.
  if (vector.size() > static_cast<size_t>(kSpawnerSlots - 1)) {
    LogError("[Extractor] The JVM command line has %d elements, at most %d fit; not launching\n",
             static_cast<int>(vector.size()), kSpawnerSlots - 1);
    if (launchclass == 0) FailLaunch();
    return -1;
  }

  CloseLogFile();
  Spawner* spawner = createSpawner();
  setSpawnerExe(spawner, vector[0]);
  for (size_t i = 1; i < vector.size(); ++i) appendSpawnerArgument(spawner, vector[i]);
  int result;
  if (launchclass == 0) {
    result = runSpawner(spawner);
  } else {
    result = runSpawnerAndWait(spawner);
    freeSpawner(spawner);
    // The compatibility check has ended, and nothing else reads this start's properties file:
    // left there, one would pile up in the updater folder per check.
    unlink(properties_path.get());
  }
  if (result != 0) {
    LogLine("%s", kErrorFrame);
    LogLine(
        "[ERROR] Attempt to launch app failed with return code %ld! (app likely did not launch "
        "at all)\n",
        static_cast<long>(result));
    LogLine("%s", kErrorFrame);
  }
  return result;
}

int LaunchUpdater(const char* master_folder, const PropertyBlock* block, int arg_count,
                  char** args, const char* launched_folder, const char* update_url_field,
                  const char* dynamic_update_url, const char* jre_name,
                  const char* launcher_path) {
  // Every way this launch fails (here or in LaunchJava's own exits) leaves the application
  // unstarted; a more precise reason, recorded before or on the way (a full disk), wins.
  SetFallbackFailureReason(
      "The installed application could not be started (its Java runtime did not start).");
  return LaunchJava(master_folder, block, arg_count, args, launched_folder, update_url_field,
                    dynamic_update_url, jre_name, 0, launcher_path);
}

bool TestJRECompatibility(const char* master_folder, const PropertyBlock* block, int arg_count,
                          char** args, const char* launched_folder, const char* update_url_field,
                          const char* dynamic_update_url, const char* java_path,
                          const char* launcher_path) {
  return LaunchJava(master_folder, block, arg_count, args, launched_folder, update_url_field,
                    dynamic_update_url, java_path, 1, launcher_path) == kJreCompatibleStatus;
}
