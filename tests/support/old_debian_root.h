// The Debian 11 (bullseye, glibc 2.31) root in which the OldDebian tests run the launcher and the
// native updater as they ship, and a throwaway user's runs inside it. tests/old-debian/make-root.sh
// makes the root once per machine (scripts/test.sh runs it before the tests); a test process that
// finds none makes it with the same script, waiting on its lock while another process does. Test
// code only; any thread.
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

namespace olddebian {

// Where the root is kept between runs (root's own, mode 0755).
inline const std::string kRoot = "/var/cache/tessarin/debian11-root";

// Makes the root when it is missing or of an older recipe. Empty when it is ready, else why not.
std::string EnsureRoot();

// The JRE made with the root's own jlink (Debian 11's OpenJDK 17), as a path on the host.
std::string RootJre();

// Options that run a program inside the root as user, with the user's home and the given host
// folders (under /tmp) at the same paths inside, without a display or a proxy.
testsupport::RunOptions InRoot(const testsupport::ThrowawayUser& user,
                               const std::vector<std::string>& shares);

}  // namespace olddebian
