/*
 * Turns a component's settings into descriptor text and refuses values that would not survive a
 * line-based file. EncodeComponentDescriptor appends the lines to a local string in a fixed order,
 * through helpers that check a value before adding it. Two checks wait until the text is whole:
 * that it is UTF-8 and that it is within the size limit. The caller's text is assigned only after
 * both, so a refusal leaves it as it was.
 */
#include "descriptor_writer.h"

#include <cstdint>

#include "archive_writer.h"
#include "desktop/desktop_values.h"

namespace {

// The explicit length 3 is needed: without it the search set would end before the NUL, and a NUL
// in a value would go unnoticed.
bool HasLineBreakOrNul(const std::string& value) {
  return value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Well-formed UTF-8 (no overlong forms, surrogates or code points beyond U+10FFFF): readers take
// the descriptor as UTF-8 text, and a Java reader could not even name a file otherwise.
bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length;
    uint32_t code;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // The two-byte range starts at C2 because C0 and C1 could only encode values below 0x80,
      // which are overlong forms of ASCII.
      length = 2;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    // Each continuation byte adds six bits: E2 82 AC starts as 0x02, becomes 0x82 and ends as
    // 0x20AC, the euro sign.
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 would decode to 0, ED A0 80 to the
    // surrogate 0xD800 and F4 90 80 80 to 0x110000.
    if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (length == 4 && (code < 0x10000 || code > 0x10FFFF))) {
      return false;
    }
    i += length;
  }
  return true;
}

// The loop variable is unsigned because, where char is signed, UTF-8 bytes from 0x80 up would be
// negative and so count as below 0x20.
bool HasControlCharacter(const std::string& value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// A binary class name: Java identifiers joined by "."; the characters are left to the JVM, but
// nothing that could never be one (blanks, "/", ";", "[", empty parts).
bool IsClassName(const std::string& name) {
  if (name.empty() || name.front() == '.' || name.back() == '.' ||
      name.find("..") != std::string::npos) {
    return false;
  }
  // Refusing everything up to the blank also covers CR, LF and NUL, so main_class needs no
  // separate line break check.
  for (unsigned char c : name) {
    if (c <= ' ' || c == 0x7f || c == '/' || c == ';' || c == '[' || c == '\\') return false;
  }
  return true;
}

// Appends only after the path has passed. The key opens the error message, so the vendor sees
// which setting is meant.
bool AddPath(const char* key, const std::string& path, std::string* text, std::string* error) {
  std::string why;
  if (!CheckEntryPath(path, &why) || HasLineBreakOrNul(path)) {
    *error = std::string(key) + " \"" + path +
             "\" must be a relative path without empty, \".\" or \"..\" parts or line breaks";
    return false;
  }
  *text += std::string(key) + "=" + path + "\n";
  return true;
}

// The menu entry's details, each checked as the installer checks it: a value it would leave out
// is refused here, where the vendor can mend it.
bool AddMenuDetails(const ComponentDescriptor& d, std::string* text, std::string* error) {
  // why stays empty while the checks pass, so the first failure is the one reported, and no line
  // is added before all of them have passed.
  std::string why = CheckMenuCategories(d.menu_categories);
  if (why.empty() && !d.menu_comment.empty()) why = CheckMenuText("comment", d.menu_comment);
  for (const std::string& keyword : d.menu_keywords) {
    if (why.empty()) why = CheckMenuText("keyword", keyword);
  }
  if (why.empty()) why = CheckMimeTypes(d.menu_mime_types);
  if (why.empty() && !d.menu_wm_class.empty()) why = CheckWmClass(d.menu_wm_class);
  if (!why.empty()) {
    *error = "the menu entry: " + why;
    return false;
  }
  for (const std::string& category : d.menu_categories) *text += "menu_category=" + category + "\n";
  if (!d.menu_comment.empty()) *text += "menu_comment=" + d.menu_comment + "\n";
  for (const std::string& keyword : d.menu_keywords) *text += "menu_keyword=" + keyword + "\n";
  for (const std::string& type : d.menu_mime_types) *text += "menu_mime_type=" + type + "\n";
  if (!d.menu_wm_class.empty()) *text += "menu_wm_class=" + d.menu_wm_class + "\n";
  return true;
}

}  // namespace

bool EncodeComponentDescriptor(const ComponentDescriptor& d, std::string* text,
                               std::string* error) {
  std::string out = "# written by tessarin-pack; read by the installers and the updater\n";
  out += std::string("format=") + kDescriptorFormat + "\n";
  if (!d.main_class.empty()) {
    if (!IsClassName(d.main_class)) {
      *error = "main_class \"" + d.main_class + "\" is not a Java class name such as hello.Hello";
      return false;
    }
    out += "main_class=" + d.main_class + "\n";
  }
  for (const std::string& entry : d.class_path) {
    if (!AddPath("class_path", entry, &out, error)) return false;
  }
  for (const std::string& option : d.jvm_options) {
    if (option.empty() || HasLineBreakOrNul(option)) {
      *error = "jvm_option \"" + option + "\" must not be empty or hold a line break or NUL";
      return false;
    }
    out += "jvm_option=" + option + "\n";
  }
  if (!d.wm_class.empty()) {
    if (std::string why = CheckWmClass(d.wm_class); !why.empty()) {
      *error = "wm_class: " + why;
      return false;
    }
    out += "wm_class=" + d.wm_class + "\n";
  }
  // menu_entry has three states: unset writes no line, which keeps it distinct from an explicit 0
  // or 1.
  if (d.menu_entry) out += std::string("menu_entry=") + (*d.menu_entry ? "1" : "0") + "\n";
  if (!d.menu_name.empty()) {
    // The name ends up in a desktop entry, where a control character has no place.
    if (HasControlCharacter(d.menu_name)) {
      *error = "menu_name \"" + d.menu_name + "\" must not hold control characters";
      return false;
    }
    out += "menu_name=" + d.menu_name + "\n";
  }
  if (!d.menu_icon.empty() && !AddPath("menu_icon", d.menu_icon, &out, error)) return false;
  if (!AddMenuDetails(d, &out, error)) return false;
  for (const std::string& path : d.executables) {
    if (!AddPath("executable", path, &out, error)) return false;
  }
  // Runs over the whole text, so values that had no encoding check of their own, such as JVM
  // options, are covered too.
  if (!IsUtf8(out)) {
    *error = "the component descriptor's values must be UTF-8 text (a file name or setting is "
             "not)";
    return false;
  }
  if (out.size() > kMaxDescriptorBytes) {
    *error = "the component descriptor would exceed " + std::to_string(kMaxDescriptorBytes) +
             " bytes (too many executable files)";
    return false;
  }
  *text = std::move(out);
  return true;
}
