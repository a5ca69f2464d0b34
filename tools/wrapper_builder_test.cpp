#include "wrapper_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "net/remote_files.h"
#include "support/archive_fixtures.h"
#include "support/test_support.h"
#include "tail_reader.h"

namespace {

using testsupport::MakeDirs;
using testsupport::PathExists;
using testsupport::TempDir;
using testsupport::WriteFile;

const char kPngHead[] = "\x89PNG\r\n\x1a\n rest of the image";

class WrapperBuilder : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeDirs(dir_ / "updater"));
    ASSERT_TRUE(WriteFile(dir_ / "updater/updater.jar", "jar"));
    ASSERT_TRUE(MakeDirs(dir_ / "jre/bin"));
    ASSERT_TRUE(WriteFile(dir_ / "jre/bin/java", "java"));
    ASSERT_TRUE(MakeDirs(dir_ / "app"));
    ASSERT_TRUE(WriteFile(dir_ / "app/app.jar", "app"));
    ASSERT_TRUE(WriteFile(dir_ / "splash.png", std::string(kPngHead, sizeof kPngHead - 1)));
    ASSERT_TRUE(WriteFile(dir_ / "not-a-png", "GIF89a"));
  }

  // An offline wrapper carrying all three components.
  WrapperDescription Offline() {
    WrapperDescription d;
    d.launcher_path = testsupport::LauncherPath();
    d.fields.app_name = "My App";
    d.fields.gu_version = "12";
    d.fields.jre_version = "17";
    d.fields.app_version = "3";
    d.fields.install_type = "perm_user";
    d.updater_folder = dir_ / "updater";
    d.launch_settings = LaunchFileSpec{};
    d.launch_settings->main_class = "com.example.Updater";
    d.jre_folder = dir_ / "jre";
    d.app_folder = dir_ / "app";
    d.splash_png = dir_ / "splash.png";
    d.signing_key = &testsupport::TestSigningKey();
    d.params = {{"jre_name", "jre"}};
    d.lzma_preset = 0;
    return d;
  }

  TempDir dir_;
};

TEST_F(WrapperBuilder, RefusesDescriptionsTheLauncherCouldNotInstall) {
  std::string error;
  ASSERT_TRUE(ValidateWrapperDescription(Offline(), &error)) << error;

  SigningKey public_only;
  struct Case {
    const char* name;
    std::function<void(WrapperDescription&)> change;
  };
  const std::vector<Case> cases = {
      {"no GU version", [](WrapperDescription& d) { d.fields.gu_version = ""; }},
      {"dotted version", [](WrapperDescription& d) { d.fields.gu_version = "1.2"; }},
      {"negative version", [](WrapperDescription& d) { d.fields.app_version = "-1"; }},
      {"version beyond 32 bits",
       [](WrapperDescription& d) { d.fields.jre_version = "2147483648"; }},
      {"unknown install type", [](WrapperDescription& d) { d.fields.install_type = "perm_al"; }},
      {"JRE folder without version", [](WrapperDescription& d) { d.fields.jre_version = ""; }},
      {"app version without folder", [](WrapperDescription& d) { d.app_folder = ""; }},
      {"no JRE name", [](WrapperDescription& d) { d.params.clear(); }},
      {"JRE name with '-'",
       [](WrapperDescription& d) {
         d.params = {{"jre_name", "my-jre"}};
       }},
      {"carried app name with '-'", [](WrapperDescription& d) { d.fields.app_name = "My-App"; }},
      {"app name with '/'",
       [](WrapperDescription& d) {
         d.fields.app_name = "a/b";
         d.app_folder = "";
         d.fields.app_version = "";
       }},
      {"no launch file or settings", [](WrapperDescription& d) { d.launch_settings.reset(); }},
      {"splash not a PNG", [this](WrapperDescription& d) { d.splash_png = dir_ / "not-a-png"; }},
      {"missing cacerts", [this](WrapperDescription& d) { d.cacerts = dir_ / "missing"; }},
      {"no signing key", [](WrapperDescription& d) { d.signing_key = nullptr; }},
      {"public key of another key", [](WrapperDescription& d) { d.fields.public_key = "3082"; }},
      {"preset out of range", [](WrapperDescription& d) { d.lzma_preset = 10; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WrapperDescription d = Offline();
    c.change(d);
    error.clear();
    EXPECT_FALSE(ValidateWrapperDescription(d, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(WrapperBuilder, TailEntriesComeInTheOrderTheLauncherReadsThem) {
  struct Case {
    const char* name;
    bool jre;
    bool app;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases = {
      {"offline",
       true,
       true,
       {"nativesplash.png", "cacerts", "Tessarin-Tessarin-12-archive.p2.l2",
        "Tessarin-Tessarin-version.txt", "Tessarin-jre-17-archive.p2.l2",
        "Tessarin-My App-3-archive.p2.l2", "Tessarin-My App-version.txt"}},
      {"application without JRE",
       false,
       true,
       {"nativesplash.png", "cacerts", "Tessarin-Tessarin-12-archive.p2.l2",
        "Tessarin-Tessarin-version.txt", "Tessarin-My App-3-archive.p2.l2",
        "Tessarin-My App-version.txt"}},
      {"online",
       false,
       false,
       {"nativesplash.png", "cacerts", "Tessarin-Tessarin-12-archive.p2.l2",
        "Tessarin-Tessarin-version.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WrapperDescription d = Offline();
    if (!c.jre) {
      d.jre_folder.clear();
      d.fields.jre_version.clear();
    }
    if (!c.app) {
      d.app_folder.clear();
      d.fields.app_version.clear();
    }
    std::string exe = dir_ / "wrapper";
    std::string error;
    ASSERT_TRUE(BuildWrappedExecutable(d, exe, &error)) << error;

    WrappedExecutableInfo info;
    ASSERT_TRUE(ReadWrappedExecutable(exe, &info, &error)) << error;
    std::vector<std::string> paths;
    for (const TailEntryInfo& entry : info.entries) paths.push_back(entry.path);
    EXPECT_EQ(paths, c.paths);
    EXPECT_EQ(info.entries[1].length, 0u);  // no certificate store: an empty entry
    std::string expected_key;
    ASSERT_TRUE(ExportPublicKeyHex(*d.signing_key, &expected_key, &error));
    EXPECT_EQ(info.fields.public_key, expected_key);
    EXPECT_EQ(info.fields.update_url, kSentinelUpdateUrl);
    EXPECT_EQ(info.params.size(), 1u);
  }
  // Only the executable is left beside it: the parts were made in a private folder.
  EXPECT_EQ(testsupport::ListTree(dir_.path()).find(".parts-"), std::string::npos)
      << testsupport::ListTree(dir_.path());
}

TEST_F(WrapperBuilder, FailedBuildLeavesNoOutput) {
  WrapperDescription d = Offline();
  d.updater_folder = dir_ / "missing";
  std::string error;
  EXPECT_FALSE(BuildWrappedExecutable(d, dir_ / "wrapper", &error));
  EXPECT_NE(error.find("updater folder"), std::string::npos) << error;
  EXPECT_FALSE(PathExists(dir_ / "wrapper"));
}

}  // namespace
