/*
 * Writes signed archives as a stream: each Add call turns an entry into NUL-ended text fields plus
 * data, and Emit hashes the bytes and hands them to the sink. FinishSigned closes the hash, signs
 * the digest and appends the signature block, after which nothing more can be added. Nothing
 * already written is revisited, so lengths must be known before the data goes out, and a failed
 * call leaves an archive that has to be thrown away. PackFolderToCompressedArchive runs the whole
 * course for a folder through a temporary file.
 */
#include "archive_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "archive/archive_hash.h"
#include "deterministic_signing.h"
#include "support/errno_text.h"
#include "tree_walk.h"

namespace {

constexpr int kFileKind = 0;
constexpr int kFolderKind = 1;
constexpr int kPackedKind = 2;
constexpr size_t kCopyChunk = 1 << 20;

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

}  // namespace

// Called by AddEntry before anything is written, so a bad path costs no output. It splits the path
// at the slashes and checks each part: "lib/../x" fails at "..", while "lib//x" and "lib/" fail on
// an empty part.
bool CheckEntryPath(const std::string& path, std::string* error) {
  if (path.empty()) {
    *error = "empty entry path";
    return false;
  }
  if (path.size() > kMaxEntryPathBytes) {
    *error = "entry path longer than 1023 bytes: " + path.substr(0, 64) + "...";
    return false;
  }
  // Fields end at their first NUL, so a NUL inside would cut the path short for a reader and shift
  // everything after it.
  if (path.find('\0') != std::string::npos) {
    *error = "entry path holds a NUL byte";
    return false;
  }
  if (path[0] == '/') {
    *error = "absolute entry path: " + path;
    return false;
  }
  // A reader knows the signature block by its path, so an ordinary entry must stay out of these
  // names.
  if (path.compare(0, strlen(kSpecialBlockPrefix), kSpecialBlockPrefix) == 0) {
    *error = "entry path in the special-block namespace: " + path;
    return false;
  }
  size_t start = 0;
  for (;;) {
    size_t end = path.find('/', start);
    std::string part = path.substr(start, end == std::string::npos ? end : end - start);
    if (part.empty() || part == "." || part == "..") {
      *error = "entry path with an empty, \".\" or \"..\" part: " + path;
      return false;
    }
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

ArchiveWriter::ArchiveWriter(ByteSink sink, int hash_index) : sink_(std::move(sink)) {
  hash_index_ = hash_index >= 0 ? hash_index : archive_hash::RegisterArchiveHashes();
  // When no hash could be registered the index stays negative; the constructor cannot report that,
  // so Emit and FinishSigned refuse instead.
  if (hash_index_ >= 0) hash_descriptor[hash_index_].init(&hash_);
}

// All output passes through here, which keeps hash, written_ and sink in step. Bytes with hashed
// set are covered by the signature and counted in written_; the signature block's fields go out
// without either.
bool ArchiveWriter::Emit(const void* bytes, size_t count, bool hashed, std::string* error) {
  if (finished_) {
    *error = "archive already finished";
    return false;
  }
  if (hash_index_ < 0) {
    *error = "no archive hash";
    return false;
  }
  // The data of an empty file comes here with count 0; its fields are already out and the sink is
  // not bothered.
  if (count == 0) return true;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  if (hashed) {
    if (hash_descriptor[hash_index_].process(&hash_, p, count) != CRYPT_OK) {
      *error = "archive hash failed";
      return false;
    }
    written_ += count;
  }
  if (!sink_(p, count)) {
    *error = "cannot write the archive";
    return false;
  }
  return true;
}

bool ArchiveWriter::EmitField(const std::string& text, bool hashed, std::string* error) {
  // The + 1 sends the NUL that c_str() guarantees, which is what ends the field for a reader.
  return Emit(text.c_str(), text.size() + 1, hashed, error);
}

// Other than for folders, exactly one of data and source is set: bytes in memory or a file to
// read. A folder has neither, and gets no Length field.
bool ArchiveWriter::AddEntry(int kind, const std::string& path, const std::string* data,
                             const std::string* source, std::string* error) {
  if (!CheckEntryPath(path, error)) return false;
  if (kind == kFolderKind) {
    return EmitField(std::to_string(kind), true, error) && EmitField(path, true, error);
  }
  File in;
  uint64_t length = 0;
  if (source != nullptr) {
    in.reset(fopen(source->c_str(), "rbe"));
    // The size is taken from the opened file, not from its path, so it belongs to the same file
    // that is read below even if the path is replaced meanwhile.
    struct stat st;
    if (!in || fstat(fileno(in.get()), &st) != 0) {
      *error = Errno("cannot open " + *source);
      return false;
    }
    length = static_cast<uint64_t>(st.st_size);
  } else {
    length = data->size();
  }
  // Checked before the first field is sent, so this refusal leaves the archive as it was.
  if (length > kMaxEntryDataBytes) {
    *error = path + " is larger than an entry can hold (2 GiB - 1)";
    return false;
  }
  if (!EmitField(std::to_string(kind), true, error) || !EmitField(path, true, error) ||
      !EmitField(std::to_string(length), true, error)) {
    return false;
  }
  if (source == nullptr) return Emit(data->data(), data->size(), true, error);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kCopyChunk]);
  uint64_t left = length;
  // Reads exactly the length announced, in pieces of up to 1 MiB; bytes added to the file since
  // then are left out.
  while (left > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, kCopyChunk));
    size_t got = fread(buffer.get(), 1, want, in.get());
    if (got == 0) {
      // The Length field is already out: a file that shrank would leave a broken archive.
      *error = *source + " changed size while it was packed";
      return false;
    }
    if (!Emit(buffer.get(), got, true, error)) return false;
    left -= got;
  }
  return true;
}

bool ArchiveWriter::AddFolder(const std::string& path, std::string* error) {
  return AddEntry(kFolderKind, path, nullptr, nullptr, error);
}

bool ArchiveWriter::AddFile(const std::string& path, const std::string& data, std::string* error) {
  return AddEntry(kFileKind, path, &data, nullptr, error);
}

bool ArchiveWriter::AddFileFromDisk(const std::string& path, const std::string& source,
                                    std::string* error) {
  return AddEntry(kFileKind, path, nullptr, &source, error);
}

bool ArchiveWriter::AddPacked(const std::string& path, const std::string& data,
                              std::string* error) {
  return AddEntry(kPackedKind, path, &data, nullptr, error);
}

bool ArchiveWriter::AppendRaw(const void* bytes, size_t count, std::string* error) {
  return Emit(bytes, count, true, error);
}

bool ArchiveWriter::AddTree(const std::string& folder, const std::string& prefix,
                            std::string* error) {
  return WalkTree(folder, prefix, [this](const TreeItem& item, std::string* error) {
    if (item.is_folder) return AddFolder(item.path, error);
    // Paths in packed_paths_ are stored as packed entries. Each is erased when it is met, so
    // whatever remains after the walk names nothing that was found.
    auto packed = packed_paths_.find(item.path);
    if (packed == packed_paths_.end()) return AddFileFromDisk(item.path, item.source, error);
    packed_paths_.erase(packed);
    std::string target = item.path;
    const std::string suffix = ".pack";
    // The entry gets the name without ".pack": "lib/rt.jar.pack" (15 characters) becomes
    // "lib/rt.jar" (10). A path that is just ".pack" is kept, as nothing would be left of it.
    if (target.size() > suffix.size() &&
        target.compare(target.size() - suffix.size(), suffix.size(), suffix) == 0) {
      target.resize(target.size() - suffix.size());
    }
    return AddEntry(kPackedKind, target, nullptr, &item.source, error);
  }, error, walk_rules_);
}

bool ArchiveWriter::FinishSigned(const SigningKey& key, std::string* error,
                                 const SignOptions& options) {
  if (finished_ || hash_index_ < 0) {
    *error = "archive already finished";
    return false;
  }
  uint8_t digest[MAXBLOCKSIZE];
  if (hash_descriptor[hash_index_].done(&hash_, digest) != CRYPT_OK) {
    *error = "archive hash failed";
    return false;
  }
  std::vector<uint8_t> signature;
  SignOptions sign = options;
  // The signature has to name the hash that made the digest, so the writer's own is filled in
  // unless the caller chose one.
  if (sign.hash_index < 0) sign.hash_index = hash_index_;
  // A derived salt, so that the same entries always give the same archive bytes.
  if (!SignDigestDeterministic(key, digest, hash_descriptor[hash_index_].hashsize, &signature,
                               error, sign)) {
    return false;
  }
  // written_ holds the signed bytes alone. The block does not change it, because its fields are
  // sent with hashed false.
  std::string covered = std::to_string(written_);
  std::string hex = HexUpper(signature.data(), signature.size());
  // The block's own Length counts the two fields that follow it, NULs included.
  std::string length = std::to_string(covered.size() + 1 + hex.size() + 1);
  // For example, 12345 signed bytes and 512 hex digits give covered "12345" and length 5 + 1 + 512
  // + 1 = 519.
  bool ok = EmitField("0", false, error) && EmitField(kSignatureBlockPath, false, error) &&
            EmitField(length, false, error) && EmitField(covered, false, error) &&
            EmitField(hex, false, error);
  // Set after the block is out, since Emit refuses to write once it is true; set even if a write
  // failed, because the hash is used up.
  finished_ = true;
  return ok;
}

// Goes through an uncompressed temporary file beside the output, which is removed whether or not
// packing succeeds. With a null key the archive gets no signature block.
bool PackFolderToCompressedArchive(const std::string& folder, const SigningKey* key,
                                   const std::string& output_path, std::string* error,
                                   uint32_t preset) {
  std::string temporary = output_path + ".archive-" + std::to_string(getpid());
  // O_EXCL and O_NOFOLLOW make sure that a new file is created, not an existing one or a link's
  // target overwritten; 0600 keeps it to the owner.
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = Errno("cannot create " + temporary);
    return false;
  }
  File out(fdopen(fd, "wb"));
  if (!out) {
    // A failed fdopen does not take over the descriptor, so it is closed by hand; after success
    // the FILE owns it.
    close(fd);
    unlink(temporary.c_str());
    *error = Errno("cannot create " + temporary);
    return false;
  }
  FILE* raw = out.get();
  bool ok;
  {
    ArchiveWriter writer([raw](const uint8_t* bytes, size_t count) {
      return fwrite(bytes, 1, count, raw) == count;
    });
    ok = writer.AddTree(folder, "", error) && (key == nullptr || writer.FinishSigned(*key, error));
  }
  // Buffered bytes may be written only now, so a full disk can first show here. release() keeps
  // FileCloser from closing the file twice, and testing ok keeps an earlier error's text.
  if (fclose(out.release()) != 0 && ok) {
    ok = false;
    *error = Errno("cannot write " + temporary);
  }
  // Must follow the fclose, or the encoder could read a file whose last bytes are still in the
  // buffer.
  if (ok) ok = LzmaAloneEncodeFile(temporary, output_path, error, preset);
  unlink(temporary.c_str());
  return ok;
}
