#include "desktop/wrapper_layout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tail/markers.h"
#include "tail/tail_stream.h"

namespace {

// Maximum sizes of the static fields, NUL included, in file order.
constexpr size_t kStaticFieldMaximum[kStaticFieldCount] = {1024, 1024, 1024, 1024, 1024,
                                                           8192, 1024, 1024, 1024, 1024,
                                                           5000, 2,    20,   20};
// A tail entry: its type, its path, and (for every type but a folder) its length.
constexpr size_t kEntryTypeMaximum = 1024;
constexpr size_t kEntryPathMaximum = 1024;
constexpr size_t kEntryLengthMaximum = 40;
constexpr long kFolderEntryType = 1;

// NUL-terminated fields read front to back from a range of the file, through a small buffer.
class FieldCursor {
 public:
  FieldCursor(int fd, uint64_t position, uint64_t end) : fd_(fd), position_(position), end_(end) {}

  uint64_t position() const { return position_; }

  // The next field, at most maximum bytes with its NUL. False at the range's end, on a read
  // error, or for a field without its NUL within the maximum.
  bool Next(size_t maximum, std::string* field) {
    field->clear();
    while (field->size() < maximum) {
      if (!Fill()) return false;
      const char* start = buffer_ + (position_ - buffer_start_);
      size_t available = static_cast<size_t>(buffer_start_ + buffer_length_ - position_);
      size_t room = maximum - field->size();
      size_t scan = available < room ? available : room;
      const void* nul = memchr(start, '\0', scan);
      size_t take = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - start)
                                   : scan;
      field->append(start, take);
      position_ += take;
      if (nul != nullptr) {
        ++position_;
        return true;
      }
    }
    return false;
  }

  // Skips count bytes; false when they run past the range's end.
  bool Skip(uint64_t count) {
    if (count > end_ - position_) return false;
    position_ += count;
    return true;
  }

 private:
  // Makes the byte at position_ available; false at the range's end or on a read error.
  bool Fill() {
    if (position_ >= end_) return false;
    if (position_ >= buffer_start_ && position_ < buffer_start_ + buffer_length_) return true;
    uint64_t want = end_ - position_ < sizeof buffer_ ? end_ - position_ : sizeof buffer_;
    ssize_t got;
    do {
      got = pread(fd_, buffer_, static_cast<size_t>(want), static_cast<off_t>(position_));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    buffer_start_ = position_;
    buffer_length_ = static_cast<uint64_t>(got);
    return true;
  }

  int fd_;
  uint64_t position_;
  uint64_t end_;
  char buffer_[65536];
  uint64_t buffer_start_ = 0;
  uint64_t buffer_length_ = 0;
};

bool ReadExactly(int fd, uint64_t offset, size_t count, uint8_t* out) {
  while (count > 0) {
    ssize_t got = pread(fd, out, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    count -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

// A well-formed Params block ends the file: its marker, the region, the marker reversed.
bool FindParamsBlock(int fd, uint64_t file_size, uint64_t* offset) {
  if (file_size < kParamsBlockSize) return false;
  uint8_t marker[kParamsMarkerLength];
  AssembleParamsMarker(marker);
  uint8_t found[kParamsMarkerLength];
  uint8_t trailer[kParamsMarkerLength];
  uint64_t start = file_size - kParamsBlockSize;
  if (!ReadExactly(fd, start, sizeof found, found) ||
      !ReadExactly(fd, file_size - kParamsMarkerLength, sizeof trailer, trailer) ||
      memcmp(found, marker, sizeof marker) != 0) {
    return false;
  }
  for (size_t i = 0; i < kParamsMarkerLength; ++i) {
    if (trailer[i] != marker[kParamsMarkerLength - 1 - i]) return false;
  }
  *offset = start;
  return true;
}

// Where the tail marker starts, found as the launcher finds it (first occurrence behind the
// executable image); -1 when the file has none.
int64_t FindTailMarker(int fd) {
  int copy = dup(fd);
  if (copy < 0) return -1;
  std::unique_ptr<FILE, int (*)(FILE*)> file(fdopen(copy, "rb"), fclose);
  if (!file) {
    close(copy);
    return -1;
  }
  std::unique_ptr<uint8_t[]> marker(new uint8_t[kTailMarkerLength]);
  AssembleTailMarker(marker.get());
  int64_t behind = FindMarker(file.get(), marker.get(), kTailMarkerLength, "Tail");
  return behind < 0 ? -1 : behind - static_cast<int64_t>(kTailMarkerLength);
}

// A decimal entry length: digits only (no sign, no blanks), at most 19 of them.
bool ParseLength(const std::string& text, uint64_t* value) {
  if (text.empty() || text.size() > 19) return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = result;
  return true;
}

bool ParseType(const std::string& text, long* type) {
  if (text.empty() || text.size() > 9) return false;
  long result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
  }
  *type = result;
  return true;
}

}  // namespace

bool ReadWrapperLayout(int fd, WrapperLayout* layout, std::string* error) {
  *layout = WrapperLayout();
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = "not a regular file";
    return false;
  }
  layout->file_size = static_cast<uint64_t>(st.st_size);
  if (!FindParamsBlock(fd, layout->file_size, &layout->params_offset)) {
    *error = "the file does not end in a Params block";
    return false;
  }
  int64_t tail = FindTailMarker(fd);
  if (tail < 0 ||
      static_cast<uint64_t>(tail) + kTailMarkerLength > layout->params_offset) {
    *error = "no wrapper tail in front of the Params block";
    return false;
  }
  layout->tail_marker_offset = static_cast<uint64_t>(tail);

  FieldCursor cursor(fd, layout->tail_marker_offset + kTailMarkerLength, layout->params_offset);
  layout->static_fields.resize(kStaticFieldCount);
  for (int i = 0; i < kStaticFieldCount; ++i) {
    if (!cursor.Next(kStaticFieldMaximum[i], &layout->static_fields[static_cast<size_t>(i)])) {
      *error = "static field " + std::to_string(i + 1) + " is missing or too long";
      return false;
    }
  }
  layout->updater_entries_offset = cursor.position();
  for (int i = 0; i < kUpdaterTailEntries; ++i) {
    std::string type_text;
    std::string path;
    long type = 0;
    if (!cursor.Next(kEntryTypeMaximum, &type_text) || !ParseType(type_text, &type) ||
        !cursor.Next(kEntryPathMaximum, &path)) {
      *error = "tail entry " + std::to_string(i + 1) + " has a malformed type or path";
      return false;
    }
    if (type == kFolderEntryType) continue;
    std::string length_text;
    uint64_t length = 0;
    if (!cursor.Next(kEntryLengthMaximum, &length_text) || !ParseLength(length_text, &length) ||
        !cursor.Skip(length)) {
      *error = "tail entry " + std::to_string(i + 1) + " has a malformed length";
      return false;
    }
  }
  layout->updater_entries_end = cursor.position();
  return true;
}
