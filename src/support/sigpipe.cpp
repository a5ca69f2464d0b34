#include "support/sigpipe.h"

#include <pthread.h>

#include <atomic>

namespace {

thread_local bool blocked_in_this_thread = false;
// Whether the process started with SIGPIPE blocked (a parent's choice, which children keep): 1
// yes, 0 no, -1 not known yet. Decided by the first thread that blocks it, the main thread, before
// it starts any other; threads it starts later inherit the block and learn nothing from it.
std::atomic<int> started_blocked{-1};

sigset_t PipeOnly() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  return pipe;
}

}  // namespace

void BlockSigpipeInThisThread() {
  if (blocked_in_this_thread) return;
  blocked_in_this_thread = true;
  sigset_t pipe = PipeOnly();
  sigset_t old;
  if (pthread_sigmask(SIG_BLOCK, &pipe, &old) != 0) return;
  int unknown = -1;
  started_blocked.compare_exchange_strong(unknown, sigismember(&old, SIGPIPE) == 1 ? 1 : 0);
}

void DiscardPendingSigpipe() {
  sigset_t pending;
  if (sigpending(&pending) != 0 || sigismember(&pending, SIGPIPE) != 1) return;
  sigset_t pipe = PipeOnly();
  struct timespec no_wait = {0, 0};
  sigtimedwait(&pipe, nullptr, &no_wait);
}

void ChildSignalMask(sigset_t* mask) {
  pthread_sigmask(SIG_SETMASK, nullptr, mask);
  if (started_blocked.load() == 0) sigdelset(mask, SIGPIPE);
}

ChildSignalMaskScope::ChildSignalMaskScope() {
  sigset_t current;
  if (started_blocked.load() != 0 || pthread_sigmask(SIG_SETMASK, nullptr, &current) != 0 ||
      sigismember(&current, SIGPIPE) != 1) {
    return;
  }
  // A pending SIGPIPE would be delivered, and end the process, the moment the block is lifted.
  DiscardPendingSigpipe();
  sigset_t pipe = PipeOnly();
  changed_ = pthread_sigmask(SIG_UNBLOCK, &pipe, &saved_) == 0;
}

ChildSignalMaskScope::~ChildSignalMaskScope() {
  if (changed_) pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

ChildSpawnAttributes::ChildSpawnAttributes() {
  posix_spawnattr_init(&attributes_);
  sigset_t mask;
  ChildSignalMask(&mask);
  posix_spawnattr_setsigmask(&attributes_, &mask);
  posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK);
}

ChildSpawnAttributes::~ChildSpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
