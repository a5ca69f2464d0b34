// "inspect": what a wrapped executable carries.
#include <cstdio>

#include "pack/commands.h"
#include "tail_reader.h"

namespace {

const char kHelp[] =
    "usage: tessarin-pack inspect EXE\n"
    "Prints the static fields, the tail entries (kind, size, path) and the dynamic properties\n"
    "of a wrapped executable.\n";

const char* KindName(int kind) {
  switch (kind) {
    case 1: return "folder";
    case 2: return "packed";
    default: return "file";
  }
}

}  // namespace

int InspectCommand(const Args& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    printf("%s", kHelp);
    return 0;
  }
  if (args.size() != 1) return Usage(kHelp);
  WrappedExecutableInfo info;
  std::string error;
  if (!ReadWrappedExecutable(args[0], &info, &error)) return Fail(error);
  const StaticFieldValues& f = info.fields;
  printf("static fields:\n");
  const std::pair<const char*, const std::string*> rows[] = {
      {"App Name", &f.app_name},
      {"App Version", &f.app_version},
      {"JRE Version", &f.jre_version},
      {"GU Version", &f.gu_version},
      {"Min Splash MS", &f.min_splash_ms},
      {"Signature Public Key", &f.public_key},
      {"Can Override Splash", &f.can_override_splash},
      {"Install Type", &f.install_type},
      {"Silent Parameter", &f.silent_parameter},
      {"Required Java Version", &f.required_java_version},
      {"Update URL", &f.update_url},
      {"Skip System JRE", &f.skip_system_jre},
      {"Repair Parameter", &f.repair_parameter},
      {"Reinstall Parameter", &f.reinstall_parameter},
  };
  for (const auto& row : rows) {
    std::string value = *row.second;
    if (value.size() > 72) value = value.substr(0, 32) + "..." + std::to_string(value.size()) + " chars";
    printf("  %-22s %s\n", row.first, value.c_str());
  }
  printf("tail entries:\n");
  for (const TailEntryInfo& e : info.entries) {
    printf("  %-6s %12llu  %s\n", KindName(e.kind), static_cast<unsigned long long>(e.length),
           e.path.c_str());
  }
  printf("dynamic properties:\n");
  for (const ParamPair& p : info.params) {
    std::string value = p.value.size() > 72 ? p.value.substr(0, 60) + "... (" +
                                                  std::to_string(p.value.size()) + " bytes)"
                                            : p.value;
    printf("  %s=%s\n", p.name.c_str(), value.c_str());
  }
  return 0;
}
