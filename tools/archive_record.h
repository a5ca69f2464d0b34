// The record that "publish" keeps beside an update server's archives so that the next
// publication can reuse an archive instead of compressing the same contents again: which archive
// file was made, from which uncompressed signed archive (its size and SHA-256), signed by which
// key and compressed how. Only the packing tool reads it; a record it cannot read just means
// compressing again. Text, one "key=value" per line. Any thread; no shared state.
#pragma once

#include <cstdint>
#include <string>

// A record is a few hundred bytes; anything larger is not one of ours.
constexpr size_t kMaxArchiveRecordBytes = 4096;

struct ArchiveRecord {
  std::string component;       // the component's name ("Tessarin", the jre_name, the app name)
  std::string archive;         // the archive's file name in the server folder
  uint64_t archive_size = 0;
  std::string archive_sha256;  // lower-case hex, of the archive file
  uint64_t contents_size = 0;
  std::string contents_sha256;  // lower-case hex, of the uncompressed signed archive
  std::string key;             // the SHA-256 (hex) of the signing key's public half
  std::string compression;     // the compressed stream's settings (CompressionSettings)
};

std::string EncodeArchiveRecord(const ArchiveRecord& record);

// False with the reason for anything EncodeArchiveRecord would not have written: another first
// line, a missing, repeated or unknown key, a size that is not decimal, a digest that is not 64
// lower-case hex digits, an archive name that is not a plain file name, a control character.
[[nodiscard]] bool ParseArchiveRecord(const std::string& text, ArchiveRecord* record,
                                      std::string* error);
