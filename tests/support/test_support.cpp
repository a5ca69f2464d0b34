/*
 * Provides the file, process and user helpers that the tests stand on. RunProcess is the centre:
 * it prepares the environment and any root plan, forks, lets the child set up mounts, folder and
 * user before it executes the program, and meanwhile collects both output pipes under a time
 * limit. ThrowawayUser uses it to add and delete accounts, and its Options feed back into
 * RunProcess so that a test can run programs as that user. Failures are mostly reported through
 * return values, so callers have to check them.
 */
#include "support/test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsupport {

std::string BuildDir() { return TESSARIN_BUILD_DIR; }
std::string SourceDir() { return TESSARIN_SOURCE_DIR; }
std::string LauncherPath() { return BuildDir() + "/tessarin-launcher"; }
std::string PackToolPath() { return BuildDir() + "/tessarin-pack"; }

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp replaces the X characters in place, hence the writable, null-terminated copy. Failure
  // ends the whole process, so no test goes on with a path that names no folder of its own.
  if (mkdtemp(buffer.data()) == nullptr) abort();
  path_ = buffer.data();
  // mkdtemp creates the folder with mode 0700, which would shut other users out.
  chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() { RemoveTree(path_); }

std::string NoiseBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  // The state must not start at zero, since xorshift maps zero to zero and every byte would be 0.
  // With seed 1 the state becomes 0x2001, stays so after the right shift, then becomes 0x42021, so
  // the first byte is 0x21.
  uint32_t x = seed;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

// A file that cannot be opened gives an empty string, just like an empty file; use PathExists
// where the difference matters.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WriteFile(const std::string& path, const std::string& content, int mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < content.size()) {
    // write may take only part of the data, so the loop continues from done. On an error the file
    // is left in place with what was written so far.
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n <= 0) {
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // The mode given to open is reduced by the umask and ignored for a file that already exists, so
  // it is set again here.
  fchmod(fd, static_cast<mode_t>(mode));
  return close(fd) == 0;
}

bool MakeDirs(const std::string& path, int mode) {
  // Starts at 1 to skip the leading slash: "/tmp/a/b" makes "/tmp", "/tmp/a" and "/tmp/a/b" in
  // turn. Folders that exist are accepted and keep their mode.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') {
      std::string part = path.substr(0, pos);
      if (mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

bool PathExists(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself, so a symbolic link whose target is gone still counts as
  // existing.
  return lstat(path.c_str(), &st) == 0;
}

void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0700);  // a test may have made it unwritable
    if (DIR* dir = opendir(path.c_str())) {
      while (struct dirent* e = readdir(dir)) {
        // Skipping these two entries keeps the recursion from looping on the folder itself or
        // climbing into its parent.
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        RemoveTree(path + "/" + e->d_name);
      }
      closedir(dir);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

void ChownTree(const std::string& path, uid_t uid, gid_t gid) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  // Changes a symbolic link itself, not its target. As the type also comes from lstat, a link to a
  // folder is not entered and nothing outside the tree changes owner.
  lchown(path.c_str(), uid, gid);
  if (!S_ISDIR(st.st_mode)) return;
  if (DIR* dir = opendir(path.c_str())) {
    while (struct dirent* e = readdir(dir)) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      ChownTree(path + "/" + e->d_name, uid, gid);
    }
    closedir(dir);
  }
}

// A final newline adds no empty last line, but blank lines inside are kept: "a\n\nb\n" gives "a",
// "" and "b".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

bool WaitUntil(const std::function<bool()>& done, int timeout_seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  while (!done()) {
    // Asks once more after the deadline, so a condition that came true during the last sleep still
    // counts.
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

namespace {

std::vector<std::string> ChildEnvironment(const RunOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool drop = false;
    // Inherited entries are dropped when they are unset or about to be replaced, comparing whole
    // names. The entries from options.env are added afterwards, so a name found in both lists ends
    // up set.
    for (const std::string& u : options.unset_env) drop |= u == name;
    for (const std::string& s : options.env) drop |= s.substr(0, s.find('=')) == name;
    if (!drop) env.push_back(entry);
  }
  for (const std::string& s : options.env) env.push_back(s);
  return env;
}

// A step of setting up a child's root: the folders to make (inside the root's private /tmp), then
// a mount.
struct RootStep {
  std::vector<std::string> folders_first;
  std::string source;
  std::string target;
  std::string type;  // empty for a bind mount
  unsigned long flags = 0;
  std::string data;
};

// What a child that runs inside RunOptions::root needs, all made before the fork: the child of a
// process that may have threads makes only system calls.
struct RootPlan {
  std::vector<RootStep> steps;
  // Must outlive the fork, because the child binds these files by path; the plan is a local of
  // RunProcess and lasts until that returns.
  std::unique_ptr<TempDir> accounts;  // the root's password and group files with the user added
};

bool HasLineStartingWith(const std::string& text, const std::string& prefix) {
  for (const std::string& line : SplitLines(text)) {
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// The root's password and group files with the run's user and group appended, unless the root
// names them already. Empty on success, else why not.
std::string WriteAccounts(const RunOptions& options, const std::string& folder) {
  std::string passwd = ReadFile(options.root + "/etc/passwd");
  std::string group = ReadFile(options.root + "/etc/group");
  // Both files are needed since the extended copies are bound over the root's own and hide them
  // completely.
  if (passwd.empty() || group.empty()) return options.root + " has no /etc/passwd or /etc/group";
  std::vector<char> buffer(16384);
  struct passwd pw_entry;
  struct passwd* pw = nullptr;
  // The user is looked up on the host. The strings in pw_entry point into buffer, which therefore
  // has to stay alive while they are read.
  if (getpwuid_r(options.uid, &pw_entry, buffer.data(), buffer.size(), &pw) != 0 || pw == nullptr) {
    return "no user " + std::to_string(options.uid) + " on this system";
  }
  std::string name = pw->pw_name;
  // The colon makes the match cover the whole name, so "tsu1" is not taken for "tsu12". A name the
  // root already has keeps the root's own line.
  if (!HasLineStartingWith(passwd, name + ":")) {
    passwd += name + ":x:" + std::to_string(options.uid) + ":" + std::to_string(options.gid) +
              "::" + pw->pw_dir + ":/bin/sh\n";
  }
  std::vector<char> group_buffer(16384);
  struct group gr_entry;
  struct group* gr = nullptr;
  std::string group_name = name;
  if (getgrgid_r(options.gid, &gr_entry, group_buffer.data(), group_buffer.size(), &gr) == 0 &&
      gr != nullptr) {
    group_name = gr->gr_name;
  }
  if (!HasLineStartingWith(group, group_name + ":")) {
    group += group_name + ":x:" + std::to_string(options.gid) + ":\n";
  }
  if (!WriteFile(folder + "/passwd", passwd) || !WriteFile(folder + "/group", group)) {
    return "cannot write the password files into " + folder;
  }
  return "";
}

// The plan for options.root; empty on success, else why it cannot be made.
std::string PlanRoot(const RunOptions& options, RootPlan* plan) {
  const std::string& root = options.root;
  struct stat st;
  if (stat((root + "/etc/passwd").c_str(), &st) != 0) return root + " holds no system";
  auto bind = [&](const std::string& source, const std::string& target,
                  std::vector<std::string> folders = {}) {
    // Targets carry the root prefix because the child mounts before its chroot, while both source
    // and target are still host paths.
    plan->steps.push_back({std::move(folders), source, root + target, "", MS_BIND | MS_REC, ""});
  };
  // Private /tmp and /var/tmp, the folders every user may write: what the child leaves there,
  // and the folders made for the shares and sockets, never reach the root.
  for (const char* temporary : {"/tmp", "/var/tmp"}) {
    // These mounts come before the binds below them: a tmpfs mounted later would hide those binds,
    // and their folders would have been created in the real root.
    plan->steps.push_back(
        {{}, "tmpfs", root + temporary, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777"});
  }
  const std::string x_sockets = "/tmp/.X11-unix";
  if (stat(x_sockets.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    bind(x_sockets, x_sockets, {root + x_sockets});
  }
  for (const std::string& share : options.root_shares) {
    // Only paths below /tmp land on the private tmpfs. Any other path would make the child create
    // folders in the root itself, and a parent component could lead out of /tmp.
    if (share.rfind("/tmp/", 0) != 0 || share.find("/..") != std::string::npos ||
        share.find("/./") != std::string::npos) {
      return "a folder shared into the root must lie under /tmp: " + share;
    }
    std::vector<std::string> folders;
    // Position 5 lies just past "/tmp/", so "/tmp/a/b" yields "/tmp/a" and then "/tmp/a/b" under
    // the root, parents first as mkdir needs.
    for (size_t slash = share.find('/', 5);; slash = share.find('/', slash + 1)) {
      folders.push_back(root + share.substr(0, slash));
      if (slash == std::string::npos) break;
    }
    bind(share, share, folders);
  }
  plan->steps.push_back({{}, "proc", root + "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, ""});
  bind("/dev", "/dev");
  if (options.uid != static_cast<uid_t>(-1)) {
    plan->accounts = std::make_unique<TempDir>("tessarin-accounts");
    std::string error = WriteAccounts(options, plan->accounts->path());
    if (!error.empty()) return error;
    bind(plan->accounts->path() + "/passwd", "/etc/passwd");
    bind(plan->accounts->path() + "/group", "/etc/group");
  }
  return "";
}

// Does a single read, after poll has reported the descriptor ready. End of file or a real error
// clears the flag; an interrupted or empty-handed read leaves it set for another try.
void ReadAvailable(int fd, std::string* out, bool* open_flag) {
  char chunk[65536];
  ssize_t n = read(fd, chunk, sizeof chunk);
  if (n > 0) {
    out->append(chunk, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    *open_flag = false;
  }
}

}  // namespace

RunResult RunProcess(const std::vector<std::string>& argv, const RunOptions& options) {
  RunResult result;
  RootPlan root_plan;
  if (!options.root.empty()) {
    result.err = PlanRoot(options, &root_plan);
    // No child is started when the plan fails: the reason is in err and exit_status keeps its -1.
    if (!result.err.empty()) return result;
  }
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps these pipes out of programs that other threads start, which could
  // otherwise hold them open and delay end of file. The copies dup2 makes as 1 and 2 lack the
  // flag, so the child's program keeps them.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return result;
  std::vector<std::string> env = ChildEnvironment(options);
  std::vector<char*> env_ptrs;
  // The pointers refer into env's own strings, so env must be complete by now and stay unchanged
  // until the child has executed.
  for (std::string& e : env) env_ptrs.push_back(e.data());
  env_ptrs.push_back(nullptr);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    // Parent and child both set the group, so it exists whichever runs first and a timeout can
    // kill the child together with its descendants in that group.
    setpgid(0, 0);
    int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (!options.bind_mounts.empty() || !options.root.empty()) {
      // Mounts made from now on stay in the child's own namespace.
      if (unshare(CLONE_NEWNS) != 0 ||
          mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        // Setup failures show up as exit statuses: 125 for mounts, their folders or chroot, 126
        // for the working folder or the user, and 127 when the program could not be executed.
        // _exit avoids flushing stdio buffers copied from the parent.
        _exit(125);
      }
      for (const auto& [source, target] : options.bind_mounts) {
        if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(125);
      }
    }
    for (const RootStep& step : root_plan.steps) {
      for (const std::string& folder : step.folders_first) {
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) _exit(125);
      }
      if (mount(step.source.c_str(), step.target.c_str(),
                step.type.empty() ? nullptr : step.type.c_str(), step.flags,
                step.data.empty() ? nullptr : step.data.c_str()) != 0) {
        _exit(125);
      }
    }
    if (!options.root.empty()) {
      if (chroot(options.root.c_str()) != 0) _exit(125);
      // chroot does not move the current folder, so without this chdir the child would still stand
      // outside the new root.
      if (chdir(options.cwd.empty() ? "/" : options.cwd.c_str()) != 0) _exit(126);
    } else if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
      _exit(126);
    }
    if (options.uid != static_cast<uid_t>(-1)) {
      // The user changes last: after setuid to an ordinary user the child may no longer change its
      // groups. Mounting and chroot need root too, so they come earlier.
      if (setgroups(0, nullptr) != 0 || setgid(options.gid) != 0 || setuid(options.uid) != 0) {
        _exit(126);
      }
    }
    execve(args[0], args.data(), env_ptrs.data());
    _exit(127);
  }
  // While the parent held a write end, its own reads could never reach end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
  }
  setpgid(pid, pid);

  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::seconds(options.timeout_seconds);
  bool out_open = true, err_open = true, exited = false;
  int status = 0;
  Clock::time_point drain_deadline;
  int late_reads = 0;
  while (out_open || err_open) {
    // Polled without blocking so that output keeps being drained; a child that fills a pipe nobody
    // reads would never finish. Once reaped, the child must not be waited for again, which exited
    // records.
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      drain_deadline = Clock::now() + std::chrono::seconds(options.drain_seconds);
    }
    // Past the drain time, what the child wrote before it ended is still taken (a bounded number
    // of reads, against a grandchild that never stops writing); later output is left unread.
    const bool last_pass = exited && Clock::now() > drain_deadline;
    if (last_pass && ++late_reads > 256) break;
    if (!exited && Clock::now() > deadline) {
      result.timed_out = true;
      // The negative pid addresses the whole process group. The loop then goes on until the pipes
      // close or the child is reaped and its drain time passes.
      kill(-pid, SIGKILL);
    }
    struct pollfd fds[2];
    int n = 0;
    int out_index = -1, err_index = -1;
    // A pipe at end of file leaves the set, because poll would report its hang-up at once every
    // time and the loop would spin.
    if (out_open) { fds[n] = {out_pipe[0], POLLIN, 0}; out_index = n++; }
    if (err_open) { fds[n] = {err_pipe[0], POLLIN, 0}; err_index = n++; }
    // The 100 ms limit lets the loop notice an exit or a deadline while no output arrives. In the
    // last pass it does not wait at all, so an empty pipe ends the loop.
    if (poll(fds, static_cast<nfds_t>(n), last_pass ? 0 : 100) > 0) {
      if (out_index >= 0 && fds[out_index].revents) ReadAvailable(out_pipe[0], &result.out, &out_open);
      if (err_index >= 0 && fds[err_index].revents) ReadAvailable(err_pipe[0], &result.err, &err_open);
    } else if (last_pass) {
      break;
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  // Reached when both outputs were closed before the exit was seen, as by a child that closes them
  // and works on. The same deadline still applies, and after a kill the blocking wait collects the
  // child.
  if (!exited) {
    while (!result.timed_out && waitpid(pid, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        result.timed_out = true;
        kill(-pid, SIGKILL);
      }
      usleep(10000);
    }
    if (result.timed_out) waitpid(pid, &status, 0);
  }
  // At most one of these applies: a child ended by a signal keeps exit_status at -1.
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

namespace {
std::atomic<int> user_counter{0};
}

ThrowawayUser::ThrowawayUser() : dir_("tessarin-user") {
  // The process id separates test processes running side by side and the counter separates users
  // within one. Process 123456 names its third user "tsu23456x2".
  name_ = "tsu" + std::to_string(getpid() % 100000) + "x" + std::to_string(user_counter++);
  home_ = dir_.path() + "/home";
  RunResult r = RunProcess({"/usr/sbin/useradd", "--no-create-home", "--home-dir", home_,
                            "--shell", "/bin/sh", "--user-group", name_});
  if (r.exit_status != 0) return;
  struct passwd* pw = getpwnam(name_.c_str());
  if (pw == nullptr) return;
  uid_ = pw->pw_uid;
  gid_ = pw->pw_gid;
  // The home is made by root and then handed over, while the temporary folder around it stays
  // root's.
  MakeDirs(home_, 0755);
  ChownTree(home_, uid_, gid_);
  ok_ = true;
}

ThrowawayUser::~ThrowawayUser() {
  // Without ok_ there is no account to use here. The account goes before the home, since dir_ is
  // destroyed only after this body has run.
  if (!ok_) return;
  // Processes the test left running as this user would keep userdel from working.
  RunProcess({"/usr/bin/pkill", "-KILL", "-u", name_});
  RunProcess({"/usr/sbin/userdel", name_});
}

RunOptions ThrowawayUser::Options() const {
  // Meaningful only when ok() is true; until then both ids are 0, which is root.
  RunOptions options;
  options.uid = uid_;
  options.gid = gid_;
  options.env = {"HOME=" + home_, "USER=" + name_, "LOGNAME=" + name_};
  return options;
}

}  // namespace testsupport
