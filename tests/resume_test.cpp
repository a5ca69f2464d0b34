// Downloads resume across runs, end to end: a native updater killed with SIGKILL in the middle of
// an archive's download leaves what it received, and the next run asks nginx only for the rest
// (a 206 answer to Range with If-Range), checks the whole archive against its signed size and
// digest, and installs it. The faults nginx cannot make are tested beside the download code.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/native_updater_fixture.h"

namespace {

using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::RunResult;
using updatertest::Contains;
using updatertest::kApp;
using updatertest::NativeUpdater;

off_t SizeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST_F(NativeUpdater, KilledDownloadIsResumedByTheNextRun) {
  testsupport::NginxOptions slow;
  slow.limit_rate = 128 * 1024;  // the archive takes some six seconds
  StartNginx(slow);
  const std::string properties = Install("0");
  Publish(kApp, "2", *suite_ / "big-app-2");
  const std::string archive = onlinetest::ServerArchiveFile(kApp, "2");
  const off_t size = SizeOf(server_root_ + "/" + archive);
  ASSERT_GT(size, 512 * 1024);
  const std::string partial = master_ + "/TSApps/updater/archive-download-application.p2.l2";

  // Killed once a third of the archive is on disk.
  testsupport::ChownTree(user_.home(), user_.uid(), user_.gid());
  testsupport::RunOptions options = UserOptions();
  options.env.push_back("TESSARIN_UPDATER_MAX_DELAY_MS=0");
  const std::string updater = Folder("Tessarin", "5") + "/tessarin-updater";
  pid_t pid = offlinetest::StartProcess({updater, properties}, options, dir_ / "killed.out");
  ASSERT_GT(pid, 0);
  const bool reached = testsupport::WaitUntil([&] { return SizeOf(partial) > size / 3; }, 60);
  kill(-pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(reached) << ReadFile(dir_ / "killed.out");
  ASSERT_TRUE(WIFSIGNALED(status));
  const off_t kept = SizeOf(partial);
  ASSERT_GT(kept, size / 3);
  ASSERT_LT(kept, size);
  EXPECT_TRUE(PathExists(partial + ".record"));
  RecordProperty("archive_bytes", std::to_string(size));
  RecordProperty("kept_bytes", std::to_string(kept));

  RunResult r = Update(properties);
  EXPECT_EQ(r.exit_status, 0) << r.out;
  const std::string log = LastLog();
  EXPECT_TRUE(Contains(log, "[Updater] Resuming the download kept from an earlier run")) << log;
  EXPECT_TRUE(Contains(log, "[Updater] Installed " + Folder(kApp, "2"))) << log;
  EXPECT_EQ(onlinetest::FirstDifference(*suite_ / "big-app-2", Folder(kApp, "2")), "");
  // The killed request, then the rest alone.
  std::vector<testsupport::NginxRequest> archives;
  for (const testsupport::NginxRequest& request : nginx_->WaitForRequests(8)) {
    if (Contains(request.path, "-archive.p2.l2")) archives.push_back(request);
  }
  ASSERT_EQ(archives.size(), 2u);
  EXPECT_EQ(archives[0].range, "");
  EXPECT_EQ(archives[1].status, 206);
  EXPECT_EQ(archives[1].range, "bytes=" + std::to_string(kept) + "-");
  EXPECT_FALSE(archives[1].if_range.empty());
  EXPECT_EQ(archives[1].body_bytes, static_cast<unsigned long long>(size - kept));
  // Nothing is kept once the archive is installed.
  EXPECT_FALSE(PathExists(partial));
  EXPECT_FALSE(PathExists(partial + ".record"));
  ExpectNoTemporaryFolder();
}

}  // namespace
