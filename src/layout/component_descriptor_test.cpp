/*
 * Feeds descriptor texts straight to the parser, then goes through real files in temporary folders
 * for the reader and the mode changes. The malformed cases share one table and must each give
 * false and a message. The file tests build symbolic links whose targets would be acceptable on
 * their own, so that a refusal can only come from the link.
 */
#include "layout/component_descriptor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using testsupport::MakeDirs;
using testsupport::TempDir;
using testsupport::WriteFile;

// lstat reports on a link itself rather than its target. The -1 for a missing path equals no real
// mode, so a comparison with one fails.
int ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The two executable lines stand far apart and must still come out in file order. The second
// jvm_option keeps its inner "=" and its trailing blank, and future_key must not cause a failure.
TEST(ComponentDescriptor, ReadsEveryKeyKeepsValuesUntrimmedAndSkipsUnknownOnes) {
  const std::string text =
      "# written by the packing tool\n"
      "\n"
      "format=1\n"
      "executable=bin/helper.sh\n"
      "main_class=hello.Hello\n"
      "class_path=hello.jar\n"
      "class_path=lib/dep one.jar\n"
      "jvm_option=-Xmx256m\n"
      "jvm_option=-Dtitle= a=b \n"
      "menu_entry=0\n"
      "menu_name=Hello Demo\n"
      "menu_icon=TessarinIcon.png\n"
      "executable=tessarin-updater\n"
      "future_key=anything at all\n";
  ComponentDescriptor d;
  std::string error;
  ASSERT_TRUE(ParseComponentDescriptor(text, &d, &error)) << error;
  EXPECT_EQ(d.format, 1);
  EXPECT_EQ(d.executables, (std::vector<std::string>{"bin/helper.sh", "tessarin-updater"}));
  EXPECT_EQ(d.main_class, "hello.Hello");
  EXPECT_EQ(d.class_path, (std::vector<std::string>{"hello.jar", "lib/dep one.jar"}));
  EXPECT_EQ(d.jvm_options, (std::vector<std::string>{"-Xmx256m", "-Dtitle= a=b "}));
  EXPECT_EQ(d.menu_entry, std::optional<bool>(false));
  EXPECT_EQ(d.menu_name, "Hello Demo");
  EXPECT_EQ(d.menu_icon, "TessarinIcon.png");

  ComponentDescriptor minimal;
  ASSERT_TRUE(ParseComponentDescriptor("format=1\n", &minimal, &error)) << error;
  // An absent menu_entry stays unset, which differs from the false that "menu_entry=0" gave above.
  EXPECT_FALSE(minimal.menu_entry.has_value());
  EXPECT_TRUE(minimal.executables.empty());
}

TEST(ComponentDescriptor, RefusesMalformedFiles) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Cases that are not about the format line begin with a valid "format=1", so the refusal comes
  // from the defect they name. The NUL case passes its length because a plain literal would end at
  // the NUL: 9 bytes for the first line, 11 for "main_class=" and 4 for the rest make 24.
  const Case cases[] = {
      {"empty", ""},
      {"no format", "executable=a\n"},
      {"unknown format", "format=2\n"},
      {"format with blank", "format=1 \n"},
      {"format twice", "format=1\nformat=1\n"},
      {"no line end at the end", "format=1\nexecutable=bin/a"},
      {"line without =", "format=1\nexecutable\n"},
      {"empty key", "format=1\n=value\n"},
      {"empty value", "format=1\nmain_class=\n"},
      {"CR line ends", "format=1\r\n"},
      {"NUL", std::string("format=1\nmain_class=a\0b\n", 24)},
      {"absolute path", "format=1\nexecutable=/bin/sh\n"},
      {"dot-dot path", "format=1\nexecutable=bin/../../x\n"},
      {"dot path", "format=1\nclass_path=./a.jar\n"},
      {"empty part", "format=1\nmenu_icon=a//b.png\n"},
      {"trailing slash", "format=1\nexecutable=bin/\n"},
      {"main class twice", "format=1\nmain_class=a\nmain_class=b\n"},
      {"menu entry 2", "format=1\nmenu_entry=2\n"},
      {"too large", "format=1\n# " + std::string(kMaxComponentDescriptorBytes, 'x') + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComponentDescriptor d;
    std::string error;
    EXPECT_FALSE(ParseComponentDescriptor(c.text, &d, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(ComponentDescriptor, ReadTellsAbsentFromInvalidAndNeverFollowsALink) {
  TempDir dir;
  ComponentDescriptor d;
  std::string error;
  EXPECT_EQ(ReadComponentDescriptor(dir.path().c_str(), &d, &error), DescriptorRead::kAbsent);

  ASSERT_TRUE(WriteFile(dir / "TessarinDescriptor", "format=1\nmain_class=a.B\n"));
  ASSERT_EQ(ReadComponentDescriptor(dir.path().c_str(), &d, &error), DescriptorRead::kRead)
      << error;
  EXPECT_EQ(d.main_class, "a.B");

  // The parser itself knows no file name, so finding it in the message shows that the reader put
  // the path in front.
  ASSERT_TRUE(WriteFile(dir / "TessarinDescriptor", "format=9\n"));
  EXPECT_EQ(ReadComponentDescriptor(dir.path().c_str(), &d, &error), DescriptorRead::kInvalid);
  EXPECT_NE(error.find("TessarinDescriptor"), std::string::npos) << error;

  // The long line is an ordinary comment, so only the size can be refused: 9 + 1 + 1048576 + 1
  // bytes is 11 over the limit.
  ASSERT_TRUE(WriteFile(dir / "TessarinDescriptor",
                        "format=1\n#" + std::string(kMaxComponentDescriptorBytes, 'x') + "\n"));
  EXPECT_EQ(ReadComponentDescriptor(dir.path().c_str(), &d, &error), DescriptorRead::kInvalid);

  TempDir linked;
  // The link's target is a valid descriptor that would give kRead if the link were followed.
  ASSERT_TRUE(WriteFile(linked / "real", "format=1\n"));
  ASSERT_EQ(symlink((linked / "real").c_str(), (linked / "TessarinDescriptor").c_str()), 0);
  EXPECT_EQ(ReadComponentDescriptor(linked.path().c_str(), &d, &error), DescriptorRead::kInvalid);
}

TEST(ComponentDescriptor, ExecutableBitsGoOnlyToListedRegularFilesReachedWithoutALink) {
  TempDir dir;
  const std::string folder = dir / "component";
  ASSERT_TRUE(MakeDirs(folder + "/bin"));
  ASSERT_TRUE(MakeDirs(dir / "outside"));
  ASSERT_TRUE(WriteFile(folder + "/bin/helper.sh", "#!/bin/sh\n", 0644));
  ASSERT_TRUE(WriteFile(folder + "/bin/other", "data", 0644));
  ASSERT_TRUE(WriteFile(folder + "/tool", "tool", 0600));
  ASSERT_TRUE(WriteFile(dir / "outside/target", "outside", 0644));
  // One link is the last part of a listed path and the other a folder in the middle of one, so
  // both positions are covered.
  ASSERT_EQ(symlink((dir / "outside/target").c_str(), (folder + "/bin/link").c_str()), 0);
  ASSERT_EQ(symlink((dir / "outside").c_str(), (folder + "/linked").c_str()), 0);
  ASSERT_TRUE(MakeDirs(folder + "/sub"));

  // The descriptor is filled by hand because the parser would refuse "../outside/target", and
  // ApplyExecutableBits has to reject it by its own check.
  ComponentDescriptor d;
  d.format = 1;
  d.executables = {"bin/helper.sh", "tool",   "bin/link", "linked/target",
                   "missing",       "sub",    "../outside/target"};
  std::string error;
  EXPECT_FALSE(ApplyExecutableBits(folder.c_str(), d, &error));
  for (const char* skipped : {"bin/link", "linked/target", "missing", "sub", "../outside"}) {
    EXPECT_NE(error.find(skipped), std::string::npos) << skipped << ": " << error;
  }
  EXPECT_EQ(ModeOf(folder + "/bin/helper.sh"), 0755);
  // The mode is set outright, not added to: 0600 becomes 0755, so group and others gain read
  // permission too.
  EXPECT_EQ(ModeOf(folder + "/tool"), 0755);
  EXPECT_EQ(ModeOf(folder + "/bin/other"), 0644);
  // Three listed paths lead to this file, through bin/link, linked/target and "../outside/target",
  // and its unchanged mode shows that none of them reached it.
  EXPECT_EQ(ModeOf(dir / "outside/target"), 0644);
  EXPECT_EQ(ModeOf(folder + "/sub"), 0755);

  // The same file kept 0644 while it was unlisted. Now it is the only entry, nothing is skipped
  // and the call returns true.
  d.executables = {"bin/other"};
  EXPECT_TRUE(ApplyExecutableBits(folder.c_str(), d, &error)) << error;
  EXPECT_EQ(ModeOf(folder + "/bin/other"), 0755);
}

}  // namespace
