#include "support/offline_fixtures.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "support/archive_fixtures.h"
#include "support/launch_fixtures.h"

extern char** environ;

namespace offlinetest {

using testsupport::MakeDirs;
using testsupport::WriteFile;

namespace {

const unsigned char kSplashPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd, 0xd4, 0x9a,
    0x73, 0x00, 0x00, 0x00, 0x13, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xc0,
    0x00, 0xc2, 0x40, 0xe2, 0xff, 0xff, 0xff, 0x00, 0x22, 0xec, 0x05, 0xfb, 0x66, 0x0a, 0x11, 0x7e,
    0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Extracted files keep no mode: the launcher makes bin/java executable itself before it runs it.
const char kJavaScript[] =
    "#!/bin/sh\n"
    "if [ \"$1\" = \"-Xshare:dump\" ]; then\n"
    "  dir=$(dirname \"$0\")/..\n"
    "  mkdir -p \"$dir/lib/server\" && echo dumped > \"$dir/lib/server/classes.jsa\"\n"
    "  exit 0\n"
    "fi\n"
    "printf '%s\\n' \"$0\" \"$@\" > \"$TESSARIN_TEST_RECORD\"\n";

bool WriteBigFile(const std::string& path, uint64_t bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // A repeating text: cheap to compress and to decompress, yet written byte for byte on extraction.
  std::string block;
  while (block.size() < (1 << 20)) block += "stand-in JRE class data, block of a large file\n";
  block.resize(1 << 20);
  bool ok = true;
  // Writes in pieces of at most 1 MiB: 2.5 MiB takes two full blocks and one of 524288 bytes. A
  // short write counts as a failure and is not continued.
  for (uint64_t left = bytes; ok && left > 0;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
    ok = write(fd, block.data(), n) == static_cast<ssize_t>(n);
    left -= n;
  }
  // close comes first so that the descriptor is released even after a failed write; an error from
  // close fails the call too.
  return close(fd) == 0 && ok;
}

}  // namespace

std::string SplashPngBytes() {
  // The length is passed because the data contains zero bytes, at which a plain C string would
  // end.
  return std::string(reinterpret_cast<const char*>(kSplashPng), sizeof kSplashPng);
}

bool MakeStandInJre(const std::string& folder, uint64_t big_file_bytes) {
  return MakeDirs(folder + "/bin") && MakeDirs(folder + "/lib/security") &&
         WriteFile(folder + "/bin/java", kJavaScript, 0755) &&
         WriteFile(folder + "/lib/modules", "module image") &&
         WriteFile(folder + "/lib/security/cacerts", "jre's own store") &&
         (big_file_bytes == 0 || WriteBigFile(folder + "/bin/aaa-big.dat", big_file_bytes));
}

bool MakeUpdaterFolder(const std::string& folder) {
  return MakeDirs(folder + "/lib") && WriteFile(folder + "/updater.jar", "updater jar bytes") &&
         WriteFile(folder + "/lib/helper.jar", "helper jar bytes");
}

bool MakeAppFolder(const std::string& folder) {
  return MakeDirs(folder + "/data") && WriteFile(folder + "/app.jar", "application jar bytes") &&
         WriteFile(folder + "/data/readme.txt", "application data\n");
}

bool MakePayload(const std::string& root, Payload* p) {
  // All paths are set before the first write, so the Payload is filled in even when the result is
  // false.
  p->updater = root + "/updater";
  p->jre = root + "/jre";
  p->app = root + "/app";
  p->splash = root + "/splash.png";
  p->cacerts = root + "/cacerts";
  return MakeUpdaterFolder(p->updater) && MakeStandInJre(p->jre) && MakeAppFolder(p->app) &&
         WriteFile(p->splash, SplashPngBytes()) && WriteFile(p->cacerts, "override store");
}

WrapperDescription Describe(const Payload& payload, const std::string& app_name,
                            const std::string& gu_version, const std::string& jre_version,
                            const std::string& app_version) {
  WrapperDescription d;
  d.launcher_path = testsupport::LauncherPath();
  d.fields = launchtest::WrapperFields(app_name, gu_version, app_version);
  d.fields.update_url.clear();  // the builder writes the "no update server" URL
  d.fields.jre_version = jre_version;
  d.updater_folder = payload.updater;
  d.launch_settings = launchtest::SimpleLaunchSpec("com.example.Updater");
  // Replaces the sample name from SimpleLaunchSpec, so that the launch settings and the wrapper's
  // fields name the same application.
  d.launch_settings->app_name = app_name;
  // An empty version leaves the matching folder unset, which gives a wrapper without a JRE or
  // without an application.
  if (!jre_version.empty()) d.jre_folder = payload.jre;
  if (!app_version.empty()) d.app_folder = payload.app;
  d.splash_png = payload.splash;
  d.cacerts = payload.cacerts;
  d.signing_key = &testsupport::TestSigningKey();
  d.params = {{"jre_name", "jre"}};
  d.lzma_preset = 1;
  return d;
}

// Returns at once with the child's pid, which the caller must wait for, or -1 when the output file
// cannot be opened or fork fails. argv must start with the program's path, as execve does not
// search PATH.
pid_t StartProcess(const std::vector<std::string>& argv, const testsupport::RunOptions& options,
                   const std::string& output_path) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool dropped = std::find(options.unset_env.begin(), options.unset_env.end(), name) !=
                   options.unset_env.end();
    // An inherited variable that options.env also sets is dropped, so the child sees one value:
    // with HOME=/root inherited and HOME=/tmp/u set, only /tmp/u remains.
    for (const std::string& set : options.env) {
      dropped = dropped || set.substr(0, set.find('=')) == name;
    }
    if (!dropped) env.push_back(entry);
  }
  env.insert(env.end(), options.env.begin(), options.env.end());
  std::vector<char*> env_ptrs;
  // The pointers lead into the strings of env, so env must not change from here until execve.
  for (std::string& e : env) env_ptrs.push_back(e.data());
  env_ptrs.push_back(nullptr);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Opened before the change of user, so the child can write to a file its user could not open.
  // The dup2 copies lack the close-on-exec flag and stay open in the new program.
  int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    dup2(out, 1);
    dup2(out, 2);
    // Groups and gid must change before setuid, since the process loses the right to change them
    // once it is no longer root. A uid of -1 keeps the current user.
    if (options.uid != static_cast<uid_t>(-1) &&
        (setgroups(0, nullptr) != 0 || setgid(options.gid) != 0 || setuid(options.uid) != 0)) {
      _exit(126);
    }
    execve(args[0], args.data(), env_ptrs.data());
    _exit(127);
  }
  close(out);
  // Parent and child both set the group, so it exists when this function returns, whichever of
  // them runs first.
  if (pid > 0) setpgid(pid, pid);
  return pid;
}

std::vector<std::string> ListNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  // A folder that cannot be opened gives the same empty list as an empty one.
  if (dir == nullptr) return names;
  while (struct dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
      names.push_back(entry->d_name);
    }
  }
  closedir(dir);
  // readdir promises no order; sorting makes lists comparable between runs.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace offlinetest
