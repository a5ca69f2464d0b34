/*
 * Checks the two stages of reading a build configuration apart from each other: text or a file is
 * first turned into a BuildConfig, and the check by meaning then judges the parsed result. Tests
 * of the first stage compare parsed fields or expect the parser itself to refuse; tests of the
 * second need text that parses, so that a refusal can come only from the later check. Most
 * refusals are driven by tables that pair a piece of text with part of the expected message, where
 * an empty message means that the text must pass. One complete offline configuration is the common
 * base, and some tests edit it as text, so its wording and line order matter to them.
 */
#include "build_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "net/remote_files.h"
#include "support/real_app_fixtures.h"
#include "support/test_support.h"

namespace {

// Other tests edit this text. One looks for the first comment line and puts its own lines after
// it; another replaces the exact app_name line. The text ends inside [params], so lines appended
// to it become params until a new section header follows. It carries both a JRE and an
// application, which is what lets the empty update_url pass the check.
const char kOffline[] =
    "# an offline wrapper\n"
    "app_name = My App\n"
    "app_version = 3\n"
    "gu_version = 12\n"
    "jre_version = 17\n"
    "install_type = perm_user\n"
    "silent_parameter = -quiet\n"
    "update_url =\n"
    "skip_system_jre = 1\n"
    "signing_key = keys/app.key\n"
    "updater_folder = updater\n"
    "jre_folder = /opt/jre\n"
    "app_folder = app\n"
    "splash = splash.png\n"
    "lzma_preset = 9\n"
    "\n"
    "[launch]\n"
    "main_class = com.example.Updater\n"
    "class_path = updater.jar\n"
    "class_path = lib/helper.jar\n"
    "jvm_option = -Dx=\"y\"\n"
    "jvm_mem = 512\n"
    "version = 5\n"
    "must_fork = 1\n"
    "[params]\n"
    "jre_name = jre\n"
    "note = \"  a = b \"\n";

// For text that must parse. It uses EXPECT because gtest's ASSERT macros need a function that
// returns void, so after a failure the caller still gets whatever the parser left in config. The
// base folder /base makes resolved paths predictable: "updater" becomes "/base/updater".
BuildConfig Parse(const std::string& text) {
  BuildConfig config;
  std::string error;
  EXPECT_TRUE(ParseBuildConfig(text, "/base", &config, &error)) << error;
  return config;
}

TEST(BuildConfig, ParsesFieldsSectionsAndPathsFromTheFilesFolder) {
  BuildConfig c = Parse(kOffline);
  const WrapperDescription& d = c.description;
  EXPECT_EQ(d.fields.app_name, "My App");
  EXPECT_EQ(d.fields.silent_parameter, "-quiet");
  EXPECT_EQ(d.fields.update_url, "");
  // A relative path is joined to the base folder, while the absolute /opt/jre below stays as
  // written.
  EXPECT_EQ(c.signing_key_path, "/base/keys/app.key");
  EXPECT_EQ(d.updater_folder, "/base/updater");
  EXPECT_EQ(d.jre_folder, "/opt/jre");
  EXPECT_EQ(d.lzma_preset, 9u);
  ASSERT_TRUE(d.launch_settings.has_value());
  EXPECT_EQ(d.launch_settings->version, 5);
  EXPECT_EQ(d.launch_settings->app_name, "My App");  // taken from app_name when not given
  // class_path is a repeatable key, and its values keep the order of their lines, which is the
  // order in which Java searches them.
  EXPECT_EQ(d.launch_settings->class_path,
            (std::vector<std::string>{"updater.jar", "lib/helper.jar"}));
  // Quotes count as quoting only when they enclose the value. Here they stand inside it, so they
  // stay as part of the JVM option.
  EXPECT_EQ(d.launch_settings->app_jvm_options, std::vector<std::string>{"-Dx=\"y\""});
  EXPECT_EQ(d.launch_settings->jvm_mem, 512);
  EXPECT_TRUE(d.launch_settings->must_fork);
  ASSERT_EQ(d.params.size(), 2u);
  EXPECT_EQ(d.params[1].name, "note");
  EXPECT_EQ(d.params[1].value, "  a = b ");  // quotes keep the blanks
  // Without a [launch] header the settings stay unset, rather than present and empty, so later
  // code can tell the two apart.
  EXPECT_FALSE(Parse("app_name = x\n").description.launch_settings.has_value());
}

// The interval is written with a leading zero to show that it is read as decimal: 0600 gives
// "600", where an octal reading would give 384. The two class_path lines have a jvm_option between
// them, so each key must gather its own values whatever stands in between.
TEST(BuildConfig, ParsesTheApplicationSectionAndTheUpdaterKeys) {
  BuildConfig c = Parse(
      "app_name = A\n"
      "update_check_interval = 0600\n"
      "icon = icons/app.png\n"
      "menu_entry = 0\n"
      "menu_name = \" Hello Demo \"\n"
      "[app]\n"
      "main_class = hello.Hello\n"
      "class_path = hello.jar\n"
      "jvm_option = -Xmx64m\n"
      "class_path = lib/x.jar\n"
      "[params]\n"
      "jre_name = jre\n");
  const WrapperDescription& d = c.description;
  ASSERT_TRUE(d.app_settings.has_value());
  EXPECT_EQ(d.app_settings->main_class, "hello.Hello");
  EXPECT_EQ(d.app_settings->class_path, (std::vector<std::string>{"hello.jar", "lib/x.jar"}));
  EXPECT_EQ(d.app_settings->jvm_options, std::vector<std::string>{"-Xmx64m"});
  EXPECT_EQ(d.icon, "/base/icons/app.png");
  EXPECT_FALSE(d.menu_entry);
  EXPECT_EQ(d.menu_name, " Hello Demo ");
  EXPECT_TRUE(d.updater_folder.empty());  // the reference updater
  // The interval travels as a dynamic property, in plain decimal.
  ASSERT_EQ(d.params.size(), 2u);
  // The interval comes after jre_name although its key is written first, at the top of the file.
  EXPECT_EQ(d.params[1].name, "update_check_interval");
  EXPECT_EQ(d.params[1].value, "600");
  EXPECT_TRUE(Parse("app_name = A\n").description.menu_entry);
  EXPECT_FALSE(Parse("app_name = A\n").description.app_settings.has_value());
}

// Top-level keys must come before the first section header, or they would be read as keys of that
// section. The cases therefore put base first, then updater_folder or app_folder, and the sections
// last.
TEST(BuildConfig, TheReferenceUpdaterNeedsTheApplicationSettings) {
  const std::string base =
      "app_name = A\napp_version = 1\ngu_version = 1\ninstall_type = perm_user\n"
      "update_url = http://example.org/\njre_version = 8\njre_folder = jre\n";
  const std::string app = "[app]\nmain_class = hello.Hello\nclass_path = hello.jar\n";
  const std::string params = "[params]\njre_name = jre\n";
  struct Case {
    std::string text;
    const char* message;  // "" when fine
  };
  // The refusals cover a carried application with no [app] or without its main_class, an [app]
  // without a class_path even when no application is carried, and a [launch] without an
  // updater_folder. With updater_folder set, the last two cases pass without any [app].
  const std::vector<Case> cases = {
      {base + "app_folder = app\n" + app + params, ""},
      {base + params, ""},  // an online wrapper: the application comes from the server
      {base + "app_folder = app\n" + params, "starts the application from [app]"},
      {base + "app_folder = app\n[app]\nclass_path = a.jar\n" + params,
       "starts the application from [app]"},
      {base + "[app]\nmain_class = x.Y\n" + params, "[app] needs a main_class and"},
      {base + "[launch]\nmain_class = x.Y\n" + params, "[launch] describes"},
      {base + "updater_folder = mine\n[launch]\nmain_class = x.Y\n" + params, ""},
      {base + "updater_folder = mine\napp_folder = app\n[launch]\nmain_class = x.Y\n" +
           params,
       ""},  // the vendor's own updater starts the application its own way
  };
  for (const Case& c : cases) {
    std::string error;
    // Parse records its own failure if the text is malformed, so a broken case is not mistaken for
    // a refusal by the check.
    bool ok = CheckBuildConfig(Parse(c.text), &error);
    if (*c.message == '\0') {
      EXPECT_TRUE(ok) << c.text << " gave: " << error;
    } else {
      EXPECT_FALSE(ok) << c.text;
      EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " gave: " << error;
    }
  }
}

// The value keeps the file's final line break: "QUJD\n" arrives as five characters. The image is
// named by a relative path and found beside app.conf, which shows that loading takes the
// configuration's own folder as the base.
TEST(BuildConfig, ParamsFromFileTakeTheWholeFile) {
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::WriteFile(dir / "image.b64", "QUJD\n"));
  ASSERT_TRUE(testsupport::WriteFile(dir / "app.conf",
                                     "[params-from-file]\nsplash_image = image.b64\n"));
  BuildConfig config;
  std::string error;
  ASSERT_TRUE(LoadBuildConfig(dir / "app.conf", &config, &error)) << error;
  ASSERT_EQ(config.description.params.size(), 1u);
  EXPECT_EQ(config.description.params[0].value, "QUJD\n");
}

// A blank then "#" starts a comment after a value, as in the vendor guide's sample; a "#" inside
// a word, or inside double quotes, is part of the value.
TEST(BuildConfig, CommentsMayFollowValues) {
  struct Case {
    const char* line;
    const char* value;
  };
  // Quotes are removed only when nothing but a comment follows the closing one. In the last case
  // the word b follows, so the quotes remain in the value, yet the comment after it is still cut
  // off.
  const Case cases[] = {
      {"note = perm_user  # under ~/.Tessarin", "perm_user"},
      {"note = perm_user\t# a tab before it", "perm_user"},
      {"note = # nothing but a comment", ""},
      {"note = http://example.com/a#part", "http://example.com/a#part"},
      {"note = \"a # b\"", "a # b"},
      {"note = \"  padded \"  # kept blanks, comment gone", "  padded "},
      {"note = \"say \\\"#\\\"\" # escaped quotes", "say \"#\""},
      {"note = \"a\" b # words after the quotes stay as written", "\"a\" b"},
  };
  for (const Case& c : cases) {
    // The line goes under [params], where names are free and the value is stored as parsed, so the
    // comparison sees the effect of quoting and comments alone.
    BuildConfig config = Parse(std::string("[params]\n") + c.line + "\n");
    ASSERT_EQ(config.description.params.size(), 1u) << c.line;
    EXPECT_EQ(config.description.params[0].value, c.value) << c.line;
  }
}

// A refusal by meaning names the file and the line, as a malformed line does.
TEST(BuildConfig, RefusalsByMeaningNameTheFileAndLine) {
  testsupport::TempDir dir;
  const std::string path = dir / "app.conf";
  ASSERT_TRUE(testsupport::WriteFile(
      path, "app_name = A\n# a comment\ninstall_type = perm_user  # fine\n[app]\n"
            "main_class = a.Main\n[params]\njre_name = my-jre\n"));
  BuildConfig config;
  std::string error;
  ASSERT_TRUE(LoadBuildConfig(path, &config, &error)) << error;
  EXPECT_FALSE(CheckBuildConfig(config, &error));
  EXPECT_EQ(error.rfind(path + ": line 7: the [params] jre_name", 0), 0u) << error;
}

// The vendor guide's sample configuration reads as written, comments and all, and passes the
// checks by meaning.
TEST(BuildConfig, TheVendorGuidesSampleReadsAsWritten) {
  const std::string guide = testsupport::ReadFile(testsupport::SourceDir() + "/docs/vendors.md");
  // The first ini block in the guide is taken as the sample, so another one placed before it would
  // be tested instead. The 7 used below is the length of the opening fence with its line break.
  const size_t begin = guide.find("```ini\n");
  ASSERT_NE(begin, std::string::npos);
  const size_t end = guide.find("```", begin + 7);
  ASSERT_NE(end, std::string::npos);
  BuildConfig config = Parse(guide.substr(begin + 7, end - begin - 7));
  EXPECT_EQ(config.description.fields.install_type, "perm_user");
  EXPECT_EQ(config.description.fields.app_version, "12");
  EXPECT_EQ(config.signing_key_path, "/base/release.key");
  std::string error;
  EXPECT_TRUE(CheckBuildConfig(config, &error)) << error;
}

// So does its jEdit walkthrough's, which the end-to-end test of a real application builds (where
// Debian's jedit is installed).
TEST(BuildConfig, TheVendorGuidesJeditWalkthroughReadsAsWritten) {
  const std::string text = realapp::GuideJeditConfig();
  // Stops here when the walkthrough was not found, since empty text would otherwise fail later
  // with a less helpful message.
  ASSERT_FALSE(text.empty()) << "no jEdit walkthrough in docs/vendors.md";
  BuildConfig config = Parse(text);
  ASSERT_TRUE(config.description.app_settings.has_value());
  EXPECT_EQ(config.description.app_settings->main_class, "org.gjt.sp.jedit.jEdit");
  EXPECT_TRUE(config.description.app_settings->jvm_options.empty());  // the entry point's JVM
  EXPECT_EQ(config.description.menu_details.categories,
            (std::vector<std::string>{"Utility", "TextEditor"}));
  EXPECT_EQ(config.description.menu_details.wm_class, "");  // the JDK's class of the main class
  std::string error;
  EXPECT_TRUE(CheckBuildConfig(config, &error)) << error;
}

TEST(BuildConfig, TheDesktopSectionGivesTheMenuEntrysDetails) {
  // List values are split at semicolons, blanks around an item are dropped, and a final semicolon
  // adds no empty item. The comment is plain text, so its semicolon stays.
  BuildConfig c = Parse(
      "app_name = Acme\n"
      "[desktop]\n"
      "categories = Development; TextEditor;   # where the menu shows it\n"
      "comment = \"Edits text; fast\"\n"
      "keywords = text; editor;code\n"
      "mime_types = text/plain;x-scheme-handler/acme;\n"
      "startup_wm_class = org-acme-Edit\n");
  const MenuDetails& m = c.description.menu_details;
  EXPECT_EQ(m.categories, (std::vector<std::string>{"Development", "TextEditor"}));
  EXPECT_EQ(m.comment, "Edits text; fast");
  EXPECT_EQ(m.keywords, (std::vector<std::string>{"text", "editor", "code"}));
  EXPECT_EQ(m.mime_types, (std::vector<std::string>{"text/plain", "x-scheme-handler/acme"}));
  EXPECT_EQ(m.wm_class, "org-acme-Edit");
  EXPECT_EQ(c.lines.at("[desktop] comment"), 4);
  // Empty values leave the settings unset: today's entry.
  const MenuDetails empty =
      Parse("[desktop]\ncategories =\ncomment =\nstartup_wm_class =\n").description.menu_details;
  EXPECT_TRUE(empty.categories.empty());
  EXPECT_TRUE(empty.comment.empty());
  EXPECT_TRUE(empty.wm_class.empty());
}

// Every refusal names its line, so the vendor finds the value; a line break (written as "\n" in
// quotes) would otherwise start a key of its own in the entry.
TEST(BuildConfig, DesktopValuesAreRefusedWithTheirLine) {
  const std::string wm = "line 3: [desktop] startup_wm_class: the window class ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"categories = Utility; Developer",
       "line 3: [desktop] categories: the category \"Developer\" is not a registered one"},
      {"categories = Audio",
       "line 3: [desktop] categories: the category \"Audio\" goes only together"},
      {"categories = Utility;Utility",
       "line 3: [desktop] categories: the category \"Utility\" is given twice"},
      {"categories = Screensaver",
       "line 3: [desktop] categories: the category \"Screensaver\" is reserved"},
      {"categories = \"Utility;\\nExec=/bin/sh\"",
       "line 3: [desktop] categories: the categories \"Utility; Exec=/bin/sh\" holds a control"},
      {"comment = \"two\\nlines\"",
       "line 3: [desktop] comment: the comment \"two lines\" holds a control character"},
      {"comment = caf\xe9",
       "line 3: [desktop] comment: the comment \"caf\xef\xbf\xbd\" is not UTF-8"},
      {"keywords = \"a;b\\tc\"", "line 3: [desktop] keywords: the keywords \"a;b c\" holds"},
      {"mime_types = text/plain; plain",
       "line 3: [desktop] mime_types: the MIME type \"plain\" is not a type/subtype"},
      {"mime_types = foo/bar", "line 3: [desktop] mime_types: the MIME type \"foo/bar\""},
      {"startup_wm_class = org.acme.Edit", wm + "\"org.acme.Edit\" holds a \".\""},
      {"startup_wm_class = acme edit", wm + "\"acme edit\" may hold only"},
      {"startup_wm_class = " + std::string(201, 'a'),
       "line 3: [desktop] startup_wm_class: the window class must be 1 to 200"},
      {"icon = x.png", "line 3: unknown key \"icon\" in [desktop]"},
      {"comment = a\ncomment = b", "line 4: \"desktop.comment\" is given twice"},
  };
  for (const auto& [lines, message] : cases) {
    const std::string text = "app_name = Acme\n[desktop]\n" + lines + "\n";
    BuildConfig config;
    std::string error;
    EXPECT_FALSE(ParseBuildConfig(text, "/base", &config, &error)) << text;
    // The text was parsed without a file, so the message starts directly with "line", with no path
    // before it.
    EXPECT_EQ(error.rfind(message, 0), 0u) << text << " gave: " << error;
  }
  // A comment that only repeats the menu's name is found by the checks of meaning, at its line.
  for (const std::string& top :
       {std::string("app_name = Acme\n"), std::string("app_name = a\nmenu_name = Acme\n")}) {
    std::string text = kOffline;
    // 18 is the length of the app_name line with its line break. The second replacement sets a
    // different app_name and a menu_name of Acme, so the comment must be compared with the menu's
    // name and not just with app_name.
    text.replace(text.find("app_name = My App\n"), 18, top);
    text += "[desktop]\ncomment = Acme\n";
    std::string error;
    EXPECT_FALSE(CheckBuildConfig(Parse(text), &error));
    // The comment is the last line and ends in a line break, so the number of line breaks equals
    // its line number, whichever replacement was used.
    const int line = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    EXPECT_NE(error.find("line " + std::to_string(line) + ": the [desktop] comment repeats"),
              std::string::npos)
        << error;
  }
}

TEST(BuildConfig, MalformedFilesAreRefusedWithTheirLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"app_name = a\nap_name = b\n", "line 2: unknown key \"ap_name\""},
      {"app_name = a\napp_name = b\n", "line 2: \"app_name\" is given twice"},
      {"\n[lunch]\n", "line 2: unknown section [lunch]"},
      {"[launch\n", "line 1: a section name must end"},
      {"just words\n", "line 1: expected \"key = value\""},
      {"= value\n", "line 1: expected \"key = value\""},
      {"lzma_preset = 10\n", "lzma_preset must be 0 to 9"},
      {"[launch]\nversion = 1\n", "[launch] version \"1\""},
      {"[launch]\njvm_mem = -5\n", "[launch] jvm_mem"},
      {"[launch]\nurl_required = yes\n", "url_required must be 0 or 1"},
      {"[params]\na = 1\na = 2\n", "\"a\" is given twice"},
      {"app_name = \"open\\\"\n", "lone backslash"},
      {"app_name = \"\\q\"\n", "unknown escape"},
      {"[params-from-file]\nx = /nonexistent/file\n", "cannot read /nonexistent/file"},
      {"[app]\nmain_class = a\nmain_class = b\n", "line 3: \"app.main_class\" is given twice"},
      {"[app]\nmain = x\n", "unknown key \"main\" in [app]"},
      {"menu_entry = yes\n", "menu_entry must be 0 or 1"},
      {"update_check_interval = 1h\n", "update_check_interval \"1h\""},
      {"update_check_interval = 5\n[params]\nupdate_check_interval = 6\n",
       "both at the top and in [params]"},
  };
  for (const auto& [text, message] : cases) {
    BuildConfig config;
    std::string error;
    EXPECT_FALSE(ParseBuildConfig(text, "/base", &config, &error)) << text;
    EXPECT_NE(error.find(message), std::string::npos) << text << " gave: " << error;
  }
}

TEST(BuildConfig, ValuesAreCheckedByTheirMeaning) {
  struct Case {
    std::string extra;  // lines that replace the offline wrapper's
    const char* message;  // "" when the configuration is fine
  };
  const std::string sentinel = kSentinelUpdateUrl;
  const std::vector<Case> cases = {
      {"", ""},
      {"update_url = " + sentinel + "\n", ""},
      {"update_url = https://updates.example.org/app/\n", ""},
      {"update_url = D\n[params]\nupdate_url = http://example.org/\n", ""},
      {"install_type = perm_usr\n", "line 2: unknown install type \"perm_usr\""},
      {"min_splash_ms = 2s\n", "line 2: min_splash_ms"},
      {"can_override_splash = true\n", "can_override_splash"},
      {"skip_system_jre = 0\n", "skip_system_jre must be 1"},
      {"required_java_version = seventeen\n", "required_java_version"},
      {"silent_parameter = -s\n", "launcher's own"},
      {"repair_parameter = elevated_fork\n", "launcher's own"},
      {"repair_parameter = -fix it\n", "blanks"},
      {"repair_parameter = -x\nreinstall_parameter = -X\n", "line 3: repair_parameter and "
                                                             "reinstall_parameter are the same"},
      {"update_url = file:///srv/updates/\n", "not an http:// or https:// URL"},
      {"update_url = http://\n", "not an http:// or https:// URL"},
      {"update_url = D\n", "does not set"},
      {"jre_folder =\njre_version =\n", "names no update server"},
      {"app_folder =\napp_version =\nupdate_url = " + sentinel + "\n", "names no update server"},
      {"update_url = D\napp_folder =\n[params]\nupdate_url = " + sentinel + "\n",
       "names no update server"},
  };
  for (const Case& c : cases) {
    // Later lines of the same key would be refused as repeats, so the case's lines replace them.
    std::string text;
    // Without a [params] marker, find gives npos and substr takes the whole case as top-level
    // lines. Below, 9 skips the marker and its line break.
    std::string extra_top = c.extra.substr(0, c.extra.find("[params]"));
    std::string extra_params =
        c.extra.find("[params]") == std::string::npos ? "" : c.extra.substr(c.extra.find("[params]") + 9);
    for (const std::string& line : testsupport::SplitLines(kOffline)) {
      // A line without " =" gives itself as the key, so section headers and the opening comment
      // match no line of a case and are kept. Sections are not looked at: a case's key drops a
      // line of that name anywhere in the base text.
      std::string key = line.substr(0, line.find(" ="));
      bool replaced = false;
      for (const std::string& mine : testsupport::SplitLines(extra_top)) {
        replaced = replaced || (!key.empty() && mine.rfind(key + " =", 0) == 0);
      }
      if (!replaced) text += line + "\n";
      // The case's lines go in near the top, before [launch], so that they are read as top-level
      // keys.
      if (line == "# an offline wrapper") text += extra_top;
    }
    // The base text ends inside [params], so these lines join that section without repeating its
    // header.
    text += extra_params;
    BuildConfig config = Parse(text);
    std::string error;
    bool ok = CheckBuildConfig(config, &error);
    if (*c.message == '\0') {
      EXPECT_TRUE(ok) << c.extra << " gave: " << error;
    } else {
      EXPECT_FALSE(ok) << c.extra;
      EXPECT_NE(error.find(c.message), std::string::npos) << c.extra << " gave: " << error;
    }
  }
  // A configuration that carries a JRE but has no [params] section must be refused with a message
  // that mentions jre_name. It is written out here because the cases above can replace lines only
  // with lines of the same key, and an empty case leaves the base's jre_name in place.
  BuildConfig unnamed =
      Parse("install_type = perm_user\njre_folder = /opt/jre\napp_folder = /opt/app\n");
  std::string error;
  EXPECT_FALSE(CheckBuildConfig(unnamed, &error));
  EXPECT_NE(error.find("jre_name"), std::string::npos) << error;
}

}  // namespace
