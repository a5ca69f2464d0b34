// The installed launcher end to end: after a first install the master folder holds a small copy
// of the wrapped executable (no JRE or application archives) that starts the installed
// application without extracting anything, also once the downloaded installer is deleted. A newer
// installer replaces it, an older one keeps it, and a link planted at its name is replaced, never
// written through; a repair or reinstall from it, which could not put the application back, is
// refused before anything is removed. Run as a throwaway user with "-s" and without a display.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/archive_fixtures.h"
#include "support/launch_fixtures.h"
#include "support/offline_fixtures.h"
#include "support/tail_fixtures.h"
#include "support/test_support.h"
#include "tail_reader.h"
#include "wrapper_builder.h"

namespace {

using tailtest::HasLine;
using testsupport::PathExists;
using testsupport::ReadFile;

const std::string kApp = "Installed App";

class InstalledLauncher : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    suite_ = new testsupport::TempDir("tessarin-installed");
    ASSERT_TRUE(offlinetest::MakePayload(suite_->path(), &payload_));
    // A JRE with a megabyte that does not compress, so that leaving the archives out shows in
    // the size.
    const std::string jre = suite_->path() + "/big-jre";
    ASSERT_TRUE(offlinetest::MakeStandInJre(jre));
    std::string noise(1u << 20, '\0');
    uint32_t state = 12345;
    for (char& c : noise) {
      state = state * 1103515245u + 12345u;
      c = static_cast<char>(state >> 24);
    }
    ASSERT_TRUE(testsupport::WriteFile(jre + "/lib/noise.dat", noise));
  }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(user_.ok());
    master_ = user_.home() + "/.Tessarin/Tessarin-" + kApp;
    installed_ = master_ + "/TessarinLauncher";
    record_ = user_.home() + "/launched";
  }

  WrapperDescription Describe(const std::string& gu, const std::string& app) {
    WrapperDescription d = offlinetest::Describe(payload_, kApp, gu, "8", app);
    d.jre_folder = suite_->path() + "/big-jre";
    d.fields.skip_system_jre = "1";
    d.params.push_back({"extra_param", "kept"});
    return d;
  }

  std::string Build(const WrapperDescription& description, const std::string& name) {
    std::string exe = dir_ / name;
    std::string error;
    EXPECT_TRUE(BuildWrappedExecutable(description, exe, &error)) << error;
    return exe;
  }

  struct Outcome {
    testsupport::RunResult result;
    std::vector<std::string> lines;
    std::string launched;
  };

  Outcome Run(const std::string& exe, const std::vector<std::string>& args = {}) {
    testsupport::ChownTree(user_.home(), user_.uid(), user_.gid());
    testsupport::RunOptions options = user_.Options();
    options.unset_env = {"DISPLAY"};
    options.env.push_back(std::string(offlinetest::kRecordVariable) + "=" + record_);
    options.drain_seconds = 0;
    unlink(record_.c_str());
    Outcome o;
    std::vector<std::string> argv = {exe, "-s"};
    argv.insert(argv.end(), args.begin(), args.end());
    o.result = testsupport::RunProcess(argv, options);
    o.lines = tailtest::LoggedLines(o.result.out);
    if (o.result.exit_status == 0 && HasLine(o.lines, "[Extractor] Attempting spawn launch")) {
      o.launched = launchtest::WaitForFile(record_, 5000);
    }
    return o;
  }

  static testsupport::TempDir* suite_;
  static offlinetest::Payload payload_;
  testsupport::TempDir dir_;
  testsupport::ThrowawayUser user_;
  std::string master_;
  std::string installed_;
  std::string record_;
};

testsupport::TempDir* InstalledLauncher::suite_ = nullptr;
offlinetest::Payload InstalledLauncher::payload_;

bool Extracted(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (line.rfind("[Unarchiver] Extracting ", 0) == 0) return true;
  }
  return false;
}

TEST_F(InstalledLauncher, IsASmallOnlineCopyThatStartsTheInstallWithoutTheInstaller) {
  const std::string installer = Build(Describe("5", "3"), "installer");
  Outcome first = Run(installer);
  ASSERT_EQ(first.result.exit_status, 0) << first.result.out;
  EXPECT_TRUE(HasLine(first.lines, "[Desktop] Installed launcher written to " + installed_))
      << first.result.out;

  // The same launcher image, static fields, updater entries and Params block; the application
  // and JRE versions emptied and their archives left out.
  WrappedExecutableInfo original;
  WrappedExecutableInfo copy;
  std::string error;
  ASSERT_TRUE(ReadWrappedExecutable(installer, &original, &error)) << error;
  ASSERT_TRUE(ReadWrappedExecutable(installed_, &copy, &error)) << error;
  ASSERT_EQ(original.entries.size(), 7u);
  ASSERT_EQ(copy.entries.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(copy.entries[i].path, original.entries[i].path);
    EXPECT_EQ(copy.entries[i].length, original.entries[i].length);
  }
  StaticFieldValues expected = original.fields;
  expected.app_version.clear();
  expected.jre_version.clear();
  EXPECT_EQ(EncodeStaticFields(copy.fields), EncodeStaticFields(expected));
  EXPECT_EQ(copy.tail_marker_offset, original.tail_marker_offset);
  EXPECT_EQ(ReadFile(installed_).substr(0, copy.tail_marker_offset),
            ReadFile(installer).substr(0, original.tail_marker_offset));
  EXPECT_EQ(ReadFile(installed_).substr(copy.params_marker_offset),
            ReadFile(installer).substr(original.params_marker_offset));
  uint64_t left_out = 0;
  for (size_t i = 4; i < original.entries.size(); ++i) left_out += original.entries[i].length;
  EXPECT_GT(left_out, 1u << 20);
  EXPECT_LE(copy.file_size + left_out, original.file_size);
  struct stat st;
  ASSERT_EQ(lstat(installed_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  // It starts the installed application at once, also when the installer is gone.
  for (bool installer_deleted : {false, true}) {
    SCOPED_TRACE(installer_deleted ? "installer deleted" : "installer present");
    if (installer_deleted) {
      ASSERT_EQ(unlink(installer.c_str()), 0);
    }
    Outcome again = Run(installed_);
    ASSERT_EQ(again.result.exit_status, 0) << again.result.out;
    EXPECT_TRUE(HasLine(again.lines, "[Extractor] Running without extraction now"));
    EXPECT_FALSE(Extracted(again.lines)) << again.result.out;
    EXPECT_NE(again.launched.find("com.example.Updater"), std::string::npos) << again.result.out;
  }

  // It carries the updater: a lost updater folder is installed again from it, and the launcher
  // then leaves itself as it is.
  testsupport::RemoveTree(launchtest::VersionFolder(master_, "Tessarin", "5"));
  Outcome updater = Run(installed_);
  ASSERT_EQ(updater.result.exit_status, 0) << updater.result.out;
  EXPECT_TRUE(HasLine(updater.lines, "[Extractor] Extracted GU and GU Version"));
  EXPECT_TRUE(
      HasLine(updater.lines, "[Desktop] Running as the installed launcher; it stays as it is"));
  EXPECT_NE(updater.launched.find("com.example.Updater"), std::string::npos);

  // Without its JRE it behaves as an online installer and turns to the download (here: no server
  // to download from).
  testsupport::RemoveTree(launchtest::VersionFolder(master_, "jre", "8"));
  Outcome online = Run(installed_);
  EXPECT_EQ(online.result.exit_status, 1) << online.result.out;
  EXPECT_TRUE(
      HasLine(online.lines, "[Extractor] ONLINE wrapper: No App embedded, GU will download and run"));
  EXPECT_TRUE(HasLine(online.lines,
                      "[JREDownload] Failed to pick up any existing system JRE, will download"));
}

// Everything below the master folder but the logs, which every run adds to.
std::string TreeBesideLogs(const std::string& master) {
  std::string kept;
  for (const std::string& line : testsupport::SplitLines(testsupport::ListTree(master))) {
    if (line.rfind("logs/", 0) != 0) kept += line + "\n";
  }
  return kept;
}

// It carries no application: a repair or reinstall from it would remove the installed versions
// and have nothing to put back, so it refuses before anything is removed, and says what to use.
TEST_F(InstalledLauncher, RepairAndReinstallFromItRefuseBeforeRemovingAnything) {
  WrapperDescription description = Describe("5", "3");
  description.fields.repair_parameter = "-repair";
  description.fields.reinstall_parameter = "-reinstall";
  ASSERT_EQ(Run(Build(description, "installer")).result.exit_status, 0);
  const std::string before = TreeBesideLogs(master_);
  ASSERT_NE(before.find(launchtest::VersionFolder(master_, kApp, "3").substr(master_.size() + 1)),
            std::string::npos)
      << before;

  for (const char* word : {"-repair", "-REINSTALL"}) {
    SCOPED_TRACE(word);
    const std::string what = std::string(word) == "-repair" ? "repair" : "reinstall";
    Outcome o = Run(installed_, {word});
    EXPECT_EQ(o.result.exit_status, 1) << o.result.out;
    EXPECT_NE(o.result.out.find("[Extractor] Refusing the " + what +
                                ": this launcher carries no application to install again"),
              std::string::npos)
        << o.result.out;
    EXPECT_NE(o.result.err.find("This program carries no copy of " + kApp + ", so a " + what +
                                " would leave nothing to start. Nothing was removed"),
              std::string::npos)
        << o.result.err;
    EXPECT_EQ(TreeBesideLogs(master_), before);
    EXPECT_TRUE(o.launched.empty());
  }
  // The refusal is in the run's log file too.
  bool logged = false;
  for (const std::string& name : offlinetest::ListNames(master_ + "/logs")) {
    const std::string log = ReadFile(master_ + "/logs/" + name);
    logged |= log.find("Refusing the reinstall") != std::string::npos;
  }
  EXPECT_TRUE(logged);

  // The install is whole: the installed launcher starts it as before.
  Outcome again = Run(installed_);
  ASSERT_EQ(again.result.exit_status, 0) << again.result.out;
  EXPECT_TRUE(HasLine(again.lines, "[Extractor] Running without extraction now"));
  EXPECT_NE(again.launched.find("com.example.Updater"), std::string::npos);
}

TEST_F(InstalledLauncher, ANewerInstallerReplacesItAnOlderOneKeepsIt) {
  ASSERT_EQ(Run(Build(Describe("5", "3"), "first")).result.exit_status, 0);
  // Newer updater: replaced.
  Outcome newer = Run(Build(Describe("6", "3"), "newer"));
  ASSERT_EQ(newer.result.exit_status, 0) << newer.result.out;
  WrappedExecutableInfo info;
  std::string error;
  ASSERT_TRUE(ReadWrappedExecutable(installed_, &info, &error)) << error;
  EXPECT_EQ(info.fields.gu_version, "6");
  // An installer that brings a newer application with an older updater: the launcher is kept.
  Outcome older = Run(Build(Describe("5", "4"), "older"));
  ASSERT_EQ(older.result.exit_status, 0) << older.result.out;
  EXPECT_TRUE(HasLine(older.lines,
                      "[Desktop] Kept the installed launcher, which carries a newer updater"))
      << older.result.out;
  ASSERT_TRUE(ReadWrappedExecutable(installed_, &info, &error)) << error;
  EXPECT_EQ(info.fields.gu_version, "6");
  // Nothing but the launcher itself was added to the master folder.
  for (const std::string& name : offlinetest::ListNames(master_)) {
    EXPECT_EQ(name.find(".new"), std::string::npos) << name;
  }
}

TEST_F(InstalledLauncher, ALinkAtItsNameIsReplacedNotFollowed) {
  const std::string victim = user_.home() + "/victim";
  ASSERT_TRUE(testsupport::WriteFile(victim, "must stay"));
  ASSERT_TRUE(testsupport::MakeDirs(master_));
  ASSERT_EQ(symlink(victim.c_str(), installed_.c_str()), 0);
  Outcome o = Run(Build(Describe("5", "3"), "installer"));
  ASSERT_EQ(o.result.exit_status, 0) << o.result.out;
  EXPECT_EQ(ReadFile(victim), "must stay");
  struct stat st;
  ASSERT_EQ(lstat(installed_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

}  // namespace
