/*
 * Checks a compressed, signed archive in one pass through a chain of pull sources.
 * FileRegionSource reads the stored range, LzmaSource decompresses it, and ArchiveParser splits
 * the result into entries while hashing it. An entry's data is read through EntryDataSource, which
 * goes back to the parser, so a nested archive can be decoded by a second LzmaSource and
 * ArchiveParser while its bytes still enter the outer hash. The walk ends at the signature block,
 * where the hash is finished and compared with the signature. Findings go into the ArchiveReport
 * as they are made, so a failed check still lists the entries met before it.
 */
#include "archive_verifier.h"

#include <fcntl.h>
#include <lzma.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "archive/archive_hash.h"
#include "archive_writer.h"
#include "format/archive_format.h"
#include "tail/codec.h"

namespace {

// The same bounds as the launcher's unarchiver: an archive one of them refuses, both refuse.
constexpr size_t kTypeFieldBytes = archive_format::kTypeFieldBytes;
constexpr size_t kPathFieldBytes = archive_format::kPathFieldBytes;
constexpr size_t kNumberFieldBytes = archive_format::kNumberFieldBytes;
constexpr size_t kSignatureFieldBytes = archive_format::kSignatureHexBytes;
// The outermost archive has depth 0, so archives at depths 0 to 8 are parsed and one nested inside
// depth 8 is refused. The limit bounds the recursion, since each level allocates its own decoder
// and buffers.
constexpr int kMaxNesting = 8;
constexpr size_t kChunk = 64 * 1024;

// A pull source of bytes: Read gives up to count bytes, 0 at the end, -1 on an error (problem()).
class Source {
 public:
  virtual ~Source() = default;
  virtual long Read(uint8_t* out, size_t count) = 0;
  const std::string& problem() const { return problem_; }

 protected:
  std::string problem_;
};

// Borrows fd and does not close it. It keeps its own position and reads with pread, so the
// descriptor's shared file offset is neither used nor moved.
class FileRegionSource : public Source {
 public:
  FileRegionSource(int fd, uint64_t offset, uint64_t length)
      : fd_(fd), position_(offset), left_(length) {}
  long Read(uint8_t* out, size_t count) override {
    if (left_ == 0) return 0;
    size_t want = count < left_ ? count : static_cast<size_t>(left_);
    ssize_t got = pread(fd_, out, want, static_cast<off_t>(position_));
    // Bytes are still owed here (left_ is above 0), so even a plain end of file is an error and
    // must not pass for the end of the region.
    if (got <= 0) {
      problem_ = "the executable ends inside the entry";
      return -1;
    }
    position_ += static_cast<uint64_t>(got);
    left_ -= static_cast<uint64_t>(got);
    return got;
  }

 private:
  int fd_;
  uint64_t position_;
  uint64_t left_;
};

// Decompresses an LZMA_Alone (or .xz) stream read from another source.
class LzmaSource : public Source {
 public:
  // The auto decoder recognises .xz and LZMA_Alone by their first bytes; UINT64_MAX means no
  // memory limit. A constructor cannot return an error, so a failed start is remembered and
  // reported by the first Read.
  explicit LzmaSource(Source* input) : input_(input) {
    if (lzma_auto_decoder(&stream_, UINT64_MAX, 0) != LZMA_OK) failed_ = true;
  }
  ~LzmaSource() override { lzma_end(&stream_); }
  // The lzma_stream owns memory that lzma_end frees, so a copy would free it twice.
  LzmaSource(const LzmaSource&) = delete;
  LzmaSource& operator=(const LzmaSource&) = delete;

  long Read(uint8_t* out, size_t count) override {
    if (failed_) {
      if (problem_.empty()) problem_ = "cannot start the LZMA decoder";
      return -1;
    }
    if (ended_ || count == 0) return 0;
    stream_.next_out = out;
    stream_.avail_out = count;
    // Runs until at least one byte comes out, because the decoder may take in a whole chunk
    // (headers, for example) without giving output, and a return of 0 would tell the caller that
    // the stream has ended.
    while (stream_.avail_out == count) {
      lzma_action action = LZMA_RUN;
      if (stream_.avail_in == 0 && !input_ended_) {
        long got = input_->Read(in_, sizeof in_);
        if (got < 0) {
          problem_ = input_->problem();
          return -1;
        }
        if (got == 0) input_ended_ = true;
        stream_.next_in = in_;
        stream_.avail_in = static_cast<size_t>(got);
      }
      // LZMA_FINISH tells the decoder that no more input will follow; it may be used only once the
      // input has ended and the buffer is used up.
      if (input_ended_ && stream_.avail_in == 0) action = LZMA_FINISH;
      lzma_ret rc = lzma_code(&stream_, action);
      if (rc == LZMA_STREAM_END) {
        // Output produced together with the end mark is still returned by this call; the next call
        // gives 0.
        ended_ = true;
        break;
      }
      if (rc != LZMA_OK) {
        problem_ = "the compressed stream is damaged (LZMA error " + std::to_string(rc) + ")";
        return -1;
      }
      // No input is left, nothing came out and the end was not reached: without this check the
      // loop could go round again without getting further.
      if (input_ended_ && stream_.avail_in == 0 && stream_.avail_out == count) {
        problem_ = "the compressed stream is cut short";
        return -1;
      }
    }
    return static_cast<long>(count - stream_.avail_out);
  }

 private:
  Source* input_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool failed_ = false;
  bool ended_ = false;
  bool input_ended_ = false;
  uint8_t in_[kChunk];
};

// Declared early because EntryDataSource and ArchiveParser use each other; EntryDataSource::Read
// is defined after the parser, where Pull and Hash are known.
class ArchiveParser;

// The data of one entry, read through the parser (and so through its hash).
class EntryDataSource : public Source {
 public:
  EntryDataSource(ArchiveParser* parser, uint64_t length) : parser_(parser), left_(length) {}
  long Read(uint8_t* out, size_t count) override;
  uint64_t left() const { return left_; }

 private:
  ArchiveParser* parser_;
  uint64_t left_;
};

// Parses one archive level. Run takes Type and Path, then Length and data for anything but a
// folder, until the signature block's path appears. A parser serves one Run: the hash is finished
// in Signature and the input has been used up.
class ArchiveParser {
 public:
  ArchiveParser(Source* input, rsa_key* key, int depth, ArchiveReport* report)
      : input_(input), key_(key), depth_(depth), report_(report) {}

  bool Run() {
    if (!startArchiveHash(&hash_)) return Fail("cannot start the archive hash");
    for (;;) {
      std::string type, path;
      bool at_end = false;
      // Type and Path are read unhashed, because only the Path tells whether they open an entry or
      // the signature block, which the signature does not cover.
      if (!Field(kTypeFieldBytes, "Type", false, &type, &at_end)) return false;
      if (at_end || type.empty()) return Fail("the archive ends without a signature block");
      if (!Field(kPathFieldBytes, "Path", false, &path, &at_end) || at_end) {
        return at_end ? Fail("the archive ends inside an entry") : false;
      }
      if (path == kSignatureBlockPath) return Signature();
      // Not the signature block: its two fields belong to the signed bytes after all.
      Hash(type.c_str(), type.size() + 1);
      // The + 1 takes in the ending NUL, which is part of the signed bytes; c_str() guarantees
      // that it is there.
      Hash(path.c_str(), path.size() + 1);
      VerifiedEntry entry;
      entry.kind = atoi(type.c_str());
      entry.path = path;
      // A folder consists of its two fields alone, so reading a Length here would swallow the next
      // entry's Type.
      if (entry.kind == 1) {
        report_->entries.push_back(entry);
        continue;
      }
      std::string length_text;
      if (!Field(kNumberFieldBytes, "Length", true, &length_text, &at_end) || at_end) {
        return at_end ? Fail("the archive ends inside an entry") : false;
      }
      long long length = atoll(length_text.c_str());
      // The upper bound is 2^31 - 1, the 2 GiB - 1 that the writer also allows for an entry.
      if (length < 0 || length > 2147483647LL) return Fail("entry " + path + " has a bad length");
      entry.length = static_cast<uint64_t>(length);
      // Listed before the data is read, so an archive that breaks inside this entry still shows it
      // in the report.
      report_->entries.push_back(entry);
      report_->content_bytes += entry.length;
      if (!Data(entry)) return false;
    }
  }

  // Raw bytes of the archive stream, hashed while the signature block has not begun.
  long Pull(uint8_t* out, size_t count) {
    // Refills only when empty, so the one-byte reads of Field cost a copy rather than a decoder
    // call. Pull itself hashes nothing; Field and EntryDataSource::Read pass on what has to be
    // hashed.
    if (buffered_ == 0) {
      long got = input_->Read(buffer_, sizeof buffer_);
      if (got <= 0) {
        if (got < 0) problem_ = input_->problem();
        return got;
      }
      start_ = 0;
      buffered_ = static_cast<size_t>(got);
    }
    size_t n = count < buffered_ ? count : buffered_;
    memcpy(out, buffer_ + start_, n);
    start_ += n;
    buffered_ -= n;
    return static_cast<long>(n);
  }
  void Hash(const void* bytes, size_t count) {
    updateArchiveHash(&hash_, static_cast<const uint8_t*>(bytes), count);
  }
  const std::string& problem() const { return problem_; }

 private:
  bool Fail(const std::string& problem) {
    // The first problem is kept, because later ones are usually its consequences.
    if (report_->problem.empty()) report_->problem = problem;
    return false;
  }

  // A NUL-ended field of at most maximum bytes (NUL included); at_end when the stream ended
  // before its first byte.
  bool Field(size_t maximum, const char* label, bool hashed, std::string* field, bool* at_end) {
    field->clear();
    *at_end = false;
    for (;;) {
      uint8_t c;
      long got = Pull(&c, 1);
      if (got < 0) return Fail(problem_);
      if (got == 0) {
        if (field->empty()) {
          *at_end = true;
          return true;
        }
        return Fail("the archive ends inside a field");
      }
      if (hashed) Hash(&c, 1);
      if (c == 0) return true;
      field->push_back(static_cast<char>(c));
      // The + 1 counts the NUL still to come: with a maximum of 1024, 1023 characters fit and the
      // 1024th is refused at once, so a field without its NUL cannot grow without bound.
      if (field->size() + 1 > maximum) {
        return Fail(std::string("a ") + label + " field is longer than " +
                    std::to_string(maximum) + " bytes");
      }
    }
  }

  bool Data(const VerifiedEntry& entry) {
    EntryDataSource data(this, entry.length);
    const std::string suffix = "p2.l2";
    // Kind 2 is left out because its data is in packed form; any other entry whose path ends in
    // the suffix is opened as an archive, for example "more-archive.p2.l2".
    bool nested = entry.kind != 2 && entry.path.size() >= suffix.size() &&
                  entry.path.compare(entry.path.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (nested && entry.length > 0) {
      if (depth_ >= kMaxNesting) return Fail("archives nested too deeply");
      ArchiveReport inner;
      {
        // On the heap: each level holds buffers of its own.
        auto decoded = std::make_unique<LzmaSource>(&data);
        auto parser = std::make_unique<ArchiveParser>(decoded.get(), key_, depth_ + 1, &inner);
        // The result is taken from inner.valid below. A bad nested archive does not stop the outer
        // walk, so the entries after it are still listed.
        parser->Run();
      }
      bool inner_valid = inner.valid;
      report_->nested.push_back(NestedReport{entry.path, std::move(inner)});
      if (!inner_valid) all_nested_valid_ = false;
    }
    std::unique_ptr<uint8_t[]> chunk(new uint8_t[kChunk]);
    // Reads whatever is left, which is the whole entry when it is not nested. A nested parser
    // stops at its signature block or at an error, and its decoder may leave bytes unread;
    // skipping them would spoil the outer hash and leave the stream in the middle of the entry.
    while (data.left() > 0) {
      long got = data.Read(chunk.get(), kChunk);
      if (got < 0) return Fail(data.problem());
      if (got == 0) return Fail("the archive ends inside the data of " + entry.path);
    }
    return true;
  }

  bool Signature() {
    std::string length, covered, hex;
    bool at_end = false;
    if (!Field(kNumberFieldBytes, "Length", false, &length, &at_end) || at_end ||
        !Field(kNumberFieldBytes, "Length", false, &covered, &at_end) || at_end ||
        !Field(kSignatureFieldBytes, "Signature", false, &hex, &at_end) || at_end) {
      // When at_end is false, Field has already put its own problem in the report.
      return at_end ? Fail("the signature block is cut short") : false;
    }
    std::optional<ArchiveDigest> digest = finishArchiveHash(&hash_);
    if (!digest) return Fail("the archive hash failed");
    std::vector<uint8_t> signature(hex.size() / 2 + 2);
    int count = HexToBytes(signature.data(), static_cast<int>(signature.size()), hex.c_str());
    // Checked this late so that a call without a key still walks the archive and fills in the
    // entries.
    if (key_ == nullptr) return Fail("no public key to check the signature against");
    if (!verifyArchiveSignature(signature.data(), static_cast<unsigned long>(count),
                                digest->data(), key_)) {
      return Fail("the signature does not match the contents");
    }
    // The archive's own signature is good at this point, yet valid also needs each nested archive
    // to verify.
    report_->valid = all_nested_valid_;
    if (!all_nested_valid_) return Fail("a nested archive does not verify");
    return true;
  }

  Source* input_;
  rsa_key* key_;
  int depth_;
  ArchiveReport* report_;
  hash_state hash_;
  std::string problem_;
  // Turned off by Data and read in Signature, so a nested failure is remembered until the outer
  // signature has been checked.
  bool all_nested_valid_ = true;
  uint8_t buffer_[kChunk];
  size_t start_ = 0;
  size_t buffered_ = 0;
};

long EntryDataSource::Read(uint8_t* out, size_t count) {
  if (left_ == 0) return 0;
  // Clipped to the entry, since one byte more would be taken from the next entry's Type field.
  size_t want = count < left_ ? count : static_cast<size_t>(left_);
  long got = parser_->Pull(out, want);
  if (got < 0) {
    problem_ = parser_->problem();
    return -1;
  }
  if (got == 0) {
    // Unlike the other sources, 0 from below is an error here, because the Length field promised
    // left_ more bytes.
    problem_ = "the archive ends inside an entry's data";
    return -1;
  }
  parser_->Hash(out, static_cast<size_t>(got));
  left_ -= static_cast<uint64_t>(got);
  return got;
}

}  // namespace

// Run gives true only after Signature has set valid. The parser and sources live in the inner
// block and so are gone before fd, which they borrow, is closed.
bool VerifyCompressedArchive(const std::string& path, uint64_t offset, uint64_t length,
                             rsa_key* key, ArchiveReport* report) {
  *report = ArchiveReport();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    report->problem = "cannot open " + path;
    return false;
  }
  bool ok;
  {
    FileRegionSource region(fd, offset, length);
    auto decoded = std::make_unique<LzmaSource>(&region);
    auto parser = std::make_unique<ArchiveParser>(decoded.get(), key, 0, report);
    ok = parser->Run() && report->valid;
  }
  close(fd);
  return ok;
}
