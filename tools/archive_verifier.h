// Checks the signed archives of an existing wrapped executable on the packing side, the way the
// launcher would while installing, but without writing anything: each ".p2.l2" stream is
// decompressed and parsed in one pass, every byte before its signature block goes through the
// archive hash, and the signature is checked against the given key. Nested ".p2.l2" entries are
// checked too. Any thread; each call owns its state.
#pragma once

#include <tomcrypt.h>

#include <cstdint>
#include <string>
#include <vector>

struct VerifiedEntry {
  int kind = 0;  // 1 folder, 2 packed, anything else a file
  std::string path;
  uint64_t length = 0;
};

struct NestedReport;

struct ArchiveReport {
  bool valid = false;           // the signature block is there and verifies
  std::string problem;          // why not, when not valid
  std::vector<VerifiedEntry> entries;
  uint64_t content_bytes = 0;   // data bytes of all entries
  std::vector<NestedReport> nested;  // archives stored as entries, in archive order
};

struct NestedReport {
  std::string path;  // the entry's path in the outer archive
  ArchiveReport report;
};

// The compressed archive stored in path from offset for length bytes. True when it and every
// archive nested in it verify; the report says what was found either way.
bool VerifyCompressedArchive(const std::string& path, uint64_t offset, uint64_t length,
                             rsa_key* key, ArchiveReport* report);
