#include <unistd.h>

#include <cstdio>

#include "pack/commands.h"

int Fail(const std::string& message) {
  fprintf(stderr, "tessarin-pack: %s\n", message.c_str());
  return 1;
}

int Usage(const std::string& text) {
  fprintf(stderr, "%s", text.c_str());
  return 2;
}

bool WantsHelp(const Args& args) {
  return !args.empty() && (args[0] == "--help" || args[0] == "-h");
}

bool ParsePreset(const std::string& text, uint32_t* preset) {
  if (text.size() != 1 || text[0] < '0' || text[0] > '9') return false;
  *preset = static_cast<uint32_t>(text[0] - '0');
  return true;
}

std::string DefaultLauncherPath() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "tessarin-launcher";
  std::string path(self, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) +
         "/tessarin-launcher";
}

std::string TemporaryBeside(const std::string& path) {
  return path + ".partial-" + std::to_string(getpid());
}
