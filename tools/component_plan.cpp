#include "component_plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

#include "descriptor_writer.h"
#include "kit_files.h"
#include "launch_file_writer.h"

namespace {

bool HasLaunchFile(const std::string& folder) {
  struct stat st;
  return stat((folder + "/" + kLaunchFileName).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TailEntry TextFile(const std::string& path, const std::string& text) {
  TailEntry entry;
  entry.path = path;
  entry.data = text;
  return entry;
}

// The absolute form of path, so that a link to it works from any folder.
bool Absolute(const std::string& path, std::string* absolute, std::string* error) {
  if (!path.empty() && path[0] == '/') {
    *absolute = path;
    return true;
  }
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) {
    *error = "cannot tell the working folder";
    return false;
  }
  *absolute = std::string(cwd) + "/" + path;
  return true;
}

// The reference updater's two files as links in a folder of their own, so that it is packed like
// any vendor's folder (a link to a file is packed as that file, with its mode). The files may
// come from two folders (an installed kit keeps the jar apart from each architecture's program).
bool StageReferenceUpdater(const WrapperDescription& d, const std::string& work_dir,
                           std::string* staged, std::string* error) {
  *staged = work_dir + "/" + kReferenceUpdaterFolder;
  if (mkdir(staged->c_str(), 0755) != 0) {
    *error = "cannot create " + *staged + ": " + strerror(errno);
    return false;
  }
  const std::pair<const char*, const std::string*> files[] = {
      {kReferenceUpdaterJar, &d.reference_updater_jar},
      {kReferenceUpdaterProgram, &d.reference_updater_program}};
  for (const auto& [name, source] : files) {
    std::string absolute;
    if (!Absolute(*source, &absolute, error)) return false;
    const std::string link_path = *staged + "/" + name;
    if (symlink(absolute.c_str(), link_path.c_str()) != 0) {
      *error = "cannot stage " + link_path + ": " + strerror(errno);
      return false;
    }
  }
  return true;
}

// The launch file that starts the reference updater's Java entry point.
LaunchFileSpec ReferenceUpdaterLaunch(const WrapperDescription& d) {
  LaunchFileSpec spec;
  spec.version = 6;
  spec.main_class = kReferenceUpdaterMainClass;
  spec.app_name = d.fields.app_name;
  spec.class_path = {kReferenceUpdaterJar};
  spec.app_jvm_options.assign(std::begin(kReferenceUpdaterJvmOptions),
                              std::end(kReferenceUpdaterJvmOptions));
  return spec;
}

bool Survey(PlannedComponent* c, std::vector<std::string>* warnings, std::string* error) {
  if (!SurveyFolder(c->folder, &c->survey, error, c->rules)) return false;
  for (std::string& warning : SurveyWarnings(c->folder, c->survey, c->keeper)) {
    warnings->push_back(c->label + ": " + warning);
  }
  return true;
}

// The window class the menu entry expects the application's windows to carry: the configured
// one, else the one the JDK's X11 toolkit derives from the [app] main class (which the reference
// updater starts); "" when the main class is unknown (a vendor's own updater without [app] starts
// what it likes).
std::string MenuWmClass(const WrapperDescription& d) {
  if (!d.menu_details.wm_class.empty()) return d.menu_details.wm_class;
  return d.app_settings ? WmClassOfMainClass(d.app_settings->main_class) : "";
}

bool AddDescriptor(ComponentDescriptor descriptor, PlannedComponent* c, std::string* error) {
  descriptor.executables = c->survey.executables;
  std::string text;
  if (!EncodeComponentDescriptor(descriptor, &text, error)) {
    *error = "the " + c->label + "'s descriptor: " + *error;
    return false;
  }
  c->extra_files.push_back(TextFile(kDescriptorFileName, text));
  return true;
}

}  // namespace

bool PlanComponents(const WrapperDescription& d, const std::string& work_dir,
                    std::vector<PlannedComponent>* plan, std::vector<std::string>* warnings,
                    std::string* error) {
  plan->clear();
  PlannedComponent updater;
  updater.label = "updater";
  updater.name = kUpdaterComponentName;
  updater.version = d.fields.gu_version;
  updater.keeper = ExecutableKeeper::kDescriptor;
  if (d.updater_folder.empty()) {
    if (!StageReferenceUpdater(d, work_dir, &updater.folder, error)) {
      return false;
    }
    updater.extra_files.push_back(
        TextFile(kLaunchFileName, EncodeLaunchFile(ReferenceUpdaterLaunch(d))));
  } else {
    updater.folder = d.updater_folder;
    updater.rules.refuse_links = d.refuse_links;
    if (!HasLaunchFile(updater.folder)) {
      updater.extra_files.push_back(
          TextFile(kLaunchFileName, EncodeLaunchFile(*d.launch_settings)));
    }
  }
  ComponentDescriptor updater_descriptor;
  updater_descriptor.menu_entry = d.menu_entry;
  updater_descriptor.menu_name = d.menu_name;
  updater_descriptor.menu_categories = d.menu_details.categories;
  updater_descriptor.menu_comment = d.menu_details.comment;
  updater_descriptor.menu_keywords = d.menu_details.keywords;
  updater_descriptor.menu_mime_types = d.menu_details.mime_types;
  updater_descriptor.menu_wm_class = MenuWmClass(d);
  if (!d.icon.empty()) {
    TailEntry icon;
    icon.path = kIconFileName;
    icon.data_file = d.icon;
    updater.extra_files.push_back(icon);
    updater_descriptor.menu_icon = kIconFileName;
  }
  if (!Survey(&updater, warnings, error) ||
      !AddDescriptor(updater_descriptor, &updater, error)) {
    return false;
  }
  plan->push_back(std::move(updater));

  if (!d.jre_folder.empty()) {
    PlannedComponent jre;
    jre.role = PlannedComponent::kJre;
    jre.label = "JRE";
    jre.name = ParamValue(d.params, kJreNameProperty);
    jre.version = d.fields.jre_version;
    jre.folder = d.jre_folder;
    jre.keeper = ExecutableKeeper::kJreSetup;
    jre.rules.refuse_links = d.refuse_links;
    if (!Survey(&jre, warnings, error)) return false;
    plan->push_back(std::move(jre));
  }
  if (!d.app_folder.empty()) {
    PlannedComponent app;
    app.role = PlannedComponent::kApplication;
    app.label = "application";
    app.name = d.fields.app_name;
    app.version = d.fields.app_version;
    app.folder = d.app_folder;
    app.keeper = ExecutableKeeper::kDescriptor;
    app.rules.refuse_links = d.refuse_links;
    ComponentDescriptor descriptor;
    if (d.app_settings) {
      descriptor.main_class = d.app_settings->main_class;
      descriptor.class_path = d.app_settings->class_path;
      descriptor.jvm_options = d.app_settings->jvm_options;
    }
    // Only a class the vendor chose: without one the entry point leaves the JVM's own.
    descriptor.wm_class = d.menu_details.wm_class;
    if (!Survey(&app, warnings, error) || !AddDescriptor(descriptor, &app, error)) return false;
    plan->push_back(std::move(app));
  }
  return true;
}

bool ReportSurveyWarnings(const WrapperDescription& d, const std::vector<std::string>& warnings,
                          std::string* error) {
  if (d.warn) {
    for (const std::string& warning : warnings) d.warn(warning);
  }
  if (d.strict && !warnings.empty()) {
    *error = StrictRefusal(warnings.size());
    return false;
  }
  return true;
}

bool PackComponent(const PlannedComponent& c, const SigningKey& key,
                   const std::string& output_path, uint32_t preset, const ProgressFn& progress,
                   std::string* error) {
  return PackFolderArchive(c.folder, c.extra_files, {}, key, output_path, preset, progress, error,
                           c.rules);
}
