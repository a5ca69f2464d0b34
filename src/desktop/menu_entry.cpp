#include "desktop/menu_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "desktop/desktop_entry.h"
#include "desktop/uninstall.h"
#include "layout/install_layout.h"
#include "support/errno_text.h"
#include "support/unique_fd.h"
#include "support/write_all.h"

namespace {

constexpr size_t kMaxIconBytes = 4u << 20;
constexpr size_t kMaxEntryBytes = 1u << 20;

std::string UserDataDir(bool honour_environment) {
  const char* xdg = honour_environment ? getenv("XDG_DATA_HOME") : nullptr;
  // The conventions say a relative value is invalid and is to be ignored.
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  return RealUserHome() + "/.local/share";
}

// mkdir -p of data_dir/relative, mode 0755 (a per-user data dir may not exist yet, nor ~/.local).
// The folders it made itself are added to *made.
bool MakeFolders(const std::string& data_dir, const std::string& relative,
                 std::vector<std::string>* made, std::string* error) {
  const std::string full = data_dir + "/" + relative;
  for (size_t slash = full.find('/', 1);; slash = full.find('/', slash + 1)) {
    const std::string path = full.substr(0, slash);
    if (mkdir(path.c_str(), 0755) == 0) {
      made->push_back(path);
    } else if (errno != EEXIST) {
      *error = Errno("cannot create " + path);
      return false;
    }
    if (slash == std::string::npos) return true;
  }
}

// The home a per-user install records its folders below, without a trailing "/"; "" for none
// (no home, or "/" itself: then every folder would count as the user's).
std::string RecordingHome(const std::string& home) {
  std::string trimmed = home;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return trimmed.size() > 1 && trimmed[0] == '/' ? trimmed : "";
}

// Writes content into a new file beside path (created exclusively, never through a link), mode
// 0644 whatever the umask, and renames it over path.
bool ReplaceFile(const std::string& path, const std::string& content, std::string* error) {
  const std::string temp = path + "." + std::to_string(getpid()) + ".new";
  unlink(temp.c_str());  // left by a run that was killed; a link is removed, never followed
  UniqueFd out(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out.ok()) {
    *error = Errno("cannot create " + temp);
    return false;
  }
  bool ok = WriteAll(out.get(), reinterpret_cast<const uint8_t*>(content.data()), content.size()) &&
            fchmod(out.get(), 0644) == 0;
  if (!ok) *error = Errno("cannot write " + temp);
  if (close(out.release()) != 0 && ok) {
    ok = false;
    *error = Errno("cannot write " + temp);
  }
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    *error = Errno("cannot rename " + temp + " to " + path);
  }
  if (!ok) unlink(temp.c_str());
  return ok;
}

// The whole of a regular file of at most limit bytes, never through a link.
bool ReadSmallFile(const std::string& path, size_t limit, std::string* content,
                   std::string* error) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd.ok() || fstat(fd.get(), &st) != 0) {
    *error = Errno("cannot open " + path);
    return false;
  }
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) {
    *error = path + " is not a regular file of at most " + std::to_string(limit) + " bytes";
    return false;
  }
  content->assign(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < content->size()) {
    ssize_t n = read(fd.get(), content->data() + done, content->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = Errno("cannot read " + path);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Icon caches compare the theme folder's time with their own: a new time makes them look again.
void TouchThemeFolder(const std::string& data_dir) {
  utimensat(AT_FDCWD, (data_dir + "/icons/hicolor").c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
}

std::string IconFolder(int size) {
  return "icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
}

// Removes the icon of that id from every size folder but keep ("" for all), so that an icon of
// another size that an earlier install put there is not shown at some sizes instead of the new
// one. A link at an icon's name is removed as a link.
void RemoveOtherIcons(const std::string& data_dir, const std::string& id, const std::string& keep) {
  for (int i = 0; i < kHicolorIconSizeCount; ++i) {
    const std::string folder = IconFolder(kHicolorIconSizes[i]);
    if (folder != keep) unlink((data_dir + "/" + folder + "/" + id + ".png").c_str());
  }
}

// The text of the entry at path when it is a regular file (never through a link) that names
// master_folder: an entry of ours for this install.
bool ReadOwnEntry(const std::string& path, const std::string& master_folder, std::string* text) {
  std::string problem;
  const std::string mark =
      std::string("\n") + kMasterFolderKey + "=" + EscapeDesktopValue(master_folder) + "\n";
  return ReadSmallFile(path, kMaxEntryBytes, text, &problem) &&
         text->find(mark) != std::string::npos;
}

// Removes home/relative when it is an empty folder of this process's user, reached from home_fd
// without following a link at any level (a link put in place of a folder is never entered, and
// one in place of the folder itself is not a folder).
bool RemoveEmptyFolderBelow(int home_fd, const std::string& relative) {
  UniqueFd held;
  int parent = home_fd;
  for (size_t start = 0;;) {
    const size_t slash = relative.find('/', start);
    const std::string part = relative.substr(start, slash - start);
    if (slash == std::string::npos) {
      struct stat st;
      return fstatat(parent, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
             st.st_uid == geteuid() && unlinkat(parent, part.c_str(), AT_REMOVEDIR) == 0;
    }
    held.reset(openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!held.ok()) return false;
    parent = held.get();
    start = slash + 1;
  }
}

// Removes the recorded folders that are left empty, the deepest first (a path sorts after the
// paths of the folders it lies in).
void RemoveMadeFolders(const std::string& home, std::vector<std::string> folders) {
  UniqueFd home_fd(open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!home_fd.ok()) return;
  std::sort(folders.rbegin(), folders.rend());
  for (const std::string& folder : folders) (void)RemoveEmptyFolderBelow(home_fd.get(), folder);
}

// The folders to record: those an earlier install recorded that are still folders, and those this
// one made below home, relative to home, each once.
std::vector<std::string> FoldersToRecord(const std::string& home,
                                         const std::vector<std::string>& recorded,
                                         const std::vector<std::string>& made) {
  std::vector<std::string> folders;
  for (const std::string& folder : recorded) {
    struct stat st;
    if (lstat((home + "/" + folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      folders.push_back(folder);
    }
  }
  for (const std::string& path : made) {
    if (path.size() > home.size() + 1 && path.compare(0, home.size() + 1, home + "/") == 0) {
      folders.push_back(path.substr(home.size() + 1));
    }
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return folders;
}

}  // namespace

std::string MenuDataDir(bool all_users) {
  return all_users ? std::string("/usr/share") : UserDataDir(true);
}

std::vector<std::string> MenuDataDirsToClean(bool all_users) {
  std::vector<std::string> dirs = {MenuDataDir(all_users)};
  if (!all_users && UserDataDir(false) != dirs[0]) dirs.push_back(UserDataDir(false));
  return dirs;
}

std::string InstallMenuEntry(const MenuEntryRequest& request, std::string* warning,
                             std::string* error) {
  const std::string id = DesktopFileId(request.app_name);
  const std::string path = request.data_dir + "/applications/" + id + ".desktop";
  const std::string home = RecordingHome(request.home);
  // What earlier installs recorded goes on in the new entry: the uninstall reads only the last.
  std::vector<std::string> recorded;
  std::string old_entry;
  if (!home.empty() && ReadOwnEntry(path, request.master_folder, &old_entry)) {
    recorded = MadeFoldersOfEntry(old_entry);
  }
  std::vector<std::string> made;
  std::string icon_name;
  std::string icon_folder;
  if (!request.icon_file.empty()) {
    std::string png;
    std::string problem;
    int width = 0;
    int height = 0;
    if (ReadSmallFile(request.icon_file, kMaxIconBytes, &png, &problem) &&
        ReadPngSize(png, &width, &height, &problem)) {
      const std::string folder = "icons/hicolor/" + HicolorSizeFolder(width, height) + "/apps";
      if (MakeFolders(request.data_dir, folder, &made, &problem) &&
          ReplaceFile(request.data_dir + "/" + folder + "/" + id + ".png", png, &problem)) {
        icon_name = id;
        icon_folder = folder;
      }
    }
    if (icon_name.empty()) *warning = "the entry goes without its icon: " + problem;
  }
  RemoveOtherIcons(request.data_dir, id, icon_folder);
  TouchThemeFolder(request.data_dir);

  DesktopEntrySpec spec;
  spec.name = request.display_name;
  spec.launcher_path = request.launcher_path;
  spec.icon_name = icon_name;
  spec.master_folder = request.master_folder;
  spec.start_switch = "-s";
  spec.uninstall_switch = kUninstallSwitch;
  spec.details = request.details;
  std::string text;
  std::string left_out;
  if (!MakeFolders(request.data_dir, "applications", &made, error)) return "";
  if (!home.empty()) spec.made_folders = FoldersToRecord(home, recorded, made);
  if (!DesktopEntryText(spec, &text, error, &left_out)) return "";
  if (!left_out.empty()) *warning += (warning->empty() ? "" : "; ") + left_out;
  if (!ReplaceFile(path, text, error)) return "";
  return path;
}

bool RemoveMenuEntry(const std::string& data_dir, const std::string& app_name,
                     const std::string& master_folder, const std::string& home,
                     std::string* error) {
  const std::string id = DesktopFileId(app_name);
  const std::string entry = data_dir + "/applications/" + id + ".desktop";
  std::vector<std::string> made_folders;
  struct stat st;
  if (lstat(entry.c_str(), &st) == 0) {
    std::string text;
    // We write regular files only: a link, or an entry naming another install, is not ours.
    if (!ReadOwnEntry(entry, master_folder, &text)) {
      *error = entry + " belongs to another install; left as it is";
      return false;
    }
    made_folders = MadeFoldersOfEntry(text);
    if (unlink(entry.c_str()) != 0) {
      *error = Errno("cannot remove " + entry);
      return false;
    }
  }
  bool ok = true;
  for (int i = 0; i < kHicolorIconSizeCount; ++i) {
    const std::string icon = data_dir + "/" + IconFolder(kHicolorIconSizes[i]) + "/" + id + ".png";
    if (lstat(icon.c_str(), &st) == 0 && unlink(icon.c_str()) != 0) {
      *error = Errno("cannot remove " + icon);
      ok = false;
    }
  }
  TouchThemeFolder(data_dir);
  const std::string recording_home = RecordingHome(home);
  if (!recording_home.empty()) RemoveMadeFolders(recording_home, made_folders);
  return ok;
}
