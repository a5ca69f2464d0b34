// Where the packing tool finds the files it bundles, relative to its own location and never
// through a fixed prefix. Two layouts:
//   a build folder:  <tool folder>/tessarin-launcher, <tool folder>/reference-updater/{jar,program}
//                    (everything built for the tool's own architecture);
//   an installed kit: <tool folder>/../lib/tessarin/<arch>/{tessarin-launcher,tessarin-updater}
//                    and <tool folder>/../share/tessarin/tessarin-updater.jar (the jar runs on
//                    any architecture's JRE).
// The build folder is looked at first. Any thread; no shared state.
#pragma once

#include <string>
#include <vector>

// The reference updater: the Java entry point the launcher starts, and the native updater it runs.
constexpr char kReferenceUpdaterFolder[] = "reference-updater";
constexpr char kReferenceUpdaterJar[] = "tessarin-updater.jar";
constexpr char kReferenceUpdaterProgram[] = "tessarin-updater";
constexpr char kReferenceUpdaterMainClass[] = "tessarin.updater.Main";
// Its JVM's options: the system class loader that serves the chosen application version's class
// path, so that the application runs in that JVM as under "java -cp"; and no JVM warnings, of
// which that setting draws one on every start from JDKs whose shared class archive holds
// application classes ("Archived non-system classes are disabled ...").
constexpr const char* kReferenceUpdaterJvmOptions[] = {
    "-Djava.system.class.loader=tessarin.updater.ApplicationClassLoader", "-XX:-PrintWarnings"};
constexpr char kKitLauncherName[] = "tessarin-launcher";

// The launcher architectures a kit may hold, by the names of their folders under lib/tessarin/.
constexpr char kArchI386[] = "i386";
constexpr char kArchX86_64[] = "x86_64";

// The folder of the running program ("." when it cannot be told).
std::string ToolFolder();

// The architecture this tool was built for ("i386" or "x86_64"): its build folder's launcher has
// it, and it is the default when none is asked for.
std::string ToolArchitecture();
// True for the names a kit knows ("i386", "x86_64").
bool IsKitArchitecture(const std::string& arch);
// The architecture of an ELF program file by its header ("i386", "x86_64"); "" for any other
// file or machine.
std::string ProgramArchitecture(const std::string& path);

// The places looked at for the launcher of arch, in order.
std::vector<std::string> LauncherCandidates(const std::string& tool_folder,
                                            const std::string& arch);

// The launcher of arch to wrap: the first candidate that is a file, which must be a program of
// that architecture. False, naming the places looked at (and what the build folder holds instead),
// when there is none.
[[nodiscard]] bool FindKitLauncher(const std::string& tool_folder, const std::string& arch,
                                   std::string* path, std::string* error);

// True when path is a program of arch; otherwise false with a message naming what it is.
[[nodiscard]] bool CheckProgramArchitecture(const std::string& what, const std::string& path,
                                            const std::string& arch, std::string* error);

struct ReferenceUpdaterFiles {
  std::string jar;      // the Java entry point
  std::string program;  // the native updater, for the launcher's architecture
};

// The reference updater's files for a launcher of arch: those of the build folder when the tool
// sits in one built for arch, else the installed kit's. A layout that holds one of the two files
// but not the other is an error, not a reason to take another layout's files.
[[nodiscard]] bool FindReferenceUpdater(const std::string& tool_folder, const std::string& arch,
                                        ReferenceUpdaterFiles* files, std::string* error);
