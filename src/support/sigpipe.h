// SIGPIPE and the launcher's own output. A reader of standard output that went away (a closed
// terminal, a parent that exited) must not end the run in the middle of an install, so the logger
// blocks SIGPIPE in each thread from its first line on and ignores failed writes. Blocking once
// per thread costs one call where holding the signal back around every line cost four. Child
// programs must not inherit the block: every place that starts one gives it ChildSignalMask.
// Any thread may call these; each acts on the calling thread.
#pragma once

#include <signal.h>
#include <spawn.h>

// Blocks SIGPIPE in the calling thread; does nothing after the first call in a thread.
void BlockSigpipeInThisThread();
// Drops a SIGPIPE that a failed write of this thread left pending.
void DiscardPendingSigpipe();
// The calling thread's signal mask without the launcher's SIGPIPE block (a block the process was
// started with stays): what a child program should start with.
void ChildSignalMask(sigset_t* mask);

// For starting children through interfaces that take no signal mask (popen): the calling thread
// runs with ChildSignalMask while the object lives.
class ChildSignalMaskScope {
 public:
  ChildSignalMaskScope();
  ~ChildSignalMaskScope();
  ChildSignalMaskScope(const ChildSignalMaskScope&) = delete;
  ChildSignalMaskScope& operator=(const ChildSignalMaskScope&) = delete;

 private:
  sigset_t saved_;
  bool changed_ = false;
};

// posix_spawn attributes that start the child with ChildSignalMask.
class ChildSpawnAttributes {
 public:
  ChildSpawnAttributes();
  ~ChildSpawnAttributes();
  ChildSpawnAttributes(const ChildSpawnAttributes&) = delete;
  ChildSpawnAttributes& operator=(const ChildSpawnAttributes&) = delete;

  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};
