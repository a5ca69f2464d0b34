/*
 * Turns the configuration printed in the vendor guide into a folder that the packing tool can work
 * on. A caller makes a JRE with MakeJeditJre and passes its folder to StageJeditRelease, which
 * takes the text from GuideJeditConfig, edits it, gathers the files it needs and returns the path
 * of the written configuration. The outside programs go through Run, whose error text begins with
 * the program that failed. WaitForJeditWindow comes in once the application has been started.
 */
#include "support/real_app_fixtures.h"

#include <vector>

#include "support/pack_fixtures.h"
#include "support/test_support.h"

namespace realapp {
namespace {

using testsupport::ReadFile;

// java.desktop brings java.datatransfer, java.prefs and java.xml: all jEdit uses.
constexpr char kJeditModules[] = "java.base,java.desktop";

bool Run(const std::vector<std::string>& argv, const std::string& cwd, std::string* error) {
  testsupport::RunOptions options;
  options.cwd = cwd;
  options.timeout_seconds = 300;
  options.drain_seconds = 0;
  testsupport::RunResult r = testsupport::RunProcess(argv, options);
  if (r.exit_status == 0) return true;
  *error = argv[0] + ": " + r.out + r.err;
  return false;
}

// Replaces the line that sets key with replacement; false when no line sets it.
bool ReplaceLine(std::string* text, const std::string& key, const std::string& replacement) {
  // The line break and the space around key make it match a whole key at the start of a line:
  // "update_url = x" is found, "update_url=x" is not, and neither is a key on the very first line.
  size_t at = text->find("\n" + key + " ");
  if (at == std::string::npos) return false;
  // The line's own break is kept, so the next line stays separate.
  size_t end = text->find('\n', at + 1);
  text->replace(at + 1, end == std::string::npos ? std::string::npos : end - at - 1, replacement);
  return true;
}

}  // namespace

bool JeditInstalled() { return testsupport::PathExists(std::string(kJeditHome) + "/jedit.jar"); }

// The package's icon. The end-to-end test binary hides the machine's hicolor theme behind an empty
// folder of its own (all-users installs write there), so the copy under the package's documents
// stands in; failing both, the jar's splash picture does.
std::string JeditIcon(const std::string& splash) {
  for (const char* path : {kJeditIcon, "/usr/share/doc/jedit/jedit.png"}) {
    if (testsupport::PathExists(path)) return path;
  }
  return splash;
}

bool MakeJeditJre(const std::string& folder, std::string* error) {
  return Run({"/usr/bin/jlink", "--add-modules", kJeditModules, "--strip-debug",
              "--no-header-files", "--no-man-pages", "--output", folder},
             "", error);
}

std::string GuideJeditConfig() {
  const std::string guide = ReadFile(testsupport::SourceDir() + "/docs/vendors.md");
  const size_t section = guide.find("\n## Walkthrough: jEdit");
  if (section == std::string::npos) return "";
  const size_t begin = guide.find("```ini\n", section);
  if (begin == std::string::npos) return "";
  // 7 is the length of the opening fence with its line break, so the search and the returned text
  // both start at the block's first line.
  const size_t end = guide.find("```", begin + 7);
  if (end == std::string::npos) return "";
  return guide.substr(begin + 7, end - begin - 7);
}

std::string StageJeditRelease(const std::string& stage, const std::string& jre,
                              std::string* error) {
  std::string config = GuideJeditConfig();
  if (config.empty()) {
    *error = "docs/vendors.md has no jEdit walkthrough with its configuration";
    return "";
  }
  const size_t sections = config.find("\n[");
  if (!ReplaceLine(&config, "update_url", "update_url =") || sections == std::string::npos) {
    *error = "the guide's jEdit configuration has no update_url or no [app]:\n" + config;
    return "";
  }
  // Looked up again because the replacement above can move the first section. The line goes in
  // just before its '[', which keeps it a top-level key.
  config.insert(config.find("\n[") + 1, "lzma_preset = 0\n");
  const std::string splash = "org/gjt/sp/jedit/icons/splash.png";
  const std::string path = stage + "/jedit.conf";
  // The order matters: jar extracts below its working folder, into stage/org; the picture must be
  // moved out before JeditIcon may fall back on it, and before org is removed.
  if (!testsupport::MakeDirs(stage) ||
      !Run({"/bin/cp", "-rL", kJeditHome, stage + "/jedit"}, "", error) ||
      !Run({"/usr/bin/jar", "--extract", "--file", stage + "/jedit/jedit.jar", splash}, stage,
           error) ||
      !Run({"/bin/mv", stage + "/" + splash, stage + "/splash.png"}, "", error) ||
      !Run({"/bin/cp", JeditIcon(stage + "/splash.png"), stage + "/jedit.png"}, "", error) ||
      !Run({"/bin/rm", "-r", stage + "/org"}, "", error) ||
      !Run({"/bin/cp", "-a", jre, stage + "/jre"}, "", error)) {
    return "";
  }
  if (!testsupport::WriteFile(stage + "/release.key", ReadFile(packtest::TestKeyPath()), 0600) ||
      !testsupport::WriteFile(path, config)) {
    *error = "cannot write into " + stage;
    return "";
  }
  return path;
}

testsupport::XWindowId WaitForJeditWindow(testsupport::XClient& client, int timeout_ms) {
  return client.WaitForWindowNamed(kJeditMainWindowTitle, timeout_ms);
}

}  // namespace realapp
