// Reads where the parts of a wrapped executable lie: the launcher image, the fourteen static
// fields, the updater's four tail entries and the Params block. The installed launcher is made
// from these parts (installed_launcher.h). The file is outside input (a copy downloaded from
// anywhere): every field and length is checked against the format's limits and the file's size.
// Plain functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The number of tail entries that carry the updater (splash image, certificate store, archive,
// version file), which come first in every wrapper's tail.
inline constexpr int kUpdaterTailEntries = 4;
inline constexpr int kStaticFieldCount = 14;
// Positions of the two version fields the installed launcher empties.
inline constexpr int kAppVersionField = 1;
inline constexpr int kJreVersionField = 2;
inline constexpr int kGuVersionField = 3;

struct WrapperLayout {
  uint64_t file_size = 0;
  uint64_t tail_marker_offset = 0;  // where the tail marker starts: the size of the image
  std::vector<std::string> static_fields;  // the fourteen field texts, in file order
  uint64_t updater_entries_offset = 0;     // the first byte of the first tail entry
  uint64_t updater_entries_end = 0;        // one past the last byte of the fourth
  uint64_t params_offset = 0;              // where the Params block (marker) starts
};

// Reads the layout of the open file. False (with *error) when a marker is missing, a field is
// longer than its maximum or unterminated, an entry's type or length is malformed, or an entry
// runs into the Params block.
[[nodiscard]] bool ReadWrapperLayout(int fd, WrapperLayout* layout, std::string* error);
