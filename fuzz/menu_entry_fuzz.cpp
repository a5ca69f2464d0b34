// Fuzz target: the desktop menu entry's text, as the installers read an existing entry back (the
// record of the folders made for it, in a file of the user's data folder that anything of the
// user's may have rewritten) and as they write one from a descriptor's menu details. Aborts when
// a folder read back is not a plain relative path, when the record does not read back as written,
// or when a written entry holds a line that is not one of the keys the writer writes (a detail
// that injected a key of its own).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "desktop/desktop_entry.h"
#include "desktop/desktop_values.h"
#include "fuzz_support.h"
#include "layout/component_descriptor.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& text) {
  fprintf(stderr, "%s:\n%s\n", what, text.c_str());
  abort();
}

// The input cut at NUL bytes into the details' values.
std::vector<std::string> Parts(const std::string& bytes) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t nul = bytes.find('\0'); nul != std::string::npos; nul = bytes.find('\0', start)) {
    parts.push_back(bytes.substr(start, nul - start));
    start = nul + 1;
  }
  parts.push_back(bytes.substr(start));
  parts.resize(6);
  return parts;
}

void CheckWrittenEntry(const std::string& bytes) {
  const std::vector<std::string> parts = Parts(bytes);
  DesktopEntrySpec spec;
  spec.name = parts[0];
  spec.master_folder = "/home/ann/.Tessarin/Tessarin-App";
  spec.launcher_path = spec.master_folder + "/TessarinLauncher";
  spec.start_switch = "-s";
  spec.uninstall_switch = "--tessarin-uninstall";
  spec.details.categories = SplitMenuList(parts[1]);
  spec.details.comment = parts[2];
  spec.details.keywords = SplitMenuList(parts[3]);
  spec.details.mime_types = SplitMenuList(parts[4]);
  spec.details.wm_class = parts[5];
  spec.made_folders = MadeFoldersOfEntry(bytes);
  std::string text;
  std::string error;
  std::string left_out;
  if (!DesktopEntryText(spec, &text, &error, &left_out)) Fail("the entry was refused", bytes);
  static const std::set<std::string> kKeys = {
      "Type",     "Version",        "Name",     "Comment",        "Exec",
      "TryExec",  "Icon",           "Terminal", "Categories",     "Keywords",
      "MimeType", "StartupWMClass", "Actions",  kMasterFolderKey, kMadeFoldersKey};
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '[') continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos || !kKeys.count(line.substr(0, equals))) {
      Fail("a line the writer does not write", text);
    }
  }
  if (MadeFoldersOfEntry(text) != spec.made_folders) Fail("the record changed", text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const std::string& folder : MadeFoldersOfEntry(bytes)) {
    if (!IsPlainRelativePath(folder)) Fail("a folder that is not a plain relative path", folder);
  }
  std::vector<std::string> items;
  if (ParseMenuListValue(bytes, &items)) {
    std::vector<std::string> again;
    if (!ParseMenuListValue(MenuListValue(items), &again) || again != items) {
      Fail("a list that does not read back as written", bytes);
    }
  }
  CheckWrittenEntry(bytes);
  return 0;
}
