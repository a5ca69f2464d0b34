// Whole-file record locks that never wait, shared by the install, in-use and updater locks. They
// must conflict with the Java entry point's FileChannel locks, which are classic POSIX record
// locks: open file description locks (F_OFD_*, Linux 3.15 and later) do, and they belong to the
// open file, so a second open in the same process is excluded like any other, closing one
// descriptor lets go of its own lock only, and a child that inherits the descriptor shares it.
// Kernels before 3.15 refuse F_OFD_* with EINVAL; there the classic lock, owned by the process,
// stands in. Then a process's own locks never exclude each other and closing any descriptor of
// the file releases them: our programs take each lock once, on one descriptor, for as long as
// they hold it. Stateless; any thread.
#pragma once

// Locks the whole file (however long it grows) with F_RDLCK or F_WRLCK. 0 when held; -1 with
// errno EAGAIN or EACCES when a conflicting lock is held elsewhere, or another errno on failure.
// Interrupted calls are retried.
int TryLockWholeFile(int fd, short type);
// The type of a lock held elsewhere that a lock of `type` on the whole file would conflict with,
// or F_UNLCK when there is none; -1 with errno when the kernel cannot tell.
int ProbeWholeFile(int fd, short type);

// The classic process-owned forms, used where the kernel lacks F_OFD_*; callable directly so that
// tests can show that the two kinds exclude each other across processes.
int TryLockWholeFileClassic(int fd, short type);
int ProbeWholeFileClassic(int fd, short type);
