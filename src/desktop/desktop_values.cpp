/*
 * Checks the optional values of a desktop menu entry and converts its lists between text and
 * items. SplitMenuList reads the loose form a person writes, where a backslash means nothing
 * special; MenuListValue and ParseMenuListValue write and read the entry's own form, where it
 * escapes. The checks look at the items one by one, then at the list as a whole, and stop at the
 * first problem, so a caller learns of one at a time. The constant tables are the only data shared
 * between calls.
 */
#include "desktop/desktop_values.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "desktop/desktop_entry.h"

namespace {

// The registered categories of the freedesktop menu conventions that desktop-file-validate
// (0.26) accepts without a word: the main ones and the additional ones. An additional category
// without a fitting main one only earns a hint (the entry lands in a catch-all menu), so it is
// let through.
constexpr const char* kRegisteredCategories[] = {
    // Main categories.
    "AudioVideo", "Audio", "Video", "Development", "Education", "Game", "Graphics", "Network",
    "Office", "Science", "Settings", "System", "Utility",
    // Additional categories.
    "Building", "Debugger", "IDE", "GUIDesigner", "Profiling", "RevisionControl", "Translation",
    "Calendar", "ContactManagement", "Database", "Dictionary", "Chart", "Email", "Finance",
    "FlowChart", "PDA", "ProjectManagement", "Presentation", "Spreadsheet", "WordProcessor",
    "2DGraphics", "VectorGraphics", "RasterGraphics", "3DGraphics", "Scanning", "OCR",
    "Photography", "Publishing", "Viewer", "TextTools", "DesktopSettings", "HardwareSettings",
    "Printing", "PackageManager", "Dialup", "InstantMessaging", "Chat", "IRCClient", "Feed",
    "FileTransfer", "HamRadio", "News", "P2P", "RemoteAccess", "Telephony", "TelephonyTools",
    "VideoConference", "WebBrowser", "WebDevelopment", "Midi", "Mixer", "Sequencer", "Tuner", "TV",
    "AudioVideoEditing", "Player", "Recorder", "DiscBurning", "ActionGame", "AdventureGame",
    "ArcadeGame", "BoardGame", "BlocksGame", "CardGame", "KidsGame", "LogicGame", "RolePlaying",
    "Shooter", "Simulation", "SportsGame", "StrategyGame", "Art", "Construction", "Music",
    "Languages", "ArtificialIntelligence", "Astronomy", "Biology", "Chemistry", "ComputerScience",
    "DataVisualization", "Economy", "Electricity", "Geography", "Geology", "Geoscience", "History",
    "Humanities", "ImageProcessing", "Literature", "Maps", "Math", "NumericalAnalysis",
    "MedicalSoftware", "Physics", "Robotics", "Spirituality", "Sports", "ParallelComputing",
    "Amusement", "Archiving", "Compression", "Electronics", "Emulator", "Engineering", "FileTools",
    "FileManager", "TerminalEmulator", "Filesystem", "Monitor", "Security", "Accessibility",
    "Calculator", "Clock", "TextEditor", "Documentation", "Adult", "Core", "KDE", "GNOME", "XFCE",
    "GTK", "Qt", "Motif", "Java", "ConsoleOnly"};
// Registered, but refused by the validator in an entry without OnlyShowIn, which ours never has.
constexpr const char* kReservedCategories[] = {"Screensaver", "TrayIcon", "Applet", "Shell"};
// Registered once, now deprecated: the validator warns.
constexpr const char* kDeprecatedCategories[] = {"Application", "Applications"};
// Media types the validator takes without a word ("multipart" and "x-..." ones draw a warning).
constexpr const char* kMediaTypes[] = {"application", "audio", "chemical",  "font",
                                       "image",       "inode", "message",   "model",
                                       "text",        "video", "x-content", "x-scheme-handler"};
// The final slash is part of the prefix, so only a whole media type matches. The array also holds
// a terminating NUL, which is why ExecFieldCode compares sizeof minus 1 characters.
constexpr char kSchemeHandler[] = "x-scheme-handler/";
// RFC 6838: a restricted name is at most 127 characters.
constexpr size_t kMaxMimeNameBytes = 127;

// N is deduced from the table passed in, so a table can grow without a count to keep in step. The
// comparison is exact and case-sensitive: "development" does not match "Development".
template <size_t N>
bool Listed(const char* const (&names)[N], const std::string& name) {
  for (const char* listed : names) {
    if (name == listed) return true;
  }
  return false;
}

// Spelled out as ranges so that the locale has no say, as it would with isalnum. A byte of a
// multi-byte UTF-8 character falls outside all three ranges, whether char is signed or not.
bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Shared by the "X-" categories and the window class, so widening it loosens both checks.
bool IsNameCharacter(char c) { return IsAsciiAlnum(c) || c == '-' || c == '_'; }

// An RFC 6838 restricted name (a MIME subtype).
bool IsRestrictedName(const std::string& name) {
  // The empty test has to come before name[0] is looked at. The first character is held to a
  // letter or digit, so "+xml" fails although "+" is allowed further on.
  if (name.empty() || name.size() > kMaxMimeNameBytes || !IsAsciiAlnum(name[0])) return false;
  for (char c : name) {
    if (!IsAsciiAlnum(c) && strchr("!#$&^_.+-", c) == nullptr) return false;
  }
  return true;
}

// The checks quote values they have just refused, control characters included, so the text goes
// through CleanDisplayText before it lands in a message.
std::string Quoted(const std::string& value) { return "\"" + CleanDisplayText(value) + "\""; }

// The first item given twice, or "".
std::string Repeated(const std::vector<std::string>& items) {
  std::set<std::string> seen;
  for (const std::string& item : items) {
    // insert reports false in second when the item is already in the set. For a, b, b, a the
    // answer is b, the first item to come round again. An empty item could not be told from "no
    // repeat"; both callers have refused empty items by then.
    if (!seen.insert(item).second) return item;
  }
  return "";
}

}  // namespace

std::vector<std::string> SplitMenuList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  // The bound is "<=" so that a start equal to the size still gives one last, empty item, which is
  // then dropped. With "a;" the first pass takes "a" and sets start to 2, the second finds nothing
  // and sets it to 3, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(start, end - start);
    const size_t first = item.find_first_not_of(" \t");
    // Only the ends are trimmed: " text editor " becomes "text editor" with its inner blank kept.
    // An item of nothing but blanks has no first character and is skipped.
    if (first != std::string::npos) {
      items.push_back(item.substr(first, item.find_last_not_of(" \t") - first + 1));
    }
    start = end + 1;
  }
  return items;
}

std::string CheckMenuText(const char* what, const std::string& value) {
  if (value.empty()) return std::string("the ") + what + " is empty";
  // The bytes must be unsigned: with a signed char every byte from 0x80 up would be negative,
  // hence below 0x20, and any accented letter would be refused as a control character.
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) {
      return std::string("the ") + what + " " + Quoted(value) +
             " holds a control character (a line break or tab has no place in a menu entry)";
    }
  }
  if (!IsUtf8Text(value)) return std::string("the ") + what + " " + Quoted(value) + " is not UTF-8";
  return "";
}

std::string CheckMenuCategories(const std::vector<std::string>& categories) {
  for (const std::string& category : categories) {
    // A registered name is done here; the tests below only decide which reason a refused one gets,
    // or whether it is an "X-" name.
    if (Listed(kRegisteredCategories, category)) continue;
    if (Listed(kReservedCategories, category)) {
      return "the category " + Quoted(category) +
             " is reserved for one desktop's own programs (it needs OnlyShowIn)";
    }
    if (Listed(kDeprecatedCategories, category)) {
      return "the category " + Quoted(category) + " is deprecated; leave it out";
    }
    // The size test refuses a bare "X-", for which all_of would be true because there is nothing
    // left to look at.
    bool own = category.size() > 2 && category.compare(0, 2, "X-") == 0 &&
               std::all_of(category.begin() + 2, category.end(), IsNameCharacter);
    if (!own) {
      return "the category " + Quoted(category) +
             " is not a registered one (such as Development, Office, Utility); a category of "
             "your own starts with \"X-\" followed by letters, digits, \"-\" or \"_\"";
    }
  }
  if (std::string twice = Repeated(categories); !twice.empty()) {
    return "the category " + Quoted(twice) + " is given twice";
  }
  // This rule concerns the list as a whole, not one item, and the order of the items does not
  // matter: "Audio" may stand before "AudioVideo".
  const bool audio_video =
      std::find(categories.begin(), categories.end(), "AudioVideo") != categories.end();
  for (const char* needs_audio_video : {"Audio", "Video"}) {
    if (!audio_video &&
        std::find(categories.begin(), categories.end(), needs_audio_video) != categories.end()) {
      return std::string("the category \"") + needs_audio_video +
             "\" goes only together with \"AudioVideo\"";
    }
  }
  return "";
}

std::string CheckMimeTypes(const std::vector<std::string>& mime_types) {
  for (const std::string& type : mime_types) {
    const size_t slash = type.find('/');
    const std::string media = type.substr(0, slash);
    // The order of the tests matters: without a slash, slash + 1 would wrap to 0 and the whole
    // text would be taken for a subtype. The split is at the first slash, so "text/plain/x" has
    // the subtype "plain/x", which fails on its second slash.
    if (slash == std::string::npos || !Listed(kMediaTypes, media) ||
        !IsRestrictedName(type.substr(slash + 1))) {
      return "the MIME type " + Quoted(type) +
             " is not a type/subtype such as text/plain or x-scheme-handler/myapp (media types: "
             "application, audio, chemical, font, image, inode, message, model, text, video, "
             "x-content, x-scheme-handler)";
    }
  }
  if (std::string twice = Repeated(mime_types); !twice.empty()) {
    return "the MIME type " + Quoted(twice) + " is given twice";
  }
  return "";
}

std::string CheckWmClass(const std::string& wm_class) {
  if (wm_class.empty() || wm_class.size() > kMaxWmClassBytes) {
    return "the window class must be 1 to " + std::to_string(kMaxWmClassBytes) + " characters";
  }
  for (char c : wm_class) {
    // IsNameCharacter would refuse a dot too; testing for it first gives the more helpful message,
    // since a Java class name is a likely thing to enter here.
    if (c == '.') {
      return "the window class " + Quoted(wm_class) +
             " holds a \".\", which the JDK's X11 toolkit turns into \"-\" in the window's "
             "class: write \"-\" instead";
    }
    if (!IsNameCharacter(c)) {
      return "the window class " + Quoted(wm_class) +
             " may hold only letters, digits, \"-\" and \"_\"";
    }
  }
  return "";
}

std::string WmClassOfMainClass(const std::string& main_class) {
  std::string wm_class = main_class;
  // Has to run before the check, which refuses dots. Other characters stay as they are, so the "$"
  // of a nested class still makes the check fail.
  std::replace(wm_class.begin(), wm_class.end(), '.', '-');
  return CheckWmClass(wm_class).empty() ? wm_class : "";
}

std::string ExecFieldCode(const std::vector<std::string>& mime_types) {
  if (mime_types.empty()) return "";
  for (const std::string& type : mime_types) {
    // One scheme handler anywhere in the list decides for the whole entry. A type shorter than the
    // prefix simply compares unequal.
    if (type.compare(0, sizeof kSchemeHandler - 1, kSchemeHandler) == 0) return "%U";
  }
  return "%F";
}

std::string MenuListValue(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    // The semicolon is escaped after EscapeDesktopValue, not before: that call doubles backslashes
    // and would double the one added here. "semi;colon" becomes "semi\;colon;". An empty list
    // gives an empty string.
    for (char c : EscapeDesktopValue(item)) {
      if (c == ';') out += '\\';
      out += c;
    }
    out += ';';
  }
  return out;
}

// Undoes both layers of MenuListValue in a single pass. After a false return items holds those
// completed before the bad escape, so the caller should not use it. An empty item between two
// semicolons is kept, unlike in SplitMenuList.
bool ParseMenuListValue(const std::string& value, std::vector<std::string>* items) {
  items->clear();
  std::string item;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    // Tested on the raw character, before any escape is decoded, so a semicolon that comes from
    // "\;" reaches the push_back below and does not end the item.
    if (c == ';') {
      items->push_back(item);
      item.clear();
      continue;
    }
    if (c == '\\') {
      // Steps on to the character after the backslash; a backslash that ends the value has none
      // and is refused.
      if (++i == value.size()) return false;
      switch (value[i]) {
        case ';':
          c = ';';
          break;
        case '\\':
          c = '\\';
          break;
        case 's':
          c = ' ';
          break;
        case 'n':
          c = '\n';
          break;
        case 't':
          c = '\t';
          break;
        case 'r':
          c = '\r';
          break;
        default:
          return false;
      }
    }
    item.push_back(c);
  }
  // The last item may go without its ";" (writers should end it with one; readers take both).
  if (!item.empty()) items->push_back(item);
  return true;
}
