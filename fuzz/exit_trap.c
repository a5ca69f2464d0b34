/* The launcher ends the process with exit or _exit when it meets input it refuses. In a fuzz
 * target that would end the whole fuzzing run, so these two definitions take the place of the C
 * library's: while an input is being run they hand over to tessarin_fuzz_trap_exit, which ends
 * only the thread that asked; at any other time (libFuzzer's own exit included) they do what the
 * C library does. Plain C, so that no C++ noexcept rule stands in the way of the forced
 * unwinding that ends the thread. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

void tessarin_fuzz_trap_exit(int status);

typedef void (*ExitFunction)(int);

__attribute__((noreturn)) void exit(int status) {
  tessarin_fuzz_trap_exit(status);
  ExitFunction real = (ExitFunction)dlsym(RTLD_NEXT, "exit");
  if (real != 0) real(status);
  syscall(SYS_exit_group, status);
  for (;;) {
  }
}

__attribute__((noreturn)) void _exit(int status) {
  tessarin_fuzz_trap_exit(status);
  syscall(SYS_exit_group, status);
  for (;;) {
  }
}
