#!/usr/bin/env bash
# Builds the benchmarks and runs every one of them (or those named), printing their figures.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTESSARIN_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)"
names=("$@")
if ((${#names[@]} == 0)); then
  for f in bench/*_bench.cpp; do n=$(basename "$f" _bench.cpp); names+=("$n"); done
fi
for n in "${names[@]}"; do
  echo "== bench_$n"
  ./build-bench/bench_"$n"
done
