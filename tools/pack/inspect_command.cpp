// "inspect": what a wrapped executable carries.
#include <cstdio>

#include "archive_verifier.h"
#include "elf_needs.h"
#include "pack/commands.h"
#include "tail/codec.h"
#include "tail/public_key.h"
#include "tail_reader.h"

namespace {

const char kHelp[] =
    "usage: tessarin-pack inspect [--verify [--contents]] EXE\n"
    "Prints what the launcher inside a wrapped executable needs to start (its architecture, the\n"
    "oldest glibc it runs on and the shared libraries it loads), then the static fields, the tail\n"
    "entries (kind, size, path) and the dynamic properties.\n"
    "  --verify    also decompresses every archive entry (*.p2.l2) and checks its signature\n"
    "              against the tail's public key, as the launcher does when it installs;\n"
    "              exit status 1 when any archive fails, naming it\n"
    "  --contents  with --verify, lists the entries inside each archive\n";

const char* KindName(int kind) {
  switch (kind) {
    case 1: return "folder";
    case 2: return "packed";
    default: return "file";
  }
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void PrintReport(const ArchiveReport& report, bool contents, int indent) {
  std::string pad(static_cast<size_t>(indent), ' ');
  if (contents) {
    for (const VerifiedEntry& e : report.entries) {
      printf("%s%-6s %12llu  %s\n", pad.c_str(), KindName(e.kind),
             static_cast<unsigned long long>(e.length), e.path.c_str());
    }
  }
  for (const auto& [path, inner] : report.nested) {
    printf("%s%s  nested %s: %s\n", pad.c_str(), inner.valid ? "ok  " : "FAIL", path.c_str(),
           inner.valid ? "signature valid" : inner.problem.c_str());
    PrintReport(inner, contents, indent + 2);
  }
}

// Checks every archive entry; false when any fails or there is no key to check against.
bool VerifyArchives(const std::string& exe, const WrappedExecutableInfo& info, bool contents) {
  printf("signatures:\n");
  const std::string& hex = info.fields.public_key;
  if (hex.empty()) {
    printf("  FAIL  the tail carries no public key: nothing can be verified\n");
    return false;
  }
  std::vector<uint8_t> der(hex.size() / 2 + 2);
  int count = HexToBytes(der.data(), static_cast<int>(der.size()), hex.c_str());
  rsa_key* key = importPublicKey(der.data(), static_cast<unsigned long>(count));
  if (key == nullptr) {
    printf("  FAIL  the tail's public key cannot be read\n");
    return false;
  }
  bool all_valid = true;
  int archives = 0;
  for (const TailEntryInfo& e : info.entries) {
    if (!EndsWith(e.path, "p2.l2")) {
      printf("  -     %s: not an archive (not signed)\n", e.path.c_str());
      continue;
    }
    ++archives;
    ArchiveReport report;
    bool valid = VerifyCompressedArchive(exe, e.data_offset, e.length, key, &report);
    all_valid = all_valid && valid;
    if (valid) {
      printf("  ok    %s: signature valid (%zu entries, %llu bytes)\n", e.path.c_str(),
             report.entries.size(), static_cast<unsigned long long>(report.content_bytes));
    } else {
      printf("  FAIL  %s: %s\n", e.path.c_str(), report.problem.c_str());
    }
    PrintReport(report, contents, 8);
  }
  rsa_free(key);
  delete key;
  if (all_valid) {
    printf("all %d archive signatures valid\n", archives);
  }
  return all_valid;
}

std::string Join(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
  return text;
}

// The launcher image in front of the tail, and what it asks of the system it starts on. Wrapped
// executables start on end users' machines, which may carry a much older glibc or C++ runtime than
// the machine that built the launcher. A launcher that cannot be read gets a line saying why; the
// rest of the report does not depend on it.
void PrintLauncher(const std::string& exe, const WrappedExecutableInfo& info) {
  ElfNeeds needs;
  std::string error;
  if (!ReadElfNeedsOfFile(exe, info.tail_marker_offset, &needs, &error)) {
    printf("launcher: cannot be read as an ELF program: %s\n", error.c_str());
    return;
  }
  const char* machine = ElfMachineName(needs.machine);
  GlibcFloor floor = FindGlibcFloor(needs);
  if (!needs.dynamic) {
    printf("launcher: %s, statically linked (needs no shared library)\n", machine);
  } else if (floor.release.empty()) {
    printf("launcher: %s, requires no glibc symbol version\n", machine);
  } else {
    printf("launcher: %s, runs on glibc %s or later (highest symbol version %s)\n", machine,
           FormatRelease(floor.release).c_str(), floor.version.c_str());
  }
  if (!needs.needed.empty()) printf("  needs: %s\n", Join(needs.needed, " ").c_str());
  for (const std::string& version : floor.unknown) {
    printf("  also needs: %s\n", version.c_str());
    PrintWarning("the launcher needs " + version +
                 (version.rfind("GLIBC_PRIVATE", 0) == 0
                      ? ": only the glibc build it was linked against is sure to have it"
                      : ", which names no glibc release: the floor above leaves it out"));
  }
  std::vector<std::string> runtime;
  for (const ElfLibraryVersions& library : CompilerRuntimeNeeds(needs)) {
    std::vector<std::string> versions;
    for (const ElfVersionNeed& version : library.versions) versions.push_back(version.name);
    runtime.push_back(versions.empty() ? library.file
                                       : library.file + " (" + Join(versions, " ") + ")");
  }
  if (!runtime.empty()) {
    printf("  compiler runtime: %s\n", Join(runtime, ", ").c_str());
    PrintWarning("the launcher needs the shared compiler runtime (" + Join(runtime, ", ") +
                 "): it will not start where the system's is older or missing; link the C++ "
                 "runtime into the launcher, as the kit's own launcher does");
  }
}

}  // namespace

int InspectCommand(const Args& args) {
  if (WantsHelp(args)) return printf("%s", kHelp), 0;
  bool verify = false, contents = false;
  std::vector<std::string> positional;
  for (const std::string& a : args) {
    if (a == "--verify") {
      verify = true;
    } else if (a == "--contents") {
      contents = true;
    } else if (!a.empty() && a[0] == '-') {
      return Usage(kHelp);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 1 || (contents && !verify)) return Usage(kHelp);
  const std::string& exe = positional[0];
  WrappedExecutableInfo info;
  std::string error;
  if (!ReadWrappedExecutable(exe, &info, &error)) return Fail(error);
  PrintLauncher(exe, info);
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
  if (verify && !VerifyArchives(exe, info, contents)) {
    return Fail("signature check failed: see the FAIL lines above");
  }
  return 0;
}
