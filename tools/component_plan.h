// The components a description packs, each with what the tool writes into its archive besides
// its folder's files: the updater (the vendor's folder or the staged reference updater, with its
// launch file when generated, its descriptor and the menu icon), the JRE, and the application
// (with its descriptor). "build" puts them into the tail and "publish" onto the update server
// from the same plan, so both carry byte-identical archives. Any thread; no shared state.
#pragma once

#include <string>
#include <vector>

#include "compress_progress.h"
#include "folder_survey.h"
#include "signing.h"
#include "tail_writer.h"
#include "tree_walk.h"
#include "wrapper_builder.h"

struct PlannedComponent {
  enum Role { kUpdater, kJre, kApplication };
  Role role = kUpdater;
  std::string label;    // "updater", "JRE" or "application": for progress and messages
  std::string name;     // "Tessarin", the jre_name or the application's name
  std::string version;
  std::string folder;   // its files on disk
  std::vector<TailEntry> extra_files;  // generated, at the archive's top
  FolderSurvey survey;
  ExecutableKeeper keeper = ExecutableKeeper::kNobody;
  WalkRules rules;  // the vendor's refuse_links for the vendor's folders; the staged updater's
                    // links are the tool's own
};

// The plan in tail order: updater, then the JRE and the application when the description carries
// them. The reference updater is staged as links in work_dir (an existing folder the caller
// removes). Every folder is surveyed; *warnings gets one line per file that will not install as it
// is. Call after ValidateComponents.
[[nodiscard]] bool PlanComponents(const WrapperDescription& description, const std::string& work_dir,
                                  std::vector<PlannedComponent>* plan,
                                  std::vector<std::string>* warnings, std::string* error);

// Tells description.warn each warning; false (with *error) when strict and there are any.
[[nodiscard]] bool ReportSurveyWarnings(const WrapperDescription& description,
                                        const std::vector<std::string>& warnings,
                                        std::string* error);

// One planned component as its signed compressed archive.
[[nodiscard]] bool PackComponent(const PlannedComponent& component, const SigningKey& key,
                                 const std::string& output_path, uint32_t preset,
                                 const ProgressFn& progress, std::string* error);
