// Whole small files that a program reads back or replaces: read without following a link and
// with a size limit (their content is outside input), replaced by writing a fresh file beside
// the old one and renaming it over it, so that a reader sees the old or the new file, never half
// of one. Plain functions; any thread.
#pragma once

#include <cstddef>
#include <string>

enum class SmallFileRead { kOk, kMissing, kFailed };

// Reads the regular file at path (its last part must not be a link) into *bytes. kMissing when
// nothing is there; kFailed (with *error) when it cannot be read, is no regular file, or holds
// more than max_bytes.
[[nodiscard]] SmallFileRead ReadSmallFile(const std::string& path, size_t max_bytes,
                                          std::string* bytes, std::string* error);

// The same for a file open on fd (read from where it stands; fd stays open), named name in the
// messages; never kMissing.
[[nodiscard]] SmallFileRead ReadOpenSmallFile(int fd, const std::string& name, size_t max_bytes,
                                              std::string* bytes, std::string* error);

// Writes bytes to a new file "<path>.<pid>.tmp" (mode 0644, created exclusively), flushes it and
// renames it onto path. False (with *error, and nothing left behind) when any step fails.
[[nodiscard]] bool ReplaceSmallFile(const std::string& path, const std::string& bytes,
                                    std::string* error);
