// Fixtures for the packing tool's end-to-end tests: the tool run as a real child process, build
// configuration files written for the offline test payload, the cached test key as a file, and a
// byte flip for corruption cases. Test code only; any thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/offline_fixtures.h"
#include "support/test_support.h"

namespace packtest {

// tessarin-pack with these arguments, its output captured.
testsupport::RunResult RunPack(const std::vector<std::string>& args, int timeout_seconds = 120);

// The test signing key as a private key file (made once per build folder, shared by every test).
std::string TestKeyPath();

// A build configuration for an offline wrapper of app_name carrying the payload's updater (with
// launch settings), stand-in JRE (as "jre") and application, signed with the test key at LZMA
// preset 1. changes replace top-level keys ("" as a value leaves the key empty; an empty
// updater_folder, for the bundled reference updater, also leaves out the [launch] section);
// params_lines follow the "[params]" header, which sets jre_name = jre (they may open another
// section, such as [app]).
std::string ConfigText(const offlinetest::Payload& payload, const std::string& app_name,
                       const std::map<std::string, std::string>& changes = {},
                       const std::string& params_lines = "");

// Adds delta to the byte at offset of the file; false when the file cannot be changed there.
bool FlipByte(const std::string& path, uint64_t offset, int delta = 1);

// The data of the tail entry named path in a wrapped executable; "" when there is none.
std::string TailEntryBytes(const std::string& exe, const std::string& path);
// The files of a compressed archive (".p2.l2" bytes), path to data, read by the entry grammar up
// to the signature block; folders are left out.
std::map<std::string, std::string> ArchiveFiles(const std::string& compressed);

}  // namespace packtest
