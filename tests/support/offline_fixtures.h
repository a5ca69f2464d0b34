// Fixtures for the offline installer tests: the folders a wrapper carries (an updater, a small
// stand-in JRE whose bin/java records how it was started and answers "-Xshare:dump", an
// application), a splash PNG, wrapper descriptions signed with the test key, and a launcher run
// that can be killed part-way. Test code only; any thread, except StartProcess (main thread).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "wrapper_builder.h"

namespace offlinetest {

// A 2 x 2 RGB PNG.
std::string SplashPngBytes();

// The stand-in JRE's bin/java writes "$0" and its arguments, one a line, to the file named by
// this environment variable; "-Xshare:dump" instead writes lib/server/classes.jsa beside it.
constexpr char kRecordVariable[] = "TESSARIN_TEST_RECORD";

// A stand-in JRE folder: bin/java as above, the lib/modules image that makes it intact, and its
// own lib/security/cacerts holding "jre's own store". With big_file_bytes > 0 it also holds
// bin/aaa-big.dat of that many bytes, the first file of the archive after the folder "bin".
bool MakeStandInJre(const std::string& folder, uint64_t big_file_bytes = 0);
// An updater folder without a launch file (the builder makes one from launch settings).
bool MakeUpdaterFolder(const std::string& folder);
// An application folder with a few files.
bool MakeAppFolder(const std::string& folder);

// The folders and files of one suite, made once.
struct Payload {
  std::string updater;
  std::string jre;
  std::string app;
  std::string splash;
  std::string cacerts;  // holds "override store"
};
bool MakePayload(const std::string& root, Payload* payload);

// A description of an offline or online wrapper for app_name, installed per user, signed with
// the test key, with "jre_name" = "jre". Empty versions leave that component out.
WrapperDescription Describe(const Payload& payload, const std::string& app_name,
                            const std::string& gu_version, const std::string& jre_version,
                            const std::string& app_version);

// A launcher started in the background as a user, its standard output and error going to
// output_path; the process leads its own process group.
pid_t StartProcess(const std::vector<std::string>& argv, const testsupport::RunOptions& options,
                   const std::string& output_path);

// Every entry of folder (names only, sorted); empty when it cannot be listed.
std::vector<std::string> ListNames(const std::string& folder);

}  // namespace offlinetest
