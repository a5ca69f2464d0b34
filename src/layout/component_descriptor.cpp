/*
 * Turns a component's descriptor file into a ComponentDescriptor and later sets the mode of the
 * executables it lists. ReadComponentDescriptor opens and loads the file, then passes the bytes to
 * ParseComponentDescriptor, which looks up each line's key in kKeys and stores the value in the
 * matching field. The first bad line ends parsing, so a caller must not use the descriptor after a
 * failure. ApplyExecutableBits works from the finished descriptor and needs the files to be in
 * place already. Every error pointer may be null.
 */
#include "layout/component_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "layout/no_follow.h"
#include "support/unique_fd.h"

namespace {

enum class Key {
  kFormat,
  kExecutable,
  kMainClass,
  kClassPath,
  kJvmOption,
  kMenuEntry,
  kMenuName,
  kMenuIcon,
  kMenuCategory,
  kMenuComment,
  kMenuKeyword,
  kMenuMimeType,
  kMenuWmClass,
  kWmClass,
  kUnknown
};

// is_path sends the value through IsPlainRelativePath. A key that is not repeatable is refused the
// second time it appears, even with the same value.
struct KeyInfo {
  const char* name;
  Key key;
  bool is_path;
  bool repeatable;
};

// A row's position is also its index in the parser's seen array, whose size follows from this
// table. Rows can therefore be reordered freely, but a new key also needs its case in the parser's
// switch.
constexpr KeyInfo kKeys[] = {
    {"format", Key::kFormat, false, false},
    {"executable", Key::kExecutable, true, true},
    {"main_class", Key::kMainClass, false, false},
    {"class_path", Key::kClassPath, true, true},
    {"jvm_option", Key::kJvmOption, false, true},
    {"menu_entry", Key::kMenuEntry, false, false},
    {"menu_name", Key::kMenuName, false, false},
    {"menu_icon", Key::kMenuIcon, true, false},
    {"menu_category", Key::kMenuCategory, false, true},
    {"menu_comment", Key::kMenuComment, false, false},
    {"menu_keyword", Key::kMenuKeyword, false, true},
    {"menu_mime_type", Key::kMenuMimeType, false, true},
    {"menu_wm_class", Key::kMenuWmClass, false, false},
    {"wm_class", Key::kWmClass, false, false},
};

// The result points into kKeys itself, which the parser relies on when it subtracts the table's
// start to get the row's index.
const KeyInfo* FindKey(std::string_view name) {
  for (const KeyInfo& info : kKeys) {
    if (name == info.name) return &info;
  }
  return nullptr;
}

bool Refuse(std::string* error, size_t line, const std::string& why) {
  if (error != nullptr) *error = "line " + std::to_string(line) + ": " + why;
  return false;
}

}  // namespace

// Checks the parts between slashes one by one. A leading or trailing slash yields an empty part,
// so "/bin/sh" and "bin/" both fail, and "bin/../../x" fails at its second part. A name such as
// "a..b" passes, as only a whole part of ".." is refused.
bool IsPlainRelativePath(std::string_view path) {
  if (path.empty()) return false;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash == std::string_view::npos
                                                   ? std::string_view::npos
                                                   : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool ParseComponentDescriptor(std::string_view text, ComponentDescriptor* descriptor,
                              std::string* error) {
  *descriptor = ComponentDescriptor();
  if (text.size() > kMaxComponentDescriptorBytes) {
    if (error != nullptr) *error = "larger than " + std::to_string(kMaxComponentDescriptorBytes) +
                                   " bytes";
    return false;
  }
  bool seen[sizeof kKeys / sizeof kKeys[0]] = {};
  size_t line_number = 0;
  size_t start = 0;
  // An empty text never enters the loop and is refused by the format check at the end.
  while (start < text.size()) {
    ++line_number;
    size_t end = text.find('\n', start);
    // A last line without its LF is how a cut-off file looks: its value may be cut as well.
    if (end == std::string_view::npos) return Refuse(error, line_number, "no line end");
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // This comes before comments are skipped, so a NUL or CR is refused inside a comment as well.
    if (line.find('\0') != std::string_view::npos || line.find('\r') != std::string_view::npos) {
      return Refuse(error, line_number, "NUL or CR in the line");
    }
    if (line.empty() || line[0] == '#') continue;
    // Only the first "=" splits the line: "jvm_option=-Dx=a=b" gives the value "-Dx=a=b".
    size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) {
      return Refuse(error, line_number, "not a key=value line");
    }
    const KeyInfo* info = FindKey(line.substr(0, equals));
    // Unknown keys leave before the value checks, so they may be empty or repeated.
    if (info == nullptr) continue;
    std::string_view value = line.substr(equals + 1);
    if (value.empty()) return Refuse(error, line_number, std::string(info->name) + " is empty");
    size_t index = static_cast<size_t>(info - kKeys);
    if (!info->repeatable && seen[index]) {
      return Refuse(error, line_number, std::string(info->name) + " given twice");
    }
    seen[index] = true;
    if (info->is_path && !IsPlainRelativePath(value)) {
      return Refuse(error, line_number, std::string(info->name) + " is not a plain relative path");
    }
    switch (info->key) {
      case Key::kFormat:
        if (value != "1") return Refuse(error, line_number, "unknown format " + std::string(value));
        descriptor->format = 1;
        break;
      case Key::kExecutable:
        descriptor->executables.emplace_back(value);
        break;
      case Key::kMainClass:
        descriptor->main_class = value;
        break;
      case Key::kClassPath:
        descriptor->class_path.emplace_back(value);
        break;
      case Key::kJvmOption:
        descriptor->jvm_options.emplace_back(value);
        break;
      case Key::kMenuEntry:
        if (value != "0" && value != "1") {
          return Refuse(error, line_number, "menu_entry is neither 0 nor 1");
        }
        descriptor->menu_entry = value == "1";
        break;
      case Key::kMenuName:
        descriptor->menu_name = value;
        break;
      case Key::kMenuIcon:
        descriptor->menu_icon = value;
        break;
      case Key::kMenuCategory:
        descriptor->menu_categories.emplace_back(value);
        break;
      case Key::kMenuComment:
        descriptor->menu_comment = value;
        break;
      case Key::kMenuKeyword:
        descriptor->menu_keywords.emplace_back(value);
        break;
      case Key::kMenuMimeType:
        descriptor->menu_mime_types.emplace_back(value);
        break;
      case Key::kMenuWmClass:
        descriptor->menu_wm_class = value;
        break;
      case Key::kWmClass:
        descriptor->wm_class = value;
        break;
      case Key::kUnknown:
        break;
    }
  }
  // The format line may stand anywhere in the text, so its absence shows only after the last line,
  // when format still has its initial 0.
  if (descriptor->format != 1) {
    if (error != nullptr) *error = "no format line";
    return false;
  }
  return true;
}

DescriptorRead ReadComponentDescriptor(const char* folder, ComponentDescriptor* descriptor,
                                       std::string* error) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += kComponentDescriptorName;
  // O_NOFOLLOW makes the open fail when the descriptor itself is a symbolic link, which ends as
  // kInvalid. O_NONBLOCK keeps a FIFO of that name from blocking the open before the file type can
  // be checked.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.ok()) {
    // A missing folder also gives ENOENT and so counts as absent.
    if (errno == ENOENT) return DescriptorRead::kAbsent;
    if (error != nullptr) *error = "cannot open " + path + ": " + strerror(errno);
    return DescriptorRead::kInvalid;
  }
  struct stat st;
  // Checking the open descriptor rather than the path ensures that the file examined is the one
  // read below.
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error != nullptr) *error = path + " is not a regular file";
    return DescriptorRead::kInvalid;
  }
  // One byte beyond the limit tells a file over it from one exactly at it.
  std::string text;
  char chunk[16384];
  for (;;) {
    ssize_t got = read(fd.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      if (error != nullptr) *error = "cannot read " + path + ": " + strerror(errno);
      return DescriptorRead::kInvalid;
    }
    if (got == 0) break;
    text.append(chunk, static_cast<size_t>(got));
    // With full chunks, 64 reads give exactly 1048576 bytes, which is still allowed, so a further
    // read decides. Text beyond the limit stays in the buffer for the parser to refuse by its
    // size.
    if (text.size() > kMaxComponentDescriptorBytes) break;
  }
  std::string why;
  if (!ParseComponentDescriptor(text, descriptor, &why)) {
    if (error != nullptr) *error = path + ": " + why;
    return DescriptorRead::kInvalid;
  }
  return DescriptorRead::kRead;
}

bool ApplyExecutableBits(const char* folder, const ComponentDescriptor& descriptor,
                         std::string* error) {
  if (descriptor.executables.empty()) return true;
  std::string skipped;
  for (const std::string& path : descriptor.executables) {
    // The parser admits only plain relative paths; a descriptor built by hand may not have been
    // parsed.
    if (!IsPlainRelativePath(path) || !MakeExecutableNoFollow(folder, path)) {
      skipped += (skipped.empty() ? "" : ", ") + path;
    }
  }
  if (skipped.empty()) return true;
  if (error != nullptr) {
    *error = "not made executable (missing, not a regular file, or behind a link): " + skipped;
  }
  return false;
}
