#include "archive/unarchiver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "archive/archive_hash.h"
#include "archive/destination.h"
#include "archive/streamer.h"
#include "launch/spawner.h"
#include "support/disk_space.h"
#include "support/failure_reason.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/write_all.h"
#include "tail/codec.h"
#include "format/archive_format.h"
#include "tail/public_key.h"
#include "tail/ring_buffer.h"

char unpack200Path[5000] = {};
uint8_t entryReadBuffer[kUnarchiverBufferBytes];

namespace {

using archive_format::kPathFieldBytes;
using archive_format::kSignatureBlockPath;
using archive_format::kSignatureHexBytes;
using archive_format::kTypeFieldBytes;

constexpr long kFolderKind = 1;
constexpr long kPackedKind = 2;

constexpr char kSpecialBlockPrefix[] = "tsArcSpBlock_";
constexpr char kPackedSuffix[] = ".p2";
constexpr char kNestedArchiveSuffix[] = "p2.l2";

// A nested .p2.l2 entry's compressed bytes travel to its own pipeline through this buffer.
constexpr int32_t kNestedBufferId = 5;
constexpr int32_t kNestedBufferBytes = 1048576;

// Nested archives are unpacked before any signature has been checked, each level with a decoder
// and two threads of its own; real archives nest one level deep. A deeper stack is hostile.
constexpr int kMaxNestingDepth = 8;
// Nested extractions in progress. They run strictly one inside the other (the outer reader waits
// for the inner one), so this is the current depth.
std::atomic<int> nesting_depth{0};

const char kFailureStars[] =
    "***********************************************************************\n";  // 71

bool EndsWith(const char* text, const char* suffix) {
  size_t n = strlen(text), m = strlen(suffix);
  return n >= m && memcmp(text + n - m, suffix, m) == 0;
}

// The one way out for an archive that must not stand: the reasons, then everything the extraction
// created in the destination is removed (and the folder itself when that leaves it empty), then
// the process ends with status 1. _exit, because other threads may still be running and must not
// see static objects destroyed under them; every log line is already flushed. The failure report
// (which exit would have run) runs first. A reason recorded by the caller wins over the general one.
[[noreturn]] void FailExtraction(const char* destination, const char* first, const char* second) {
  SetFailureReason(
      "A package of the application is damaged or incomplete; nothing of it was installed.");
  LogLine("%s", kFailureStars);
  LogLine("%s", first);
  if (second != nullptr) LogLine("%s", second);
  RollBackDestination(destination);
  LogLine("%s", kFailureStars);
  fflush(stdout);
  fflush(stderr);
  ReportBeforeExit(1);
  _exit(1);
}

[[noreturn]] void RejectSignature(const char* destination) {
  SetFailureReason(
      "A package of the application failed its signature check (it is damaged or was altered), "
      "so it was not installed.");
  FailExtraction(destination,
                 "[Unarchiver] ERROR - unable to verify signature of hash of archive.\n",
                 "[Unarchiver] Tessarin will disregard this update.\n");
}

[[noreturn]] void RejectEntry(const char* destination, const std::string& path,
                              const char* reason) {
  char line[kPathBufferSize + 256];
  snprintf(line, sizeof line, "[Unarchiver] ERROR - refusing entry \"%s\": %s.\n", path.c_str(),
           reason);
  FailExtraction(destination, line, nullptr);
}

[[noreturn]] void RejectMalformed(const char* destination, const char* label) {
  char line[256];
  snprintf(line, sizeof line,
           "[Unarchiver] ERROR - malformed archive: field \"%s\" is longer than the format "
           "allows.\n",
           label);
  FailExtraction(destination, line, nullptr);
}

// Words for a full disk: the user is to free space, not to suspect the package. They name the
// folder the destination sits in (the install's own folder), not the temporary one being filled.
void SetDiskFullReason(const char* destination) {
  std::string folder(destination);
  const size_t slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0) folder.resize(slash);
  SetFailureReason(
      "The disk is full: the application's files do not fit into %s. Free some space and start "
      "it again.",
      folder.c_str());
}

[[noreturn]] void RejectUnwritable(const char* destination, const char* what, const char* path,
                                   int error) {
  LogLine(
      "\t[Unarchiver] *************************** Unable to extract archive file. Unable to %s.\n",
      what);
  if (error == ENOSPC || error == EDQUOT) SetDiskFullReason(destination);
  SetWriteFailureReason(error);
  char line[kPathBufferSize + 256];
  snprintf(line, sizeof line, "[Unarchiver] ERROR - %s: %s\n", path, strerror(error));
  FailExtraction(destination, line, nullptr);
}

// Feeds the entry's fields to the archive hash (archive mode) and lets them go.
void Commit(PendingFields* fields, hash_state* hash) {
  if (hash != nullptr) {
    for (const PendingField& field : *fields) {
      updateArchiveHash(hash, reinterpret_cast<const uint8_t*>(field.bytes),
                        static_cast<unsigned long>(field.length));
    }
  }
  ClearPendingFields(fields);
}

// Frees the single-entry mode's own field list on every way out.
struct FieldListGuard {
  PendingFields* fields;
  ~FieldListGuard() { ClearPendingFields(fields); }
};

// Runs unpack200 on the packed file beside the entry's target and removes the packed file. The
// target is checked again here, since deferred conversions run after the whole archive was read.
void ConvertPacked(DestinationFolder* folder, const std::string& relative) {
  LogLine("\t[Unarchiver] Requires unpacking200...\n");
  EntryPath entry;
  std::string reason;
  if (!ParseEntryPath(relative.c_str(), false, &entry, &reason)) return;
  UniqueFd parent;
  Resolved resolved = folder->OpenParent(entry, &parent);
  if (resolved == Resolved::kThroughLink ||
      (resolved == Resolved::kOk && folder->IsLink(parent.get(), entry.parts.back()))) {
    RejectEntry(folder->path(), relative, "it would be written through a symbolic link");
  }
  char packed[kPathBufferSize];
  char target[kPathBufferSize];
  if (!BuildPath(packed, folder->path(), relative.c_str()) || !AppendText(packed, kPackedSuffix) ||
      !BuildPath(target, folder->path(), relative.c_str())) {
    RejectEntry(folder->path(), relative, "the path is too long");
  }
  struct stat st;
  bool existed = parent.ok() &&
                 fstatat(parent.get(), entry.parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!FileExists(unpack200Path)) {
    LogLine("\t[Unarchiver] ERROR: unpack200 executable (%s) does not exist!\n", unpack200Path);
  }
  Spawner* spawner = createSpawner();
  setSpawnerExe(spawner, unpack200Path);
  appendSpawnerArgument(spawner, packed);
  appendSpawnerArgument(spawner, target);
  runSpawnerAndWait(spawner);
  freeSpawner(spawner);
  if (!existed && parent.ok() &&
      fstatat(parent.get(), entry.parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    folder->Record(relative);
  }
  if (!FileExists(target)) {
    LogLine("\t[Unarchiver] ERROR: Unpacked target (%s) does not exist!\n", target);
  }
  if (parent.ok()) unlinkat(parent.get(), (entry.parts.back() + kPackedSuffix).c_str(), 0);
}

// Copies a nested .p2.l2 entry's compressed bytes into a pipeline of its own that extracts into
// the same destination, and waits for it: entries stay in stream order.
void ExtractNested(RingBuffer* input, const char* destination, int64_t length, hash_state* hash,
                   uint8_t* data_buffer) {
  LogLine("\t[Unarchiver] .p2.l2 detected. Performing in sync unarchive.\n");
  if (nesting_depth.fetch_add(1) >= kMaxNestingDepth) {
    FailExtraction(destination,
                   "[Unarchiver] ERROR - malformed archive: nested archives more than 8 levels "
                   "deep.\n",
                   nullptr);
  }
  std::unique_ptr<RingBuffer> nested(RingBuffer_create(kNestedBufferId, kNestedBufferBytes));
  std::unique_ptr<StreamThreads> threads(Streamer_extractStream(nested.get(), destination));
  bool feeding = true;
  int64_t missing = length;
  while (missing > 0) {
    int32_t got = RingBuffer_read(
        input, data_buffer, static_cast<int32_t>(std::min<int64_t>(missing, kNestedBufferBytes)));
    if (got < 0) break;
    // Once the nested decoder has stopped (its stream ended, or its archive did), the rest of the
    // entry is still read and hashed but has nowhere to go.
    if (feeding && RingBuffer_write(nested.get(), data_buffer, got) < 0) feeding = false;
    if (hash != nullptr) updateArchiveHash(hash, data_buffer, static_cast<unsigned long>(got));
    missing -= got;
  }
  // The entry's bytes are all there is: a nested stream that is cut short or corrupt ends here
  // instead of waiting for input that never comes.
  RingBuffer_close(nested.get());
  threads->unarchiver.join();
  threads->unlzmaer.join();
  nesting_depth.fetch_sub(1);
  LogLine("\t[Unarchiver] .p2.l2 in sync unarchive complete.\n");
}

}  // namespace

int Unarchiver_extractEntry(RingBuffer* input, const char* destination, SignatureResult* signature,
                            hash_state* hash, PendingFields* pending, uint8_t* data_buffer,
                            PendingConversions* deferred) {
  if (signature->seen) return -1;
  PendingFields own_fields;
  FieldListGuard guard{&own_fields};
  PendingFields* fields = pending != nullptr ? pending : &own_fields;
  ClearPendingFields(fields);

  FieldStatus status;
  const char* type_field = ReadField(input, "Archive File Type", kTypeFieldBytes, fields, &status);
  if (type_field == nullptr && status == FieldStatus::kTooLong) {
    RejectMalformed(destination, "Archive File Type");
  }
  if (type_field == nullptr || type_field[0] == '\0') {
    LogLine("[Unarchiver] WARNING. EOF encountered.\n");
    return -1;
  }
  const std::string type_text = type_field;
  const long kind = ParseDecimalLong(type_field);

  const char* path_field = ReadField(input, "Archive File Path", kPathFieldBytes, fields, &status);
  if (path_field == nullptr) {
    if (status == FieldStatus::kTooLong) RejectMalformed(destination, "Archive File Path");
    return -1;
  }
  const std::string path = path_field;
  if (path.compare(0, strlen(kSpecialBlockPrefix), kSpecialBlockPrefix) == 0) {
    LogLine("[Unarchiver] Found special block %s\n", path.c_str());
  }
  const bool is_signature_block = path == kSignatureBlockPath;
  LogLine("[Unarchiver] Extracting %s (::%ld from %s)\n", path.c_str(), kind, type_text.c_str());

  EntryPath entry;
  std::string reason;
  if (!ParseEntryPath(path.c_str(), kind == kFolderKind, &entry, &reason)) {
    RejectEntry(destination, path, reason.c_str());
  }
  char output_path[kPathBufferSize];
  if (!BuildPath(output_path, destination, entry.relative.c_str()) ||
      (kind == kPackedKind && !AppendText(output_path, kPackedSuffix))) {
    RejectEntry(destination, path, "the path is too long");
  }
  std::string display_path = path;
  if (kind == kPackedKind) display_path += kPackedSuffix;

  DestinationFolder folder(destination);
  if (!folder.ok())
    RejectUnwritable(destination, "open the destination folder", destination, errno);
  UniqueFd parent;
  Resolved parent_state = folder.OpenParent(entry, &parent);
  int parent_error = errno;
  if (parent_state == Resolved::kThroughLink) {
    RejectEntry(destination, path, "it would be written through a symbolic link");
  }

  if (kind == kFolderKind) {
    if (parent_state == Resolved::kOk &&
        folder.MakeFolder(parent.get(), entry) == Resolved::kThroughLink) {
      RejectEntry(destination, path, "it would be written through a symbolic link");
    }
    LogLine("\t[Unarchiver] Created folder %s\n", display_path.c_str());
    Commit(fields, hash);
    return 0;
  }

  // Read at 64 bits so that a count beyond the signed 32-bit range is refused on every build.
  int64_t length = ReadLengthField(input, "Archive File Length", fields, &status);
  if (status == FieldStatus::kTooLong) RejectMalformed(destination, "Archive File Length");
  if (status == FieldStatus::kEndOfStream) return -1;
  if (length == 0) {
    LogLine("\t[Unarchiver] Skipping empty file %s\n", display_path.c_str());
    Commit(fields, hash);
    return 0;
  }
  if (length < 0 || length > INT32_MAX) {
    RejectEntry(destination, path, "its length is not a byte count the format can hold");
  }
  if (is_signature_block) {
    // The block's own fields are not covered by the signature: they are never hashed.
    signature->seen = true;
    signature->covered_length = ReadNumberField(input, "Signature Length", nullptr, &status);
    if (status == FieldStatus::kTooLong) RejectMalformed(destination, "Signature Length");
    if (status == FieldStatus::kEndOfStream) return -1;
    char* hex = ReadField(input, "Signature Hex", kSignatureHexBytes, nullptr, &status);
    if (status == FieldStatus::kTooLong) RejectMalformed(destination, "Signature Hex");
    if (hex != nullptr) {
      signature->hex = hex;
      free(hex);
    }
    return -1;
  }
  Commit(fields, hash);

  if (EndsWith(output_path, kNestedArchiveSuffix)) {
    ExtractNested(input, destination, length, hash, data_buffer);
    return 0;
  }

  std::string name = entry.parts.back();
  std::string relative = entry.relative;
  if (kind == kPackedKind) {
    name += kPackedSuffix;
    relative += kPackedSuffix;
  }
  if (parent_state != Resolved::kOk) {
    RejectUnwritable(destination, "open file for writing", output_path, parent_error);
  }
  UniqueFd file;
  Resolved file_state = folder.OpenFileForWriting(parent.get(), name, relative, &file);
  if (file_state == Resolved::kThroughLink) {
    RejectEntry(destination, path, "it would be written through a symbolic link");
  }
  if (file_state != Resolved::kOk) {
    RejectUnwritable(destination, "open file for writing", output_path, errno);
  }
  LogLine("\t[Unarchiver] Extracting to file %s (length:%ld)\n", display_path.c_str(),
          static_cast<long>(length));
  // The entry's length is declared before its bytes: one that cannot fit is refused before it
  // fills the disk for everybody (an unsigned stream may declare anything, and decompresses from
  // a few kilobytes to gigabytes of nothing).
  uint64_t free_bytes = 0;
  if (FreeBytesOfFd(file.get(), &free_bytes) && static_cast<uint64_t>(length) > free_bytes) {
    LogLine("[Unarchiver] %s holds %s, and only %s are free on the disk.\n", display_path.c_str(),
            DescribeBytes(static_cast<uint64_t>(length)).c_str(),
            DescribeBytes(free_bytes).c_str());
    RejectUnwritable(destination, "write to file", output_path, ENOSPC);
  }
  long missing = static_cast<long>(length);
  while (missing > 0) {
    int32_t got = RingBuffer_read(
        input, data_buffer, static_cast<int32_t>(std::min<long>(missing, kUnarchiverBufferBytes)));
    if (got < 0) {
      // The stream ended inside the data: what arrived is not the entry. Reading stops here (an
      // archive then lacks its signature; a tail entry is refused by its caller).
      LogLine("[Unarchiver] WARNING. EOF encountered inside %s.\n", display_path.c_str());
      return -1;
    }
    if (!WriteAll(file.get(), data_buffer, static_cast<size_t>(got))) {
      RejectUnwritable(destination, "write to file", output_path, errno);
    }
    if (hash != nullptr) updateArchiveHash(hash, data_buffer, static_cast<unsigned long>(got));
    missing -= got;
  }
  // Mode 755 for the unpack200 tool itself (and anything else of that name), as it must run.
  if (strstr(output_path, "unpack200") != nullptr) fchmod(file.get(), 0755);
  if (close(file.release()) != 0)
    RejectUnwritable(destination, "write to file", output_path, errno);
  LogLine("[Unarchiver] Extracted %s length:%d\n", display_path.c_str(), static_cast<int>(length));

  if (kind == kPackedKind) {
    if (deferred != nullptr) {
      LogLine("\t[Unarchiver] unpack200 of %s waits for the archive's signature.\n",
              display_path.c_str());
      deferred->push_back({entry.relative});
    } else {
      ConvertPacked(&folder, entry.relative);
    }
  }
  return 0;
}

int Unarchiver_extractArchive(RingBuffer* input, const char* destination) {
  LogLine("[Unarchiver] [START] Extracting archive %s\n", destination);
  fflush(stdout);
  hash_state hash;
  if (!startArchiveHash(&hash)) {
    LogLine("[Unarchiver] WARNING - the archive hash could not be started.\n");
  }
  PendingFields pending;
  FieldListGuard guard{&pending};
  std::unique_ptr<uint8_t[]> data_buffer(new uint8_t[kUnarchiverBufferBytes]);
  SignatureResult signature;
  PendingConversions deferred;
  // With a key, nothing from the archive is run before its signature has been checked.
  PendingConversions* defer = archivePublicKey != nullptr ? &deferred : nullptr;
  while (Unarchiver_extractEntry(input, destination, &signature, &hash, &pending, data_buffer.get(),
                                 defer) == 0) {
  }

  if (archivePublicKey == nullptr) {
    if (signature.seen) {
      LogLine(
          "[Unarchiver] WARNING - no public key is configured: the archive's signature is not "
          "checked.\n");
    }
  } else {
    if (!signature.seen) RejectSignature(destination);
    LogLine("[Unarchiver] Verifying signature\n");
    std::optional<ArchiveDigest> digest = finishArchiveHash(&hash);
    std::vector<uint8_t> bytes(signature.hex.size() / 2 + 2);
    int count = HexToBytes(bytes.data(), static_cast<int>(bytes.size()), signature.hex.c_str());
    LogLine("[Unarchiver] Produced a signature of length %d\n", count);
    if (!digest || !verifyArchiveSignature(bytes.data(), static_cast<unsigned long>(count),
                                           digest->data(), archivePublicKey)) {
      RejectSignature(destination);
    }
    LogLine("[Unarchiver] Archive signature verified.\n");
    if (!deferred.empty()) {
      DestinationFolder folder(destination);
      for (const PackedConversion& conversion : deferred)
        ConvertPacked(&folder, conversion.relative);
    }
  }
  LogLine("[Unarchiver] [END] Extracting archive %s\n", destination);
  return 0;
}

int Unarchiver_extractSingleEntry(RingBuffer* input, const char* destination) {
  SignatureResult signature;
  return Unarchiver_extractEntry(input, destination, &signature, nullptr, nullptr, entryReadBuffer);
}
