/*
 * Reads back what a wrapped executable carries: the static fields, the list of embedded entries
 * and the Params block. FindInFile locates the tail marker, LocateParamsBlock the block that ends
 * the tail, and a FieldCursor then walks the bytes between the two. The fields have no names in
 * the file, so they must be read in exactly the order they were written, and the entries follow
 * directly. Entry contents are not loaded; only their offset and length are recorded.
 */
#include "tail_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "tail/markers.h"

namespace {

// RAII file descriptor.
class File {
 public:
  // A failed open leaves a negative descriptor, which users find through fd() or through the
  // failing pread.
  explicit File(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Sequential field reader over a file region.
class FieldCursor {
 public:
  FieldCursor(int fd, uint64_t position, uint64_t end) : fd_(fd), position_(position), end_(end) {}
  uint64_t position() const { return position_; }
  void Skip(uint64_t n) { position_ += n; }
  // A NUL-terminated field of at most maximum bytes (NUL included).
  bool Next(size_t maximum, std::string* field) {
    field->clear();
    char c;
    while (position_ < end_) {
      // Reads at the cursor's own position, so the descriptor's file offset plays no part. A short
      // read counts as a failure.
      if (pread(fd_, &c, 1, static_cast<off_t>(position_)) != 1) return false;
      ++position_;
      if (c == '\0') return true;
      field->push_back(c);
      // The 1 stands for the NUL still to come: with a maximum of 2, one character passes and a
      // second is refused. Reaching end_ without a NUL is a failure as well.
      if (field->size() + 1 > maximum) return false;
    }
    return false;
  }

 private:
  int fd_;
  uint64_t position_;
  uint64_t end_;
};

}  // namespace

// Gives the absolute offset of the first match at or after start. A file that cannot be opened or
// read, an empty needle and a needle not found all give -1.
int64_t FindInFile(const std::string& path, const std::string& needle, uint64_t start) {
  File file(path);
  if (file.fd() < 0 || needle.empty()) return -1;
  constexpr size_t kChunk = 1 << 20;
  std::unique_ptr<char[]> buffer(new char[kChunk + needle.size()]);
  uint64_t offset = start;
  size_t carried = 0;  // bytes kept from the previous chunk, so a marker across chunks is seen
  for (;;) {
    ssize_t got = pread(file.fd(), buffer.get() + carried, kChunk, static_cast<off_t>(offset));
    if (got <= 0) return -1;
    size_t have = carried + static_cast<size_t>(got);
    void* hit = memmem(buffer.get(), have, needle.data(), needle.size());
    if (hit != nullptr) {
      // The buffer begins carried bytes before offset. With an 8-byte needle and a full first
      // chunk, the second round has offset 1048576 and carried 7, so a hit at index 3 lies at
      // 1048572.
      return static_cast<int64_t>(offset - carried +
                                  static_cast<uint64_t>(static_cast<char*>(hit) - buffer.get()));
    }
    // One byte less than the needle is enough to complete a match that straddles two chunks, yet
    // too short to hold a whole one. After a very short read everything is kept. The ranges may
    // overlap, hence memmove.
    size_t keep = std::min(have, needle.size() - 1);
    memmove(buffer.get(), buffer.get() + have - keep, keep);
    offset += static_cast<uint64_t>(got);
    carried = keep;
  }
}

bool ReadWrappedExecutable(const std::string& path, WrappedExecutableInfo* info,
                           std::string* error) {
  *info = WrappedExecutableInfo();
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *error = "cannot open " + path;
    return false;
  }
  info->file_size = static_cast<uint64_t>(st.st_size);

  uint8_t tail_marker[kTailMarkerLength];
  AssembleTailMarker(tail_marker);
  int64_t tail = FindInFile(path, std::string(reinterpret_cast<char*>(tail_marker),
                                              kTailMarkerLength), 0);
  if (tail < 0) {
    *error = "no wrapper tail (tail marker not found)";
    return false;
  }
  if (!LocateParamsBlock(path, &info->params_marker_offset, error)) return false;
  info->tail_marker_offset = static_cast<uint64_t>(tail);
  // Also guarantees that the region given to the cursor does not have a negative size.
  if (info->params_marker_offset < info->tail_marker_offset + kTailMarkerLength) {
    *error = "Params block lies before the tail";
    return false;
  }
  if (!ReadParams(path, &info->params, error)) return false;

  File file(path);
  FieldCursor cursor(file.fd(), info->tail_marker_offset + kTailMarkerLength,
                     info->params_marker_offset);
  // The order of this table is the order in the file. Each maximum includes the NUL, so
  // skip_system_jre with 2 has room for a single character.
  struct {
    std::string StaticFieldValues::*field;
    size_t maximum;
  } const fields[] = {
      {&StaticFieldValues::app_name, 1024},       {&StaticFieldValues::app_version, 1024},
      {&StaticFieldValues::jre_version, 1024},    {&StaticFieldValues::gu_version, 1024},
      {&StaticFieldValues::min_splash_ms, 1024},  {&StaticFieldValues::public_key, 8192},
      {&StaticFieldValues::can_override_splash, 1024},
      {&StaticFieldValues::install_type, 1024},   {&StaticFieldValues::silent_parameter, 1024},
      {&StaticFieldValues::required_java_version, 1024},
      {&StaticFieldValues::update_url, 5000},     {&StaticFieldValues::skip_system_jre, 2},
      {&StaticFieldValues::repair_parameter, 20}, {&StaticFieldValues::reinstall_parameter, 20},
  };
  for (const auto& f : fields) {
    if (!cursor.Next(f.maximum, &(info->fields.*f.field))) {
      *error = "malformed static fields";
      return false;
    }
  }
  // Next stops at the Params marker and the length check below bounds Skip, so the position can
  // reach the marker but not pass it.
  while (cursor.position() < info->params_marker_offset) {
    TailEntryInfo entry;
    std::string type, length;
    if (!cursor.Next(1024, &type) || !cursor.Next(1024, &entry.path)) {
      *error = "malformed tail entry";
      return false;
    }
    entry.kind = atoi(type.c_str());
    // An entry of kind 1 consists of its type and path alone. Every other kind has a decimal
    // length and that many bytes of data after the path.
    if (entry.kind != 1) {
      if (!cursor.Next(40, &length)) {
        *error = "malformed tail entry length for " + entry.path;
        return false;
      }
      entry.length = strtoull(length.c_str(), nullptr, 10);
      entry.data_offset = cursor.position();
      // Compared by subtraction, because adding a huge length to the offset could wrap around.
      // With the marker at 1000 and data at 900, a length of 100 fits and 101 is refused. strtoull
      // turns an overflowing number into the largest value, which fails here too.
      if (entry.length > info->params_marker_offset - entry.data_offset) {
        *error = "tail entry " + entry.path + " runs past the Params block";
        return false;
      }
      cursor.Skip(entry.length);
    }
    info->entries.push_back(std::move(entry));
  }
  return true;
}
