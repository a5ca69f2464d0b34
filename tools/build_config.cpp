/*
 * Reads the wrapper's build configuration, a text of "key = value" lines under optional section
 * headings, into a BuildConfig and then judges the values together. ParseBuildConfig strips each
 * line of blanks, comments and quotes and passes it to a Parser, which stores it by the section it
 * is in and notes its line number. Finish then fills in what depends on more than one line.
 * CheckBuildConfig is a separate step for the finished config: it applies the rules that span
 * settings and uses the noted lines to say where a refused value stands.
 */
#include "build_config.h"

#include <strings.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "desktop/desktop_values.h"
#include "net/remote_files.h"

namespace {

// The limit holds for the configuration itself and for each file named in [params-from-file]; a
// file of exactly 16777216 bytes still passes.
constexpr size_t kMaxConfigBytes = 16 << 20;  // a generous bound: params may carry a splash image

// Where the parser stands. kTop has no heading that leads back to it, so top-level keys must come
// before the first section.
enum class Section { kTop, kLaunch, kApp, kDesktop, kParams, kParamsFromFile };

// Carriage return counts as a blank, so a file with CRLF line ends reads like one with plain
// newlines. Text of blanks alone gives "".
std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// The value part of a line without its comment. A value in double quotes runs to its closing
// quote, and a comment may follow it; in any other value a "#" after a blank starts a comment,
// while a "#" inside a word (a URL's fragment) is kept. A literal " #" is written in quotes.
std::string WithoutComment(const std::string& raw) {
  // For the value "a # b" # note, with its quotes, the scan stops at the second quote, sees that
  // only a comment follows and returns the quoted part whole.
  if (!raw.empty() && raw.front() == '"') {
    for (size_t i = 1; i < raw.size(); ++i) {
      if (raw[i] == '\\') {
        // Skips the escaped character, so that \" does not count as the closing quote.
        ++i;
      } else if (raw[i] == '"') {
        const std::string rest = Trim(raw.substr(i + 1));
        if (rest.empty() || rest.front() == '#') return raw.substr(0, i + 1);
        // Leaves the scan for the plain rule below, which also takes a value whose quote is never
        // closed.
        break;  // more text after the quotes: the value is taken as written
      }
    }
  }
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '#' && (i == 0 || raw[i - 1] == ' ' || raw[i - 1] == '\t')) {
      return Trim(raw.substr(0, i));
    }
  }
  return raw;
}

// A value as written, or in double quotes with \" \\ \n \t escapes (to keep blanks at its ends).
bool Unquote(const std::string& raw, std::string* value, std::string* error) {
  // Without a quote at both ends the value is taken literally and backslashes mean nothing
  // special. A lone quote character is too short to be a pair and is kept too.
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') {
    *value = raw;
    return true;
  }
  value->clear();
  for (size_t i = 1; i + 1 < raw.size(); ++i) {
    char c = raw[i];
    if (c != '\\') {
      value->push_back(c);
      continue;
    }
    // In "a\" the backslash is at index 2 and the last quote at 3, so the step lands on size - 1
    // and is refused. Without this test the closing quote would be taken into the value.
    if (++i >= raw.size() - 1) {  // the escaped character would be the closing quote
      *error = "a quoted value ends in a lone backslash";
      return false;
    }
    switch (raw[i]) {
      case '"': value->push_back('"'); break;
      case '\\': value->push_back('\\'); break;
      case 'n': value->push_back('\n'); break;
      case 't': value->push_back('\t'); break;
      default:
        *error = std::string("unknown escape \\") + raw[i] + " in a quoted value";
        return false;
    }
  }
  return true;
}

// An empty path stays empty, since the checks further down read empty as "not given"; joined to
// the base it would name the base folder.
std::string Resolve(const std::string& base_dir, const std::string& path) {
  if (path.empty() || path[0] == '/' || base_dir.empty()) return path;
  return base_dir + "/" + path;
}

bool ParseNumber(const std::string& text, long maximum, long* value) {
  // Digits only, so signs and blanks are refused. Ten digits at most keep stoll from overflowing:
  // 9999999999 fits a long long and is then held against maximum. *value is written only on
  // success.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  long long parsed = std::stoll(text);
  if (parsed > maximum) return false;
  *value = static_cast<long>(parsed);
  return true;
}

bool ParseFlag(const std::string& text, bool* value) {
  // Anything but exactly "0" or "1" is refused, "true" and the empty text included, and *value
  // then stays as it was.
  if (text != "0" && text != "1") return false;
  *value = text == "1";
  return true;
}

bool ReadWholeFile(const std::string& path, size_t limit, std::string* text, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::ostringstream buffer;
  // An empty file sets the fail bit of buffer, not of in; the text is then "" and the call
  // succeeds.
  buffer << in.rdbuf();
  *text = buffer.str();
  if (text->size() > limit) {
    *error = path + " is too large";
    return false;
  }
  return true;
}

// Turns split lines into settings. For each line the caller first calls At, then Enter for a
// heading or Line for a key, and Finish once after the last line. The config is borrowed and must
// outlive the parser. After a refusal it may already hold some of the values.
class Parser {
 public:
  Parser(const std::string& base_dir, BuildConfig* config) : base_(base_dir), config_(config) {}

  // The line the next Line or Enter call comes from.
  void At(int line) { line_ = line; }

  bool Line(const std::string& key, const std::string& value, std::string* error) {
    config_->lines[SectionLabel() + key] = line_;
    switch (section_) {
      case Section::kTop: return Top(key, value, error);
      case Section::kLaunch: return Launch(key, value, error);
      case Section::kApp: return App(key, value, error);
      case Section::kDesktop: return Desktop(key, value, error);
      case Section::kParams: return Param(key, value, error);
      case Section::kParamsFromFile: {
        std::string content;
        // Here the value is a path, and the file's whole content becomes the property, byte for
        // byte: no trimming, no unquoting, and a final newline stays.
        if (!ReadWholeFile(Resolve(base_, value), kMaxConfigBytes, &content, error)) return false;
        return Param(key, content, error);
      }
    }
    // The cases above all return; this line is for the compiler.
    return false;
  }

  bool Enter(const std::string& name, std::string* error) {
    if (name == "launch") {
      section_ = Section::kLaunch;
      // A section may be opened more than once, and its later lines add to the earlier ones. A
      // plain emplace would throw away what was read before. The heading alone is enough to make
      // the settings present, even with no key below it.
      if (!config_->description.launch_settings) config_->description.launch_settings.emplace();
    } else if (name == "app") {
      section_ = Section::kApp;
      if (!config_->description.app_settings) config_->description.app_settings.emplace();
    } else if (name == "desktop") {
      section_ = Section::kDesktop;
    } else if (name == "params") {
      section_ = Section::kParams;
    } else if (name == "params-from-file") {
      section_ = Section::kParamsFromFile;
    } else {
      *error = "unknown section [" + name + "] (launch, app, desktop, params, params-from-file)";
      return false;
    }
    config_->lines.emplace("[" + name + "]", line_);  // the section's first line
    return true;
  }

  bool Finish(std::string* error) {
    WrapperDescription& d = config_->description;
    // seen_ is asked, not the value, so an app_name written as empty in [launch] stays empty; only
    // one left out takes the top-level name.
    if (d.launch_settings && !seen_.count("launch.app_name")) {
      d.launch_settings->app_name = d.fields.app_name;
    }
    // The interval reaches the updater as a dynamic property, so a download server can change it.
    if (!update_check_interval_.empty()) {
      // Going through Param lets the duplicate check catch the same property in [params]. The
      // caller adds no line number here, since the clash belongs to two lines, so the message
      // names both places.
      if (!Param(kUpdateCheckIntervalProperty, update_check_interval_, error)) {
        *error = "update_check_interval is given both at the top and in [params]";
        return false;
      }
    }
    return true;
  }

 private:
  // How a key of the current section is named in BuildConfig::lines.
  std::string SectionLabel() const {
    switch (section_) {
      case Section::kTop: return "";
      case Section::kLaunch: return "[launch] ";
      case Section::kApp: return "[app] ";
      case Section::kDesktop: return "[desktop] ";
      // Both headings fill the same properties, so they share a label, and a check can look up a
      // property without knowing which way it was given.
      case Section::kParams:
      case Section::kParamsFromFile: return "[params] ";
    }
    return "";
  }

  // Keys of a section carry a prefix, as in "launch.app_name", so that they do not clash with a
  // top-level key of the same name. Keys that build lists do not come through here.
  bool Once(const std::string& key, std::string* error) {
    if (!seen_.insert(key).second) {
      *error = "\"" + key + "\" is given twice";
      return false;
    }
    return true;
  }

  bool Top(const std::string& key, const std::string& value, std::string* error) {
    WrapperDescription& d = config_->description;
    StaticFieldValues& f = d.fields;
    // These are stored as text without a check. CheckValues judges them later, and an empty one
    // counts there as not set.
    const std::map<std::string, std::string*> fields = {
        {"app_name", &f.app_name},
        {"app_version", &f.app_version},
        {"jre_version", &f.jre_version},
        {"gu_version", &f.gu_version},
        {"min_splash_ms", &f.min_splash_ms},
        {"public_key", &f.public_key},
        {"can_override_splash", &f.can_override_splash},
        {"install_type", &f.install_type},
        {"silent_parameter", &f.silent_parameter},
        {"required_java_version", &f.required_java_version},
        {"update_url", &f.update_url},
        {"skip_system_jre", &f.skip_system_jre},
        {"repair_parameter", &f.repair_parameter},
        {"reinstall_parameter", &f.reinstall_parameter},
    };
    // Unlike the fields above, these name files and folders, so a relative one is taken from the
    // configuration's own folder and not from the working directory.
    const std::map<std::string, std::string*> paths = {
        {"launcher", &d.launcher_path},       {"signing_key", &config_->signing_key_path},
        {"updater_folder", &d.updater_folder}, {"jre_folder", &d.jre_folder},
        {"app_folder", &d.app_folder},         {"splash", &d.splash_png},
        {"cacerts", &d.cacerts},
    };
    if (!Once(key, error)) return false;
    if (auto it = fields.find(key); it != fields.end()) {
      *it->second = value;
      return true;
    }
    if (auto it = paths.find(key); it != paths.end()) {
      *it->second = Resolve(base_, value);
      return true;
    }
    if (key == "icon") {
      d.icon = Resolve(base_, value);
      return true;
    }
    if (key == "menu_name") {
      d.menu_name = value;
      return true;
    }
    if (key == "menu_entry") {
      if (!ParseFlag(value, &d.menu_entry)) {
        *error = "menu_entry must be 0 or 1";
        return false;
      }
      return true;
    }
    if (key == "refuse_links") {
      if (!ParseFlag(value, &d.refuse_links)) {
        *error = "refuse_links must be 0 or 1";
        return false;
      }
      return true;
    }
    if (key == "update_check_interval") {
      long seconds;
      if (!ParseNumber(value, 2147483647, &seconds)) {
        *error = "update_check_interval \"" + value + "\" is not a number of seconds";
        return false;
      }
      // Writing the number back drops leading zeros: "0060" becomes "60". ParseNumber refuses an
      // empty value, so in Finish a non-empty text means that the key was given.
      update_check_interval_ = std::to_string(seconds);
      return true;
    }
    if (key == "lzma_preset") {
      long preset;
      if (!ParseNumber(value, 9, &preset)) {
        *error = "lzma_preset must be 0 to 9";
        return false;
      }
      d.lzma_preset = static_cast<uint32_t>(preset);
      return true;
    }
    *error = "unknown key \"" + key + "\"";
    return false;
  }

  bool Launch(const std::string& key, const std::string& value, std::string* error) {
    // Enter creates the settings before it selects this section, so the optional holds a value
    // here.
    LaunchFileSpec& l = *config_->description.launch_settings;
    // These three may repeat: each line adds one item, in file order. They must return before
    // Once, which would refuse the second.
    if (key == "class_path") return l.class_path.push_back(value), true;
    if (key == "extra_arg") return l.extra_args.push_back(value), true;
    if (key == "jvm_option") return l.app_jvm_options.push_back(value), true;
    if (!Once("launch." + key, error)) return false;
    const std::map<std::string, std::string*> texts = {
        {"main_class", &l.main_class},
        {"class_on_update", &l.class_on_update},
        {"app_name", &l.app_name},
        {"os_icns", &l.os_icns},
        {"compatibility_class", &l.compatibility_class},
        {"post_install_class", &l.post_install_class},
        {"pre_uninstall_class", &l.pre_uninstall_class},
    };
    if (auto it = texts.find(key); it != texts.end()) {
      *it->second = value;
      return true;
    }
    // Each key with its target and its largest value. The lower limit of version does not fit this
    // table and is tested below.
    const std::map<std::string, std::pair<long*, long>> numbers = {
        {"version", {&l.version, 6}}, {"jvm_mem", {&l.jvm_mem, 1 << 20}},
        {"jvm_stack", {&l.jvm_stack, 1 << 20}}};
    if (auto it = numbers.find(key); it != numbers.end()) {
      // The order matters: ParseNumber has to store the number before version is compared with 2.
      // For "1" it succeeds, and the second test refuses it.
      if (!ParseNumber(value, it->second.second, it->second.first) ||
          (key == "version" && l.version < 2)) {
        *error = "[launch] " + key + " \"" + value + "\" is not a number in range" +
                 (key == "version" ? " (2 to 6)" : "");
        return false;
      }
      return true;
    }
    const std::map<std::string, bool*> flags = {{"url_required", &l.url_required},
                                                {"must_fork", &l.must_fork}};
    if (auto it = flags.find(key); it != flags.end()) {
      if (!ParseFlag(value, it->second)) {
        *error = "[launch] " + key + " must be 0 or 1";
        return false;
      }
      return true;
    }
    *error = "unknown key \"" + key + "\" in [launch]";
    return false;
  }

  bool App(const std::string& key, const std::string& value, std::string* error) {
    AppSettings& a = *config_->description.app_settings;
    // Repeatable keys, as in [launch]; main_class alone goes through Once.
    if (key == "class_path") return a.class_path.push_back(value), true;
    if (key == "jvm_option") return a.jvm_options.push_back(value), true;
    if (key == "main_class") {
      if (!Once("app.main_class", error)) return false;
      a.main_class = value;
      return true;
    }
    *error = "unknown key \"" + key + "\" in [app] (main_class, class_path, jvm_option)";
    return false;
  }

  // The menu entry's details. Each value is judged here, so that a refusal names its line; lists
  // are ";"-separated. An empty value leaves the setting unset.
  bool Desktop(const std::string& key, const std::string& value, std::string* error) {
    MenuDetails& m = config_->description.menu_details;
    const std::map<std::string, std::vector<std::string>*> lists = {
        {"categories", &m.categories}, {"keywords", &m.keywords}, {"mime_types", &m.mime_types}};
    const std::map<std::string, std::string*> texts = {{"comment", &m.comment},
                                                       {"startup_wm_class", &m.wm_class}};
    auto list = lists.find(key);
    auto text = texts.find(key);
    // Past this test exactly one of list and text is found, because no key is in both tables. The
    // code below relies on that when it looks at text alone.
    if (list == lists.end() && text == texts.end()) {
      *error = "unknown key \"" + key +
               "\" in [desktop] (categories, comment, keywords, mime_types, startup_wm_class)";
      return false;
    }
    if (!Once("desktop." + key, error)) return false;
    std::string why;
    if (text != texts.end()) {
      *text->second = value;
      // An empty text leaves before the checks, as it only means that the setting is unset.
      if (value.empty()) return true;
      why = key == "comment" ? CheckMenuText("comment", value) : CheckWmClass(value);
    } else {
      // Control characters and UTF-8 are judged on the whole value, before ";" splits it.
      if (!value.empty()) why = CheckMenuText(key.c_str(), value);
      *list->second = SplitMenuList(value);
      // These look at the split items, and only when the whole value passed, so the first reason
      // found is the one reported.
      if (why.empty() && key == "categories") why = CheckMenuCategories(m.categories);
      if (why.empty() && key == "mime_types") why = CheckMimeTypes(m.mime_types);
    }
    if (!why.empty()) {
      *error = "[desktop] " + key + ": " + why;
      return false;
    }
    return true;
  }

  bool Param(const std::string& name, const std::string& value, std::string* error) {
    // One set of names serves [params], [params-from-file] and the interval from the top, so a
    // property cannot be given in two of these ways. The list keeps the order in which they were
    // added.
    if (!param_names_.insert(name).second) {
      *error = "dynamic property \"" + name + "\" is given twice";
      return false;
    }
    config_->description.params.push_back({name, value});
    return true;
  }

  std::string base_;
  BuildConfig* config_;
  Section section_ = Section::kTop;
  int line_ = 0;
  std::set<std::string> seen_;
  // Kept apart from seen_, because a property may share its name with a key: update_url can be
  // given at the top and again in [params].
  std::set<std::string> param_names_;
  std::string update_check_interval_;  // as given at the top, normalised
};

bool IsHttpUrl(const std::string& url) {
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return false;
  size_t host = url.find("://") + 3;
  if (host >= url.size() || url[host] == '/') return false;
  // The bytes are read as unsigned; as signed chars, those of UTF-8 letters could be negative and
  // be refused as control characters.
  for (unsigned char c : url) {
    if (c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

// A launcher switch: one whole argument, matched without regard to case.
bool CheckSwitch(const char* label, const std::string& value, std::string* error) {
  // An empty switch is one that is not set.
  if (value.empty()) return true;
  for (unsigned char c : value) {
    if (c <= ' ' || c == 0x7f) {
      *error = std::string(label) + " \"" + value + "\" must not hold blanks or control characters";
      return false;
    }
  }
  // Compared without case, as the launcher matches them, so "-S" is refused as well as "-s".
  for (const char* reserved : {"-s", "TSPREPARE_FOR_LAUNCH_ONLY", "ELEVATED_FORK"}) {
    if (strcasecmp(value.c_str(), reserved) == 0) {
      *error = std::string(label) + " \"" + value + "\" is one of the launcher's own switches";
      return false;
    }
  }
  return true;
}

}  // namespace

// Starts from a fresh config, so nothing from an earlier use survives. The first refused line ends
// the parse with "line N: " before the reason, and *config is then only partly filled.
bool ParseBuildConfig(const std::string& text, const std::string& base_dir, BuildConfig* config,
                      std::string* error) {
  *config = BuildConfig();
  Parser parser(base_dir, config);
  std::istringstream in(text);
  std::string line;
  // Blank and comment lines are counted too, so that the number agrees with what an editor shows.
  for (int number = 1; std::getline(in, line); ++number) {
    std::string where = "line " + std::to_string(number) + ": ";
    parser.At(number);
    std::string content = Trim(line);
    if (content.empty() || content[0] == '#') continue;
    // Headings are tested before any comment is cut off, so one with a comment behind it does not
    // end in "]" and is refused. A lone "[" fails the same test, which leaves at least two
    // characters for the substr below.
    if (content.front() == '[') {
      if (content.back() != ']') {
        *error = where + "a section name must end in \"]\"";
        return false;
      }
      if (!parser.Enter(Trim(content.substr(1, content.size() - 2)), error)) {
        *error = where + *error;
        return false;
      }
      continue;
    }
    // Only the first "=" splits the line: "jvm_option = -Da=b" gives the value "-Da=b".
    size_t equals = content.find('=');
    std::string key = Trim(content.substr(0, equals));
    if (equals == std::string::npos || key.empty()) {
      *error = where + "expected \"key = value\"";
      return false;
    }
    std::string value;
    // Order matters here. Trimming puts an opening quote first, where WithoutComment looks for it,
    // and the comment must go before Unquote removes the quotes that protect a "#".
    if (!Unquote(WithoutComment(Trim(content.substr(equals + 1))), &value, error) ||
        !parser.Line(key, value, error)) {
      *error = where + *error;
      return false;
    }
  }
  return parser.Finish(error);
}

bool LoadBuildConfig(const std::string& path, BuildConfig* config, std::string* error) {
  std::string text;
  if (!ReadWholeFile(path, kMaxConfigBytes, &text, error)) return false;
  size_t slash = path.rfind('/');
  // The folder that relative paths start from: "conf/w.cfg" gives "conf", "w.cfg" gives "." and
  // "/w.cfg" gives "/". The last needs its own case, since an empty base would make Resolve leave
  // paths relative to the working directory.
  std::string base = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  if (!ParseBuildConfig(text, base, config, error)) {
    *error = path + ": " + *error;
    return false;
  }
  // Set after the parse, which resets the whole config and would wipe it.
  config->source = path;
  return true;
}

namespace {

// The checks of CheckBuildConfig; *key names the setting a refusal is about (as in
// BuildConfig::lines), so that the caller can point at its line.
bool CheckValues(const BuildConfig& config, std::string* error, std::string* key) {
  // The first broken rule ends the checks. *key counts only on a refusal, so it may be set ahead
  // of a test that then passes.
  const WrapperDescription& d = config.description;
  const StaticFieldValues& f = d.fields;
  long number;
  // Only the form is tested; the parsed number is dropped and the setting stays text.
  if (!f.min_splash_ms.empty() && !ParseNumber(f.min_splash_ms, 2147483647, &number)) {
    *key = "min_splash_ms";
    *error = "min_splash_ms \"" + f.min_splash_ms + "\" is not a number of milliseconds";
    return false;
  }
  bool flag;
  if (!f.can_override_splash.empty() && !ParseFlag(f.can_override_splash, &flag)) {
    *key = "can_override_splash";
    *error = "can_override_splash must be 0 or 1";
    return false;
  }
  if (!IsKnownInstallType(f.install_type)) {
    *key = "install_type";
    *error = "unknown install type \"" + f.install_type + "\" (perm_all, perm_user or temporary)";
    return false;
  }
  // The launcher reads any non-empty value as "skip": "0" would mean the opposite of what it says.
  if (!f.skip_system_jre.empty() && f.skip_system_jre != "1") {
    *key = "skip_system_jre";
    *error = "skip_system_jre must be 1 or left empty";
    return false;
  }
  // Digits and dots only, with at least one digit, so that "." alone is refused.
  if (!f.required_java_version.empty() &&
      (f.required_java_version.find_first_not_of("0123456789.") != std::string::npos ||
       f.required_java_version.find_first_of("0123456789") == std::string::npos)) {
    *key = "required_java_version";
    *error = "required_java_version \"" + f.required_java_version +
             "\" is not a Java version such as 1.8 or 17";
    return false;
  }
  const std::pair<const char*, const std::string*> switches[] = {
      {"silent_parameter", &f.silent_parameter},
      {"repair_parameter", &f.repair_parameter},
      {"reinstall_parameter", &f.reinstall_parameter}};
  for (const auto& [name, value] : switches) {
    *key = name;
    if (!CheckSwitch(name, *value, error)) return false;
  }
  // Compares each pair once. "-q" and "-Q" count as the same, because the launcher ignores case;
  // two unset switches do not clash. The refusal points at the switch that comes later in the
  // table, which need not be the later one in the file.
  for (size_t i = 0; i < 3; ++i) {
    for (size_t j = i + 1; j < 3; ++j) {
      if (!switches[i].second->empty() &&
          strcasecmp(switches[i].second->c_str(), switches[j].second->c_str()) == 0) {
        *key = switches[j].first;
        *error = std::string(switches[i].first) + " and " + switches[j].first + " are the same";
        return false;
      }
    }
  }

  // If the property was never given, no line is noted for it, and the message names the file
  // alone.
  const std::string jre_name = ParamValue(d.params, kJreNameProperty);
  if (jre_name.empty() || jre_name.find_first_of("/-") != std::string::npos) {
    *key = "[params] jre_name";
    *error = "the [params] jre_name (the JRE's folder and archive name) must be set, without "
             "\"/\" or \"-\"";
    return false;
  }

  // From here url, url_label and *key move together, so that a refusal names the place the URL
  // really came from, the top-level key or the property.
  std::string url = f.update_url;
  const char* url_label = "update_url";
  *key = "update_url";
  if (url == "D") {
    url = ParamValue(d.params, "update_url");
    url_label = "the [params] update_url (update_url is \"D\")";
    *key = "[params] update_url";
    if (url.empty()) {
      *key = "update_url";
      *error = "update_url \"D\" takes the URL from the dynamic property update_url, which the "
               "[params] section does not set";
      return false;
    }
  }
  const bool no_server = url.empty() || isSentinelUpdateUrl(url.c_str());
  if (no_server) {
    // Without its own JRE the launcher may have to download one; without the application the
    // updater has to fetch it: neither can work without an update server.
    if (d.jre_folder.empty() || d.app_folder.empty()) {
      *error = std::string(url_label) +
               " names no update server, but a wrapper that does not carry both its JRE and "
               "its application needs one";
      return false;
    }
  } else if (!IsHttpUrl(url)) {
    *error = std::string(url_label) + " \"" + url + "\" is not an http:// or https:// URL";
    return false;
  }

  // With no updater_folder the bundled updater is used. It excludes [launch], and it needs [app]
  // as soon as an application is packed.
  if (d.updater_folder.empty()) {
    // The reference updater comes with its own launch file, and starts the application from the
    // [app] settings.
    if (d.launch_settings) {
      *key = "[launch]";
      *error = "[launch] describes the launch file of your own updater_folder; the bundled "
               "reference updater brings its own";
      return false;
    }
    if (!d.app_folder.empty() && (!d.app_settings || d.app_settings->main_class.empty())) {
      *key = d.app_settings ? "[app]" : "app_folder";
      *error = "the bundled reference updater starts the application from [app]: set its "
               "main_class and class_path (or give your own updater_folder)";
      return false;
    }
  }
  // Holds with your own updater_folder too: once [app] is opened it must be complete. This also
  // catches a missing class_path, which the test above lets through.
  if (d.app_settings &&
      (d.app_settings->main_class.empty() || d.app_settings->class_path.empty())) {
    *key = "[app]";
    *error = "[app] needs a main_class and at least one class_path";
    return false;
  }
  // desktop-file-validate warns of a comment that only repeats the name.
  const std::string& menu_name = d.menu_name.empty() ? f.app_name : d.menu_name;
  if (!d.menu_details.comment.empty() && d.menu_details.comment == menu_name) {
    *key = "[desktop] comment";
    *error = "the [desktop] comment repeats the menu entry's name; say what the application does";
    return false;
  }
  return true;
}

}  // namespace

bool CheckBuildConfig(const BuildConfig& config, std::string* error) {
  std::string key;
  if (CheckValues(config, error, &key)) return true;
  std::string where = config.source.empty() ? "" : config.source + ": ";
  auto line = config.lines.find(key);
  if (line != config.lines.end()) where += "line " + std::to_string(line->second) + ": ";
  *error = where + *error;
  return false;
}
