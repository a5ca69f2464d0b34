/*
 * Checks the ELF needs reader against three kinds of input: real programs, small images built from
 * a known ElfNeeds, and those images with bytes changed or cut off. Real programs are read twice,
 * by the reader and by readelf, and both results are brought to one text form so that a mismatch
 * shows as differing lines. Built images go through BuildElfTestImage and back, or are first
 * damaged through the setters that overwrite single header, section or record fields. The damage
 * tests count on the exact shape of SampleNeeds, because their record offsets and expected counts
 * are worked out from it. The version arithmetic (parsing, comparing, glibc floor, compiler
 * runtime) is tested on hand-written lists without an image.
 */
#include "elf_needs.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/elf_test_image.h"
#include "support/test_support.h"

namespace {

using testsupport::ReadFile;

// The span only views the string, so the string must outlive it. Passing a temporary, as in
// Bytes(BuildElfTestImage(needs).bytes), works inside one call because the temporary lives until
// the end of the full expression; a span kept beyond that would dangle.
std::span<const uint8_t> Bytes(const std::string& bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

// One line per library and version, for comparisons that show what differs.
std::string Describe(const ElfNeeds& needs) {
  // ReadelfDescription has to produce the same text character for character, so a change of
  // wording or spacing here needs the same change there. For libc in SampleNeeds the line is
  // "versions of libc.so.6: GLIBC_2.17 GLIBC_2.3.4 GLIBC_2.34(weak)".
  std::string text =
      std::string(ElfMachineName(needs.machine)) + (needs.dynamic ? " dynamic\n" : " static\n");
  for (const std::string& library : needs.needed) text += "needed " + library + "\n";
  for (const ElfLibraryVersions& library : needs.version_needs) {
    text += "versions of " + library.file + ":";
    for (const ElfVersionNeed& version : library.versions) {
      text += " " + version.name + (version.weak ? "(weak)" : "");
    }
    text += "\n";
  }
  return text;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A program found on PATH; "" when there is none.
std::string FindProgram(const std::string& name) {
  const char* path = getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  // The bound is <= so that the step past the last folder, to size + 1, is what ends the loop.
  // With "/a::/b" the pieces start at 0, 3 and 4, and the next start, 7, is beyond the length of
  // 6.
  for (size_t start = 0; start <= folders.size();) {
    // After the last colon find gives npos, which min turns into the end of the string.
    size_t end = std::min(folders.find(':', start), folders.size());
    std::string candidate = folders.substr(start, end - start) + "/" + name;
    // An empty piece is passed over; otherwise it would make the candidate "/" + name, a file in
    // the root folder.
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// What readelf says of a file, in Describe's form; "" when readelf cannot be run.
std::string ReadelfDescription(const std::string& path) {
  testsupport::RunOptions options;
  // The parsing below matches readelf's English labels, which a translated locale would change.
  options.env = {"LC_ALL=C"};
  testsupport::RunResult r =
      testsupport::RunProcess({FindProgram("readelf"), "-h", "-d", "-V", "-W", path}, options);
  // A failed run gives "", which can never equal a Describe text, since that has at least its
  // machine line.
  if (r.exit_status != 0) return "";
  std::string machine, needed, versions;
  bool dynamic = false, in_version_needs = false;
  // Cuts out the value between key and the next space, or the end of the line when no space
  // follows: "File: libc.so.6  Cnt: 3" with key "File: " gives "libc.so.6". A line without the key
  // gives an empty string.
  auto field = [](const std::string& line, const std::string& key) {
    size_t at = line.find(key);
    if (at == std::string::npos) return std::string();
    size_t end = line.find(' ', at + key.size());
    return line.substr(at + key.size(), end == std::string::npos ? end : end - at - key.size());
  };
  // The order of the tests matters. "Version needs section" also begins with "Version ", so it
  // must be tried before the branch that ends the section, or no version would be collected. The
  // flag keeps out the Name lines of the other version sections, such as the versions a library
  // defines itself.
  for (const std::string& line : testsupport::SplitLines(r.out)) {
    if (Contains(line, "Machine:")) {
      // An unknown machine puts the whole line into the result, so the failed comparison shows
      // what readelf said.
      machine = Contains(line, "X86-64") ? "x86-64" : Contains(line, "80386") ? "i386" : line;
    } else if (line.rfind("Dynamic section at offset", 0) == 0) {
      dynamic = true;
    } else if (Contains(line, "(NEEDED)")) {
      size_t open = line.find('['), close = line.rfind(']');
      // The library name stands in square brackets, and the brackets themselves are left out.
      needed += "needed " + line.substr(open + 1, close - open - 1) + "\n";
    } else if (line.rfind("Version needs section", 0) == 0) {
      in_version_needs = true;
    } else if (line.rfind("Version ", 0) == 0 || line.empty()) {
      in_version_needs = false;
    } else if (in_version_needs && Contains(line, "File: ")) {
      // The line of one library is closed only when the next begins, because its versions arrive
      // on lines of their own; the last one is closed after the loop.
      if (!versions.empty()) versions += "\n";
      versions += "versions of " + field(line, "File: ") + ":";
    } else if (in_version_needs && Contains(line, "Name: ")) {
      versions += " " + field(line, "Name: ") + (Contains(line, "WEAK") ? "(weak)" : "");
    }
  }
  if (!versions.empty()) versions += "\n";
  return machine + (dynamic ? " dynamic\n" : " static\n") + needed + versions;
}

// The oldest glibc release a file runs on by what readelf lists, as "GLIBC_<release>": the highest
// GLIBC_<number> version by sort -V, packed relative relocations counting as 2.36.
std::string ReadelfGlibcFloor(const std::string& path) {
  // The path goes in as $0, outside the script text, so the shell does not interpret characters in
  // it. The first sed keeps the version needs section up to its blank line, which leaves out
  // versions that a library such as libc defines itself. After cut drops the six characters of
  // "Name: ", the feature version is rewritten to its release, and the last grep drops names
  // without a number, such as GLIBC_PRIVATE, before sorting.
  testsupport::RunResult r = testsupport::RunProcess(
      {"/bin/sh", "-c",
       "LC_ALL=C readelf -V -W \"$0\" | sed -n '/^Version needs/,/^$/p' | "
       "grep -o 'Name: GLIBC_[0-9A-Z_.]*' | cut -c7- | sed 's/^GLIBC_ABI_DT_RELR$/GLIBC_2.36/' | "
       "grep '^GLIBC_[0-9.]*$' | sort -Vu | tail -n 1",
       path});
  // Takes off the newline that ends the one line tail prints.
  return r.out.empty() ? "" : r.out.substr(0, r.out.size() - 1);
}

// Built from the release and not from floor.version, so that a floor set by GLIBC_ABI_DT_RELR
// reads "GLIBC_2.36", just as the pipeline in ReadelfGlibcFloor rewrites it. Without a floor both
// give "".
std::string FloorOf(const ElfNeeds& needs) {
  GlibcFloor floor = FindGlibcFloor(needs);
  return floor.release.empty() ? "" : "GLIBC_" + FormatRelease(floor.release);
}

bool HaveReadelf() { return !FindProgram("readelf").empty(); }

// Real programs of both classes that this machine has: the launcher and native updater of this
// build (the unit tests are built with them, the packing tool not always), the test binary itself
// (which needs the shared C++ runtime), the system's true and, when the 32-bit C library is
// installed, some of its libraries.
std::vector<std::string> RealPrograms() {
  char self[4096];
  // readlink writes no terminating NUL, so the string is built from the returned length. On
  // failure (-1) the path becomes empty, and the stat in the test that uses the list then fails.
  ssize_t length = readlink("/proc/self/exe", self, sizeof self);
  // These four are listed without a check, so a missing one fails the test instead of shrinking it
  // unnoticed; only the 32-bit libraries below are optional.
  std::vector<std::string> paths = {testsupport::LauncherPath(),
                                    testsupport::BuildDir() + "/tessarin-updater",
                                    std::string(self, length > 0 ? static_cast<size_t>(length) : 0),
                                    "/bin/true"};
  for (const char* path :
       {"/usr/lib32/libc.so.6", "/usr/lib32/libdl.so.2", "/usr/lib/i386-linux-gnu/libc.so.6"}) {
    if (testsupport::PathExists(path)) paths.push_back(path);
  }
  return paths;
}

// The tests of malformed images depend on this shape: two libraries, libm first with one version,
// then libc with three. Adding, removing or reordering entries moves the records that kLibcNeed
// and kLibcFirstVersion point at and changes the counts in the expected messages. The two numbered
// libc versions are out of order and the last is weak, so a round trip also shows that order and
// flag survive.
ElfNeeds SampleNeeds(ElfMachine machine) {
  ElfNeeds needs;
  needs.machine = machine;
  needs.dynamic = true;
  needs.needed = {"libm.so.6", "libc.so.6"};
  needs.version_needs = {
      {"libm.so.6", {{"GLIBC_2.2.5", false}}},
      {"libc.so.6", {{"GLIBC_2.17", false}, {"GLIBC_2.3.4", false}, {"GLIBC_2.34", true}}},
  };
  return needs;
}

TEST(ElfNeeds, ReadsRealProgramsAsReadelfDoes) {
  // Without readelf there is nothing to compare with: the description would be "" and each program
  // would count as a mismatch.
  if (!HaveReadelf()) GTEST_SKIP() << "readelf is not installed";
  for (const std::string& path : RealPrograms()) {
    SCOPED_TRACE(path);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    ElfNeeds needs;
    std::string error;
    // The whole file is passed as the image here; the case of an image shorter than its file is
    // tested separately.
    ASSERT_TRUE(ReadElfNeedsOfFile(path, static_cast<uint64_t>(st.st_size), &needs, &error))
        << error;
    EXPECT_EQ(Describe(needs), ReadelfDescription(path));
    EXPECT_EQ(FloorOf(needs), ReadelfGlibcFloor(path));
  }
}

TEST(ElfNeeds, ReadsA32BitProgramCompiledHere) {
  if (!HaveReadelf()) GTEST_SKIP() << "readelf is not installed";
  testsupport::TempDir dir;
  // The argument count is known only at run time, so the compiler cannot replace the square root
  // by a constant.
  ASSERT_TRUE(testsupport::WriteFile(dir / "main.c",
                                     "#include <math.h>\n#include <stdio.h>\n"
                                     "int main(int c, char** v) { printf(\"%f\", sqrt(c)); "
                                     "return v[0][0]; }\n"));
  std::string compiler = FindProgram("cc");
  if (compiler.empty()) GTEST_SKIP() << "no C compiler";
  testsupport::RunResult cc =
      testsupport::RunProcess({compiler, "-m32", "-O1", dir / "main.c", "-o", dir / "main", "-lm"});
  // A compiler that cannot build for i386 is a property of the machine and not a failure of the
  // reader, so the test is skipped with the compiler's own message.
  if (cc.exit_status != 0) GTEST_SKIP() << "no i386 toolchain: " << cc.err;
  ElfNeeds needs;
  std::string error;
  ASSERT_TRUE(ReadElfNeedsOfFile(dir / "main", ReadFile(dir / "main").size(), &needs, &error))
      << error;
  EXPECT_EQ(needs.machine, ElfMachine::kI386);
  EXPECT_EQ(Describe(needs), ReadelfDescription(dir / "main"));
  EXPECT_EQ(FloorOf(needs), ReadelfGlibcFloor(dir / "main"));
}

TEST(ElfNeeds, ReadsTheImageInFrontOfATailFromItsHeadersOnly) {
  testsupport::TempDir dir;
  const std::string image = ReadFile(testsupport::LauncherPath());
  ASSERT_FALSE(image.empty());
  // A tail that looks like more ELF headers must not be taken for part of the image.
  std::string tail = image.substr(0, 4096) + std::string(1000, '\xff');
  ASSERT_TRUE(testsupport::WriteFile(dir / "wrapped", image + tail));

  ElfNeeds alone, whole, mapped;
  std::string error;
  ASSERT_TRUE(ReadElfNeeds(Bytes(image), &alone, &error)) << error;
  // Nothing tells the reader here where the image ends; it must get the same result by following
  // the offsets in the headers.
  ASSERT_TRUE(ReadElfNeeds(Bytes(image + tail), &whole, &error)) << error;
  // Here the length ends the mapping exactly at the image, so the tail is not even visible to the
  // reader.
  ASSERT_TRUE(ReadElfNeedsOfFile(dir / "wrapped", image.size(), &mapped, &error)) << error;
  EXPECT_EQ(Describe(whole), Describe(alone));
  EXPECT_EQ(Describe(mapped), Describe(alone));
  // Guards the comparisons above, which would prove little if the launcher named no library.
  EXPECT_FALSE(alone.needed.empty());

  // An image length that cuts into the section headers, or one past the end of the file.
  uint64_t table_end = 0;
  if (image[EI_CLASS] == ELFCLASS64) {
    Elf64_Ehdr header;
    memcpy(&header, image.data(), sizeof header);
    // The end of the section header table: its start plus count times entry size. The count is
    // widened first so that the product is computed in 64 bits.
    table_end = header.e_shoff + uint64_t{header.e_shnum} * header.e_shentsize;
  } else {
    Elf32_Ehdr header;
    memcpy(&header, image.data(), sizeof header);
    table_end = header.e_shoff + uint64_t{header.e_shnum} * header.e_shentsize;
  }
  ASSERT_LE(table_end, image.size());
  // Each length meets a different check. 0 is refused as an empty image; table_end - 1 cuts one
  // byte off the last section header, so the table no longer fits; the last is one byte more than
  // the file holds and is refused before mapping.
  for (uint64_t length : {uint64_t{0}, table_end - 1, uint64_t{image.size() + tail.size() + 1}}) {
    // Cleared so that a message left from the round before cannot pass for this one's.
    error.clear();
    EXPECT_FALSE(ReadElfNeedsOfFile(dir / "wrapped", length, &mapped, &error)) << length;
    EXPECT_FALSE(error.empty());
    // mapped still holds the launcher's libraries from the successful read above when the loop
    // begins, so this shows that a failed read empties its output.
    EXPECT_TRUE(mapped.needed.empty());
  }
  // The length plays no part here, since opening the file fails first.
  EXPECT_FALSE(ReadElfNeedsOfFile(dir / "missing", 100, &mapped, &error));
  EXPECT_TRUE(Contains(error, "cannot open")) << error;
}

TEST(ElfNeeds, BuiltImagesOfBothClassesReadBack) {
  // Left at its defaults, this has no dynamic section and no names, which covers the path where
  // the reader finds neither section and still succeeds.
  ElfNeeds static_program;
  ElfNeeds no_versions;
  no_versions.dynamic = true;
  // A name with slashes must come back whole; the reader does not shorten it to its last part.
  no_versions.needed = {"/opt/lib/libfoo.so.1"};
  for (const ElfNeeds& needs : {SampleNeeds(ElfMachine::kX86_64), SampleNeeds(ElfMachine::kI386),
                                static_program, no_versions}) {
    ElfNeeds read;
    std::string error;
    ASSERT_TRUE(ReadElfNeeds(Bytes(BuildElfTestImage(needs).bytes), &read, &error)) << error;
    EXPECT_EQ(Describe(read), Describe(needs));
  }
}

TEST(ElfNeeds, ComparesVersionsNumberByNumber) {
  // order is the exact result expected, -1, 0 or 1, because CompareVersions returns no other
  // values. The row with 4294967295 uses the largest number a part can hold, and a comparison by
  // signed difference would get it wrong.
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"GLIBC_2.2.5", "GLIBC_2.17", -1},  // as text, "2.2.5" sorts after "2.17"
      {"GLIBC_2.17", "GLIBC_2.17.0", 0}, {"GLIBC_2.17", "GLIBC_2.9", 1},
      {"GLIBC_2.3.4", "GLIBC_2.3", 1},   {"GLIBC_3", "GLIBC_2.99", 1},
      {"GLIBC_2.34", "GLIBC_2.34", 0},   {"GLIBC_4294967295", "GLIBC_4294967294.9", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    std::vector<uint32_t> a, b;
    ASSERT_TRUE(ParseVersionName(c.a, "GLIBC_", &a));
    ASSERT_TRUE(ParseVersionName(c.b, "GLIBC_", &b));
    EXPECT_EQ(CompareVersions(a, b), c.order);
    // Swapping the arguments must flip the sign, which also covers a missing number on either
    // side.
    EXPECT_EQ(CompareVersions(b, a), -c.order);
  }
  std::vector<uint32_t> parts;
  ASSERT_TRUE(ParseVersionName("GLIBCXX_3.4.21", "GLIBCXX_", &parts));
  EXPECT_EQ(parts, (std::vector<uint32_t>{3, 4, 21}));
  // Each name breaks one rule: no number at all, a dot at the end, at the start or doubled, a
  // stray letter or sign, another prefix or case, or a number one above UINT32_MAX. In
  // "GLIBC_2..17" the first dot stores 2 and the second finds no digits before it, so parsing
  // stops there.
  for (const char* name :
       {"GLIBC_PRIVATE", "GLIBC_", "GLIBC_2.", "GLIBC_.2", "GLIBC_2..17", "GLIBC_2.17a",
        "GLIBC_4294967296", "GLIBCXX_3.4", "glibc_2.17", "GLIBC_ABI_DT_RELR", "GLIBC_-2"}) {
    EXPECT_FALSE(ParseVersionName(name, "GLIBC_", &parts)) << name;
  }
}

TEST(ElfNeeds, TheGlibcFloorIsTheHighestReleaseRequired) {
  // floor_version is the version name expected to set the floor, and release its number as text.
  // They differ for a feature version: GLIBC_ABI_DT_RELR sets 2.36. An empty release means that no
  // floor was found.
  const struct {
    const char* why;
    std::vector<ElfLibraryVersions> versions;
    const char* floor_version;
    const char* release;
    std::vector<std::string> unknown;
  } cases[] = {
      {"none", {}, "", "", {}},
      {"numbers, not text",
       {{"libc.so.6", {{"GLIBC_2.2.5", false}, {"GLIBC_2.17", false}, {"GLIBC_2.3.4", false}}}},
       "GLIBC_2.17",
       "2.17",
       {}},
      {"across libraries",
       {{"libm.so.6", {{"GLIBC_2.29", false}}}, {"libc.so.6", {{"GLIBC_2.2.5", false}}}},
       "GLIBC_2.29",
       "2.29",
       {}},
      {"a weak version does not stop a start",
       {{"libc.so.6", {{"GLIBC_2.17", false}, {"GLIBC_2.34", true}}}},
       "GLIBC_2.17",
       "2.17",
       {}},
      {"other libraries' versions do not count",
       {{"libstdc++.so.6", {{"GLIBCXX_3.4.30", false}}},
        {"libc.so.6", {{"GLIBC_2.3", false}}},
        {"libz.so.1", {{"ZLIB_1.2.9", false}}}},
       "GLIBC_2.3",
       "2.3",
       {}},
      {"packed relative relocations need the loader of 2.36",
       {{"libc.so.6", {{"GLIBC_ABI_DT_RELR", false}, {"GLIBC_2.34", false}}}},
       "GLIBC_ABI_DT_RELR",
       "2.36",
       {}},
      {"a release number says it more plainly than a feature",
       {{"libc.so.6", {{"GLIBC_ABI_DT_RELR", false}, {"GLIBC_2.36", false}}}},
       "GLIBC_2.36",
       "2.36",
       {}},
      {"private versions are named, not ordered",
       {{"ld-linux.so.2", {{"GLIBC_PRIVATE", false}, {"GLIBC_2.1", false}}}},
       "GLIBC_2.1",
       "2.1",
       {"GLIBC_PRIVATE of ld-linux.so.2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ElfNeeds needs;
    needs.dynamic = true;
    needs.version_needs = c.versions;
    // In the tie case the feature version comes first and sets {2, 36}; GLIBC_2.36 then compares
    // equal but has a number, so it takes over the name while the release stays the same.
    GlibcFloor floor = FindGlibcFloor(needs);
    EXPECT_EQ(floor.version, c.floor_version);
    EXPECT_EQ(FormatRelease(floor.release), c.release);
    EXPECT_EQ(floor.unknown, c.unknown);
  }
}

TEST(ElfNeeds, NamesTheCompilerRuntimeItNeeds) {
  ElfNeeds needs;
  std::string error;
  std::string self = ReadFile("/proc/self/exe");  // the tests link the shared C++ runtime
  ASSERT_TRUE(ReadElfNeeds(Bytes(self), &needs, &error)) << error;
  std::vector<ElfLibraryVersions> runtime = CompilerRuntimeNeeds(needs);
  const ElfLibraryVersions* cxx = nullptr;
  for (const ElfLibraryVersions& library : runtime) {
    if (library.file == "libstdc++.so.6") cxx = &library;
  }
  // Stops the test here when the library is not found, since the lines below dereference the
  // pointer.
  ASSERT_NE(cxx, nullptr);
  ASSERT_FALSE(cxx->versions.empty());
  for (const ElfVersionNeed& version : cxx->versions) {
    EXPECT_TRUE(version.name.rfind("GLIBCXX_", 0) == 0 || version.name.rfind("CXXABI_", 0) == 0)
        << version.name;
  }

  std::string true_program = ReadFile("/bin/true");  // a C program
  ASSERT_TRUE(ReadElfNeeds(Bytes(true_program), &needs, &error)) << error;
  // Reading into the same needs replaces what the test binary left there, so nothing of its C++
  // runtime may show up.
  EXPECT_TRUE(CompilerRuntimeNeeds(needs).empty());

  // Of each family a library keeps the highest version by number, the release it needs.
  needs = ElfNeeds();
  // Libraries are grouped by their full text, so the libgcc_s given here by a path and the one
  // named plainly in the version list stay two entries.
  needs.needed = {"libc.so.6", "/opt/gcc/lib/libgcc_s.so.1", "libstdc++.so.6"};
  needs.version_needs = {
      {"libgcc_s.so.1", {{"GCC_3.0", false}, {"GCC_4.2.0", false}, {"GCC_3.3", false}}},
      {"libc.so.6", {{"GLIBC_2.17", false}}},
      {"libfoo.so.1",
       {{"GLIBCXX_3.4.9", false},
        {"CXXABI_1.3", false},
        {"GLIBCXX_3.4.30", false},
        {"GLIBCXX_3.4.21", false},
        {"CXXABI_FLOAT128", false}}}};
  std::string described;
  for (const ElfLibraryVersions& library : CompilerRuntimeNeeds(needs)) {
    described += library.file + ":";
    for (const ElfVersionNeed& version : library.versions) described += " " + version.name;
    described += "\n";
  }
  // Needed libraries come first, then those that only have versions. For libfoo, GLIBCXX_3.4.30
  // overwrites 3.4.9 in place and so stays ahead of CXXABI_1.3, and the later 3.4.21 is lower and
  // dropped. CXXABI_FLOAT128 has no number to compare and is kept as well. libc.so.6 is absent
  // because GLIBC_ is not one of the three families.
  EXPECT_EQ(described,
            "/opt/gcc/lib/libgcc_s.so.1:\n"
            "libstdc++.so.6:\n"  // needed, though no version is asked of it
            "libgcc_s.so.1: GCC_4.2.0\n"
            "libfoo.so.1: GLIBCXX_3.4.30 CXXABI_1.3 CXXABI_FLOAT128\n");
}

// Field setters that work on images of either class.
enum class Field { kShoff, kShentsize, kShnum, kMachine, kType };
enum class SectionField { kType, kOffset, kSize, kLink, kInfo, kEntsize };

// T sets how many bytes are overwritten, so callers name it explicitly to match the width of the
// field. There is no range check: offset plus the size of T must lie within the string. memcpy is
// used because the position need not be aligned for T.
template <typename T>
void Put(std::string* bytes, uint64_t offset, T value) {
  memcpy(bytes->data() + offset, &value, sizeof value);
}

void SetHeader(ElfTestImage* image, Field field, uint64_t value) {
  // The class is read from the image itself, so a change to the class byte has to come after the
  // field changes.
  bool is64 = image->bytes[EI_CLASS] == ELFCLASS64;
  std::string* b = &image->bytes;
  switch (field) {
    case Field::kShoff:
      // This field is 8 bytes wide in ELF64 and 4 in ELF32; writing 8 into the smaller header
      // would also overwrite the field behind it.
      is64 ? Put<uint64_t>(b, offsetof(Elf64_Ehdr, e_shoff), value)
           : Put<uint32_t>(b, offsetof(Elf32_Ehdr, e_shoff), static_cast<uint32_t>(value));
      break;
    case Field::kShentsize:
      Put<uint16_t>(b, is64 ? offsetof(Elf64_Ehdr, e_shentsize) : offsetof(Elf32_Ehdr, e_shentsize),
                    static_cast<uint16_t>(value));
      break;
    case Field::kShnum:
      Put<uint16_t>(b, is64 ? offsetof(Elf64_Ehdr, e_shnum) : offsetof(Elf32_Ehdr, e_shnum),
                    static_cast<uint16_t>(value));
      break;
    case Field::kMachine:
      // The ELF64 offset serves both classes here and for the type below, because the fields
      // before them have the same sizes in both headers. From the entry address on the layouts
      // part, which is why the other fields choose by class.
      Put<uint16_t>(b, offsetof(Elf64_Ehdr, e_machine), static_cast<uint16_t>(value));
      break;
    case Field::kType:
      Put<uint16_t>(b, offsetof(Elf64_Ehdr, e_type), static_cast<uint16_t>(value));
      break;
  }
}

void SetSection(ElfTestImage* image, int index, SectionField field, uint64_t value) {
  bool is64 = image->bytes[EI_CLASS] == ELFCLASS64;
  std::string* b = &image->bytes;
  // Index 0 is the null section, as in the reader. The stride is 64 bytes for ELF64 and 40 for
  // ELF32, and the index is not checked against the number of sections.
  uint64_t at = image->section_headers + index * (is64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr));
  // For fields that are 32 bits wide in both classes and differ only in their offset.
  auto word = [&](size_t offset64, size_t offset32) {
    Put<uint32_t>(b, at + (is64 ? offset64 : offset32), static_cast<uint32_t>(value));
  };
  // For fields whose width follows the class. A value for an ELF32 image is cut to 32 bits, so it
  // must fit to mean the same in both.
  auto size = [&](size_t offset64, size_t offset32) {
    is64 ? Put<uint64_t>(b, at + offset64, value)
         : Put<uint32_t>(b, at + offset32, static_cast<uint32_t>(value));
  };
  switch (field) {
    case SectionField::kType:
      word(offsetof(Elf64_Shdr, sh_type), offsetof(Elf32_Shdr, sh_type));
      break;
    case SectionField::kLink:
      word(offsetof(Elf64_Shdr, sh_link), offsetof(Elf32_Shdr, sh_link));
      break;
    case SectionField::kInfo:
      word(offsetof(Elf64_Shdr, sh_info), offsetof(Elf32_Shdr, sh_info));
      break;
    case SectionField::kOffset:
      size(offsetof(Elf64_Shdr, sh_offset), offsetof(Elf32_Shdr, sh_offset));
      break;
    case SectionField::kSize:
      size(offsetof(Elf64_Shdr, sh_size), offsetof(Elf32_Shdr, sh_size));
      break;
    case SectionField::kEntsize:
      size(offsetof(Elf64_Shdr, sh_entsize), offsetof(Elf32_Shdr, sh_entsize));
      break;
  }
}

// The version needs records of SampleNeeds: libm's Verneed at 0 with its Vernaux at 16, libc's
// Verneed at 32 with three Vernaux at 48, 64 and 80.
constexpr uint64_t kLibcNeed = 32;
constexpr uint64_t kLibcFirstVersion = 48;

// Runs each kind of damage on an image of either class and expects the message of the check meant
// to catch it, so a case that is refused for another reason fails too.
TEST(ElfNeeds, RefusesMalformedImagesWithAReason) {
  using Change = std::function<void(ElfTestImage*)>;
  // Makes a change that writes one 32-bit field of a version needs record, record being its offset
  // within the section. The Elf64 field offsets hold for both classes because the records have one
  // layout. For example, kLibcFirstVersion + 32 is 80, the last version of libc, whose next link
  // is normally 0.
  auto need_field = [](size_t field, uint64_t record, uint32_t value) -> Change {
    return [=](ElfTestImage* im) {
      Put<uint32_t>(&im->bytes, im->version_needs + record + field, value);
    };
  };
  // message is only a part of the expected text, which lets one row serve both classes where the
  // full text contains a size.
  const struct {
    const char* why;
    Change change;
    const char* message;
  } cases[] = {
      {"not ELF", [](ElfTestImage* im) { im->bytes[0] = 'M'; }, "not an ELF image"},
      {"big-endian", [](ElfTestImage* im) { im->bytes[EI_DATA] = ELFDATA2MSB; }, "little-endian"},
      {"unknown class", [](ElfTestImage* im) { im->bytes[EI_CLASS] = 3; },
       "neither 32- nor 64-bit"},
      {"unknown ident version", [](ElfTestImage* im) { im->bytes[EI_VERSION] = 2; },
       "unknown ELF version"},
      {"another machine (AArch64)", [](ElfTestImage* im) { SetHeader(im, Field::kMachine, 183); },
       "ELF machine 183"},
      {"an object file", [](ElfTestImage* im) { SetHeader(im, Field::kType, ET_REL); },
       "not an executable or shared object"},
      {"stripped of section headers", [](ElfTestImage* im) { SetHeader(im, Field::kShoff, 0); },
       "no section headers"},
      {"section headers past the end",
       [](ElfTestImage* im) { SetHeader(im, Field::kShoff, im->bytes.size() - 8); },
       "outside the image"},
      {"too many section headers", [](ElfTestImage* im) { SetHeader(im, Field::kShnum, 5); },
       "run past the end"},
      {"an odd section header size", [](ElfTestImage* im) { SetHeader(im, Field::kShentsize, 32); },
       "section header size 32"},
      {"a section count in the null section that is 0",
       [](ElfTestImage* im) { SetHeader(im, Field::kShnum, 0); }, "no section headers"},
      {"a huge section count in the null section",
       [](ElfTestImage* im) {
         // A count of 0 sends the reader to the size field of the null section. 1 << 31 still fits
         // the 32-bit field of ELF32 but is far more headers than the image has room for.
         SetHeader(im, Field::kShnum, 0);
         SetSection(im, 0, SectionField::kSize, uint64_t{1} << 31);
       },
       "run past the end"},
      {"dynamic section past the end",
       [](ElfTestImage* im) {
         SetSection(im, kElfTestDynamicSection, SectionField::kSize, 1 << 20);
       },
       "the dynamic section lies outside the image"},
      {"two dynamic sections",
       [](ElfTestImage* im) {
         // The reader notes the sections it wants before it parses one, so the duplicate is
         // reported before the contents are looked at as dynamic entries.
         SetSection(im, kElfTestVersionNeedsSection, SectionField::kType, SHT_DYNAMIC);
       },
       "two dynamic sections"},
      {"dynamic strings out of range",
       [](ElfTestImage* im) { SetSection(im, kElfTestDynamicSection, SectionField::kLink, 9); },
       "links to no string table"},
      {"dynamic strings that are no string table",
       [](ElfTestImage* im) {
         SetSection(im, kElfTestStringsSection, SectionField::kType, SHT_PROGBITS);
       },
       "links to no string table"},
      {"odd dynamic entry size",
       [](ElfTestImage* im) { SetSection(im, kElfTestDynamicSection, SectionField::kEntsize, 12); },
       "entries are not"},
      {"a dynamic section without its end",
       [](ElfTestImage* im) {
         // Cut to two entries, the section has no DT_NULL left, and the reader runs out of entries
         // while looking for it.
         SetSection(
             im, kElfTestDynamicSection, SectionField::kSize,
             2 * (im->bytes[EI_CLASS] == ELFCLASS64 ? sizeof(Elf64_Dyn) : sizeof(Elf32_Dyn)));
       },
       "no end entry"},
      {"a library name past its table",
       [](ElfTestImage* im) {
         // Overwrites the name offset in the first dynamic entry. The value field has the width of
         // the class, hence the two branches.
         bool is64 = im->bytes[EI_CLASS] == ELFCLASS64;
         is64 ? Put<uint64_t>(&im->bytes, im->dynamic + offsetof(Elf64_Dyn, d_un), 1000)
              : Put<uint32_t>(&im->bytes, im->dynamic + offsetof(Elf32_Dyn, d_un), 1000);
       },
       "a needed library's name lies outside its string table"},
      {"an empty library name",
       [](ElfTestImage* im) {
         // Offset 0 of the string table holds its leading NUL, so the name found there has length
         // 0.
         bool is64 = im->bytes[EI_CLASS] == ELFCLASS64;
         is64 ? Put<uint64_t>(&im->bytes, im->dynamic + offsetof(Elf64_Dyn, d_un), 0)
              : Put<uint32_t>(&im->bytes, im->dynamic + offsetof(Elf32_Dyn, d_un), 0);
       },
       "a needed library's name is empty"},
      {"a string table without its last NUL",
       [](ElfTestImage* im) {
         // The table becomes 10 bytes: the leading NUL and the 9 letters of "libm.so.6" without
         // the NUL that ends them. The search for the end then finds nothing within the table.
         SetSection(im, kElfTestStringsSection, SectionField::kSize, strlen("libm.so.6") + 1);
       },
       "runs past its string table"},
      {"two version needs sections",
       [](ElfTestImage* im) {
         SetSection(im, kElfTestStringsSection, SectionField::kType, SHT_GNU_verneed);
       },
       "two version needs sections"},
      {"more libraries counted than chained",
       [](ElfTestImage* im) {
         // The second record has a next link of 0 although a third is promised, and this
         // disagreement is what the reader reports.
         SetSection(im, kElfTestVersionNeedsSection, SectionField::kInfo, 3);
       },
       "do not number 3"},
      {"fewer libraries counted than chained",
       [](ElfTestImage* im) {
         // The opposite case: the first record should be the last by the count, yet it links on to
         // another.
         SetSection(im, kElfTestVersionNeedsSection, SectionField::kInfo, 1);
       },
       "do not number 1"},
      {"no library counted",
       [](ElfTestImage* im) {
         SetSection(im, kElfTestVersionNeedsSection, SectionField::kInfo, 0);
       },
       "lists no library"},
      {"a huge library count",
       [](ElfTestImage* im) {
         // The walk stops at the second record, where the chain ends, so the huge count costs no
         // time.
         SetSection(im, kElfTestVersionNeedsSection, SectionField::kInfo, 0xffffffff);
       },
       "do not number"},
      {"a library chain leading out of the section",
       need_field(offsetof(Elf64_Verneed, vn_next), 0, 0x7ffffff0), "lies outside its section"},
      {"a record version of 2",
       [](ElfTestImage* im) {
         Put<uint16_t>(&im->bytes,
                       im->version_needs + kLibcNeed + offsetof(Elf64_Verneed, vn_version), 2);
       },
       "record version 2"},
      {"more versions counted than chained",
       [](ElfTestImage* im) {
         // The third version of libc ends the chain with a link of 0 while the count asks for a
         // fourth.
         Put<uint16_t>(&im->bytes, im->version_needs + kLibcNeed + offsetof(Elf64_Verneed, vn_cnt),
                       4);
       },
       "the versions of libc.so.6 do not number 4"},
      {"a library with no version",
       [](ElfTestImage* im) {
         // With a count of 0 the version loop does not run at all, so the refusal comes from the
         // check behind it.
         Put<uint16_t>(&im->bytes, im->version_needs + offsetof(Elf64_Verneed, vn_cnt), 0);
       },
       "libm.so.6 is listed with no version"},
      {"a version chain that runs on past its count",
       need_field(offsetof(Elf64_Vernaux, vna_next), kLibcFirstVersion + 32, 16),
       "the versions of libc.so.6 do not number 3"},
      {"versions chained out of the section",
       need_field(offsetof(Elf64_Vernaux, vna_next), kLibcFirstVersion, 0xfffffff0),
       "a version of libc.so.6 lies outside its section"},
      {"a version list out of the section", need_field(offsetof(Elf64_Verneed, vn_aux), 0, 4096),
       "a version of libm.so.6 lies outside"},
      {"a version need's library name past its table",
       need_field(offsetof(Elf64_Verneed, vn_file), 0, 5000),
       "a version need's library name lies outside its string table"},
      {"a version name past its table",
       need_field(offsetof(Elf64_Vernaux, vna_name), kLibcFirstVersion, 0xffffffff),
       "a version name lies outside its string table"},
  };
  for (ElfMachine machine : {ElfMachine::kX86_64, ElfMachine::kI386}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(ElfMachineName(machine)) + ": " + c.why);
      // Built anew for each case, because the change spoils the image.
      ElfTestImage image = BuildElfTestImage(SampleNeeds(machine));
      c.change(&image);
      ElfNeeds needs;
      std::string error;
      EXPECT_FALSE(ReadElfNeeds(Bytes(image.bytes), &needs, &error));
      EXPECT_TRUE(Contains(error, c.message)) << error;
      // Damage in the version needs section is found after the needed libraries were already
      // stored, so this checks that a failure throws away partial results.
      EXPECT_TRUE(needs.needed.empty() && needs.version_needs.empty());
    }
  }
}

TEST(ElfNeeds, RefusesTheWrongMachineForTheClass) {
  // x32 (x86-64 code in ELF32) and i386 code in ELF64 are no launcher of the kit.
  ElfTestImage x32 = BuildElfTestImage(SampleNeeds(ElfMachine::kI386));
  SetHeader(&x32, Field::kMachine, EM_X86_64);
  ElfTestImage wide = BuildElfTestImage(SampleNeeds(ElfMachine::kX86_64));
  SetHeader(&wide, Field::kMachine, EM_386);
  ElfNeeds needs;
  std::string error;
  EXPECT_FALSE(ReadElfNeeds(Bytes(x32.bytes), &needs, &error));
  // The number is the machine given in the header, and the name is the one machine accepted for
  // the image's class.
  EXPECT_EQ(error, "the image is for ELF machine 62, not i386");
  EXPECT_FALSE(ReadElfNeeds(Bytes(wide.bytes), &needs, &error));
  EXPECT_EQ(error, "the image is for ELF machine 3, not x86-64");
}

TEST(ElfNeeds, NamesThatAddUpToTooMuchAreRefused) {
  // Thousands of entries naming one long string: a few kilobytes of image, gigabytes of copies.
  ElfNeeds needs;
  needs.dynamic = true;
  // 2000 names of 4000 bytes make 8,000,000, above the limit of 4,194,304. The first 1048 names
  // take 4,192,000 bytes and leave 2304, so the next one is refused.
  needs.needed.assign(2000, std::string(4000, 'x'));
  ElfNeeds read;
  std::string error;
  EXPECT_FALSE(ReadElfNeeds(Bytes(BuildElfTestImage(needs).bytes), &read, &error));
  EXPECT_TRUE(Contains(error, "names too much")) << error;
  // One byte over the limit for a single name: the reader looks for the NUL in the first 4097
  // bytes and finds only letters.
  needs.needed.assign(1, std::string(4097, 'x'));
  EXPECT_FALSE(ReadElfNeeds(Bytes(BuildElfTestImage(needs).bytes), &read, &error));
  EXPECT_TRUE(Contains(error, "too long")) << error;
  // The longest name accepted: its NUL is the 4097th byte, the last one searched.
  needs.needed.assign(1, std::string(4096, 'x'));
  EXPECT_TRUE(ReadElfNeeds(Bytes(BuildElfTestImage(needs).bytes), &read, &error)) << error;
}

// Every image cut short of its end loses its section headers or part of a section.
TEST(ElfNeeds, EveryCutOfAnImageFailsCleanly) {
  std::vector<std::string> images = {BuildElfTestImage(SampleNeeds(ElfMachine::kX86_64)).bytes,
                                     BuildElfTestImage(SampleNeeds(ElfMachine::kI386)).bytes,
                                     ReadFile("/bin/true")};
  for (const std::string& image : images) {
    ASSERT_FALSE(image.empty());
    // The full length is left out, since the uncut image is valid. Lengths below 16 fail as no ELF
    // image, those up to the size of the ELF header as too short, and longer ones in the checks of
    // the section headers or sections.
    for (size_t length = 0; length < image.size(); ++length) {
      ElfNeeds needs;
      std::string error;
      // An assertion and not an expectation, so the first bad cut ends the test instead of
      // printing a failure for thousands of lengths.
      ASSERT_FALSE(ReadElfNeeds(Bytes(image).first(length), &needs, &error)) << length;
      ASSERT_FALSE(error.empty()) << length;
    }
  }
}

// A changed byte anywhere in what the reader looks at gives a reading or a reason, never a crash
// (the sanitizer build checks every access); the tail behind the image never matters.
TEST(ElfNeeds, ChangedBytesGiveAReadingOrAReason) {
  // Each image comes with the byte ranges to change, given as start and end, the end not included.
  std::vector<std::pair<std::string, std::vector<std::pair<uint64_t, uint64_t>>>> images;
  for (ElfMachine machine : {ElfMachine::kX86_64, ElfMachine::kI386}) {
    std::string bytes = BuildElfTestImage(SampleNeeds(machine)).bytes;
    images.push_back({bytes, {{0, bytes.size()}}});
  }
  // The system's true: its ELF header and section header table.
  std::string real = ReadFile("/bin/true");
  Elf64_Ehdr header;
  ASSERT_GE(real.size(), sizeof header);
  memcpy(&header, real.data(), sizeof header);
  // Of the real program only the two tables are changed, which keeps the number of reads small for
  // a file of this size.
  images.push_back(
      {real,
       {{0, sizeof header},
        {header.e_shoff, header.e_shoff + uint64_t{header.e_shnum} * sizeof(Elf64_Shdr)}}});
  int read = 0, refused = 0;
  for (const auto& [original, ranges] : images) {
    std::string image = original;
    for (const auto& [from, to] : ranges) {
      for (uint64_t at = from; at < to && at < image.size(); ++at) {
        // Adds 1, flips the top bit, or subtracts 1 (0xff modulo 256): a byte of 0x02 becomes
        // 0x03, 0x82 and 0x01. Each value is computed from the original byte, so the changes do
        // not add up.
        for (int delta : {1, 0x80, 0xff}) {
          image[at] = static_cast<char>(original[at] + delta);
          ElfNeeds needs;
          std::string error;
          if (ReadElfNeeds(Bytes(image), &needs, &error)) {
            ++read;
          } else {
            ++refused;
            ASSERT_FALSE(error.empty()) << at;
          }
        }
        // Put back before moving on, so that exactly one byte differs from the original at a time.
        image[at] = original[at];
      }
    }
  }
  // Both counts must be above 0; otherwise the loops would have tried only one of the two
  // outcomes, or nothing.
  EXPECT_GT(refused, 0);
  EXPECT_GT(read, 0);  // padding and fields the reader does not use
}

}  // namespace
