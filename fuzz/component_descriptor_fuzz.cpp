// Fuzz target: the component descriptor "TessarinDescriptor" as an installer meets it in a freshly
// extracted folder. The input is the file; it is read from a component folder whose tree holds a
// link to a file outside it, and the executables it lists get their execute bits. Whatever the
// descriptor says, only regular files inside the folder may change mode: the target aborts when
// the file behind the link, or the folder's other files, change.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "layout/component_descriptor.h"

namespace {

int ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "%s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string root = fuzz::WorkFolder() + "/descriptor";
  static const std::string folder = root + "/component";
  static const std::string outside = root + "/outside";
  fuzz::RemoveTree(root);
  Check(mkdir(root.c_str(), 0755) == 0 && mkdir(folder.c_str(), 0755) == 0 &&
            mkdir((folder + "/bin").c_str(), 0755) == 0,
        "cannot lay out the folder");
  const char kByte = 'x';
  fuzz::WriteWholeFile(outside, &kByte, 1);
  fuzz::WriteWholeFile(folder + "/bin/helper.sh", &kByte, 1);
  fuzz::WriteWholeFile(folder + "/keep", &kByte, 1);
  Check(chmod(outside.c_str(), 0644) == 0 && chmod((folder + "/keep").c_str(), 0600) == 0,
        "cannot set the fixture's modes");
  Check(symlink(outside.c_str(), (folder + "/bin/link").c_str()) == 0 &&
            symlink(root.c_str(), (folder + "/up").c_str()) == 0,
        "cannot make the fixture's links");
  fuzz::WriteWholeFile(folder + "/" + kComponentDescriptorName, data, size);

  ComponentDescriptor descriptor;
  std::string error;
  if (ReadComponentDescriptor(folder.c_str(), &descriptor, &error) == DescriptorRead::kRead) {
    Check(descriptor.format == 1, "accepted a descriptor without format 1");
    for (const std::string& path : descriptor.executables) {
      Check(IsPlainRelativePath(path), "accepted an executable path that is not plain");
    }
    for (const std::string& path : descriptor.class_path) {
      Check(IsPlainRelativePath(path), "accepted a class path entry that is not plain");
    }
    Check(descriptor.menu_icon.empty() || IsPlainRelativePath(descriptor.menu_icon),
          "accepted a menu icon path that is not plain");
    // Whether every bit could be set does not matter here; what it touched is checked below.
    (void)ApplyExecutableBits(folder.c_str(), descriptor, &error);
  }
  // The same bytes once more straight through the parser (no file in between).
  ComponentDescriptor direct;
  (void)ParseComponentDescriptor(std::string_view(reinterpret_cast<const char*>(data), size),
                                 &direct, &error);

  Check(ModeOf(outside) == 0644, "changed the mode of a file outside the folder");
  Check(ModeOf(root) == 0755, "changed the mode of the folder above");
  // A listed file gets 0755 and nothing else.
  const int keep = ModeOf(folder + "/keep");
  Check(keep == 0600 || keep == 0755, "gave a file a mode other than 0755");
  return 0;
}
