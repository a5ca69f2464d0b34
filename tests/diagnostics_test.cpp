// The diagnostic switches end to end: which command lines select them, the download test against
// a loopback server, the download-and-extract and extract tests (run in a private root whose
// "/tmp" is an ordinary, empty folder, so that no run can touch the machine's own "/tmp" and a
// removal of "/tmp" would show), and the splash demonstration under Xvfb.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "signing.h"
#include "support/archive_fixtures.h"
#include "support/http_server.h"
#include "support/offline_fixtures.h"
#include "support/tail_fixtures.h"
#include "support/test_support.h"
#include "support/xvfb.h"

namespace {

using tailtest::HasLine;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::RunProcess;

testsupport::RunResult RunLauncher(const std::vector<std::string>& args, const std::string& cwd,
                                   const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = {testsupport::LauncherPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::RunOptions options;
  options.cwd = cwd;
  options.env = env;
  options.unset_env = {"DISPLAY"};
  options.timeout_seconds = 60;
  options.drain_seconds = 0;
  return RunProcess(argv, options);
}

TEST(DiagnosticSwitches, AreRecognisedOnlyInFirstPlaceAndWithTheirArgumentCount) {
  testsupport::TempDir cwd;
  struct Case {
    std::vector<std::string> args;
    bool macos_arch;  // prints "INTEL" and exits 0; otherwise the normal run starts
  };
  for (const Case& c : {
           Case{{"--quillmarsh-extracttest"}, false},
           Case{{"--quillmarsh-downloadtest"}, false},
           Case{{"--quillmarsh-downloadtest2"}, false},
           Case{{"--test-macos-arch"}, true},
           Case{{"--test-macos-arch", "any", "more"}, true},
           Case{{"-s", "--test-macos-arch"}, false},
           Case{{"--TEST-MACOS-ARCH"}, false},
       }) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    testsupport::RunResult r = RunLauncher(c.args, cwd.path());
    std::vector<std::string> lines = testsupport::SplitLines(r.out);
    if (c.macos_arch) {
      EXPECT_EQ(r.exit_status, 0);
      EXPECT_TRUE(HasLine(lines, "INTEL")) << r.out;
      EXPECT_FALSE(HasLine(lines, "Extracting wrapper tail...")) << r.out;
    } else {
      // A bare launcher has no Params block: the normal run ends there with status 1.
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_TRUE(HasLine(lines, "Extracting wrapper tail...")) << r.out;
      EXPECT_FALSE(HasLine(lines, "INTEL")) << r.out;
    }
  }
}

TEST(DownloadTestSwitch, SavesTheUrlAsDeletemeTmpAndIgnoresAFurtherArgument) {
  testsupport::TempDir served;
  const std::string body = std::string(300000, 'd') + "end";
  ASSERT_TRUE(testsupport::WriteFile(served / "payload.bin", body));
  testsupport::HttpServer server(served.path());
  ASSERT_TRUE(server.ok());
  testsupport::TempDir cwd;

  testsupport::RunResult r = RunLauncher(
      {"--quillmarsh-downloadtest", server.url() + "payload.bin", "ignored"}, cwd.path());
  EXPECT_EQ(r.exit_status, 0) << r.out;
  EXPECT_EQ(ReadFile(cwd / "deleteme.tmp"), body);

  // A link placed at the fixed name is not written through.
  ASSERT_TRUE(testsupport::WriteFile(cwd / "victim", "keep me"));
  ASSERT_EQ(unlink((cwd / "deleteme.tmp").c_str()), 0);
  ASSERT_EQ(symlink((cwd / "victim").c_str(), (cwd / "deleteme.tmp").c_str()), 0);
  r = RunLauncher({"--quillmarsh-downloadtest", server.url() + "payload.bin"}, cwd.path());
  EXPECT_EQ(r.exit_status, 0) << r.out;
  EXPECT_EQ(ReadFile(cwd / "victim"), "keep me");
  EXPECT_TRUE(HasLine(testsupport::SplitLines(r.out),
                      "[DEBUG] deleteme.tmp is a symbolic link; not writing through it"))
      << r.out;
}

// Runs the launcher in a private mount namespace and root: the system's /usr, /dev, /proc and
// /etc, an empty ordinary "/tmp" (not a mount point, so that it could be removed), and the host
// folder `work` as "/work", the current folder. `setup` runs in that root first. Afterwards
// "== /tmp kept" is printed when "/tmp" still exists, and its contents are copied to work/after.
testsupport::RunResult RunInPrivateRoot(const std::string& work, const std::string& setup,
                                        const std::vector<std::string>& args) {
  static const char kScript[] = R"(set -e
R="$1"; L="$2"; W="$3"; S="$4"; shift 4
mount -t tmpfs tessarin-root "$R"
cd "$R"
mkdir usr proc dev etc tmp work launcher
chmod 1777 tmp
ln -s usr/bin bin; ln -s usr/lib lib; ln -s usr/lib64 lib64; ln -s usr/sbin sbin
if [ -d /usr/lib32 ]; then ln -s usr/lib32 lib32; fi
mount --rbind /usr usr; mount --rbind /dev dev; mount --rbind /proc proc; mount --bind /etc etc
mount --bind "$W" work
cp "$L" launcher/tessarin-launcher
set +e
chroot "$R" /bin/sh -c "$S"'
cd /work && /launcher/tessarin-launcher "$@"; status=$?
if [ -d /tmp ]; then echo "== /tmp kept"; mkdir -p /work/after; cp -a /tmp/. /work/after/; fi
exit $status' sh "$@"
)";
  testsupport::TempDir root("tessarin-private-root");
  std::vector<std::string> argv = {
      "/usr/bin/unshare",          "-m", "/bin/sh", "-c", kScript, "sh", root.path(),
      testsupport::LauncherPath(), work, setup};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::RunOptions options;
  options.timeout_seconds = 60;
  options.drain_seconds = 0;
  return RunProcess(argv, options);
}

bool PrivateRootsWork() {
  return RunProcess({"/usr/bin/unshare", "-m", "/bin/true"}).exit_status == 0;
}

// A compressed archive built by body; signed with key unless key is nullptr.
std::string CompressedArchive(const std::function<void(ArchiveWriter&)>& body,
                              const SigningKey* key) {
  std::string archive;
  ArchiveWriter writer([&archive](const uint8_t* bytes, size_t count) {
    archive.append(reinterpret_cast<const char*>(bytes), count);
    return true;
  });
  body(writer);
  std::string error;
  if (key != nullptr) {
    EXPECT_TRUE(writer.FinishSigned(*key, &error)) << error;
  }
  return testsupport::CompressAlone(archive);
}

void TwoFiles(ArchiveWriter& writer) {
  std::string error;
  ASSERT_TRUE(writer.AddFile("hello.txt", "hello", &error)) << error;
  ASSERT_TRUE(writer.AddFile("sub/deeper.txt", "deeper", &error)) << error;
}

class PrivateRootTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!PrivateRootsWork()) GTEST_SKIP() << "mount namespaces are not available here";
    ASSERT_EQ(chmod(work_.path().c_str(), 0777), 0);
  }
  testsupport::TempDir work_;
};

using DownloadAndExtractSwitch = PrivateRootTest;

TEST_F(DownloadAndExtractSwitch, ExtractsIntoTmpAndNeverRemovesIt) {
  testsupport::TempDir served;
  ASSERT_TRUE(testsupport::WriteFile(served / "signed.p2.l2",
                                     CompressedArchive(TwoFiles, &testsupport::TestSigningKey())));
  // A good entry, then one that would leave the destination: the run takes back what it made.
  ASSERT_TRUE(testsupport::WriteFile(
      served / "escaping.p2.l2",
      CompressedArchive(
          [](ArchiveWriter& writer) {
            std::string error;
            std::string bad = testsupport::RawEntry("0", "../escaped.txt", "x");
            ASSERT_TRUE(writer.AddFile("made.txt", "made", &error));
            ASSERT_TRUE(writer.AppendRaw(bad.data(), bad.size(), &error));
          },
          nullptr)));
  testsupport::HttpServer server(served.path());
  ASSERT_TRUE(server.ok());

  struct Case {
    std::string url;
    int exit_status;
    const char* result_line;
    std::vector<std::string> left_in_tmp;
  };
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(testsupport::ClosedLocalPort()) + "/signed.p2.l2";
  for (const Case& c : {
           // No key is configured in this mode: the signature is reported as not checked.
           Case{server.url() + "signed.p2.l2",
                0,
                "[DEBUG] Download worked!",
                {"hello.txt", "sub/", "sub/deeper.txt"}},
           Case{server.url() + "escaping.p2.l2", 1, nullptr, {}},
           Case{refused, 0, "[DEBUG] Download FALED!", {}},
       }) {
    SCOPED_TRACE(c.url);
    testsupport::RemoveTree(work_ / "after");
    const std::string& url = c.url;
    testsupport::RunResult r =
        RunInPrivateRoot(work_.path(), "", {"--quillmarsh-downloadtest2", url, "extra"});
    EXPECT_EQ(r.exit_status, c.exit_status) << r.out << r.err;
    std::vector<std::string> lines = tailtest::LoggedLines(r.out);
    EXPECT_TRUE(HasLine(lines, "[DEBUG] Downloading " + url)) << r.out;
    if (c.result_line != nullptr) {
      EXPECT_TRUE(HasLine(lines, c.result_line)) << r.out;
    }
    EXPECT_TRUE(HasLine(lines, "== /tmp kept")) << r.out;
    EXPECT_EQ(testsupport::SplitLines(testsupport::ListTree(work_ / "after")), c.left_in_tmp);
  }
}

using ExtractTestSwitch = PrivateRootTest;

TEST_F(ExtractTestSwitch, ChecksTestFileAgainstTheBuiltInKeyAndExtractsIntoTmpTest) {
  // The cases sign with the committed throwaway key; a build configured with a key of its own
  // cannot be tested with it.
  testsupport::TempDir empty;
  testsupport::RunResult probe = RunLauncher({"--quillmarsh-extracttest", "unused"}, empty.path());
  const std::string committed =
      ReadFile(testsupport::SourceDir() + "/tests/keys/extract-test-public.hex");
  if (!HasLine(tailtest::LoggedLines(probe.out), "[Extractor] Hex: " + committed)) {
    GTEST_SKIP() << "this launcher was built with another TESSARIN_EXTRACT_TEST_PUBLIC_KEY";
  }
  EXPECT_TRUE(HasLine(testsupport::SplitLines(probe.out), "Could not open test.p2.l2"));
  EXPECT_EQ(probe.exit_status, 0);

  SigningKey extract_key;
  std::string error;
  ASSERT_TRUE(LoadPrivateKey(testsupport::SourceDir() + "/tests/keys/extract-test-private.der",
                             &extract_key, &error))
      << error;
  const std::string good = CompressedArchive(TwoFiles, &extract_key);
  const std::string other_key = CompressedArchive(TwoFiles, &testsupport::TestSigningKey());

  struct Case {
    const char* name;
    std::string file;  // test.p2.l2, or nothing when empty
    std::string setup;
    int exit_status;
    std::vector<std::string> left_in_tmp;
    const char* line;
  };
  for (const Case& c : {
           Case{"built-in key",
                good,
                "",
                0,
                {"test/", "test/hello.txt", "test/sub/", "test/sub/deeper.txt"},
                nullptr},
           // Trailing bytes after the stream are never read as archive.
           Case{"trailing bytes",
                good + std::string(4096, 'z'),
                "",
                0,
                {"test/", "test/hello.txt", "test/sub/", "test/sub/deeper.txt"},
                nullptr},
           Case{"existing folder",
                good,
                "mkdir /tmp/test",
                0,
                {"test/", "test/hello.txt", "test/sub/", "test/sub/deeper.txt"},
                nullptr},
           // A rejected archive takes "/tmp/test" with it.
           Case{"another key",
                other_key,
                "",
                1,
                {},
                "[Unarchiver] ERROR - unable to verify signature of hash of archive."},
           // A cut stream ends as a failure instead of waiting for bytes that never come.
           Case{"truncated", good.substr(0, good.size() / 2), "", 1, {}, nullptr},
           Case{"folder of another user",
                good,
                "mkdir /tmp/test && chown 65534 /tmp/test",
                1,
                {"test/"},
                "/tmp/test is not a folder owned by this user; not extracting into it"},
           Case{"link in its place",
                good,
                "ln -s /work/elsewhere /tmp/test",
                1,
                {"test"},
                "/tmp/test is not a folder owned by this user; not extracting into it"},
       }) {
    SCOPED_TRACE(c.name);
    testsupport::RemoveTree(work_ / "after");
    testsupport::RemoveTree(work_ / "elsewhere");
    ASSERT_TRUE(testsupport::MakeDirs(work_ / "elsewhere"));
    unlink((work_ / "test.p2.l2").c_str());
    if (!c.file.empty()) {
      ASSERT_TRUE(testsupport::WriteFile(work_ / "test.p2.l2", c.file));
    }
    testsupport::RunResult r =
        RunInPrivateRoot(work_.path(), c.setup, {"--quillmarsh-extracttest", "unused"});
    EXPECT_EQ(r.exit_status, c.exit_status) << r.out << r.err;
    EXPECT_FALSE(r.timed_out);
    std::vector<std::string> lines = tailtest::LoggedLines(r.out);
    EXPECT_TRUE(HasLine(lines, "[Extractor] Processed public key of length 550")) << r.out;
    if (c.line != nullptr) {
      EXPECT_TRUE(HasLine(lines, c.line)) << r.out;
    }
    EXPECT_TRUE(HasLine(lines, "== /tmp kept")) << r.out;
    EXPECT_EQ(testsupport::SplitLines(testsupport::ListTree(work_ / "after")), c.left_in_tmp);
    if (c.exit_status == 0 && !c.left_in_tmp.empty()) {
      EXPECT_EQ(ReadFile(work_ / "after/test/sub/deeper.txt"), "deeper");
    }
    EXPECT_EQ(testsupport::ListTree(work_ / "elsewhere"), "");
  }
}

TEST(SplashTestSwitch, RunsUnderXWithAnyFurtherArgumentAndEndsWithStatusOne) {
  testsupport::Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  testsupport::TempDir cwd;
  ASSERT_TRUE(testsupport::WriteFile(cwd / "qm_logo.png", offlinetest::SplashPngBytes()));
  testsupport::RunResult r =
      RunLauncher({"-TESTSPLASH", "anything"}, cwd.path(), {xvfb.DisplayEnv()});
  EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
  std::vector<std::string> expected = {
      "[TestSplash] Initialising splash", "[TestSplash] Configure splash to use qm_logo.png",
      "[TestSplash] Show", "[TestSplash] SetProgress -1", "[TestSplash] Sleep"};
  for (int percent = 0; percent < 100; percent += 10) {
    expected.push_back("[TestSplash] SetProgress " + std::to_string(percent));
    expected.push_back("[TestSplash] Sleep");
  }
  expected.push_back("[TestSplash] SetProgress 100");
  std::vector<std::string> shown;
  for (const std::string& line : testsupport::SplitLines(r.out)) {
    if (line.rfind("[TestSplash]", 0) == 0) shown.push_back(line);
  }
  EXPECT_EQ(shown, expected) << r.out;
  EXPECT_EQ(r.out.find("Extracting wrapper tail..."), std::string::npos);
}

}  // namespace
