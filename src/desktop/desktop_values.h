// What a vendor may give the desktop menu entry beyond its name and icon: categories, a comment,
// keywords, the MIME types it opens and the window class that ties the entry to the application's
// windows, with the checks each must pass. The packing tool refuses a value that fails them, so
// that every entry it leads to passes desktop-file-validate; the installers check once more and
// leave out what fails (a descriptor written by some other tool). Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

// The entry's optional keys. Empty members are left out of the entry (no categories: the entry
// gets "Categories=Utility;", as before these settings existed).
struct MenuDetails {
  std::vector<std::string> categories;  // freedesktop registered categories, or "X-..." ones
  std::string comment;                  // a tooltip line
  std::vector<std::string> keywords;    // extra words a menu search finds the entry by
  std::vector<std::string> mime_types;  // "type/subtype": the entry opens such files
  std::string wm_class;                 // StartupWMClass: the windows' WM_CLASS
};

// The longest window class accepted.
inline constexpr size_t kMaxWmClassBytes = 200;

// A ';'-separated list as a build configuration writes it ("Development; IDE;"): each item
// trimmed of blanks and tabs, empty items dropped.
std::vector<std::string> SplitMenuList(const std::string& text);

// Each check returns "" when the value is fine, else one sentence saying why not, naming the
// value. what names the setting in that sentence ("comment", "keyword").
//
// Text a menu shows: not empty, UTF-8, no control character (a line break would end the entry's
// line and start a key of its own).
std::string CheckMenuText(const char* what, const std::string& value);
// Categories as desktop-file-validate accepts them: registered ones or "X-" followed by letters,
// digits, "-" and "_"; none twice; none that is reserved for one desktop (it would need
// OnlyShowIn) or deprecated; "Audio" and "Video" only together with "AudioVideo".
std::string CheckMenuCategories(const std::vector<std::string>& categories);
// MIME types "type/subtype": a media type the validator knows (application, audio, chemical,
// font, image, inode, message, model, text, video, x-content, x-scheme-handler) and a subtype of
// RFC 6838 characters (a letter or digit, then letters, digits and !#$&^_.+-), none twice.
std::string CheckMimeTypes(const std::vector<std::string>& mime_types);
// A window class: 1 to kMaxWmClassBytes of letters, digits, "-" and "_".
std::string CheckWmClass(const std::string& wm_class);

// The class the JDK's X11 toolkit gives the windows of a program started as "java ... main_class":
// the class name with every "." as "-" ("hello.Hello" -> "hello-Hello"); "" when that is no
// window class CheckWmClass accepts (a nested or non-ASCII class name, a very long one).
std::string WmClassOfMainClass(const std::string& main_class);

// The field code the entry's Exec ends in, so that a file manager can hand it what it opens: "%U"
// (URLs) when a type is "x-scheme-handler/...", "%F" (local files) when there are types, ""
// without any.
std::string ExecFieldCode(const std::vector<std::string>& mime_types);

// A list value as desktop menu entries write one: each item escaped as a string
// value, ";" inside an item as "\;", and every item followed by ";".
std::string MenuListValue(const std::vector<std::string>& items);
// The items of such a value; false for a value that is not one (an unknown escape, a missing
// final ";").
[[nodiscard]] bool ParseMenuListValue(const std::string& value, std::vector<std::string>* items);
