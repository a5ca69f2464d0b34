#include "net/range_answer.h"

#include <limits>

namespace {

constexpr std::string_view kBlanks = " \t\r\n";

std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Reads the decimal number at the start of *text and moves past it. False without a digit or
// when it would not fit in 64 bits.
bool TakeNumber(std::string_view* text, uint64_t* number) {
  size_t digits = 0;
  uint64_t value = 0;
  while (digits < text->size() && (*text)[digits] >= '0' && (*text)[digits] <= '9') {
    const uint64_t digit = static_cast<uint64_t>((*text)[digits] - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
    ++digits;
  }
  if (digits == 0) return false;
  text->remove_prefix(digits);
  *number = value;
  return true;
}

bool TakeChar(std::string_view* text, char c) {
  if (text->empty() || text->front() != c) return false;
  text->remove_prefix(1);
  return true;
}

bool SafeInHeader(const std::string& value) {
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

}  // namespace

bool ParseContentRange(std::string_view value, ContentRange* range) {
  *range = ContentRange();
  std::string_view text = Trimmed(value);
  // The unit is a token, compared without regard to case; one blank separates it from the rest.
  constexpr std::string_view kUnit = "bytes ";
  if (text.size() < kUnit.size()) return false;
  for (size_t i = 0; i < kUnit.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kUnit[i]) return false;
  }
  text.remove_prefix(kUnit.size());
  ContentRange r;
  if (TakeChar(&text, '*')) {
    r.unsatisfied = true;
  } else if (!TakeNumber(&text, &r.first) || !TakeChar(&text, '-') ||
             !TakeNumber(&text, &r.last) || r.last < r.first) {
    return false;
  }
  if (!TakeChar(&text, '/')) return false;
  if (!r.unsatisfied && TakeChar(&text, '*')) {
    r.total_known = false;
  } else {
    if (!TakeNumber(&text, &r.total)) return false;
    r.total_known = true;
    if (!r.unsatisfied && r.last >= r.total) return false;
  }
  if (!text.empty()) return false;
  *range = r;
  return true;
}

std::string IfRangeValidator(const std::string& etag, const std::string& last_modified) {
  const bool strong_etag =
      etag.size() >= 2 && etag.front() == '"' && etag.back() == '"' && SafeInHeader(etag);
  if (strong_etag) return etag;
  if (!last_modified.empty() && SafeInHeader(last_modified)) return last_modified;
  return std::string();
}

RangeVerdict JudgeRangeAnswer(long status, const ContentRange* range, uint64_t have,
                              uint64_t known_total) {
  switch (status) {
    case 200:
      return RangeVerdict::kWholeFile;
    case 206:
      if (range == nullptr || range->unsatisfied || range->first != have) {
        return RangeVerdict::kUnusable;
      }
      if (known_total != 0 && (!range->total_known || range->total != known_total)) {
        return RangeVerdict::kUnusable;
      }
      return RangeVerdict::kAppend;
    case 416:
      // The server's file is no longer than what is held. Only when it is exactly as long, and
      // that length is the one expected, is nothing missing; a shorter file changed under us.
      if (range != nullptr && range->unsatisfied && range->total_known && range->total == have &&
          (known_total == 0 || known_total == have)) {
        return RangeVerdict::kComplete;
      }
      return RangeVerdict::kUnusable;
    default:
      return RangeVerdict::kUnusable;
  }
}
