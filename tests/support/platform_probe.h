// Probes of how the platform the tests run on behaves where POSIX leaves a choice, so that a test
// can expect the platform's allowed form instead of failing on it (the 32-bit build runs its tests
// under qemu's user-mode emulator on kernels without IA-32 support). Test code only; any thread.
#pragma once

namespace testsupport {

// Whether posix_spawn returns the error of an exec that fails (glibc on a Linux kernel does). POSIX
// also allows it to succeed and the child to exit with status 127, which is what happens under
// qemu's user-mode emulation: a program that cannot start then looks like one that exited 127.
bool SpawnReportsExecFailure();

}  // namespace testsupport
