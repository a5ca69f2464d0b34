#include "updater/archive_download.h"

#include <fcntl.h>
#include <tomcrypt.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "archive/archive_hash.h"
#include "archive/streamer.h"
#include "support/disk_space.h"
#include "support/log.h"
#include "support/unique_fd.h"
#include "support/write_all.h"
#include "tail/ring_buffer.h"
#include "trust/trust_key.h"

namespace {

constexpr int32_t kDownloadBufferId = 6;
constexpr int32_t kDownloadBufferBytes = 256 * 1024;
constexpr size_t kChunkBytes = 64 * 1024;

// The saving thread: everything from input into fd, hashed on the way.
struct Saver {
  RingBuffer* input = nullptr;
  int fd = -1;
  hash_state sha256;
  int64_t bytes = 0;
  int write_errno = 0;  // the first write failure

  void Run() {
    std::unique_ptr<uint8_t[]> chunk(new uint8_t[kChunkBytes]);
    int32_t got;
    while ((got = RingBuffer_read(input, chunk.get(), kChunkBytes)) != -1) {
      sha256_process(&sha256, chunk.get(), static_cast<unsigned long>(got));
      bytes += got;
      if (!WriteAll(fd, chunk.get(), static_cast<size_t>(got))) {
        write_errno = errno != 0 ? errno : EIO;
        // The file cannot become the archive any more: closing the input ends the transfer at
        // once rather than fetching the rest for nobody.
        RingBuffer_close(input);
        return;
      }
    }
  }
};

}  // namespace

const char* ArchiveCheckName(ArchiveCheck check) {
  switch (check) {
    case ArchiveCheck::kPassed:
      return "passed";
    case ArchiveCheck::kDownload:
      return "download";
    case ArchiveCheck::kSize:
      return "size";
    case ArchiveCheck::kDigest:
      return "digest";
    case ArchiveCheck::kFile:
      return "file";
  }
  return "?";
}

ArchiveCheck DownloadArchive(const std::string& url, const std::string& path,
                             HttpRequestOptions options, const ExpectedArchive& expected,
                             HttpResponse* response, std::string* reason) {
  unlink(path.c_str());  // a file of an earlier run; never followed if it is a link
  UniqueFd file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.ok() || archive_hash::RegisterArchiveHashes() < 0) {
    *reason = "cannot write " + path + ": " + strerror(errno);
    return ArchiveCheck::kFile;
  }
  options.max_body_bytes = static_cast<uint64_t>(expected.size);
  // The signed size is known before a byte arrives: an archive that cannot fit is not begun.
  uint64_t free_bytes = 0;
  if (FreeBytesOfFd(file.get(), &free_bytes) && free_bytes < options.max_body_bytes) {
    *reason = "the disk is full: the archive needs " + DescribeBytes(options.max_body_bytes) +
              " and only " + DescribeBytes(free_bytes) + " are free for " + path;
    return ArchiveCheck::kFile;
  }
  std::unique_ptr<RingBuffer> buffer(RingBuffer_create(kDownloadBufferId, kDownloadBufferBytes));
  Saver saver;
  saver.input = buffer.get();
  saver.fd = file.get();
  sha256_init(&saver.sha256);
  std::thread saving;
  try {
    saving = std::thread(&Saver::Run, &saver);
  } catch (const std::system_error& e) {
    *reason = std::string("cannot start a thread: ") + e.what();
    return ArchiveCheck::kFile;
  }
  const bool fetched = DownloadIntoBufferWith(url.c_str(), buffer.get(), options, response) == 0;
  saving.join();
  unsigned char digest[32];
  sha256_done(&saver.sha256, digest);

  if (response->body_too_large) {
    *reason = "the server sent more than the signed " + std::to_string(expected.size) +
              " bytes; the transfer was stopped there";
    return ArchiveCheck::kSize;
  }
  // Before the download's own outcome: a failed write ends the transfer, which then looks like
  // one that ended early.
  if (saver.write_errno != 0) {
    *reason = "cannot write " + path + ": " + strerror(saver.write_errno);
    return ArchiveCheck::kFile;
  }
  if (!fetched) {
    *reason = response->failure;
    return ArchiveCheck::kDownload;
  }
  if (fsync(file.get()) != 0) {
    *reason = "cannot write " + path + ": " + strerror(errno);
    return ArchiveCheck::kFile;
  }
  if (saver.bytes != expected.size) {
    *reason = "the archive has " + std::to_string(saver.bytes) + " bytes, not the signed " +
              std::to_string(expected.size);
    return ArchiveCheck::kSize;
  }
  const std::string got = EncodeHexLower(digest, sizeof digest);
  if (got != expected.sha256) {
    *reason = "the archive's SHA-256 is " + got + ", not the signed " + expected.sha256;
    return ArchiveCheck::kDigest;
  }
  return ArchiveCheck::kPassed;
}

bool UnpackArchiveFile(const std::string& path, const std::string& destination) {
  UniqueFd file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.ok()) {
    LogError("[Updater] Unable to read %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  // The buffer lives until the stage threads are joined below.
  std::unique_ptr<RingBuffer> input(RingBuffer_create(kDownloadBufferId, kDownloadBufferBytes));
  std::unique_ptr<StreamThreads> threads(Streamer_extractStream(input.get(), destination.c_str()));
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[kChunkBytes]);
  bool read_all = true;
  for (;;) {
    ssize_t got = read(file.get(), chunk.get(), kChunkBytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      LogError("[Updater] Unable to read %s: %s\n", path.c_str(), strerror(errno));
      read_all = false;
      break;
    }
    if (got == 0) break;
    // -1: the decoder has stopped (the archive ended, or its stream is broken).
    if (RingBuffer_write(input.get(), chunk.get(), static_cast<int32_t>(got)) < 0) break;
  }
  RingBuffer_close(input.get());
  threads->unlzmaer.join();
  threads->unarchiver.join();
  return read_all;
}
