/*
 * Puts packed archives and the small files that name them onto an update-server folder, in an
 * order that keeps a reader from being sent to an archive that is not there yet.
 * LayOutUpdateServer checks its components, packs them in a work folder inside the server folder
 * and hands the results to PublishReleases. That function locks the folder, decides for all
 * releases what to write or refuse, then moves archives, writes metadata and writes version files.
 * Callers with their own archives use MakeServerWorkFolder and PublishReleases directly, and hooks
 * in PublishOptions add key and metadata rules.
 */
#include "server_layout.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>

#include "support/errno_text.h"
#include "update_files.h"
#include "update_publishing.h"
#include "wrapper_builder.h"

namespace {

constexpr size_t kMaxVersionFileBytes = 64;  // a version is at most 50 characters

bool CheckComponent(const ServerComponent& c, std::string* error) {
  // The name becomes part of a versioned folder's name, where a "-" would hide the folder from
  // the launcher's search and a "/" would lead elsewhere.
  if (c.name.empty() || c.name.find_first_of("/-") != std::string::npos) {
    *error = "component name \"" + c.name + "\" must be set and must not contain \"/\" or \"-\"";
    return false;
  }
  // The limit of 10 characters comes before std::stoll, which would throw on a number too large
  // for it. 2147483647 is the highest version accepted; 2147483648 has 10 digits too but is
  // refused by value.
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

}  // namespace

// Writes a temporary file and renames it over path, so a reader sees either the old content or the
// new, never a part.
bool WriteServerFile(const std::string& path, const std::string& content, std::string* error) {
  std::string temporary = path + ".tmp-XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = Errno("cannot create a temporary file beside " + path);
    return false;
  }
  // mkostemp creates the file with mode 0600; 0644 lets a web server under another account read
  // it. The fsync comes before the rename, so the final name does not get ahead of the data.
  bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
            fchmod(fd, 0644) == 0 && fsync(fd) == 0;
  // The close stands first so that the descriptor is released even after an earlier failure.
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    *error = Errno("cannot write " + path);
    // Done after the message is built, because unlink may change errno.
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

namespace {

// True when both files exist and hold the same bytes.
bool SameBytes(const std::string& a, const std::string& b) {
  // Closes its descriptor on each way out of the function, including when only one of the two
  // files could be opened.
  struct Fd {
    int fd;
    ~Fd() {
      if (fd >= 0) close(fd);
    }
  } fa{open(a.c_str(), O_RDONLY | O_CLOEXEC)}, fb{open(b.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat sa, sb;
  // Unequal sizes settle the answer without reading either file.
  if (fa.fd < 0 || fb.fd < 0 || fstat(fa.fd, &sa) != 0 || fstat(fb.fd, &sb) != 0 ||
      sa.st_size != sb.st_size) {
    return false;
  }
  constexpr size_t kChunk = 1 << 16;
  std::unique_ptr<char[]> ba(new char[kChunk]), bb(new char[kChunk]);
  for (;;) {
    ssize_t na = read(fa.fd, ba.get(), kChunk);
    // Zero is the end of the file with no difference found; a read error counts as different.
    if (na <= 0) return na == 0;
    ssize_t nb = read(fb.fd, bb.get(), static_cast<size_t>(na));
    if (nb != na || memcmp(ba.get(), bb.get(), static_cast<size_t>(na)) != 0) return false;
  }
}

// False for a missing or unreadable file too, which makes the caller write it anew.
bool FileHolds(const std::string& path, const std::string& content) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The extra byte reveals a longer file: for 5 bytes of content up to 6 are read, and a file that
  // merely starts with the content yields 6 and does not match.
  std::string bytes(content.size() + 1, '\0');
  ssize_t got = read(fd, bytes.data(), bytes.size());
  close(fd);
  return got == static_cast<ssize_t>(content.size()) && bytes.compare(0, got, content) == 0;
}

}  // namespace

// Waits until another holder lets go. The lock is advisory, so it holds off only code that also
// locks this folder; callers must check locked() before relying on it.
ServerFolderLock::ServerFolderLock(const std::string& folder)
    : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  locked_ = fd_ >= 0 && flock(fd_, LOCK_EX) == 0;
}

ServerFolderLock::~ServerFolderLock() {
  // Closing the descriptor also releases the lock.
  if (fd_ >= 0) close(fd_);
}

// False has two meanings: with an empty error nothing is published yet, and with a set one the
// file is unreadable or malformed. Callers must look at error to tell them apart.
bool ReadPublishedVersion(const std::string& path, std::string* version, std::string* error) {
  error->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) *error = Errno("cannot read " + path);
    return false;
  }
  char bytes[kMaxVersionFileBytes];
  ssize_t got = read(fd, bytes, sizeof bytes);
  close(fd);
  if (got < 0) {
    *error = Errno("cannot read " + path);
    return false;
  }
  std::string text(bytes, static_cast<size_t>(got));
  // Keeps what precedes the first space or line end, so "12\r\n" gives "12". A file that begins
  // with a space gives an empty text, which is refused below.
  text = text.substr(0, text.find_first_of(" \r\n"));
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos ||
      std::stoll(text) > 2147483647LL) {
    *error = path + " names no decimal version";
    return false;
  }
  *version = text;
  return true;
}

// Made inside out_dir so that the finished archives can be renamed into place on the same file
// system. The caller removes it.
bool MakeServerWorkFolder(const std::string& out_dir, std::string* work, std::string* error) {
  // An existing folder is fine, but only the last path component is created, so the parent must
  // exist.
  if (mkdir(out_dir.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = Errno("cannot create " + out_dir);
    return false;
  }
  *work = out_dir + "/.tessarin-staging-XXXXXX";
  if (mkdtemp(work->data()) == nullptr) {
    *error = Errno("cannot make a work folder in " + out_dir);
    return false;
  }
  return true;
}

// Expects staged archives on the file system of out_dir. published gets one entry per release in
// the same order, and the later loops index both together. After a failure in the writing part the
// entries tell what was planned, and files already put in place stay there.
bool PublishReleases(const std::string& out_dir, const std::vector<ServerRelease>& releases,
                     const PublishOptions& options, std::vector<PublishedRelease>* published,
                     std::string* error) {
  // Held until the function returns, so no other holder of the lock can change the folder between
  // the checks and the writes.
  ServerFolderLock lock(out_dir);
  if (!lock.locked()) {
    *error = Errno("cannot lock " + out_dir);
    return false;
  }
  // Every check before the first write.
  published->clear();
  for (const ServerRelease& r : releases) {
    PublishedRelease p;
    p.name = r.name;
    p.version = r.version;
    const std::string archive = out_dir + "/" + ArchiveEntryName(r.name, r.version);
    const std::string version_file = out_dir + "/" + VersionEntryName(r.name);
    std::string read_error;
    if (!ReadPublishedVersion(version_file, &p.previous_version, &read_error) &&
        !read_error.empty() && options.check_published && !options.force) {
      *error = read_error + "; --force replaces it";
      return false;
    }
    // Compared as numbers, so 10 is higher than 9. The same version passes: 7 over 7 is allowed, 6
    // over 7 is not.
    if (options.check_published && !options.force && !p.previous_version.empty() &&
        std::stoll(p.previous_version) > std::stoll(r.version)) {
      *error = r.name + " version " + r.version + " is lower than the published version " +
               p.previous_version + "; --force publishes it anyway";
      return false;
    }
    struct stat st;
    // lstat looks at the name itself, so even a dangling symbolic link counts as existing.
    const bool archive_exists = lstat(archive.c_str(), &st) == 0;
    p.archive_written = !archive_exists || !SameBytes(archive, r.staged_archive);
    // Asked only when the bytes differ. A kept archive is no longer due for writing, which also
    // exempts it from the restore question and the refusal below.
    if (archive_exists && p.archive_written && options.keeps_published_archive &&
        options.keeps_published_archive(r, out_dir)) {
      p.archive_written = false;
      p.archive_kept = true;
    }
    p.archive_restored = archive_exists && p.archive_written &&
                         options.restores_published_archive &&
                         options.restores_published_archive(r, out_dir);
    if (archive_exists && p.archive_written && !p.archive_restored && options.check_published &&
        !options.force) {
      *error = archive + " is published already with other contents (clients and caches may "
               "hold it); publish a new version, or --force replaces it";
      return false;
    }
    // Compares the complete text and not just the number, so a file with the right version in
    // another form is rewritten.
    p.version_written = !FileHolds(version_file, VersionFileText(r.version));
    published->push_back(p);
  }

  // The last point at which a refusal leaves the published files untouched.
  if (options.before_writing && !options.before_writing(out_dir, error)) return false;
  for (size_t i = 0; i < releases.size(); ++i) {
    if (!(*published)[i].archive_written) continue;
    const std::string archive = out_dir + "/" + ArchiveEntryName(releases[i].name,
                                                                 releases[i].version);
    // The rename takes the archive out of the work folder, so its staged path is gone afterwards.
    if (chmod(releases[i].staged_archive.c_str(), 0644) != 0 ||
        rename(releases[i].staged_archive.c_str(), archive.c_str()) != 0) {
      *error = Errno("cannot move the archive to " + archive);
      return false;
    }
  }
  if (options.metadata) {
    // Runs for unchanged and kept archives as well, and only after all archives are in place, so
    // the hook can rely on the published files.
    for (const ServerRelease& r : releases) {
      std::vector<ServerFile> files;
      if (!options.metadata(r, out_dir, &files, error)) return false;
      for (const ServerFile& file : files) {
        // A "/" could place the file outside out_dir.
        if (file.name.empty() || file.name.find('/') != std::string::npos ||
            !WriteServerFile(out_dir + "/" + file.name, file.content, error)) {
          // WriteServerFile explains its own failures; an empty error means that the name was
          // rejected.
          if (error->empty()) *error = "bad metadata file name \"" + file.name + "\"";
          return false;
        }
      }
    }
  }
  // Last, because a version file points readers to its archive. A failure before this point leaves
  // them with the previous version.
  for (size_t i = 0; i < releases.size(); ++i) {
    if (!(*published)[i].version_written) continue;
    if (!WriteServerFile(out_dir + "/" + VersionEntryName(releases[i].name),
                         VersionFileText(releases[i].version), error)) {
      return false;
    }
  }
  return true;
}

bool LayOutUpdateServer(
    const std::string& out_dir, const std::vector<ServerComponent>& components,
    const SigningKey& key, uint32_t preset,
    const std::function<void(const std::string& what, uint64_t done, uint64_t total)>& progress,
    std::string* error, const std::function<void(const std::string&)>& warn, bool strict) {
  if (components.empty()) {
    *error = "no component to lay out";
    return false;
  }
  std::set<std::string> names;
  std::vector<std::string> warnings;
  for (const ServerComponent& c : components) {
    if (!CheckComponent(c, error)) return false;
    // Two components of one name would compete for the same version file.
    if (!names.insert(c.name).second) {
      *error = "component " + c.name + " is given twice";
      return false;
    }
    FolderSurvey survey;
    if (!SurveyFolder(c.folder, &survey, error)) return false;
    for (std::string& warning : SurveyWarnings(c.folder, survey, ExecutableKeeper::kNobody)) {
      warnings.push_back(std::move(warning));
    }
  }
  if (!key.is_private()) {
    *error = "a private signing key is required";
    return false;
  }
  if (warn) {
    // Told before the strict check, so that a refusal comes after the list of files that caused
    // it.
    for (const std::string& warning : warnings) warn(warning);
  }
  if (strict && !warnings.empty()) {
    *error = StrictRefusal(warnings.size());
    return false;
  }
  std::string work;
  // All checks on the input are done by now, so a refusal above does not create the server folder.
  if (!MakeServerWorkFolder(out_dir, &work, error)) return false;
  std::vector<ServerRelease> releases;
  bool ok = true;
  for (const ServerComponent& c : components) {
    ServerRelease r{c.name, c.version, work + "/" + ArchiveEntryName(c.name, c.version)};
    ProgressFn report;
    if (progress) {
      // Refers to the loop's current component and is used only by the packing call in the same
      // round.
      report = [&progress, &c](uint64_t done, uint64_t total) { progress(c.name, done, total); };
    }
    ok = PackFolderArchive(c.folder, {}, {}, key, r.staged_archive, preset, report, error);
    // Leaves the loop instead of returning, so that the work folder is still removed below.
    if (!ok) break;
    releases.push_back(r);
  }
  std::vector<PublishedRelease> published;
  // Replaces what is there, as this command always has, but never signs with a key that the
  // folder's key rotations retired.
  PublishOptions options;
  std::vector<MetadataOutcome> metadata;
  AddMetadataPublishing(key, static_cast<int64_t>(time(nullptr)), kDefaultMetadataLifetimeSeconds,
                        true, &metadata, &options);
  if (ok) ok = PublishReleases(out_dir, releases, options, &published, error);
  // Runs after success and failure alike and clears away staged archives that were not moved, such
  // as those identical to the published ones.
  RemoveWorkFolder(work);
  return ok;
}
