#include "support/old_debian_root.h"

#include <mutex>

namespace olddebian {

std::string EnsureRoot() {
  // Once per test process; the script returns at once when the root is complete.
  static std::once_flag once;
  static std::string error;
  std::call_once(once, [] {
    const std::string script = testsupport::SourceDir() + "/tests/old-debian/make-root.sh";
    testsupport::RunOptions options;
    // Making it takes a minute or two on a fast network; waiting for another process that makes
    // it takes as long.
    options.timeout_seconds = 1200;
    options.drain_seconds = 0;
    testsupport::RunResult r = testsupport::RunProcess({"/bin/bash", script, kRoot}, options);
    if (r.exit_status != 0) {
      error = "cannot make the Debian 11 root with " + script + " (status " +
              std::to_string(r.exit_status) + (r.timed_out ? ", timed out" : "") + "):\n" + r.out +
              r.err;
    }
  });
  return error;
}

std::string RootJre() { return kRoot + "/opt/jre17-jlink"; }

testsupport::RunOptions InRoot(const testsupport::ThrowawayUser& user,
                               const std::vector<std::string>& shares) {
  testsupport::RunOptions options = user.Options();
  options.root = kRoot;
  options.root_shares = shares;
  options.root_shares.push_back(user.home());
  options.unset_env = {"DISPLAY",     "http_proxy",    "HTTP_PROXY", "https_proxy",
                       "HTTPS_PROXY", "all_proxy",     "ALL_PROXY",  "no_proxy",
                       "NO_PROXY",    "XDG_DATA_HOME", "JAVA_HOME",  "LD_LIBRARY_PATH"};
  options.env.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
  return options;
}

}  // namespace olddebian
