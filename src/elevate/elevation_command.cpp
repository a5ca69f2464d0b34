/*
 * Turns a request to run the launcher as root into the argument vector for one elevation utility.
 * The differences between utilities sit in a constant table, so the builder reads flags from a row
 * instead of branching on names. It checks the launcher's path first, then sends the path, the
 * arguments and the marker through one step that escapes only where the row asks for it. Callers
 * see a new vector only on success.
 */
#include "elevate/elevation_command.h"

#include <cstring>

const ElevationUtility kElevationUtilities[kElevationUtilityCount] = {
    {"gksudo", "which gksudo", "[SUDO] Found GKSudo\n\n", "-k", true, {1, 0}},
    {"kdesudo", "which kdesudo", "[SUDO] Found KDESudo\n\n", nullptr, true, {1, 0}},
    {"beesu", "which beesu", "[SUDO] Found BeeSU\n\n", "-m", true, {1, 0}},
    // 126: the dialog was dismissed or authorisation refused; 127: authentication failed.
    {"pkexec", "which pkexec", "[SUDO] Found PKExec\n\n", nullptr, false, {126, 127}},
};

bool IsFailureStatus(const ElevationUtility& utility, int status) {
  for (int failure : utility.failure_statuses) {
    // The test for zero keeps the filler in {1, 0} from matching: gksudo ending with 0 gives false
    // although its row holds a 0.
    if (failure != 0 && failure == status) return true;
  }
  return false;
}

namespace {

bool IsPlain(unsigned char c) {
  if (c >= 0x80) return true;  // parts of multi-byte characters; no splitter gives them meaning
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also matches the terminating zero of its string, so without the second test a NUL byte
  // would count as plain.
  return strchr("_-./,:@+%", c) != nullptr && c != '\0';
}

}  // namespace

bool EscapeForCommandText(const std::string& text, std::string* out) {
  std::string escaped;
  escaped.reserve(text.size() * 2);
  for (char c : text) {
    if (c == '\n') return false;
    if (!IsPlain(static_cast<unsigned char>(c))) escaped += '\\';
    escaped += c;
  }
  *out = std::move(escaped);
  return true;
}

bool BuildElevatedCommand(const ElevationUtility& utility, const ElevationRequest& request,
                          std::vector<std::string>* command, std::string* error) {
  if (request.launcher_path.empty()) {
    *error = "the launcher's own path is unknown";
    return false;
  }
  const bool with_env = !utility.reparses_command && request.purpose == ElevationPurpose::kStartup;
  if (with_env && request.launcher_path.find('=') != std::string::npos) {
    *error = "the launcher's path holds '=', which env would take for a variable: " +
             request.launcher_path;
    return false;
  }

  // Collected in a local vector, so a refusal halfway through the arguments leaves *command as it
  // was.
  std::vector<std::string> built;
  built.push_back(request.utility_path);
  if (utility.option != nullptr) built.push_back(utility.option);
  if (with_env) {
    built.push_back("env");
    built.push_back("DISPLAY=" + request.display);
    built.push_back("XAUTHORITY=" + request.xauthority);
  }

  auto add = [&](const std::string& element) {
    if (!utility.reparses_command) {
      built.push_back(element);
      return true;
    }
    std::string escaped;
    if (!EscapeForCommandText(element, &escaped)) {
      *error = "an argument holds a line break, which " + std::string(utility.name) +
               " cannot be given safely";
      return false;
    }
    built.push_back(std::move(escaped));
    return true;
  };
  if (!add(request.launcher_path)) return false;
  for (const std::string& argument : request.arguments) {
    if (!add(argument)) return false;
  }
  // The marker must stay last: elevatedSetupAndRelaunch recognises an elevated copy by comparing
  // argv[argc - 1] with it.
  if (!add(request.purpose == ElevationPurpose::kStartup ? kElevatedForkMarker
                                                         : kPrepareOnlyMarker)) {
    return false;
  }
  *command = std::move(built);
  return true;
}
