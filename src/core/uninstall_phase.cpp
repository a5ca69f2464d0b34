// The uninstall run (the launcher's uninstall switch): after the properties are read it removes
// the installed application instead of deciding what to install. It asks first (on the terminal
// when standard input is one, else in a small window; the silent switch skips the question),
// hands the work to an elevated copy of itself when the install is for all users and this
// process is not root (like an install), and refuses while anything runs from the install.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/failure_report.h"
#include "core/phases.h"
#include "desktop/menu_entry.h"
#include "desktop/uninstall.h"
#include "elevate/elevate.h"
#include "elevate/elevation_command.h"
#include "layout/component_descriptor.h"
#include "layout/install_layout.h"
#include "layout/version_folder.h"
#include "splash/message_window.h"
#include "splash/splash.h"
#include "support/failure_reason.h"
#include "support/log.h"

namespace {

// An install or update in progress usually ends within this; the uninstall is asked again later
// rather than waiting as long as an install would.
constexpr int kLockWaitMs = 20000;
constexpr int kConfirmTimeoutMs = 120000;

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

bool HasArgument(const RunState& state, const char* word) {
  for (int i = 0; i < state.arg_count; ++i) {
    if (strcmp(state.args[i], word) == 0) return true;
  }
  return false;
}

enum class Confirmation { kConfirmed, kCancelled, kCannotAsk };

Confirmation AskOnTerminal(const std::string& app, const std::string& master) {
  fprintf(stderr, "Remove %s and everything in %s? [y/N] ", app.c_str(), master.c_str());
  fflush(stderr);
  char answer[64];
  if (fgets(answer, sizeof answer, stdin) == nullptr) return Confirmation::kCancelled;
  return strcasecmp(answer, "y\n") == 0 || strcasecmp(answer, "yes\n") == 0
             ? Confirmation::kConfirmed
             : Confirmation::kCancelled;
}

Confirmation AskInWindow(const std::string& app, const std::string& master) {
  MessageWindowSpec spec;
  spec.name = "Remove " + app + "?";
  spec.headline = "Remove " + app + " from this computer?";
  spec.detail = "Everything in " + master + " will be deleted.";
  spec.confirm_label = "Remove";
  spec.cancel_label = "Cancel";
  spec.timeout_ms = kConfirmTimeoutMs;
  switch (ShowMessageWindow(spec, -1)) {
    case MessageAnswer::kConfirmed:
      return Confirmation::kConfirmed;
    case MessageAnswer::kNoDisplay:
      return Confirmation::kCannotAsk;
    default:
      return Confirmation::kCancelled;
  }
}

// The name the user knows the application by: the menu entry's, which the newest updater
// folder's descriptor names, else the application's own.
std::string DisplayName(const std::string& master, const std::string& app) {
  std::unique_ptr<char, void (*)(void*)> folder(PickFolder(master.c_str(), "Tessarin"), free);
  if (!folder) return app;
  ComponentDescriptor descriptor;
  std::string error;
  if (ReadComponentDescriptor((master + "/" + folder.get()).c_str(), &descriptor, &error) ==
          DescriptorRead::kRead &&
      !descriptor.menu_name.empty()) {
    return descriptor.menu_name;
  }
  return app;
}

Confirmation Confirm(const std::string& app, const std::string& master) {
  if (isatty(STDIN_FILENO)) return AskOnTerminal(app, master);
  if (splash::HasDisplay()) return AskInWindow(app, master);
  return Confirmation::kCannotAsk;
}

// The records a user keeps in the home folder about this install (the updater's marks of an
// install the user may not write), and the shared folders they leave empty.
void RemoveOwnRecords(const std::string& master) {
  const std::string home = RealUserHome();
  const std::string marks = UserVersionMarksPath(home, master);
  if (unlink(marks.c_str()) == 0) LogLine("[Uninstall] Removed %s\n", marks.c_str());
  rmdir((home + "/.Tessarin/TSAppVersionMarks").c_str());
  rmdir((home + "/.Tessarin").c_str());
}

// The entry, its icon and, for a per-user install, the folders the installs made for them below
// the home (an install for all users made none of its own in /usr/share's).
void RemoveMenuEntries(const RunState& state, bool all_users) {
  const std::string home = all_users ? std::string() : KnownRealUserHome();
  for (const std::string& data_dir : MenuDataDirsToClean(all_users)) {
    std::string error;
    if (!RemoveMenuEntry(data_dir, OrEmpty(state.fields.app_name), state.master_folder, home,
                         &error)) {
      LogLine("[Uninstall] Menu entry in %s: %s\n", data_dir.c_str(), error.c_str());
    }
  }
}

// Runs the same command line as root, marked as confirmed; ends with that copy's status.
[[noreturn]] void UninstallElevated(RunState& state) {
  if (HasArgument(state, kElevatedForkMarker)) {
    SetFailureReason(
        "The application's folders cannot be removed, even with administrator rights.");
    LogError("[Uninstall] The elevated copy is not root either; giving up\n");
    exit(1);
  }
  std::vector<char*> argv(state.full_argv, state.full_argv + state.full_argc);
  if (!HasArgument(state, kUninstallConfirmedSwitch)) {
    argv.push_back(const_cast<char*>(kUninstallConfirmedSwitch));
  }
  argv.push_back(nullptr);
  int status = elevateAndWait(static_cast<int>(argv.size() - 1), argv.data());
  // The elevated copy made its own report.
  SuppressFailureReport();
  if (status == 0) RemoveOwnRecords(state.master_folder);
  fflush(stdout);
  exit(status);
}

}  // namespace

void RunUninstallPhase(RunState& state) {
  FailureReportUninstalling();
  const std::string app = OrEmpty(state.fields.app_name);
  const bool all_users = IsInstallForAllUsers(state.fields.install_type);
  state.shared_dir = GetSharedDir(state.fields.install_type);
  BuildMasterFolder(state);
  const std::string master = state.master_folder;
  LogLine("[Uninstall] Removing %s from %s\n", app.c_str(), master.c_str());

  if (!state.silent && !HasArgument(state, kUninstallConfirmedSwitch)) {
    switch (Confirm(DisplayName(master, app), master)) {
      case Confirmation::kConfirmed:
        break;
      case Confirmation::kCancelled:
        LogLine("[Uninstall] Cancelled; nothing was removed\n");
        SuppressFailureReport();
        exit(1);
      case Confirmation::kCannotAsk:
        SetFailureReason(
            "Nothing was removed: there is no terminal or display to confirm on; "
            "add %s to remove without asking.",
            OrEmpty(state.fields.silent_parameter));
        LogError("[Uninstall] Cannot ask for confirmation (no terminal, no display)\n");
        exit(1);
    }
  }
  if (all_users && geteuid() != 0) UninstallElevated(state);

  struct stat self;
  if (lstat(master.c_str(), &self) != 0) {
    LogLine("[Uninstall] %s is not installed in %s\n", app.c_str(), master.c_str());
    RemoveMenuEntries(state, all_users);
  } else {
    std::string detail;
    RemovalOutcome outcome = RemoveInstallation(
        master, kLockWaitMs, [&] { RemoveMenuEntries(state, all_users); }, &detail);
    switch (outcome) {
      case RemovalOutcome::kRemoved:
        break;
      case RemovalOutcome::kInUse:
        SetFailureReason("%s is running; close it and try again. Nothing was removed.",
                         app.c_str());
        LogError("[Uninstall] The application is running (%s); nothing was removed\n",
                 detail.c_str());
        exit(1);
      case RemovalOutcome::kBusy:
        SetFailureReason("%s is being installed or updated; try again in a minute.", app.c_str());
        LogError("[Uninstall] Not now: %s; nothing was removed\n", detail.c_str());
        exit(1);
      case RemovalOutcome::kRefused:
        SetFailureReason("Nothing was removed: %s", detail.c_str());
        LogError("[Uninstall] Refused: %s; nothing was removed\n", detail.c_str());
        exit(1);
      case RemovalOutcome::kFailed:
        SetFailureReason("%s could only be removed in part; run the uninstall again.", app.c_str());
        LogError("[Uninstall] %s\n", detail.c_str());
        exit(1);
    }
  }
  if (!all_users || getuid() != 0) RemoveOwnRecords(master);
  LogLine("[Uninstall] %s was removed\n", app.c_str());
  fflush(stdout);
  exit(0);
}
