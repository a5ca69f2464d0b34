// Fixtures for the tests of the wrapper tail: a plain-launcher field set, a 4096-bit test public
// key, wrapped executables built from the real launcher, and a reader of the launcher's log
// lines. Test code only; any thread.
#pragma once

#include <string>
#include <vector>

#include "tail_writer.h"

namespace tailtest {

// Hex text of the DER SubjectPublicKeyInfo of a 4096-bit RSA test key (1100 digits, 550 bytes).
extern const char kTestPublicKeyHex[];

// A plain launcher ("GU Version" empty) installed per user, with a static update URL and no key.
StaticFieldValues PlainLauncherFields();

// Writes launcher image, tail (fields, no entries) and Params block to path; fails the test
// (ADD_FAILURE) and returns false when the writer refuses.
bool BuildWrapper(const std::string& path, const StaticFieldValues& fields,
                  const std::vector<ParamPair>& params);
// Writes the real launcher's bytes followed by raw to path (mode 0755), for damaged layouts.
bool BuildRawWrapper(const std::string& path, const std::string& raw);

// The lines of a run's standard output with the log prefix ("+<ms>" padded, one blank) removed
// and the FileReader thread's lines dropped (they interleave with the main thread's at random).
std::vector<std::string> LoggedLines(const std::string& out);
// The lines from the first that equals first up to the first after it that starts with last,
// both included; empty when either is missing.
std::vector<std::string> LinesFromTo(const std::vector<std::string>& lines,
                                     const std::string& first, const std::string& last);
bool HasLine(const std::vector<std::string>& lines, const std::string& line);

}  // namespace tailtest
