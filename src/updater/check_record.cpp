/*
 * Keeps what the updater last learnt about a component's version file as key=value lines, and
 * decides from the stored time whether to look again. Loading reads the file and parses it; saving
 * formats the record and replaces the file. Both directions put validators and version through the
 * same checks, so an unusable one is refused on reading and left out on writing.
 */
#include "updater/check_record.h"

#include "net/remote_files.h"
#include "support/small_file.h"

namespace {

constexpr char kFormatLine[] = "format=1";

bool HasLineBreakOrNul(const std::string& value) {
  // The length is given because the literal contains a NUL, where the string would otherwise end.
  return value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Validators go back to the server as header values; the version into a folder name. Anything
// that could not is refused here, so a tampered record cannot smuggle it in.
bool UsableValidator(const std::string& value) {
  if (value.size() > kMaxValidatorLength) return false;
  // Unsigned, so bytes from 0x80 up do not turn negative and count as control characters.
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Empty (nothing was learnt) or a version the server's files may name.
bool UsableVersion(const std::string& value) {
  std::string parsed, error;
  // The comparison refuses text the parser accepts but returns in another form.
  return value.empty() || (ParseRemoteVersion(value, &parsed, &error) && parsed == value);
}

}  // namespace

// The record is reset first, but a failure can leave it partly filled; use it only after true.
bool ParseCheckRecord(const std::string& text, CheckRecord* record, std::string* error) {
  *record = CheckRecord();
  if (text.size() > kMaxCheckRecordBytes) {
    *error = "the record is too large";
    return false;
  }
  bool format_seen = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A missing final newline means the text was cut short, so a shortened value is not taken for
    // a whole one.
    if (end == std::string::npos) {
      *error = "the record's last line is not complete";
      return false;
    }
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    size_t equals = line.find('=');
    if (equals == std::string::npos) {
      *error = "a line without \"=\"";
      return false;
    }
    std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    if (HasLineBreakOrNul(value) || HasLineBreakOrNul(key)) {
      *error = "a line holds a carriage return or NUL";
      return false;
    }
    // Unknown keys fall through and are ignored, and a repeated key keeps its last value.
    if (key == "format") {
      if (value != "1") {
        *error = "unknown format " + value;
        return false;
      }
      format_seen = true;
    } else if (key == "url") {
      record->url = value;
    } else if (key == "checked") {
      // Eighteen digits at most reach 999999999999999999, which fits 64 bits, so stoll cannot
      // throw.
      if (value.empty() || value.size() > 18 ||
          value.find_first_not_of("0123456789") != std::string::npos) {
        *error = "the time of the last check is not a number";
        return false;
      }
      record->checked_at = std::stoll(value);
    } else if (key == "etag" || key == "last_modified") {
      if (!UsableValidator(value)) {
        *error = "an unusable " + key;
        return false;
      }
      (key == "etag" ? record->etag : record->last_modified) = value;
    } else if (key == "version") {
      if (!UsableVersion(value)) {
        *error = "an unusable version";
        return false;
      }
      record->version = value;
    }
  }
  if (!format_seen) {
    *error = "the record names no format";
    return false;
  }
  return true;
}

std::string FormatCheckRecord(const CheckRecord& record) {
  std::string text = "# The updater's last look at this component's version file\n";
  // The parser compares with its own "1", so both must change together.
  text += std::string(kFormatLine) + "\n";
  text += "url=" + record.url + "\n";
  // The parser accepts digits only, so a negative time is written as 0.
  text += "checked=" + std::to_string(record.checked_at < 0 ? 0 : record.checked_at) + "\n";
  if (UsableValidator(record.etag)) text += "etag=" + record.etag + "\n";
  if (UsableValidator(record.last_modified)) {
    text += "last_modified=" + record.last_modified + "\n";
  }
  if (UsableVersion(record.version)) text += "version=" + record.version + "\n";
  return text;
}

bool CheckIsDue(const CheckRecord& record, int64_t now, long interval_seconds) {
  // A clock set back would otherwise put off the check until it caught up. With an interval of
  // 3600 and a check at 1000, 4599 is too early and 4600 is due.
  if (interval_seconds <= 0 || now < record.checked_at) return true;
  return now - record.checked_at >= interval_seconds;
}

std::string CheckRecordPath(const std::string& folder, const std::string& component) {
  return folder + "/Tessarin-" + component + "-check";
}

bool LoadCheckRecord(const std::string& path, CheckRecord* record, std::string* error) {
  std::string text;
  switch (ReadSmallFile(path, kMaxCheckRecordBytes, &text, error)) {
    case SmallFileRead::kOk:
      return ParseCheckRecord(text, record, error);
    case SmallFileRead::kMissing:
      // False with an empty error tells the caller there is no record yet, as opposed to a bad
      // one.
      error->clear();
      return false;
    case SmallFileRead::kFailed:
      break;
  }
  return false;
}

bool SaveCheckRecord(const std::string& path, const CheckRecord& record, std::string* error) {
  return ReplaceSmallFile(path, FormatCheckRecord(record), error);
}
