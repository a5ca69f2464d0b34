#include "desktop/installed_launcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "desktop/wrapper_layout.h"
#include "layout/durable_tree.h"
#include "support/errno_text.h"
#include "support/unique_fd.h"
#include "support/write_all.h"
#include "tail/field_reader.h"
#include "tail/markers.h"

namespace {

// Copies [begin, end) of in to the end of out.
bool CopyRange(int in, uint64_t begin, uint64_t end, int out) {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[1 << 20]);
  while (begin < end) {
    size_t want = static_cast<size_t>(end - begin < (1u << 20) ? end - begin : (1u << 20));
    ssize_t got = pread(in, buffer.get(), want, static_cast<off_t>(begin));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || !WriteAll(out, buffer.get(), static_cast<size_t>(got))) return false;
    begin += static_cast<uint64_t>(got);
  }
  return true;
}

// The layout of an installed launcher already in place, when it is a readable wrapper.
bool ReadExisting(const std::string& path, WrapperLayout* layout) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  std::string ignored;
  return fd.ok() && ReadWrapperLayout(fd.get(), layout, &ignored);
}

bool WriteCopy(int source, const WrapperLayout& layout, int out) {
  if (!CopyRange(source, 0, layout.tail_marker_offset + kTailMarkerLength, out)) return false;
  std::string fields;
  for (int i = 0; i < kStaticFieldCount; ++i) {
    // It carries neither the application nor a JRE: it is an online wrapper.
    if (i != kAppVersionField && i != kJreVersionField) {
      fields += layout.static_fields[static_cast<size_t>(i)];
    }
    fields.push_back('\0');
  }
  return WriteAll(out, reinterpret_cast<const uint8_t*>(fields.data()), fields.size()) &&
         CopyRange(source, layout.updater_entries_offset, layout.updater_entries_end, out) &&
         CopyRange(source, layout.params_offset, layout.file_size, out);
}

}  // namespace

std::string InstalledLauncherPath(const std::string& master_folder) {
  return master_folder + "/" + kInstalledLauncherName;
}

InstalledLauncherResult WriteInstalledLauncher(const std::string& source_path,
                                               const std::string& master_folder,
                                               std::string* error) {
  UniqueFd source(open(source_path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat source_stat;
  if (!source.ok() || fstat(source.get(), &source_stat) != 0) {
    *error = Errno("cannot open " + source_path);
    return InstalledLauncherResult::kFailed;
  }
  WrapperLayout layout;
  if (!ReadWrapperLayout(source.get(), &layout, error)) {
    *error = source_path + ": " + *error;
    return InstalledLauncherResult::kFailed;
  }

  const std::string target = InstalledLauncherPath(master_folder);
  struct stat target_stat;
  if (lstat(target.c_str(), &target_stat) == 0) {
    if (target_stat.st_dev == source_stat.st_dev && target_stat.st_ino == source_stat.st_ino) {
      return InstalledLauncherResult::kIsInstalled;
    }
    WrapperLayout existing;
    if (S_ISREG(target_stat.st_mode) && ReadExisting(target, &existing) &&
        ParseDecimal32(existing.static_fields[kGuVersionField].c_str()) >
            ParseDecimal32(layout.static_fields[kGuVersionField].c_str())) {
      return InstalledLauncherResult::kKeptNewer;
    }
  }

  // A name of this process's own, so that two installs at once never write one file; without "-"
  // for the reason kInstalledLauncherName gives.
  const std::string temp = target + "." + std::to_string(getpid()) + ".new";
  unlink(temp.c_str());  // left by a run that was killed (a link is removed, never followed)
  UniqueFd out(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755));
  if (!out.ok()) {
    *error = Errno("cannot create " + temp);
    return InstalledLauncherResult::kFailed;
  }
  bool ok = WriteCopy(source.get(), layout, out.get());
  if (!ok) *error = Errno("cannot write " + temp);
  // The mode is set on the descriptor: the umask must not take the execute bits away.
  if (ok && (fchmod(out.get(), 0755) != 0 || fsync(out.get()) != 0)) {
    ok = false;
    *error = Errno("cannot flush " + temp);
  }
  if (close(out.release()) != 0 && ok) {
    ok = false;
    *error = Errno("cannot write " + temp);
  }
  if (ok && rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    *error = Errno("cannot rename " + temp + " to " + target);
  }
  if (!ok) {
    unlink(temp.c_str());
    return InstalledLauncherResult::kFailed;
  }
  std::string ignored;
  // The copy is whole either way; a lost rename would only leave the old one in place.
  (void)SyncParentFolder(target.c_str(), &ignored);
  return InstalledLauncherResult::kWritten;
}
