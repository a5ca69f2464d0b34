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
