#!/usr/bin/env bash
# Makes the packing kit's Debian package, build/tessarin_<version>-1_<arch>.deb, and
# checks it with lintian. Installs what is missing first (scripts/setup.sh).
#   scripts/package.sh             the kit for this machine's architecture (x86-64)
#   scripts/package.sh --with-m32  the kit with the 32-bit x86 launcher and native updater too,
#                                  from the m32 build (build-m32/; installs the i386 toolchain)
# BUILD_DIR names another build folder. Exit status 0 only when the package was made and lintian
# found no error.
set -euo pipefail
cd "$(dirname "$0")/.."

with_m32=0
for arg in "$@"; do
  case $arg in
    --with-m32) with_m32=1 ;;
    *) echo "usage: scripts/package.sh [--with-m32]" >&2; exit 2 ;;
  esac
done
build=${BUILD_DIR:-build}
jobs=$(nproc)
# Only what the package carries is built, not the tests.
targets=(tessarin-pack tessarin-launcher reference-updater kit-files)

m32_build=""
if ((with_m32)); then
  bash scripts/setup.sh --i386
  cmake --preset m32 >/dev/null
  cmake --build build-m32 -j"$jobs" --target tessarin-launcher reference-updater
  m32_build=$(pwd)/build-m32
else
  bash scripts/setup.sh
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSARIN_PACKAGE_M32_BUILD="$m32_build" >/dev/null
cmake --build "$build" -j"$jobs" --target "${targets[@]}"
(cd "$build" && cpack -G DEB)

deb=$(ls -t "$build"/tessarin_*.deb | head -n 1)
echo "[package] $deb"
dpkg-deb --field "$deb"
# lintian fails on errors only; its warnings are listed. As root it needs --allow-root.
lintian_args=(--fail-on error)
if [[ $(id -u) -eq 0 ]]; then lintian_args+=(--allow-root); fi
lintian "${lintian_args[@]}" "$deb"
echo "[package] lintian found no error"

# The launchers and native updaters the package carries, each architecture, must start on glibc
# 2.17 and need nothing but the C library (scripts/audit-symbols.sh).
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
bash scripts/audit-symbols.sh "$unpacked"/usr/lib/tessarin/*/tessarin-*
echo "[package] every launcher and native updater passed the symbol audit"
