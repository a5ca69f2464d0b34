#include "updater/archive_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tomcrypt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "archive/archive_hash.h"
#include "archive/streamer.h"
#include "support/disk_space.h"
#include "support/log.h"
#include "support/small_file.h"
#include "support/unique_fd.h"
#include "support/write_all.h"
#include "tail/ring_buffer.h"
#include "trust/trust_key.h"

namespace {

constexpr int32_t kDownloadBufferId = 6;
constexpr int32_t kDownloadBufferBytes = 256 * 1024;
constexpr size_t kChunkBytes = 64 * 1024;

// The saving thread: everything from input into fd (at its position), hashed on the way; bytes
// and sha256 start with what the file holds already.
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

namespace {

// The side record's name beside the partial file.
constexpr char kRecordSuffix[] = ".record";
constexpr size_t kMaxRecordBytes = 16 * 1024;
constexpr size_t kMaxSizeDigits = 18;  // any int64_t below 10^18

std::string RecordPathOf(const std::string& path) { return path + kRecordSuffix; }

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Only a folder that none but this user may write keeps a partial between runs: there a file of
// ours stays ours until the next run. In another (root updating an install that a user owns) a
// download starts afresh each time and leaves nothing behind.
bool FolderKeepsPartials(const std::string& folder) {
  struct stat st;
  return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A regular file of this user's with no other name: a hard link planted under the name would
// have us read, or append to, someone else's file.
bool OwnPlainFile(int fd, struct stat* st) {
  return fstat(fd, st) == 0 && S_ISREG(st->st_mode) && st->st_uid == geteuid() &&
         st->st_nlink == 1;
}

// O_NONBLOCK: a FIFO planted under the name must not hold the updater.
int OpenKept(const std::string& path, int access) {
  return open(path.c_str(), access | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
}

bool LoadRecord(const std::string& path, PartialRecord* record, std::string* error) {
  UniqueFd fd(OpenKept(path, O_RDONLY));
  if (!fd.ok()) {
    if (errno != ENOENT) *error = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  if (!OwnPlainFile(fd.get(), &st)) {
    *error = path + " is not a plain file of this user's";
    return false;
  }
  std::string text;
  if (ReadOpenSmallFile(fd.get(), path, kMaxRecordBytes, &text, error) != SmallFileRead::kOk) {
    return false;
  }
  if (!ParsePartialRecord(text, record, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

// Feeds the first `have` bytes of fd into sha256 and leaves the file position behind them.
bool HashKept(int fd, int64_t have, hash_state* sha256) {
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[kChunkBytes]);
  int64_t done = 0;
  while (done < have) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(have - done, kChunkBytes));
    ssize_t got = pread(fd, chunk.get(), want, done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    sha256_process(sha256, chunk.get(), static_cast<unsigned long>(got));
    done += got;
  }
  return lseek(fd, have, SEEK_SET) == have;
}

ArchiveCheck Fetch(const std::string& url, const std::string& path, HttpRequestOptions options,
                   const ExpectedArchive& expected, HttpResponse* response, std::string* reason,
                   bool may_resume) {
  *response = HttpResponse();
  if (archive_hash::RegisterArchiveHashes() < 0) {
    *reason = "SHA-256 is not available";
    return ArchiveCheck::kFile;
  }
  const std::string record_path = RecordPathOf(path);
  const bool keep = FolderKeepsPartials(FolderOf(path));
  UniqueFd file;
  int64_t have = 0;
  PartialRecord record;
  PartialPlan plan = PartialPlan::kFresh;
  hash_state sha256;
  sha256_init(&sha256);
  if (keep && may_resume) {
    std::string why;
    if (LoadRecord(record_path, &record, &why)) {
      file = UniqueFd(OpenKept(path, O_RDWR));
      struct stat st;
      if (file.ok() && OwnPlainFile(file.get(), &st)) {
        have = static_cast<int64_t>(st.st_size);
        plan = PlanPartial(&record, have, url, expected, &why);
      } else {
        why = path + " is gone or not a plain file of this user's";
      }
    }
    if (plan != PartialPlan::kFresh && !HashKept(file.get(), have, &sha256)) {
      why = "cannot read " + path + ": " + strerror(errno != 0 ? errno : EIO);
      plan = PartialPlan::kFresh;
    }
    if (plan == PartialPlan::kFresh && !why.empty()) {
      LogLine("[Updater] Not resuming the download kept from an earlier run: %s\n", why.c_str());
    }
  }
  if (plan == PartialPlan::kFresh) {
    file.reset();
    DiscardArchiveDownload(path);  // an earlier run's; never followed if it is a link
    have = 0;
    sha256_init(&sha256);
    file = UniqueFd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.ok()) {
      *reason = "cannot write " + path + ": " + strerror(errno);
      return ArchiveCheck::kFile;
    }
  } else if (plan == PartialPlan::kResume) {
    LogLine("[Updater] Resuming the download kept from an earlier run: %s of %s are here\n",
            DescribeBytes(static_cast<uint64_t>(have)).c_str(),
            DescribeBytes(static_cast<uint64_t>(expected.size)).c_str());
  } else {
    LogLine("[Updater] The download kept from an earlier run has the signed size; checking it\n");
  }
  const int64_t resumed_from = have;
  Saver saver;
  saver.fd = file.get();
  saver.bytes = have;
  saver.sha256 = sha256;
  bool fetched = true;
  bool recorded = plan != PartialPlan::kFresh;  // the side record describes the file
  if (plan != PartialPlan::kCheckWhole) {
    // The signed size is known before a byte arrives: an archive that cannot fit is not begun.
    const uint64_t needed = static_cast<uint64_t>(expected.size - have);
    uint64_t free_bytes = 0;
    if (FreeBytesOfFd(file.get(), &free_bytes) && free_bytes < needed) {
      *reason = "the disk is full: the archive needs " + DescribeBytes(needed) + " more and only " +
                DescribeBytes(free_bytes) + " are free for " + path;
      file.reset();
      DiscardArchiveDownload(path);
      return ArchiveCheck::kFile;
    }
    options.max_body_bytes = static_cast<uint64_t>(expected.size);
    options.expected_total = static_cast<uint64_t>(expected.size);
    options.resume_from = static_cast<uint64_t>(have);
    options.if_range = plan == PartialPlan::kResume ? record.validator : std::string();
    std::string recorded_validator = options.if_range;
    uint64_t held = static_cast<uint64_t>(have);
    // On the transfer thread, before the body's first byte is handed on.
    options.on_body = [&](uint64_t from, const std::string& validator) {
      if (from < held) {
        // The whole file instead of its rest. No byte of this request has reached the saving
        // thread, which waits for its first one: the file and the hash start over before it
        // (the buffer's lock orders these writes before its reads).
        held = 0;
        if (ftruncate(saver.fd, 0) != 0 || lseek(saver.fd, 0, SEEK_SET) != 0) {
          saver.write_errno = errno != 0 ? errno : EIO;
        }
        sha256_init(&saver.sha256);
        saver.bytes = 0;
      }
      if (!keep) return;
      // Recorded before the bytes it describes are written, so that a kill at any moment leaves
      // a record that holds for every byte of the file.
      if (validator.empty()) {
        if (recorded) unlink(record_path.c_str());  // nothing to resume this answer with
        recorded = false;
        return;
      }
      if (recorded && validator == recorded_validator) return;
      PartialRecord next{url, validator, expected.size, expected.sha256};
      std::string error;
      if (ReplaceSmallFile(record_path, FormatPartialRecord(next), &error)) {
        recorded = true;
        recorded_validator = validator;
      } else {
        LogLine("[Updater] This download cannot be resumed later: %s\n", error.c_str());
        unlink(record_path.c_str());
        recorded = false;
      }
    };
    std::unique_ptr<RingBuffer> buffer(RingBuffer_create(kDownloadBufferId, kDownloadBufferBytes));
    saver.input = buffer.get();
    std::thread saving;
    try {
      saving = std::thread(&Saver::Run, &saver);
    } catch (const std::system_error& e) {
      *reason = std::string("cannot start a thread: ") + e.what();
      return ArchiveCheck::kFile;
    }
    fetched = DownloadIntoBufferWith(url.c_str(), buffer.get(), options, response) == 0;
    saving.join();
  }
  unsigned char digest[32];
  sha256_done(&saver.sha256, digest);

  ArchiveCheck check = ArchiveCheck::kPassed;
  if (response->body_too_large) {
    *reason = "the server sent more than the signed " + std::to_string(expected.size) +
              " bytes; the transfer was stopped there";
    check = ArchiveCheck::kSize;
  } else if (saver.write_errno != 0) {
    // Before the download's own outcome: a failed write ends the transfer, which then looks like
    // one that ended early.
    *reason = "cannot write " + path + ": " + strerror(saver.write_errno);
    check = ArchiveCheck::kFile;
  } else if (!fetched && response->resume_refused) {
    LogLine("[Updater] The server does not continue the download kept from an earlier run (%s); "
            "fetching the archive whole\n",
            response->failure.c_str());
    file.reset();
    DiscardArchiveDownload(path);
    return Fetch(url, path, options, expected, response, reason, false);
  } else if (!fetched) {
    *reason = response->failure;
    if (keep && recorded && saver.bytes > 0) {
      LogLine("[Updater] Keeping the %s received of %s for the next run to resume\n",
              DescribeBytes(static_cast<uint64_t>(saver.bytes)).c_str(), path.c_str());
      return ArchiveCheck::kDownload;
    }
    check = ArchiveCheck::kDownload;
  } else if (fsync(file.get()) != 0) {
    *reason = "cannot write " + path + ": " + strerror(errno);
    check = ArchiveCheck::kFile;
  } else if (saver.bytes != expected.size) {
    *reason = "the archive has " + std::to_string(saver.bytes) + " bytes, not the signed " +
              std::to_string(expected.size);
    check = ArchiveCheck::kSize;
  } else {
    const std::string got = EncodeHexLower(digest, sizeof digest);
    if (got != expected.sha256) {
      *reason = "the archive's SHA-256 is " + got + ", not the signed " + expected.sha256;
      check = ArchiveCheck::kDigest;
    }
  }
  if (check == ArchiveCheck::kPassed) return check;
  file.reset();
  DiscardArchiveDownload(path);
  if ((check == ArchiveCheck::kSize || check == ArchiveCheck::kDigest) && resumed_from > 0 &&
      !response->body_too_large) {
    // The kept bytes may be what is wrong (a file cut by a power loss, a server that changed the
    // file but not its validator): one whole download settles it.
    LogLine("[Updater] The archive continued from an earlier run failed its check (%s); fetching "
            "it whole\n",
            reason->c_str());
    return Fetch(url, path, options, expected, response, reason, false);
  }
  return check;
}

}  // namespace

ArchiveCheck DownloadArchive(const std::string& url, const std::string& path,
                             HttpRequestOptions options, const ExpectedArchive& expected,
                             HttpResponse* response, std::string* reason) {
  options.on_body = nullptr;
  return Fetch(url, path, std::move(options), expected, response, reason, true);
}

void DiscardArchiveDownload(const std::string& path) {
  // The record first: a partial without its record is never resumed.
  unlink(RecordPathOf(path).c_str());
  unlink(path.c_str());
}

std::string FormatPartialRecord(const PartialRecord& r) {
  return "format=1\nurl=" + r.url + "\nvalidator=" + r.validator +
         "\nsize=" + std::to_string(r.size) + "\nsha256=" + r.sha256 + "\n";
}

bool ParsePartialRecord(const std::string& text, PartialRecord* record, std::string* error) {
  static const char* const kNames[] = {"format", "url", "validator", "size", "sha256"};
  std::string values[5];
  size_t at = 0;
  for (size_t i = 0; i < 5; ++i) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      *error = "the record ends before its " + std::string(kNames[i]) + " line";
      return false;
    }
    const std::string line = text.substr(at, end - at);
    const std::string head = std::string(kNames[i]) + "=";
    if (line.compare(0, head.size(), head) != 0) {
      *error = "the record's line " + std::to_string(i + 1) + " is not its " + kNames[i] + " line";
      return false;
    }
    values[i] = line.substr(head.size());
    if (values[i].empty() || values[i].find_first_of(std::string("\r\0", 2)) != std::string::npos) {
      *error = "the record's " + std::string(kNames[i]) + " is empty or holds a control character";
      return false;
    }
    at = end + 1;
  }
  if (at != text.size()) {
    *error = "the record has more than its five lines";
    return false;
  }
  if (values[0] != "1") {
    *error = "the record is of format " + values[0] + ", not 1";
    return false;
  }
  const std::string& size = values[3];
  if (size.size() > kMaxSizeDigits || size.find_first_not_of("0123456789") != std::string::npos) {
    *error = "the record's size " + size + " is no number";
    return false;
  }
  const std::string& sha256 = values[4];
  if (sha256.size() != 64 || sha256.find_first_not_of("0123456789abcdef") != std::string::npos) {
    *error = "the record's SHA-256 is not 64 lower-case hex digits";
    return false;
  }
  record->url = values[1];
  record->validator = values[2];
  record->size = std::stoll(size);
  record->sha256 = sha256;
  return true;
}

PartialPlan PlanPartial(const PartialRecord* record, int64_t have, const std::string& url,
                        const ExpectedArchive& expected, std::string* why) {
  why->clear();
  if (record == nullptr || have <= 0) return PartialPlan::kFresh;
  if (record->url != url) {
    *why = "it was fetched from " + record->url;
    return PartialPlan::kFresh;
  }
  if (record->size != expected.size || record->sha256 != expected.sha256) {
    *why = "it belongs to another release of the archive";
    return PartialPlan::kFresh;
  }
  if (record->validator.empty()) {
    *why = "the server named no validator for it";
    return PartialPlan::kFresh;
  }
  if (have > expected.size) {
    *why = "it is larger than the signed " + std::to_string(expected.size) + " bytes";
    return PartialPlan::kFresh;
  }
  return have == expected.size ? PartialPlan::kCheckWhole : PartialPlan::kResume;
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
