/*
 * Pins down the descriptor's exact text and the refusals of its writer. The first two tests
 * compare whole outputs, so a change in key names, line order or escaping shows up, and the second
 * also reads the text back through the installers' parser. The last test runs a table of bad
 * values, each applied to an otherwise empty descriptor, and checks the error message and that the
 * output string is left alone.
 */
#include "descriptor_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

TEST(DescriptorWriter, WritesOneKeyValueLinePerSetting) {
  ComponentDescriptor d;
  d.main_class = "hello.Hello";
  d.class_path = {"hello.jar", "lib/extra.jar"};
  // The second option holds a further "=" and ends in a blank: both must come out unchanged, since
  // a value runs from the first "=" to the line's end.
  d.jvm_options = {"-Xmx256m", "-Dgreeting=a = b "};
  d.executables = {"bin/helper.sh", "tool"};
  // The escapes cover UTF-8 sequences of two, three and four bytes, so each multi-byte branch of
  // the writer's check has to accept one.
  d.jvm_options.push_back("-Dname=Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80");
  std::string text, error;
  ASSERT_TRUE(EncodeComponentDescriptor(d, &text, &error)) << error;
  EXPECT_EQ(text,
            "# written by tessarin-pack; read by the installers and the updater\n"
            "format=1\n"
            "main_class=hello.Hello\n"
            "class_path=hello.jar\n"
            "class_path=lib/extra.jar\n"
            "jvm_option=-Xmx256m\n"
            "jvm_option=-Dgreeting=a = b \n"
            "jvm_option=-Dname=Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80\n"
            "executable=bin/helper.sh\n"
            "executable=tool\n");

  ComponentDescriptor updater;
  // Set to false rather than left unset, so a "menu_entry=0" line is expected; the descriptor
  // above never sets it and gets no such line.
  updater.menu_entry = false;
  updater.menu_name = "Hello Demo";
  updater.menu_icon = "TessarinIcon.png";
  updater.executables = {"tessarin-updater"};
  ASSERT_TRUE(EncodeComponentDescriptor(updater, &text, &error)) << error;
  // Starting at "format=" skips the comment line at the top, which the comparison above already
  // covers.
  EXPECT_EQ(text.substr(text.find("format=")),
            "format=1\nmenu_entry=0\nmenu_name=Hello Demo\nmenu_icon=TessarinIcon.png\n"
            "executable=tessarin-updater\n");
}

// The menu entry's details go into the updater's descriptor, the window class the vendor chose
// into the application's, each read back as written.
TEST(DescriptorWriter, WritesTheMenuDetailsAndTheWindowClass) {
  ComponentDescriptor updater;
  updater.menu_categories = {"Development", "X-Acme"};
  // The semicolon is a separator in desktop entry lists, but in a comment it is plain text and
  // must be written as it is.
  updater.menu_comment = "Edits text; fast";
  updater.menu_keywords = {"text", "editor"};
  updater.menu_mime_types = {"text/plain", "x-scheme-handler/acme"};
  updater.menu_wm_class = "org-acme-Edit";
  std::string text, error;
  ASSERT_TRUE(EncodeComponentDescriptor(updater, &text, &error)) << error;
  EXPECT_EQ(text.substr(text.find("format=")),
            "format=1\nmenu_category=Development\nmenu_category=X-Acme\n"
            "menu_comment=Edits text; fast\nmenu_keyword=text\nmenu_keyword=editor\n"
            "menu_mime_type=text/plain\nmenu_mime_type=x-scheme-handler/acme\n"
            "menu_wm_class=org-acme-Edit\n");
  // Reading the text back shows that writer and parser agree on the keys, and that repeated keys
  // give lists in the order written.
  ComponentDescriptor read;
  ASSERT_TRUE(ParseComponentDescriptor(text, &read, &error)) << error;
  EXPECT_EQ(read.menu_categories, updater.menu_categories);
  EXPECT_EQ(read.menu_comment, updater.menu_comment);
  EXPECT_EQ(read.menu_keywords, updater.menu_keywords);
  EXPECT_EQ(read.menu_mime_types, updater.menu_mime_types);
  EXPECT_EQ(read.menu_wm_class, updater.menu_wm_class);

  ComponentDescriptor app;
  app.main_class = "org.acme.Edit";
  // wm_class and menu_wm_class are separate keys: this one goes with the application's own
  // settings, the other with the menu entry's.
  app.wm_class = "acme-editor";
  ASSERT_TRUE(EncodeComponentDescriptor(app, &text, &error)) << error;
  EXPECT_EQ(text.substr(text.find("format=")),
            "format=1\nmain_class=org.acme.Edit\nwm_class=acme-editor\n");
  ASSERT_TRUE(ParseComponentDescriptor(text, &read, &error)) << error;
  EXPECT_EQ(read.wm_class, "acme-editor");
}

// Each case breaks one rule, so the refusal can be traced to that rule. A line feed matters most:
// "-Da=1\nmain_class=x" would otherwise add a main_class line of its own.
TEST(DescriptorWriter, RefusesValuesAReaderWouldMisread) {
  // name labels a failure, change spoils an empty descriptor, and key is a piece of text the error
  // must contain.
  struct Case {
    const char* name;
    std::function<void(ComponentDescriptor&)> change;
    const char* key;
  };
  // In the overlong case the literal is split before "b", because a hex escape would take that
  // letter as another digit. C0 AF would decode to 0x2F, a slash hidden from byte-wise path
  // checks. The last case makes 16384 lines of 112 bytes, 1835008 bytes in all, from values that
  // are fine one by one.
  const std::vector<Case> cases = {
      {"line feed in an option", [](auto& d) { d.jvm_options = {"-Da=1\nmain_class=x"}; },
       "jvm_option"},
      {"carriage return in a name", [](auto& d) { d.menu_name = "Hello\r"; }, "menu_name"},
      {"tab in a name", [](auto& d) { d.menu_name = "a\tb"; }, "menu_name"},
      {"NUL in a path", [](auto& d) { d.class_path = {std::string("a\0b", 3)}; }, "class_path"},
      {"empty option", [](auto& d) { d.jvm_options = {""}; }, "jvm_option"},
      {"absolute class path", [](auto& d) { d.class_path = {"/opt/x.jar"}; }, "class_path"},
      {"class path leaving the folder", [](auto& d) { d.class_path = {"../x.jar"}; },
       "class_path"},
      {"empty path part", [](auto& d) { d.executables = {"bin//x"}; }, "executable"},
      {"dot part", [](auto& d) { d.menu_icon = "./icon.png"; }, "menu_icon"},
      {"main class with a slash", [](auto& d) { d.main_class = "hello/Hello"; }, "main_class"},
      {"main class with a blank", [](auto& d) { d.main_class = "hello. Hello"; }, "main_class"},
      {"main class ending in a dot", [](auto& d) { d.main_class = "hello."; }, "main_class"},
      {"file name that is not UTF-8", [](auto& d) { d.executables = {"bin/caf\xe9"}; }, "UTF-8"},
      {"surrogate in a name", [](auto& d) { d.menu_name = "\xed\xa0\x80"; }, "UTF-8"},
      {"overlong slash", [](auto& d) { d.class_path = {"a\xc0\xaf" "b"}; }, "UTF-8"},
      {"unregistered category", [](auto& d) { d.menu_categories = {"Tools"}; }, "menu entry"},
      {"line feed in a keyword", [](auto& d) { d.menu_keywords = {"a\nb"}; }, "menu entry"},
      {"comment not UTF-8", [](auto& d) { d.menu_comment = "caf\xe9"; }, "menu entry"},
      {"MIME type without subtype", [](auto& d) { d.menu_mime_types = {"text"}; }, "menu entry"},
      {"menu window class with a dot", [](auto& d) { d.menu_wm_class = "a.b"; }, "menu entry"},
      {"window class with a blank", [](auto& d) { d.wm_class = "a b"; }, "wm_class"},
      {"over a mebibyte",
       [](auto& d) { d.executables.assign(1 << 14, std::string(100, 'x')); }, "exceed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComponentDescriptor d;
    c.change(d);
    // A value that a success would overwrite, so the last check proves that a refusal does not
    // touch the caller's text.
    std::string text = "unchanged", error;
    EXPECT_FALSE(EncodeComponentDescriptor(d, &text, &error));
    EXPECT_NE(error.find(c.key), std::string::npos) << error;
    EXPECT_EQ(text, "unchanged");
  }
}

}  // namespace
