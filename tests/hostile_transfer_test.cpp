// Hostile update servers against the transfers of the launcher's online install and of the native
// updater, served by our own loopback server (nginx cannot misbehave this way): a version file
// without end, bodies without end or dripping 2 bytes a second, a server that accepts and never
// answers, bodies that declare more than they are, and streams past the free space of a small
// file system (a tmpfs, in the test binary's private mount namespace). Every row must end within
// its bound (shortened to seconds through the programs' environment; the limits checked here are
// generous watchdogs, not speeds), leave nothing but the temporary folders it removes, not fill
// the disk where the size was known beforehand, and name the real cause in its log and its
// message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "net/http_downloader.h"
#include "net/remote_files.h"
#include "support/archive_fixtures.h"
#include "support/fault_fixtures.h"
#include "support/http_server.h"
#include "support/launch_fixtures.h"
#include "support/native_updater_fixture.h"
#include "support/offline_fixtures.h"
#include "support/online_fixtures.h"
#include "support/test_support.h"
#include "support/updater_fixtures.h"
#include "update_files.h"
#include "updater/updater_run.h"
#include "wrapper_builder.h"

namespace {

using testsupport::HttpFault;
using testsupport::PathExists;
using testsupport::ReadFile;
using updatertest::Contains;

// Every time bound of a request, shortened for the tests: no answer within 2 s, fewer than
// 1 KiB in 2 s.
const std::string kShortBounds = std::string(kTransferSecondsVariable) + "=2";
const std::vector<std::string> kProxyVariables = {"http_proxy", "HTTP_PROXY", "https_proxy",
                                                  "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                                  "no_proxy", "NO_PROXY"};

long SecondsSince(std::chrono::steady_clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
}

// --- The launcher: an online install that must download its JRE. ---

const std::string kOnlineApp = "Hostile App";
const std::string kVersionFile = "Tessarin-jre-version.txt";
const std::string kArchive = "Tessarin-jre-8-archive.p2.l2";
// The version, then blanks: long enough that a drip of 2 bytes a second takes a while to send it.
const std::string kVersionContent = "8\n" + std::string(4000, ' ');

class HostileTransferToLauncher : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    suite_ = new testsupport::TempDir("tessarin-hostile");
    ASSERT_TRUE(offlinetest::MakePayload(suite_->path(), &payload_));
  }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(user_.ok());
    tessarin_ = user_.home() + "/.Tessarin";
    master_ = tessarin_ + "/Tessarin-" + kOnlineApp;
  }

  // Builds the online installer for url and runs it as the user with "-s" and the short bounds.
  testsupport::RunResult Install(const std::string& url, const std::string& jre_max_mb) {
    WrapperDescription d = offlinetest::Describe(payload_, kOnlineApp, "5", "", "");
    d.fields.update_url = url;
    d.fields.skip_system_jre = "1";
    if (!jre_max_mb.empty()) d.params.push_back({"jre_download_max_mb", jre_max_mb});
    const std::string exe = dir_ / "wrapper";
    std::string error;
    EXPECT_TRUE(BuildWrappedExecutable(d, exe, &error)) << error;
    testsupport::ChownTree(user_.home(), user_.uid(), user_.gid());
    testsupport::RunOptions options = user_.Options();
    options.unset_env = kProxyVariables;
    options.unset_env.push_back("DISPLAY");
    options.env.push_back(kShortBounds);
    options.drain_seconds = 0;
    return testsupport::RunProcess({exe, "-s"}, options);
  }

  static testsupport::TempDir* suite_;
  static offlinetest::Payload payload_;
  testsupport::TempDir dir_{"tessarin-hostile-run"};
  testsupport::ThrowawayUser user_;
  std::string tessarin_;
  std::string master_;
};

testsupport::TempDir* HostileTransferToLauncher::suite_ = nullptr;
offlinetest::Payload HostileTransferToLauncher::payload_;

// An unsigned archive stream whose one entry declares length bytes and brings a few: what a
// hostile server needs to make an extraction start a file of any size.
std::string LyingArchive(long long length) {
  return testsupport::CompressAlone(testsupport::Field("0") + testsupport::Field("lib/modules") +
                                    testsupport::Field(std::to_string(length)) +
                                    std::string(4096, '\0'));
}

// An honest but unsigned archive of count files of mb megabytes of zeros each: a few kilobytes
// compressed, far more unpacked.
std::string ZerosArchive(int count, size_t mb) {
  std::string raw;
  for (int i = 0; i < count; ++i) {
    raw += testsupport::RawEntry("0", "lib/zeros-" + std::to_string(i), std::string(mb << 20, '\0'));
  }
  return testsupport::CompressAlone(raw);
}

TEST_F(HostileTransferToLauncher, EachTransferEndsAtItsBoundAndSaysWhy) {
  // A real JRE archive is not needed: every row ends before one would be installed.
  const std::string lying = LyingArchive(1500000000);
  const std::string zeros = ZerosArchive(4, 10);
  // An unsigned archive of 2 MB that does not compress: a cap of 1 MiB stops its transfer before
  // its stream (or a body without end that begins with it) is over.
  const std::string noise = testsupport::NoiseBytes(2u << 20);
  const std::string large = testsupport::CompressAlone(testsupport::RawEntry("0", "lib/noise", noise));
  const std::string small = ZerosArchive(1, 1);
  ASSERT_LT(zeros.size(), 1u << 20);
  struct Row {
    const char* name;
    std::string archive;          // what the server holds as the archive of version 8
    const char* fault_on;         // the file the fault applies to; "" for every request
    HttpFault::Kind fault;
    size_t bytes;
    std::string jre_max_mb;       // the Params' cap; "" for the default
    uint64_t disk_bytes;          // a tmpfs of this size for the install; 0 for none
    bool version_written;         // the version file arrived whole
    std::string log;              // a line the output must hold (its start)
    std::string message;          // what the user is told on standard error (a part of it)
  };
  const std::string reason_download = "The Java runtime could not be downloaded from the update";
  // The unpacking rows are refused at each file's declared length, before a byte of it is
  // written: the disk keeps the room the log line names.
  const std::vector<Row> rows = {
      {"a version file without end", "", kVersionFile.c_str(), HttpFault::kEndless, 0, "", 0,
       false, "[JREDownload] the body is larger than 65536 bytes", reason_download},
      {"a version file dripping 2 bytes a second", "", kVersionFile.c_str(), HttpFault::kDrip, 2,
       "", 0, false, "[JREDownload] the server has stalled: fewer than 1024 bytes came in 2 s",
       reason_download},
      {"a server that never answers", "", "", HttpFault::kSilent, 0, "", 0, false,
       "[JREDownload] no answer from the server within 2 s", "could not be reached"},
      {"an archive without end", large, kArchive.c_str(), HttpFault::kEndless, 0, "1", 0, true,
       "[JREDownload] The JRE archive's transfer failed: the body is larger than 1048576 bytes",
       "larger than this application allows (1.0 MB)"},
      {"an archive dripping 2 bytes a second", small, kArchive.c_str(), HttpFault::kDrip, 2, "",
       0, true,
       "[JREDownload] The JRE archive's transfer failed: the server has stalled: fewer than 1024 "
       "bytes came in 2 s",
       reason_download},
      {"an archive declaring 1.5 GB to a small disk", lying, kArchive.c_str(),
       HttpFault::kLyingLength, 1500000000, "", 16u << 20, true,
       "[JREDownload] The JRE archive's transfer failed: the disk is full: the Java runtime's "
       "download alone is 1.5 GB",
       "The disk is full: the Java runtime does not fit into"},
      {"an unsigned stream whose file declares 1.5 GB", lying, "", HttpFault::kNone, 0, "",
       16u << 20, true, "[Unarchiver] lib/modules holds 1.5 GB, and only",
       "The disk is full: the application's files do not fit into"},
      {"an unsigned stream unpacking past the free space", zeros, "", HttpFault::kNone, 0, "",
       24u << 20, true, "holds 10.5 MB, and only",
       "The disk is full: the application's files do not fit into"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::RemoveTree(tessarin_);
    ASSERT_TRUE(testsupport::MakeDirs(tessarin_));
    std::unique_ptr<faulttest::TmpfsMount> disk;
    if (row.disk_bytes > 0) {
      disk = std::make_unique<faulttest::TmpfsMount>(tessarin_, row.disk_bytes);
      ASSERT_TRUE(disk->ok()) << "a tmpfs cannot be mounted here";
    }
    testsupport::TempDir root;
    ASSERT_TRUE(onlinetest::WriteServerVersionFile(root.path(), "jre", kVersionContent));
    ASSERT_TRUE(testsupport::WriteFile(root / kArchive, row.archive.empty() ? "x" : row.archive));
    testsupport::HttpServer server(root.path());
    ASSERT_TRUE(server.ok());
    HttpFault fault;
    fault.kind = row.fault;
    fault.path_contains = row.fault_on;
    fault.bytes = row.bytes;
    fault.times = -1;
    server.AddFault(fault);

    const auto start = std::chrono::steady_clock::now();
    testsupport::RunResult r = Install(server.url(), row.jre_max_mb);
    EXPECT_LT(SecondsSince(start), 60) << "a watchdog, far above the row's bound";
    EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, row.log)) << r.out;
    EXPECT_TRUE(Contains(r.err, row.message)) << r.err;
    EXPECT_FALSE(Contains(r.err, "failed its signature check")) << r.err;

    // Nothing of the JRE stays: no version folder, no temporary folder; the version file is in
    // the updater's folder only when it arrived whole, and then holds exactly the server's.
    for (const std::string& name : offlinetest::ListNames(master_)) {
      EXPECT_NE(name.rfind("Tessarin-jre-", 0), 0u) << name;
      EXPECT_NE(name.rfind("TessarinTemp", 0), 0u) << name;
    }
    const std::string version_copy =
        launchtest::VersionFolder(master_, "Tessarin", "5") + "/" + kVersionFile;
    EXPECT_EQ(PathExists(version_copy), row.version_written);
    if (row.version_written) {
      EXPECT_EQ(ReadFile(version_copy), kVersionContent);
    }
    // Nothing was written beside the master folder.
    EXPECT_EQ(offlinetest::ListNames(tessarin_), std::vector<std::string>{"Tessarin-" + kOnlineApp});
    testsupport::RemoveTree(master_);
  }
}

// --- The native updater: an install checking for version 2 of its application. ---

class HostileTransferToUpdater : public updatertest::NativeUpdater {
 protected:
  // A copy of the launch properties whose update URL is url, readable by the install's user.
  std::string PropertiesFor(const std::string& properties, const std::string& url) {
    const std::string copy = user_.home() + "/properties-" + std::to_string(++copies_);
    EXPECT_TRUE(testsupport::WriteFile(copy, ReadFile(properties)));
    EXPECT_TRUE(updatertest::AppendLaunchProperty(copy, "tsstat_update_url", url));
    testsupport::ChownTree(user_.home(), user_.uid(), user_.gid());
    return copy;
  }

  int copies_ = 0;
};

TEST_F(HostileTransferToUpdater, EachTransferEndsAtItsBoundAndInstallsNothing) {
  StartNginx();
  const std::string properties = Install("0");
  ASSERT_FALSE(properties.empty());
  // Version 2 of the application: 768 KB that do not compress, published as the server's current.
  std::string error;
  ASSERT_TRUE(
      updatertest::Publish(server_root_, updatertest::kApp, "2", *suite_ / "big-app-2", &error))
      << error;
  const std::vector<std::string> before = updatertest::VersionNames(master_);
  const std::string metadata = MetadataFileName(updatertest::kApp);
  const std::string archive = ArchiveFileName(updatertest::kApp, "2");

  struct Row {
    const char* name;
    std::string fault_on;  // "" for every request
    HttpFault::Kind fault;
    size_t bytes;
    std::string run_seconds;  // the run's bound on transfers; "" for the default
    uint64_t disk_spare;      // a tmpfs with this much room beyond the install; 0 for none
    std::string log;          // a line (or its start) the updater's log must hold
  };
  const std::vector<Row> rows = {
      {"metadata without end", metadata, HttpFault::kEndless, 0, "", 0,
       "the body is larger than 65536 bytes"},
      {"metadata dripping 2 bytes a second", metadata, HttpFault::kDrip, 2, "", 0,
       "the server has stalled: fewer than 1024 bytes came in 2 s"},
      {"a server that never answers", "", HttpFault::kSilent, 0, "", 0,
       "no answer from the server within 2 s"},
      {"an archive dripping 2 bytes a second", archive, HttpFault::kDrip, 2, "", 0,
       "the server has stalled: fewer than 1024 bytes came in 2 s"},
      {"an archive declaring 1.5 GB", archive, HttpFault::kLyingLength, 1500000000, "", 0,
       "the server declares 1500000000 bytes, more than the"},
      {"an archive fast enough for each window, too slow for the run", archive, HttpFault::kDrip,
       4000, "4", 0,
       "[Updater] This run's 4 s for transfers are over; what was not fetched is left to the next "
       "run"},
      {"an archive larger than the free space", "", HttpFault::kNone, 0, "", 256u << 10,
       "the disk is full: the archive needs"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::HttpServer server(server_root_);
    ASSERT_TRUE(server.ok());
    HttpFault fault;
    fault.kind = row.fault;
    fault.path_contains = EscapeUrlPathPart(row.fault_on);  // as the request names it
    fault.bytes = row.bytes;
    fault.times = -1;
    server.AddFault(fault);
    std::unique_ptr<faulttest::TmpfsMount> disk;
    if (row.disk_spare > 0) {
      // The install moved onto a file system with only the spare room left.
      const std::string copy = dir_ / "install-copy";
      ASSERT_EQ(testsupport::RunProcess({"/bin/cp", "-a", master_, copy}).exit_status, 0);
      const uint64_t used = faulttest::TreeBytes(copy);
      testsupport::RemoveTree(master_);
      ASSERT_TRUE(testsupport::MakeDirs(master_));
      disk = std::make_unique<faulttest::TmpfsMount>(master_, used + row.disk_spare);
      ASSERT_TRUE(disk->ok()) << "a tmpfs cannot be mounted here";
      ASSERT_EQ(testsupport::RunProcess({"/bin/sh", "-c", "cp -a '" + copy + "'/. '" + master_ +
                                                              "'/"})
                    .exit_status,
                0);
      testsupport::RemoveTree(copy);
    }
    testsupport::RunOptions options = UserOptions();
    options.env.push_back(kShortBounds);
    if (!row.run_seconds.empty()) {
      options.env.push_back(std::string(kRunSecondsVariable) + "=" + row.run_seconds);
    }
    const auto start = std::chrono::steady_clock::now();
    testsupport::RunResult r = updatertest::RunUpdater(
        Folder("Tessarin", "5") + "/tessarin-updater", PropertiesFor(properties, server.url()),
        options);
    EXPECT_LT(SecondsSince(start), 90) << "a watchdog, far above the row's bound";
    EXPECT_EQ(r.exit_status, 1) << r.out << LastLog();
    EXPECT_TRUE(Contains(LastLog(), row.log)) << LastLog();
    EXPECT_EQ(updatertest::VersionNames(master_), before);
    ExpectNoTemporaryFolder();
    if (disk) {
      // The archive was never begun: nothing of it was written before the refusal.
      EXPECT_FALSE(Contains(LastLog(), "No space left on device")) << LastLog();
      // Back onto the ordinary disk for the next row.
      const std::string copy = dir_ / "install-copy";
      ASSERT_EQ(testsupport::RunProcess({"/bin/cp", "-a", master_, copy}).exit_status, 0);
      disk.reset();
      testsupport::RemoveTree(master_);
      ASSERT_EQ(rename(copy.c_str(), master_.c_str()), 0);
    }
  }
}

}  // namespace
