/*
 * Turns an ArchiveRecord into text and back. EncodeArchiveRecord writes a fixed first line and
 * then one line per field, checking nothing; ParseArchiveRecord does the checking, in two passes.
 * It first splits the lines into a map, then hands each value to its field and refuses leftovers
 * on either side. Nothing is kept between calls, and a failed parse sets only the error text.
 */
#include "archive_record.h"

#include <map>

namespace {

constexpr char kFirstLine[] = "tessarin-pack archive record 1";

bool IsDigest(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Digits and length are checked first so that std::stoull, which throws on bad or too large input,
// cannot throw here; a sign or a space is refused too.
bool ParseSize(const std::string& text, uint64_t* size) {
  // 19 digits always fit 64 bits; no file comes near that.
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *size = std::stoull(text);
  return true;
}

bool HasControl(const std::string& text) {
  // Unsigned, because with a signed char the bytes of UTF-8 text, 0x80 and up, would be negative
  // and count as below 0x20.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

std::string EncodeArchiveRecord(const ArchiveRecord& r) {
  return std::string(kFirstLine) + "\ncomponent=" + r.component + "\narchive=" + r.archive +
         "\narchive_size=" + std::to_string(r.archive_size) + "\narchive_sha256=" +
         r.archive_sha256 + "\ncontents_size=" + std::to_string(r.contents_size) +
         "\ncontents_sha256=" + r.contents_sha256 + "\nkey=" + r.key +
         "\ncompression=" + r.compression + "\n";
}

bool ParseArchiveRecord(const std::string& text, ArchiveRecord* record, std::string* error) {
  if (text.size() > kMaxArchiveRecordBytes) {
    *error = "larger than a record";
    return false;
  }
  // The required final newline means the find in the loop below always hits, so end is never npos.
  if (text.empty() || text.back() != '\n') {
    *error = "cut short";
    return false;
  }
  std::map<std::string, std::string> values;
  size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (first) {
      if (line != kFirstLine) {
        *error = "not a record of this tool's";
        return false;
      }
      first = false;
      continue;
    }
    // The first = splits the line, so a value may hold more of them: a=b=c gives key a and value
    // b=c.
    const size_t equals = line.find('=');
    if (equals == std::string::npos || HasControl(line)) {
      *error = "a malformed line";
      return false;
    }
    if (!values.emplace(line.substr(0, equals), line.substr(equals + 1)).second) {
      *error = "\"" + line.substr(0, equals) + "\" is given twice";
      return false;
    }
  }
  ArchiveRecord r;
  // Each key is erased from these maps once its value is stored, so what remains after the loop is
  // what the text lacked. The order of the lines does not matter.
  std::map<std::string, std::string*> texts = {{"component", &r.component},
                                               {"archive", &r.archive},
                                               {"archive_sha256", &r.archive_sha256},
                                               {"contents_sha256", &r.contents_sha256},
                                               {"key", &r.key},
                                               {"compression", &r.compression}};
  std::map<std::string, uint64_t*> sizes = {{"archive_size", &r.archive_size},
                                            {"contents_size", &r.contents_size}};
  for (const auto& [key, value] : values) {
    if (auto it = texts.find(key); it != texts.end()) {
      *it->second = value;
      texts.erase(it);
    } else if (auto size = sizes.find(key); size != sizes.end()) {
      if (!ParseSize(value, size->second)) {
        *error = key + " is not a size";
        return false;
      }
      sizes.erase(size);
    } else {
      *error = "unknown key \"" + key + "\"";
      return false;
    }
  }
  if (!texts.empty() || !sizes.empty()) {
    *error = "\"" + (texts.empty() ? sizes.begin()->first : texts.begin()->first) + "\" is missing";
    return false;
  }
  if (!IsDigest(r.archive_sha256) || !IsDigest(r.contents_sha256) || !IsDigest(r.key)) {
    *error = "a digest is not 64 lower-case hex digits";
    return false;
  }
  // The archive is opened by this name inside the server folder: it must name a file right there.
  if (r.archive.empty() || r.archive[0] == '.' || r.archive.find('/') != std::string::npos ||
      r.component.empty() || r.compression.empty()) {
    *error = "the component, archive or compression is not usable";
    return false;
  }
  *record = std::move(r);
  return true;
}
