#!/usr/bin/env bash
# Builds the 32-bit x86 launcher and runs its tests (unit and end-to-end) against it, in
# build-m32/. Installs the i386 libraries first (scripts/setup.sh --i386), which on a kernel that
# runs no 32-bit programs also registers qemu's user-mode emulator for them.
# Extra arguments go to ctest, e.g. `scripts/test-m32.sh -L unit` or `-R LargeFile`; with
# `--all` every test runs, including those the 32-bit run leaves out by default (below).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# What the 32-bit run leaves out by default: tests whose subject does not depend on the word size
# and that cost minutes under emulation. The packing tool and its package run on the vendor's
# 64-bit machine (the kit carries only i386 launchers and updaters); the 256 MB interrupted JRE,
# the jlink JRE set-up, the fault-injection runs and HTTPS trust exercise code that is the same on
# both builds and is run there. Offsets beyond 2 GiB, tails, archives, locks, downloads, updates,
# signed metadata and every unit test still run here.
left_out='^PackTool\.|^Package\.'
left_out+='|^OfflineInstall\.(KilledInTheMiddleOfTheJre|RealJreFromJlink)'
left_out+='|^FaultInstall\.(KilledAtRepeatableRandomPoints|DownloadServerThatStalls)'
left_out+='|^UpdateSecurity\.Https'
ctest_filter=(-E "$left_out")
if [[ ${1:-} == --all ]]; then
  ctest_filter=()
  shift
fi

bash scripts/setup.sh --i386

cmake --preset m32 >/dev/null
cmake --build build-m32 -j"$jobs"

# The tests' RSA-4096 keys are fixtures that the first test needing one makes and keeps in the
# build folder. Making one under emulation takes a minute or more, so the 32-bit run starts from
# the 64-bit run's keys when there are any: the key files do not depend on the word size.
for key in build/test-signing*.key; do
  if [[ -f $key && ! -e build-m32/${key##*/} ]]; then
    cp "$key" build-m32/
  fi
done

# The Debian 11 root in which the OldDebian tests run (made once per machine), made before the
# tests so that no test's time limit pays for it.
bash tests/old-debian/make-root.sh

# Under emulation every instruction costs several: the per-test limit is twice the usual one.
(cd build-m32 && ctest --output-on-failure -j"$jobs" --timeout 1800 "${ctest_filter[@]}" "$@")
