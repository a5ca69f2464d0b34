// "archive": one folder as a signed ".p2.l2" archive, as the tail and the update server carry it.
#include <cstdio>
#include <set>

#include "folder_survey.h"
#include "pack/commands.h"
#include "pack/progress.h"
#include "signing.h"
#include "wrapper_builder.h"

namespace {

const char kHelp[] =
    "usage: tessarin-pack archive --key KEY [--packed PATH]... [--preset N] [--strict]\n"
    "                             FOLDER OUTPUT\n"
    "Packs every file and folder under FOLDER into a signed, LZMA-compressed archive OUTPUT\n"
    "(conventionally named *.p2.l2). Entries are stored in sorted order and the signature's\n"
    "salt is derived from the key and the contents, so equal input gives equal bytes.\n"
    "  --key KEY      the private key that signs the archive (from 'tessarin-pack keygen')\n"
    "  --packed PATH  the file PATH (relative to FOLDER) holds pack200 data: it is stored as\n"
    "                 a Packed entry that the launcher unpacks with unpack200, under PATH\n"
    "                 without a final \".pack\" (lib/a.jar.pack installs as lib/a.jar)\n"
    "  --preset N     LZMA preset 0 (fastest) to 9 (smallest); default 6\n"
    "  --strict       refuse when any file will not install as it is (below)\n"
    "Symbolic links to files are stored as copies; other links and special files are refused.\n"
    "The format has no file modes and skips empty files: a warning names each empty file\n"
    "(it is not installed) and each executable file (it installs without its execute bit).\n";

}  // namespace

int ArchiveCommand(const Args& args) {
  if (WantsHelp(args)) return printf("%s", kHelp), 0;
  std::string key_path;
  std::set<std::string> packed;
  uint32_t preset = 6;
  bool strict = false;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool has_value = i + 1 < args.size();
    if (a == "--key" && has_value) {
      key_path = args[++i];
    } else if (a == "--packed" && has_value) {
      packed.insert(args[++i]);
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
  if (key_path.empty() || positional.size() != 2) return Usage(kHelp);
  SigningKey key;
  std::string error;
  if (!LoadPrivateKey(key_path, &key, &error)) return Fail(error);
  FolderSurvey survey;
  if (!SurveyFolder(positional[0], &survey, &error)) return Fail(error);
  const std::vector<std::string> warnings =
      SurveyWarnings(positional[0], survey, ExecutableKeeper::kNobody);
  for (const std::string& warning : warnings) PrintWarning(warning);
  if (strict && !warnings.empty()) return Fail(StrictRefusal(warnings.size()));
  const std::string& output = positional[1];
  const std::string staged = TemporaryBeside(output);
  ProgressBar bar;
  bool ok = PackFolderArchive(
      positional[0], {}, packed, key, staged, preset,
      [&bar](uint64_t done, uint64_t total) { bar.Update("archive", done, total); }, &error);
  bar.Finish();
  if (ok && rename(staged.c_str(), output.c_str()) != 0) {
    error = "cannot move the archive to " + output;
    ok = false;
  }
  if (!ok) {
    remove(staged.c_str());
    return Fail(error);
  }
  return 0;
}
