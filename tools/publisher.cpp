#include "publisher.h"

#include "component_plan.h"

bool PublishComponents(const WrapperDescription& d, const std::string& server_dir,
                       const PublishOptions& options, std::vector<PublishedRelease>* published,
                       std::string* error) {
  if (!ValidateComponents(d, error)) return false;
  std::string work;
  if (!MakeServerWorkFolder(server_dir, &work, error)) return false;
  std::vector<PlannedComponent> plan;
  std::vector<std::string> warnings;
  bool ok = PlanComponents(d, work, &plan, &warnings, error) &&
            ReportSurveyWarnings(d, warnings, error);
  std::vector<ServerRelease> releases;
  for (const PlannedComponent& c : plan) {
    if (!ok) break;
    ServerRelease release{c.name, c.version, work + "/" + ArchiveEntryName(c.name, c.version)};
    ProgressFn progress;
    if (d.progress) {
      progress = [&d, &c](uint64_t done, uint64_t total) { d.progress(c.label, done, total); };
    }
    ok = PackComponent(c, *d.signing_key, release.staged_archive, d.lzma_preset, progress, error);
    releases.push_back(std::move(release));
  }
  if (ok) ok = PublishReleases(server_dir, releases, options, published, error);
  RemoveWorkFolder(work);
  return ok;
}
