/*
 * Checks how launch properties are parsed and which settings come out of them. Block writes
 * entries in the file's byte layout and Typical supplies a set that is accepted; the tests for the
 * URL, the interval and the refusals append to Typical and rely on the last entry of a key
 * winning. The last test goes through real files in a temporary folder.
 */
#include "updater/updater_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Puts a NUL between fields but none after the last, and writes an empty value as the 0x04 mark,
// so that ParseLaunchProperties gives the same entries back.
std::string Block(const Entries& entries) {
  std::string bytes;
  for (const auto& [key, value] : entries) {
    if (!bytes.empty()) bytes.push_back('\0');
    bytes += key;
    bytes.push_back('\0');
    bytes += value.empty() ? std::string(1, '\x04') : value;
  }
  return bytes;
}

// Accepted as it stands. The repeated update URL has no final "/", there is no check interval, and
// some keys are ones SettingsFromProperties does not look up.
Entries Typical() {
  return {{"tsdyna_jre_name", "jre"},
          {"tsstat_update_url", "http://updates.example.com/app"},
          {"tsstat_install_type", "perm_user"},
          {"tsstat_tssig_public_key", "30820222"},
          {"tsstat_app_name", "Hello Demo"},
          {"tsstat_show_no_ui", "true"},
          {"tsstat_update_url", "http://updates.example.com/app"},
          {"tsstat_app_dir", "/home/u/.Tessarin/Tessarin-Hello Demo/Tessarin-Tessarin-5-complete"},
          {"tsstat_jre_name", "jre"},
          {"tsstat_launched_from_dynprops", "/home/u/hello"}};
}

TEST(LaunchProperties, AlternateKeysAndValuesWithTheEmptyMarkAndNoTrailingNul) {
  std::string bytes = Block({{"tsstat_a", "1"}, {"tsstat_empty", ""}, {"tsdyna_b", "x y"}});
  Entries parsed = ParseLaunchProperties(bytes);
  EXPECT_EQ(parsed, (Entries{{"tsstat_a", "1"}, {"tsstat_empty", ""}, {"tsdyna_b", "x y"}}));
  // A key whose value is missing at the end is dropped; nothing reads past the end.
  parsed = ParseLaunchProperties(bytes + std::string("\0tsstat_cut", 11));
  // The length 11 keeps the leading NUL in the literal. The seventh field is a key without a
  // value, so the pairs stay at three.
  EXPECT_EQ(parsed.size(), 3u);
  EXPECT_TRUE(ParseLaunchProperties("").empty());
}

TEST(UpdaterSettings, TypicalLaunchProperties) {
  UpdaterSettings s;
  std::string error;
  ASSERT_TRUE(SettingsFromProperties(Typical(), &s, &error)) << error;
  EXPECT_EQ(s.updater_folder, "/home/u/.Tessarin/Tessarin-Hello Demo/Tessarin-Tessarin-5-complete");
  EXPECT_EQ(s.master_folder, "/home/u/.Tessarin/Tessarin-Hello Demo");
  EXPECT_EQ(s.app_name, "Hello Demo");
  EXPECT_EQ(s.jre_name, "jre");
  EXPECT_EQ(s.update_url, "http://updates.example.com/app/");  // the launcher's "/" is added
  EXPECT_EQ(s.public_key_hex, "30820222");
  EXPECT_EQ(s.install_type, "perm_user");
  EXPECT_EQ(s.check_interval_seconds, kDefaultCheckIntervalSeconds);
  EXPECT_EQ(s.interval_note, "");
}

TEST(UpdaterSettings, DynamicUpdateUrlWhenTheStaticOneIsD) {
  Entries entries = Typical();
  // Comes after both static URLs in Typical and so replaces them.
  entries.push_back({"tsstat_update_url", "D"});
  UpdaterSettings s;
  std::string error;
  ASSERT_TRUE(SettingsFromProperties(entries, &s, &error)) << error;
  EXPECT_EQ(s.update_url, "");  // "D" without a dynamic URL: no server
  entries.push_back({"tsdyna_update_url", "https://cdn.example.com/x/"});
  // Uses the same s again, which the call resets first; the URL already ends in "/" and gets no
  // second one.
  ASSERT_TRUE(SettingsFromProperties(entries, &s, &error)) << error;
  EXPECT_EQ(s.update_url, "https://cdn.example.com/x/");
}

TEST(UpdaterSettings, CheckIntervalFromTheDynamicProperty) {
  // "0" is taken as it stands; of the two long numbers only the one within 18 digits is read and
  // capped.
  struct Case {
    std::string text;
    long seconds;
    bool noted;
  } cases[] = {
      {"", 3600, false},
      {"0", 0, false},
      {"86400", 86400, false},
      {"-5", 3600, true},
      {"1h", 3600, true},
      {" 60", 3600, true},
      {"99999999999999", kMaxCheckIntervalSeconds, true},
      {"999999999999999999999999", 3600, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Entries entries = Typical();
    // With empty text the key is left out altogether, which must give the default without a note.
    if (!c.text.empty()) entries.push_back({"tsdyna_update_check_interval", c.text});
    UpdaterSettings s;
    std::string error;
    ASSERT_TRUE(SettingsFromProperties(entries, &s, &error)) << error;
    EXPECT_EQ(s.check_interval_seconds, c.seconds);
    EXPECT_EQ(!s.interval_note.empty(), c.noted) << s.interval_note;
  }
}

TEST(UpdaterSettings, RefusesWhatCannotNameFoldersSafely) {
  struct Case {
    const char* key;
    std::string value;
  } cases[] = {
      {"tsstat_app_dir", ""},
      {"tsstat_app_dir", "relative/Tessarin-Tessarin-5-complete"},
      {"tsstat_app_dir", "/Tessarin-Tessarin-5-complete"},
      {"tsstat_app_name", ""},
      {"tsstat_app_name", "../x"},
      {"tsstat_app_name", "my-app"},
      {"tsstat_jre_name", "a/b"},
      {"tsstat_jre_name", ".."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    Entries entries = Typical();
    // Outranks the valid entry in Typical, so the refusal comes from this one value.
    entries.push_back({c.key, c.value});
    UpdaterSettings s;
    std::string error;
    EXPECT_FALSE(SettingsFromProperties(entries, &s, &error));
    EXPECT_NE(error, "");
  }
}

TEST(UpdaterSettings, ReadsTheFileWithoutFollowingALinkAndWithinItsLimit) {
  testsupport::TempDir dir("tessarin-settings");
  ASSERT_TRUE(testsupport::WriteFile(dir / "props", Block(Typical())));
  UpdaterSettings s;
  std::string error;
  ASSERT_TRUE(ReadUpdaterSettings(dir / "props", &s, &error)) << error;
  EXPECT_EQ(s.app_name, "Hello Demo");

  // The link's target was just read with success, so the refusal is due to the link.
  ASSERT_EQ(symlink((dir / "props").c_str(), (dir / "link").c_str()), 0);
  EXPECT_FALSE(ReadUpdaterSettings(dir / "link", &s, &error));
  EXPECT_FALSE(ReadUpdaterSettings(dir / "missing", &s, &error));
  EXPECT_NE(error.find("no launch properties file"), std::string::npos) << error;
  // One byte over the limit. The text "larger than" shows that the size was refused, not the
  // content, which would fail for want of a folder.
  ASSERT_TRUE(
      testsupport::WriteFile(dir / "huge", std::string(kMaxLaunchPropertiesBytes + 1, 'x')));
  EXPECT_FALSE(ReadUpdaterSettings(dir / "huge", &s, &error));
  EXPECT_NE(error.find("larger than"), std::string::npos) << error;
}

}  // namespace
