#include "publisher.h"

#include <unistd.h>

#include "archive_reuse.h"
#include "component_plan.h"
#include "compress_progress.h"
#include "update_files.h"

namespace {

// One component's archive staged at release.staged_archive: the archive that the server holds
// already when its record shows it was made from these very contents (told "reusing"), else a
// fresh compression (told why). *record describes the staged archive afterwards.
bool StageArchive(const WrapperDescription& d, const PlannedComponent& c,
                  const std::string& server_dir, const ServerRelease& release,
                  const std::function<void(const std::string&)>& tell, ArchiveRecord* record,
                  std::string* error) {
  record->component = c.name;
  record->compression = CompressionSettings(d.lzma_preset);
  if (!KeyIdentity(*d.signing_key, &record->key, error)) return false;
  std::string plain;
  ArchiveContents contents;
  bool ok = WritePlainArchive(c.folder, c.extra_files, {}, *d.signing_key, c.rules,
                              release.staged_archive, &plain, &contents, error);
  record->contents_size = contents.size;
  record->contents_sha256 = contents.sha256;
  const std::string what = c.name + " " + c.version + ": ";
  std::string why;
  ArchiveRecord found;
  if (ok && ReuseRecordedArchive(server_dir, *record, release.staged_archive, &found, &why)) {
    if (tell) tell(what + "reusing " + found.archive + " (same files, key and compression)");
  } else if (ok) {
    if (tell) tell(what + "compressing (" + why + ")");
    ProgressFn progress;
    if (d.progress) {
      progress = [&d, &c](uint64_t done, uint64_t total) { d.progress(c.label, done, total); };
    }
    ok = CompressFileWithProgress(plain, release.staged_archive, d.lzma_preset, progress, error);
  }
  if (!plain.empty()) unlink(plain.c_str());
  if (!ok) {
    *error = "packing " + c.folder + ": " + *error;
    return false;
  }
  int64_t size = 0;
  if (!HashArchiveFile(release.staged_archive, &size, &record->archive_sha256, error)) return false;
  record->archive_size = static_cast<uint64_t>(size);
  record->archive = ArchiveEntryName(c.name, c.version);
  return true;
}

}  // namespace

bool PublishComponents(const WrapperDescription& d, const std::string& server_dir,
                       const PublishOptions& options, std::vector<PublishedRelease>* published,
                       std::string* error, const std::function<void(const std::string&)>& tell) {
  if (!ValidateComponents(d, error)) return false;
  std::string work;
  if (!MakeServerWorkFolder(server_dir, &work, error)) return false;
  std::vector<PlannedComponent> plan;
  std::vector<std::string> warnings;
  bool ok = PlanComponents(d, work, &plan, &warnings, error) &&
            ReportSurveyWarnings(d, warnings, error);
  std::vector<ServerRelease> releases;
  std::vector<ArchiveRecord> records;
  for (const PlannedComponent& c : plan) {
    if (!ok) break;
    ServerRelease release{c.name, c.version, work + "/" + ArchiveEntryName(c.name, c.version)};
    ArchiveRecord record;
    ok = StageArchive(d, c, server_dir, release, tell, &record, error);
    releases.push_back(std::move(release));
    records.push_back(std::move(record));
  }
  if (ok) ok = PublishReleases(server_dir, releases, options, published, error);
  RemoveWorkFolder(work);
  // The server now holds each staged archive under its name, unless it kept another one (that a
  // key rotation left signed by the retired key), which these records do not describe. A record
  // that cannot be written costs the next publication its reuse, nothing more.
  for (size_t i = 0; ok && i < records.size(); ++i) {
    std::string record_error;
    if (!(*published)[i].archive_kept &&
        !WriteArchiveRecord(server_dir, records[i], &record_error) && tell) {
      tell(records[i].component + " " + releases[i].version + ": not recorded for reuse (" +
           record_error + ")");
    }
  }
  return ok;
}
