// The component descriptor "TessarinDescriptor": a small text file that the packing tool writes at
// the top of an updater or application archive, saying what the archive format cannot carry (which
// packed files had an execute bit) and how the component starts (the application's main class,
// class path and JVM options; the updater folder's menu entry). Parsed here for the installers;
// ApplyExecutableBits gives the listed files their execute bits after extraction. Plain functions
// without state; any thread.
//
// The format, one "key=value" per line, each line ending in LF:
//   # comment            lines starting with "#", and empty lines, are ignored
//   format=1             required, exactly once; another value is a format this reader predates
//   executable=PATH      repeatable: a packed regular file that had an execute bit
//   main_class=NAME      application: the class whose static main(String[]) starts it
//   class_path=PATH      repeatable, in order: relative to the application folder
//   jvm_option=TEXT      repeatable: when present the application gets a child JVM
//   menu_entry=0|1       updater folder: 0 switches the desktop menu entry off (default 1)
//   menu_name=TEXT       updater folder: the menu's display name (default: the application name)
//   menu_icon=PATH       updater folder: a PNG inside the updater folder
//   menu_category=NAME   updater folder, repeatable: the menu entry's categories (default Utility)
//   menu_comment=TEXT    updater folder: the menu entry's comment
//   menu_keyword=TEXT    updater folder, repeatable: words a menu search finds the entry by
//   menu_mime_type=TYPE  updater folder, repeatable: the MIME types the application opens
//   menu_wm_class=NAME   updater folder: the WM_CLASS of the application's windows
//   wm_class=NAME        application: the WM_CLASS its windows are to carry (the vendor's own)
// The value is every byte after the first "=" up to the line end, untrimmed. Unknown keys are
// skipped, so that files of newer tools stay readable. PATH values are relative, "/"-separated,
// without empty, "." or ".." parts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr char kComponentDescriptorName[] = "TessarinDescriptor";
// A descriptor larger than this is refused unread.
constexpr size_t kMaxComponentDescriptorBytes = 1 << 20;

// A descriptor's settings: what the reader found, and what the packing tool's writer
// (tools/descriptor_writer) writes, which always writes format 1.
struct ComponentDescriptor {
  int format = 0;                        // as read; the writer writes 1 whatever it holds
  std::vector<std::string> executables;  // any component: packed regular files with an execute bit
  std::string main_class;                // application: the class whose main starts it; "": none
  std::vector<std::string> class_path;   // application, in order, relative to its folder
  std::vector<std::string> jvm_options;  // application: when present it gets a JVM of its own
  std::optional<bool> menu_entry;        // updater folder: false switches the menu entry off;
                                         // not given: on
  std::string menu_name;                 // updater folder: the menu's display name; "": none
  std::string menu_icon;                 // updater folder: a PNG inside the updater folder
  // Updater folder: the menu entry's details; their checks are the installer's (desktop/).
  std::vector<std::string> menu_categories;
  std::string menu_comment;
  std::vector<std::string> menu_keywords;
  std::vector<std::string> menu_mime_types;
  std::string menu_wm_class;
  std::string wm_class;  // application: the window class the vendor set; "": the JVM's own
};

// Parses the descriptor's bytes. False (with *error naming the line) for a text over the size
// limit, a missing, repeated or unknown format, a line without "=" or without its LF, a NUL or CR
// anywhere, an empty value, a single-valued key given twice, a menu_entry other than 0 or 1, or a
// path value that is not a plain relative path. *descriptor is only complete when true.
[[nodiscard]] bool ParseComponentDescriptor(std::string_view text,
                                            ComponentDescriptor* descriptor, std::string* error);

enum class DescriptorRead {
  kRead,     // *descriptor holds the folder's descriptor
  kAbsent,   // the folder has no descriptor
  kInvalid,  // the descriptor is unreadable, too large, not a regular file or malformed
};

// Reads folder/TessarinDescriptor, never through a symbolic link.
[[nodiscard]] DescriptorRead ReadComponentDescriptor(const char* folder,
                                                     ComponentDescriptor* descriptor,
                                                     std::string* error);

// Gives mode 0755 to every executable the descriptor lists that is a regular file inside folder,
// reached without following a symbolic link at any level; nothing else changes mode. False (with
// *error listing them) when some listed paths were skipped: missing, not regular files, or
// reached through a link. The other listed files get their mode all the same.
[[nodiscard]] bool ApplyExecutableBits(const char* folder, const ComponentDescriptor& descriptor,
                                       std::string* error);

// True for a relative "/"-separated path without empty, "." or ".." parts.
bool IsPlainRelativePath(std::string_view path);
