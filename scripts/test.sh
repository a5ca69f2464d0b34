#!/usr/bin/env bash
# Runs every test on a fresh machine: installs the dependencies, builds, runs the unit and
# end-to-end tests, then the unit tests again under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# The tests create throwaway users, install for all users under /opt and use private mount
# namespaces, which only root may do: an ordinary user's run goes through sudo.
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "scripts/test.sh: the tests need root (they create throwaway users); run it as root" >&2
    exit 1
  fi
  echo "[test] the tests need root: running through sudo"
  exec sudo --preserve-env=PATH bash scripts/test.sh "$@"
fi

bash scripts/setup.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
# The Debian 11 root in which the OldDebian tests run (made once per machine), made before the
# tests so that no test's time limit pays for it.
bash tests/old-debian/make-root.sh
(cd build && ctest --output-on-failure -j"$jobs" --timeout 900)

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTESSARIN_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs" --target unit_tests
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest -L unit --output-on-failure -j"$jobs" --timeout 900)

# A short fuzzing pass: every libFuzzer target (clang, ASan+UBSan) for a few seconds on seed
# corpora that the packing library makes. The longer run is described in docs/fuzzing.md.
scripts/fuzz.sh --ci --jobs "$jobs" --out build-fuzz/ci
