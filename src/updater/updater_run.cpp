#include "updater/updater_run.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "desktop/installed_launcher.h"
#include "desktop/menu_from_updater.h"
#include "layout/in_use_lock.h"
#include "layout/install_layout.h"
#include "layout/install_lock.h"
#include "layout/leftovers.h"
#include "layout/log_pruning.h"
#include "layout/user_state_folder.h"
#include "layout/version_folder.h"
#include "net/http_downloader.h"
#include "net/remote_files.h"
#include "support/log.h"
#include "support/own_lock_file.h"
#include "support/paths.h"
#include "support/record_lock.h"
#include "tail/codec.h"
#include "tail/public_key.h"
#include "trust/signed_text.h"
#include "updater/component_update.h"
#include "updater/pruning.h"
#include "updater/stale_launch_properties.h"
#include "updater/update_trust.h"
#include "updater/updater_settings.h"
#include "updater/version_marks.h"

namespace {

constexpr char kUpdaterComponent[] = "Tessarin";
constexpr char kRecordFolder[] = "TSApps/updater";
constexpr int kArchiveAttempts = 5;
// Metadata and rotation statements are a few kilobytes: an honest server sends one in a moment,
// and this bound keeps a slow drip from stretching a request that the body cap keeps small.
constexpr long kSmallFileSeconds = 120;
constexpr char kUserAgent[] = "tessarin-updater/1";
// A signature key of 4096 bits is some 550 bytes of DER; far more is no key.
constexpr int kMaxPublicKeyBytes = 8192;

// The updater's own lock: one updater per master folder at a time. Another that finds it taken
// leaves the work to the one holding it. A record lock (support/record_lock.h), released by the
// holder's death.
class UpdaterLock {
 public:
  ~UpdaterLock() {
    if (fd_ >= 0) close(fd_);
  }
  // True when taken; false with holder's pid (0 when unknown) or an error.
  bool TryTake(const std::string& path, long* holder, std::string* error) {
    // This user's alone: a lock anyone could open, anyone could hold against us.
    fd_ = OpenOwnLockFile(path, error);
    if (fd_ < 0) return false;
    if (TryLockWholeFile(fd_, F_WRLCK) != 0) {
      int lock_error = errno;
      char text[32] = {};
      *holder = pread(fd_, text, sizeof text - 1, 0) > 0 ? strtol(text, nullptr, 10) : 0;
      close(fd_);
      fd_ = -1;
      if (lock_error != EAGAIN && lock_error != EACCES) {
        *error = std::string("cannot lock ") + path + ": " + strerror(lock_error);
      }
      return false;
    }
    std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd_, 0) == 0) (void)!pwrite(fd_, pid.data(), pid.size(), 0);
    return true;
  }

 private:
  int fd_ = -1;
};

// Opens a new "Updater-<time>.log" in log_home's "logs" folder; false with errno set when it
// cannot be made.
bool OpenUpdaterLogIn(const std::string& log_home, char* path, size_t capacity) {
  if (!LogFilePath(path, capacity, log_home.c_str(), "Updater-")) {
    errno = ENAMETOOLONG;
    return false;
  }
  if (OpenLogFileAt(path, true)) return true;
  if (errno != EEXIST) return false;
  // Another run started in the same millisecond.
  std::string unique = std::string(path, strlen(path) - 4) + "-" + std::to_string(getpid()) + ".log";
  if (!OpenLogFileAt(unique.c_str(), true)) return false;
  snprintf(path, capacity, "%s", unique.c_str());
  return true;
}

// The run's log file, "logs/Updater-<time>-<ms>.log", one per run: never another run's file. An
// ordinary user's run for an install for all users cannot write its logs folder, and logs in the
// user's state folder instead.
void OpenUpdaterLog(const std::string& master_folder) {
  char path[kPathBufferSize];
  std::string log_home = master_folder;
  if (!OpenUpdaterLogIn(log_home, path, sizeof path)) {
    const int error = errno;
    const std::string state = IsNotWritableHere(error) ? UserStateFolder(master_folder) : "";
    if (state.empty() || !OpenUpdaterLogIn(state, path, sizeof path)) {
      LogLine("[Updater] Unable to open a log file in %s/logs: %s\n", master_folder.c_str(),
              strerror(error));
      return;
    }
    log_home = state;
    LogLine("[Updater] %s/logs cannot be written; logging to %s\n", master_folder.c_str(), path);
  }
  LogLine("[Updater] Logging to %s\n", path);
  PruneLogFiles(log_home + "/logs", "Updater-", kKeptLogFiles);
}

bool Writable(const std::string& path, std::string* reason) {
  if (faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return true;
  *reason = path + ": " + strerror(errno);
  return false;
}

bool ImportKey(const std::string& hex) {
  if (hex.empty()) return false;
  std::vector<uint8_t> der(kMaxPublicKeyBytes + 2);
  int count = HexToBytes(der.data(), static_cast<int>(der.size()), hex.c_str());
  if (count <= 0 || count > kMaxPublicKeyBytes) return false;
  archivePublicKey = importPublicKey(der.data(), static_cast<unsigned long>(count));
  return archivePublicKey != nullptr;
}

// A decimal number of at most nine digits in the environment variable name, or fallback.
long NumberFromEnvironment(const char* name, long fallback) {
  const char* text = getenv(name);
  if (text == nullptr || *text == '\0' || strlen(text) > 9 ||
      strspn(text, "0123456789") != strlen(text)) {
    return fallback;
  }
  return strtol(text, nullptr, 10);
}

long MaxDelayMs() { return NumberFromEnvironment(kMaxDelayVariable, kDefaultMaxDelayMs); }

// The run's bound on its transfers; the environment may only shorten it.
long RunSeconds() {
  long seconds = NumberFromEnvironment(kRunSecondsVariable, kDefaultRunSeconds);
  return seconds >= 1 && seconds < kDefaultRunSeconds ? seconds : kDefaultRunSeconds;
}

void WaitAtRandom() {
  long most = MaxDelayMs();
  if (most <= 0) return;
  unsigned int random = 0;
  // Through syscall: the C library's getrandom is younger (glibc 2.25) than the oldest systems
  // the updater runs on, and kernels before 3.17 answer ENOSYS, which the fallback covers.
  if (syscall(SYS_getrandom, &random, sizeof random, GRND_NONBLOCK) !=
      static_cast<long>(sizeof random)) {
    random = static_cast<unsigned int>(getpid()) ^ static_cast<unsigned int>(NowMs());
  }
  long wait = static_cast<long>(random % static_cast<unsigned long>(most));
  LogLine("[Updater] Waiting %ld ms before the first request\n", wait);
  SleepMs(wait);
}

HttpRequestOptions UpdaterRequest() {
  HttpRequestOptions o;
  o.require_success = true;
  o.follow_redirects = true;
  o.progress = false;
  o.verbose = false;
  o.user_agent = kUserAgent;
  o.log_failures = true;
  return o;
}

// The random wait, then the key rotation statements the install has not taken yet: the key the
// server's files must be signed with for this run. False when the server cannot be reached (or
// the new trust cannot be recorded): nothing more is asked now.
bool FollowTrust(const UpdateContext& c, TrustState* trust) {
  WaitAtRandom();
  LogLine("[Updater] Trusting key %s (rotation statement %lld taken)\n",
          trust->key.Fingerprint().c_str(), static_cast<long long>(trust->rotation));
  bool unreachable = false;
  const StatementFetcher fetch = [&c, &unreachable](int64_t n, std::string* bytes,
                                                    std::string* failure) {
    const std::string url = c.settings->update_url + RotationFileName(n);
    HttpRequestOptions request = c.metadata_request;
    request.log_failures = false;  // a missing next statement is the usual answer
    HttpResponse response;
    if (FetchIntoMemory(url.c_str(), request, bytes, &response)) return StatementFetch::kFound;
    if (response.status == 404 || response.status == 410) return StatementFetch::kMissing;
    if (response.status == 0) {
      // Said here, since this request does not log its failures: why the server counts as gone.
      LogLine("[Updater] %s: %s\n", url.c_str(), response.failure.c_str());
      unreachable = true;
    }
    *failure = response.failure;
    return StatementFetch::kFailed;
  };
  if (FollowKeyRotations(fetch, trust) &&
      !WriteTrustRecord(c, c.record_folder + "/" + kTrustedKeyFile, FormatTrustRecord(*trust))) {
    return false;
  }
  if (unreachable) {
    LogLine("[Updater] The update server cannot be reached; checking nothing more now\n");
    return false;
  }
  return true;
}

// A new updater version may name the menu entry or its icon otherwise, or switch it off: the
// entry follows the newest updater folder as after an install by the launcher. Only where the
// launcher's installed launcher (the entry's command) exists: an install made before it existed
// has no entry to follow. The install lock is only tried: a launcher holding it writes the entry
// itself from the newest updater folder when its install ends.
void FollowUpdaterInMenu(const UpdaterSettings& s) {
  struct stat st;
  if (lstat(InstalledLauncherPath(s.master_folder).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    LogLine("[Updater] No installed launcher; the menu entry is left to the next install\n");
    return;
  }
  InstallLock lock;
  std::string error;
  InstallLock::Outcome outcome = lock.TryAcquire(s.master_folder.c_str(), &error);
  if (outcome != InstallLock::Outcome::kTaken) {
    LogLine(
        "[Updater] Not updating the menu entry this time: %s\n",
        outcome == InstallLock::Outcome::kBusy ? "another program is installing" : error.c_str());
    return;
  }
  char* newest = PickFolder(s.master_folder.c_str(), kUpdaterComponent);
  if (newest == nullptr) return;
  ApplyMenuEntryOfUpdater(s.master_folder, newest, s.app_name,
                          IsInstallForAllUsers(s.install_type.c_str()));
  free(newest);
}

// Old versions go once nothing needs them; the install lock is only tried, never waited for,
// since pruning can as well happen at the next run.
void Prune(const UpdaterSettings& s, const std::vector<Component>& components) {
  InstallLock lock;
  std::string error;
  InstallLock::Outcome outcome = lock.TryAcquire(s.master_folder.c_str(), &error);
  if (outcome != InstallLock::Outcome::kTaken) {
    LogLine("[Updater] Not removing old versions this time: %s\n",
            outcome == InstallLock::Outcome::kBusy ? "another program is installing"
                                                   : error.c_str());
    return;
  }
  for (const Component& component : components) {
    if (component.kind == ComponentKind::kApplication) {
      // The entry point falls back to the last version that started well; without a record of
      // one, to the version before the newest.
      PruneComponent(s.master_folder, component.name, ReadGoodVersions(s.master_folder), true);
    } else {
      PruneComponent(s.master_folder, component.name, {}, false);
    }
  }
}

int Run(const std::string& properties_path) {
  UpdaterSettings settings;
  std::string error;
  if (!ReadUpdaterSettings(properties_path, &settings, &error)) {
    LogError("[Updater] %s\n", error.c_str());
    return 1;
  }
  OpenUpdaterLog(settings.master_folder);
  LogLine("[Updater] Native updater started (pid %d) with %s\n", static_cast<int>(getpid()),
          properties_path.c_str());
  // However a server behaves, this run's requests end by then; a stalled transfer is what could
  // otherwise keep the updater (and the install lock it takes for a moment) for hours.
  const long run_seconds = RunSeconds();
  SetTransferDeadline(run_seconds);
  LogLine("[Updater] Transfers of this run end within %ld s\n", run_seconds);
  LogLine("[Updater] Master folder %s, updater folder %s\n", settings.master_folder.c_str(),
          settings.updater_folder.c_str());

  // This program runs from the updater folder: it must not be removed meanwhile.
  InUseLock own_folder;
  if (!own_folder.LockShared(settings.updater_folder.c_str(), &error)) {
    LogLine("[Updater] Unable to mark the updater folder in use: %s\n", error.c_str());
  }

  if (settings.update_url.empty() || isSentinelUpdateUrl(settings.update_url.c_str())) {
    LogLine("[Updater] No update server is configured; nothing to check\n");
    return 0;
  }
  if (settings.update_url.compare(0, 7, "http://") != 0 &&
      settings.update_url.compare(0, 8, "https://") != 0) {
    LogError("[Updater] The update URL %s is neither http nor https; not checking\n",
             settings.update_url.c_str());
    return 1;
  }
  if (!ImportKey(settings.public_key_hex)) {
    // Without a key the archives' signatures could not be checked: nothing is installed.
    LogError("[Updater] No usable public key to verify updates with; not checking\n");
    return 1;
  }
  std::string reason;
  const std::string tsapps = settings.master_folder + "/TSApps";
  if (!Writable(settings.master_folder, &reason) || !Writable(tsapps, &reason)) {
    LogError(
        "[Updater] Unable to write to the install (%s); installing nothing. An install for "
        "all users is updated by a start of the application with administrator rights.\n",
        reason.c_str());
    return 1;
  }
  const std::string record_folder = settings.master_folder + "/" + kRecordFolder;
  if (mkdir(record_folder.c_str(), 0755) != 0 && errno != EEXIST) {
    LogError("[Updater] Unable to create %s: %s\n", record_folder.c_str(), strerror(errno));
    return 1;
  }
  UpdaterLock updater_lock;
  long holder = 0;
  const std::string lock_path = settings.master_folder + "/" + kUpdaterLockRelativePath;
  if (!updater_lock.TryTake(lock_path, &holder, &error)) {
    if (!error.empty()) {
      LogError("[Updater] %s\n", error.c_str());
      return 1;
    }
    LogLine(
        "[Updater] Another updater (process %ld) is at work on this install; leaving it to "
        "it\n",
        holder);
    return 0;
  }
  RemoveStaleLaunchProperties(settings.master_folder, UnixSeconds());

  TrustState trust;
  if (!LoadTrustState(record_folder, settings.public_key_hex, &trust, &error)) {
    LogError("[Updater] No key to trust: %s; not checking\n", error.c_str());
    return 1;
  }
  UpdateContext context;
  context.trust = &trust;
  context.settings = &settings;
  context.record_folder = record_folder;
  context.now = UnixSeconds();
  context.metadata_request = UpdaterRequest();
  context.metadata_request.max_body_bytes = kMaxSignedTextBytes;
  context.metadata_request.total_seconds = kSmallFileSeconds;
  context.archive_request = UpdaterRequest();
  context.archive_request.attempts = kArchiveAttempts;
  {
    InstallLock lock;
    if (lock.TryAcquire(settings.master_folder.c_str(), &error) == InstallLock::Outcome::kTaken) {
      RemoveAbandonedTemporaryFolder(context);
    }
  }

  std::vector<Component> components = {{ComponentKind::kApplication, settings.app_name},
                                       {ComponentKind::kUpdater, kUpdaterComponent}};
  if (!settings.jre_name.empty()) components.push_back({ComponentKind::kJre, settings.jre_name});
  if (!settings.interval_note.empty()) LogLine("[Updater] %s\n", settings.interval_note.c_str());

  bool updater_installed = false;
  bool any_due = false;
  for (const Component& component : components) {
    any_due = any_due || ComponentCheckDue(context, component);
  }
  int status = 0;
  if (!any_due) {
    LogLine("[Updater] Every component was checked within the last %ld s; nothing to do\n",
            settings.check_interval_seconds);
  } else if (!FollowTrust(context, &trust)) {
    status = 1;
  } else {
    for (const Component& component : components) {
      ComponentOutcome outcome = UpdateComponent(context, component);
      if (outcome == ComponentOutcome::kFailed) status = 1;
      if (outcome == ComponentOutcome::kInstalled && component.kind == ComponentKind::kUpdater) {
        updater_installed = true;
      }
      if (TransferDeadlinePassed()) {
        LogLine(
            "[Updater] This run's %ld s for transfers are over; what was not fetched is left to "
            "the next run\n",
            run_seconds);
        status = 1;
        break;
      }
      if (outcome == ComponentOutcome::kUnreachable) {
        LogLine("[Updater] The update server cannot be reached; checking nothing more now\n");
        status = 1;
        break;
      }
    }
  }
  if (updater_installed) FollowUpdaterInMenu(settings);
  Prune(settings, components);
  // The run's own cost (its children, such as the class data dump, not included).
  struct rusage usage;
  memset(&usage, 0, sizeof usage);
  getrusage(RUSAGE_SELF, &usage);
  long cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000L +
                (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000L;
  LogLine("[Updater] Done (%d); peak memory %ld KB, processor time %ld ms\n", status,
          static_cast<long>(usage.ru_maxrss), cpu_ms);
  return status;
}

}  // namespace

int RunUpdater(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <launch properties file, or - for one on standard input>\n",
            argc > 0 ? argv[0] : "tessarin-updater");
    return 1;
  }
  int status = Run(argv[1]);
  CloseLogFile();
  return status;
}
