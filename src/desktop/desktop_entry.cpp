/*
 * Builds the text of a freedesktop menu entry from an application's name, paths and menu details,
 * and reads the recorded folders back out of such a text. DesktopEntryText is the centre: it
 * refuses control characters in the two paths, filters the details through CheckedDetails, then
 * writes the main group and the uninstall action's group, quoting and escaping on the way.
 * MadeFoldersOfEntry applies the same folder test on reading that the writer applied. The
 * functions for the file id, the icon's size folder and the PNG header stand apart and can be
 * called in any order.
 */
#include "desktop/desktop_entry.h"

#include <png.h>
#include <tomcrypt.h>

#include <csetjmp>
#include <cstring>

#include "layout/component_descriptor.h"
#include "trust/trust_key.h"

namespace {

constexpr char kIdPrefix[] = "tessarin.";
// Well below the 255 bytes of a D-Bus name and of a file name (".desktop", ".png" and a
// temporary suffix are added to it).
constexpr size_t kMaxIdBytes = 200;
constexpr int kMaxIconSide = 4096;

// Compares the ranges itself, so the result does not depend on the locale as isalnum's would.
bool IsAsciiAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string Sha256Hex(const std::string& text) {
  // register_hash gives back the existing index when SHA-256 is already registered, so repeated
  // calls do not fill libtomcrypt's table.
  int index = register_hash(&sha256_desc);
  unsigned char digest[32];
  unsigned long length = sizeof digest;
  if (index < 0 || hash_memory(index, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size(), digest, &length) != CRYPT_OK) {
    return "0";
  }
  return EncodeHexLower(digest, length);
}

namespace {

bool HasControlCharacter(const std::string& text) {
  // The unsigned type matters: as a signed char, a UTF-8 byte from 0x80 up would be negative and
  // pass for a control character.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Length of the well-formed UTF-8 sequence at text[i], or 0.
size_t Utf8SequenceLength(const std::string& text, size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  size_t length;
  uint32_t value;
  if (c < 0x80) return 1;
  // The first byte fixes the length. 0xc0 and 0xc1 could only begin overlong forms, and 0xf5 and
  // above lie beyond U+10FFFF, so they get 0 like a stray continuation byte. Example: c3 a9 gives
  // 0x03, then (0x03 << 6) | 0x29 = 0xe9.
  if (c >= 0xc2 && c <= 0xdf) {
    length = 2;
    value = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    length = 3;
    value = c & 0x0f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    length = 4;
    value = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is malformed; testing that first keeps text[i + k]
  // in range.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xc0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3f);
  }
  // Overlong forms, surrogates and values beyond U+10FFFF are malformed.
  if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10ffff)) ||
      (value >= 0xd800 && value <= 0xdfff)) {
    return 0;
  }
  return length;
}

}  // namespace

std::string DesktopFileId(const std::string& app_name) {
  std::string element;
  for (unsigned char c : app_name) {
    if (IsAsciiAlnum(c)) {
      element.push_back(static_cast<char>(c));
    } else {
      element += "_" + EncodeHexLower(&c, 1);
    }
  }
  // A D-Bus name element must not start with a digit (nor be empty).
  if (element.empty() || (element[0] >= '0' && element[0] <= '9')) element.insert(0, "_");
  // sizeof counts the terminating null, hence the - 1: the prefix takes 9 bytes and leaves 191 for
  // the element. The escaped length counts, so 64 blanks (192 bytes) are already too long. The
  // digest is taken of the unescaped name.
  if (sizeof kIdPrefix - 1 + element.size() > kMaxIdBytes) {
    return std::string(kIdPrefix) + "app_" + Sha256Hex(app_name);
  }
  return kIdPrefix + element;
}

// One pass over the input, so a backslash added here is not escaped again. A ";" stays as it is,
// which is why list values go through MenuListValue instead.
std::string EscapeDesktopValue(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Example: a$b becomes "a\$b" here, and EscapeDesktopValue then doubles the backslash for the
// file. The order matters, because a reader undoes the value escaping first and the quoting
// second.
std::string QuoteExecArgument(const std::string& argument) {
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  return out + "\"";
}

bool IsUtf8Text(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string CleanDisplayText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      // Steps on by a single byte, so decoding resumes at the next one: the three bytes of an
      // encoded surrogate give three replacement characters.
      out += "\xef\xbf\xbd";
      ++i;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (length == 1 && (c < 0x20 || c == 0x7f)) {
      out.push_back(' ');
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

namespace {

// The details that pass their checks; each one left out is named in *left_out.
MenuDetails CheckedDetails(const MenuDetails& given, const std::string& name,
                           std::string* left_out) {
  MenuDetails kept;
  // Reasons are joined with "; ", and a null left_out drops them without changing what is kept.
  auto leave_out = [&](const std::string& why) {
    if (left_out != nullptr) *left_out += (left_out->empty() ? "" : "; ") + why + "; left out";
  };
  // The checks return an empty string for a pass and the reason otherwise. Categories are judged
  // as a list, so a failing one drops them all; the MIME types below are treated the same way.
  if (std::string why = CheckMenuCategories(given.categories); why.empty()) {
    kept.categories = given.categories;
  } else {
    leave_out(why);
  }
  // An empty comment means none was given, so it is not reported as left out.
  if (!given.comment.empty()) {
    if (std::string why = CheckMenuText("comment", given.comment); !why.empty()) {
      leave_out(why);
    } else if (given.comment == name) {
      leave_out("the comment is the entry's name");  // the validator warns of that
    } else {
      kept.comment = given.comment;
    }
  }
  // Keywords are judged one by one: a bad one does not cost the others their place.
  for (const std::string& keyword : given.keywords) {
    if (std::string why = CheckMenuText("keyword", keyword); why.empty()) {
      kept.keywords.push_back(keyword);
    } else {
      leave_out(why);
    }
  }
  if (std::string why = CheckMimeTypes(given.mime_types); why.empty()) {
    kept.mime_types = given.mime_types;
  } else {
    leave_out(why);
  }
  if (!given.wm_class.empty()) {
    if (std::string why = CheckWmClass(given.wm_class); why.empty()) {
      kept.wm_class = given.wm_class;
    } else {
      leave_out(why);
    }
  }
  return kept;
}

// Used on writing and again on reading, so a text from elsewhere cannot bring in a path such as
// "../escape".
bool IsRecordableFolder(const std::string& relative) {
  return IsPlainRelativePath(relative) && !HasControlCharacter(relative);
}

}  // namespace

bool DesktopEntryText(const DesktopEntrySpec& spec, std::string* text, std::string* error,
                      std::string* left_out) {
  // The paths are refused rather than cleaned, since a cleaned path would name a different place.
  // *text is not touched on this way out.
  for (const std::string* value : {&spec.launcher_path, &spec.master_folder}) {
    if (HasControlCharacter(*value)) {
      *error = "a control character in " + CleanDisplayText(*value);
      return false;
    }
  }
  std::string name = CleanDisplayText(spec.name);
  if (name.empty()) name = "Application";
  const MenuDetails details = CheckedDetails(spec.details, name, left_out);
  const std::string launcher = QuoteExecArgument(spec.launcher_path);
  // The launcher hands every argument but its own switches on to the application, so the files
  // or URLs a file manager puts in place of the field code reach it.
  std::string exec = launcher + " " + spec.start_switch;
  // Works from the checked types, so a rejected list leaves neither a MimeType key nor a field
  // code.
  if (const std::string code = ExecFieldCode(details.mime_types); !code.empty()) {
    exec += " " + code;
  }
  std::string out;
  out += "[Desktop Entry]\n";
  out += "Type=Application\n";
  out += "Version=1.4\n";
  out += "Name=" + EscapeDesktopValue(name) + "\n";
  if (!details.comment.empty()) out += "Comment=" + EscapeDesktopValue(details.comment) + "\n";
  // EscapeDesktopValue leaves the field code as it is; the launcher path's own "%" is doubled.
  out += "Exec=" + EscapeDesktopValue(exec) + "\n";
  // Without the launcher the entry is hidden rather than one that fails.
  out += "TryExec=" + EscapeDesktopValue(spec.launcher_path) + "\n";
  if (!spec.icon_name.empty()) out += "Icon=" + EscapeDesktopValue(spec.icon_name) + "\n";
  out += "Terminal=false\n";
  out +=
      "Categories=" +
      (details.categories.empty() ? std::string("Utility;") : MenuListValue(details.categories)) +
      "\n";
  if (!details.keywords.empty()) out += "Keywords=" + MenuListValue(details.keywords) + "\n";
  if (!details.mime_types.empty()) out += "MimeType=" + MenuListValue(details.mime_types) + "\n";
  // Written without escaping; a value gets here only after passing CheckWmClass.
  if (!details.wm_class.empty()) out += "StartupWMClass=" + details.wm_class + "\n";
  out += std::string("Actions=") + kUninstallActionName + ";\n";
  out += std::string(kMasterFolderKey) + "=" + EscapeDesktopValue(spec.master_folder) + "\n";
  std::vector<std::string> made;
  for (const std::string& folder : spec.made_folders) {
    if (IsRecordableFolder(folder)) made.push_back(folder);
  }
  if (!made.empty()) out += std::string(kMadeFoldersKey) + "=" + MenuListValue(made) + "\n";
  out += "\n";
  out += std::string("[Desktop Action ") + kUninstallActionName + "]\n";
  out += "Name=Uninstall\n";
  // Starts from launcher and not from exec, so the uninstall action carries no field code.
  out += "Exec=" +
         EscapeDesktopValue(launcher + " " + spec.start_switch + " " + spec.uninstall_switch) +
         "\n";
  *text = out;
  return true;
}

std::vector<std::string> MadeFoldersOfEntry(const std::string& text) {
  const std::string key = std::string(kMadeFoldersKey) + "=";
  std::vector<std::string> folders;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // Only the main group's: an action's group starts at the next group header.
    if (!line.empty() && line[0] == '[' && line != "[Desktop Entry]") break;
    if (line.compare(0, key.size(), key) != 0) continue;
    std::vector<std::string> items;
    // A list that cannot be parsed counts as no record at all, while a single unsuitable folder
    // below is merely skipped.
    if (!ParseMenuListValue(line.substr(key.size()), &items)) return {};
    for (const std::string& item : items) {
      if (IsRecordableFolder(item)) folders.push_back(item);
    }
    return folders;
  }
  return folders;
}

const int kHicolorIconSizes[] = {16, 22, 24, 32, 36, 48, 64, 72, 96, 128, 192, 256, 512};
const int kHicolorIconSizeCount = sizeof kHicolorIconSizes / sizeof kHicolorIconSizes[0];

std::string HicolorSizeFolder(int width, int height) {
  int side = width > height ? width : height;
  // Starting from the smallest size covers icons below 16. The loop needs the table in ascending
  // order: the last size that fits is then the largest, so 50 gives 48.
  int chosen = kHicolorIconSizes[0];
  for (int size : kHicolorIconSizes) {
    if (size <= side) chosen = size;
  }
  return std::to_string(chosen) + "x" + std::to_string(chosen);
}

namespace {

// A read position in a string owned by the caller. offset never passes the string's size, which
// keeps the subtraction in ReadFromString from wrapping.
struct PngInput {
  const std::string* bytes;
  size_t offset;
};

void ReadFromString(png_structp png, png_bytep out, png_size_t count) {
  auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
  // png_error does not return; it jumps back to the setjmp in ReadPngSize, so the copy below runs
  // only with enough bytes left.
  if (input->bytes->size() - input->offset < count) png_error(png, "the file ends early");
  memcpy(out, input->bytes->data() + input->offset, count);
  input->offset += count;
}

// Swallows libpng's warnings only; errors still go to its default handler, which makes the jump.
void KeepQuiet(png_structp, png_const_charp) {}

}  // namespace

bool ReadPngSize(const std::string& bytes, int* width, int* height, std::string* error) {
  if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0) {
    *error = "not a PNG image";
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, KeepQuiet);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // One test covers both failures, since info is also null when png could not be created.
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    *error = "out of memory";
    return false;
  }
  // Starts at 0 because the signature check above consumed nothing; libpng reads the signature
  // again itself.
  PngInput input{&bytes, 0};
  // Locals changed after setjmp must be volatile to be read after a longjmp; these are not read.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    *error = "a damaged PNG header";
    return false;
  }
  png_set_read_fn(png, &input, ReadFromString);
  // Must precede png_read_info, which enforces the limits on width and height when it meets the
  // header.
  png_set_user_limits(png, kMaxIconSide, kMaxIconSide);
  // Reads the chunks ahead of the image data without decoding pixels. An error jumps away here, so
  // *width and *height are set only on success.
  png_read_info(png, info);
  *width = static_cast<int>(png_get_image_width(png, info));
  *height = static_cast<int>(png_get_image_height(png, info));
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}
