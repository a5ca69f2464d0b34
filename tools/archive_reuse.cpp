/*
 * Decides whether an archive already in the server folder can stand in for compressing the same
 * contents again, and writes the record that makes this possible. ReuseRecordedArchive goes from
 * cheap to costly: read the record, compare it with what is wanted, copy the archive to the staged
 * path while hashing it, then decompress that copy and hash the result. A failure at any step
 * returns false with a reason in why. WriteArchiveRecord replaces a component's record through a
 * temporary file and a rename.
 */
#include "archive_reuse.h"

#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <tomcrypt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "lzma_encoder.h"
#include "support/errno_text.h"
#include "trust/trust_key.h"

namespace {

// Raised whenever the encoder's fixed settings change without showing in CompressionSettings.
constexpr int kCompressionForm = 1;
constexpr size_t kChunk = 1 << 20;
// Our streams need about 9 MiB to decode (an 8 MiB dictionary); a record's archive asking for
// far more is not one of ours.
constexpr uint64_t kDecoderMemoryLimit = 64u << 20;

// Owns a descriptor and closes it on every return path. It takes the result of a failed open too,
// since a negative fd is left alone; a copy would close the same number twice, hence none.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

std::string RecordName(const std::string& component) { return component + ".record"; }

std::string HexDigest(hash_state* sha) {
  unsigned char digest[32];
  sha256_done(sha, digest);
  return EncodeHexLower(digest, sizeof digest);
}

// A read that retries on EINTR.
ssize_t ReadSome(int fd, void* buffer, size_t count) {
  for (;;) {
    ssize_t got = read(fd, buffer, count);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// The record's text from server_dir, never through a link; false with *why in the log's words.
bool ReadRecord(const std::string& server_dir, const std::string& component, std::string* text,
                std::string* why) {
  const std::string folder = server_dir + "/" + kArchiveRecordFolder;
  Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0) {
    *why = errno == ENOENT ? "no record of an earlier archive" : Errno("cannot open " + folder);
    return false;
  }
  // Not blocking: a FIFO planted under the name must not hold the publication.
  Fd file(openat(dir.fd, RecordName(component).c_str(),
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  // fstat works on the open descriptor, not the name, so the file checked is the file read. ENOENT
  // counts as no record only when the open itself failed.
  if (file.fd < 0 || fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = file.fd < 0 && errno == ENOENT ? "no record of an earlier archive"
                                          : "its record is not a readable file";
    return false;
  }
  // One byte over the limit: a file of 5000 bytes yields 4097 here, which ParseArchiveRecord
  // refuses as too large, where a cut at 4096 could pass for a whole record.
  text->assign(kMaxArchiveRecordBytes + 1, '\0');
  size_t got = 0;
  while (got < text->size()) {
    ssize_t n = ReadSome(file.fd, text->data() + got, text->size() - got);
    if (n < 0) {
      *why = Errno("cannot read its record");
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text->resize(got);
  return true;
}

// Copies at most limit + 1 bytes of from into a new file at path; their count and SHA-256.
bool CopyHashing(int from, const std::string& path, uint64_t limit, uint64_t* size,
                 std::string* sha256, std::string* why) {
  Fd to(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (to.fd < 0) {
    *why = Errno("cannot create " + path);
    return false;
  }
  hash_state sha;
  sha256_init(&sha);
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kChunk]);
  *size = 0;
  // The limit is tested between reads, so the copy can pass it by up to one chunk. With a limit of
  // 10 and a 5 MiB file, the loop ends once the size is above 10, and the caller sees that it
  // differs from the recorded one.
  while (*size <= limit) {
    ssize_t got = ReadSome(from, buffer.get(), kChunk);
    if (got < 0) {
      *why = Errno("cannot read the recorded archive");
      return false;
    }
    if (got == 0) break;
    sha256_process(&sha, buffer.get(), static_cast<unsigned long>(got));
    *size += static_cast<uint64_t>(got);
    for (ssize_t done = 0; done < got;) {
      ssize_t n = write(to.fd, buffer.get() + done, static_cast<size_t>(got - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *why = Errno("cannot write " + path);
        return false;
      }
      done += n;
    }
  }
  *sha256 = HexDigest(&sha);
  return true;
}

// The size and SHA-256 of what the compressed file at path decompresses to, reading no more than
// limit + 1 bytes of output; false when it is no whole compressed stream (or bytes follow it).
bool DecompressedDigest(const std::string& path, uint64_t limit, uint64_t* size,
                        std::string* sha256) {
  Fd in(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  lzma_stream stream = LZMA_STREAM_INIT;
  if (in.fd < 0 || lzma_alone_decoder(&stream, kDecoderMemoryLimit) != LZMA_OK) return false;
  std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> end(&stream, lzma_end);
  std::vector<uint8_t> input(kChunk), output(kChunk);
  hash_state sha;
  sha256_init(&sha);
  *size = 0;
  bool input_ended = false;
  for (;;) {
    if (stream.avail_in == 0 && !input_ended) {
      ssize_t got = ReadSome(in.fd, input.data(), input.size());
      if (got < 0) return false;
      input_ended = got == 0;
      stream.next_in = input.data();
      stream.avail_in = static_cast<size_t>(got);
    }
    stream.next_out = output.data();
    stream.avail_out = output.size();
    lzma_ret rc = lzma_code(&stream, input_ended ? LZMA_FINISH : LZMA_RUN);
    const size_t produced = output.size() - stream.avail_out;
    sha256_process(&sha, output.data(), static_cast<unsigned long>(produced));
    *size += produced;
    // Checked after each output buffer, so a small file that expands enormously is dropped at most
    // 1 MiB past the limit.
    if (*size > limit) return false;
    if (rc == LZMA_STREAM_END) break;
    if (rc != LZMA_OK || (input_ended && stream.avail_in == 0 && produced == 0)) return false;
  }
  uint8_t extra;
  // Bytes after the stream's end can sit in the input buffer or still in the file, so both places
  // are checked.
  if (stream.avail_in != 0 || ReadSome(in.fd, &extra, 1) != 0) return false;
  *sha256 = HexDigest(&sha);
  return true;
}

// Why the record does not describe wanted; empty when it does.
std::string Mismatch(const ArchiveRecord& record, const ArchiveRecord& wanted) {
  // Only component, compression, key and contents are compared, so wanted's archive name, size and
  // digest play no part. The order picks the reason reported when several differ.
  if (record.component != wanted.component) return "its record belongs to another component";
  if (record.compression != wanted.compression) {
    return "the compression settings changed (" + record.compression + " before)";
  }
  if (record.key != wanted.key) return "the signing key changed";
  if (record.contents_size != wanted.contents_size ||
      record.contents_sha256 != wanted.contents_sha256) {
    return "its files changed since " + record.archive;
  }
  return "";
}

}  // namespace

std::string CompressionSettings(uint32_t preset) {
  char text[96];
  // Mismatch compares this text as a whole, so a difference in any one number rules out reuse. For
  // preset 6 it ends in "preset 6 form 1".
  snprintf(text, sizeof text, "lzma_alone %02x %u preset %u form %d", kLzmaAlonePropertiesByte,
           kLzmaAloneDictionaryBytes, preset, kCompressionForm);
  return text;
}

bool KeyIdentity(const SigningKey& key, std::string* identity, std::string* error) {
  std::vector<uint8_t> der;
  if (!ExportPublicKeyDer(key, &der, error)) return false;
  hash_state sha;
  sha256_init(&sha);
  sha256_process(&sha, der.data(), static_cast<unsigned long>(der.size()));
  *identity = HexDigest(&sha);
  return true;
}

bool ReuseRecordedArchive(const std::string& server_dir, const ArchiveRecord& wanted,
                          const std::string& staged_path, ArchiveRecord* found,
                          std::string* why) {
  std::string text, problem;
  ArchiveRecord record;
  if (!ReadRecord(server_dir, wanted.component, &text, why)) return false;
  if (!ParseArchiveRecord(text, &record, &problem)) {
    *why = "its record cannot be read (" + problem + ")";
    return false;
  }
  if (*why = Mismatch(record, wanted); !why->empty()) return false;

  const std::string archive = server_dir + "/" + record.archive;
  // ParseArchiveRecord has refused a slash or a leading dot in the name, so the joined path names
  // an entry directly in server_dir. O_NONBLOCK keeps a FIFO under that name from stalling the
  // open.
  Fd file(open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (file.fd < 0 || fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = file.fd < 0 && errno == ENOENT ? "the recorded " + record.archive + " is gone"
                                          : "the recorded " + record.archive +
                                                " is not a readable file";
    return false;
  }
  // Everything below looks at the private copy only: the file in the server folder may change
  // meanwhile, and what is checked must be what is published.
  uint64_t size = 0, contents_size = 0;
  std::string sha256, contents_sha256;
  bool ok = CopyHashing(file.fd, staged_path, record.archive_size, &size, &sha256, why);
  if (ok && (size != record.archive_size || sha256 != record.archive_sha256)) {
    *why = record.archive + " no longer holds the bytes recorded (damaged or replaced)";
    ok = false;
  }
  // Matching the recorded hash does not prove what the archive holds, so the copy is decompressed
  // and held against wanted. The && skips this costly step when the copy has already failed.
  if (ok && (!DecompressedDigest(staged_path, wanted.contents_size, &contents_size,
                                 &contents_sha256) ||
             contents_size != wanted.contents_size || contents_sha256 != wanted.contents_sha256)) {
    *why = record.archive + " does not decompress to these contents";
    ok = false;
  }
  if (!ok) {
    unlink(staged_path.c_str());
    return false;
  }
  *found = std::move(record);
  return true;
}

bool WriteArchiveRecord(const std::string& server_dir, const ArchiveRecord& record,
                        std::string* error) {
  const std::string folder = server_dir + "/" + kArchiveRecordFolder;
  // Makes one level only, so server_dir must exist. An existing entry is accepted here; the open
  // below refuses it if it is a link or no directory.
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = Errno("cannot create " + folder);
    return false;
  }
  Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0) {
    *error = Errno("cannot open " + folder);
    return false;
  }
  const std::string name = RecordName(record.component);
  // For component app and process 812 this is .app.record.812.tmp. It lies in the same folder as
  // the final name, which keeps the rename within one file system.
  const std::string temporary = "." + name + "." + std::to_string(getpid()) + ".tmp";
  const std::string text = EncodeArchiveRecord(record);
  unlinkat(dir.fd, temporary.c_str(), 0);  // a leftover of a killed run of this process id
  int fd = openat(dir.fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0644);
  if (fd < 0) {
    *error = Errno("cannot create " + folder + "/" + temporary);
    return false;
  }
  // A short write counts as failure. fsync comes before the rename so that the final name is not
  // given to data that has yet to reach the disk.
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            fsync(fd) == 0;
  // close stands first so that it runs even after a failed write.
  ok = close(fd) == 0 && ok;
  // The rename swaps the record in one step: a reader opening the name gets the old record or the
  // new one, never a part.
  if (!ok || renameat(dir.fd, temporary.c_str(), dir.fd, name.c_str()) != 0) {
    *error = Errno("cannot write " + folder + "/" + name);
    unlinkat(dir.fd, temporary.c_str(), 0);
    return false;
  }
  return true;
}
