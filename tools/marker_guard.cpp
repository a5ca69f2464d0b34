/*
 * Looks for the tail and Params markers in bytes that must not contain them, because a reader
 * finds its blocks by searching for those markers. A guard is fed a stream in chunks of any size;
 * it keeps the last few bytes of what came before, so a marker split between chunks is still seen.
 * BeginPiece names the stretch that follows, which lets a message say where the marker lies. The
 * first problem found is kept and later bytes are ignored. Two further checks deal with data that
 * ends in the beginning of a marker, where the real marker comes next.
 */
#include "marker_guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "tail/markers.h"
#include "tail_writer.h"

namespace {

constexpr size_t kReadChunk = 1 << 20;
// CheckLauncherImage also searches the problem text for this name, so Found must go on putting it
// there.
constexpr char kTailName[] = "tail marker";
constexpr char kParamsName[] = "Params marker";

// The length of the longest proper start of marker that text ends in; 0 for none.
size_t EndsInMarkerStart(const std::string& text, const std::string& marker) {
  // Starts at one byte less than the marker, as a complete marker is Feed's concern, and goes down
  // so that the longest match wins: text "xxab" with marker "abc" gives 2.
  for (size_t k = std::min(text.size(), marker.size() - 1); k > 0; --k) {
    if (text.compare(text.size() - k, k, marker, 0, k) == 0) return k;
  }
  return 0;
}

// Feeds a file through guard in chunks; false with *error when it cannot be read.
bool FeedFile(const std::string& path, MarkerGuard* guard, std::string* error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  std::unique_ptr<char[]> chunk(new char[kReadChunk]);
  ssize_t got;
  // Stops early once the guard has a problem and still returns true, so callers must ask
  // guard->ok() afterwards.
  while ((got = read(fd, chunk.get(), kReadChunk)) > 0 && guard->ok()) {
    guard->Feed(chunk.get(), static_cast<size_t>(got));
  }
  // Saved first because close may change errno.
  int saved = errno;
  close(fd);
  if (got < 0) {
    *error = "cannot read " + path + ": " + strerror(saved);
    return false;
  }
  return true;
}

}  // namespace

MarkerGuard::MarkerGuard() : tail_marker_(TailMarkerBytes()), params_marker_(ParamsMarkerBytes()) {}

// Call this before feeding the piece: it starts at the number of bytes fed so far.
void MarkerGuard::BeginPiece(const std::string& label) { pieces_.push_back({fed_, label}); }

const MarkerGuard::Piece& MarkerGuard::PieceAt(uint64_t offset) const {
  static const Piece kUnlabelled = {0, "the bytes written"};
  const Piece* found = &kUnlabelled;
  // Starts are in rising order, so the last one not beyond offset wins: with pieces at 0 and 100,
  // byte 99 belongs to the first and byte 100 to the second. An empty piece gives way to the one
  // that follows it at the same start.
  for (const Piece& piece : pieces_) {
    if (piece.start <= offset) found = &piece;
  }
  return *found;
}

void MarkerGuard::Found(const char* marker_name, uint64_t offset, size_t length) {
  if (!problem_.empty()) return;
  const Piece& first = PieceAt(offset);
  const Piece& last = PieceAt(offset + length - 1);
  // Compared by address, so two pieces with the same label still count as two.
  if (&first == &last) {
    problem_ = first.label + " holds the " + marker_name + " (at byte " +
               std::to_string(offset - first.start) + ")";
  } else {
    problem_ = "the end of " + first.label + " and the start of " + last.label +
               " together form the " + marker_name;
  }
  problem_ += ": a reader takes the first marker it finds, so it would read the wrong block";
}

void MarkerGuard::Feed(const void* bytes, size_t count) {
  if (count == 0 || !problem_.empty()) return;
  const char* data = static_cast<const char*>(bytes);
  const std::pair<const std::string*, const char*> markers[] = {{&tail_marker_, kTailName},
                                                                {&params_marker_, kParamsName}};
  // A marker that starts in the bytes kept from before and ends in these.
  const size_t seam_length = std::min(count, tail_marker_.size() - 1);
  const std::string seam = window_ + std::string(data, seam_length);
  // The position of the window's first byte in the whole stream: with 100 bytes fed and 15 kept,
  // it is 85.
  const uint64_t seam_start = fed_ - window_.size();
  for (const auto& [marker, name] : markers) {
    size_t at = seam.find(*marker);
    // A hit that starts in the new bytes is left to the search below, which sees them all.
    if (at != std::string::npos && at < window_.size()) Found(name, seam_start + at, marker->size());
  }
  for (const auto& [marker, name] : markers) {
    // memmem works with lengths, so zero bytes in the data do not end the search.
    const void* hit = memmem(data, count, marker->data(), marker->size());
    if (hit != nullptr) {
      Found(name, fed_ + static_cast<uint64_t>(static_cast<const char*>(hit) - data),
            marker->size());
    }
  }
  fed_ += count;
  // Keep as many of the last bytes as a marker that is still to come could start with.
  const size_t keep = tail_marker_.size() - 1;
  if (count >= keep) {
    window_.assign(data + count - keep, keep);
  } else {
    // Small chunks add up, so a marker spread over several calls is still found. If 15 bytes are
    // to be kept, a window of 10 and a chunk of 8 make 18, and the oldest 3 go.
    window_.append(data, count);
    if (window_.size() > keep) window_.erase(0, window_.size() - keep);
  }
}

// Meant for the moment when everything in front of the Params marker has been fed, since it judges
// the last bytes seen.
bool MarkerGuard::CheckBeforeParamsMarker(std::string* error) const {
  if (!problem_.empty()) {
    *error = problem_;
    return false;
  }
  size_t k = EndsInMarkerStart(window_, params_marker_);
  if (k == 0) return true;
  *error = PieceAt(fed_ - 1).label + " ends in the first " + std::to_string(k) +
           " bytes of the Params marker, right in front of that marker: a reader that scans "
           "byte by byte would miss the Params block";
  return false;
}

bool CheckLauncherImage(const std::string& path, std::string* error) {
  MarkerGuard guard;
  guard.BeginPiece("the launcher image " + path);
  if (!FeedFile(path, &guard, error)) return false;
  if (!guard.ok()) {
    uint64_t params_offset;
    std::string ignored;
    // A tail marker by itself does not prove a wrapped executable; a Params block must be found
    // too. The reason that search fails is dropped, as the guard's own message is then reported.
    if (guard.problem().find(kTailName) != std::string::npos &&
        LocateParamsBlock(path, &params_offset, &ignored)) {
      *error = "the launcher image " + path +
               " is already a wrapped executable (it holds a wrapper tail and a Params block): "
               "wrapping it again would mix two products; give the plain launcher";
    } else {
      *error = guard.problem() + "; give the plain launcher";
    }
    return false;
  }
  // The image's last bytes: the tail marker follows them directly.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  const std::string marker = TailMarkerBytes();
  // One byte less than the marker, the longest incomplete start there can be.
  std::string end(marker.size() - 1, '\0');
  off_t size = lseek(fd, 0, SEEK_END);
  // A file shorter than that is read from 0: a size of 5 with 15 wanted would give -10.
  off_t from = std::max<off_t>(0, size - static_cast<off_t>(end.size()));
  ssize_t got = size < 0 ? -1 : pread(fd, end.data(), end.size(), from);
  close(fd);
  if (got < 0) {
    *error = "cannot read " + path;
    return false;
  }
  // Cuts the string to the bytes really read, so that the zero filling is not compared.
  end.resize(static_cast<size_t>(got));
  size_t k = EndsInMarkerStart(end, marker);
  if (k > 0) {
    *error = "the launcher image " + path + " ends in the first " + std::to_string(k) +
             " bytes of the tail marker: a reader that scans byte by byte would miss the tail "
             "behind it; give the plain launcher";
    return false;
  }
  return true;
}

// The guard is new for each call, so this judges the file by itself; a marker formed with a
// neighbouring piece shows up only in a guard that is fed both.
bool CheckPayloadFile(const std::string& label, const std::string& path, std::string* error) {
  MarkerGuard guard;
  guard.BeginPiece(label);
  if (!FeedFile(path, &guard, error)) return false;
  if (!guard.ok()) {
    *error = guard.problem();
    return false;
  }
  return true;
}
