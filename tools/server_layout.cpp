#include "server_layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "wrapper_builder.h"

namespace {

std::string Errno(const std::string& what) { return what + ": " + strerror(errno); }

bool CheckComponent(const ServerComponent& c, std::string* error) {
  // The name becomes part of a versioned folder's name, where a "-" would hide the folder from
  // the launcher's search and a "/" would lead elsewhere.
  if (c.name.empty() || c.name.find_first_of("/-") != std::string::npos) {
    *error = "component name \"" + c.name + "\" must be set and must not contain \"/\" or \"-\"";
    return false;
  }
  if (c.version.empty() || c.version.size() > 10 ||
      c.version.find_first_not_of("0123456789") != std::string::npos ||
      std::stoll(c.version) > 2147483647LL) {
    *error = "version \"" + c.version + "\" of " + c.name + " is not a decimal version number";
    return false;
  }
  struct stat st;
  if (stat(c.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = c.folder + " is not a folder";
    return false;
  }
  return true;
}

bool WriteAtomically(const std::string& path, const std::string& content, std::string* error) {
  std::string temporary = path + ".tmp-XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = Errno("cannot create a temporary file beside " + path);
    return false;
  }
  bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
            fchmod(fd, 0644) == 0 && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    *error = Errno("cannot write " + path);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool LayOutUpdateServer(
    const std::string& out_dir, const std::vector<ServerComponent>& components,
    const SigningKey& key, uint32_t preset,
    const std::function<void(const std::string& what, uint64_t done, uint64_t total)>& progress,
    std::string* error) {
  if (components.empty()) {
    *error = "no component to lay out";
    return false;
  }
  std::set<std::string> names;
  for (const ServerComponent& c : components) {
    if (!CheckComponent(c, error)) return false;
    if (!names.insert(c.name).second) {
      *error = "component " + c.name + " is given twice";
      return false;
    }
  }
  if (!key.is_private()) {
    *error = "a private signing key is required";
    return false;
  }
  if (mkdir(out_dir.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = Errno("cannot create " + out_dir);
    return false;
  }
  for (const ServerComponent& c : components) {
    const std::string archive = out_dir + "/" + ArchiveEntryName(c.name, c.version);
    const std::string staged = archive + ".tmp-" + std::to_string(getpid());
    ProgressFn report;
    if (progress) {
      report = [&progress, &c](uint64_t done, uint64_t total) { progress(c.name, done, total); };
    }
    if (!PackFolderArchive(c.folder, {}, {}, key, staged, preset, report, error)) {
      unlink(staged.c_str());
      return false;
    }
    if (chmod(staged.c_str(), 0644) != 0 || rename(staged.c_str(), archive.c_str()) != 0) {
      *error = Errno("cannot move the archive to " + archive);
      unlink(staged.c_str());
      return false;
    }
    // A line feed ends the version, as the launcher reads it.
    if (!WriteAtomically(out_dir + "/" + VersionEntryName(c.name), c.version + "\n", error)) {
      return false;
    }
  }
  return true;
}
