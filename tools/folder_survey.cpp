/*
 * Walks a folder once to sort its files into those an archive drops and those that lose their
 * execute bit, then builds warnings from the two lists alone, without going back to the disk.
 */
#include "folder_survey.h"

#include "tree_walk.h"

namespace {

// folder must end in a slash: "bin/" takes "bin/java" but not "binx/java", and the search for a
// further slash turns away "bin/sub/tool".
bool IsDirectlyIn(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path.find('/', folder.size()) == std::string::npos;
}

}  // namespace

bool SurveyFolder(const std::string& folder, FolderSurvey* survey, std::string* error,
                  const WalkRules& rules) {
  *survey = FolderSurvey();
  return WalkTree(folder, "", [survey](const TreeItem& item, std::string*) {
    if (item.is_folder) return true;
    // Emptiness is tested before the mode, so an empty file with mode 0755 is listed as empty only
    // and gets a single warning.
    if (item.st.st_size == 0) {
      survey->empty_files.push_back(item.path);
    } else if ((item.st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) {
      survey->executables.push_back(item.path);
    }
    return true;
  }, error, rules);
}

bool JreSetupKeepsExecutable(const std::string& path) {
  return IsDirectlyIn(path, "bin/") || IsDirectlyIn(path, "jre/bin/") ||
         path == "lib/jspawnhelper" || path == "lib/jexec" ||
         path.find("unpack200") != std::string::npos;
}

std::vector<std::string> SurveyWarnings(const std::string& folder, const FolderSurvey& survey,
                                        ExecutableKeeper keeper) {
  std::vector<std::string> warnings;
  for (const std::string& path : survey.empty_files) {
    warnings.push_back(folder + "/" + path +
                       " is empty: it will not be installed (archives skip empty files)");
  }
  for (const std::string& path : survey.executables) {
    // The unpack200 test stands outside the keeper cases because the archive reader restores those
    // paths for any component, so even kNobody gives no warning for them.
    bool kept = keeper == ExecutableKeeper::kDescriptor ||
                (keeper == ExecutableKeeper::kJreSetup && JreSetupKeepsExecutable(path)) ||
                path.find("unpack200") != std::string::npos;
    if (!kept) {
      warnings.push_back(folder + "/" + path +
                         " is executable, but will install without its execute bit (archives "
                         "carry no file modes)");
    }
  }
  return warnings;
}

std::string StrictRefusal(size_t count) {
  return "--strict: " + std::to_string(count) + (count == 1 ? " file does" : " files do") +
         " not install as it is (see the warnings); nothing was written";
}
