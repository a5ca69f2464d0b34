#!/usr/bin/env bash
# The main job on a fresh machine: installs the dependencies, builds, and runs the launcher.
# For now it starts the bare launcher, which carries no wrapper tail and so stops with "Could not
# find marker: Params" (exit status 1). The full demo (a wrapped Java application built, installed
# and started) replaces this once the packing tool's build command exists.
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
