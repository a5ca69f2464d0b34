// Writes archives in the launcher's entry grammar (Type, Path and Length as NUL-ended decimal or
// text fields, then the data) and closes them with the signature block over every byte before it.
// Each byte passes through the archive hash on its way to the sink, so nothing is held whole. One
// writer per archive, used by one thread.
#pragma once

#include <tomcrypt.h>

#include <cstdint>
#include <set>
#include <string>

#include "format/archive_format.h"
#include "lzma_encoder.h"
#include "signing.h"
#include "tree_walk.h"

using archive_format::kSignatureBlockPath;
constexpr char kSpecialBlockPrefix[] = "tsArcSpBlock_";
constexpr size_t kMaxEntryPathBytes = archive_format::kPathFieldBytes - 1;  // its NUL follows
constexpr uint64_t kMaxEntryDataBytes = 2147483647;  // the Length field is a signed 32-bit value

class ArchiveWriter {
 public:
  // hash_index picks the digest the signature covers; -1 is the launcher's "mixed".
  explicit ArchiveWriter(ByteSink sink, int hash_index = -1);
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Entry paths are relative, '/'-separated, without empty, "." or ".." parts, at most 1023 bytes,
  // and never in the special-block namespace.
  [[nodiscard]] bool AddFolder(const std::string& path, std::string* error);
  [[nodiscard]] bool AddFile(const std::string& path, const std::string& data, std::string* error);
  [[nodiscard]] bool AddFileFromDisk(const std::string& path, const std::string& source,
                                     std::string* error);
  // A pack200 file that the launcher turns into path with unpack200.
  [[nodiscard]] bool AddPacked(const std::string& path, const std::string& data,
                               std::string* error);
  // Every file and folder under folder, as entries below prefix ("" for the top), in the order
  // and with the link rules of WalkTree (tree_walk.h), so that equal trees give equal archives.
  [[nodiscard]] bool AddTree(const std::string& folder, const std::string& prefix,
                             std::string* error);
  // Files that AddTree stores as Packed entries: their archive paths (as AddTree forms them), each
  // naming a file of pack200 data. Its entry drops a final ".pack" from the path, so that
  // "lib/a.jar.pack" installs as "lib/a.jar".
  void SetPackedPaths(std::set<std::string> paths) { packed_paths_ = std::move(paths); }
  // The paths given above that AddTree has not met (a misspelt name, a folder).
  const std::set<std::string>& unmet_packed_paths() const { return packed_paths_; }
  // How AddTree treats links (by default as WalkTree does).
  void SetWalkRules(const WalkRules& rules) { walk_rules_ = rules; }

  // Bytes as they are, hashed like entries: for nested archives built by hand and for tests.
  [[nodiscard]] bool AppendRaw(const void* bytes, size_t count, std::string* error);

  // Writes the signature block over everything written so far. The writer is done afterwards.
  [[nodiscard]] bool FinishSigned(const SigningKey& key, std::string* error,
                                  const SignOptions& options = {});

  uint64_t bytes_written() const { return written_; }

 private:
  [[nodiscard]] bool Emit(const void* bytes, size_t count, bool hashed, std::string* error);
  [[nodiscard]] bool EmitField(const std::string& text, bool hashed, std::string* error);
  [[nodiscard]] bool AddEntry(int kind, const std::string& path, const std::string* data,
                              const std::string* source, std::string* error);

  ByteSink sink_;
  int hash_index_;
  hash_state hash_;
  bool finished_ = false;
  uint64_t written_ = 0;  // hashed bytes so far: the signature's covered length
  std::set<std::string> packed_paths_;  // still to be met by AddTree
  WalkRules walk_rules_;
};

// Checks an entry path against the rules above; false with the reason.
[[nodiscard]] bool CheckEntryPath(const std::string& path, std::string* error);

// A whole folder as a compressed archive file: the signed archive (when key is given) is written
// to a temporary file beside output_path, compressed into output_path, and the temporary removed.
[[nodiscard]] bool PackFolderToCompressedArchive(const std::string& folder, const SigningKey* key,
                                                 const std::string& output_path, std::string* error,
                                                 uint32_t preset = 6);
