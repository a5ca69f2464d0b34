/*
 * Reads a file in chunks up to a size limit, and replaces one through a temporary file that is
 * written, flushed, closed and then renamed. ReadSmallFile opens by path and hands the descriptor
 * to ReadOpenSmallFile, which checks the file type on the open descriptor, so the file checked is
 * the file read. A failed read leaves *bytes empty.
 */
#include "support/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string Reason(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + strerror(error);
}

}  // namespace

SmallFileRead ReadSmallFile(const std::string& path, size_t max_bytes, std::string* bytes,
                            std::string* error) {
  bytes->clear();
  // O_NONBLOCK: a FIFO planted under the name must not hold the reader.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    // A link in the last part fails with ELOOP instead, so even a dangling one counts as kFailed,
    // not kMissing.
    if (errno == ENOENT) return SmallFileRead::kMissing;
    *error = Reason("cannot open", path, errno);
    return SmallFileRead::kFailed;
  }
  SmallFileRead result = ReadOpenSmallFile(fd, path, max_bytes, bytes, error);
  close(fd);
  return result;
}

SmallFileRead ReadOpenSmallFile(int fd, const std::string& name, size_t max_bytes,
                                std::string* bytes, std::string* error) {
  bytes->clear();
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = name + " is not a regular file";
    return SmallFileRead::kFailed;
  }
  char chunk[16384];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = Reason("cannot read", name, errno);
      bytes->clear();
      return SmallFileRead::kFailed;
    }
    if (got == 0) break;
    bytes->append(chunk, static_cast<size_t>(got));
    // Checked after each append, so the string may pass the limit by at most one chunk before it
    // is dropped. With a limit of 5, five bytes pass and six fail.
    if (bytes->size() > max_bytes) {
      bytes->clear();
      *error = name + " is larger than " + std::to_string(max_bytes) + " bytes";
      return SmallFileRead::kFailed;
    }
  }
  return SmallFileRead::kOk;
}

bool ReplaceSmallFile(const std::string& path, const std::string& bytes, std::string* error) {
  // The same folder as path keeps the later rename within one file system.
  const std::string temp = path + "." + std::to_string(getpid()) + ".tmp";
  unlink(temp.c_str());  // a leftover of a process that had this pid before
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    *error = Reason("cannot create", temp, errno);
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so it is reported as ENOSPC rather than looping
    // forever.
    if (n <= 0) {
      *error = Reason("cannot write", temp, n < 0 ? errno : ENOSPC);
      close(fd);
      unlink(temp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave path naming an
  // incomplete file. EINVAL and EROFS mean that the file does not support syncing, which is
  // tolerated.
  if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
    *error = Reason("cannot flush", temp, errno);
    close(fd);
    unlink(temp.c_str());
    return false;
  }
  // close may still report a delayed write error, so the old file is replaced only after it
  // succeeds.
  if (close(fd) != 0) {
    *error = Reason("cannot write", temp, errno);
    unlink(temp.c_str());
    return false;
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    *error = Reason("cannot rename onto", path, errno);
    unlink(temp.c_str());
    return false;
  }
  return true;
}
