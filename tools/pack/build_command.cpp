// "build": a wrapped executable from the launcher and a build configuration file.
#include <cstdio>

#include "build_config.h"
#include "kit_files.h"
#include "pack/commands.h"
#include "pack/progress.h"
#include "signing.h"
#include "wrapper_builder.h"

namespace {

const char kHelp[] =
    "usage: tessarin-pack build [--strict] [--arch ARCH] [--launcher PATH] [--key KEY]\n"
    "                           CONFIG OUTPUT\n"
    "Writes the wrapped executable OUTPUT: the launcher followed by the wrapper tail that\n"
    "CONFIG describes (static fields, updater, optional JRE and application, splash image,\n"
    "certificate store, launch file settings, initial dynamic properties). Without an\n"
    "updater_folder the reference updater of this kit is bundled. Every value is\n"
    "checked before anything is written; the output appears only when the build succeeded.\n"
    "Equal inputs give byte-identical executables.\n"
    "A warning names each empty file (it is not installed) and each executable file whose\n"
    "execute bit nothing restores at install (a JRE's own programs and the application's and\n"
    "updater's files get theirs back).\n"
    "  --strict         refuse to build when there is any such warning\n"
    "  --arch ARCH      the machines the executable is for: i386 or x86_64 (default: this\n"
    "                   tool's own, which 'tessarin-pack --version' names); picks the kit's\n"
    "                   launcher and native updater of that architecture, and is refused\n"
    "                   when the kit has none\n"
    "  --launcher PATH  the launcher to wrap (default: the \"launcher\" key, else the kit's\n"
    "                   launcher: tessarin-launcher beside this tool in a build folder, or\n"
    "                   ../lib/tessarin/ARCH/tessarin-launcher from an installed tool)\n"
    "  --key KEY        the private signing key (default: the \"signing_key\" key)\n"
    "The configuration format is described in docs/packing.md and tessarin-pack(1).\n";

}  // namespace

int BuildCommand(const Args& args) {
  if (WantsHelp(args)) return printf("%s", kHelp), 0;
  std::string launcher, key_path, arch, error;
  bool strict = false;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool has_value = i + 1 < args.size();
    if (a == "--launcher" && has_value) {
      launcher = args[++i];
    } else if (a == "--key" && has_value) {
      key_path = args[++i];
    } else if (a == "--arch" && has_value) {
      if (!ParseArchitecture(args[++i], &arch, &error)) return Fail(error), 2;
    } else if (a == "--strict") {
      strict = true;
    } else if (!a.empty() && a[0] == '-') {
      return Usage(kHelp);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return Usage(kHelp);
  BuildConfig config;
  SigningKey key;
  if (!LoadPackingConfig(positional[0], key_path, arch, strict, &config, &key, &error)) {
    return Fail(error + "; nothing was written");
  }
  WrapperDescription& d = config.description;
  if (!ResolveLauncher(launcher, arch, &d, &error)) return Fail(error + "; nothing was written");
  if (!ValidateWrapperDescription(d, &error)) return Fail(error + "; nothing was written");
  ProgressBar bar;
  d.progress = [&bar](const std::string& what, uint64_t done, uint64_t total) {
    bar.Update(what, done, total);
  };
  bool ok = BuildWrappedExecutable(d, positional[1], &error);
  bar.Finish();
  if (!ok) return Fail(error);
  printf("built %s\n", positional[1].c_str());
  return 0;
}
