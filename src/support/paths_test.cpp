/*
 * Runs the path, folder, rename, command and clock helpers for real and judges them by what they
 * return, what is then on disk and what they logged. StdoutCapture collects the log text, so the
 * wording of those lines is pinned here too. File system cases build their trees in a fresh
 * TempDir. Cases about missing rights pass the call to an ordinary user through RunAsUser, and
 * their set-up changes owners, which needs root. The umask and g_rename_retry_pause_ms outlive a
 * test, so the code that changes them puts them back. ExpectCopyFallback holds the checks shared
 * by two renames that end in a copy.
 */
#include "support/paths.h"

#include <dirent.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/log.h"
#include "support/support_test_helpers.h"
#include "support/test_support.h"

namespace {

using testsupport::MakeDirs;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::StdoutCapture;
using testsupport::TempDir;
using testsupport::WriteFile;

// Permission bits without the file type, setuid, setgid and sticky included. lstat reports on a
// link itself, and -1 for a missing path can equal no expected mode.
int Mode(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// lstat rather than stat, so a link whose target is missing still counts as a link; a missing path
// gives false.
bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
int Count(const std::string& text, const std::string& piece) {
  int n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// Sets the umask for one test and puts the old one back.
class ScopedUmask {
 public:
  // umask() sets the new mask and returns the previous one in a single call. The mask belongs to
  // the whole process, so it must not leak into the next test.
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

TEST(AppendPath, JoinsWithExactlyTheSeparatorsItIsGiven) {
  struct Case {
    const char* path;
    const char* element;
    const char* joined;
  } cases[] = {
      {"/opt/app", "logs", "/opt/app/logs"},
      {"/opt/app/", "logs", "/opt/app/logs"},
      {"/opt/app/", "/logs", "/opt/app//logs"},  // nothing is normalised
      {"/opt/app", "/logs", "/opt/app//logs"},
      {"/opt/app", "", "/opt/app/"},
      {"/", "opt", "/opt"},
      {"rel", "../x/./y", "rel/../x/./y"},
  };
  for (const Case& c : cases) {
    char path[64];
    // AppendPath edits its buffer in place, so every case starts from a new copy of its path.
    strcpy(path, c.path);
    EXPECT_TRUE(AppendPath(path, c.element)) << c.path << " + " << c.element;
    EXPECT_STREQ(path, c.joined) << c.path << " + " << c.element;
  }
}

TEST(AppendPath, RefusesAJoinThatDoesNotFitAndLeavesThePathAlone) {
  // "/ab" + "/" + "cd" + NUL needs 7 bytes.
  char fits[7] = "/ab";
  // The template takes the capacity from the array, 7 here: 3 characters, the separator, 2
  // characters and the NUL fill it exactly.
  EXPECT_TRUE(AppendPath(fits, "cd"));
  EXPECT_STREQ(fits, "/ab/cd");

  // The array is larger than the capacity of 6 passed below, so a join written in spite of the
  // limit stays inside the array and can be seen: "/abc/cd" would put its 'd' at index 6, where
  // the '#' must survive.
  char tight[8];
  memset(tight, '#', sizeof tight);
  strcpy(tight, "/abc");
  StdoutCapture out;
  EXPECT_FALSE(AppendPath(tight, 6, "cd"));  // would need 8 bytes
  EXPECT_STREQ(tight, "/abc");
  EXPECT_EQ(tight[6], '#');
  // Without a separator the sum is 4 + 2 + 1 = 7 bytes, still one more than the capacity of 6.
  EXPECT_FALSE(AppendText(tight, 6, "xy"));
  EXPECT_STREQ(tight, "/abc");
  // An empty path would turn into a path below the root folder: refused too.
  char empty[16] = "";
  EXPECT_FALSE(AppendPath(empty, "etc"));
  EXPECT_STREQ(empty, "");
  // One error line for each refusal: AppendPath and AppendText on tight, then AppendPath on the
  // empty path.
  EXPECT_EQ(Count(out.Text(), "[Utils] ERROR - "), 3);
}

TEST(AppendPath, AcceptsAnElementTakenFromThePathItself) {
  char path[32] = "/a/bc";
  // path + 3 is "bc", the tail of the path itself. Writing the separator overwrites the NUL that
  // ends this element, so its length has to be known before the buffer changes.
  EXPECT_TRUE(AppendPath(path, path + 3));
  EXPECT_STREQ(path, "/a/bc/bc");
}

TEST(BuildPath, JoinsBaseAndUpToFourElementsOrRefuses) {
  char out[kPathBufferSize];
  ASSERT_TRUE(BuildPath(out, "/opt/app", "Tessarin-jre-17-complete", "bin", "java"));
  EXPECT_STREQ(out, "/opt/app/Tessarin-jre-17-complete/bin/java");
  // Neither the base "/m/" nor the element "b/" gets a second separator, because each already ends
  // with one.
  ASSERT_TRUE(BuildPath(out, "/m/", "a", "b/", "c", "d"));
  EXPECT_STREQ(out, "/m/a/b/c/d");

  std::string long_name(kPathBufferSize - 9, 'n');  // one byte too many after "/opt/app/"
  StdoutCapture capture;
  EXPECT_FALSE(BuildPath(out, "/opt/app", long_name.c_str()));
  // out still held "/m/a/b/c/d" from the call before; a refusal must clear it, so that a caller
  // cannot go on with an old or half-built path.
  EXPECT_STREQ(out, "");
  // Here the base alone needs 5000 characters plus the NUL, so the refusal comes from copying the
  // base and not from appending an element.
  std::string too_long_base(kPathBufferSize, 'b');
  EXPECT_FALSE(BuildPath(out, too_long_base.c_str(), "x"));
  EXPECT_STREQ(out, "");
  EXPECT_EQ(Count(capture.Text(), "[Utils] ERROR - path too long"), 2);
  // The largest path that fits is built whole.
  std::string exact(kPathBufferSize - 1 - strlen("/x/"), 'e');
  // "/x/" has 3 characters and exact has 4996: 4999 together, which leaves the last of the 5000
  // bytes for the NUL.
  ASSERT_TRUE(BuildPath(out, "/x", exact.c_str()));
  EXPECT_EQ(strlen(out), kPathBufferSize - 1);
}

TEST(FileExists, TrueForFilesAndFoldersFalseForMissingAndUnreadable) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "plain", "x"));
  ASSERT_TRUE(WriteFile(dir / "secret", "x", 0600));
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  StdoutCapture out;
  EXPECT_TRUE(FileExists(dir.path().c_str()));
  EXPECT_TRUE(FileExists((dir / "plain").c_str()));
  EXPECT_FALSE(FileExists((dir / "missing").c_str()));
  // A FIFO without a writer must not block the test for ever.
  EXPECT_TRUE(FileExists((dir / "fifo").c_str()));
  std::string text = out.Text();
  EXPECT_NE(text.find("[Utils] File exists: " + dir.path() + "\n"), std::string::npos);
  EXPECT_NE(text.find("[Utils] File does NOT exist: " + (dir / "missing") + "\n"),
            std::string::npos);

  // Root can read everything, so the unreadable case runs as an ordinary user.
  testsupport::ThrowawayUser user;
  ASSERT_TRUE(user.ok());
  std::string secret = dir / "secret";
  std::string plain = dir / "plain";
  // Both answers travel back in one int: 1 for the secret file, 2 for the plain one. Exactly 2
  // means that the secret was refused and also that the user could reach the folder, without which
  // the refusal would prove nothing.
  EXPECT_EQ(testsupport::RunAsUser(user.uid(), user.gid(),
                                   [&] {
                                     StdoutCapture quiet;
                                     return (FileExists(secret.c_str()) ? 1 : 0) +
                                            (FileExists(plain.c_str()) ? 2 : 0);
                                   }),
            2);
}

TEST(CreateFolder, CreatesOneLevelWithMode755AndLeavesAnExistingFolderAlone) {
  TempDir dir;
  // A bare mkdir with mode 0755 under this mask would yield 0755 & ~077 = 0700, so the 0755
  // expected below needs a separate chmod.
  ScopedUmask mask(077);  // the mode must not depend on the umask
  StdoutCapture out;
  std::string fresh = dir / "fresh";
  EXPECT_EQ(CreateFolder(fresh.c_str()), 0);
  EXPECT_EQ(Mode(fresh), 0755);

  ASSERT_TRUE(MakeDirs(dir / "old", 0700));
  // Sets the mode outright, whatever the umask did to it in MakeDirs; 0700 differs from 0755, so
  // an unwanted chmod of the existing folder would show.
  chmod((dir / "old").c_str(), 0700);
  EXPECT_EQ(CreateFolder((dir / "old").c_str()), 0);
  EXPECT_EQ(Mode(dir / "old"), 0700);

  EXPECT_EQ(CreateFolder((dir / "no/such/parent").c_str()), -1);
  // Only one level may be created: the failed call must not leave the first missing parent behind.
  EXPECT_FALSE(PathExists(dir / "no"));
  std::string text = out.Text();
  EXPECT_NE(text.find("[ChMod] Executing "), std::string::npos) << text;
  // The new folder gets its mode from the recursive chmod, whose logged command line ends with the
  // path.
  EXPECT_NE(text.find(" -R 755 " + fresh + "\n"), std::string::npos) << text;
}

TEST(ChModTree755, ShellCharactersInTheNameAreJustCharacters) {
  TempDir dir;
  ScopedUmask mask(022);
  // Through a shell this name would run touch, expand $HOME and end the quoting.
  std::string odd = dir / "a b'\"$HOME;touch pwned`touch pwned2`$(touch pwned3)";
  ASSERT_TRUE(MakeDirs(odd + "/sub", 0700));
  ASSERT_TRUE(WriteFile(odd + "/sub/f", "x", 0600));
  // Set outright, so that the 0755 found afterwards can only come from the call being tested.
  chmod(odd.c_str(), 0700);
  chmod((odd + "/sub").c_str(), 0700);
  {
    StdoutCapture quiet;
    ChModTree755(odd.c_str());
  }
  EXPECT_EQ(Mode(odd), 0755);
  EXPECT_EQ(Mode(odd + "/sub"), 0755);
  // The mode is applied to files as well as folders, so a private 0600 file ends up executable and
  // readable by everyone.
  EXPECT_EQ(Mode(odd + "/sub/f"), 0755);
  for (const char* name : {"pwned", "pwned2", "pwned3"}) {
    EXPECT_FALSE(PathExists(dir / name));
    // A touch started by a shell would create its file in the current directory, not in the
    // temporary one, so both places are checked.
    EXPECT_FALSE(PathExists(std::string("./") + name));
  }

  StdoutCapture out;
  // SetMode755 returns nothing, so the log line is the only sign of a failure.
  SetMode755((dir / "missing").c_str());
  EXPECT_NE(out.Text().find("[ChMod] Unable to set 755 for " + (dir / "missing")),
            std::string::npos);
}

TEST(DeleteFolder, RemovesTheWholeTreeIncludingHiddenEntries) {
  TempDir dir;
  std::string tree = dir / "tree";
  ASSERT_TRUE(MakeDirs(tree + "/a/b/c"));
  ASSERT_TRUE(WriteFile(tree + "/a/b/c/deep", "x"));
  ASSERT_TRUE(WriteFile(tree + "/.h", "x"));
  // Only "." and ".." may be skipped while listing. Skipping by prefix would leave "..x" behind,
  // and the folder, not being empty, could then not be removed.
  ASSERT_TRUE(WriteFile(tree + "/..x", "x"));
  ASSERT_TRUE(MakeDirs(tree + "/.d"));
  StdoutCapture out;
  EXPECT_EQ(DeleteFolder(tree.c_str()), 0);
  EXPECT_FALSE(PathExists(tree));
  std::string text = out.Text();
  EXPECT_NE(text.find("Deleting DIR " + tree + "/a\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Deleting FILE " + tree + "/a/b/c/deep\n"), std::string::npos) << text;
}

TEST(DeleteFolder, NeverEntersAFolderBehindASymbolicLink) {
  TempDir dir;
  std::string outside = dir / "outside";
  std::string tree = dir / "tree";
  ASSERT_TRUE(MakeDirs(outside + "/keep"));
  ASSERT_TRUE(WriteFile(outside + "/keep/file", "precious"));
  ASSERT_TRUE(MakeDirs(tree));
  ASSERT_EQ(symlink(outside.c_str(), (tree + "/link").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/keep/file").c_str(), (tree + "/filelink").c_str()), 0);
  // Three kinds of link are covered: to a folder and to a file inside the tree, and this one,
  // which is itself passed as the folder to delete.
  ASSERT_EQ(symlink(outside.c_str(), (dir / "toplink").c_str()), 0);
  StdoutCapture out;
  EXPECT_EQ(DeleteFolder(tree.c_str()), 0);
  EXPECT_FALSE(PathExists(tree));
  // A link handed over as the folder itself goes away as a link.
  EXPECT_EQ(DeleteFolder((dir / "toplink").c_str()), 0);
  EXPECT_FALSE(IsLink(dir / "toplink"));
  // Read after both deletions, so neither the links inside the tree nor the one on top led to the
  // real file.
  EXPECT_EQ(ReadFile(outside + "/keep/file"), "precious");
}

TEST(DeleteFolder, MissingFolderReturnsOneAndAStuckEntryStillReturnsZero) {
  TempDir dir;
  StdoutCapture out;
  EXPECT_EQ(DeleteFolder((dir / "missing").c_str()), 1);
  EXPECT_NE(out.Text().find("[DeleteFolder] Deleting from '" + (dir / "missing") + "' is NULL\n"),
            std::string::npos);

  // An ordinary user cannot remove a file from a folder it may not write.
  testsupport::ThrowawayUser user;
  ASSERT_TRUE(user.ok());
  std::string tree = dir / "tree";
  ASSERT_TRUE(MakeDirs(tree + "/locked"));
  ASSERT_TRUE(WriteFile(tree + "/locked/stuck", "x"));
  ASSERT_TRUE(WriteFile(tree + "/free", "x"));
  testsupport::ChownTree(tree, user.uid(), user.gid());
  // Must follow ChownTree, which would otherwise hand this folder back to the user. Removing a
  // file needs write access to its folder, not to the file, so "stuck" stays although the user
  // owns it.
  ASSERT_EQ(chown((tree + "/locked").c_str(), 0, 0), 0);
  StdoutCapture child_out;
  int result = testsupport::RunAsUser(user.uid(), user.gid(),
                                      [&] { return DeleteFolder(tree.c_str()); });
  std::string text = child_out.Text();
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(PathExists(tree + "/locked/stuck"));
  // One failed entry does not stop the run: what can be removed elsewhere in the tree is still
  // removed.
  EXPECT_FALSE(PathExists(tree + "/free"));
  EXPECT_NE(text.find("Failed to delete file " + tree + "/locked/stuck\n"), std::string::npos)
      << text;
}

TEST(CopyFolder, MergesIntoTheDestinationAndGivesCopiesTheDefaultMode) {
  TempDir dir;
  // Makes the default modes predictable: 0666 & ~022 = 0644 for files and 0755 for folders.
  ScopedUmask mask(022);
  std::string src = dir / "src";
  std::string dst = dir / "dst";
  ASSERT_TRUE(MakeDirs(src + "/sub/deeper"));
  ASSERT_TRUE(WriteFile(src + "/same", "new"));
  ASSERT_TRUE(WriteFile(src + "/run.sh", "#!/bin/sh\n", 0755));
  ASSERT_TRUE(WriteFile(src + "/sub/deeper/x", "x"));
  // The odd size cannot be a multiple of an even buffer size, so such a copy ends with a partly
  // filled block. The i / 977 term shifts the 256-byte pattern as it goes, so that a repeated or
  // swapped block does not pass unnoticed.
  std::string big(123457, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + i / 977);
  ASSERT_TRUE(WriteFile(src + "/big", big));
  ASSERT_TRUE(MakeDirs(dst + "/sub"));
  // Longer than the new contents on purpose: without truncation the copy would read "newer and
  // longer" instead of "new".
  ASSERT_TRUE(WriteFile(dst + "/same", "older and longer"));
  ASSERT_TRUE(WriteFile(dst + "/keep", "mine"));
  ASSERT_TRUE(WriteFile(dst + "/sub/mine", "mine"));

  StdoutCapture out;
  EXPECT_EQ(CopyFolder(src.c_str(), dst.c_str()), 0);
  std::string text = out.Text();
  EXPECT_EQ(ReadFile(dst + "/same"), "new");
  EXPECT_EQ(ReadFile(dst + "/keep"), "mine");
  EXPECT_EQ(ReadFile(dst + "/sub/mine"), "mine");
  EXPECT_EQ(ReadFile(dst + "/sub/deeper/x"), "x");
  EXPECT_EQ(ReadFile(dst + "/big"), big);
  EXPECT_EQ(Mode(dst + "/run.sh"), 0644);  // the executable bit is not carried over
  EXPECT_EQ(Mode(dst + "/sub/deeper"), 0755);
  EXPECT_NE(text.find("[CopyFolder] Copying DIR " + dst + "/sub\n"), std::string::npos);
  EXPECT_NE(text.find("[CopyFolder] Copying FILE " + dst + "/same\n"), std::string::npos);
}

TEST(CopyFolder, FollowsLinksAndStopsAtCyclesAndSpecialFiles) {
  TempDir dir;
  std::string src = dir / "src";
  ASSERT_TRUE(MakeDirs(src));
  ASSERT_TRUE(MakeDirs(dir / "elsewhere"));
  ASSERT_TRUE(WriteFile(dir / "elsewhere/f", "linked"));
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (src + "/dirlink").c_str()), 0);
  ASSERT_EQ(symlink((dir / "elsewhere/f").c_str(), (src + "/filelink").c_str()), 0);
  std::string dst = dir / "dst";
  ASSERT_TRUE(MakeDirs(dst));
  StdoutCapture out;
  EXPECT_EQ(CopyFolder(src.c_str(), dst.c_str()), 0);
  EXPECT_EQ(ReadFile(dst + "/filelink"), "linked");
  // What a link points to is copied under the link's name, so the destination no longer depends on
  // the source's targets.
  EXPECT_FALSE(IsLink(dst + "/filelink"));
  EXPECT_EQ(ReadFile(dst + "/dirlink/f"), "linked");
  EXPECT_FALSE(IsLink(dst + "/dirlink"));

  // A link to its own parent would copy for ever; a FIFO would block for ever.
  std::string cyclic = dir / "cyclic";
  ASSERT_TRUE(MakeDirs(cyclic));
  // Following this link leads back into the same folder: loop, loop/loop and so on.
  ASSERT_EQ(symlink(cyclic.c_str(), (cyclic + "/loop").c_str()), 0);
  ASSERT_TRUE(MakeDirs(dir / "dst2"));
  // Any non-zero result will do here, since only the fact that the copy gives up matters; the two
  // calls below must return exactly 1.
  EXPECT_NE(CopyFolder(cyclic.c_str(), (dir / "dst2").c_str()), 0);
  std::string with_fifo = dir / "fifo-src";
  ASSERT_TRUE(MakeDirs(with_fifo));
  ASSERT_EQ(mkfifo((with_fifo + "/pipe").c_str(), 0644), 0);
  ASSERT_TRUE(MakeDirs(dir / "dst3"));
  EXPECT_EQ(CopyFolder(with_fifo.c_str(), (dir / "dst3").c_str()), 1);
  EXPECT_EQ(CopyFolder((dir / "missing").c_str(), dst.c_str()), 1);
  std::string text = out.Text();
  // A FIFO is reported with the same message as a source that cannot be opened.
  EXPECT_NE(text.find("[CopyFolder] *************************** Unable to open source file for "
                      "copy " + with_fifo + "/pipe\n"),
            std::string::npos);
  EXPECT_NE(text.find("[CopyFolder] SourceDir from '" + (dir / "missing") + "' is NULL\n"),
            std::string::npos);
}

TEST(CopyFile, CopiesContentAndLogsAMissingSource) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "a", "contents"));
  // Longer than "contents", so a copy that did not truncate would leave "contentsld contents".
  ASSERT_TRUE(WriteFile(dir / "b", "longer old contents"));
  StdoutCapture out;
  CopyFile((dir / "a").c_str(), (dir / "b").c_str());
  EXPECT_EQ(ReadFile(dir / "b"), "contents");
  // A destination that is the source itself keeps its data.
  CopyFile((dir / "a").c_str(), (dir / "a").c_str());
  EXPECT_EQ(ReadFile(dir / "a"), "contents");
  CopyFile((dir / "missing").c_str(), (dir / "c").c_str());
  // A missing source must not leave an empty destination behind, which a later check could take
  // for a real file.
  EXPECT_FALSE(PathExists(dir / "c"));
  std::string text = out.Text();
  EXPECT_NE(text.find("[Extractor] Copying FILE " + (dir / "b") + "\n"), std::string::npos);
  EXPECT_NE(text.find("[Extractor] *************************** Unable to open source file for "
                      "copy " + (dir / "missing") + "\n"),
            std::string::npos);
}

TEST(Rename, ReplacesAnExistingTarget) {
  TempDir dir;
  ASSERT_TRUE(MakeDirs(dir / "from") && MakeDirs(dir / "to"));
  ASSERT_TRUE(WriteFile(dir / "from/new", "new"));
  ASSERT_TRUE(WriteFile(dir / "to/old", "old"));
  StdoutCapture out;
  Rename((dir / "from").c_str(), (dir / "to").c_str());
  std::string text = out.Text();
  EXPECT_FALSE(PathExists(dir / "from"));
  EXPECT_EQ(ReadFile(dir / "to/new"), "new");
  // The old target is replaced and not merged into, unlike with CopyFolder. rename() refuses a
  // target folder that still holds something, hence the deletion first.
  EXPECT_FALSE(PathExists(dir / "to/old"));
  EXPECT_NE(text.find("[Extractor] Working dir is '"), std::string::npos);
  EXPECT_NE(text.find("[Rename] The target already exists. Deleting.\n"), std::string::npos);
  EXPECT_NE(text.find("[Rename] File '" + (dir / "from") + "' renamed to '" + (dir / "to") + "'"),
            std::string::npos);
  EXPECT_EQ(Count(text, "Could not rename"), 0);
}

// What a Rename whose rename always fails must do: eleven attempts, then a copy into a freshly
// created target, and the source left where it was.
void ExpectCopyFallback(const std::string& text, const std::string& from, const std::string& to) {
  // Stops at the "[" before the error number, which differs between callers; each caller checks
  // its own number.
  std::string attempt = "[Rename] Could not rename '" + from + "' to '" + to + "' [";
  // Ten plain lines and one marked [FAIL] make the eleven attempts. The plain text does not match
  // the last line, where "[FAIL]" stands between the tag and the words.
  EXPECT_EQ(Count(text, attempt), 10) << text;
  EXPECT_EQ(Count(text, "[Rename] [FAIL] Could not rename '" + from + "' to '" + to + "' ["), 1);
  EXPECT_NE(text.find("[Rename] Can do no better than a copy on this filesystem\n"),
            std::string::npos);
  EXPECT_NE(text.find("[Rename] Created folder " + to + "\n"), std::string::npos);
  EXPECT_NE(text.find("[Rename] Copied " + from + " to " + to + "\n"), std::string::npos);
  // The copy comes after the last attempt.
  EXPECT_LT(text.find("[FAIL]"), text.find("[CopyFolder] Copying"));
  EXPECT_EQ(ReadFile(from + "/sub/file"), "payload");
  EXPECT_EQ(ReadFile(to + "/sub/file"), "payload");
}

TEST(Rename, AcrossFileSystemsFallsBackToACopyAfterElevenAttempts) {
  struct stat tmp_st;
  struct stat shm_st;
  // On a single file system the rename would simply succeed and the fallback would never run.
  if (stat("/tmp", &tmp_st) != 0 || stat("/dev/shm", &shm_st) != 0 ||
      tmp_st.st_dev == shm_st.st_dev) {
    GTEST_SKIP() << "/tmp and /dev/shm are one file system here";
  }
  TempDir dir;
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
  char shm_template[] = "/dev/shm/tessarin-rename-XXXXXX";
  ASSERT_NE(mkdtemp(shm_template), nullptr);
  std::string shm = shm_template;
  std::string from = shm + "/extracted";
  std::string to = dir / "Tessarin-app-7-complete";
  ASSERT_TRUE(MakeDirs(from + "/sub"));
  ASSERT_TRUE(WriteFile(from + "/sub/file", "payload"));

  StdoutCapture out;
  // A steady clock, so that a change of the system time during the three seconds cannot upset the
  // measurement. The retry pause keeps its default here.
  auto started = std::chrono::steady_clock::now();
  Rename(from.c_str(), to.c_str());
  auto slept = std::chrono::steady_clock::now() - started;
  std::string text = out.Text();
  EXPECT_NE(text.find("[" + std::to_string(EXDEV) + "]"), std::string::npos);
  ExpectCopyFallback(text, from, to);
  // Ten pauses of 300 milliseconds lie between the eleven attempts.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(slept).count(), 3000);
  // This folder lies outside the TempDir and is removed by hand; the fallback left the source in
  // it.
  testsupport::RemoveTree(shm);
}

TEST(Rename, FromAFolderTheUserMayNotChangeFallsBackToACopy) {
  // Renaming needs write access to the source's parent; copying only needs to read it.
  TempDir dir;
  testsupport::ThrowawayUser user;
  ASSERT_TRUE(user.ok());
  std::string from = dir / "readonly/extracted";
  std::string to = dir / "writable/target";
  ASSERT_TRUE(MakeDirs(from + "/sub"));
  ASSERT_TRUE(WriteFile(from + "/sub/file", "payload"));
  ASSERT_TRUE(MakeDirs(dir / "writable"));
  // Only the target's parent is handed over. "readonly" keeps its owner, so the user can read the
  // source but not take its name out of that folder.
  testsupport::ChownTree(dir / "writable", user.uid(), user.gid());

  long saved_pause = g_rename_retry_pause_ms;
  // Cuts the ten pauses from 3 seconds to 50 milliseconds in total. It has to be set before
  // RunAsUser, whose callback does the waiting.
  g_rename_retry_pause_ms = 5;
  StdoutCapture out;
  int result = testsupport::RunAsUser(user.uid(), user.gid(), [&] {
    Rename(from.c_str(), to.c_str());
    return 0;
  });
  std::string text = out.Text();
  // Restored before the ASSERT below, which would leave the test at once and let the short pause
  // reach later tests.
  g_rename_retry_pause_ms = saved_pause;
  ASSERT_EQ(result, 0);
  EXPECT_NE(text.find("[" + std::to_string(EACCES) + "]"), std::string::npos);
  ExpectCopyFallback(text, from, to);
}

// The copy fallback builds the copy beside the target and moves it into place when whole: a copy
// that fails half-way (here at a FIFO, which is not copied) leaves no target at all, since a
// half-filled versioned folder would count as installed.
TEST(Rename, ACopyThatFailsLeavesNoTargetAndNoTemporaryFolder) {
  TempDir dir;
  testsupport::ThrowawayUser user;
  ASSERT_TRUE(user.ok());
  std::string from = dir / "readonly/extracted";
  std::string to = dir / "writable/Tessarin-app-7-complete";
  ASSERT_TRUE(MakeDirs(from + "/sub"));
  ASSERT_TRUE(WriteFile(from + "/a-first", "payload"));
  // Placed one level down, so the failure has to travel up from a nested folder to the result of
  // the whole copy.
  ASSERT_EQ(mkfifo((from + "/sub/pipe").c_str(), 0644), 0);
  ASSERT_TRUE(MakeDirs(dir / "writable"));
  testsupport::ChownTree(dir / "writable", user.uid(), user.gid());

  long saved_pause = g_rename_retry_pause_ms;
  g_rename_retry_pause_ms = 1;
  StdoutCapture out;
  int result = testsupport::RunAsUser(user.uid(), user.gid(), [&] {
    Rename(from.c_str(), to.c_str());
    return 0;
  });
  std::string text = out.Text();
  g_rename_retry_pause_ms = saved_pause;
  ASSERT_EQ(result, 0);
  EXPECT_NE(text.find("[Rename] Copy failed too! Severe filesystem issues.\n"), std::string::npos);
  EXPECT_FALSE(PathExists(to));
  // The target's parent is listed because a temporary copy would stand beside the target, under a
  // name the test does not know.
  DIR* listing = opendir((dir / "writable").c_str());
  ASSERT_NE(listing, nullptr);
  int entries = 0;
  while (dirent* entry = readdir(listing)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
      // Names each leftover, which the bare count checked at the end could not do.
      ADD_FAILURE() << "left behind: " << entry->d_name;
      ++entries;
    }
  }
  closedir(listing);
  EXPECT_EQ(entries, 0);
  EXPECT_EQ(ReadFile(from + "/a-first"), "payload");
}

// RenameNoReplace and the fallback it uses where the kernel lacks RENAME_NOREPLACE must agree on
// every case: a taken name is never replaced, whatever stands there.
TEST(RenameNoReplace, NeverReplacesATakenNameWithOrWithoutKernelSupport) {
  using Rename = int (*)(const char*, const char*);
  struct Case {
    const char* what;
    bool from_is_folder;
    const char* taken_by;  // nullptr: the name is free; "file", "folder", "full folder", "link"
  };
  const Case cases[] = {
      {"file to a free name", false, nullptr},
      {"file onto a file", false, "file"},
      {"file onto a folder", false, "folder"},
      {"file onto a dangling link", false, "link"},
      {"folder to a free name", true, nullptr},
      {"folder onto an empty folder", true, "folder"},
      {"folder onto a full folder", true, "full folder"},
      {"folder onto a file", true, "file"},
  };
  // Both functions go through the same eight cases, so a difference between them shows as a
  // failure in only one of the two rounds.
  for (Rename rename_no_replace : {&RenameNoReplace, &RenameNoReplaceFallback}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) +
                   (rename_no_replace == &RenameNoReplace ? "" : " (fallback)"));
      // New for each case and function, so a name taken in one round cannot affect the next.
      TempDir dir;
      const std::string from = dir / "from";
      const std::string to = dir / "to";
      if (c.from_is_folder) {
        ASSERT_TRUE(MakeDirs(from));
        // The file inside tells the two folders apart afterwards. rename() alone would quietly
        // replace an empty target folder, and only this content would reveal it.
        ASSERT_TRUE(WriteFile(from + "/inside", "moved"));
      } else {
        ASSERT_TRUE(WriteFile(from, "moved"));
      }
      // A std::string must not be built from nullptr, so a free name becomes the empty string.
      const std::string taken = c.taken_by == nullptr ? "" : c.taken_by;
      if (taken == "file") {
        ASSERT_TRUE(WriteFile(to, "kept"));
      } else if (taken == "folder") {
        ASSERT_TRUE(MakeDirs(to));
      } else if (taken == "full folder") {
        ASSERT_TRUE(MakeDirs(to));
        ASSERT_TRUE(WriteFile(to + "/inside", "kept"));
      } else if (taken == "link") {
        // The link's target does not exist: a check that follows links would take the name for
        // free.
        ASSERT_EQ(symlink((dir / "nowhere").c_str(), to.c_str()), 0);
      }

      const std::string moved = c.from_is_folder ? to + "/inside" : to;
      if (c.taken_by == nullptr) {
        EXPECT_EQ(rename_no_replace(from.c_str(), to.c_str()), 0);
        EXPECT_FALSE(PathExists(from));
        EXPECT_EQ(ReadFile(moved), "moved");
        continue;
      }
      // Clears what earlier calls left in errno, so that an old EEXIST cannot satisfy the check
      // below.
      errno = 0;
      EXPECT_EQ(rename_no_replace(from.c_str(), to.c_str()), -1);
      // A plain rename() would report EISDIR for a file onto a folder and ENOTDIR for a folder
      // onto a file; neither is accepted. ENOTEMPTY is the other answer allowed, for a folder that
      // holds something.
      EXPECT_TRUE(errno == EEXIST || errno == ENOTEMPTY) << strerror(errno);
      EXPECT_EQ(ReadFile(c.from_is_folder ? from + "/inside" : from), "moved");
      // Whatever held the name holds it still, untouched.
      if (taken == "file") {
        EXPECT_EQ(ReadFile(to), "kept");
      } else if (taken == "full folder") {
        EXPECT_EQ(ReadFile(to + "/inside"), "kept");
      } else if (taken == "folder") {
        // Still empty, so the source folder with its "inside" file did not take its place.
        EXPECT_FALSE(PathExists(to + "/inside"));
      } else {
        EXPECT_TRUE(IsLink(to));
      }
      // Writing through the dangling link would have created its target.
      EXPECT_FALSE(PathExists(dir / "nowhere"));
    }
  }
}

TEST(RunCommand, ReturnsStandardOutputWithoutTrailingBlanksAndLineEnds) {
  struct Case {
    const char* command;
    const char* output;
  } cases[] = {
      {"printf 'abc \\r\\n'", "abc"},
      {"printf '\\n'", ""},
      {"true", ""},
      {"printf ' a  b \\n\\n \\r '", " a  b"},
      {"printf 'x\\ty\\t'", "x\ty\t"},  // only spaces, CR and LF are trimmed
      {"echo on-stderr >&2; echo out", "out"},
      {"exit 3", ""},
  };
  for (const Case& c : cases) {
    char* output = RunCommand(c.command);
    // An empty result is an empty string, not nullptr, and a failing exit status such as 3 does
    // not change that.
    ASSERT_NE(output, nullptr) << c.command;
    EXPECT_STREQ(output, c.output) << c.command;
    free(output);
  }
}

TEST(RunCommand, CutsLongOutputWithoutBlockingTheCommand) {
  StdoutCapture out;
  // 200,000 bytes are far more than a Linux pipe holds by default (65,536). If reading stopped at
  // the limit while waiting for the command to end, the command would block on its write and
  // neither side would finish.
  char* output = RunCommand("head -c 200000 /dev/zero | tr '\\0' x");
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(strlen(output), 9999u);
  EXPECT_EQ(std::string(output), std::string(9999, 'x'));
  free(output);
  EXPECT_NE(out.Text().find("the rest is dropped"), std::string::npos);
}

TEST(GetExePath, ReadsTheRunningExecutableAndNeverOverfillsTheBuffer) {
  char expected[4096] = {};
  // readlink adds no NUL; the zeroed array and the byte held back supply it.
  ASSERT_GT(readlink("/proc/self/exe", expected, sizeof expected - 1), 0);
  char full[10000];
  StdoutCapture out;
  EXPECT_EQ(GetExePath(full, sizeof full), 0);
  EXPECT_STREQ(full, expected);
  EXPECT_NE(out.Text().find(std::string("Path to exe is ") + expected + "\n"), std::string::npos);

  // Five bytes hold at most four of the path and a NUL; a cut path is no result.
  char small[8];
  // The call is told of 5 bytes out of 8, so the '#' at index 5 shows whether it wrote past its
  // limit.
  memset(small, '#', sizeof small);
  EXPECT_EQ(GetExePath(small, 5), -1);
  EXPECT_EQ(std::string(small, 4), std::string(expected, 4));
  EXPECT_EQ(small[4], '\0');
  EXPECT_EQ(small[5], '#');
}

// The clock and the log file's name read the time of day through time_t: a build for 32-bit x86
// with this machine's C library needs the 64-bit time_t (-D_TIME_BITS=64), or both fail from
// January 2038 on. (The shipped 32-bit programs are built for glibc 2.17, which has no 64-bit
// time_t on i386; the one reading that must outlast 2038 there, the signed files' expiry, goes
// through UnixSeconds.)
static_assert(sizeof(time_t) >= 8, "time_t must outlast 2038");
static_assert(sizeof(timeval::tv_sec) >= 8, "struct timeval must outlast 2038");

TEST(Clock, MillisecondsSinceTheEpochCutTo32BitsAndTheMillisecondPart) {
  // Two full 64-bit readings bracket the call, so the test needs no fixed tolerance for a slow
  // machine.
  uint64_t before = NowMs();
  unsigned long clock = ClockMs();
  uint64_t after = NowMs();
  // unsigned long has 64 bits on 64-bit Linux, so the cut to 32 bits is not a matter of the type
  // and has to be checked.
  EXPECT_LE(clock, 0xffffffffUL);
  // The wrapped clock lies between the two readings (modulo 2^32).
  EXPECT_LE(static_cast<uint32_t>(clock - static_cast<uint32_t>(before)),
            static_cast<uint32_t>(after - before));
  int part = ClockMsPart();
  EXPECT_GE(part, 0);
  EXPECT_LE(part, 999);
  const int64_t seconds = UnixSeconds();
  EXPECT_GE(seconds, before / 1000);
  // One second of slack, because time() may read a coarser clock that has not yet moved on to the
  // new second.
  EXPECT_LE(seconds, static_cast<int64_t>(time(nullptr)) + 1);
}

}  // namespace
