// Helpers shared by the tests: temporary folders, real child processes with a time limit, and
// throwaway ordinary users (CI runs as root). Test code only; any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

std::string BuildDir();     // the build folder (launcher and packing tool at its top)
std::string SourceDir();    // the checkout
std::string LauncherPath();
std::string PackToolPath();

// A fresh folder under /tmp (mode 0755, so that a throwaway user can reach it), removed with
// everything in it when the object goes away.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "tessarin-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// size bytes of xorshift noise from seed: the same bytes for the same seed, and they do not
// compress (payloads that must cross a transfer or an LZMA stream at full size).
std::string NoiseBytes(size_t size, uint32_t seed = 2463534242u);

std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& content, int mode = 0644);
bool MakeDirs(const std::string& path, int mode = 0755);
bool PathExists(const std::string& path);
// Removes a tree (like rm -rf); never follows symbolic links.
void RemoveTree(const std::string& path);
// Gives a whole tree to uid/gid (like chown -R).
void ChownTree(const std::string& path, uid_t uid, gid_t gid);
std::vector<std::string> SplitLines(const std::string& text);
// Asks done() every 100 ms until it says yes or the time is up; its last answer.
bool WaitUntil(const std::function<bool()>& done, int timeout_seconds);

struct RunOptions {
  std::string cwd;                       // empty: the current folder
  std::vector<std::string> env;          // "NAME=value" entries set (or replaced) in the child
  std::vector<std::string> unset_env;    // names removed from the child's environment
  uid_t uid = static_cast<uid_t>(-1);    // run as this user (and gid) when set
  gid_t gid = static_cast<gid_t>(-1);
  // Files (or folders) bound over others for the child alone: it gets a private mount namespace
  // with these bind mounts (source, target), so that nothing system-wide changes for anybody
  // else, such as the certificate bundle. Needs root (the child drops to uid afterwards).
  std::vector<std::pair<std::string, std::string>> bind_mounts;
  // Runs the child inside another system's root folder (the Debian 11 root of the OldDebian
  // tests), chrooted in a private mount namespace of its own with /proc mounted, /dev bound, and
  // a private, empty /tmp that holds the host's X socket folder /tmp/.X11-unix (so that an Xvfb
  // of the host is reachable) and root_shares. When uid is set, that user and its group are added
  // to the root's password and group files for this child alone (programs look up their home
  // there). The root folder itself is never changed; the network is the host's. argv[0] and cwd
  // are paths inside the root. Needs root, like bind_mounts, which are made before the chroot.
  std::string root;
  // Host folders under /tmp that the child sees at the same path inside root (a test's working
  // folder, a throwaway user's home).
  std::vector<std::string> root_shares;
  int timeout_seconds = 120;             // then the child's process group is killed
  // After the child exits, how long to keep reading output that grandchildren still write.
  int drain_seconds = 2;
};

struct RunResult {
  int exit_status = -1;  // -1 when killed by a signal or not started
  int signal = 0;        // the signal that ended it, if any
  bool timed_out = false;
  std::string out;  // standard output
  std::string err;  // standard error
};

RunResult RunProcess(const std::vector<std::string>& argv, const RunOptions& options = {});

// An ordinary user made for one test, with a home folder in a temporary folder; removed again
// (user and home) when the object goes away. Requires root.
class ThrowawayUser {
 public:
  ThrowawayUser();
  ~ThrowawayUser();
  ThrowawayUser(const ThrowawayUser&) = delete;
  ThrowawayUser& operator=(const ThrowawayUser&) = delete;
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  const std::string& home() const { return home_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  // RunOptions that run as this user with HOME set to its home.
  RunOptions Options() const;

 private:
  TempDir dir_;
  std::string name_;
  std::string home_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool ok_ = false;
};

// True when the end-to-end test binary runs in its own mount namespace with private, empty
// /usr/share/applications and /usr/share/icons/hicolor (tests/private_system_folders_test.cpp),
// so that installs for all users may write their menu entries there.
bool SystemDataFoldersArePrivate();

}  // namespace testsupport
