// "publish": a configuration's components onto an update-server folder, for the updater to fetch.
#include <cstdio>

#include "build_config.h"
#include "pack/commands.h"
#include "pack/progress.h"
#include "publisher.h"
#include "signing.h"

namespace {

const char kHelp[] =
    "usage: tessarin-pack publish [--force] [--strict] [--key KEY] CONFIG SERVER_DIR\n"
    "Lays out or updates the update-server folder SERVER_DIR from the build configuration\n"
    "CONFIG: the updater (gu_version; the bundled reference updater without an\n"
    "updater_folder), the JRE when jre_folder is given (jre_version, named by jre_name) and\n"
    "the application when app_folder is given (app_version), each as the same signed archive\n"
    "'build' puts into the tail, plus its version file. Every archive is in place before any\n"
    "version file names it, and each file arrives by rename, so a server being filled never\n"
    "names an archive it does not have; unchanged files are left untouched.\n"
    "A version lower than the one SERVER_DIR names, and an archive of a published version\n"
    "with other contents, are refused.\n"
    "  --force   publish them anyway\n"
    "  --strict  refuse when any file will not install as it is (see 'build --help')\n"
    "  --key KEY the private signing key (default: the \"signing_key\" key)\n";

}  // namespace

int PublishCommand(const Args& args) {
  if (WantsHelp(args)) return printf("%s", kHelp), 0;
  std::string key_path;
  bool strict = false;
  PublishOptions options;
  options.check_published = true;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--force") {
      options.force = true;
    } else if (a == "--strict") {
      strict = true;
    } else if (a == "--key" && i + 1 < args.size()) {
      key_path = args[++i];
    } else if (!a.empty() && a[0] == '-') {
      return Usage(kHelp);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return Usage(kHelp);
  BuildConfig config;
  SigningKey key;
  std::string error;
  if (!LoadPackingConfig(positional[0], key_path, strict, &config, &key, &error)) {
    return Fail(error + "; nothing was published");
  }
  WrapperDescription& d = config.description;
  ProgressBar bar;
  d.progress = [&bar](const std::string& what, uint64_t done, uint64_t total) {
    bar.Update(what, done, total);
  };
  std::vector<PublishedRelease> published;
  bool ok = PublishComponents(d, positional[1], options, &published, &error);
  bar.Finish();
  if (!ok) return Fail(error);
  for (const PublishedRelease& p : published) {
    std::string version_file = "unchanged";
    if (p.version_written) {
      version_file = p.previous_version.empty() ? "written" : "written (was " + p.previous_version + ")";
    }
    printf("%s %s: archive %s, version file %s\n", p.name.c_str(), p.version.c_str(),
           p.archive_written ? "written" : "unchanged", version_file.c_str());
  }
  return 0;
}
