// What a folder's files lose when an archive carries them: the format has no file modes, and an
// entry of length 0 is never created at install. The survey lists both kinds of file before a
// folder is packed, so that the packing tool can warn once per file (or refuse, when strict) and
// list the executables in the component's descriptor, from which installers set the bit again.
// Any thread; no shared state.
#pragma once

#include <string>
#include <vector>

#include "tree_walk.h"

struct FolderSurvey {
  std::vector<std::string> executables;  // archive paths of non-empty files with an execute bit
  std::vector<std::string> empty_files;  // archive paths of empty files
};

// Walks folder as the archive writer does (tree_walk.h); a link to a file counts as that file.
[[nodiscard]] bool SurveyFolder(const std::string& folder, FolderSurvey* survey,
                                std::string* error, const WalkRules& rules = {});

// Who gives an installed file its execute bit back.
enum class ExecutableKeeper {
  kNobody,      // a bare archive: every execute bit is lost
  kDescriptor,  // the component's descriptor lists every executable: none is lost
  kJreSetup,    // a JRE: the JRE set-up makes its programs executable (JreSetupKeepsExecutable)
};

// True for the files of a JRE that every installer's JRE set-up makes executable: the files
// directly in bin/ and jre/bin/, lib/jspawnhelper and lib/jexec, and (as the archive reader does
// for any component) any path holding "unpack200".
bool JreSetupKeepsExecutable(const std::string& path);

// One message per file that will not install as it is, naming it as folder/path.
std::vector<std::string> SurveyWarnings(const std::string& folder, const FolderSurvey& survey,
                                        ExecutableKeeper keeper);

// The refusal's message when strict packing met count such files.
std::string StrictRefusal(size_t count);
