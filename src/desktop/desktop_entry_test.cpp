/*
 * Checks the menu entry functions against tables of inputs with their expected strings. The
 * entry's text is tested in two ways: the freedesktop validator runs on it as a separate process,
 * and single keys are picked out with MainGroupValue or read back with MadeFoldersOfEntry. The two
 * tests that need the validator skip themselves where it is missing; the others run without it.
 * Each test builds its own input, so they can run in any order.
 */
#include "desktop/desktop_entry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/offline_fixtures.h"
#include "support/test_support.h"

namespace {

// The ids are spelled out rather than computed, so a change in the mapping shows up here. Escaping
// works on bytes: the accented letter is two bytes in UTF-8 and gives two escapes, "_c3_a9".
TEST(DesktopFileId, IsAStableValidNameThatNeverJoinsTwoApplications) {
  struct Case {
    std::string app;
    std::string id;
  } cases[] = {
      {"HelloDemo", "tessarin.HelloDemo"},
      {"Hello Demo", "tessarin.Hello_20Demo"},
      {"Hello_Demo", "tessarin.Hello_5fDemo"},  // "_" is escaped too, so no two names meet
      {"Hello.Demo", "tessarin.Hello_2eDemo"},
      {"2048", "tessarin._2048"},  // an element may not start with a digit
      {"", "tessarin._"},
      {"Caf\xc3\xa9", "tessarin.Caf_c3_a9"},
  };
  std::set<std::string> ids;
  for (const Case& c : cases) {
    EXPECT_EQ(DesktopFileId(c.app), c.id) << c.app;
    ids.insert(DesktopFileId(c.app));
  }
  // The set is as large as the table only if no two of these cases share an id.
  EXPECT_EQ(ids.size(), std::size(cases));
  // A long name gets a digest: still distinct, still short enough for a file name.
  std::string long_a(300, 'a');
  std::string long_b = long_a + "b";
  EXPECT_NE(DesktopFileId(long_a), DesktopFileId(long_b));
  // With its 9-byte prefix the plain id would take 309 bytes, over the limit of 200. The digest
  // form takes 13 + 64 = 77.
  EXPECT_EQ(DesktopFileId(long_a).rfind("tessarin.app_", 0), 0u);
  EXPECT_LE(DesktopFileId(long_a).size(), 200u);
}

// Each entry is checked by the freedesktop validator itself, with names and paths that need
// every kind of escaping.
TEST(DesktopEntryText, PassesDesktopFileValidateWithAwkwardNamesAndPaths) {
  if (access("/usr/bin/desktop-file-validate", X_OK) != 0) {
    GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
  }
  testsupport::TempDir dir;
  // Between them the names hold the characters that Exec quoting treats specially (quote, dollar,
  // backtick, backslash, percent), the list separator, multi-byte text and broken UTF-8. The last
  // path leaves out the name's tab, because a control character in a path is refused.
  struct Case {
    std::string name;
    std::string master;
  } cases[] = {
      {"Hello Demo", "/home/ann/.Tessarin/Tessarin-Hello Demo"},
      {"Quote \"$HOME\" `x` 100%", "/opt/Tessarin-Quote \"$HOME\" `x` 100%"},
      {"Back\\slash; semi=colon", "/opt/Tessarin-Back\\slash; semi=colon"},
      {"Caf\xc3\xa9 \xe2\x98\x95", "/opt/Tessarin-Caf\xc3\xa9 \xe2\x98\x95"},
      {"Broken \xff\xfe UTF-8\tand tab", "/opt/Tessarin-Broken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopEntrySpec spec;
    spec.name = c.name;
    spec.master_folder = c.master;
    spec.launcher_path = c.master + "/TessarinLauncher";
    spec.icon_name = DesktopFileId(c.name);
    spec.start_switch = "-s";
    spec.uninstall_switch = "--tessarin-uninstall";
    std::string text;
    std::string error;
    ASSERT_TRUE(DesktopEntryText(spec, &text, &error)) << error;
    const std::string path = dir / (DesktopFileId(c.name) + ".desktop");
    ASSERT_TRUE(testsupport::WriteFile(path, text));
    testsupport::RunResult r = testsupport::RunProcess({"/usr/bin/desktop-file-validate", path});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err << text;
    // The validator can print warnings and still exit with 0, so its output has to be empty as
    // well.
    EXPECT_EQ(r.out + r.err, "") << text;
    // The line breaks at both ends make this match a whole line, not a part of one.
    EXPECT_NE(text.find("\nX-Tessarin-Master-Folder=" + EscapeDesktopValue(c.master) + "\n"),
              std::string::npos);
  }
}

// The value of key in the entry's main group, "" when absent.
std::string MainGroupValue(const std::string& text, const std::string& key) {
  for (const std::string& line : testsupport::SplitLines(text)) {
    // Stops at the action's group, which has Name and Exec keys of its own; without this a key
    // missing from the main group could be answered from there.
    if (line.rfind("[Desktop Action", 0) == 0) break;
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return "";
}

// The details a build may give, in the combinations that change the entry's shape; each entry
// passes desktop-file-validate without a word.
TEST(DesktopEntryText, DetailsGiveTheirKeysAndTheExecFieldCode) {
  if (access("/usr/bin/desktop-file-validate", X_OK) != 0) {
    GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
  }
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    MenuDetails details;
    // What the file should hold after escaping; exec_tail is the part of Exec behind the quoted
    // launcher path.
    std::string categories, comment, keywords, mime_types, wm_class, exec_tail;
  };
  // The same ";" is treated in two ways: in a keyword it becomes "\;" because it separates list
  // items, in the comment it stays. File types alone give %F, while one x-scheme-handler type
  // turns the code into %U even with text/html beside it.
  const std::vector<Case> cases = {
      {"none: today's entry", {}, "Utility;", "", "", "", "", "-s"},
      {"an editor of files",
       {{"Development", "IDE", "X-Acme"},
        "Edit text; \"quote\" and back\\slash",
        {"text", "editor; code", "caf\xc3\xa9"},
        {"text/plain", "text/x-java"},
        "org-acme-Edit"},
       "Development;IDE;X-Acme;",
       "Edit text; \"quote\" and back\\\\slash",
       "text;editor\\; code;caf\xc3\xa9;",
       "text/plain;text/x-java;",
       "org-acme-Edit",
       "-s %F"},
      {"a URL handler",
       {{"Network"}, "", {}, {"text/html", "x-scheme-handler/acme"}, ""},
       "Network;",
       "",
       "",
       "text/html;x-scheme-handler/acme;",
       "",
       "-s %U"},
      {"a window class alone",
       {{}, "", {}, {}, "hello-Hello"},
       "Utility;",
       "",
       "",
       "",
       "hello-Hello",
       "-s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopEntrySpec spec;
    spec.name = "Acme 100%";
    spec.master_folder = "/home/ann/.Tessarin/Tessarin-Acme 100%";
    spec.launcher_path = spec.master_folder + "/TessarinLauncher";
    spec.start_switch = "-s";
    spec.uninstall_switch = "--tessarin-uninstall";
    spec.details = c.details;
    spec.made_folders = {".local", ".local/share", ".local/share/applications"};
    std::string text;
    std::string error;
    std::string left_out;
    ASSERT_TRUE(DesktopEntryText(spec, &text, &error, &left_out)) << error;
    // Nothing was rejected, so an empty value expected below stands for a detail that was not
    // given.
    EXPECT_EQ(left_out, "");
    EXPECT_EQ(MainGroupValue(text, "Categories"), c.categories);
    EXPECT_EQ(MainGroupValue(text, "Comment"), c.comment);
    EXPECT_EQ(MainGroupValue(text, "Keywords"), c.keywords);
    EXPECT_EQ(MainGroupValue(text, "MimeType"), c.mime_types);
    EXPECT_EQ(MainGroupValue(text, "StartupWMClass"), c.wm_class);
    // The launcher path's own "%" is doubled; the field code is not.
    EXPECT_EQ(MainGroupValue(text, "Exec"),
              "\"/home/ann/.Tessarin/Tessarin-Acme 100%%/TessarinLauncher\" " + c.exec_tail);
    // The uninstall action never takes files.
    EXPECT_NE(text.find("TessarinLauncher\" -s --tessarin-uninstall\n"), std::string::npos);
    // A round trip through writing and reading; the comparison covers the order of the folders
    // too.
    EXPECT_EQ(MadeFoldersOfEntry(text), spec.made_folders);
    const std::string path = dir / "tessarin.Acme.desktop";
    ASSERT_TRUE(testsupport::WriteFile(path, text));
    testsupport::RunResult r = testsupport::RunProcess({"/usr/bin/desktop-file-validate", path});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err << text;
    EXPECT_EQ(r.out + r.err, "") << text;
  }
}

// A descriptor that another tool wrote may hold what the packing tool refuses: the installer
// leaves such details out (and says so) rather than write an entry that fails or injects keys.
TEST(DesktopEntryText, LeavesOutDetailsThatFailTheirChecks) {
  DesktopEntrySpec spec;
  spec.name = "Acme";
  spec.master_folder = "/opt/Tessarin-Acme";
  spec.launcher_path = "/opt/Tessarin-Acme/TessarinLauncher";
  spec.start_switch = "-s";
  spec.details.categories = {"Utility", "NoSuchCategory"};
  spec.details.comment = "Acme";  // the name again
  spec.details.keywords = {"fine", "evil\nExec=/bin/sh"};
  spec.details.mime_types = {"text/plain", "bogus"};
  spec.details.wm_class = "org.acme.App";
  // One good folder, then one that climbs out, an absolute one and one with a line break that
  // would start a new key.
  spec.made_folders = {".local/share", "../escape", "/abs", "ok\nX=1"};
  std::string text;
  std::string error;
  std::string left_out;
  // A rejected detail is not a failure: the entry is still written, only without it.
  ASSERT_TRUE(DesktopEntryText(spec, &text, &error, &left_out)) << error;
  // This is the fallback and not the "Utility" given above: one unknown category drops the whole
  // list.
  EXPECT_EQ(MainGroupValue(text, "Categories"), "Utility;");
  EXPECT_EQ(MainGroupValue(text, "Comment"), "");
  // Unlike the categories, keywords are dropped singly, so the good one stays.
  EXPECT_EQ(MainGroupValue(text, "Keywords"), "fine;");
  EXPECT_EQ(MainGroupValue(text, "MimeType"), "");
  EXPECT_EQ(MainGroupValue(text, "StartupWMClass"), "");
  // No field code follows "-s", because the MIME types were dropped as a list, text/plain
  // included.
  EXPECT_EQ(MainGroupValue(text, "Exec"), "\"/opt/Tessarin-Acme/TessarinLauncher\" -s");
  EXPECT_EQ(text.find("/bin/sh"), std::string::npos);
  EXPECT_EQ(MadeFoldersOfEntry(text), std::vector<std::string>{".local/share"});
  // Each rejected detail must be named in left_out. The dropped folders are not looked for, since
  // DesktopEntryText skips them without a message.
  for (const char* named :
       {"NoSuchCategory", "entry's name", "control character", "bogus", "org.acme.App"}) {
    EXPECT_NE(left_out.find(named), std::string::npos) << named << " in: " << left_out;
  }
}

// The record of made folders is read from the main group only, and a malformed one is no record.
TEST(DesktopEntryText, MadeFoldersAreReadFromTheMainGroupOnly) {
  const std::string key = kMadeFoldersKey;
  // The list holds three items: "a", then "a/b;c" with its escaped separator undone, then "..",
  // which parses but is dropped as no plain relative path.
  EXPECT_EQ(MadeFoldersOfEntry("[Desktop Entry]\nName=A\n" + key + "=a;a/b\\;c;..;\n"),
            (std::vector<std::string>{"a", "a/b;c"}));
  EXPECT_TRUE(MadeFoldersOfEntry("[Desktop Entry]\nName=A\n\n[Desktop Action x]\n" + key + "=a;\n")
                  .empty());
  // "\q" is no known escape, so the whole record is discarded rather than read in part.
  EXPECT_TRUE(MadeFoldersOfEntry("[Desktop Entry]\n" + key + "=a\\q;\n").empty());
  EXPECT_TRUE(MadeFoldersOfEntry("").empty());
}

// The launcher path is built from the master folder, so both carry the line break. The refusal
// comes before any output, which is why text must stay empty.
TEST(DesktopEntryText, RefusesAPathWithALineBreak) {
  DesktopEntrySpec spec;
  spec.name = "App";
  spec.master_folder = "/opt/Tessarin-App\nExec=evil";
  spec.launcher_path = spec.master_folder + "/TessarinLauncher";
  std::string text;
  std::string error;
  EXPECT_FALSE(DesktopEntryText(spec, &text, &error));
  EXPECT_TRUE(text.empty());
}

TEST(DesktopEntryText, ExecQuotingAndValueEscaping) {
  EXPECT_EQ(QuoteExecArgument("/opt/Tessarin-A B/TessarinLauncher"),
            "\"/opt/Tessarin-A B/TessarinLauncher\"");
  // The quote, backtick, dollar and backslash each gain a backslash, while the percent sign is
  // doubled instead.
  EXPECT_EQ(QuoteExecArgument("a\"b`c$d\\e%f"), "\"a\\\"b\\`c\\$d\\\\e%%f\"");
  // The Exec value is escaped once more as a string: a backslash in the path becomes four.
  EXPECT_EQ(EscapeDesktopValue(QuoteExecArgument("a\\b")), "\"a\\\\\\\\b\"");
  EXPECT_EQ(EscapeDesktopValue("a\nb\tc\rd"), "a\\nb\\tc\\rd");
  // The lone ff gives one replacement character. ed a0 80 encodes a surrogate and gives three, one
  // for each byte; c0 af is an overlong form and gives two. The final 01 is a control character
  // and turns into a blank.
  EXPECT_EQ(CleanDisplayText("ok \xc3\xa9 \xff \xed\xa0\x80 \xc0\xaf\x01"),
            "ok \xc3\xa9 \xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd "
            "\xef\xbf\xbd\xef\xbf\xbd ");
}

// 50 rounds down to 48, 64x40 goes by its larger side, 8 is raised to the smallest listed size and
// 4000 is held at the largest.
TEST(HicolorSizeFolder, TakesTheLargestListedSizeThatFits) {
  struct Case {
    int width, height;
    const char* folder;
  } cases[] = {{48, 48, "48x48"}, {256, 256, "256x256"}, {50, 50, "48x48"},
               {64, 40, "64x64"}, {8, 8, "16x16"},       {4000, 10, "512x512"}};
  for (const Case& c : cases) {
    EXPECT_EQ(HicolorSizeFolder(c.width, c.height), c.folder) << c.width << "x" << c.height;
  }
}

TEST(ReadPngSize, ReadsTheHeaderAndRefusesDamage) {
  const std::string png = offlinetest::SplashPngBytes();
  int width = 0;
  int height = 0;
  std::string error;
  ASSERT_TRUE(ReadPngSize(png, &width, &height, &error)) << error;
  EXPECT_EQ(width, 2);
  EXPECT_EQ(height, 2);
  // Lengths 0 and 7 are too short for the signature, and 8 is the signature alone. The header
  // chunk ends at byte 33 (8 + 4 + 4 + 13 + 4), so 20 stops inside it and 32 is one byte short.
  for (size_t cut : {0ul, 7ul, 8ul, 20ul, 32ul}) {
    EXPECT_FALSE(ReadPngSize(png.substr(0, cut), &width, &height, &error)) << cut;
  }
  std::string damaged = png;
  damaged[17] ^= 0x40;  // inside IHDR: its checksum no longer matches
  EXPECT_FALSE(ReadPngSize(damaged, &width, &height, &error));
  // Long enough to pass the length test, so it is the signature comparison that refuses it.
  EXPECT_FALSE(ReadPngSize("GIF89a........", &width, &height, &error));
}

}  // namespace
