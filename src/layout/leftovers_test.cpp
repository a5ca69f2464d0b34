#include "layout/leftovers.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/offline_fixtures.h"
#include "support/record_lock.h"
#include "support/test_support.h"
#include "support/unique_fd.h"

namespace {

using testsupport::MakeDirs;
using testsupport::TempDir;
using testsupport::WriteFile;

std::set<std::string> Listing(const std::string& folder) {
  const std::vector<std::string> names = offlinetest::ListNames(folder);
  return std::set<std::string>(names.begin(), names.end());
}

// Which leftovers go depends on whose lock their maker held: the install lock (the caller holds
// it) for the launcher's temporary folders and the trash, the updater lock for the updater's
// temporary folders. Names our programs do not make, and this process's own, always stay.
TEST(Leftovers, RemovesWhatKilledRunsLeftAndNothingElse) {
  const std::string own = std::to_string(getpid());
  const std::string updater_temp = "TessarinTemp-1700000000-updater99999x1-app";
  const std::set<std::string> kept_always = {
      "TSApps",  "Tessarin-App-1-complete", "TessarinDamaged_12_0", "TessarinTemp-notes",
      "TessarinTemp-1700000000-7-apps", "TessarinTrash_x_1", "TessarinTrash_" + own + "_0",
      "Tessarin-readme", "Tessarin-Tessarin-5-complete"};
  struct Case {
    const char* what;
    bool holds_updater_lock;
    bool updater_at_work;
    bool updater_temp_stays;
  };
  for (const Case& c : {Case{"the caller is the updater", true, false, false},
                        Case{"no updater at work", false, false, false},
                        Case{"an updater at work", false, true, true}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string master = dir / "Tessarin-App";
    for (const std::string& name :
         {std::string("TessarinTemp-1700000000-7-app/bin"), updater_temp + "/lib",
          std::string("TessarinTrash_123_4/unrestricted/a"), std::string(".tsRenameCopy55"),
          std::string("TSApps/updater")}) {
      ASSERT_TRUE(MakeDirs(master + "/" + name));
    }
    ASSERT_TRUE(WriteFile(master + "/TessarinTemp-1700000000-7-app/bin/java", "x"));
    ASSERT_TRUE(WriteFile(master + "/TessarinTemp-1700000001-8-app", "a file of the name"));
    for (const std::string& name : kept_always) ASSERT_TRUE(MakeDirs(master + "/" + name));
    ASSERT_TRUE(WriteFile(master + "/" + kUpdaterLockRelativePath, ""));
    // The updater folder: a killed write of a version file left its temporary beside it.
    const std::string updater = master + "/Tessarin-Tessarin-5-complete";
    const std::string own_temp = "Tessarin-jre-version.txt." + own + ".tmp";
    for (const std::string& name : {std::string("Tessarin-jre-version.txt"),
                                    std::string("Tessarin-jre-version.txt.4242.tmp"),
                                    std::string("notes.tmp"), own_temp}) {
      ASSERT_TRUE(WriteFile(updater + "/" + name, "1"));
    }
    // The updater's lock, held through a descriptor of its own (the locks exclude each other
    // between open files, in one process too).
    UniqueFd updater_lock(open((master + "/" + kUpdaterLockRelativePath).c_str(), O_RDWR));
    if (c.updater_at_work) {
      ASSERT_EQ(TryLockWholeFile(updater_lock.get(), F_WRLCK), 0);
    }

    testing::internal::CaptureStdout();
    int removed = RemoveLeftovers(master.c_str(), c.holds_updater_lock, "[Extractor]");
    const std::string log = testing::internal::GetCapturedStdout();
    std::set<std::string> expected = kept_always;
    if (c.updater_temp_stays) expected.insert(updater_temp);
    EXPECT_EQ(Listing(master), expected) << log;
    EXPECT_EQ(removed, c.updater_temp_stays ? 5 : 6);
    EXPECT_EQ(Listing(updater),
              (std::set<std::string>{"Tessarin-jre-version.txt", "notes.tmp", own_temp}));
    EXPECT_NE(log.find("[Extractor] Removing " + master + "/TessarinTrash_123_4, left behind by a "
                       "run that was interrupted\n"),
              std::string::npos)
        << log;
  }
}

}  // namespace
