// The subcommands of the packing tool. Each takes the arguments after its own name and returns
// the process exit status: 0 success, 1 failure, 2 usage error. Single-threaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Args = std::vector<std::string>;

int KeygenCommand(const Args& args);
int ArchiveCommand(const Args& args);
int BuildCommand(const Args& args);
int ParamsCommand(const Args& args);
int InspectCommand(const Args& args);
int ServerCommand(const Args& args);

// Shared reporting: "tessarin-pack: <message>" on standard error.
int Fail(const std::string& message);
int Usage(const std::string& text);

// True when the first argument is "--help" or "-h" (the help then goes to standard output).
bool WantsHelp(const Args& args);
// Parses an LZMA preset "0" to "9".
bool ParsePreset(const std::string& text, uint32_t* preset);
// The launcher that sits beside this tool in the build folder.
std::string DefaultLauncherPath();
// Writes to a temporary name beside path, then renames: a failure leaves no partial file.
std::string TemporaryBeside(const std::string& path);
