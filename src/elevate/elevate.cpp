#include "elevate/elevate.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "elevate/elevation_command.h"
#include "launch/spawner.h"
#include "splash/splash.h"
#include "support/failure_reason.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/process.h"

namespace {

// Set by the elevated set-up in the environment of its ordinary relaunch only.
constexpr char kRelaunchMarkVariable[] = "TESSARIN_RELAUNCH_AFTER_ELEVATED_SETUP";
bool relaunched_after_setup = false;

constexpr size_t kExePathBufferSize = 10000;

[[noreturn]] __attribute__((format(printf, 1, 2))) void Fail(const char* format, ...) {
  char message[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  LogError("%s", message);
  fflush(stdout);
  exit(1);
}

struct ChosenUtility {
  const ElevationUtility* utility = nullptr;
  std::string path;
};

// The probes go through the shell on purpose: which utilities exist, and where, is what the
// user's PATH says. The probe commands are fixed text.
bool ProbeFinds(const ElevationUtility& utility) {
  fflush(stdout);
  return RunProgram({"/bin/sh", "-c", utility.probe}) == 0;
}

ChosenUtility ChooseUtility() {
  LogLine("[SUDO] Elevation required.\n");
  LogLine(
      "[SUDO] On Linux, UI-based elevation utility is required. Searching for an available "
      "one...\n");
  bool found[kElevationUtilityCount];
  for (int i = 0; i < kElevationUtilityCount; ++i) found[i] = ProbeFinds(kElevationUtilities[i]);

  ChosenUtility chosen;
  for (int i = 0; i < kElevationUtilityCount && chosen.utility == nullptr; ++i) {
    if (found[i]) chosen.utility = &kElevationUtilities[i];
  }
  if (chosen.utility == nullptr) {
    SetFailureReason(
        "Administrator rights are needed, but no program to ask for them was found (gksudo, "
        "kdesudo, beesu or pkexec).");
    LogLine("********************************************");
    LogLine(
        "[ERROR] This application requires root access, but was unable to identify a "
        "UI-based elevation utility to use.\n");
    LogLine("[ERROR] Currently supported utilities are gksudo, kdesudo, beesu and pkexec.\n");
    LogLine("********************************************");
    fflush(stdout);
    exit(1);
  }
  LogLine("%s", chosen.utility->found_message);

  char* located = RunCommand(chosen.utility->probe);
  if (located == nullptr || located[0] == '\0') {
    free(located);
    Fail("[SUDO] Unable to read where %s is located\n", chosen.utility->name);
  }
  chosen.path = located;
  free(located);
  LogLine("[SUDO] Elevate command is located at %s\n", chosen.path.c_str());
  return chosen;
}

std::vector<std::string> ArgumentsAfterProgram(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

std::string OwnPath() {
  char exe[kExePathBufferSize];
  // Without our own path the first user argument would take its place as the program to run
  // as root; no command is better than that one.
  if (GetExePath(exe, sizeof exe) != 0) Fail("[SUDO] Unable to read the launcher's own path\n");
  return exe;
}

constexpr char kBannerRule[] = "[SUDO] ==============================================\n";
constexpr char kLaunchingTitle[] = "[SUDO] ======      Launching elevated setup    ======\n";
constexpr char kRelaunchingTitle[] = "[SUDO] ======      Relaunching post setup      ======\n";

void LogBanner(const char* title) {
  LogLine("%s", kBannerRule);
  LogLine("%s", title);
  LogLine("%s", kBannerRule);
}

// The Spawner keeps pointers into command, which outlives the run. It holds a fixed number of
// entries; one that would drop arguments (the marker among them) is refused instead.
Spawner* MakeSpawner(const std::vector<std::string>& command) {
  if (command.empty() || command.size() > static_cast<size_t>(kSpawnerSlots - 1)) {
    Fail("[SUDO] Too many arguments to relaunch\n");
  }
  Spawner* spawner = createSpawner();
  setSpawnerExe(spawner, command[0].c_str());
  for (size_t i = 1; i < command.size(); ++i) appendSpawnerArgument(spawner, command[i].c_str());
  return spawner;
}

std::vector<std::string> ElevatedCommand(const ChosenUtility& chosen, int argc, char** argv,
                                         ElevationPurpose purpose) {
  ElevationRequest request;
  request.utility_path = chosen.path;
  request.launcher_path = OwnPath();
  request.arguments = ArgumentsAfterProgram(argc, argv);
  request.purpose = purpose;
  const char* display = getenv("DISPLAY");
  const char* xauthority = getenv("XAUTHORITY");
  request.display = display != nullptr ? display : "";
  request.xauthority = xauthority != nullptr ? xauthority : "";
  std::vector<std::string> command;
  std::string error;
  if (!BuildElevatedCommand(*chosen.utility, request, &command, &error)) {
    Fail("[SUDO] Unable to build the elevated command: %s\n", error.c_str());
  }
  return command;
}

// Runs the elevated command; returns the utility's exit status, ending the process when the
// utility could not be started (its absence is no success: nothing ran) or refused.
int RunElevated(const ChosenUtility& chosen, const std::vector<std::string>& command, bool splash) {
  Spawner* spawner = MakeSpawner(command);
  LogBanner(kLaunchingTitle);
  if (splash) {
    showSplash();
    SetProgress(-1);
  }
  int result = runSpawnerAndWait(spawner);
  if (splash) hideSplash();
  LogLine("[SUDO] Elevated setup complete\n");
  freeSpawner(spawner);
  LogLine("[SUDO] Elevated setup complete\n");
  if (result < 0) {
    SetFailureReason("The program that asks for administrator rights (%s) could not be started.",
                     chosen.path.c_str());
    Fail("[SUDO] Unable to start %s\n", chosen.path.c_str());
  }
  if (IsFailureStatus(*chosen.utility, result)) {
    // gksudo, kdesudo and beesu also pass on the elevated copy's own status 1 this way (that
    // copy has then shown its own report): this one says only what this process knows.
    if (result == 1) {
      SetFailureReason("Administrator rights were not granted, or the run with them failed.");
    } else {
      SetFailureReason("Administrator rights were not granted.");
    }
    LogLine("[SUDO] %s reported status %d: not elevated\n", chosen.utility->name, result);
    fflush(stdout);
    exit(1);
  }
  return result;
}

}  // namespace

void TakeRelaunchMark() {
  if (getenv(kRelaunchMarkVariable) != nullptr) {
    relaunched_after_setup = true;
    unsetenv(kRelaunchMarkVariable);
  }
}

int elevateAndWait(int argc, char** argv) {
  ChosenUtility chosen = ChooseUtility();
  std::vector<std::string> command =
      ElevatedCommand(chosen, argc, argv, ElevationPurpose::kStartup);
  return RunElevated(chosen, command, false);
}

void elevateAndRerun(int argc, char** argv) {
  int result = elevateAndWait(argc, argv);
  // The elevated run's own failure (a status the utility passes on) stays a failure here; that
  // copy has shown its own report.
  SuppressFailureReport();
  fflush(stdout);
  exit(result);
}

void elevatedSetupAndRelaunch(int argc, char** argv, bool silent) {
  // The elevated copy itself cannot write the install folder either (the utility gave it no root
  // rights, or the folder is read-only even for root): asking again would only nest copies.
  if (argc > 1 && strcmp(argv[argc - 1], kPrepareOnlyMarker) == 0) {
    SetFailureReason("The install folder cannot be written, even with administrator rights.");
    Fail("[SUDO] The elevated setup cannot write the install folder either; giving up\n");
  }
  if (relaunched_after_setup) {
    SetFailureReason("The installation with administrator rights did not complete.");
    Fail(
        "[SUDO] The elevated setup left no installation that this user can start; "
        "not asking for credentials again\n");
  }
  ChosenUtility chosen = ChooseUtility();
  std::vector<std::string> command =
      ElevatedCommand(chosen, argc, argv, ElevationPurpose::kPrepareOnly);
  RunElevated(chosen, command, !silent);

  std::vector<std::string> relaunch = {OwnPath()};
  for (const std::string& argument : ArgumentsAfterProgram(argc, argv))
    relaunch.push_back(argument);
  Spawner* spawner = MakeSpawner(relaunch);
  LogBanner(kRelaunchingTitle);
  setenv(kRelaunchMarkVariable, "1", 1);
  int result = runSpawnerAndWait(spawner);
  freeSpawner(spawner);
  LogLine("[SUDO] Relaunch complete\n");
  fflush(stdout);
  if (result < 0) {
    SetFailureReason("The application could not be started again after the installation.");
    exit(1);
  }
  // The relaunched copy has shown its own report.
  SuppressFailureReport();
  exit(result);
}
