// Reuse of an update server's archives by "publish": an archive whose record (archive_record.h)
// says it was compressed from exactly the uncompressed signed archive just made, with the same
// key and compression settings, is copied instead of compressed again, which for a JRE saves a
// minute or more per release. Reuse is exactly as safe as compressing: the archive file must
// still hold the bytes recorded, and it must decompress to exactly the signed archive just made,
// so a damaged or replaced file (even one the same key signed) is never published again. The
// records live in a hidden folder of the server folder. Any thread; no shared state.
#pragma once

#include <cstdint>
#include <string>

#include "archive_record.h"
#include "signing.h"

// The hidden folder of the server folder that holds one record per component.
constexpr char kArchiveRecordFolder[] = ".tessarin-pack-records";

// The compressed stream's settings at preset, in the record's words; a change of any of them
// (or of the encoder's fixed settings) means compressing again.
std::string CompressionSettings(uint32_t preset);

// The SHA-256 (hex) of key's public half: the record's name for the key.
[[nodiscard]] bool KeyIdentity(const SigningKey& key, std::string* identity, std::string* error);

// Looks for the archive recorded for wanted.component in server_dir and, when its record names
// wanted's contents, key and compression, copies it to staged_path (a new file) and checks it
// there: the copy must hold the bytes recorded and decompress to exactly wanted's contents. True
// when staged_path now holds an archive as good as a fresh one (found then has the record);
// false, with staged_path absent, and *why saying why not in a few words for the log.
[[nodiscard]] bool ReuseRecordedArchive(const std::string& server_dir, const ArchiveRecord& wanted,
                                        const std::string& staged_path, ArchiveRecord* found,
                                        std::string* why);

// Writes the record of record.component into server_dir's record folder (made when missing),
// by rename, without following a link at the folder or the record's name.
[[nodiscard]] bool WriteArchiveRecord(const std::string& server_dir, const ArchiveRecord& record,
                                      std::string* error);
