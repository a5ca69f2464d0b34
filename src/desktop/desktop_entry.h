// The desktop menu entry's text and names, as the freedesktop Desktop Entry and Icon Theme
// conventions want them: a stable desktop file id derived from the application's name, the
// escaping of the entry's values and of its Exec command, the hicolor folder an icon of a given
// size belongs in, and the size of a PNG icon. Pure functions (the PNG one reads only the bytes it
// is given); any thread.
#pragma once

#include <string>
#include <vector>

#include "desktop/desktop_values.h"

// The desktop file id for an application name, without ".desktop": "tessarin." followed by the
// name with every byte other than an ASCII letter or digit written as "_" and two hex digits
// ("Hello Demo" -> "tessarin.Hello_20Demo"). The mapping never gives two names one id, and the
// id is a valid D-Bus well-known name (no element starts with a digit, only [A-Za-z0-9_]). A
// name whose id would exceed 200 bytes gets "tessarin.app_<SHA-256 of the name in hex>" instead.
// The icon is installed under the same name.
std::string DesktopFileId(const std::string& app_name);

// The SHA-256 digest of text in lower-case hex.
std::string Sha256Hex(const std::string& text);

// The key that names, in an entry we wrote, the master folder it starts: the uninstaller removes
// only an entry that names its own master folder.
inline constexpr char kMasterFolderKey[] = "X-Tessarin-Master-Folder";
// The key that lists, in an entry we wrote, the folders the installs made for the entry and its
// icon, relative to the user's home: the uninstall removes these (and no others) when they are
// left empty.
inline constexpr char kMadeFoldersKey[] = "X-Tessarin-Made-Folders";
// The desktop action that uninstalls.
inline constexpr char kUninstallActionName[] = "uninstall";

struct DesktopEntrySpec {
  std::string name;           // display name, UTF-8 (invalid bytes become U+FFFD)
  std::string launcher_path;  // the installed launcher (absolute)
  std::string icon_name;      // icon theme name, "" for none
  std::string master_folder;
  std::string start_switch;      // put after the launcher path when starting, "-s"
  std::string uninstall_switch;  // the launcher's uninstall switch
  MenuDetails details;           // categories, comment, keywords, MIME types, window class
  std::vector<std::string> made_folders;  // relative to the user's home (kMadeFoldersKey)
};

// The entry's text. False (with *error) when a value cannot be written into one: a control
// character in the launcher path or the master folder (a line break would end the value). A
// detail that fails its check in desktop_values.h is left out, said in *left_out (when given):
// categories that fail give "Categories=Utility;", MIME types that fail give no MimeType and no
// field code in Exec, a comment equal to the name is left out as the validator wants.
[[nodiscard]] bool DesktopEntryText(const DesktopEntrySpec& spec, std::string* text,
                                    std::string* error, std::string* left_out = nullptr);

// The folders an entry's text records under kMadeFoldersKey in its main group: plain relative
// paths only (no empty, "." or ".." part, no control character); anything else is dropped.
std::vector<std::string> MadeFoldersOfEntry(const std::string& text);

// A value of type string or localestring: "\" as "\\", tab, line feed and carriage return as
// "\t", "\n", "\r".
std::string EscapeDesktopValue(const std::string& value);
// One argument of an Exec command: always in double quotes, with '"', '`', '$' and '\' escaped by
// a backslash, and '%' doubled (field codes); the result still needs EscapeDesktopValue.
std::string QuoteExecArgument(const std::string& argument);
// Text as valid UTF-8: malformed sequences replaced by U+FFFD, control characters by blanks.
std::string CleanDisplayText(const std::string& text);
// True for well-formed UTF-8 (no overlong forms, surrogates or values beyond U+10FFFF).
bool IsUtf8Text(const std::string& text);

// The hicolor size folders ("48x48") that the theme lists for application icons, smallest first.
extern const int kHicolorIconSizes[];
extern const int kHicolorIconSizeCount;
// The hicolor size folder an icon of width x height goes into: the largest listed size not above
// its larger side (its own size when listed), the smallest listed size for a smaller icon;
// toolkits scale an icon to the size they need anyway.
std::string HicolorSizeFolder(int width, int height);

// Width and height of a PNG image from its header, read by libpng. False (with *error) for bytes
// that are no PNG, a damaged header or a size over 4096 pixels.
[[nodiscard]] bool ReadPngSize(const std::string& bytes, int* width, int* height,
                               std::string* error);
