// Continuing a body from a byte other than the first: reading a server's Content-Range header,
// choosing the validator an If-Range may carry, and judging whether an answer to a ranged request
// continues the bytes already held. The header is outside input: the reader takes only the exact
// forms a server may send and refuses everything else. Plain functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A Content-Range value: "bytes <first>-<last>/<total>" (total "*" when the server does not know
// it) on a 206, or "bytes */<total>" on a 416.
struct ContentRange {
  bool unsatisfied = false;  // the "*/<total>" form
  uint64_t first = 0;        // both 0 when unsatisfied
  uint64_t last = 0;
  bool total_known = false;
  uint64_t total = 0;
};

// Reads the value of a Content-Range header (the blanks around it allowed). False for anything
// but the forms above: another unit, missing or extra parts, signs, a number beyond 64 bits, a
// range whose last byte comes before its first or lies beyond the total.
[[nodiscard]] bool ParseContentRange(std::string_view value, ContentRange* range);

// The validator an If-Range may carry for an answer with these headers: its ETag when that is a
// strong one ("..."), else its Last-Modified date, else "" (nothing a range may be made
// conditional on). A weak ETag (W/"...") never qualifies: servers refuse it in If-Range, since it
// does not promise the same bytes. Values that could end a header line are never chosen.
std::string IfRangeValidator(const std::string& etag, const std::string& last_modified);

// How an answer to a request for the bytes from `have` on relates to the bytes already held.
enum class RangeVerdict {
  kAppend,     // a 206 that starts exactly at `have`, of the expected whole: its body follows on
  kWholeFile,  // a 200: the whole file from its first byte (it changed, or ranges are ignored)
  kComplete,   // a 416 naming `have` as the whole: nothing is missing
  kUnusable,   // anything else: another start, another total, no readable range, another status
};

// Judges an answer to "Range: bytes=<have>-". range is the answer's Content-Range when it had a
// readable one, else nullptr. known_total is the whole file's size when the caller knows it (the
// signed size, or the total an earlier answer gave), 0 when not: a 206 must then name the same
// total.
RangeVerdict JudgeRangeAnswer(long status, const ContentRange* range, uint64_t have,
                              uint64_t known_total);
