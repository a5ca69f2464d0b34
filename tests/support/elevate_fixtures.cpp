#include "support/elevate_fixtures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace elevatetest {

namespace {

constexpr char kRootHelper[] = "root-helper";  // a set-user-ID root copy of setpriv

// The option each real utility takes before the command, which its stand-in drops.
std::string OptionOf(const std::string& name) {
  if (name == "gksudo") return "-k";
  if (name == "beesu") return "-m";
  return "";
}

// Writes the record of one start: the arguments NUL-terminated, one start a line.
std::string RecordCommand(const std::string& file) {
  return "printf '%s\\0' \"$0\" \"$@\" >> '" + file + "'\nprintf '\\n' >> '" + file + "'\n";
}

std::string Script(const StandIn& stand_in, const std::string& bin, const std::string& records) {
  const std::string given = records + "/" + stand_in.name + ".given";
  const std::string ran = records + "/" + stand_in.name + ".ran";
  std::string script =
      stand_in.behaviour == Behaviour::kUnstartable ? "#!/nonexistent/sh\n" : "#!/bin/sh\n";
  script += RecordCommand(given);
  if (stand_in.behaviour == Behaviour::kExit) {
    return script + "exit " + std::to_string(stand_in.status) + "\n";
  }
  const std::string option = OptionOf(stand_in.name);
  if (!option.empty()) script += "[ \"$1\" = '" + option + "' ] && shift\n";
  if (stand_in.name != "pkexec") {
    // gksudo, kdesudo and beesu take one command text: whatever splits differently from the
    // launcher's intent shows up here (and a shell's split also runs any expansion in it).
    script += "eval \"set -- $*\"\n";
  }
  script += "printf '%s\\0' \"$@\" >> '" + ran + "'\nprintf '\\n' >> '" + ran + "'\n";
  if (stand_in.behaviour == Behaviour::kAsSameUser) return script + "exec \"$@\"\n";
  std::string as_root = "'" + bin + "/" + kRootHelper + "' --reuid=0 --regid=0 --init-groups -- ";
  if (stand_in.name == "pkexec") {
    // pkexec starts its program with a minimal environment of its own.
    return script + "exec " + as_root +
           "/usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \"$@\"\n";
  }
  return script + "exec " + as_root + "\"$@\"\n";
}

std::vector<std::vector<std::string>> ReadRecords(const std::string& path) {
  std::vector<std::vector<std::string>> starts;
  std::string text = testsupport::PathExists(path) ? testsupport::ReadFile(path) : "";
  std::vector<std::string> current;
  std::string word;
  for (char c : text) {
    if (c == '\0') {
      current.push_back(word);
      word.clear();
    } else if (c == '\n' && word.empty()) {
      starts.push_back(current);
      current.clear();
    } else {
      word += c;
    }
  }
  return starts;
}

}  // namespace

StandInUtilities::StandInUtilities(const std::vector<StandIn>& stand_ins)
    : dir_("tessarin-elevate") {
  bin_ = dir_ / "bin";
  records_ = dir_ / "records";
  if (!testsupport::MakeDirs(bin_) || !testsupport::MakeDirs(records_)) return;
  // Every copy writes here: the ordinary user's and root's.
  if (chmod(records_.c_str(), 0777) != 0) return;
  bool needs_root = false;
  for (const StandIn& stand_in : stand_ins) {
    if (!testsupport::WriteFile(bin_ + "/" + stand_in.name, Script(stand_in, bin_, records_),
                                0755)) {
      return;
    }
    needs_root = needs_root || stand_in.behaviour == Behaviour::kAsRoot;
  }
  if (needs_root) {
    const std::string helper = bin_ + "/" + kRootHelper;
    std::ifstream in("/usr/bin/setpriv", std::ios::binary);
    std::ofstream out(helper, std::ios::binary);
    out << in.rdbuf();
    out.close();
    if (!in || !out || chown(helper.c_str(), 0, 0) != 0 || chmod(helper.c_str(), 04755) != 0) {
      return;
    }
  }
  ok_ = true;
}

std::string StandInUtilities::PathEnv() const {
  return "PATH=" + bin_ + ":/usr/sbin:/usr/bin:/sbin:/bin";
}

std::vector<Invocation> StandInUtilities::Invocations(const std::string& name) const {
  std::vector<std::vector<std::string>> given = ReadRecords(records_ + "/" + name + ".given");
  std::vector<std::vector<std::string>> ran = ReadRecords(records_ + "/" + name + ".ran");
  std::vector<Invocation> starts;
  for (size_t i = 0; i < given.size(); ++i) {
    Invocation invocation;
    invocation.given = given[i];
    if (i < ran.size()) invocation.ran = ran[i];
    starts.push_back(invocation);
  }
  return starts;
}

}  // namespace elevatetest
