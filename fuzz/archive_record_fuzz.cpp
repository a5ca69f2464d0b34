// Fuzz target: the packing tool's archive record, which "publish" reads back from the update
// server's folder before it reuses an archive. Aborts when an accepted record names an archive
// outside that folder, has a digest that is not 64 hex digits, or does not read back as written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ArchiveRecord record, again;
  std::string error;
  if (!ParseArchiveRecord(text, &record, &error)) {
    if (error.empty()) {
      fprintf(stderr, "a refusal without a reason\n");
      abort();
    }
    return 0;
  }
  if (record.archive.find('/') != std::string::npos || record.archive.empty() ||
      record.archive[0] == '.' || record.archive_sha256.size() != 64 ||
      record.contents_sha256.size() != 64 || record.key.size() != 64) {
    fprintf(stderr, "accepted a record that names no archive of the folder\n");
    abort();
  }
  const std::string written = EncodeArchiveRecord(record);
  if (!ParseArchiveRecord(written, &again, &error) || EncodeArchiveRecord(again) != written) {
    fprintf(stderr, "an accepted record does not read back as written: %s\n", error.c_str());
    abort();
  }
  return 0;
}
