#include "launch/launch_file.h"

#include <gtest/gtest.h>

#include <string>

#include "launch_file_writer.h"
#include "support/test_support.h"

namespace {

using testsupport::TempDir;

// A literal's bytes with its embedded NULs, without the terminating one.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

LaunchFileSpec FullSpec(long version) {
  LaunchFileSpec spec;
  spec.version = version;
  spec.main_class = "com.example.Updater";
  spec.class_on_update = "com.example.OnUpdate";
  spec.app_name = "My App";
  spec.os_icns = "icon.icns";
  spec.url_required = true;
  spec.jvm_mem = 256;
  spec.jvm_stack = 32;
  spec.class_path = {"lib/a.jar", "lib/b.jar"};
  spec.extra_args = {"--mode", "update"};
  spec.compatibility_class = "com.example.Compat";
  spec.post_install_class = "com.example.Post";
  spec.pre_uninstall_class = "com.example.Pre";
  spec.app_jvm_options = {"-Dx=1", "-Xss2m"};
  spec.must_fork = true;
  return spec;
}

// Every version carries fields 1 to 12; later fields appear only from their version on, and
// nothing after a version's last field is read (a trailing field stays unread).
TEST(LaunchFile, EachVersionReadsExactlyItsFields) {
  for (long version : {2L, 3L, 4L, 5L, 6L}) {
    TempDir dir;
    std::string path = dir / "TessarinLaunch";
    ASSERT_TRUE(testsupport::WriteFile(path, EncodeLaunchFile(FullSpec(version)) + "extra"));
    LaunchFileContents c;
    ASSERT_TRUE(ReadLaunchFile(path.c_str(), &c));
    EXPECT_EQ(c.head.version, version);
    EXPECT_EQ(c.head.main_class, "com.example.Updater");
    EXPECT_EQ(c.head.app_name, "My App");
    EXPECT_EQ(c.head.jvm_mem, 256);
    EXPECT_EQ(c.head.jvm_stack, 32);
    EXPECT_EQ(c.class_path, (std::vector<std::string>{"lib/a.jar", "lib/b.jar"}));
    EXPECT_EQ(c.extra_args, (std::vector<std::string>{"--mode", "update"}));
    EXPECT_EQ(c.compatibility_class, version >= 3 ? "com.example.Compat" : "");
    EXPECT_EQ(c.post_install_class, version >= 4 ? "com.example.Post" : "");
    EXPECT_EQ(c.pre_uninstall_class, version >= 4 ? "com.example.Pre" : "");
    EXPECT_EQ(c.app_jvm_options.size(), version >= 5 ? 2u : 0u);
    EXPECT_EQ(c.must_fork, version >= 6);
  }
}

TEST(LaunchFile, CountsBeyondTheFileStopAtItsEnd) {
  TempDir dir;
  std::string path = dir / "TessarinLaunch";
  LaunchFileSpec spec = FullSpec(2);
  spec.class_path.clear();
  std::string bytes = EncodeLaunchFile(spec);
  // Replace the class path count "0" with a huge one and end the file after one entry.
  std::string head = bytes.substr(0, bytes.size() - Bytes("0\0" "2\0--mode\0update\0").size());
  ASSERT_TRUE(testsupport::WriteFile(path, head + Bytes("9223372036854775807\0one\0")));
  LaunchFileContents c;
  ASSERT_TRUE(ReadLaunchFile(path.c_str(), &c));
  EXPECT_EQ(c.class_path, (std::vector<std::string>{"one"}));
  EXPECT_TRUE(c.extra_args.empty());
}

TEST(LaunchFile, NegativeCountsMeanNoEntries) {
  TempDir dir;
  std::string path = dir / "TessarinLaunch";
  std::string bytes = Bytes("5\0C\0\0N\0\0" "0\0" "0\0" "0\0" "-3\0" "-1\0" "\0\0\0" "-2\0");
  ASSERT_TRUE(testsupport::WriteFile(path, bytes));
  LaunchFileContents c;
  ASSERT_TRUE(ReadLaunchFile(path.c_str(), &c));
  EXPECT_EQ(c.head.main_class, "C");
  EXPECT_EQ(c.head.app_name, "N");
  EXPECT_TRUE(c.class_path.empty());
  EXPECT_TRUE(c.extra_args.empty());
  EXPECT_TRUE(c.app_jvm_options.empty());
}

// A text field of 1023 bytes or more is cut at 1023 with the reader's warning; the rest is read
// as the following field.
TEST(LaunchFile, OverlongFieldIsCutAndItsRestBecomesTheNextField) {
  TempDir dir;
  std::string path = dir / "TessarinLaunch";
  LaunchFileSpec spec = FullSpec(2);
  spec.main_class = std::string(1023, 'c') + "Tail";
  ASSERT_TRUE(testsupport::WriteFile(path, EncodeLaunchFile(spec)));
  testing::internal::CaptureStdout();
  LaunchFileContents c;
  ASSERT_TRUE(ReadLaunchFile(path.c_str(), &c));
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(c.head.main_class, std::string(1023, 'c'));
  EXPECT_EQ(c.head.app_name, "com.example.OnUpdate");  // shifted by one field
  EXPECT_NE(log.find("***WARNING - STRING TOO LONG FOR ALLOC 1023>1024! (READSTRING)"),
            std::string::npos);
}

TEST(LaunchFile, MissingFileIsReported) {
  LaunchFileContents c;
  EXPECT_FALSE(ReadLaunchFile("/nonexistent/TessarinLaunch", &c));
}

}  // namespace
