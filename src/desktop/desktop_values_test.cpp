/*
 * Pins down the accepted and refused values of the menu entry checks, and the text forms of its
 * lists. The two list checks run through tables of cases by way of ExpectVerdicts, while the other
 * functions are called directly. Refusals are matched by a fragment of their sentence, so
 * rewording a message in the code under test can fail a case here even though the verdict is
 * unchanged.
 */
#include "desktop/desktop_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using List = std::vector<std::string>;

// Covers the blank-only item, the empty item between two semicolons and the tab before a word; the
// blank inside "text editor" has to survive.
TEST(MenuValues, ListsSplitOnSemicolonsAndDropEmptyItems) {
  EXPECT_EQ(SplitMenuList("Development; IDE;"), (List{"Development", "IDE"}));
  EXPECT_EQ(SplitMenuList(" text editor ;;\tcode"), (List{"text editor", "code"}));
  EXPECT_EQ(SplitMenuList(""), List{});
  EXPECT_EQ(SplitMenuList(" ; "), List{});
}

// A list and the verdict a check gives it: "" when accepted, else a part of the refusal.
struct ListCase {
  List items;
  const char* says;
};

// Takes the check as a plain function pointer, so one loop serves both list checks. Each failure
// prints the list it came from, since the line number alone would not tell which row failed.
void ExpectVerdicts(std::string (*check)(const List&), const std::vector<ListCase>& cases) {
  for (const ListCase& c : cases) {
    const std::string why = check(c.items);
    // The empty fragment needs its own branch: find("") succeeds at position 0 of any string, so
    // an accepted case would pass whatever the check answered.
    if (*c.says == '\0') {
      EXPECT_EQ(why, "") << testing::PrintToString(c.items);
    } else {
      EXPECT_NE(why.find(c.says), std::string::npos)
          << testing::PrintToString(c.items) << " gave: " << why;
    }
  }
}

// Each refusal matches an error or warning of desktop-file-validate (desktop_entry_test runs the
// validator on what passes).
TEST(MenuValues, CategoriesAreTheRegisteredOnesOrOwnXNames) {
  // Rows with two categories put the offending one second where they can, which shows that a good
  // first item does not end the check early.
  ExpectVerdicts(
      CheckMenuCategories,
      {
          {{}, ""},
          {{"Development", "IDE"}, ""},
          {{"IDE"}, ""},  // no main category: only a hint, the entry lands in a catch-all menu
          {{"Utility", "X-Acme_Tools-2"}, ""},
          {{"AudioVideo", "Audio", "Player"}, ""},
          {{"Developer"}, "not a registered one"},
          {{"development"}, "not a registered one"},  // names are case-sensitive
          {{"X-"}, "not a registered one"},
          {{"X-Acme Tools"}, "not a registered one"},
          {{"X-Acme.Tools"}, "not a registered one"},
          {{"Utility", "Utility"}, "\"Utility\" is given twice"},
          {{"Audio"}, "\"Audio\" goes only together with \"AudioVideo\""},
          {{"Game", "Video"}, "\"Video\" goes only together with \"AudioVideo\""},
          {{"Utility", "TrayIcon"}, "reserved"},
          {{"Utility", "Application"}, "deprecated"},
      });
}

// The subtype of 128 letters is one over the limit of 127. "TEXT/plain" fails because media types
// are matched case-sensitively, and the charset parameter fails on its semicolon.
TEST(MenuValues, MimeTypesAreTypeSlashSubtype) {
  ExpectVerdicts(
      CheckMimeTypes,
      {
          {{"text/plain", "application/vnd.oasis.opendocument.text", "x-scheme-handler/web+acme"},
           ""},
          {{"text/x-c++src", "inode/directory", "x-content/audio-cdda", "font/ttf"}, ""},
          {{"text"}, "not a type/subtype"},
          {{"text/"}, "not a type/subtype"},
          {{"/plain"}, "not a type/subtype"},
          {{"TEXT/plain"}, "not a type/subtype"},
          {{"foo/bar"}, "not a type/subtype"},
          {{"multipart/mixed"}, "not a type/subtype"},  // the validator warns
          {{"x-foo/bar"}, "not a type/subtype"},
          {{"text/plain/x"}, "not a type/subtype"},
          {{"text/pl ain"}, "not a type/subtype"},
          {{"text/*"}, "not a type/subtype"},
          {{"text/plain;charset=utf-8"}, "not a type/subtype"},
          {{"text/" + std::string(128, 'a')}, "not a type/subtype"},
          {{"text/plain", "text/plain"}, "given twice"},
      });
}

TEST(MenuValues, TextAndWindowClassChecks) {
  // The three escaped bytes are one dash in UTF-8, and each is above 0x7f, so this also guards the
  // unsigned comparison in the control character test.
  EXPECT_EQ(CheckMenuText("comment", "Edits text files \xe2\x80\x94 fast"), "");
  EXPECT_NE(CheckMenuText("comment", "two\nlines").find("control character"), std::string::npos);
  EXPECT_NE(CheckMenuText("keyword", "tab\there").find("control character"), std::string::npos);
  // 0xe9 is an accented e in Latin-1, but in UTF-8 it opens a three-byte sequence that never
  // follows here.
  EXPECT_NE(CheckMenuText("comment", "caf\xe9").find("not UTF-8"), std::string::npos);
  EXPECT_NE(CheckMenuText("comment", "").find("empty"), std::string::npos);

  EXPECT_EQ(CheckWmClass("hello-Hello"), "");
  EXPECT_EQ(CheckWmClass("jEdit_5"), "");
  // Exactly the limit passes and one more fails, which fixes the bound as inclusive.
  EXPECT_EQ(CheckWmClass(std::string(kMaxWmClassBytes, 'a')), "");
  EXPECT_NE(CheckWmClass(std::string(kMaxWmClassBytes + 1, 'a')).find("1 to 200"),
            std::string::npos);
  EXPECT_NE(CheckWmClass("").find("1 to 200"), std::string::npos);
  EXPECT_NE(CheckWmClass("org.acme.App").find("turns into \"-\""), std::string::npos);
  EXPECT_NE(CheckWmClass("acme app").find("only letters"), std::string::npos);

  EXPECT_EQ(WmClassOfMainClass("hello.Hello"), "hello-Hello");
  EXPECT_EQ(WmClassOfMainClass("org.gjt.sp.jedit.jEdit"), "org-gjt-sp-jedit-jEdit");
  EXPECT_EQ(WmClassOfMainClass("Main"), "Main");
  EXPECT_EQ(WmClassOfMainClass("a.Outer$Inner"), "");  // no class the entry may name
  EXPECT_EQ(WmClassOfMainClass(""), "");
}

TEST(MenuValues, ExecFieldCodeFollowsTheMimeTypes) {
  EXPECT_EQ(ExecFieldCode({}), "");
  EXPECT_EQ(ExecFieldCode({"text/plain"}), "%F");
  EXPECT_EQ(ExecFieldCode({"text/plain", "x-scheme-handler/acme"}), "%U");
  // Here the scheme handler name is a subtype, not the media type, so the match must be at the
  // start of the type and not anywhere in it.
  EXPECT_EQ(ExecFieldCode({"application/x-scheme-handler"}), "%F");
}

TEST(MenuValues, ListValuesAreEscapedAndReadBack) {
  // Holds one item for each thing that needs care: the separator, the escape character itself,
  // control characters and bytes beyond ASCII.
  const List items = {"plain", "semi;colon", "back\\slash", "tab\tand\nline", "caf\xc3\xa9"};
  const std::string value = MenuListValue(items);
  // The C++ literal doubles each backslash: the value really holds "semi\;colon" and
  // "back\\slash". The tab and line break come out as the two-character escapes \t and \n.
  EXPECT_EQ(value, "plain;semi\\;colon;back\\\\slash;tab\\tand\\nline;caf\xc3\xa9;");
  List read;
  ASSERT_TRUE(ParseMenuListValue(value, &read));
  EXPECT_EQ(read, items);
  ASSERT_TRUE(ParseMenuListValue("a;b", &read));  // a last item without its ";"
  // Only two items although read still held five from the call before: the parser clears its
  // output first.
  EXPECT_EQ(read, (List{"a", "b"}));
  ASSERT_TRUE(ParseMenuListValue("a\\sb;", &read));
  EXPECT_EQ(read, List{"a b"});
  // An unknown escape letter and a backslash with nothing after it both make the whole value
  // invalid; neither is taken literally.
  EXPECT_FALSE(ParseMenuListValue("a\\qb;", &read));
  EXPECT_FALSE(ParseMenuListValue("a\\", &read));
}

}  // namespace
