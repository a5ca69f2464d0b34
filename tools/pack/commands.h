// The subcommands of the packing tool. Each takes the arguments after its own name and returns
// the process exit status: 0 success, 1 failure, 2 usage error. Single-threaded.
#pragma once

#include <string>
#include <vector>

using Args = std::vector<std::string>;

int ParamsCommand(const Args& args);
int InspectCommand(const Args& args);

// Shared reporting: "tessarin-pack: <message>" on standard error.
int Fail(const std::string& message);
int Usage(const std::string& text);
