// What an ELF program asks of the system it starts on: its machine, the shared libraries it names
// (DT_NEEDED) and the symbol versions it requires of each (the version needs section), and from
// those the oldest glibc that can load it. The packing tool reports this for the launcher image of
// a wrapped executable, which must start on old distributions. The reader trusts nothing in the
// bytes it is given, keeps no state and owns what it returns: any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class ElfMachine { kX86_64, kI386 };

// "x86-64" or "i386".
const char* ElfMachineName(ElfMachine machine);

struct ElfVersionNeed {
  std::string name;   // "GLIBC_2.17"
  bool weak = false;  // VER_FLG_WEAK: the loader only warns when the library lacks the version
};

// One entry of the version needs section: a library and the versions required of it.
struct ElfLibraryVersions {
  std::string file;  // "libc.so.6"
  std::vector<ElfVersionNeed> versions;
};

struct ElfNeeds {
  ElfMachine machine = ElfMachine::kX86_64;
  bool dynamic = false;                           // has a dynamic section; false: statically linked
  std::vector<std::string> needed;                // DT_NEEDED, in the order the loader loads them
  std::vector<ElfLibraryVersions> version_needs;  // in the section's chain order
};

// Reads a little-endian ELF32 (i386) or ELF64 (x86-64) executable or shared object from its
// section headers. The image may be followed by other bytes (a wrapper tail): only what its
// headers point at is read, and everything they point at must lie inside image. False, with the
// reason, for any other machine or byte order, an image without section headers, or any offset,
// size, count, chain link or name that does not hold together.
[[nodiscard]] bool ReadElfNeeds(std::span<const uint8_t> image, ElfNeeds* needs,
                                std::string* error);

// The same for the first length bytes of the file at path (the launcher image of a wrapped
// executable is the bytes before its tail), mapped rather than read.
[[nodiscard]] bool ReadElfNeedsOfFile(const std::string& path, uint64_t length, ElfNeeds* needs,
                                      std::string* error);

// The numbers of a version name "<prefix><n>.<n>...": "GLIBC_2.2.5" with prefix "GLIBC_" gives
// {2, 2, 5}. False when name lacks the prefix or its rest is not numbers joined by single dots
// ("GLIBC_PRIVATE").
[[nodiscard]] bool ParseVersionName(std::string_view name, std::string_view prefix,
                                    std::vector<uint32_t>* parts);

// Negative, zero or positive as a is below, equal to or above b, number by number, a missing
// number counting as 0: 2.2.5 < 2.17 (a text comparison would say otherwise), 2.17 == 2.17.0.
int CompareVersions(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);

// The oldest glibc release that provides every GLIBC_ version a program requires (weak ones left
// out), and the version that sets it. Most versions name their release ("GLIBC_2.17"); a few mark
// a loader feature and are known by the release that brought it ("GLIBC_ABI_DT_RELR", packed
// relative relocations, 2.36).
struct GlibcFloor {
  std::vector<uint32_t> release;  // {2, 17}; empty when the program requires no GLIBC_ version
  std::string version;            // "GLIBC_2.17"
  // GLIBC_ versions of no known release, each as "<version> of <library>": GLIBC_PRIVATE ties a
  // program to the very glibc build it was linked against.
  std::vector<std::string> unknown;
};
GlibcFloor FindGlibcFloor(const ElfNeeds& needs);

// "2.17".
std::string FormatRelease(const std::vector<uint32_t>& release);

// The program's ties to the compiler's shared runtime, which old systems carry in older releases
// or not at all: the libraries libstdc++ and libgcc_s when they are needed, and the GLIBCXX_,
// CXXABI_ and GCC_ versions required of any library, grouped by library. Of each of these three
// families a library keeps its highest version only (by number), the runtime release it needs.
std::vector<ElfLibraryVersions> CompilerRuntimeNeeds(const ElfNeeds& needs);
