#include <unistd.h>

#include <cstdio>

#include "build_config.h"
#include "kit_files.h"
#include "pack/commands.h"
#include "signing.h"

int Fail(const std::string& message) {
  fprintf(stderr, "tessarin-pack: %s\n", message.c_str());
  return 1;
}

int Usage(const std::string& text) {
  fprintf(stderr, "%s", text.c_str());
  return 2;
}

void PrintWarning(const std::string& message) {
  fprintf(stderr, "tessarin-pack: warning: %s\n", message.c_str());
}

bool WantsHelp(const Args& args) {
  return !args.empty() && (args[0] == "--help" || args[0] == "-h");
}

bool ParsePreset(const std::string& text, uint32_t* preset) {
  if (text.size() != 1 || text[0] < '0' || text[0] > '9') return false;
  *preset = static_cast<uint32_t>(text[0] - '0');
  return true;
}

std::string TemporaryBeside(const std::string& path) {
  return path + ".partial-" + std::to_string(getpid());
}

bool ParseArchitecture(const std::string& text, std::string* arch, std::string* error) {
  if (!IsKitArchitecture(text)) {
    *error = "unknown launcher architecture \"" + text + "\": give " + kArchI386 + " or " +
             kArchX86_64;
    return false;
  }
  *arch = text;
  return true;
}

bool LoadPackingConfig(const std::string& config_path, const std::string& key_path,
                       const std::string& arch, bool strict, BuildConfig* config, SigningKey* key,
                       std::string* error) {
  if (!LoadBuildConfig(config_path, config, error)) return false;
  WrapperDescription& d = config->description;
  if (!key_path.empty()) config->signing_key_path = key_path;
  if (config->signing_key_path.empty()) {
    *error = "no signing key: set signing_key or --key";
    return false;
  }
  if (!LoadPrivateKey(config->signing_key_path, key, error)) return false;
  d.signing_key = key;
  if (d.updater_folder.empty()) {
    ReferenceUpdaterFiles files;
    if (!FindReferenceUpdater(ToolFolder(), arch.empty() ? ToolArchitecture() : arch, &files,
                              error)) {
      return false;
    }
    d.reference_updater_jar = files.jar;
    d.reference_updater_program = files.program;
  }
  d.warn = PrintWarning;
  d.strict = strict;
  return CheckBuildConfig(*config, error);
}

bool ResolveLauncher(const std::string& launcher_override, const std::string& arch,
                     WrapperDescription* d, std::string* error) {
  const std::string wanted = arch.empty() ? ToolArchitecture() : arch;
  if (!launcher_override.empty()) d->launcher_path = launcher_override;
  if (d->launcher_path.empty()) return FindKitLauncher(ToolFolder(), wanted, &d->launcher_path, error);
  if (arch.empty() && !d->updater_folder.empty()) return true;
  return CheckProgramArchitecture("the launcher", d->launcher_path, wanted, error);
}
