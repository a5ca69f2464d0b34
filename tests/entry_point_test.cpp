// The reference updater's Java entry point on a real JVM: its readers against the launcher's own
// rules, the arguments it hands on, same-JVM and child-JVM starts, the fallback to the last known
// good version, the execute bits it restores, the in-use locks it holds and the native updater it
// starts. Most tests run it directly on hand-made master folders (fast); one runs it through a
// real wrapped executable on a private JRE.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "layout/version_folder.h"
#include "support/entry_fixtures.h"
#include "support/launch_fixtures.h"
#include "support/offline_fixtures.h"
#include "support/tail_fixtures.h"
#include "support/test_support.h"
#include "support/xvfb.h"

namespace {

using entrytest::AppReport;
using entrytest::AppVersion;
using entrytest::NativeUpdater;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::RunProcess;
using testsupport::RunResult;
using testsupport::WriteFile;

// An exclusive open-file-description lock on a TessarinInUse file, taken as a remover of version
// folders takes it (non-blocking); released when the object goes.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    granted_ = fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &lock) == 0;
  }
  ~ExclusiveLock() {
    if (fd_ >= 0) close(fd_);
  }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
  bool granted() const { return granted_; }

 private:
  int fd_ = -1;
  bool granted_ = false;
};

std::vector<std::string> Versions(const std::vector<AppReport>& reports) {
  std::vector<std::string> versions;
  for (const AppReport& r : reports) versions.push_back(r.version);
  return versions;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool HasLaunchPropertiesFile(const std::string& folder) {
  for (const std::string& name : offlinetest::ListNames(folder)) {
    if (name.rfind("TSLaunchProperties-", 0) == 0) return true;
  }
  return false;
}

int ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

class EntryPoint : public testing::Test {
 protected:
  static void SetUpTestSuite() { entrytest::CompiledClasses(); }

  // The master folder with the updater folder (and a stand-in native updater) and the given
  // application versions; the launch properties file for it.
  void LayOut(const std::vector<AppVersion>& versions,
              NativeUpdater native = NativeUpdater::kNone,
              const std::vector<std::string>& extra_args = {}) {
    updater_ = entrytest::InstallUpdater(master_, extra_args, native);
    ASSERT_FALSE(updater_.empty());
    for (const AppVersion& v : versions) ASSERT_TRUE(entrytest::InstallApp(master_, kApp, v));
    props_ = entrytest::WriteLaunchProperties(updater_, kApp);
    ASSERT_FALSE(props_.empty());
  }

  RunResult Run(const std::vector<std::string>& args = {}, long window_ms = 0,
                testsupport::RunOptions options = {}) {
    unlink(report_.c_str());
    // The entry point deletes the file it was started with, as each start of the launcher writes
    // a fresh one: a second start gets the same file again.
    std::string& bytes = props_bytes_[props_];
    if (PathExists(props_)) {
      bytes = ReadFile(props_);
    } else {
      EXPECT_TRUE(WriteFile(props_, bytes)) << props_;
    }
    return entrytest::RunEntryPoint(entrytest::SystemJava(), updater_, props_, args, report_,
                                    window_ms, options);
  }

  std::vector<AppReport> Reports() const { return entrytest::ReadReports(report_); }
  std::string Record() const { return ReadFile(master_ + "/TSApps/AppVersionMarks"); }
  std::string Folder(const std::string& version) const {
    return launchtest::VersionFolder(master_, kApp, version);
  }
  // EntryPointProbe with these arguments: its output lines.
  static std::vector<std::string> Probe(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {entrytest::SystemJava(), "-cp",
                                     entrytest::ReferenceJar() + ":" + entrytest::CompiledClasses(),
                                     "tessarin.updater.EntryPointProbe"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = RunProcess(argv);
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    return testsupport::SplitLines(r.out);
  }

  static constexpr char kApp[] = "Demo";
  testsupport::TempDir dir_{"tessarin-entry"};
  std::string master_ = dir_ / "Tessarin-Demo";
  std::string report_ = dir_ / "report";
  std::string updater_;
  std::string props_;
  std::map<std::string, std::string> props_bytes_;  // each launch properties file's content
};

// The entry point chooses among application versions by the rule the launcher uses for every
// component: same version reading (signs, junk after the digits, saturation), same matching, same
// order, ties to the entry listed first.
TEST_F(EntryPoint, ReadsAndOrdersVersionFoldersLikeTheLauncher) {
  const std::vector<std::string> names = {
      "Tessarin-Demo-100-complete",      "Tessarin-Demo-250-complete",
      "Tessarin-Demo-99-complete",       "Tessarin-Demo-250-other",
      "Tessarin-Demo-12abc-complete",    "Tessarin-Demo-abc-complete",
      "Tessarin-Demo-0042-complete",     "Tessarin-Demo-99999999999-complete",
      "Tessarin-Demo-+7-complete",       "Tessarin-Demo- 8-complete",
      "Tessarin-Demo-9-x.plugin",        "Tessarin-Demo-5",
      "Tessarin-Demo-",                  "Tessarin-Other-300-complete",
      "TessarinTemp-17-4-app",           "Tessarin-De-mo-1-complete",
      "Demo-Demo-60-",                   "ab"};
  std::vector<std::string> args = {"versions"};
  args.insert(args.end(), names.begin(), names.end());
  std::vector<std::string> read = Probe(args);
  ASSERT_EQ(read.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(read[i], std::to_string(FolderVersion(names[i].c_str()))) << names[i];
  }

  ASSERT_TRUE(testsupport::MakeDirs(master_));
  for (const std::string& name : names) ASSERT_TRUE(testsupport::MakeDirs(master_ + "/" + name));
  std::vector<std::string> order;
  std::string line = Probe({"pick", master_, kApp}).at(0);
  for (size_t start = 0; start <= line.size();) {
    size_t end = line.find('\t', start);
    if (end == std::string::npos) end = line.size();
    order.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  // The launcher's pick, again and again with each picked folder moved out of the way.
  for (size_t i = 0;; ++i) {
    testing::internal::CaptureStdout();
    char* picked = PickFolder(master_.c_str(), kApp);
    testing::internal::GetCapturedStdout();
    if (picked == nullptr) {
      EXPECT_EQ(i, order.size());
      break;
    }
    ASSERT_LT(i, order.size()) << picked;
    EXPECT_EQ(order[i], picked) << "place " << i;
    ASSERT_EQ(rename((master_ + "/" + picked).c_str(), (master_ + "/gone" + std::to_string(i)).c_str()), 0);
    free(picked);
  }
}

TEST_F(EntryPoint, DescriptorReaderTakesTheFormatAndRefusesDamage) {
  const std::string full =
      "# written by the packing tool\n\nformat=1\nmain_class=app.Main\nclass_path=lib/app.jar\n"
      "class_path=conf\njvm_option=-Xmx64m\njvm_option= -Dspaced= \nexecutable=bin/run.sh\n"
      "menu_name=Shown\nfuture_key=ignored\n";
  const struct {
    const char* name;
    std::string text;
    std::string expected;  // the probe's line, or the start of it after "refused: "
  } cases[] = {
      {"every key", full,
       "ok main=app.Main cp=[lib/app.jar, conf] jvm=[-Xmx64m,  -Dspaced= ] exe=[bin/run.sh]"},
      {"last line without LF", "format=1\nmain_class=a.B", "ok main=a.B cp=[] jvm=[] exe=[]"},
      {"value holding =", "format=1\njvm_option=-Da=b=c\n", "ok main= cp=[] jvm=[-Da=b=c] exe=[]"},
      {"no format", "main_class=a.B\n", "refused: TessarinDescriptor names no format"},
      {"unknown format", "format=2\n", "refused: TessarinDescriptor line 1 names format 2"},
      {"line without =", "format=1\nmain_class\n", "refused: TessarinDescriptor line 2 is not"},
      {"empty key", "format=1\n=x\n", "refused: TessarinDescriptor line 2 is not"},
      {"CR LF line ends", "format=1\r\n", "refused: TessarinDescriptor line 1 is not"},
      {"NUL in a value", std::string("format=1\nmain_class=a\0b\n", 24),
       "refused: TessarinDescriptor line 2 is not"},
      {"not UTF-8", "format=1\nmain_class=\xff\n", "refused: TessarinDescriptor is not UTF-8"},
      {"parent path", "format=1\nclass_path=../other/app.jar\n", "refused: TessarinDescriptor line 2 names the path"},
      {"absolute path", "format=1\nexecutable=/bin/sh\n", "refused: TessarinDescriptor line 2 names the path"},
      {"empty part", "format=1\nclass_path=lib//a.jar\n", "refused: TessarinDescriptor line 2 names the path"},
      {"dot part", "format=1\nexecutable=bin/./x\n", "refused: TessarinDescriptor line 2 names the path"},
      {"trailing slash", "format=1\nclass_path=lib/\n", "refused: TessarinDescriptor line 2 names the path"},
      {"empty path", "format=1\nclass_path=\n", "refused: TessarinDescriptor line 2 names the path"},
      {"two main classes", "format=1\nmain_class=a.B\nmain_class=c.D\n",
       "refused: TessarinDescriptor line 3 names a second main_class"},
      {"empty JVM option", "format=1\njvm_option=\n", "refused: TessarinDescriptor line 2 holds an empty"},
      {"over 1 MiB", "format=1\n#" + std::string(1 << 20, 'x') + "\n",
       "refused: TessarinDescriptor is larger than 1 MiB"},
  };
  std::vector<std::string> args = {"descriptor"};
  int n = 0;
  for (const auto& c : cases) {
    args.push_back(dir_ / ("descriptor-" + std::to_string(n++)));
    ASSERT_TRUE(WriteFile(args.back(), c.text));
  }
  std::vector<std::string> lines = Probe(args);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind(cases[i].expected, 0), 0u) << cases[i].name << ": " << lines[i];
  }
  // Every cut and many byte changes of a full descriptor: parsed or refused, nothing else.
  std::vector<std::string> sweep = Probe({"sweep", args[1]});
  ASSERT_EQ(sweep.size(), 1u);
  EXPECT_EQ(sweep[0].rfind("sweep ok ", 0), 0u) << sweep[0];
}

// The launcher hands on its own switches with the user's arguments; the application must never
// see them (an application refused to start on an unknown "-s").
TEST_F(EntryPoint, LauncherSwitchesAreTakenOutOfTheApplicationsArguments) {
  const struct {
    std::vector<std::string> args;  // silent, repair, reinstall, extra count, then the arguments
    std::string expected;
  } cases[] = {
      {{"-silent", "-repair", "-reinstall", "1", "--updater-own", "-s", "keep1", "-SILENT",
        "-Repair", "-reinstall", "ELEVATED_FORK", "-S", "keep 2", "TSPREPARE_FOR_LAUNCH_ONLY",
        "-silently"},
       "[keep1, -S, keep 2, -silently] silent=true repair=true reinstall=true"},
      {{"", "", "", "0", "-silent", "-repair", "a"},
       "[-silent, -repair, a] silent=false repair=false reinstall=false"},
      {{"/S", "", "", "0", "/s", "b"}, "[b] silent=true repair=false reinstall=false"},
      {{"-silent", "-repair", "-reinstall", "7", "x", "y"},
       "[] silent=false repair=false reinstall=false"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"switches"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<std::string> lines = Probe(args);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.expected);
  }
}

// In this JVM the application must find what "java -cp" gives it: the system class loader serving
// its classes (URL handlers, ServiceLoader and logging configuration are looked up there), its
// class path and command in the system properties, a thread named "main", and at the bottom of
// that thread's stack the class the JDK names its windows after.
TEST_F(EntryPoint, StartsAsJavaCpWouldInThisJvmUnlessTheDescriptorNamesJvmOptions) {
  const struct {
    const char* name;
    std::vector<std::string> jvm_options;
    std::vector<std::string> descriptor_lines;
    bool entry_point_jvm;
    std::string property;
    std::string stack_bottom;
    std::string logged;
  } cases[] = {
      {"same JVM", {}, {}, true, "null", "entrytest.EntryApp",
       "starting Tessarin-Demo-1-complete in this JVM"},
      {"same JVM, windows named by the vendor", {}, {"wm_class=demo-app"}, true, "null",
       "demo-app", "starting Tessarin-Demo-1-complete in this JVM"},
      {"child JVM", {"-Dentry.test=child value", "-Xmx48m"}, {}, false, "child value",
       "entrytest.EntryApp",
       "starting Tessarin-Demo-1-complete in a child JVM (its descriptor names JVM options)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RemoveTree(master_);
    AppVersion v("1", "ok", c.jvm_options);
    v.descriptor_lines = c.descriptor_lines;
    LayOut({v});
    RunResult r = Run({"first arg", "second"});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    std::vector<AppReport> reports = Reports();
    ASSERT_EQ(reports.size(), 1u) << r.out << r.err;
    EXPECT_EQ(reports[0].command.rfind("entrytest.EntryApp first arg second", 0), 0u)
        << reports[0].command;
    EXPECT_EQ(reports[0].entry_point_jvm, c.entry_point_jvm);
    EXPECT_EQ(reports[0].property, c.property);
    EXPECT_TRUE(reports[0].system_loader_serves_it);
    EXPECT_FALSE(reports[0].sees_entry_point);
    EXPECT_EQ(reports[0].thread, "main");
    EXPECT_EQ(reports[0].stack_bottom, c.stack_bottom);
    EXPECT_EQ(reports[0].args, (std::vector<std::string>{"first arg", "second"}));
    EXPECT_TRUE(Has(r.out, c.logged)) << r.out;
    EXPECT_TRUE(Has(Record(), "good 1 ")) << Record();
  }
}

TEST_F(EntryPoint, FallsBackToTheLastKnownGoodVersionAndNeverMarksAGoodOneBad) {
  AppVersion without_descriptor("4");
  without_descriptor.descriptor = false;
  LayOut({{"1"}, {"2"}, {"3", "throw"}, without_descriptor});
  std::string record = master_ + "/TSApps/AppVersionMarks";

  // 4 has no descriptor; 3 fails at once, a first failure, not yet a bad mark; 2 starts instead,
  // in a child JVM, as 3's classes are loaded in this one.
  RunResult first = Run();
  EXPECT_EQ(first.exit_status, 0) << first.out << first.err;
  EXPECT_EQ(Versions(Reports()), (std::vector<std::string>{"3", "2"}));
  EXPECT_TRUE(Has(first.out, "skipping Tessarin-Demo-4-complete: not intact: it has no TessarinDescriptor"))
      << first.out;
  EXPECT_TRUE(Has(first.out, "Tessarin-Demo-3-complete failed at once (its main threw "
                             "java.lang.IllegalStateException: version 3 fails): a first failure, "
                             "recorded in " + record + " but not marked bad"))
      << first.out;
  EXPECT_TRUE(Has(first.out, "starting Tessarin-Demo-2-complete in a child JVM (an earlier "
                             "version's classes are loaded in this JVM) instead "
                             "(Tessarin-Demo-3-complete failed at once"))
      << first.out;
  EXPECT_TRUE(Has(first.err, "java.lang.IllegalStateException: version 3 fails")) << first.err;
  EXPECT_TRUE(Has(Record(), "fail 3 ")) << Record();
  EXPECT_FALSE(Has(Record(), "bad 3 ")) << Record();
  EXPECT_TRUE(Has(Record(), "good 2 ")) << Record();

  // A second start where it fails at once marks it bad.
  RunResult second = Run();
  EXPECT_EQ(second.exit_status, 0) << second.out << second.err;
  EXPECT_EQ(Versions(Reports()), (std::vector<std::string>{"3", "2"}));
  EXPECT_TRUE(Has(second.out, "Tessarin-Demo-3-complete failed at once (its main threw "
                              "java.lang.IllegalStateException: version 3 fails) on a second "
                              "start: marked bad in " + record))
      << second.out;
  EXPECT_TRUE(Has(Record(), "bad 3 ")) << Record();

  // The bad version is not tried again.
  RunResult third = Run();
  EXPECT_EQ(third.exit_status, 0) << third.out << third.err;
  EXPECT_EQ(Versions(Reports()), (std::vector<std::string>{"2"}));
  EXPECT_TRUE(Has(third.out, "skipping Tessarin-Demo-3-complete: marked bad 0 minutes ago")) << third.out;

  // A version that started well once fails now: the failure is its own, nothing older starts and
  // nothing is marked.
  ASSERT_TRUE(entrytest::SetAction(master_, kApp, "2", "throw"));
  RunResult fourth = Run();
  EXPECT_EQ(fourth.exit_status, 1) << fourth.out << fourth.err;
  EXPECT_EQ(Versions(Reports()), (std::vector<std::string>{"2"}));
  EXPECT_TRUE(Has(fourth.out, "Tessarin-Demo-2-complete failed at once (its main threw "
                              "java.lang.IllegalStateException: version 2 fails), but it has "
                              "started well before: not marked bad"))
      << fourth.out;
  EXPECT_TRUE(Has(fourth.err, "Exception in thread \"main\" java.lang.IllegalStateException: "
                              "version 2 fails"))
      << fourth.err;
  EXPECT_FALSE(Has(Record(), "bad 2 ")) << Record();

  // A repair asks for every version to be tried again.
  ASSERT_TRUE(entrytest::SetAction(master_, kApp, "3", "ok"));
  RunResult repaired = Run({"-REPAIR", "after"});
  EXPECT_EQ(repaired.exit_status, 0) << repaired.out << repaired.err;
  std::vector<AppReport> reports = Reports();
  ASSERT_EQ(Versions(reports), (std::vector<std::string>{"3"}));
  EXPECT_EQ(reports[0].args, (std::vector<std::string>{"after"}));
  EXPECT_TRUE(Has(repaired.out, "versions [3] will be tried again")) << repaired.out;
  EXPECT_TRUE(Has(Record(), "clear 3 ")) << Record();
  EXPECT_TRUE(Has(Record(), "good 3 ")) << Record();
}

// A bad mark must not outlive its cause: one that is a day old is tried again, and a failure at
// once that the older version shares (no display, say) is the environment's, not the version's.
TEST_F(EntryPoint, BadMarksAreRetriedDailyAndNeverBlameAVersionForTheEnvironment) {
  LayOut({{"1"}, {"2", "throw"}});
  const long long now_ms = static_cast<long long>(time(nullptr)) * 1000;
  ASSERT_TRUE(testsupport::MakeDirs(master_ + "/TSApps"));
  ASSERT_TRUE(WriteFile(master_ + "/TSApps/AppVersionMarks",
                        "good 1 " + std::to_string(now_ms - 90000000) + " earlier\n" +
                            "bad 2 " + std::to_string(now_ms - 90000000) + " earlier\n"));

  // 25 hours after its mark, 2 is tried once more; failing again marks it for another day.
  RunResult retried = Run();
  EXPECT_EQ(retried.exit_status, 0) << retried.out << retried.err;
  EXPECT_EQ(Versions(Reports()), (std::vector<std::string>{"2", "1"}));
  EXPECT_TRUE(Has(retried.out, "trying Tessarin-Demo-2-complete again: it was marked bad 25 hours "
                               "ago, and a bad mark is tried again once a day"))
      << retried.out;
  EXPECT_TRUE(Has(retried.out, "on its daily retry: marked bad for another day")) << retried.out;
  RunResult skipped = Run();
  EXPECT_EQ(skipped.exit_status, 0) << skipped.out << skipped.err;
  EXPECT_EQ(Versions(Reports()), (std::vector<std::string>{"1"}));

  // A new version 3 and the good version 1 both fail at once for want of a display: 3 is not
  // blamed, and once the display is back 3 starts.
  ASSERT_TRUE(entrytest::InstallApp(master_, kApp, {"3", "env"}));
  ASSERT_TRUE(entrytest::SetAction(master_, kApp, "1", "env"));
  RunResult no_display = Run();
  EXPECT_EQ(no_display.exit_status, 1) << no_display.out << no_display.err;
  EXPECT_EQ(Versions(Reports()), (std::vector<std::string>{"3", "1"}));
  EXPECT_TRUE(Has(no_display.out, "Tessarin-Demo-1-complete failed at once too (its JVM exited "
                                  "with status 1 at once), though it has started well before: the "
                                  "environment is at fault, not Tessarin-Demo-3-complete, whose "
                                  "mark is cleared; nothing older is tried"))
      << no_display.out;
  EXPECT_TRUE(Has(Record(), "clear 3 ")) << Record();
  ASSERT_TRUE(entrytest::SetAction(master_, kApp, "3", "ok"));
  RunResult recovered = Run();
  EXPECT_EQ(recovered.exit_status, 0) << recovered.out << recovered.err;
  EXPECT_EQ(Versions(Reports()), (std::vector<std::string>{"3"}));
  EXPECT_TRUE(Has(Record(), "good 3 ")) << Record();

  // Two versions that never started well failing alike: the newer one's mark is cleared too.
  testsupport::RemoveTree(master_);
  LayOut({{"4", "env", {"-Dentry.test=child"}}, {"5", "env", {"-Dentry.test=child"}}});
  RunResult alike = Run();
  EXPECT_EQ(alike.exit_status, 1) << alike.out << alike.err;
  EXPECT_TRUE(Has(alike.out, "Tessarin-Demo-4-complete failed at once too (its JVM exited with "
                             "status 1 at once), the same way as Tessarin-Demo-5-complete"))
      << alike.out;
  EXPECT_TRUE(Has(Record(), "clear 5 ")) << Record();
  EXPECT_FALSE(Has(Record(), "fail 4 ")) << Record();
}

TEST_F(EntryPoint, StartsAreJudgedWithinTheStartWindow) {
  AppVersion fails("2", "exit 3", {"-Dentry.test=child"});
  AppVersion late("3", "sleep-exit 1500 4", {"-Dentry.test=child"});
  LayOut({{"1"}, fails});

  RunResult first = Run();
  EXPECT_EQ(first.exit_status, 0) << first.out << first.err;
  EXPECT_EQ(Versions(Reports()), (std::vector<std::string>{"2", "1"}));
  EXPECT_TRUE(Has(first.out, "Tessarin-Demo-2-complete failed at once (its JVM exited with "
                             "status 3 at once): a first failure"))
      << first.out;
  EXPECT_TRUE(Has(Record(), "fail 2 ")) << Record();

  // Still running when the window closes: a good start, whatever its exit status later.
  ASSERT_TRUE(entrytest::InstallApp(master_, kApp, late));
  RunResult second = Run({}, 400);
  EXPECT_EQ(second.exit_status, 4) << second.out << second.err;
  EXPECT_EQ(Versions(Reports()), (std::vector<std::string>{"3"}));
  EXPECT_TRUE(Has(second.out, "Tessarin-Demo-3-complete started well (running after 400 ms in a "
                              "child JVM)"))
      << second.out;
  EXPECT_TRUE(Has(Record(), "good 3 ")) << Record();
  EXPECT_FALSE(Has(Record(), "bad 3 ")) << Record();

  // The same in this JVM: the window closes while main still runs.
  ASSERT_TRUE(entrytest::InstallApp(master_, kApp, {"4", "sleep-exit 1500 5"}));
  RunResult third = Run({}, 400);
  EXPECT_EQ(third.exit_status, 5) << third.out << third.err;
  EXPECT_EQ(Versions(Reports()), (std::vector<std::string>{"4"}));
  EXPECT_TRUE(Has(third.out, "Tessarin-Demo-4-complete started well (running after 400 ms in the "
                             "same JVM)"))
      << third.out;
  EXPECT_TRUE(Has(Record(), "good 4 ")) << Record();
}

TEST_F(EntryPoint, SkipsAVersionThatIsBeingRemoved) {
  LayOut({{"1"}, {"2"}});
  ExclusiveLock remover(Folder("2") + "/TessarinInUse");
  ASSERT_TRUE(remover.granted());
  RunResult r = Run();
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(Versions(Reports()), (std::vector<std::string>{"1"}));
  EXPECT_TRUE(Has(r.out, "skipping Tessarin-Demo-2-complete: " + Folder("2") +
                             " is being removed (its remover holds it)"))
      << r.out;
}

// Archives carry no modes: the descriptor lists the files that were executable, and the entry
// point sets the bits again, inside the application folder only.
TEST_F(EntryPoint, RestoresExecuteBitsInsideTheApplicationFolderOnly) {
  AppVersion v("1");
  v.descriptor_lines = {"executable=bin/tool.sh",   "executable=bin/group.sh",
                        "executable=bin/link.sh",   "executable=linked/tool.sh",
                        "executable=bin/missing.sh", "executable=bin"};
  LayOut({v});
  const std::string app = Folder("1");
  const std::string outside = dir_ / "outside";
  ASSERT_TRUE(testsupport::MakeDirs(app + "/bin"));
  ASSERT_TRUE(testsupport::MakeDirs(outside));
  ASSERT_TRUE(WriteFile(app + "/bin/tool.sh", "#!/bin/sh\n", 0644));
  ASSERT_TRUE(WriteFile(app + "/bin/group.sh", "#!/bin/sh\n", 0750));
  ASSERT_TRUE(WriteFile(app + "/bin/unlisted.sh", "#!/bin/sh\n", 0644));
  ASSERT_TRUE(WriteFile(outside + "/target.sh", "#!/bin/sh\n", 0644));
  ASSERT_TRUE(WriteFile(outside + "/tool.sh", "#!/bin/sh\n", 0644));
  ASSERT_EQ(symlink((outside + "/target.sh").c_str(), (app + "/bin/link.sh").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (app + "/linked").c_str()), 0);
  ASSERT_EQ(chmod((app + "/bin/tool.sh").c_str(), 0644), 0);

  RunResult r = Run();
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(ModeOf(app + "/bin/tool.sh"), 0755);
  EXPECT_EQ(ModeOf(app + "/bin/group.sh"), 0755);
  EXPECT_EQ(ModeOf(app + "/bin/unlisted.sh"), 0644);
  EXPECT_EQ(ModeOf(outside + "/target.sh"), 0644);
  EXPECT_EQ(ModeOf(outside + "/tool.sh"), 0644);
  EXPECT_EQ(ModeOf(app + "/bin"), 0755);
  EXPECT_TRUE(Has(r.out, "made bin/tool.sh executable again")) << r.out;
  EXPECT_TRUE(Has(r.out, "not making bin/link.sh executable: " + app + "/bin/link.sh is a link"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "not making linked/tool.sh executable: " + app + "/linked is a link"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "executable bin/missing.sh is listed but not installed")) << r.out;
  EXPECT_EQ(Versions(Reports()), (std::vector<std::string>{"1"}));
}

TEST_F(EntryPoint, StartsTheNativeUpdaterInTheBackgroundWhenItCan) {
  const struct {
    NativeUpdater native;
    std::string logged;
  } cases[] = {
      {NativeUpdater::kRecording, "started the native updater "},
      {NativeUpdater::kNotExecutable, "tessarin-updater is not executable: no update check this time"},
      {NativeUpdater::kNotExecutableListed, "made tessarin-updater executable again"},
      {NativeUpdater::kNone, "tessarin-updater: no update check this time"},
  };
  for (const auto& c : cases) {
    testsupport::RemoveTree(master_);
    LayOut({{"1"}}, c.native);
    RunResult r = Run();
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(Versions(Reports()), (std::vector<std::string>{"1"}));
    EXPECT_TRUE(Has(r.out, c.logged)) << r.out;
    std::string record = updater_ + "/" + entrytest::kNativeUpdaterRecord;
    if (c.native == NativeUpdater::kRecording || c.native == NativeUpdater::kNotExecutableListed) {
      // The properties come on standard input ("-"); the file is the start's to consume.
      EXPECT_EQ(launchtest::WaitForFile(record, 20000), "-\n");
      EXPECT_EQ(ReadFile(updater_ + "/" + entrytest::kNativeUpdaterInputRecord),
                props_bytes_[props_]);
    } else {
      EXPECT_FALSE(PathExists(record));
    }
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !PathExists(props_); }, 20)) << props_;
  }
}

// An ordinary user cannot write the master folder of an install for all users: the marks go into
// the user's own record, which is read together with the master folder's.
TEST_F(EntryPoint, OrdinaryUserOfAnAllUsersInstallKeepsMarksOfItsOwn) {
  testsupport::ThrowawayUser user;
  ASSERT_TRUE(user.ok());
  LayOut({{"1"}, {"2", "throw"}});
  report_ = user.home() + "/report";
  std::string escaped;
  for (char c : master_) escaped += c == '/' ? std::string("%2F") : std::string(1, c);
  const std::string own = user.home() + "/.Tessarin/TSAppVersionMarks/" + escaped;

  for (int run = 0; run < 3; ++run) {
    RunResult r = Run({}, 0, user.Options());
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(Versions(Reports()), (run < 2 ? std::vector<std::string>{"2", "1"}
                                            : std::vector<std::string>{"1"}))
        << r.out;
    if (run == 0) {
      EXPECT_TRUE(Has(r.out, "a first failure, recorded in " + own)) << r.out;
    } else if (run == 1) {
      EXPECT_TRUE(Has(r.out, "marked bad in " + own)) << r.out;
    }
  }
  EXPECT_TRUE(Has(ReadFile(own), "bad 2 ")) << ReadFile(own);
  EXPECT_TRUE(Has(ReadFile(own), "good 1 ")) << ReadFile(own);
  EXPECT_FALSE(PathExists(master_ + "/TSApps"));

  // Marks in the master folder (from an elevated start) count for every user.
  ASSERT_TRUE(testsupport::MakeDirs(master_ + "/TSApps"));
  ASSERT_TRUE(WriteFile(master_ + "/TSApps/AppVersionMarks", "bad 1 0 failed for root\n"));
  ASSERT_TRUE(entrytest::InstallApp(master_, kApp, {"0"}));
  RunResult r = Run({}, 0, user.Options());
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  // 1 is good in the user's own record, and good wins.
  EXPECT_EQ(Versions(Reports()), (std::vector<std::string>{"1"})) << r.out;
}

// When nothing can start, a window says so, unless the start was silent.
TEST_F(EntryPoint, FailureWindowOnlyWithoutTheSilentSwitch) {
  testsupport::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  LayOut({});
  testsupport::RunOptions options;
  options.env = {x.DisplayEnv()};
  RunResult silent = Run({"-SILENT"}, 0, options);
  EXPECT_EQ(silent.exit_status, 1) << silent.out << silent.err;
  EXPECT_TRUE(Has(silent.out, "No version of Demo is installed in " + master_)) << silent.out;
  EXPECT_TRUE(Has(silent.out, "silent start: no failure window")) << silent.out;
  EXPECT_TRUE(testsupport::TopLevelWindows(x.connection()).empty());

  // Without the switch the window stays until it is answered: the JVM is ended once it shows.
  // The silent start consumed its properties file; this start gets it again, as a launcher
  // writes one per start.
  ASSERT_TRUE(WriteFile(props_, props_bytes_[props_]));
  const std::string output = dir_ / "window-run";
  pid_t pid = offlinetest::StartProcess(
      {entrytest::SystemJava(), "-cp", updater_ + "/tessarin-updater.jar", "tessarin.updater.Main",
       props_},
      options, output);
  ASSERT_GT(pid, 0);
  bool shown = false;
  for (int i = 0; i < 3000 && !shown; ++i) {
    for (testsupport::XWindowId w : testsupport::TopLevelWindows(x.connection())) {
      testsupport::Screenshot shot;
      shown = shown || testsupport::CaptureWindow(x.connection(), w, &shot);
    }
    if (!shown) usleep(20000);
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(shown) << ReadFile(output);
  EXPECT_TRUE(Has(ReadFile(output), "showing the failure window")) << ReadFile(output);
}

// Through a real wrapped executable: the launcher starts the entry point on the private JRE, which
// starts the native updater and the application, hands the application only its user's
// arguments, and holds the updater, JRE and application folders in use while it runs.
TEST_F(EntryPoint, WrappedExecutableRunsTheApplicationWithItsFoldersInUse) {
  testsupport::ThrowawayUser user;
  ASSERT_TRUE(user.ok());
  master_ = user.home() + "/.Tessarin/Tessarin-Demo";
  report_ = user.home() + "/report";
  LayOut({{"0"}, {"1", "wait"}}, NativeUpdater::kRecording, {"--updater-own"});
  ASSERT_EQ(unlink(props_.c_str()), 0);  // the launcher writes its own
  const std::string jre = launchtest::VersionFolder(master_, "jre", "17");
  RunResult link = RunProcess({"/usr/bin/jlink", "--add-modules", "java.base", "--strip-debug",
                               "--no-header-files", "--no-man-pages", "--output", jre});
  ASSERT_EQ(link.exit_status, 0) << link.out << link.err;
  ASSERT_TRUE(WriteFile(jre + "/TessarinInUse", ""));
  // As an install that did not give the JRE's process helper its execute bit: the native updater
  // must start all the same.
  ASSERT_EQ(chmod((jre + "/lib/jspawnhelper").c_str(), 0644), 0);
  StaticFieldValues fields = launchtest::WrapperFields(kApp, "1", "");
  fields.silent_parameter = "-silent";
  fields.repair_parameter = "-repair";
  const std::string exe = dir_ / "wrapper";
  ASSERT_TRUE(tailtest::BuildWrapper(exe, fields, {{"jre_name", "jre"}}));
  testsupport::ChownTree(user.home(), user.uid(), user.gid());

  testsupport::RunOptions options = user.Options();
  options.env.push_back("ENTRY_APP_REPORT=" + report_);
  options.unset_env = {"DISPLAY"};
  const std::string output = dir_ / "output";
  pid_t pid = offlinetest::StartProcess({exe, "-s", "user arg", "-SILENT", "-s"}, options, output);
  ASSERT_GT(pid, 0);
  std::string reported = launchtest::WaitForFile(report_, 60000);
  ASSERT_FALSE(reported.empty()) << ReadFile(output);
  std::vector<AppReport> reports = Reports();
  ASSERT_EQ(Versions(reports), (std::vector<std::string>{"1"})) << ReadFile(output);
  EXPECT_EQ(reports[0].args, (std::vector<std::string>{"user arg"}));
  // In the entry point's JVM, which the launcher started with its system class loader.
  EXPECT_EQ(reports[0].command, "entrytest.EntryApp user arg");
  EXPECT_TRUE(reports[0].entry_point_jvm);
  EXPECT_TRUE(reports[0].system_loader_serves_it);

  const std::string in_use[] = {updater_ + "/TessarinInUse", jre + "/TessarinInUse",
                                Folder("1") + "/TessarinInUse"};
  for (const std::string& marker : in_use) {
    EXPECT_FALSE(ExclusiveLock(marker).granted()) << marker << " is not held while the app runs";
  }
  EXPECT_TRUE(ExclusiveLock(Folder("0") + "/TessarinInUse").granted());  // not running
  // The native updater reads this start's launch properties on its standard input, and the file
  // itself is gone: each start consumes its own.
  std::string native = launchtest::WaitForFile(updater_ + "/" + entrytest::kNativeUpdaterRecord);
  EXPECT_EQ(native, "-\n");
  std::string handed = ReadFile(updater_ + "/" + entrytest::kNativeUpdaterInputRecord);
  EXPECT_NE(handed.find("tsstat_app_dir"), std::string::npos) << handed;
  EXPECT_NE(handed.find(updater_), std::string::npos) << handed;
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return !HasLaunchPropertiesFile(updater_ + "/unrestricted"); }, 20))
      << RunProcess({"/bin/ls", "-la", updater_ + "/unrestricted"}).out;

  ASSERT_TRUE(WriteFile(report_ + ".release", ""));
  waitpid(pid, nullptr, 0);  // the launcher; the JVM it started ends when the application does
  bool freed = false;
  for (int i = 0; i < 3000 && !freed; ++i) {
    freed = true;
    for (const std::string& marker : in_use) freed = freed && ExclusiveLock(marker).granted();
    if (!freed) usleep(20000);
  }
  EXPECT_TRUE(freed) << "the folders stay in use after the application ended\n" << ReadFile(output);
  kill(-pid, SIGKILL);  // nothing should be left in its group; this makes sure
}

}  // namespace
