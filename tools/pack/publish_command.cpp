// "publish": a configuration's components onto an update-server folder, for the updater to fetch,
// each with its signed metadata; "publish --refresh" re-signs that metadata with a new expiry.
#include <cstdio>
#include <ctime>

#include "build_config.h"
#include "pack/commands.h"
#include "pack/progress.h"
#include "publisher.h"
#include "signing.h"
#include "update_files.h"
#include "update_publishing.h"

namespace {

const char kHelp[] =
    "usage: tessarin-pack publish [--force] [--strict] [--arch ARCH] [--key KEY]\n"
    "                             [--expires-in DAYS] CONFIG SERVER_DIR\n"
    "       tessarin-pack publish --refresh [--expires-in DAYS] (--key KEY | CONFIG) SERVER_DIR\n"
    "Lays out or updates the update-server folder SERVER_DIR from the build configuration\n"
    "CONFIG: the updater (gu_version; the bundled reference updater without an\n"
    "updater_folder), the JRE when jre_folder is given (jre_version, named by jre_name) and\n"
    "the application when app_folder is given (app_version), each as the same signed archive\n"
    "'build' puts into the tail, plus its version file and its signed metadata\n"
    "(Tessarin-<name>-metadata.txt: version, archive size and SHA-256, expiry), which the\n"
    "updater requires. Every archive is in place before any metadata or version file names it,\n"
    "and each file arrives by rename, so a server being filled never names an archive it does\n"
    "not have; unchanged files are left untouched. A component whose files, key and\n"
    "compression are those of the archive on SERVER_DIR reuses that archive instead of\n"
    "compressing again (checked to decompress to the same signed contents); one line per\n"
    "component says which, or why not. A published archive damaged on disk is put back.\n"
    "A version lower than the one SERVER_DIR names, an archive of a published version with\n"
    "other contents, and metadata on SERVER_DIR signed by another key are refused. After a key\n"
    "rotation only the newest key may publish.\n"
    "  --force           publish them anyway (never with a rotated-out key)\n"
    "  --strict          refuse when any file will not install as it is (see 'build --help')\n"
    "  --arch ARCH       i386 or x86_64: the architecture of the bundled reference\n"
    "                    updater's native program (default: this tool's own); the update\n"
    "                    server then serves the clients of that architecture\n"
    "  --key KEY         the private signing key (default: the \"signing_key\" key)\n"
    "  --expires-in DAYS how long the metadata stays valid (default 30); updaters refuse\n"
    "                    metadata past its expiry, so refresh it well before\n"
    "  --refresh         re-sign every metadata file of SERVER_DIR with a new expiry and\n"
    "                    change nothing else (for a scheduled job); each must be signed by\n"
    "                    the key and its archive unchanged\n";

// The upper limit for --expires-in; ParseDays admits four characters at most, so a limit above
// 9999 would need a change there too.
constexpr long kMaxLifetimeDays = 3650;

// Accepts plain digits only, so signs, spaces and units are refused. The length limit comes before
// the conversion and keeps std::stol from overflowing: "0030" gives 30, "00030" is refused for its
// length and "3651" for its value.
bool ParseDays(const std::string& text, long* days) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *days = std::stol(text);
  // *days has been overwritten even when this returns false, so a caller must not go on with it
  // after a failure.
  return *days >= 1 && *days <= kMaxLifetimeDays;
}

// Handles --refresh. The last positional argument is the server folder; a configuration before it
// serves only to find the signing key. Nothing is packed here, and the existing metadata files are
// left to RefreshServerMetadata.
int Refresh(const std::vector<std::string>& positional, std::string key_path, int64_t lifetime) {
  // A lone argument must be the server folder, which leaves --key as the only source of the key.
  if (positional.empty() || positional.size() > 2 || (positional.size() == 1 && key_path.empty())) {
    return Usage(kHelp);
  }
  std::string error;
  // With --key given the configuration is not opened at all.
  if (positional.size() == 2 && key_path.empty()) {
    BuildConfig config;
    if (!LoadBuildConfig(positional[0], &config, &error)) return Fail(error + "; nothing was refreshed");
    key_path = config.signing_key_path;
    if (key_path.empty()) return Fail("no signing key: set signing_key or --key");
  }
  SigningKey key;
  if (!LoadPrivateKey(key_path, &key, &error)) return Fail(error + "; nothing was refreshed");
  std::vector<MetadataOutcome> refreshed;
  // The present time is passed in together with the lifetime, both in seconds, and refreshed
  // collects what the lines below report.
  if (!RefreshServerMetadata(positional.back(), key, static_cast<int64_t>(time(nullptr)), lifetime,
                             &refreshed, &error)) {
    return Fail(error + "; nothing was refreshed");
  }
  for (const MetadataOutcome& m : refreshed) {
    printf("%s %s: metadata re-signed\n", m.component.c_str(), m.version.c_str());
  }
  return 0;
}

}  // namespace

// Sorts the options, then either hands over to Refresh or packs and publishes through
// PublishComponents. Options and positional arguments may be mixed in any order, and a repeated
// option takes its last value.
int PublishCommand(const Args& args) {
  if (WantsHelp(args)) return printf("%s", kHelp), 0;
  std::string key_path, arch, error;
  bool strict = false;
  bool refresh = false;
  // The library counts the default in seconds and the option counts days, so it is converted here
  // and back again for lifetime.
  long days = kDefaultMetadataLifetimeSeconds / (24 * 3600);
  PublishOptions options;
  // Turns on the refusals in PublishReleases for a lower version, an unreadable version file and
  // changed contents under a published version; options.force lifts them again.
  options.check_published = true;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--force") {
      options.force = true;
    } else if (a == "--strict") {
      strict = true;
    } else if (a == "--refresh") {
      refresh = true;
    } else if (a == "--key" && i + 1 < args.size()) {
      key_path = args[++i];
    } else if (a == "--expires-in" && i + 1 < args.size()) {
      // The increment consumes the value, so the loop does not take it for a positional argument.
      if (!ParseDays(args[++i], &days)) {
        return Fail("--expires-in takes a number of days from 1 to " +
                    std::to_string(kMaxLifetimeDays));
      }
    } else if (a == "--arch" && i + 1 < args.size()) {
      // The comma discards what Fail returns, so an unknown architecture exits with 2, the status
      // of a usage error.
      if (!ParseArchitecture(args[++i], &arch, &error)) return Fail(error), 2;
    } else if (!a.empty() && a[0] == '-') {
      // Also reached when --key, --arch or --expires-in comes last, because their branches require
      // a following value.
      return Usage(kHelp);
    } else {
      positional.push_back(a);
    }
  }
  // Widened before the multiplication, so the product is computed in 64 bits whatever the size of
  // long.
  const int64_t lifetime = static_cast<int64_t>(days) * 24 * 3600;
  if (refresh) {
    // Both options govern the packing and replacing of files, which a refresh does not do.
    if (options.force || strict) return Usage(kHelp);
    return Refresh(positional, key_path, lifetime);
  }
  if (positional.size() != 2) return Usage(kHelp);
  BuildConfig config;
  SigningKey key;
  // Configuration and key are loaded before the server folder is touched, so a mistake in either
  // leaves it as it was.
  if (!LoadPackingConfig(positional[0], key_path, arch, strict, &config, &key, &error)) {
    return Fail(error + "; nothing was published");
  }
  std::vector<MetadataOutcome> metadata;
  // Installs the metadata step in options. The metadata list is still empty here; it is filled
  // during publishing and read for the report below, so it must stay in scope until then.
  AddMetadataPublishing(key, static_cast<int64_t>(time(nullptr)), lifetime, options.force,
                        &metadata, &options);
  WrapperDescription& d = config.description;
  ProgressBar bar;
  // Refers to bar, which therefore has to outlive the PublishComponents call.
  d.progress = [&bar](const std::string& what, uint64_t done, uint64_t total) {
    bar.Update(what, done, total);
  };
  std::vector<PublishedRelease> published;
  bool ok = PublishComponents(d, positional[1], options, &published, &error,
                              [&bar](const std::string& line) {
                                // The bar leaves the cursor in the middle of its line, so that
                                // line is ended before other text is printed.
                                bar.Finish();
                                printf("%s\n", line.c_str());
                                // When standard output is a pipe, the line would otherwise sit in
                                // the buffer during the long compression that it announces.
                                fflush(stdout);
                              });
  bar.Finish();
  // The bar's line is ended before this, so the error starts on a line of its own.
  if (!ok) return Fail(error);
  for (const PublishedRelease& p : published) {
    std::string version_file = "unchanged";
    if (p.version_written) {
      // A server at version 7 that receives 8 reports "written (was 7)"; a first publication has
      // no previous version to show.
      version_file = p.previous_version.empty() ? "written" : "written (was " + p.previous_version + ")";
    }
    bool metadata_written = false;
    for (const MetadataOutcome& m : metadata) {
      // Outcomes are matched by component name, not by position; a component without one is
      // reported as unchanged.
      if (m.component == p.name) metadata_written = m.written;
    }
    const char* archive = p.archive_written ? "written" : "unchanged";
    // Comes after the choice above because a restored archive also has archive_written set, and
    // the more exact word should win.
    if (p.archive_restored) archive = "restored (the one there was damaged)";
    printf("%s %s: archive %s, metadata %s, version file %s\n", p.name.c_str(), p.version.c_str(),
           archive, metadata_written ? "written" : "unchanged", version_file.c_str());
  }
  return 0;
}
