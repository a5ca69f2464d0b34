// Writes the seed corpora of the fuzz targets from files the packing side really makes: wrapper
// tails and Params regions from the tail writer, archives (signed, nested, compressed) from the
// archive writer, launch and LSO files from the launch file writer, PNGs from libpng, update
// metadata and key rotation statements from the publishing side, ELF images from this machine's
// programs and libraries.
// Usage: make_seeds <folder>; makes <folder>/<target>/ for each target, and archive_key.hex, the
// public key the signed archive seeds verify against.
#include <dirent.h>
#include <png.h>
#include <sys/stat.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/archive_fixtures.h"
#include "archive_writer.h"
#include "archive_record.h"
#include "elf_needs.h"
#include "support/elf_test_image.h"
#include "launch_file_writer.h"
#include "updater/check_record.h"
#include "signing.h"
#include "tail/markers.h"
#include "support/tail_fixtures.h"
#include "tail_writer.h"
#include "update_files.h"

namespace {

// Set once by main before the first seed function runs; Write and ArchiveSeeds build their paths
// from it, so nothing may call them earlier.
std::string out_root;

// Makes at most two folder levels, out_root and the target's own, so the parent of out_root has to
// exist. The mkdir results are not looked at: an existing folder is the normal case on a second
// run, and a folder that could not be made shows up as the fopen failure below. A seed of the same
// name is overwritten, empty bytes give an empty file, and name must hold no slash.
void Write(const std::string& target, const std::string& name, const std::string& bytes) {
  std::string folder = out_root + "/" + target;
  mkdir(out_root.c_str(), 0755);
  mkdir(folder.c_str(), 0755);
  std::string path = folder + "/" + name;
  FILE* file = fopen(path.c_str(), "wbe");
  if (file == nullptr || fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    perror(path.c_str());
    exit(1);
  }
  fclose(file);
}

// Packs three bytes at a time into 24 bits and cuts them into four 6-bit indices. A last group of
// one or two bytes is filled up with zero bits and '='. Example: "ab" gives v = 0x616200, the
// indices 24, 22 and 8, then padding, so "YWI=".
std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to uint8_t matters where char is signed: a byte such as 0xff would otherwise widen
    // to a negative number and set bits that belong to the other bytes of the group.
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// Write callback that MakePng gives to libpng. The io pointer is MakePng's output string, so the
// picture grows there piece by piece in the order libpng emits it.
void AppendPng(png_structp png, png_bytep bytes, png_size_t count) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(bytes), count);
}

// A small picture of the given PNG colour type and bit depth, with a gradient in it.
std::string MakePng(int width, int height, int colour_type, int bit_depth, bool interlaced,
                    bool transparency) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point, so the calls that follow need no checks
  // of their own. A failure gives an empty string instead of a half-written picture.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return "";
  }
  png_set_write_fn(png, &out, AppendPng, nullptr);
  png_set_IHDR(png, info, width, height, bit_depth, colour_type,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (colour_type == PNG_COLOR_TYPE_PALETTE) {
    // Four entries, so a pixel may hold only the indices 0 to 3; the masks used on the row bytes
    // below keep to that.
    png_color palette[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    png_set_PLTE(png, info, palette, 4);
    if (transparency) {
      // Covers the first two palette entries only; PNG treats entries without an alpha value as
      // opaque.
      png_byte alpha[2] = {0, 128};
      png_set_tRNS(png, info, alpha, 2, nullptr);
    }
  } else if (transparency) {
    // Without a palette, tRNS names one transparent colour instead of a list of alpha values. PNG
    // forbids the chunk for colour types that have an alpha channel, so callers must not combine
    // those with transparency.
    png_color_16 key{};
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  png_write_info(png, info);
  int channels = colour_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                 : colour_type == PNG_COLOR_TYPE_RGB     ? 3
                 : colour_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                            : 1;
  // Rounds up to whole bytes, since pixels below 8 bits share a byte: 7 pixels of a 2-bit palette
  // take 14 bits, and (14 + 7) / 8 gives 2 bytes.
  size_t row_bytes = (static_cast<size_t>(width) * channels * bit_depth + 7) / 8;
  std::vector<png_byte> row(row_bytes);
  // One pass for a plain picture, seven for Adam7. With this handling on, libpng picks the pixels
  // of each pass itself, so every pass must be fed all rows at full width. The row content depends
  // only on i and y and is therefore the same in each pass.
  int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < height; ++y) {
      for (size_t i = 0; i < row_bytes; ++i) row[i] = static_cast<png_byte>((i * 7 + y * 13) & 0xff);
      if (colour_type == PNG_COLOR_TYPE_PALETTE) {
        // At 8 bits a byte is one index and the mask 3 leaves 0 to 3. At 2 bits a byte holds four
        // indices and 0x55 clears the upper bit of each, leaving 0 or 1: the byte 7 becomes 5, the
        // indices 0, 0, 1, 1. A 4-bit palette would need another mask, as 0x55 lets the indices 4
        // and 5 through.
        for (size_t i = 0; i < row_bytes; ++i) row[i] &= bit_depth == 8 ? 3 : 0x55;
      }
      png_write_row(png, row.data());
    }
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Feeds two targets from the same values: once with the bare static fields, once with the optional
// fields filled in and a folder and a file entry appended directly behind them.
void TailSeeds() {
  StaticFieldValues plain = tailtest::PlainLauncherFields();
  Write("tail", "plain", EncodeStaticFields(plain));
  StaticFieldValues keyed = plain;
  keyed.public_key = tailtest::kTestPublicKeyHex;
  keyed.update_url = "D";
  keyed.silent_parameter = "-silent";
  keyed.repair_parameter = "-repair";
  keyed.reinstall_parameter = "-reinstall";
  keyed.skip_system_jre = "1";
  keyed.required_java_version = "11";
  TailEntry splash{TailEntry::kFile, "nativesplash.png", "not really a png", ""};
  TailEntry folder{TailEntry::kFolder, "lib", "", ""};
  Write("tail", "keyed_with_entries",
        EncodeStaticFields(keyed) + EncodeTailEntry(folder) + EncodeTailEntry(splash));
  // The entry point's reading of the install type takes the same bytes.
  Write("install_type", "plain", EncodeStaticFields(plain));
  // Changed only after the "tail" seed has been encoded, so that seed keeps the install type of
  // the plain fields.
  keyed.install_type = "perm_all";
  Write("install_type", "all_users_with_entries",
        EncodeStaticFields(keyed) + EncodeTailEntry(folder) + EncodeTailEntry(splash));
}

// The numbers in the entry names repeat gu_version (5) and jre_version (8); change them together.
// The two seeds differ in that "offline" ends with the jre archive, while "with_folder" has none
// and starts with a folder entry.
void WrapperLayoutSeeds() {
  StaticFieldValues fields = tailtest::PlainLauncherFields();
  fields.app_version = "3";
  fields.jre_version = "8";
  fields.gu_version = "5";
  std::string entries =
      EncodeTailEntry({TailEntry::kFile, "nativesplash.png", "png bytes", ""}) +
      EncodeTailEntry({TailEntry::kFile, "cacerts", "", ""}) +
      EncodeTailEntry({TailEntry::kFile, "Tessarin-Tessarin-5-archive.p2.l2", "archive", ""}) +
      EncodeTailEntry({TailEntry::kFile, "Tessarin-Tessarin-version.txt", "5", ""});
  Write("wrapper_layout", "offline",
        EncodeStaticFields(fields) + entries +
            EncodeTailEntry({TailEntry::kFile, "Tessarin-jre-8-archive.p2.l2", "jre", ""}));
  Write("wrapper_layout", "with_folder",
        EncodeStaticFields(fields) + EncodeTailEntry({TailEntry::kFolder, "lib", "", ""}) +
            entries);
}

void ParamsSeeds() {
  // Builds the unpadded form: the number of pairs in decimal, then each name and value, every item
  // closed by a NUL. One pair custom=value gives "1", "custom" and "value" with their NULs, 15
  // bytes; no pairs give "0" and a NUL. The NUL has to be added as a char, because the string
  // literal "\0" would append nothing.
  auto raw = [](const std::vector<ParamPair>& pairs) {
    std::string out = std::to_string(pairs.size()) + '\0';
    for (const ParamPair& p : pairs) out += p.name + '\0' + p.value + '\0';
    return out;
  };
  Write("params", "empty", raw({}));
  Write("params", "all_known",
        raw({{"update_url", "http://127.0.0.1:8080/updates"},
             {"match_versions", "true"},
             {"wrapper_autotest", "false"},
             {"show_no_ui", "true"},
             {"repair", "true"},
             {"reinstall", "false"},
             {"splash_buffer", "12"},
             {"jre_name", "jre17"},
             {"custom", "value"}}));
  Write("params", "splash_image",
        raw({{"splash_image", Base64(MakePng(4, 3, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false))}}));
  std::string region;
  std::string error;
  if (EncodeParamsRegion({{"update_url", "http://127.0.0.1/"}}, &region, &error)) {
    // Keeps at most the first 4096 bytes of the region, so the seed stays small; substr simply
    // returns the whole region if it is shorter.
    Write("params", "padded_region", region.substr(0, 4096));
  }
}

// Builds three archives and writes each under two leading mode bytes, then one seed of bare
// entries under mode 0. The inner archive has to be built before the nested one that carries it.
void ArchiveSeeds() {
  using testsupport::BuildArchive;
  std::string plain = BuildArchive([](ArchiveWriter& w) {
    std::string error;
    (void)w.AddFolder("bin", &error);
    (void)w.AddFile("bin/tool", "#!/bin/sh\necho hello\n", &error);
    (void)w.AddFile("lib/deep/data.txt", std::string(300, 'x'), &error);
    (void)w.AddFile("empty", "", &error);
    (void)w.AddPacked("lib/classes.jar", "packed bytes", &error);
  });
  std::string inner = BuildArchive([](ArchiveWriter& w) {
    std::string error;
    (void)w.AddFile("inner/readme", "nested archive entry", &error);
  });
  // The inner archive is compressed and stored as an ordinary file entry. The entry behind it
  // gives the reader something to go on with once the nested archive has ended.
  std::string nested = BuildArchive([&inner](ArchiveWriter& w) {
    std::string error;
    (void)w.AddFile("lib/inner.p2.l2", testsupport::CompressAlone(inner), &error);
    (void)w.AddFile("after", "after the nested archive", &error);
  });
  std::string unsigned_archive = BuildArchive(
      [](ArchiveWriter& w) {
        std::string error;
        (void)w.AddFile("a/b/c", "unsigned", &error);
      },
      false);
  for (char mode : {'\1', '\2'}) {
    std::string tag = mode == '\1' ? "_nokey" : "_key";
    // The mode is a separate first byte of the input, so the same archive bytes serve for both
    // modes and the name tag tells the two seeds apart.
    Write("archive", "plain" + tag, std::string(1, mode) + plain);
    Write("archive", "nested" + tag, std::string(1, mode) + nested);
    Write("archive", "unsigned" + tag, std::string(1, mode) + unsigned_archive);
  }
  TailEntry file{TailEntry::kFile, "TessarinLaunch", "launch", ""};
  TailEntry folder{TailEntry::kFolder, "lib", "", ""};
  TailEntry packed{TailEntry::kPacked, "lib/rt.jar", "packed", ""};
  TailEntry compressed{TailEntry::kFile, "updater.p2.l2", testsupport::CompressAlone(plain), ""};
  // Four encoded entries follow one another with no archive built around them; the last one holds
  // the whole compressed "plain" archive as its content.
  Write("archive", "single_entries",
        std::string(1, '\0') + EncodeTailEntry(folder) + EncodeTailEntry(file) +
            EncodeTailEntry(packed) + EncodeTailEntry(compressed));

  std::string hex;
  std::string error;
  if (ExportPublicKeyHex(testsupport::TestSigningKey(), &hex, &error)) {
    // Goes into out_root itself rather than a target's folder, so that it is not taken as a seed.
    // The folder exists by now, because the Write calls above made it. If the export or the open
    // fails, the seeds are still kept and the run goes on.
    FILE* key = fopen((out_root + "/archive_key.hex").c_str(), "wbe");
    if (key != nullptr) {
      fputs(hex.c_str(), key);
      fclose(key);
    }
  }
}

// The launch_file target picks the reader by whether the first byte is even or odd: the seeds use
// 0 for a launch file and 1 for an LSO file, and the rest becomes the file's content.
void LaunchSeeds() {
  LaunchFileSpec simple;
  simple.main_class = "com.example.Updater";
  simple.app_name = "Example";
  simple.class_path = {"updater.jar"};
  Write("launch_file", "simple", std::string(1, '\0') + EncodeLaunchFile(simple));
  LaunchFileSpec full = simple;
  full.class_on_update = "com.example.OnUpdate";
  full.jvm_mem = 512;
  full.jvm_stack = 64;
  full.class_path = {"a.jar", "b.jar", "lib/c.jar"};
  full.compatibility_class = "com.example.Compat";
  full.post_install_class = "com.example.Post";
  full.pre_uninstall_class = "com.example.Pre";
  full.must_fork = true;
  // The same filled-in spec is encoded once per version, so the five seeds differ only in what the
  // version changes.
  for (long version = 2; version <= 6; ++version) {
    full.version = version;
    Write("launch_file", "full_v" + std::to_string(version),
          std::string(1, '\0') + EncodeLaunchFile(full));
  }
  Write("launch_file", "lso", std::string(1, '\1') + EncodeLsoFile({"-Xmx512m", "-Dkey=value"}));
  Write("launch_file", "lso_empty", std::string(1, '\1') + EncodeLsoFile({}));
}

// The first byte is built apart from the text on purpose: in a single literal the escape \x08
// would go on to swallow the hex digits that follow it.
void CodecSeeds() {
  Write("codec", "key_hex", std::string(1, '\xff') + tailtest::kTestPublicKeyHex);
  Write("codec", "odd_hex", std::string(1, '\x08') + "0a1B2c3");
  Write("codec", "base64", std::string(1, '\x10') + Base64("splash image bytes"));
  // Two bytes give "YWI=" with one padding sign, whereas the 18 bytes of the seed above divide
  // evenly by three and need none.
  Write("codec", "base64_padded", std::string(1, '\x10') + Base64("ab"));
}

// The line ending varies (a newline, none, a carriage return with a newline), and the last seed
// holds a whole folder name with the number in the middle of it.
void VersionSeeds() {
  Write("version_file", "plain", "17.0.2\n");
  Write("version_file", "number", "1700");
  Write("version_file", "crlf", "42\r\n");
  Write("version_file", "folder_name", "Tessarin-jre-17-complete");
}

void DescriptorSeeds() {
  Write("component_descriptor", "application",
        "# application\nformat=1\nmain_class=hello.Hello\nclass_path=hello.jar\n"
        "class_path=lib/dep.jar\njvm_option=-Xmx256m\nexecutable=bin/helper.sh\n");
  Write("component_descriptor", "updater",
        "format=1\nexecutable=tessarin-updater\nmenu_entry=1\nmenu_name=Hello Demo\n"
        "menu_icon=TessarinIcon.png\n");
  // Only the paths are in the seed; the text alone cannot make any of them a link.
  Write("component_descriptor", "links",
        "format=1\nexecutable=bin/link\nexecutable=up/outside\nexecutable=keep\n");
  // Has a key that none of the other seeds use, an empty line and a comment that is not at the
  // top.
  Write("component_descriptor", "unknown_key", "format=1\nnew_key=value\n\n# note\n");
}

// The files the native updater reads back: a launch properties file as the launcher writes it,
// a check record as the updater writes it, a last-known-good record and a version file.
void UpdaterFileSeeds() {
  std::string properties;
  // Names and values alternate, so fields have to be added or removed in pairs.
  for (const char* field :
       {"tsdyna_jre_name", "jre", "tsdyna_update_check_interval", "60", "tsstat_update_url", "D",
        "tsdyna_update_url", "http://127.0.0.1:8080/app", "tsstat_app_name", "Hello Demo",
        "tsstat_tssig_public_key", "3082", "tsstat_install_type", "perm_user", "tsstat_app_dir",
        "/home/u/.Tessarin/Tessarin-Hello Demo/Tessarin-Tessarin-5-complete", "tsstat_jre_name",
        "jre", "tsstat_show_no_ui", "\x04"}) {
    // The NUL goes between fields, not after the last one. Testing for an empty string finds the
    // first field only because that field is not empty itself.
    if (!properties.empty()) properties.push_back('\0');
    properties += field;
  }
  Write("updater_files", "launch_properties", properties);
  CheckRecord record;
  record.url = "http://127.0.0.1:8080/Tessarin-App-version.txt";
  record.checked_at = 1765843200;
  // The inner quotes are part of the value, since HTTP sends an ETag in quotes.
  record.etag = "\"6b21dd0a-2\"";
  record.last_modified = "Wed, 16 Dec 2026 00:36:26 GMT";
  record.version = "7";
  Write("updater_files", "check_record", FormatCheckRecord(record));
  // Times here are in milliseconds, while checked_at above is in seconds: 1765843200000 is the
  // same moment as 1765843200.
  Write("updater_files", "marks", "good 3 1765843200000 started\nbad 4 1765843200001 threw\n");
  Write("updater_files", "version", "7\n");
}

// Signed files as publish and rotate-key make them, signed by the test key (the key the target
// checks metadata against) and another key of the tests.
void SignedFileSeeds() {
  UpdateMetadata m;
  m.component = "Hello Demo";
  m.version = "7";
  // Derived from component and version, so set those two first.
  m.archive = ArchiveFileName(m.component, m.version);
  m.size = 123456;
  m.sha256 = std::string(64, 'a');
  m.signed_at = 1735689600;
  // 30 days in seconds, 2592000, which puts the expiry at 1738281600.
  m.expires_at = m.signed_at + 30 * 24 * 3600;
  std::string text, error;
  if (MakeMetadataFile(m, testsupport::TestSigningKey(), &text, &error)) {
    Write("signed_files", "metadata", std::string(1, '\0') + text);
  }
  std::string hex;
  if (ExportPublicKeyHex(testsupport::OtherTestSigningKey(1), &hex, &error)) {
    // The only change from the first metadata seed; the signature still comes from the test key,
    // not from the key named here.
    m.archive_key = hex;
    if (MakeMetadataFile(m, testsupport::TestSigningKey(), &text, &error)) {
      Write("signed_files", "metadata_archive_key", std::string(1, '\0') + text);
    }
    Write("signed_files", "key", std::string(1, '\2') + hex);
  }
  if (MakeRotationFile(1, testsupport::TestSigningKey(), testsupport::OtherTestSigningKey(1),
                       m.signed_at, &text, &error)) {
    Write("signed_files", "rotation", std::string(1, '\1') + text);
  }
}

void PngSeeds() {
  struct Shape {
    const char* name;
    int colour_type, bit_depth;
    bool interlaced, transparency;
  } shapes[] = {
      {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false},
      {"rgba16_interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 16, true, false},
      {"rgb8_trns", PNG_COLOR_TYPE_RGB, 8, false, true},
      {"grey1", PNG_COLOR_TYPE_GRAY, 1, false, false},
      {"grey_alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, true, false},
      {"palette2_trns", PNG_COLOR_TYPE_PALETTE, 2, false, true},
      {"palette8", PNG_COLOR_TYPE_PALETTE, 8, true, false},
  };
  for (const Shape& s : shapes) {
    // A width of 7 makes rows below 8 bits end inside a byte: 7 of 8 bits for "grey1", 14 of 16
    // for "palette2_trns".
    Write("png", s.name, MakePng(7, 5, s.colour_type, s.bit_depth, s.interlaced, s.transparency));
  }
  Write("icon_png", "square48", MakePng(48, 48, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false));
  // Not square, so the choice of a hicolor folder also meets a picture whose width and height
  // differ.
  Write("icon_png", "wide", MakePng(70, 20, PNG_COLOR_TYPE_PALETTE, 8, true, false));
}

// ELF images for the needs reader. scripts/fuzz.sh caps inputs at 32 KiB, and a program keeps its
// section headers at its end, so a larger program is cut short of them: real programs come as
// small libraries taken whole, and as bigger programs' needs written into a small image.
void ElfNeedsSeeds() {
  ElfNeeds cxx;
  cxx.dynamic = true;
  cxx.needed = {"libstdc++.so.6", "libm.so.6", "libgcc_s.so.1", "libc.so.6"};
  cxx.version_needs = {
      {"libgcc_s.so.1", {{"GCC_3.0", false}}},
      {"libstdc++.so.6", {{"CXXABI_1.3", false}, {"GLIBCXX_3.4.21", false}}},
      {"libc.so.6", {{"GLIBC_2.2.5", false}, {"GLIBC_2.17", false}, {"GLIBC_2.34", true}}}};
  Write("elf_needs", "cxx_x86_64", BuildElfTestImage(cxx).bytes);
  ElfNeeds old32;
  old32.machine = ElfMachine::kI386;
  old32.dynamic = true;
  old32.needed = {"libc.so.6", "ld-linux.so.2"};
  old32.version_needs = {{"ld-linux.so.2", {{"GLIBC_PRIVATE", false}, {"GLIBC_2.3", false}}},
                         {"libc.so.6", {{"GLIBC_ABI_DT_RELR", false}, {"GLIBC_2.1.3", false}}}};
  Write("elf_needs", "private_i386", BuildElfTestImage(old32).bytes);
  // Default needs, with neither the dynamic flag nor any library set.
  Write("elf_needs", "static", BuildElfTestImage(ElfNeeds()).bytes);

  ElfNeeds needs;
  std::string error;
  // A path that is absent or cannot be read as ELF is skipped, so the number of seeds depends on
  // the machine. /proc/self/exe is this program itself.
  for (const char* path : {"/bin/true", "/proc/self/exe", "/usr/lib32/libc.so.6"}) {
    struct stat st;
    // stat follows links, which /proc/self/exe needs: lstat would describe the link and not the
    // program behind it.
    if (stat(path, &st) == 0 &&
        ReadElfNeedsOfFile(path, static_cast<uint64_t>(st.st_size), &needs, &error)) {
      std::string name = path;
      // A seed name must be a single path component: "/bin/true" becomes "_bin_true" and the seed
      // "needs_of_bin_true".
      std::replace(name.begin(), name.end(), '/', '_');
      Write("elf_needs", "needs_of" + name, BuildElfTestImage(needs).bytes);
    }
  }

  // Up to three small libraries of each class that have version needs, in name order (links left
  // out, so that no library is taken twice).
  int taken[2] = {0, 0};
  for (const char* folder :
       {"/usr/lib/x86_64-linux-gnu", "/usr/lib32", "/usr/lib/i386-linux-gnu"}) {
    std::vector<std::string> names;
    // A folder this machine lacks leaves names empty, and the loop below then does nothing.
    if (DIR* dir = opendir(folder)) {
      while (dirent* entry = readdir(dir)) names.push_back(entry->d_name);
      closedir(dir);
    }
    // readdir promises no order; sorting makes the same set of libraries give the same choice on
    // each run.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      std::string path = std::string(folder) + "/" + name;
      struct stat st;
      // The order of the tests matters: lstat has to fill st before its mode and size are read,
      // and the needs reader has to succeed before version_needs and machine are looked at. The
      // size limit of 32768 is the 32 KiB input cap, so a library that passes fits whole.
      if (name.find(".so") == std::string::npos || lstat(path.c_str(), &st) != 0 ||
          !S_ISREG(st.st_mode) || st.st_size == 0 || st.st_size > 32768 ||
          !ReadElfNeedsOfFile(path, static_cast<uint64_t>(st.st_size), &needs, &error) ||
          needs.version_needs.empty() || taken[needs.machine == ElfMachine::kI386] >= 3) {
        continue;
      }
      // The comparison serves as the index: 1 for i386, 0 for anything else. The counts run on
      // across the folders, so the two 32-bit folders together give at most three libraries.
      ++taken[needs.machine == ElfMachine::kI386];
      FILE* file = fopen(path.c_str(), "rbe");
      std::string bytes(static_cast<size_t>(st.st_size), '\0');
      // The size comes from the earlier lstat; if fewer bytes can be read now, no seed is written.
      if (file != nullptr && fread(bytes.data(), 1, bytes.size(), file) == bytes.size()) {
        Write("elf_needs", "lib_" + name, bytes);
      }
      if (file != nullptr) fclose(file);
    }
  }
}

// The second record changes only the component and its archive name, and brings in a component
// name with a space; everything else carries over from the first. The sizes are 50 MiB for the
// archive and 150 MiB for its contents.
void ArchiveRecordSeeds() {
  ArchiveRecord record;
  record.component = "jre";
  record.archive = "Tessarin-jre-8-archive.p2.l2";
  record.archive_size = 52428800;
  record.archive_sha256 = std::string(64, 'a');
  record.contents_size = 157286400;
  record.contents_sha256 = std::string(64, '0');
  record.key = std::string(64, 'f');
  record.compression = "lzma_alone 5d 8388608 preset 6 form 1";
  Write("archive_record", "jre", EncodeArchiveRecord(record));
  record.component = "Pack Test";
  record.archive = "Tessarin-Pack Test-3-archive.p2.l2";
  Write("archive_record", "app", EncodeArchiveRecord(record));
}

}  // namespace

// Returns 2 for wrong usage, while a seed that cannot be written ends the program with 1 from
// inside Write. The seed functions do not depend on one another, so their order is free once
// out_root is set. Files already in the folders under other names stay there.
int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  out_root = argv[1];
  TailSeeds();
  ParamsSeeds();
  WrapperLayoutSeeds();
  ArchiveSeeds();
  LaunchSeeds();
  CodecSeeds();
  VersionSeeds();
  DescriptorSeeds();
  UpdaterFileSeeds();
  SignedFileSeeds();
  PngSeeds();
  ElfNeedsSeeds();
  ArchiveRecordSeeds();
  return 0;
}
