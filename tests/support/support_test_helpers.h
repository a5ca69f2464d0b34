// Helpers for the support module's tests: catching what the code under test writes to standard
// output, and running a piece of the test process as an ordinary user (the tests run as root).
// Test code only; main test thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace testsupport {

// Sends file descriptor 1 into a temporary file from construction until Text() or destruction,
// so that lines printed through stdio or straight to the descriptor are all caught.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
  // Restores standard output (once) and returns everything written meanwhile.
  std::string Text();

 private:
  void Restore();
  int saved_fd_ = -1;
  int file_fd_ = -1;
  std::string text_;
};

// Runs body in a forked child that has dropped to uid/gid (no supplementary groups) and returns
// its result (0 to 255), or -1 when the child could not be made or did not exit normally.
// Standard output stays shared with the caller, so a StdoutCapture around the call sees it.
int RunAsUser(uid_t uid, gid_t gid, const std::function<int()>& body);

}  // namespace testsupport
