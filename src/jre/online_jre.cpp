#include "jre/online_jre.h"

#include <cstdlib>

#include "support/log.h"

// Extension point: the system JRE copy and the JRE download are not part of this build yet, so a
// wrapper without a JRE of its own can only run where an intact private JRE is installed.
void RunOnlineJreBranch(RunState&) {
  LogError("[JREDownload] Failed to detect or download a JRE (no jre version)\n");
  exit(1);
}
