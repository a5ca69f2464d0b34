/*
 * Tests the wrapper build from refused descriptions to the bytes of finished archives. The fixture
 * lays out small updater, JRE and application folders, and Offline() describes a valid wrapper
 * around them; each test starts from that description and changes what it is about. Some tests
 * stop at validation or planning, the others build a real executable and read its tail back.
 * Refusals are checked by the error text and, for builds, by the absence of an output file.
 */
#include "wrapper_builder.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "component_plan.h"
#include "descriptor_writer.h"
#include "launch_file_writer.h"
#include "net/remote_files.h"
#include "support/archive_fixtures.h"
#include "support/pack_fixtures.h"
#include "support/test_support.h"
#include "tail_reader.h"
#include "tail_writer.h"

namespace {

using testsupport::MakeDirs;
using testsupport::PathExists;
using testsupport::TempDir;
using testsupport::WriteFile;

// The eight signature bytes followed by plain text: enough for a check that reads only the
// signature. The hex escape ends at the "P", which is no hex digit. Uses of the array take sizeof
// minus one to leave out the closing NUL.
const char kPngHead[] = "\x89PNG\r\n\x1a\n rest of the image";

// googletest builds a new fixture object for each test, so every test has its own dir_ and files
// that one test adds do not reach another.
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
    // Six bytes, fewer than a PNG signature, so CheckPng refuses the file on the byte count alone.
    ASSERT_TRUE(WriteFile(dir_ / "not-a-png", "GIF89a"));
  }

  // An offline wrapper carrying all three components.
  WrapperDescription Offline() {
    // Has to stay valid as a whole, because the refusal tests rely on their own change being the
    // only thing wrong. The public key, update URL and certificate store are left empty on
    // purpose, which the tail test uses to see the defaults.
    WrapperDescription d;
    d.launcher_path = testsupport::LauncherPath();
    d.fields.app_name = "My App";
    d.fields.gu_version = "12";
    d.fields.jre_version = "17";
    d.fields.app_version = "3";
    d.fields.install_type = "perm_user";
    d.updater_folder = dir_ / "updater";
    // The updater folder holds only updater.jar, so without these settings validation would refuse
    // it for lacking a launch file.
    d.launch_settings = LaunchFileSpec{};
    d.launch_settings->main_class = "com.example.Updater";
    d.jre_folder = dir_ / "jre";
    d.app_folder = dir_ / "app";
    d.splash_png = dir_ / "splash.png";
    // The description stores only a pointer, so the key has to outlive it.
    d.signing_key = &testsupport::TestSigningKey();
    // Supplies the JRE's name, without which a description with a JRE folder is refused.
    d.params = {{"jre_name", "jre"}};
    // The lowest preset that validation accepts, and the fastest for LZMA.
    d.lzma_preset = 0;
    return d;
  }

  TempDir dir_;
};

TEST_F(WrapperBuilder, RefusesDescriptionsTheLauncherCouldNotInstall) {
  std::string error;
  // The unchanged description has to pass first; otherwise the refusals below would prove nothing
  // about the changes.
  ASSERT_TRUE(ValidateWrapperDescription(Offline(), &error)) << error;

  SigningKey public_only;
  struct Case {
    const char* name;
    std::function<void(WrapperDescription&)> change;
  };
  // Each change breaks a single rule. "2147483648" has ten digits and is one above the signed
  // 32-bit maximum, so only the range test can refuse it, while "-1" and "1.2" fail as not being
  // plain digits. Clearing just the folder or just the version breaks the rule that the two go
  // together.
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
         // The folder would be "Tessarin-my-jre-17-complete", and the text between its first two
         // "-" is "my", not the JRE's name.
         d.params = {{"jre_name", "my-jre"}};
       }},
      {"carried app name with '-'", [](WrapperDescription& d) { d.fields.app_name = "My-App"; }},
      {"app name with '/'",
       [](WrapperDescription& d) {
         // Folder and version are cleared together, so the pairing rule holds and the stricter
         // name check for carried applications is not reached. A "/" has to be refused even then.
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
    // A new description for each case keeps one change from hiding behind another.
    WrapperDescription d = Offline();
    c.change(d);
    // Emptied so that the check below sees a message from this case and not one left by the case
    // before.
    error.clear();
    EXPECT_FALSE(ValidateWrapperDescription(d, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(WrapperBuilder, TailEntriesComeInTheOrderTheLauncherReadsThem) {
  // The two flags say which optional components stay in the description; paths is the complete
  // list expected in the tail, in order.
  struct Case {
    const char* name;
    bool jre;
    bool app;
    std::vector<std::string> paths;
  };
  // The full wrapper has seven entries: splash image, certificate store, archive and version file
  // of the updater, the JRE's archive alone, then archive and version file of the application.
  // Without the JRE six remain, and without both components four.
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
    // Folder and version have to go together, or validation would refuse the description.
    if (!c.jre) {
      d.jre_folder.clear();
      d.fields.jre_version.clear();
    }
    if (!c.app) {
      d.app_folder.clear();
      d.fields.app_version.clear();
    }
    // The same path serves all cases, so the second and third build also replace an existing
    // executable.
    std::string exe = dir_ / "wrapper";
    std::string error;
    ASSERT_TRUE(BuildWrappedExecutable(d, exe, &error)) << error;

    WrappedExecutableInfo info;
    ASSERT_TRUE(ReadWrappedExecutable(exe, &info, &error)) << error;
    std::vector<std::string> paths;
    // The order is kept as read, since the comparison is about the sequence and not only the set
    // of names.
    for (const TailEntryInfo& entry : info.entries) paths.push_back(entry.path);
    EXPECT_EQ(paths, c.paths);
    EXPECT_EQ(info.entries[1].length, 0u);  // no certificate store: an empty entry
    std::string expected_key;
    ASSERT_TRUE(ExportPublicKeyHex(*d.signing_key, &expected_key, &error));
    // Offline() leaves the public key empty, so this value can only have been filled in from the
    // signing key.
    EXPECT_EQ(info.fields.public_key, expected_key);
    EXPECT_EQ(info.fields.update_url, kSentinelUpdateUrl);
    // The "jre_name" property is written in all three cases, also when no JRE is carried.
    EXPECT_EQ(info.params.size(), 1u);
  }
  // Only the executable is left beside it: the parts were made in a private folder.
  EXPECT_EQ(testsupport::ListTree(dir_.path()).find(".parts-"), std::string::npos)
      << testsupport::ListTree(dir_.path());
}

// The missing folder is found by validation, when the work folder already exists but nothing has
// been packed.
TEST_F(WrapperBuilder, FailedBuildLeavesNoOutput) {
  WrapperDescription d = Offline();
  d.updater_folder = dir_ / "missing";
  std::string error;
  EXPECT_FALSE(BuildWrappedExecutable(d, dir_ / "wrapper", &error));
  EXPECT_NE(error.find("updater folder"), std::string::npos) << error;
  EXPECT_FALSE(PathExists(dir_ / "wrapper"));
}

// Follows files that an archive cannot carry as they are, namely executable bits and empty files,
// from the folders through the warnings to the descriptors, and then repeats the build with strict
// set.
TEST_F(WrapperBuilder, ArchivesCarryDescriptorsAndEveryFileTheyLose) {
  ASSERT_TRUE(MakeDirs(dir_ / "app/bin"));
  ASSERT_TRUE(WriteFile(dir_ / "app/bin/helper.sh", "#!/bin/sh\necho hi\n", 0755));
  ASSERT_TRUE(WriteFile(dir_ / "app/placeholder", ""));
  ASSERT_TRUE(WriteFile(dir_ / "updater/run-me", "#!/bin/sh\n", 0700));
  // Written again over the fixture's file, this time with the executable bit, which must not lead
  // to a warning because it lies in the JRE's bin folder. The extra.sh below lies outside it and
  // does.
  ASSERT_TRUE(WriteFile(dir_ / "jre/bin/java", "java", 0755));
  ASSERT_TRUE(WriteFile(dir_ / "jre/extra.sh", "#!/bin/sh\n", 0755));
  ASSERT_TRUE(WriteFile(dir_ / "icon.png", std::string(kPngHead, sizeof kPngHead - 1)));
  WrapperDescription d = Offline();
  // The values are the main class, the class path and the JVM options, and they reappear in that
  // order in the application's descriptor below.
  d.app_settings = AppSettings{"hello.Hello", {"app.jar"}, {"-Xmx64m"}};
  d.icon = dir_ / "icon.png";
  d.menu_name = "Hello Demo";
  std::vector<std::string> warnings;
  d.warn = [&warnings](const std::string& w) { warnings.push_back(w); };
  std::string exe = dir_ / "wrapper";
  std::string error;
  ASSERT_TRUE(BuildWrappedExecutable(d, exe, &error)) << error;

  // Only what nothing restores is named: the JRE's own programs and the application's and the
  // updater's executables get their bit back.
  ASSERT_EQ(warnings.size(), 2u);
  // Cut off before " is", so that only the component label and the path are compared and the
  // explanation may be reworded.
  EXPECT_EQ(warnings[0].substr(0, warnings[0].find(" is")), "JRE: " + dir_ / "jre/extra.sh");
  EXPECT_EQ(warnings[1], "application: " + dir_ / "app/placeholder" +
                             " is empty: it will not be installed (archives skip empty files)");

  auto app = packtest::ArchiveFiles(packtest::TailEntryBytes(exe, "Tessarin-My App-3-archive.p2.l2"));
  // Compared from "format=" on, so text in front of the first setting does not matter. The helper
  // script comes back as an "executable" line, which preserves the bit that the archive loses.
  EXPECT_EQ(app["TessarinDescriptor"].substr(app["TessarinDescriptor"].find("format=")),
            "format=1\nmain_class=hello.Hello\nclass_path=app.jar\njvm_option=-Xmx64m\n"
            "executable=bin/helper.sh\n");
  auto updater =
      packtest::ArchiveFiles(packtest::TailEntryBytes(exe, "Tessarin-Tessarin-12-archive.p2.l2"));
  // No window class was configured, so "hello-Hello" is derived from the main class "hello.Hello".
  // The icon is named as stored in the archive, not as the source file was called.
  EXPECT_EQ(updater["TessarinDescriptor"].substr(updater["TessarinDescriptor"].find("format=")),
            "format=1\nmenu_entry=1\nmenu_name=Hello Demo\nmenu_icon=TessarinIcon.png\n"
            "menu_wm_class=hello-Hello\nexecutable=run-me\n");
  EXPECT_EQ(updater["TessarinIcon.png"], testsupport::ReadFile(dir_ / "icon.png"));
  // The updater folder has no launch file of its own, so this one was generated from the launch
  // settings.
  EXPECT_TRUE(updater.count("TessarinLaunch"));
  auto jre = packtest::ArchiveFiles(packtest::TailEntryBytes(exe, "Tessarin-jre-17-archive.p2.l2"));
  EXPECT_FALSE(jre.count("TessarinDescriptor"));
  // One form of version file, here as on the update server.
  EXPECT_EQ(packtest::TailEntryBytes(exe, "Tessarin-Tessarin-version.txt"), "12\n");
  EXPECT_EQ(packtest::TailEntryBytes(exe, "Tessarin-My App-version.txt"), "3\n");

  d.strict = true;
  // Emptied so that the count below covers the strict build alone: it still reports both warnings
  // and then fails because of them.
  warnings.clear();
  EXPECT_FALSE(BuildWrappedExecutable(d, dir_ / "strict", &error));
  EXPECT_EQ(warnings.size(), 2u);
  EXPECT_NE(error.find("--strict: 2 files do not install as it is"), std::string::npos) << error;
  EXPECT_FALSE(PathExists(dir_ / "strict"));
}

TEST_F(WrapperBuilder, BundlesTheReferenceUpdaterWithItsLaunchFileAndDescriptor) {
  const std::string reference = dir_ / "reference-updater";
  ASSERT_TRUE(MakeDirs(reference));
  ASSERT_TRUE(WriteFile(reference + "/tessarin-updater.jar", "entry point jar"));
  ASSERT_TRUE(WriteFile(reference + "/tessarin-updater", "native updater", 0755));
  // Lies beside the two reference files but is named by neither path, so it must not turn up in
  // the archive.
  ASSERT_TRUE(WriteFile(reference + "/build-leftover.o", "not packed"));
  WrapperDescription d = Offline();
  // An empty updater folder is what selects the reference updater. The launch settings go too, so
  // the launch file found below can only come from the builder.
  d.updater_folder.clear();
  d.launch_settings.reset();
  d.reference_updater_jar = reference + "/tessarin-updater.jar";
  d.reference_updater_program = reference + "/tessarin-updater";
  d.app_settings = AppSettings{"hello.Hello", {"app.jar"}, {}};
  std::string exe = dir_ / "wrapper";
  std::string error;
  ASSERT_TRUE(BuildWrappedExecutable(d, exe, &error)) << error;
  auto updater =
      packtest::ArchiveFiles(packtest::TailEntryBytes(exe, "Tessarin-Tessarin-12-archive.p2.l2"));
  std::vector<std::string> names;
  for (const auto& [path, data] : updater) names.push_back(path);
  // The two named files and the two generated ones are the whole archive; the comparison also
  // fails if the leftover object file slipped in.
  EXPECT_EQ(names, (std::vector<std::string>{"TessarinDescriptor", "TessarinLaunch",
                                             "tessarin-updater", "tessarin-updater.jar"}));
  EXPECT_EQ(updater["tessarin-updater"], "native updater");
  // The expected file is put together field by field and encoded, then compared as a whole, so a
  // change to the launch settings used for the reference updater has to be repeated here.
  LaunchFileSpec launch;
  launch.version = 6;
  launch.main_class = "tessarin.updater.Main";
  launch.app_name = "My App";
  launch.class_path = {"tessarin-updater.jar"};
  launch.app_jvm_options = {"-Djava.system.class.loader=tessarin.updater.ApplicationClassLoader",
                            "-XX:-PrintWarnings"};
  EXPECT_EQ(updater["TessarinLaunch"], EncodeLaunchFile(launch));
  // The line breaks on both sides make this match a whole line; without the closing one, an entry
  // for "tessarin-updater.jar" would match too.
  EXPECT_NE(updater["TessarinDescriptor"].find("\nexecutable=tessarin-updater\n"),
            std::string::npos)
      << updater["TessarinDescriptor"];
  // The staged links went with the build's private folder.
  EXPECT_EQ(testsupport::ListTree(dir_.path()).find(".parts-"), std::string::npos);
}

// The window class the menu entry names: the configured one (which the application's descriptor
// carries too, for the entry point to give its windows), else the one the JDK derives from the
// [app] main class, else none (a vendor's own updater starts what it likes).
TEST_F(WrapperBuilder, TheMenuEntrysWindowClassIsConfiguredOrDerivedFromTheMainClass) {
  // configured goes into the description's menu details; the last two fields are what the
  // updater's and the application's descriptors should then name.
  struct Case {
    const char* name;
    std::optional<AppSettings> app;
    std::string configured;
    std::string menu_wm_class;
    std::string app_wm_class;
  };
  // A derived class turns "org.acme.Edit" into "org-acme-Edit" and appears in the menu entry
  // alone, while a configured one appears in both descriptors. With neither settings nor a
  // configured class, both stay empty.
  const std::vector<Case> cases = {
      {"derived", AppSettings{"org.acme.Edit", {"app.jar"}, {}}, "", "org-acme-Edit", ""},
      {"configured", AppSettings{"org.acme.Edit", {"app.jar"}, {}}, "acme", "acme", "acme"},
      {"vendor's updater", std::nullopt, "", "", ""},
      {"vendor's updater, configured", std::nullopt, "acme", "acme", "acme"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WrapperDescription d = Offline();
    d.app_settings = c.app;
    d.menu_details.wm_class = c.configured;
    std::vector<PlannedComponent> plan;
    std::vector<std::string> warnings;
    std::string error;
    // Planning is enough here, as the generated descriptors are already in memory in each
    // component's extra_files; nothing is packed.
    ASSERT_TRUE(PlanComponents(d, dir_.path(), &plan, &warnings, &error)) << error;
    // The updater comes first and the application last, which the use of front and back below
    // depends on.
    ASSERT_EQ(plan.size(), 3u);
    // Both start out empty, so a component without a descriptor file compares as having no window
    // class.
    ComponentDescriptor updater;
    ComponentDescriptor app;
    for (const auto& [component, read] :
         {std::pair{&plan.front(), &updater}, std::pair{&plan.back(), &app}}) {
      for (const TailEntry& file : component->extra_files) {
        if (file.path == kDescriptorFileName) {
          ASSERT_TRUE(ParseComponentDescriptor(file.data, read, &error)) << error;
        }
      }
    }
    EXPECT_EQ(updater.menu_wm_class, c.menu_wm_class);
    EXPECT_EQ(app.wm_class, c.app_wm_class);
  }
}

TEST_F(WrapperBuilder, RefusesMarkersInTheTailAndFilesTheToolWrites) {
  // The file begins with a valid signature, so it passes the PNG check and is refused for the
  // marker behind it.
  ASSERT_TRUE(WriteFile(dir_ / "marked.png", std::string(kPngHead, sizeof kPngHead - 1) +
                                                 ParamsMarkerBytes()));
  ASSERT_TRUE(WriteFile(dir_ / "marked-store", "store" + TailMarkerBytes()));
  // The whole image is just the first five bytes of the tail marker, so it ends in an incomplete
  // marker rather than holding a full one.
  ASSERT_TRUE(WriteFile(dir_ / "short-image", TailMarkerBytes().substr(0, 5)));
  // message is a part of the expected error, which shows that the intended check refused the build
  // and not some other one.
  struct Case {
    const char* name;
    std::function<void(WrapperDescription&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"splash with the Params marker",
       [this](WrapperDescription& d) { d.splash_png = dir_ / "marked.png"; },
       "the splash image " + dir_ / "marked.png" + " holds the Params marker"},
      {"certificate store with the tail marker",
       [this](WrapperDescription& d) { d.cacerts = dir_ / "marked-store"; },
       "the certificate store " + dir_ / "marked-store" + " holds the tail marker"},
      {"static field with the Params marker",
       [](WrapperDescription& d) { d.fields.silent_parameter = "-" + ParamsMarkerBytes(); },
       "the static field \"Silent Parameter\" holds the Params marker"},
      {"launcher image ending in the tail marker's start",
       [this](WrapperDescription& d) { d.launcher_path = dir_ / "short-image"; },
       "ends in the first 5 bytes of the tail marker"},
      {"application folder with its own descriptor",
       [this](WrapperDescription&) {
         // This case changes the application folder instead of the description. The expected text
         // is the one WritePlainArchive gives when an extra file's name is already taken in the
         // folder.
         ASSERT_TRUE(WriteFile(dir_ / "app/TessarinDescriptor", "format=1\n"));
       },
       "holds its own TessarinDescriptor, which the packing tool writes"},
      {"class path entry missing from the application",
       [](WrapperDescription& d) { d.app_settings = AppSettings{"a.B", {"missing.jar"}, {}}; },
       "the class path entry missing.jar is not in the application folder"},
      {"icon that is not a PNG", [this](WrapperDescription& d) { d.icon = dir_ / "not-a-png"; },
       "the menu icon " + dir_ / "not-a-png" + " is not a PNG file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WrapperDescription d = Offline();
    c.change(d);
    std::string error;
    EXPECT_FALSE(BuildWrappedExecutable(d, dir_ / "refused", &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_FALSE(PathExists(dir_ / "refused"));
    // Removes the descriptor that one case adds, so that the later cases do not fail because of
    // it. In the other cases there is no such file, and the failing unlink is ignored.
    unlink((dir_ / "app/TessarinDescriptor").c_str());
  }
}

}  // namespace
