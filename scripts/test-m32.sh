#!/usr/bin/env bash
# Builds the 32-bit x86 launcher and runs every test (unit and end-to-end) against it, in
# build-m32/. Installs the i386 libraries first (scripts/setup.sh --i386), which on a kernel that
# runs no 32-bit programs also registers qemu's user-mode emulator for them.
# Extra arguments go to ctest, e.g. `scripts/test-m32.sh -L unit` or `-R LargeFile`.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/setup.sh --i386

cmake --preset m32 >/dev/null
cmake --build build-m32 -j"$jobs"
# Under emulation every instruction costs several: the per-test limit is twice the usual one.
(cd build-m32 && ctest --output-on-failure -j"$jobs" --timeout 1800 "$@")
