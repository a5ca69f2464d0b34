// The native updater against a hostile update server, and over HTTPS. One install (made by a real
// wrapped executable, as a throwaway user) meets one attack per row of a table, in order: nginx
// serves the files each row prepares (the project's own server only for an archive that never
// ends). Each row says what was installed, what the next start runs and the line the updater's
// log must hold. HTTPS: nginx with certificates of a certificate authority made in the test, which
// only the updater's own process sees in the system's bundle (a private mount namespace).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/archive_fixtures.h"
#include "support/http_server.h"
#include "support/native_updater_fixture.h"
#include "support/online_fixtures.h"
#include "support/test_ca.h"
#include "support/test_support.h"
#include "support/updater_fixtures.h"
#include "trust/key_rotation.h"
#include "trust/update_metadata.h"
#include "update_files.h"
#include "updater/update_trust.h"

namespace {

using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::WriteFile;
using updatertest::Contains;
using updatertest::kApp;

constexpr int64_t kDay = 24 * 3600;

const SigningKey& OldKey() { return testsupport::TestSigningKey(); }
const SigningKey& NewKey() { return testsupport::OtherTestSigningKey(1); }
const SigningKey& StrangerKey() { return testsupport::OtherTestSigningKey(2); }

int64_t Now() { return static_cast<int64_t>(time(nullptr)); }

class UpdateSecurity : public updatertest::NativeUpdater {
 protected:
  // The server as each row starts: the installed updater and JRE named as current, signed by key.
  void ResetServer(const SigningKey& key) {
    testsupport::RemoveTree(server_root_);
    ASSERT_TRUE(testsupport::MakeDirs(server_root_));
    std::string error;
    ASSERT_TRUE(updatertest::PublishMetadataOnly(server_root_, "Tessarin", "5", &error, &key))
        << error;
    ASSERT_TRUE(updatertest::PublishMetadataOnly(server_root_, "jre", "1", &error, &key)) << error;
  }

  void PublishApp(const std::string& version, const updatertest::PublishSpec& spec = {}) {
    std::string error;
    ASSERT_TRUE(updatertest::Publish(server_root_, kApp, version, *suite_ / ("app-" + version),
                                     spec, &error))
        << error;
  }

  std::string ServerFile(const std::string& name) const { return server_root_ + "/" + name; }
  std::string AppArchive(const std::string& version) const {
    return ServerFile(ArchiveFileName(kApp, version));
  }
  std::string AppMetadata() const { return ServerFile(MetadataFileName(kApp)); }

  // The application version the next start runs: the newest installed one.
  std::string Newest() {
    int newest = -1;
    for (const std::string& name : updatertest::VersionNames(master_)) {
      const std::string prefix = "Tessarin-" + kApp + "-";
      if (name.rfind(prefix, 0) == 0) newest = std::max(newest, atoi(name.c_str() + prefix.size()));
    }
    return std::to_string(newest);
  }

  // A copy of the launch properties whose update URL is url, readable by the install's user.
  std::string PropertiesFor(const std::string& properties, const std::string& url) {
    const std::string copy = user_.home() + "/properties-" + std::to_string(++copies_);
    EXPECT_TRUE(WriteFile(copy, ReadFile(properties)));
    EXPECT_TRUE(updatertest::AppendLaunchProperty(copy, "tsstat_update_url", url));
    testsupport::ChownTree(user_.home(), user_.uid(), user_.gid());
    return copy;
  }

  int copies_ = 0;
};

// A rotation statement from one key to another with only the old key's signature.
std::string OneSignatureStatement(int64_t n, const SigningKey& from, const SigningKey& to) {
  std::string text, error;
  EXPECT_TRUE(MakeRotationFile(n, from, to, Now(), &text, &error)) << error;
  return text.substr(0, text.find("new_key_signature="));
}

TEST_F(UpdateSecurity, HostileServerInstallsNothingButValidRotationsAndUpdates) {
  ASSERT_TRUE(updatertest::MakeAppVersion(*suite_ / "app-4", "4"));
  StartNginx();
  const std::string properties = Install("0");
  // The starting point: version 2, published and installed as it should be.
  ResetServer(OldKey());
  PublishApp("2");
  RunResult r = Update(properties);
  ASSERT_EQ(r.exit_status, 0) << r.out << LastLog();
  ASSERT_EQ(Newest(), "2");
  const std::string app2_archive = ReadFile(AppArchive("2"));

  // The loopback server for the row whose archive never ends.
  testsupport::HttpServer endless(server_root_);
  ASSERT_TRUE(endless.ok());
  const std::string endless_properties = PropertiesFor(properties, endless.url());
  testsupport::HttpFault keeps_sending;
  keeps_sending.kind = testsupport::HttpFault::kEndless;
  keeps_sending.path_contains = "-archive.p2.l2";
  keeps_sending.times = -1;
  endless.AddFault(keeps_sending);

  struct Row {
    const char* attack;
    std::function<void()> arrange;
    bool use_endless_server;
    std::string installed;  // the version installed by the row; "" for none
    std::string runs;       // what the next start runs
    std::string log;        // a line (or its start) the updater's log must hold
  };
  const std::string refused = "[Updater] Update of the application " + kApp + " refused ";
  const std::vector<Row> rows = {
      {"an old signed archive under a new version number",
       [&] {
         ResetServer(OldKey());
         PublishApp("2");
         ASSERT_TRUE(onlinetest::WriteServerVersionFile(server_root_, kApp, "3\n"));
         ASSERT_TRUE(WriteFile(AppArchive("3"), app2_archive));
       },
       false, "", "2", "[Updater] The application is current (installed 2, server 2)"},
      {"another component's metadata",
       [&] {
         ResetServer(OldKey());
         ASSERT_TRUE(WriteFile(AppMetadata(), ReadFile(ServerFile(MetadataFileName("jre")))));
       },
       false, "", "2", refused + "(component check)"},
      {"an expired metadata file",
       [&] {
         ResetServer(OldKey());
         updatertest::PublishSpec spec;
         spec.signed_at = Now() - 40 * kDay;
         PublishApp("3", spec);
       },
       false, "", "2", refused + "(expiry check)"},
      {"a replayed older metadata file",
       [&] {
         ResetServer(OldKey());
         std::string error;
         ASSERT_TRUE(updatertest::PublishMetadataOnly(server_root_, kApp, "1", &error)) << error;
       },
       false, "", "2", refused + "(rollback check): version 1 is lower than version 2"},
      {"a stale copy of the current metadata",
       [&] {
         ResetServer(OldKey());
         updatertest::PublishSpec spec;
         spec.signed_at = Now() - 3 * kDay;
         PublishApp("2", spec);
       },
       false, "", "2", refused + "(replay check)"},
      {"a metadata file signed by another key",
       [&] {
         ResetServer(OldKey());
         updatertest::PublishSpec spec;
         spec.key = &StrangerKey();
         PublishApp("3", spec);
       },
       false, "", "2", refused + "(signature check)"},
      {"another component's archive under the signed name",
       [&] {
         ResetServer(OldKey());
         PublishApp("3");
         std::string error;
         testsupport::TempDir other;
         ASSERT_TRUE(onlinetest::WriteServerArchive(other.path(), "Tessarin", "6",
                                                    *suite_ / "updater-6", OldKey(), &error));
         ASSERT_TRUE(WriteFile(AppArchive("3"), ReadFile(other / ArchiveFileName("Tessarin", "6"))));
       },
       false, "", "2", refused + "(size check)"},
      {"a changed archive of the signed size",
       [&] {
         ResetServer(OldKey());
         PublishApp("3");
         std::string bytes = ReadFile(AppArchive("3"));
         bytes[bytes.size() / 2] ^= 0x20;
         ASSERT_TRUE(WriteFile(AppArchive("3"), bytes));
       },
       false, "", "2", refused + "(digest check)"},
      {"an archive longer than its signed size (the server keeps sending)",
       [&] {
         ResetServer(OldKey());
         PublishApp("3");
       },
       true, "", "2", refused + "(size check): the server sent more than the signed"},
      {"a truncated archive",
       [&] {
         ResetServer(OldKey());
         PublishApp("3");
         const std::string bytes = ReadFile(AppArchive("3"));
         ASSERT_TRUE(WriteFile(AppArchive("3"), bytes.substr(0, bytes.size() / 2)));
       },
       false, "", "2", refused + "(size check): the archive has"},
      {"a rotation statement with one signature",
       [&] {
         ResetServer(NewKey());
         updatertest::PublishSpec spec;
         spec.key = &NewKey();
         PublishApp("3", spec);
         ASSERT_TRUE(WriteFile(ServerFile(RotationFileName(1)),
                               OneSignatureStatement(1, OldKey(), NewKey())));
       },
       false, "", "2", "[Updater] Refused key rotation statement 1 (key rotation check)"},
      {"a valid rotation followed by an update signed with the new key",
       [&] {
         ResetServer(NewKey());
         updatertest::PublishSpec spec;
         spec.key = &NewKey();
         PublishApp("3", spec);
         std::string statement, error;
         ASSERT_TRUE(MakeRotationFile(1, OldKey(), NewKey(), Now(), &statement, &error)) << error;
         ASSERT_TRUE(WriteFile(ServerFile(RotationFileName(1)), statement));
       },
       false, "3", "3", "[Updater] Key rotation statement 1: key "},
      {"an old-key update after the rotation",
       [&] {
         const std::string statement = ReadFile(ServerFile(RotationFileName(1)));
         ResetServer(NewKey());
         ASSERT_TRUE(WriteFile(ServerFile(RotationFileName(1)), statement));
         PublishApp("4");  // signed by the old key, archive and metadata
       },
       false, "", "3", refused + "(signature check)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.attack);
    row.arrange();
    const std::vector<std::string> before = updatertest::VersionNames(master_);
    r = Update(row.use_endless_server ? endless_properties : properties);
    const std::string log = LastLog();
    EXPECT_TRUE(Contains(log, row.log)) << log;
    if (row.installed.empty()) {
      EXPECT_EQ(updatertest::VersionNames(master_), before);
    } else {
      EXPECT_TRUE(PathExists(Folder(kApp, row.installed))) << log;
      EXPECT_TRUE(Contains(log, "[Updater] Installed " + Folder(kApp, row.installed))) << log;
    }
    EXPECT_EQ(Newest(), row.runs);
    updatertest::NativeUpdater::ExpectNoTemporaryFolder();
    EXPECT_FALSE(PathExists(master_ + "/TSApps/updater/archive-download-application.p2.l2"));
  }
  // The install trusts the new key from now on.
  TrustState trust;
  std::string error;
  ASSERT_TRUE(LoadTrustState(master_ + "/TSApps/updater", "", &trust, &error)) << error;
  TrustKey new_key;
  ASSERT_TRUE(PublicTrustKey(NewKey(), &new_key, &error));
  EXPECT_TRUE(trust.key.SameKey(new_key));
  EXPECT_EQ(trust.rotation, 1);
}

TEST_F(UpdateSecurity, HttpsInstallsOnlyFromACertificateTheSystemTrustsForThatHost) {
  StartNginx();
  const std::string properties = Install("0");
  ResetServer(OldKey());
  PublishApp("2");
  nginx_->Stop();

  testsupport::TestCertificateAuthority ca;
  testsupport::TestCertificateAuthority stranger("Stranger CA");
  ASSERT_TRUE(ca.ok()) << ca.error();
  ASSERT_TRUE(stranger.ok()) << stranger.error();
  std::string bundle;
  ASSERT_TRUE(ca.WriteBundle(&bundle)) << ca.error();
  chmod(bundle.c_str(), 0644);
  testsupport::ServerCertificate trusted, untrusted, other_host, expired;
  ASSERT_TRUE(ca.Issue("IP:127.0.0.1", &trusted)) << ca.error();
  ASSERT_TRUE(stranger.Issue("IP:127.0.0.1", &untrusted)) << stranger.error();
  ASSERT_TRUE(ca.Issue("DNS:updates.example.test", &other_host)) << ca.error();
  ASSERT_TRUE(ca.Issue("IP:127.0.0.1", &expired, "20200101000000Z", "20210101000000Z"))
      << ca.error();

  struct Row {
    const char* certificate;
    const testsupport::ServerCertificate* served;
    bool installs;
  } rows[] = {
      {"signed by an authority the system does not trust", &untrusted, false},
      {"for another host name", &other_host, false},
      {"expired", &expired, false},
      {"trusted, for this host", &trusted, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.certificate);
    testsupport::NginxOptions tls;
    tls.tls_certificate = row.served->certificate;
    tls.tls_key = row.served->key;
    testsupport::NginxServer server(server_root_, tls);
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_EQ(server.url().rfind("https://127.0.0.1:", 0), 0u) << server.url();
    testsupport::RunOptions options = UserOptions();
    // The authority joins the bundle libcurl reads, for the updater's process alone.
    options.bind_mounts = {{bundle, testsupport::kSystemCaBundle}};
    const std::vector<std::string> before = updatertest::VersionNames(master_);
    RunResult r = updatertest::RunUpdater(Folder("Tessarin", "5") + "/tessarin-updater",
                                          PropertiesFor(properties, server.url()), options);
    const std::string log = LastLog();
    if (row.installs) {
      EXPECT_EQ(r.exit_status, 0) << r.out << log;
      EXPECT_TRUE(PathExists(Folder(kApp, "2"))) << log;
    } else {
      EXPECT_EQ(r.exit_status, 1) << r.out;
      EXPECT_EQ(updatertest::VersionNames(master_), before);
      // The first request (the next key rotation statement) fails the certificate check.
      EXPECT_TRUE(Contains(log, "[Updater] Unable to read key rotation statement 1: ")) << log;
    }
  }
  // The machine's own bundle never held the test authority.
  EXPECT_FALSE(Contains(ReadFile(testsupport::kSystemCaBundle), ReadFile(ca.certificate())));
}

}  // namespace
