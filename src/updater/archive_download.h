// An update archive fetched to the exact bytes its signed metadata names, and only then unpacked.
// The download goes into a file of the updater's record folder, hashed (SHA-256) as it arrives;
// the transfer stops as soon as the server sends more than the signed size (a server that keeps
// sending costs at most that, and one that declares more is refused before its body), and the file
// must then be exactly that size and digest. An archive the disk cannot hold is not begun, and a
// failed write ends the transfer at once. Only such a file reaches the decompressor and the
// archive reader, which still check the archive's own signature.
//
// A download that breaks off (the run killed, the network gone, the run's time over) is kept for
// the next run as a partial file with a side record naming the URL, the server's validator and the
// signed size and digest it belongs to; the next run asks for the rest only (Range, If-Range) and
// checks the whole file as before. A partial of another release, or larger than the signed size,
// is never resumed. Partials are kept only in a folder that no one but this user may write.
//
// Main thread of the updater; the download runs on a transfer thread and a saving thread, the
// unpacking on the Streamer's stage threads, all joined before each call returns.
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

// Downloads url into path (never through a link) with options (its body cap is set to the
// expected size), continuing a partial file that an earlier run kept there for the same URL and
// archive. A download that breaks off is kept for the next run where the folder allows it; every
// other failure removes the file. A resumed file that fails its checks, or whose rest the server
// will not send, is fetched once more whole. *reason says what was wrong, for a log line;
// *response what the server answered.
ArchiveCheck DownloadArchive(const std::string& url, const std::string& path,
                             HttpRequestOptions options, const ExpectedArchive& expected,
                             HttpResponse* response, std::string* reason);

// Removes the file at path and the side record of a partial download beside it.
void DiscardArchiveDownload(const std::string& path);

// Unpacks the compressed archive file at path into destination through the Streamer's UnLZMAer
// and UnArchiver (which verifies the archive's signature with archivePublicKey and ends the
// process when it does not verify, as for every archive). False when the file cannot be read or
// the stream is not a whole archive.
bool UnpackArchiveFile(const std::string& path, const std::string& destination);

// The side record of a partial download: what the bytes kept belong to.
struct PartialRecord {
  std::string url;
  std::string validator;  // a strong ETag or a Last-Modified date (IfRangeValidator)
  int64_t size = 0;       // the signed size and digest of the archive being fetched
  std::string sha256;
};
std::string FormatPartialRecord(const PartialRecord& record);
// False (with *error) for anything FormatPartialRecord does not write.
[[nodiscard]] bool ParsePartialRecord(const std::string& text, PartialRecord* record,
                                      std::string* error);

// What to do with a partial file of `have` bytes and its record (nullptr when there is none).
enum class PartialPlan {
  kFresh,       // nothing usable: download from the first byte (*why says why, when there was one)
  kResume,      // ask for the bytes from `have` on
  kCheckWhole,  // it has the signed size already: check it as it is, nothing to ask
};
PartialPlan PlanPartial(const PartialRecord* record, int64_t have, const std::string& url,
                        const ExpectedArchive& expected, std::string* why);
