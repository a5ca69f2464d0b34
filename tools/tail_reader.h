// Reads the wrapper layout of an existing wrapped executable for the packing tool: the static
// fields, the list of tail entries (without their data) and the Params pairs. Mirrors the
// launcher's own reading rules (first occurrence of each marker). Any thread; no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tail_writer.h"

struct TailEntryInfo {
  int kind = 0;              // 1 folder, 2 packed, anything else a file
  std::string path;
  uint64_t length = 0;       // data bytes (0 for folders)
  uint64_t data_offset = 0;  // file offset of the first data byte
};

struct WrappedExecutableInfo {
  uint64_t file_size = 0;
  uint64_t tail_marker_offset = 0;
  uint64_t params_marker_offset = 0;
  StaticFieldValues fields;
  std::vector<TailEntryInfo> entries;
  std::vector<ParamPair> params;
};

// False (with *error) when a marker is missing or the layout is malformed.
bool ReadWrappedExecutable(const std::string& path, WrappedExecutableInfo* info,
                           std::string* error);
// Offset of the first occurrence of needle in the file at or after start, or -1.
int64_t FindInFile(const std::string& path, const std::string& needle, uint64_t start);
