// "server": the files of an update server for online wrappers and for the updater.
#include <cstdio>

#include "pack/commands.h"
#include "pack/progress.h"
#include "server_layout.h"
#include "signing.h"
#include "wrapper_builder.h"

namespace {

const char kHelp[] =
    "usage: tessarin-pack server --key KEY [--preset N] [--strict] OUT_DIR NAME VERSION FOLDER\n"
    "                            [NAME VERSION FOLDER]...\n"
    "Lays out an update-server folder: for each component NAME at VERSION, the signed\n"
    "archive of FOLDER as \"Tessarin-NAME-VERSION-archive.p2.l2\" and the version file\n"
    "\"Tessarin-NAME-version.txt\" naming VERSION. Serve OUT_DIR as the update URL.\n"
    "NAME is the jre_name for a JRE, \"Tessarin\" for the updater, the application's name for\n"
    "the application; VERSION is a decimal number. Existing files of the same names are\n"
    "replaced (every archive before any version file), other files are left alone.\n"
    "A warning names each empty file (it is not installed) and each executable file (it\n"
    "installs without its execute bit). 'tessarin-pack publish' lays out the same from a\n"
    "build configuration, with descriptors and version checks.\n"
    "  --key KEY   the private key that signs the archives (the wrappers' key)\n"
    "  --preset N  LZMA preset 0 to 9; default 6\n"
    "  --strict    refuse when any file will not install as it is\n";

}  // namespace

// Parses the command line into name, version and folder triples and leaves their checks and the
// packing to LayOutUpdateServer.
int ServerCommand(const Args& args) {
  if (WantsHelp(args)) return printf("%s", kHelp), 0;
  std::string key_path;
  uint32_t preset = 6;
  bool strict = false;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option that needs a value but comes last matches none of the value branches and ends as a
    // usage error below.
    bool has_value = i + 1 < args.size();
    if (a == "--key" && has_value) {
      key_path = args[++i];
    } else if (a == "--preset" && has_value) {
      if (!ParsePreset(args[++i], &preset)) return Usage(kHelp);
    } else if (a == "--strict") {
      strict = true;
    } else if (!a.empty() && a[0] == '-') {
      return Usage(kHelp);
    } else {
      positional.push_back(a);
    }
  }
  // One output folder followed by whole triples: 4 arguments describe one component and 7 describe
  // two, while 5 or 6 leave a triple unfinished.
  if (key_path.empty() || positional.size() < 4 || (positional.size() - 1) % 3 != 0) {
    return Usage(kHelp);
  }
  std::vector<ServerComponent> components;
  // Starts at 1 to skip the output folder.
  for (size_t i = 1; i < positional.size(); i += 3) {
    components.push_back({positional[i], positional[i + 1], positional[i + 2]});
  }
  SigningKey key;
  std::string error;
  // Checked before any packing, so a wrong key path costs no compression time.
  if (!LoadPrivateKey(key_path, &key, &error)) return Fail(error);
  ProgressBar bar;
  // The progress callback refers to bar, which lives until the command returns. PrintWarning
  // receives the survey warnings, and strict turns them into a refusal.
  bool ok = LayOutUpdateServer(
      positional[0], components, key, preset,
      [&bar](const std::string& what, uint64_t done, uint64_t total) {
        bar.Update(what, done, total);
      },
      &error, PrintWarning, strict);
  // Ends the bar's line on success and failure alike, so paths or an error message start on a
  // fresh line.
  bar.Finish();
  if (!ok) return Fail(error);
  // Lists the archive and the version file of each component in the order given, whether or not
  // its bytes changed, so the output names the complete set to serve.
  for (const ServerComponent& c : components) {
    printf("%s/%s\n%s/%s\n", positional[0].c_str(), ArchiveEntryName(c.name, c.version).c_str(),
           positional[0].c_str(), VersionEntryName(c.name).c_str());
  }
  return 0;
}
