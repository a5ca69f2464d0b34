// Writer of a component's descriptor "TessarinDescriptor", the text file at the top of the
// application's and the updater's archive that tells the installers and the updater's Java entry
// point what the archive format cannot carry: which packed files had an execute bit, how the
// application starts, and the updater folder's menu settings. One "key=value" per line, LF-ended;
// the value is every byte after the first "=". Any thread; no shared state.
#pragma once

#include <optional>
#include <string>
#include <vector>

constexpr char kDescriptorFileName[] = "TessarinDescriptor";
constexpr char kDescriptorFormat[] = "1";
// Readers refuse a larger descriptor.
constexpr size_t kMaxDescriptorBytes = 1 << 20;

struct ComponentDescriptor {
  std::vector<std::string> executables;  // any component: packed regular files with an execute bit
  std::string main_class;                // application: the class whose main starts it
  std::vector<std::string> class_path;   // application, in order, relative to its folder
  std::vector<std::string> jvm_options;  // application: when present it gets a JVM of its own
  std::optional<bool> menu_entry;        // updater folder: false switches the menu entry off
  std::string menu_name;                 // updater folder: the menu's display name
  std::string menu_icon;                 // updater folder: a PNG inside the updater folder
};

// The descriptor's text. False (with the reason) for a value holding CR, LF or NUL (or, in the
// menu name, any control character), a path that is not relative and "/"-separated without
// empty, "." or ".." parts, a main class that is not a Java class name, an empty JVM option, or
// a text beyond kMaxDescriptorBytes.
[[nodiscard]] bool EncodeComponentDescriptor(const ComponentDescriptor& descriptor,
                                             std::string* text, std::string* error);
