// Keeps the two markers where a reader expects them. A reader of a wrapped executable takes the
// first occurrence of the tail marker and of the Params marker, scanning byte by byte; so the
// launcher image must hold neither marker and must not end in the start of the tail marker (the
// scan would miss the real one behind it), and nothing written into the tail may hold a marker or
// end, right before the Params marker, in its start. The packing side checks inputs with these
// before it writes them. Any thread; a MarkerGuard belongs to one writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Refuses a launcher image that holds either marker (a wrapped executable among them, named as
// such) or whose last bytes are the first bytes of the tail marker.
[[nodiscard]] bool CheckLauncherImage(const std::string& path, std::string* error);

// Watches the bytes written behind the tail marker, piece by piece (a static field, an entry's
// header, an entry's data), and names the piece that holds a whole marker, including one that
// runs across the end of one piece into the next.
class MarkerGuard {
 public:
  MarkerGuard();

  // The bytes fed from now on belong to the piece described by label ("the splash image x.png");
  // a marker's place is given as a byte offset within its piece.
  void BeginPiece(const std::string& label);
  void Feed(const void* bytes, size_t count);
  void Feed(const std::string& bytes) { Feed(bytes.data(), bytes.size()); }

  // False, with the reason, once a whole marker was fed.
  bool ok() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }

  // To call with the last byte of the tail fed, right before the Params marker is written: false
  // when what was fed holds a marker or ends in the first bytes of the Params marker.
  [[nodiscard]] bool CheckBeforeParamsMarker(std::string* error) const;

 private:
  struct Piece {
    uint64_t start;
    std::string label;
  };
  void Found(const char* marker_name, uint64_t offset, size_t length);
  const Piece& PieceAt(uint64_t offset) const;

  std::string tail_marker_;
  std::string params_marker_;
  std::vector<Piece> pieces_;
  std::string window_;  // the last bytes fed, one fewer than the longer marker
  uint64_t fed_ = 0;
  std::string problem_;
};

// Feeds a whole file through a fresh guard as one piece; false with the reason when it holds a
// marker (for payload files checked before anything is packed).
[[nodiscard]] bool CheckPayloadFile(const std::string& label, const std::string& path,
                                    std::string* error);
