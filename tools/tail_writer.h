// Writer of the wrapper layout: the launcher image, the tail marker, the fourteen static fields,
// the tail entries, the Params marker, the 204800-byte Params region and its reversed-marker
// trailer. Shared by the packing tool and the tests. Any thread; no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tail/markers.h"  // the layout's sizes, kParamsRegionSize among them

// The fourteen static fields in file order; each must fit its maximum (NUL included).
struct StaticFieldValues {
  std::string app_name;               // 1024
  std::string app_version;            // 1024
  std::string jre_version;            // 1024
  std::string gu_version;             // 1024
  std::string min_splash_ms;          // 1024
  std::string public_key;             // 8192, hex text
  std::string can_override_splash;    // 1024
  std::string install_type;           // 1024
  std::string silent_parameter;       // 1024
  std::string required_java_version;  // 1024
  std::string update_url;             // 5000
  std::string skip_system_jre;        // 2
  std::string repair_parameter;       // 20
  std::string reinstall_parameter;    // 20
};

// One entry in the archive entry grammar: Type, Path, Length (not for folders), data.
struct TailEntry {
  enum Kind { kFile = 0, kFolder = 1, kPacked = 2 };
  Kind kind = kFile;
  std::string path;
  std::string data;       // the entry's bytes, unless data_file is set
  std::string data_file;  // when not empty, the bytes are streamed from this file
};

struct ParamPair {
  std::string name;
  std::string value;
};

// The markers' bytes, assembled as the launcher assembles them.
std::string TailMarkerBytes();
std::string ParamsMarkerBytes();
// The fourteen static fields in file order, each with its NUL. Unchecked, so that tests can build
// damaged tails; WriteWrappedExecutable checks with CheckStaticFields first.
std::string EncodeStaticFields(const StaticFieldValues& fields);
// The Params marker, the region (exactly kParamsRegionSize bytes) and the reversed-marker trailer.
std::string EncodeParamsBlock(const std::string& region);
// Pads raw region bytes with the rising byte sequence up to kParamsRegionSize; false (with *error)
// when they are longer. Unchecked otherwise, so that tests can build damaged Params blocks.
bool PadParamsRegion(std::string raw, std::string* region, std::string* error);

// The bytes of one entry's header fields (and data, when held in memory).
std::string EncodeTailEntry(const TailEntry& entry);
// The Params region: count, pairs, then the rising byte sequence up to kParamsRegionSize.
// False (with *error) when the pairs do not fit the region or a field its maximum, or a name
// holds a control character (the launcher takes such a name for padding and refuses the block).
bool EncodeParamsRegion(const std::vector<ParamPair>& params, std::string* region,
                        std::string* error);
// Checks every static field against its maximum size.
bool CheckStaticFields(const StaticFieldValues& fields, std::string* error);

// Writes launcher_path's bytes followed by the whole wrapper layout to output_path (mode 0755).
bool WriteWrappedExecutable(const std::string& launcher_path, const StaticFieldValues& fields,
                            const std::vector<TailEntry>& entries,
                            const std::vector<ParamPair>& params, const std::string& output_path,
                            std::string* error);

// Where a well-formed Params block of an existing wrapped executable sits: the offset of its
// marker. False when the file does not end in marker, region and reversed-marker trailer.
bool LocateParamsBlock(const std::string& exe_path, uint64_t* marker_offset, std::string* error);
// Rewrites the Params region of an existing wrapped executable in place; the file keeps its size.
// A block that does not fit is refused and the file left unchanged.
bool RewriteParams(const std::string& exe_path, const std::vector<ParamPair>& params,
                   std::string* error);
// Reads the pairs of the Params region of an existing wrapped executable.
bool ReadParams(const std::string& exe_path, std::vector<ParamPair>* params, std::string* error);
