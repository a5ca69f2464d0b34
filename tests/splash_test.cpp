// The splash in whole runs of a wrapped launcher: with no display, with one that cannot be
// reached and with a real X server, a run whose components are installed and current goes to its
// end and starts the updater. Run as a throwaway user with "-s".
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/launch_fixtures.h"
#include "support/tail_fixtures.h"
#include "support/test_support.h"
#include "support/xvfb.h"

namespace {

using testsupport::SplitLines;

bool HasLine(const std::string& text, const std::string& line) {
  for (const std::string& l : SplitLines(text)) {
    if (l == line) return true;
  }
  return false;
}

class SplashRun : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(user_.ok());
    master_ = user_.home() + "/.Tessarin/Tessarin-" + app_;
    record_ = user_.home() + "/launched";
    ASSERT_TRUE(launchtest::InstallUpdater(master_, "5", launchtest::SimpleLaunchSpec()));
    ASSERT_TRUE(
        launchtest::InstallStandInJre(master_, "jre", "8", launchtest::JreShape::kRtJar, record_));
    ASSERT_TRUE(tailtest::BuildWrapper(dir_ / "wrapper", launchtest::WrapperFields(app_, "5", ""),
                                       {{"jre_name", "jre"}}));
    testsupport::ChownTree(user_.home(), user_.uid(), user_.gid());
  }

  // display: the DISPLAY value, or nullptr to leave it unset.
  testsupport::RunResult Run(const char* display) {
    unlink(record_.c_str());
    testsupport::RunOptions options = user_.Options();
    if (display == nullptr) {
      options.unset_env = {"DISPLAY"};
    } else {
      options.env.push_back(std::string("DISPLAY=") + display);
    }
    options.drain_seconds = 0;
    return testsupport::RunProcess({dir_ / "wrapper", "-s"}, options);
  }

  testsupport::TempDir dir_;
  testsupport::ThrowawayUser user_;
  std::string app_ = "Splash App";
  std::string master_;
  std::string record_;
};

TEST_F(SplashRun, FullRunCompletesWithoutAReachableDisplay) {
  // A display number that no server serves.
  std::string unreachable = ":" + std::to_string(7000 + getpid() % 1000);
  for (const char* display : {static_cast<const char*>(nullptr), unreachable.c_str()}) {
    std::string shown = display != nullptr ? display : "";
    SCOPED_TRACE("DISPLAY=" + shown);
    testsupport::RunResult r = Run(display);
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_TRUE(HasLine(r.out, "[Splash] init()")) << r.out;
    EXPECT_TRUE(HasLine(r.out, "[Splash] Connecting to display " + shown)) << r.out;
    EXPECT_FALSE(HasLine(r.out, "[Splash] Initialising X connection...")) << r.out;
    EXPECT_TRUE(HasLine(r.err, "[Splash] Can't open display " + shown)) << r.err;
    EXPECT_FALSE(launchtest::WaitForFile(record_, 5000).empty()) << "the updater was not started";
  }
}

TEST_F(SplashRun, FullRunOpensTheSplashOnARealDisplay) {
  testsupport::Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  testsupport::RunResult r = Run(xvfb.display().c_str());
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_TRUE(HasLine(r.out, "[Splash] Connecting to display " + xvfb.display())) << r.out;
  EXPECT_TRUE(HasLine(r.out, "[Splash] Initialising X connection...")) << r.out;
  EXPECT_EQ(r.err.find("Can't open display"), std::string::npos) << r.err;
  EXPECT_FALSE(launchtest::WaitForFile(record_, 5000).empty()) << "the updater was not started";
}

}  // namespace
