/*
 * Runs UpdateComponent against an nginx server that serves a temporary folder, and checks what
 * ends up in the master folder and in the check record. SetUp builds a master with version 1 of
 * the updater, the JRE and the application; most tests then publish an archive, call the updater
 * with context_ and look at names, contents and access bits. The clock is context_.now, moved by
 * hand, so check intervals pass without waiting. The last test publishes nothing and calls the
 * clean-up of leftovers directly.
 */
#include "updater/component_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "support/archive_fixtures.h"
#include "support/nginx_server.h"
#include "support/offline_fixtures.h"
#include "support/online_fixtures.h"
#include "support/test_support.h"
#include "support/updater_fixtures.h"
#include "trust/signed_text.h"
#include "update_files.h"
#include "updater/check_record.h"
#include "layout/install_lock.h"

namespace {

using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::WriteFile;

// In seconds, like the check interval. Tests add to it to stay inside the 3600-second interval or
// to leave it.
constexpr int64_t kNow = 1765843200;

// A master folder with version 1 of each component, and an update server (nginx) beside it.
class ComponentUpdate : public testing::Test {
 protected:
  // The server root must exist before the server starts on it, and the update URL can be asked for
  // only once the server runs. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    master_ = dir_ / "Tessarin-App";
    server_root_ = dir_ / "server";
    settings_.master_folder = master_;
    settings_.updater_folder = master_ + "/Tessarin-Tessarin-1-complete";
    settings_.app_name = "App";
    settings_.jre_name = "jre";
    ASSERT_TRUE(testsupport::MakeDirs(settings_.updater_folder + "/unrestricted"));
    ASSERT_TRUE(WriteFile(settings_.updater_folder + "/TessarinLaunch", "launch"));
    // This store and the splash image below belong to version 1 of the updater; later tests look
    // for the same contents in newly installed folders.
    ASSERT_TRUE(WriteFile(settings_.updater_folder + "/cacerts", "override store"));
    ASSERT_TRUE(WriteFile(settings_.updater_folder + "/nativesplash.png", "png"));
    ASSERT_TRUE(offlinetest::MakeStandInJre(master_ + "/Tessarin-jre-1-complete"));
    ASSERT_TRUE(testsupport::MakeDirs(master_ + "/Tessarin-App-1-complete"));
    ASSERT_TRUE(testsupport::MakeDirs(master_ + "/TSApps/updater"));
    ASSERT_TRUE(testsupport::MakeDirs(server_root_));
    server_ = std::make_unique<testsupport::NginxServer>(server_root_);
    ASSERT_TRUE(server_->ok()) << server_->error();
    settings_.update_url = server_->url();
    settings_.check_interval_seconds = 3600;

    // The context keeps the address of settings_, not a copy, so a test that changes settings_
    // later changes the next call as well.
    context_.settings = &settings_;
    context_.record_folder = master_ + "/TSApps/updater";
    context_.now = kNow;
    HttpRequestOptions request;
    request.require_success = true;
    request.progress = false;
    request.verbose = false;
    // Copied before the size cap is set, so the cap holds for metadata only; archive_request below
    // takes the same options without it.
    context_.metadata_request = request;
    context_.metadata_request.max_body_bytes = kMaxSignedTextBytes;
    std::string error;
    ASSERT_TRUE(PublicTrustKey(testsupport::TestSigningKey(), &trust_.key, &error)) << error;
    context_.trust = &trust_;
    context_.archive_request = request;
  }

  // Publishes folder as version of component: archive first, version file last.
  void Publish(const std::string& component, const std::string& version,
               const std::string& folder) {
    // An ASSERT in a helper returns from the helper only: the failure is recorded, but the calling
    // test goes on.
    std::string error;
    ASSERT_TRUE(updatertest::Publish(server_root_, component, version, folder, &error)) << error;
  }

  std::vector<std::string> MasterNames() { return offlinetest::ListNames(master_); }

  // Declared before server_, which serves a folder below it. Members are destroyed in reverse
  // order, so the server goes first and its folder later.
  testsupport::TempDir dir_{"tessarin-component"};
  testsupport::ScopedArchiveKey key_{testsupport::TestPublicKey()};
  std::string master_;
  std::string server_root_;
  UpdaterSettings settings_;
  UpdateContext context_;
  TrustState trust_;
  std::unique_ptr<testsupport::NginxServer> server_;
};

// Three calls at different times share one check record: the first installs, the second falls
// inside the interval, and the third asks with the stored ETag.
TEST_F(ComponentUpdate, NewerApplicationIsInstalledThenChecksAreConditionalAndSpaced) {
  const std::string v2 = dir_ / "app-v2";
  ASSERT_TRUE(offlinetest::MakeAppFolder(v2));
  Publish("App", "2", v2);
  const Component app{ComponentKind::kApplication, "App"};

  // No check has been recorded yet, and a component without a record is due.
  EXPECT_TRUE(ComponentCheckDue(context_, app));
  ASSERT_EQ(UpdateComponent(context_, app), ComponentOutcome::kInstalled);
  const std::string installed = master_ + "/Tessarin-App-2-complete";
  EXPECT_EQ(onlinetest::FirstDifference(v2, installed), "");
  EXPECT_TRUE(PathExists(installed + "/TessarinInUse"));
  EXPECT_TRUE(PathExists(installed + "/unrestricted"));
  for (const std::string& name : MasterNames()) {
    // Searching backwards from position 0 can match only at the start, so npos means the name
    // lacks this prefix: no temporary folder was left in the master.
    EXPECT_EQ(name.rfind("TessarinTemp-", 0), std::string::npos) << name;
  }
  EXPECT_FALSE(PathExists(context_.record_folder + "/temporary-folder"));
  CheckRecord record;
  std::string error;
  ASSERT_TRUE(LoadCheckRecord(context_.record_folder + "/Tessarin-App-check", &record, &error));
  EXPECT_EQ(record.checked_at, kNow);
  EXPECT_EQ(record.version, "2");
  EXPECT_NE(record.etag, "");

  // Within the interval nothing is asked.
  context_.now = kNow + 3599;
  // The bound is exact: with the check recorded at kNow, 3599 seconds later is too early and 3600
  // seconds later is due.
  EXPECT_FALSE(ComponentCheckDue(context_, app));
  EXPECT_EQ(UpdateComponent(context_, app), ComponentOutcome::kNotDue);
  // After it, the unchanged file costs a 304.
  context_.now = kNow + 3600;
  EXPECT_EQ(UpdateComponent(context_, app), ComponentOutcome::kCurrent);

  // Two requests come from the install (metadata, then archive), none from the call that was not
  // due, and one from the last check. A fourth would break the size test below.
  std::vector<testsupport::NginxRequest> requests = server_->WaitForRequests(3);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/Tessarin-App-metadata.txt");
  EXPECT_EQ(requests[0].query, "");
  EXPECT_EQ(requests[1].path, "/Tessarin-App-2-archive.p2.l2");
  EXPECT_EQ(requests[2].status, 304);
  // The record was loaded after the install, so this is the ETag of the first metadata answer
  // coming back as If-None-Match.
  EXPECT_EQ(requests[2].if_none_match, record.etag);
}

// Runs each failure in turn on the same master. A failed check must leave the folder names alone
// and yet be recorded, or the updater would ask again at once.
TEST_F(ComponentUpdate, FailuresInstallNothingAndStillSpaceTheChecks) {
  const Component app{ComponentKind::kApplication, "App"};
  // Made before the names are listed, so that the lock file is already among them and does not
  // show up as a change.
  ASSERT_TRUE(WriteFile(master_ + "/install.lock", ""));  // the records are written under it
  const std::vector<std::string> before = MasterNames();
  struct Case {
    const char* name;
    // Fills the server root, which the loop has just emptied, with the state to test.
    std::function<void()> arrange;
    ComponentOutcome outcome;
  };
  const std::string v3 = dir_ / "app-v3";
  ASSERT_TRUE(offlinetest::MakeAppFolder(v3));
  // The case that stops the server has to stay last, because nothing starts it again. The older
  // version is not a failure: 0 is below the installed 1, so the component counts as current.
  const std::vector<Case> cases = {
      {"no metadata (404)", [] {}, ComponentOutcome::kFailed},
      {"metadata naming a missing archive",
       [&] {
         Publish("App", "3", v3);
         // The metadata stays and still names the archive, so the first request succeeds and the
         // second cannot.
         ASSERT_EQ(unlink((server_root_ + "/Tessarin-App-3-archive.p2.l2").c_str()), 0);
       },
       ComponentOutcome::kFailed},
      {"only a version file",
       [&] {
         Publish("App", "3", v3);
         // The opposite of the case above: the archive stays, but without metadata the updater has
         // nothing that names it.
         ASSERT_EQ(unlink((server_root_ + "/Tessarin-App-metadata.txt").c_str()), 0);
       },
       ComponentOutcome::kFailed},
      {"unusable metadata",
       [&] { ASSERT_TRUE(WriteFile(server_root_ + "/Tessarin-App-metadata.txt", "<html>")); },
       ComponentOutcome::kFailed},
      {"metadata larger than the cap",
       [&] {
         // One byte over the cap that SetUp put on metadata requests.
         ASSERT_TRUE(WriteFile(server_root_ + "/Tessarin-App-metadata.txt",
                               std::string(kMaxSignedTextBytes + 1, 'a')));
       },
       ComponentOutcome::kFailed},
      {"older version on the server", [&] { Publish("App", "0", v3); }, ComponentOutcome::kCurrent},
      {"server gone", [&] { server_->Stop(); }, ComponentOutcome::kUnreachable},
  };
  // Grows by one for each case, so that a matching checked_at proves this case wrote the record
  // and not the one before.
  int64_t now = kNow;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RemoveTree(server_root_);
    ASSERT_TRUE(testsupport::MakeDirs(server_root_));
    // Forgets metadata accepted in an earlier case, such as version 3, so that each case is judged
    // by itself.
    unlink(AcceptedMetadataPath(context_.record_folder, "App").c_str());
    c.arrange();
    context_.now = ++now;
    // With an interval of 0 the check is due although the previous case checked one second ago.
    // The usual interval comes back below to show that the failed check counts for spacing.
    settings_.check_interval_seconds = 0;
    EXPECT_EQ(UpdateComponent(context_, app), c.outcome);
    EXPECT_EQ(MasterNames(), before);
    CheckRecord record;
    std::string error;
    ASSERT_TRUE(LoadCheckRecord(context_.record_folder + "/Tessarin-App-check", &record, &error));
    EXPECT_EQ(record.checked_at, now);
    settings_.check_interval_seconds = 3600;
    EXPECT_FALSE(ComponentCheckDue(context_, app));
  }
}

// Version 2 brings its own launch file, which must win over the old one, while the certificate
// store and the splash image must come over from the version 1 folder.
TEST_F(ComponentUpdate, NewUpdaterGetsWhatTheLauncherPutBesideItAndItsExecutableBits) {
  const std::string v2 = dir_ / "updater-v2";
  ASSERT_TRUE(offlinetest::MakeUpdaterFolder(v2));
  ASSERT_TRUE(WriteFile(v2 + "/TessarinLaunch", "new launch file"));
  ASSERT_TRUE(WriteFile(v2 + "/tessarin-updater", "#!/bin/sh\n"));
  // This line is what names the program for the execute bit that is checked after the install.
  ASSERT_TRUE(WriteFile(v2 + "/TessarinDescriptor", "format=1\nexecutable=tessarin-updater\n"));
  Publish("Tessarin", "2", v2);
  ASSERT_EQ(UpdateComponent(context_, {ComponentKind::kUpdater, "Tessarin"}),
            ComponentOutcome::kInstalled);
  const std::string installed = master_ + "/Tessarin-Tessarin-2-complete";
  EXPECT_EQ(ReadFile(installed + "/TessarinLaunch"), "new launch file");
  EXPECT_EQ(ReadFile(installed + "/cacerts"), "override store");
  EXPECT_EQ(ReadFile(installed + "/nativesplash.png"), "png");
  EXPECT_TRUE(PathExists(installed + "/unrestricted"));
  EXPECT_TRUE(PathExists(installed + "/TessarinInUse"));
  EXPECT_EQ(access((installed + "/tessarin-updater").c_str(), X_OK), 0);

  // An updater archive without a launch file would break every later start: refused.
  const std::string v3 = dir_ / "updater-v3";
  ASSERT_TRUE(offlinetest::MakeUpdaterFolder(v3));
  Publish("Tessarin", "3", v3);
  // Leaves the interval begun by the first install; otherwise the call would answer that no check
  // is due and never reach the archive.
  context_.now += 3600;
  EXPECT_EQ(UpdateComponent(context_, {ComponentKind::kUpdater, "Tessarin"}),
            ComponentOutcome::kFailed);
  EXPECT_FALSE(PathExists(master_ + "/Tessarin-Tessarin-3-complete"));
  for (const std::string& name : MasterNames()) {
    EXPECT_EQ(name.rfind("TessarinTemp-", 0), std::string::npos) << name;
  }
}

// The certificate store must have the contents SetUp wrote beside the updater, and programs must
// be executable while plain data is not.
TEST_F(ComponentUpdate, NewJreGetsTheLaunchersSetUp) {
  const std::string v2 = dir_ / "jre-v2";
  ASSERT_TRUE(offlinetest::MakeStandInJre(v2));
  ASSERT_TRUE(WriteFile(v2 + "/bin/keytool", "#!/bin/sh\n", 0755));
  ASSERT_TRUE(testsupport::MakeDirs(v2 + "/lib"));
  ASSERT_TRUE(WriteFile(v2 + "/lib/jspawnhelper", "helper", 0755));
  Publish("jre", "2", v2);
  ASSERT_EQ(UpdateComponent(context_, {ComponentKind::kJre, "jre"}), ComponentOutcome::kInstalled);
  const std::string installed = master_ + "/Tessarin-jre-2-complete";
  EXPECT_EQ(ReadFile(installed + "/lib/security/cacerts"), "override store");
  EXPECT_EQ(ReadFile(installed + "/lib/server/classes.jsa"), "dumped\n");
  for (const char* program : {"bin/java", "bin/keytool", "lib/jspawnhelper"}) {
    EXPECT_EQ(access((installed + "/" + program).c_str(), X_OK), 0) << program;
  }
  // The class library is data. This shows that the execute bits are given to chosen files and not
  // to the whole tree.
  EXPECT_NE(access((installed + "/lib/modules").c_str(), X_OK), 0);
  EXPECT_TRUE(PathExists(installed + "/unrestricted"));
  EXPECT_TRUE(PathExists(installed + "/TessarinInUse"));
}

// Another process installs the same version while this one waits for the install lock: its
// folder stays as it is, and this copy goes.
TEST_F(ComponentUpdate, CompleteFolderMadeMeanwhileIsNeverReplaced) {
  const std::string v2 = dir_ / "app-v2";
  ASSERT_TRUE(offlinetest::MakeAppFolder(v2));
  Publish("App", "2", v2);
  // Accepted before, so that nothing but the move into place needs the lock.
  ASSERT_TRUE(WriteFile(AcceptedMetadataPath(context_.record_folder, "App"),
                        ReadFile(server_root_ + "/Tessarin-App-metadata.txt")));
  // The test plays the other process: while it holds this lock, the updater thread can prepare its
  // copy but not move it into place.
  InstallLock other;
  std::string error;
  ASSERT_EQ(other.TryAcquire(master_.c_str(), &error), InstallLock::Outcome::kTaken) << error;
  // Written by the thread and read only after join, which makes the read well ordered. The
  // starting value differs from the expected one, so a thread that set nothing would fail the
  // test.
  ComponentOutcome outcome = ComponentOutcome::kFailed;
  std::thread updater([&] {
    outcome = UpdateComponent(context_, {ComponentKind::kApplication, "App"});
  });
  // Prepared (the in-use marker comes last): the next step waits for the lock.
  bool prepared = false;
  // Polls for about 30 seconds at most: 3000 rounds of 10 milliseconds.
  for (int i = 0; i < 3000 && !prepared; ++i) {
    for (const std::string& name : MasterNames()) {
      if (name.rfind("TessarinTemp-", 0) == 0 &&
          PathExists(master_ + "/" + name + "/TessarinInUse")) {
        prepared = true;
      }
    }
    if (!prepared) usleep(10000);
  }
  EXPECT_TRUE(prepared);
  // Made after the copy is ready and before the lock is released, so the updater first meets this
  // folder at the move.
  ASSERT_TRUE(testsupport::MakeDirs(master_ + "/Tessarin-App-2-complete"));
  ASSERT_TRUE(WriteFile(master_ + "/Tessarin-App-2-complete/theirs", "theirs"));
  other.Release();
  updater.join();
  // Version 2 is in place, but this call did not put it there, so the outcome is current and not
  // installed.
  EXPECT_EQ(outcome, ComponentOutcome::kCurrent);
  // A single entry proves that nothing was merged into the other folder.
  EXPECT_EQ(offlinetest::ListNames(master_ + "/Tessarin-App-2-complete"),
            std::vector<std::string>{"theirs"});
  for (const std::string& name : MasterNames()) {
    EXPECT_EQ(name.rfind("TessarinTemp-", 0), std::string::npos) << name;
  }
}

// Sets up leftovers of several name forms and checks which ones go, first with a record, then
// without one, then with a record that names a version folder.
TEST_F(ComponentUpdate, AbandonedTemporaryFolderOfAKilledRunIsRemoved) {
  const std::string name = "TessarinTemp-1765843200-updater77-app";
  ASSERT_TRUE(testsupport::MakeDirs(master_ + "/" + name + "/lib"));
  ASSERT_TRUE(testsupport::MakeDirs(master_ + "/TessarinTemp-1765843200-9-app"));
  // Shares only the prefix with real temporary folders, and so must survive.
  ASSERT_TRUE(testsupport::MakeDirs(master_ + "/TessarinTemp-notes"));
  ASSERT_TRUE(WriteFile(context_.record_folder + "/temporary-folder", name + "\n"));
  RemoveAbandonedTemporaryFolder(context_);
  EXPECT_FALSE(PathExists(master_ + "/" + name));
  // A launcher's temporary folder lives only while its maker holds the install lock, which the
  // caller holds now: its maker is gone. A name none of our programs makes stays.
  EXPECT_FALSE(PathExists(master_ + "/TessarinTemp-1765843200-9-app"));
  EXPECT_TRUE(PathExists(master_ + "/TessarinTemp-notes"));
  EXPECT_FALSE(PathExists(context_.record_folder + "/temporary-folder"));
  // Without a record (a run killed before it wrote one) the leftovers go all the same.
  ASSERT_TRUE(testsupport::MakeDirs(master_ + "/TessarinTemp-1765843201-updater78-app"));
  // The name form that RetireVersionFolder gives a folder it moves aside, here for process 78 and
  // its first try; one can remain when a run dies while deleting.
  ASSERT_TRUE(testsupport::MakeDirs(master_ + "/TessarinTrash_78_0/unrestricted"));
  RemoveAbandonedTemporaryFolder(context_);
  EXPECT_FALSE(PathExists(master_ + "/TessarinTemp-1765843201-updater78-app"));
  EXPECT_FALSE(PathExists(master_ + "/TessarinTrash_78_0"));
  // A record naming something that is not ours is only forgotten.
  ASSERT_TRUE(WriteFile(context_.record_folder + "/temporary-folder", "Tessarin-App-1-complete\n"));
  RemoveAbandonedTemporaryFolder(context_);
  // Being named in the record is not enough to be deleted: the name must also have the form of a
  // temporary folder.
  EXPECT_TRUE(PathExists(master_ + "/Tessarin-App-1-complete"));
}

}  // namespace
