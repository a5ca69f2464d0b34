#include "support/record_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"
#include "support/unique_fd.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

using Lock = int (*)(int, short);
using Probe = int (*)(int, short);

struct Kind {
  const char* name;
  Lock lock;
  Probe probe;
};
const Kind kKinds[] = {
    {"open file description", &TryLockWholeFile, &ProbeWholeFile},
    {"classic", &TryLockWholeFileClassic, &ProbeWholeFileClassic},
};

// A child process that holds a lock of `type` on path, taken with `kind`, until it is killed.
class Holder {
 public:
  Holder(const std::string& path, const Kind& kind, short type) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
      char answer = fd >= 0 && kind.lock(fd, type) == 0 ? 'y' : 'n';
      if (write(ready[1], &answer, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char answer = 0;
    held_ = pid_ > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y';
    close(ready[0]);
  }
  ~Holder() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// The classic lock stands in where the kernel has no open file description locks, while the Java
// entry point's locks are classic everywhere: every pairing must exclude across processes, as a
// shared lock admits another shared one.
TEST(RecordLock, EachKindExcludesTheOtherAcrossProcessesAndSharedLocksAdmitEachOther) {
  TempDir dir;
  const std::string path = dir / "lock";
  ASSERT_TRUE(WriteFile(path, ""));
  for (const Kind& held_with : kKinds) {
    for (const Kind& tried_with : kKinds) {
      SCOPED_TRACE(std::string("held: ") + held_with.name + ", tried: " + tried_with.name);
      {
        Holder holder(path, held_with, F_WRLCK);
        ASSERT_TRUE(holder.held());
        UniqueFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
        errno = 0;
        EXPECT_EQ(tried_with.lock(fd.get(), F_RDLCK), -1);
        EXPECT_TRUE(errno == EAGAIN || errno == EACCES) << strerror(errno);
        EXPECT_EQ(tried_with.probe(fd.get(), F_RDLCK), F_WRLCK);
      }
      {
        Holder holder(path, held_with, F_RDLCK);
        ASSERT_TRUE(holder.held());
        UniqueFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
        EXPECT_EQ(tried_with.probe(fd.get(), F_RDLCK), F_UNLCK);
        EXPECT_EQ(tried_with.probe(fd.get(), F_WRLCK), F_RDLCK);
        EXPECT_EQ(tried_with.lock(fd.get(), F_RDLCK), 0);
        EXPECT_EQ(tried_with.lock(fd.get(), F_WRLCK), -1);
      }
      // The holder's death frees the file at once.
      UniqueFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
      EXPECT_EQ(tried_with.lock(fd.get(), F_WRLCK), 0);
    }
  }
}

}  // namespace
