/*
 * Builds a wrapped executable front to back and later reads or replaces its Params in place.
 * Fields are NUL-terminated text, so the encoders refuse Params text and static fields that hold a
 * NUL or exceed a maximum. WriteWrappedExecutable runs those checks before it creates the output,
 * then streams image, tail marker, static fields and entries, passing everything behind the marker
 * through one MarkerGuard before the Params block closes the file. Because that block has a fixed
 * size and comes last, LocateParamsBlock finds it by counting back from the end, and RewriteParams
 * and ReadParams both start there.
 */
#include "tail_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "marker_guard.h"
#include "tail/markers.h"

namespace {

// Ties a static field, through a pointer to member, to its label for messages and its size limit,
// so checking, encoding and writing can loop over one table.
struct FieldLimit {
  const std::string StaticFieldValues::*field;
  const char* label;
  size_t maximum;  // NUL included
};

// The order here is the order in the file: EncodeStaticFields and WriteWrappedExecutable both
// write in table order, and the fields carry no names, so a moved row changes the layout. A
// maximum of 2 leaves room for one character and its NUL.
const FieldLimit kStaticFieldLimits[] = {
    {&StaticFieldValues::app_name, "App Name", 1024},
    {&StaticFieldValues::app_version, "App Version", 1024},
    {&StaticFieldValues::jre_version, "JRE Version", 1024},
    {&StaticFieldValues::gu_version, "GU Version", 1024},
    {&StaticFieldValues::min_splash_ms, "Min Splash MS", 1024},
    {&StaticFieldValues::public_key, "Signature Public Key", 8192},
    {&StaticFieldValues::can_override_splash, "Can Override Splash", 1024},
    {&StaticFieldValues::install_type, "Install Type", 1024},
    {&StaticFieldValues::silent_parameter, "Silent Parameter", 1024},
    {&StaticFieldValues::required_java_version, "Required Java Version", 1024},
    {&StaticFieldValues::update_url, "Update URL", 5000},
    {&StaticFieldValues::skip_system_jre, "Skip System JRE", 2},
    {&StaticFieldValues::repair_parameter, "Repair Parameter", 20},
    {&StaticFieldValues::reinstall_parameter, "Reinstall Parameter", 20},
};

constexpr size_t kParamNameMax = 1024;
// Limits one value only. Two values below it can still overflow the region together, which
// PadParamsRegion catches.
constexpr size_t kParamValueMax = 200000;
constexpr size_t kParamsCountMax = 40;

void AppendField(std::string* out, const std::string& text) {
  out->append(text);
  out->push_back('\0');
}

// The trailer is the marker back to front: bytes 1 2 3 would become 3 2 1. LocateParamsBlock
// compares the end of the file with it.
std::string ReversedParamsMarker() {
  std::string marker = ParamsMarkerBytes();
  return std::string(marker.rbegin(), marker.rend());
}

bool HasControlCharacter(const std::string& text) {
  // The bytes must be unsigned: where char is signed, UTF-8 bytes from 0x80 up would be negative
  // and count as below 0x20.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Copies the file's bytes to out, through guard when one is given.
bool CopyFileInto(FILE* out, const std::string& path, MarkerGuard* guard, std::string* error) {
  FILE* in = fopen(path.c_str(), "rbe");
  if (in == nullptr) {
    *error = "cannot open " + path;
    return false;
  }
  std::unique_ptr<char[]> chunk(new char[1 << 20]);
  size_t got;
  bool ok = true;
  while ((got = fread(chunk.get(), 1, 1 << 20, in)) > 0) {
    // A refusal by the guard is not a copy failure: the loop stops, the function still returns
    // true, and the caller learns of it from guard->ok() or CheckBeforeParamsMarker, which has the
    // message.
    if (guard != nullptr) {
      guard->Feed(chunk.get(), got);
      if (!guard->ok()) break;  // refused: the rest need not be written
    }
    if (fwrite(chunk.get(), 1, got, out) != got) {
      ok = false;
      break;
    }
  }
  // fread returns 0 both at the end of the file and on a read error; only ferror tells them apart.
  if (ferror(in)) ok = false;
  fclose(in);
  if (!ok) *error = "cannot copy " + path;
  return ok;
}

}  // namespace

std::string TailMarkerBytes() {
  uint8_t marker[kTailMarkerLength];
  AssembleTailMarker(marker);
  return std::string(reinterpret_cast<char*>(marker), kTailMarkerLength);
}

std::string ParamsMarkerBytes() {
  uint8_t marker[kParamsMarkerLength];
  AssembleParamsMarker(marker);
  return std::string(reinterpret_cast<char*>(marker), kParamsMarkerLength);
}

std::string EncodeStaticFields(const StaticFieldValues& fields) {
  std::string out;
  for (const FieldLimit& limit : kStaticFieldLimits) AppendField(&out, fields.*limit.field);
  return out;
}

std::string EncodeParamsBlock(const std::string& region) {
  return ParamsMarkerBytes() + region + ReversedParamsMarker();
}

bool PadParamsRegion(std::string raw, std::string* region, std::string* error) {
  // Raw bytes of exactly kParamsRegionSize pass and get no padding. Encoded pairs end in a NUL, so
  // their padding starts at 1 and wraps from 255 to 0; empty input starts at 0.
  if (raw.size() > kParamsRegionSize) {
    *error = "params block of " + std::to_string(raw.size()) + " bytes does not fit the " +
             std::to_string(kParamsRegionSize) + "-byte region";
    return false;
  }
  // Padding: a rising byte sequence, each byte one more than the one before.
  uint8_t next = raw.empty() ? 0 : static_cast<uint8_t>(raw.back() + 1);
  while (raw.size() < kParamsRegionSize) raw.push_back(static_cast<char>(next++));
  *region = std::move(raw);
  return true;
}

// A file "cacerts" holding "xyz" becomes 0, cacerts, 3, each with its NUL, then xyz without one:
// the length tells a reader where the data ends.
std::string EncodeTailEntry(const TailEntry& entry) {
  std::string out;
  AppendField(&out, std::to_string(static_cast<int>(entry.kind)));
  AppendField(&out, entry.path);
  if (entry.kind == TailEntry::kFolder) return out;
  uint64_t length = entry.data.size();
  // data_file takes precedence over data. Only its size goes in here; the caller appends the
  // bytes. If stat fails the length is 0, and WriteWrappedExecutable then fails when it cannot
  // open the file to copy it.
  if (!entry.data_file.empty()) {
    struct stat st;
    length = stat(entry.data_file.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }
  AppendField(&out, std::to_string(length));
  if (entry.data_file.empty()) out.append(entry.data);
  return out;
}

bool CheckStaticFields(const StaticFieldValues& fields, std::string* error) {
  for (const FieldLimit& limit : kStaticFieldLimits) {
    const std::string& value = fields.*limit.field;
    if (value.size() + 1 > limit.maximum) {
      *error = std::string("static field \"") + limit.label + "\" is longer than " +
               std::to_string(limit.maximum - 1) + " bytes";
      return false;
    }
    // A NUL inside a value would end the field early and shift each static field behind it by one.
    if (value.find('\0') != std::string::npos) {
      *error = std::string("static field \"") + limit.label + "\" holds a NUL byte";
      return false;
    }
  }
  return true;
}

bool EncodeParamsRegion(const std::vector<ParamPair>& params, std::string* region,
                        std::string* error) {
  std::string out;
  // The pair count comes first, as decimal text, because the padding has no start mark: the count
  // alone tells ReadParams where the pairs stop. One pair a=1 takes six bytes: 1, a and 1, each
  // with its NUL.
  AppendField(&out, std::to_string(params.size()));
  if (out.size() > kParamsCountMax) {
    *error = "too many params";
    return false;
  }
  for (const ParamPair& p : params) {
    if (p.name.size() + 1 > kParamNameMax) {
      *error = "param name \"" + p.name.substr(0, 40) + "\" does not fit its 1023 bytes";
      return false;
    }
    // A NUL ends a field: the launcher would read a shorter name or value and take the rest for
    // the next field.
    if (HasControlCharacter(p.name)) {
      *error = "param name \"" + p.name.substr(0, 40) + "\" holds a control character";
      return false;
    }
    if (p.value.find('\0') != std::string::npos) {
      *error = "param value of \"" + p.name +
               "\" holds a NUL byte, which would end the value early for the launcher";
      return false;
    }
    if (p.value.size() + 1 > kParamValueMax) {
      *error = "param value of \"" + p.name + "\" does not fit its 199999 bytes";
      return false;
    }
    AppendField(&out, p.name);
    AppendField(&out, p.value);
  }
  // The sum of all pairs is checked here, after the limits of the single fields.
  return PadParamsRegion(std::move(out), region, error);
}

bool WriteWrappedExecutable(const std::string& launcher_path, const StaticFieldValues& fields,
                            const std::vector<TailEntry>& entries,
                            const std::vector<ParamPair>& params, const std::string& output_path,
                            std::string* error) {
  if (!CheckStaticFields(fields, error) || !CheckLauncherImage(launcher_path, error)) return false;
  std::string region;
  // Encoded before the output is opened, because fopen with "w" truncates: params that are refused
  // leave an existing file at output_path as it was.
  if (!EncodeParamsRegion(params, &region, error)) return false;

  FILE* out = fopen(output_path.c_str(), "wbe");
  if (out == nullptr) {
    *error = "cannot create " + output_path;
    return false;
  }
  // No guard for the image: it has already been through CheckLauncherImage, and the tail marker is
  // not written yet.
  bool ok = CopyFileInto(out, launcher_path, nullptr, error);
  if (ok) ok = fwrite(TailMarkerBytes().data(), 1, kTailMarkerLength, out) == kTailMarkerLength;

  // Everything behind the tail marker goes through the guard, piece by piece, so that a marker
  // inside any of it is refused with the piece named.
  MarkerGuard guard;
  for (const FieldLimit& limit : kStaticFieldLimits) {
    if (!ok) break;
    // The same bytes as EncodeStaticFields gives, but built field by field so that the guard can
    // name the one at fault. The NUL is fed too, so the guard sees exactly what is written.
    std::string field = fields.*limit.field;
    field.push_back('\0');
    guard.BeginPiece(std::string("the static field \"") + limit.label + "\"");
    guard.Feed(field);
    ok = fwrite(field.data(), 1, field.size(), out) == field.size();
  }
  for (const TailEntry& entry : entries) {
    if (!ok || !guard.ok()) break;
    std::string bytes = EncodeTailEntry(entry);
    // Held data is part of bytes, while a folder's or a streamed file's is not. For "cacerts" with
    // "xyz", bytes has 15 bytes and header is 15 - 3 = 12.
    const bool data_held = entry.kind != TailEntry::kFolder && entry.data_file.empty();
    const size_t header = bytes.size() - (data_held ? entry.data.size() : 0);
    guard.BeginPiece("the fields in front of the tail entry " + entry.path);
    guard.Feed(bytes.data(), header);
    guard.BeginPiece("the tail entry " + entry.path +
                     (entry.data_file.empty() ? "" : " (" + entry.data_file + ")"));
    // Feeds nothing for a streamed entry. CopyFileInto then feeds the file's bytes under the piece
    // name set above, so no BeginPiece may come between them.
    guard.Feed(bytes.data() + header, bytes.size() - header);
    ok = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (ok && !entry.data_file.empty()) ok = CopyFileInto(out, entry.data_file, &guard, error);
  }
  // Must run before the Params marker is written: it reports refusals from the loops above, and
  // also a tail that ends in the marker's first bytes.
  if (ok && !guard.CheckBeforeParamsMarker(error)) ok = false;

  std::string params_block = EncodeParamsBlock(region);
  if (ok) ok = fwrite(params_block.data(), 1, params_block.size(), out) == params_block.size();
  // Buffered bytes may reach the disk only now, so a full disk can first show up here.
  if (fclose(out) != 0) ok = false;
  if (!ok) {
    // A failed fwrite sets no message, so the general one fills in; a more exact reason from the
    // guard or CopyFileInto is kept.
    if (error->empty()) *error = "cannot write " + output_path;
    unlink(output_path.c_str());
    return false;
  }
  // fopen creates files without execute permission.
  chmod(output_path.c_str(), 0755);
  return true;
}

bool LocateParamsBlock(const std::string& exe_path, uint64_t* marker_offset, std::string* error) {
  const uint64_t block = kParamsMarkerLength + kParamsRegionSize + kParamsMarkerLength;
  int fd = open(exe_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + exe_path;
    return false;
  }
  struct stat st;
  // A file shorter than one block is turned down here, before the subtraction below could wrap
  // around.
  bool ok = fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= block;
  std::string marker(kParamsMarkerLength, '\0');
  std::string trailer(kParamsMarkerLength, '\0');
  uint64_t offset = ok ? static_cast<uint64_t>(st.st_size) - block : 0;
  // A short read counts as a failure, so the comparison below sees only complete markers.
  ok = ok &&
       pread(fd, marker.data(), marker.size(), static_cast<off_t>(offset)) ==
           static_cast<ssize_t>(marker.size()) &&
       pread(fd, trailer.data(), trailer.size(),
             static_cast<off_t>(st.st_size - kParamsMarkerLength)) ==
           static_cast<ssize_t>(trailer.size());
  close(fd);
  if (!ok || marker != ParamsMarkerBytes() || trailer != ReversedParamsMarker()) {
    *error = exe_path + " does not end in a Params block";
    return false;
  }
  *marker_offset = offset;
  return true;
}

bool RewriteParams(const std::string& exe_path, const std::vector<ParamPair>& params,
                   std::string* error) {
  uint64_t offset;
  if (!LocateParamsBlock(exe_path, &offset, error)) return false;
  std::string region;
  // Every refusal happens before the file is opened for writing, which is what leaves it
  // unchanged.
  if (!EncodeParamsRegion(params, &region, error)) return false;
  int fd = open(exe_path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + exe_path + " for writing";
    return false;
  }
  // The region always has its full size, so this write ends right in front of the trailer. Without
  // O_TRUNC, the image, the tail and both markers stay as they are.
  bool ok = pwrite(fd, region.data(), region.size(),
                   static_cast<off_t>(offset + kParamsMarkerLength)) ==
            static_cast<ssize_t>(region.size());
  if (close(fd) != 0) ok = false;
  if (!ok) *error = "cannot write " + exe_path;
  return ok;
}

bool ReadParams(const std::string& exe_path, std::vector<ParamPair>* params, std::string* error) {
  uint64_t offset;
  if (!LocateParamsBlock(exe_path, &offset, error)) return false;
  int fd = open(exe_path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string region(kParamsRegionSize, '\0');
  bool read_ok = fd >= 0 && pread(fd, region.data(), region.size(),
                                  static_cast<off_t>(offset + kParamsMarkerLength)) ==
                                static_cast<ssize_t>(region.size());
  if (fd >= 0) close(fd);
  if (!read_ok) {
    *error = "cannot read " + exe_path;
    return false;
  }
  size_t pos = 0;
  // Returns the text up to the next NUL and moves pos behind it. False means no NUL is left in the
  // region.
  auto next = [&](std::string* field) {
    size_t end = region.find('\0', pos);
    if (end == std::string::npos) return false;
    *field = region.substr(pos, end - pos);
    pos = end + 1;
    return true;
  };
  std::string count_text;
  if (!next(&count_text)) {
    *error = "malformed params count";
    return false;
  }
  long count = strtol(count_text.c_str(), nullptr, 10);
  if (count < 0) {
    *error = "negative params count " + count_text;
    return false;
  }
  // Earlier failures leave the caller's list alone; a failure in the loop leaves the pairs read so
  // far.
  params->clear();
  for (long i = 0; i < count; ++i) {
    ParamPair p;
    if (!next(&p.name) || !next(&p.value)) {
      *error = "params block ends before pair " + std::to_string(i);
      return false;
    }
    params->push_back(std::move(p));
  }
  return true;
}
