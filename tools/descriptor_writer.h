// Writer of a component's descriptor "TessarinDescriptor", the text file at the top of the
// application's and the updater's archive that tells the installers and the updater's Java entry
// point what the archive format cannot carry: which packed files had an execute bit, how the
// application starts, and the updater folder's menu settings. One "key=value" per line, LF-ended;
// the value is every byte after the first "=". Any thread; no shared state.
#pragma once

#include <string>

// The settings written: the same record the installers' reader fills.
#include "layout/component_descriptor.h"

constexpr char kDescriptorFileName[] = "TessarinDescriptor";
constexpr char kDescriptorFormat[] = "1";
// Readers refuse a larger descriptor.
constexpr size_t kMaxDescriptorBytes = kMaxComponentDescriptorBytes;

// The descriptor's text. False (with the reason) for a value holding CR, LF or NUL (or, in the
// menu name, any control character), a path that is not relative and "/"-separated without
// empty, "." or ".." parts, a main class that is not a Java class name, an empty JVM option, a
// menu detail or window class that fails its check (desktop/desktop_values.h), or a text beyond
// kMaxDescriptorBytes.
[[nodiscard]] bool EncodeComponentDescriptor(const ComponentDescriptor& descriptor,
                                             std::string* text, std::string* error);
