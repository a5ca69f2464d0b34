// The subcommands of the packing tool. Each takes the arguments after its own name and returns
// the process exit status: 0 success, 1 failure, 2 usage error. Single-threaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BuildConfig;
struct WrapperDescription;
class SigningKey;

using Args = std::vector<std::string>;

int KeygenCommand(const Args& args);
int ArchiveCommand(const Args& args);
int BuildCommand(const Args& args);
int ParamsCommand(const Args& args);
int InspectCommand(const Args& args);
int ServerCommand(const Args& args);
int PublishCommand(const Args& args);
int RotateKeyCommand(const Args& args);

// Shared reporting: "tessarin-pack: <message>" on standard error.
int Fail(const std::string& message);
int Usage(const std::string& text);

// True when the first argument is "--help" or "-h" (the help then goes to standard output).
bool WantsHelp(const Args& args);
// Parses an LZMA preset "0" to "9".
bool ParsePreset(const std::string& text, uint32_t* preset);
// "tessarin-pack: warning: <message>" on standard error.
void PrintWarning(const std::string& message);
// Writes to a temporary name beside path, then renames: a failure leaves no partial file.
std::string TemporaryBeside(const std::string& path);

// The "--arch" value of "build" and "publish": the launcher architecture to pack for. True when
// text names one the kit knows; otherwise false with a message.
[[nodiscard]] bool ParseArchitecture(const std::string& text, std::string* arch,
                                     std::string* error);

// Loads a build configuration for "build" and "publish": key_path (when not empty) replaces its
// signing_key, which is loaded into key and hung on the description; without an updater_folder
// the reference updater for arch (empty: the tool's own architecture) is looked up relative to
// the tool (kit_files.h); warnings go to standard error. Then the configuration's checks by
// meaning (CheckBuildConfig).
[[nodiscard]] bool LoadPackingConfig(const std::string& config_path, const std::string& key_path,
                                     const std::string& arch, bool strict, BuildConfig* config,
                                     SigningKey* key, std::string* error);

// The launcher to wrap for "build": launcher_override (from --launcher) replaces the
// configuration's; without either, the kit's launcher of arch (empty: the tool's own). A launcher
// that is given is checked to be of arch when arch was asked for, or when the reference updater is
// bundled (its native updater must run on the same machines).
[[nodiscard]] bool ResolveLauncher(const std::string& launcher_override, const std::string& arch,
                                   WrapperDescription* d, std::string* error);
