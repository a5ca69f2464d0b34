// An update archive fetched to the exact bytes its signed metadata names, and only then unpacked.
// The download goes into a file of the updater's record folder, hashed (SHA-256) as it arrives;
// the transfer stops as soon as the server sends more than the signed size (a server that keeps
// sending costs at most that, and one that declares more is refused before its body), and the file
// must then be exactly that size and digest. An archive the disk cannot hold is not begun, and a
// failed write ends the transfer at once. Only such a file reaches the decompressor and the
// archive reader, which still check the archive's own signature. Main thread of the updater; the
// download runs on a transfer thread and a saving thread, the unpacking on the Streamer's stage
// threads, all joined before each call returns.
#pragma once

#include <cstdint>
#include <string>

#include "net/http_downloader.h"

// Which check a downloaded archive failed.
enum class ArchiveCheck {
  kPassed,
  kDownload,  // the server could not be read (logged by the request)
  kSize,      // more or fewer bytes than signed
  kDigest,    // the signed size, other bytes
  kFile,      // the file could not be written
};
const char* ArchiveCheckName(ArchiveCheck check);  // "download", "size", "digest", "file"

struct ExpectedArchive {
  int64_t size = 0;
  std::string sha256;  // lower-case hex
};

// Downloads url into path (created afresh, never through a link) with options (its body cap is
// set to the expected size). *reason says what was wrong, for a log line; *response what the
// server answered.
ArchiveCheck DownloadArchive(const std::string& url, const std::string& path,
                             HttpRequestOptions options, const ExpectedArchive& expected,
                             HttpResponse* response, std::string* reason);

// Unpacks the compressed archive file at path into destination through the Streamer's UnLZMAer
// and UnArchiver (which verifies the archive's signature with archivePublicKey and ends the
// process when it does not verify, as for every archive). False when the file cannot be read or
// the stream is not a whole archive.
bool UnpackArchiveFile(const std::string& path, const std::string& destination);
