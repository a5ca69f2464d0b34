/*
 * Finds the launcher and the updater files for a given architecture by looking around the tool's
 * own folder. Places beside the tool come before those of an installed kit, and count only for the
 * architecture the tool itself was built for. The ELF header of the program found is then read to
 * confirm that it matches the architecture asked for. A failed search returns false with a message
 * naming the places or files concerned.
 */
#include "kit_files.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat does not follow links, so a dangling link exists here while IsFile calls it missing; the
// updater's error text uses that difference to say "not a file".
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string Listed(const std::vector<std::string>& places) {
  std::string text;
  for (const std::string& place : places) text += (text.empty() ? "" : ", ") + place;
  return text;
}

std::string InstalledArchFolder(const std::string& tool_folder, const std::string& arch) {
  return tool_folder + "/../lib/tessarin/" + arch;
}

// The path has no architecture in it: one jar serves both, unlike the native program.
std::string InstalledJar(const std::string& tool_folder) {
  return tool_folder + "/../share/tessarin/" + kReferenceUpdaterJar;
}

// Said when a kit lacks an architecture other than the tool's own: its package was built
// without that architecture's build.
std::string HowToGetArch(const std::string& arch) {
  if (arch == ToolArchitecture()) return "";
  return " (this kit was packaged without its " + arch + " build)";
}

}  // namespace

std::string ToolFolder() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  // readlink writes no terminating zero, so the string is built from the returned length.
  std::string path(self, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // A tool directly in the root, such as "/tool", has its slash at 0, where substr would give an
  // empty folder.
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ToolArchitecture() {
#if defined(__x86_64__)
  return kArchX86_64;
#elif defined(__i386__)
  return kArchI386;
#else
#error "the packing kit knows the launchers of i386 and x86_64 only"
#endif
}

bool IsKitArchitecture(const std::string& arch) {
  return arch == kArchI386 || arch == kArchX86_64;
}

std::string ProgramArchitecture(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  // Both ELF classes begin alike up to e_machine, which follows e_ident and e_type.
  unsigned char header[EI_NIDENT + 4];
  ssize_t n = pread(fd, header, sizeof header, 0);
  close(fd);
  if (n != static_cast<ssize_t>(sizeof header) || memcmp(header, ELFMAG, SELFMAG) != 0 ||
      header[EI_DATA] != ELFDATA2LSB) {
    return "";
  }
  // The machine number is little-endian at bytes 18 and 19: 0x3E 0x00 gives 62, EM_X86_64. Class
  // and machine must agree, so a 32-bit ELF file for x86_64 gets an empty answer.
  const unsigned machine = header[EI_NIDENT + 2] | (header[EI_NIDENT + 3] << 8);
  if (header[EI_CLASS] == ELFCLASS32 && machine == EM_386) return kArchI386;
  if (header[EI_CLASS] == ELFCLASS64 && machine == EM_X86_64) return kArchX86_64;
  return "";
}

std::vector<std::string> LauncherCandidates(const std::string& tool_folder,
                                            const std::string& arch) {
  std::vector<std::string> places;
  if (arch == ToolArchitecture()) places.push_back(tool_folder + "/" + kKitLauncherName);
  places.push_back(InstalledArchFolder(tool_folder, arch) + "/" + kKitLauncherName);
  return places;
}

bool CheckProgramArchitecture(const std::string& what, const std::string& path,
                              const std::string& arch, std::string* error) {
  const std::string found = ProgramArchitecture(path);
  if (found == arch) return true;
  *error = what + " " + path + " is " +
           (found.empty() ? std::string("no i386 or x86_64 program") : "an " + found + " program") +
           ", not an " + arch + " one";
  return false;
}

bool FindKitLauncher(const std::string& tool_folder, const std::string& arch, std::string* path,
                     std::string* error) {
  const std::vector<std::string> places = LauncherCandidates(tool_folder, arch);
  for (const std::string& place : places) {
    // The first file found decides: if it is for the wrong architecture the search fails there,
    // rather than moving on to the next place. path is set even then.
    if (IsFile(place)) {
      *path = place;
      return CheckProgramArchitecture("the launcher", place, arch, error);
    }
  }
  *error = "no " + arch + " launcher to wrap: none at " + Listed(places);
  const std::string beside = tool_folder + "/" + kKitLauncherName;
  // The file beside the tool was not among the places tried for another architecture, so the
  // message explains why it was passed over.
  if (arch != ToolArchitecture() && IsFile(beside)) {
    *error += " (" + beside + " is for " + ToolArchitecture() + ")";
  }
  *error += HowToGetArch(arch) + "; give --launcher or \"launcher\"";
  return false;
}

bool FindReferenceUpdater(const std::string& tool_folder, const std::string& arch,
                          ReferenceUpdaterFiles* files, std::string* error) {
  const std::string build_folder = tool_folder + "/" + kReferenceUpdaterFolder;
  if (arch == ToolArchitecture() && IsFolder(build_folder)) {
    // Once the build folder is chosen it is the only source: a missing file there is an error, so
    // the jar and the program come from the same place.
    for (const char* name : {kReferenceUpdaterJar, kReferenceUpdaterProgram}) {
      if (!IsFile(build_folder + "/" + name)) {
        *error = "the reference updater at " + build_folder + " lacks " + name;
        return false;
      }
    }
    files->jar = build_folder + "/" + kReferenceUpdaterJar;
    files->program = build_folder + "/" + kReferenceUpdaterProgram;
    return CheckProgramArchitecture("the native updater", files->program, arch, error);
  }
  const std::string jar = InstalledJar(tool_folder);
  const std::string program = InstalledArchFolder(tool_folder, arch) + "/" +
                              kReferenceUpdaterProgram;
  const bool has_jar = IsFile(jar), has_program = IsFile(program);
  if (!has_jar && !has_program) {
    std::vector<std::string> places;
    if (arch == ToolArchitecture()) places.push_back(build_folder + "/");
    places.push_back(jar);
    places.push_back(program);
    *error = "no updater_folder is given and the reference updater for " + arch +
             " is not at " + Listed(places) + HowToGetArch(arch) +
             " (build the tessarin-updater target, or give your own updater_folder)";
    return false;
  }
  // Exactly one of the two is missing here. With the jar present the message names the program and
  // adds the packaging hint; a missing jar gets no hint, as it belongs to no architecture.
  if (!has_jar || !has_program) {
    *error = "the installed kit lacks " + (has_jar ? program : jar) +
             (Exists(has_jar ? program : jar) ? " (not a file)" : "") +
             (has_jar ? HowToGetArch(arch) : "");
    return false;
  }
  files->jar = jar;
  files->program = program;
  return CheckProgramArchitecture("the native updater", program, arch, error);
}
