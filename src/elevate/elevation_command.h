// The graphical elevation utilities the launcher knows, in order of preference, and the argument
// vector that reruns the launcher through one of them. Pure functions over constant data: any
// thread. Finding a utility on this machine (which runs the shell) lives in elevate.cpp.
#pragma once

#include <string>
#include <vector>

struct ElevationUtility {
  const char* name;           // the program looked up along PATH
  const char* probe;          // the shell command that finds it; exit status 0 means found
  const char* found_message;  // logged when it is chosen
  const char* option;         // the one option put before the command, or nullptr
  // gksudo, kdesudo and beesu join their arguments into one command text that they split again
  // the way a shell does, so every argument must reach them escaped; pkexec runs its argument
  // vector as it stands.
  bool reparses_command;
  // Exit statuses with which the utility reports that authentication was refused or failed.
  int failure_statuses[2];  // 0 marks an unused place (0 is never a failure)
};

constexpr int kElevationUtilityCount = 4;
extern const ElevationUtility kElevationUtilities[kElevationUtilityCount];

// The marker appended to the elevated command: "ELEVATED_FORK" for the rerun at start-up,
// "TSPREPARE_FOR_LAUNCH_ONLY" for the set-up from the run flow.
enum class ElevationPurpose { kStartup, kPrepareOnly };
constexpr char kElevatedForkMarker[] = "ELEVATED_FORK";
constexpr char kPrepareOnlyMarker[] = "TSPREPARE_FOR_LAUNCH_ONLY";

[[nodiscard]] bool IsFailureStatus(const ElevationUtility& utility, int status);

// Text that a utility's shell-like splitting turns back into exactly `text`: a backslash before
// every byte that such splitting treats specially (blanks, quotes, "$", "`", ";", "|", "&",
// redirections, globbing and the like). Letters, digits, "_-./,:@+%" and bytes of 0x80 and above
// stay as they are. A line break cannot be protected by a backslash (the pair is removed as a
// line continuation), so text holding one is refused: false, and *out is left unchanged.
[[nodiscard]] bool EscapeForCommandText(const std::string& text, std::string* out);

// What is known about the launcher's own start when the command is built.
struct ElevationRequest {
  std::string utility_path;            // as the probe reported it; spawned as it is, never escaped
  std::string launcher_path;           // the launcher's own executable (absolute)
  std::vector<std::string> arguments;  // every command-line argument after the program name
  ElevationPurpose purpose = ElevationPurpose::kStartup;
  std::string display;     // DISPLAY, "" when unset (pkexec at start-up passes it on)
  std::string xauthority;  // XAUTHORITY, likewise
};

// The whole argument vector, element 0 being the utility's path: the utility's option, for pkexec
// at start-up "env", "DISPLAY=<value>" and "XAUTHORITY=<value>" (pkexec clears the environment,
// and the elevated splash needs both), the launcher's path, the arguments and the marker, each
// escaped where the utility re-splits its command. False with the reason when no safe command
// exists: an empty launcher path (the first argument would become the program run as root), a
// line break in an element that must be escaped, or a launcher path holding "=" behind "env"
// (env would take it for another assignment and run the next argument instead).
[[nodiscard]] bool BuildElevatedCommand(const ElevationUtility& utility,
                                        const ElevationRequest& request,
                                        std::vector<std::string>* command, std::string* error);
