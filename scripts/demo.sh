#!/usr/bin/env bash
# The main job on a fresh machine: installs the dependencies, builds, and runs the launcher.
# For now the launcher runs as far as this build goes: it prints its start-up lines and stops at
# the first phase that is not available yet (exit status 1). The full demo (a wrapped Java
# application built, installed and started) replaces this once the packing tool exists.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"

set +e
./build/tessarin-launcher -s
status=$?
set -e
echo "[demo] launcher exited with status $status"
