// Where the packing tool finds the files it bundles, relative to its own location and never
// through a fixed prefix: first beside the tool (a build folder: "tessarin-launcher" and
// "reference-updater/"), then in an installed kit ("<tool folder>/../lib/tessarin/..."). Any
// thread; no shared state.
#pragma once

#include <string>
#include <vector>

// The reference updater: the Java entry point the launcher starts, and the native updater it runs.
constexpr char kReferenceUpdaterFolder[] = "reference-updater";
constexpr char kReferenceUpdaterJar[] = "tessarin-updater.jar";
constexpr char kReferenceUpdaterProgram[] = "tessarin-updater";
constexpr char kReferenceUpdaterMainClass[] = "tessarin.updater.Main";
constexpr char kKitLauncherName[] = "tessarin-launcher";

// The folder of the running program ("." when it cannot be told).
std::string ToolFolder();

// The places looked at for a kit file or folder named relative, in order.
std::vector<std::string> KitCandidates(const std::string& tool_folder, const std::string& relative);

// The launcher to wrap: the first candidate that is a file. False, naming the places looked at,
// when there is none.
[[nodiscard]] bool FindKitLauncher(const std::string& tool_folder, std::string* path,
                                   std::string* error);
// The folder holding the reference updater's two files: the first candidate folder that exists.
// False when none exists, or when the one found lacks a file (a half-built kit is not skipped
// silently in favour of another).
[[nodiscard]] bool FindReferenceUpdater(const std::string& tool_folder, std::string* folder,
                                        std::string* error);
