// Compression of a packed archive file into a ".p2.l2" stream with progress reports, for the
// packing tool's long work (a JRE takes a minute at the default preset). Any thread; the
// progress callback runs on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Told the bytes consumed so far and the input's size; called at most once per mebibyte.
using ProgressFn = std::function<void(uint64_t done, uint64_t total)>;

// Compresses input_path into a new or truncated output_path (no links followed, mode 0644).
[[nodiscard]] bool CompressFileWithProgress(const std::string& input_path,
                                            const std::string& output_path, uint32_t preset,
                                            const ProgressFn& progress, std::string* error);
