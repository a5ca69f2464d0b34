// The updater's record of its last look at one component's version file, kept in the master
// folder's "TSApps/updater" folder: when it looked (so that it looks at most once per interval),
// and the validators and version of the answer (so that the next look is a conditional request
// that costs a 304 while the file is unchanged). The format is the updater's own; a record it
// cannot read is taken as no record. Plain functions; any thread.
#pragma once

#include <cstdint>
#include <string>

// A record file larger than this is not read.
constexpr size_t kMaxCheckRecordBytes = 64 * 1024;
// Longer validators are not kept (they are sent back as request headers).
constexpr size_t kMaxValidatorLength = 1024;

struct CheckRecord {
  std::string url;         // the version file's URL the rest belongs to
  int64_t checked_at = 0;  // seconds since 1970 of the last look
  std::string etag;        // validators of the last 200 answer; may be empty
  std::string last_modified;
  std::string version;  // the version that answer named
};

// Lines "key=value" (LF-ended; "#" comments and unknown keys ignored) with "format=1" and the
// fields above. False (with *error) for anything else: a missing or unknown format, a line
// without "=", a value with a CR, a time that is not a decimal number, a validator or version
// that could not be sent back or used.
[[nodiscard]] bool ParseCheckRecord(const std::string& text, CheckRecord* record,
                                    std::string* error);
std::string FormatCheckRecord(const CheckRecord& record);

// True when a look is due: interval seconds have passed since the record's time, or the clock
// stands before it (set back), or the interval is 0.
bool CheckIsDue(const CheckRecord& record, int64_t now, long interval_seconds);

// "<folder>/Tessarin-<component>-check".
std::string CheckRecordPath(const std::string& folder, const std::string& component);

// False when there is no usable record (*error says why when one exists but is unusable).
[[nodiscard]] bool LoadCheckRecord(const std::string& path, CheckRecord* record,
                                   std::string* error);
[[nodiscard]] bool SaveCheckRecord(const std::string& path, const CheckRecord& record,
                                   std::string* error);
