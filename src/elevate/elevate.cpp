#include "elevate/elevate.h"

#include <cstdio>
#include <cstdlib>

#include "support/log.h"

// Extension points until the elevation utilities are supported.
void elevateAndRerun(int, char**) {
  LogError("[SUDO] Elevated relaunch is not available in this build; run with -s.\n");
  exit(1);
}

void elevatedSetupAndRelaunch(int, char**, bool) {
  LogError("[SUDO] Elevated set-up is not available in this build.\n");
  exit(1);
}
