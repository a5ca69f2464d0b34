#!/usr/bin/env bash
# Builds the benchmarks and runs every one of them (or those named), printing their figures.
#
# bench/run.sh --against-system-build instead compares the shipped launcher and native updater,
# which the release toolchain makes (build-bench/release/), with the same sources built by the
# system compiler (static libstdc++ and Debian's static libraries) in build-bench-system/: the start
# of an installed application (bench_launch --against), an offline install of a JRE (bench_install
# --against), both interleaved in the same runs, and the stripped sizes. Runs as root, as the
# benchmarks make throwaway users.
set -euo pipefail
cd "$(dirname "$0")/.."
against_system=0
if [[ ${1:-} == --against-system-build ]]; then
  against_system=1
  shift
  if (($# > 0)); then
    echo "usage: bench/run.sh [name...] | bench/run.sh --against-system-build" >&2
    exit 2
  fi
  if ((EUID != 0)); then
    echo "bench/run.sh --against-system-build runs as root (it makes throwaway users)" >&2
    exit 1
  fi
fi
bash scripts/setup.sh >/dev/null
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTESSARIN_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)"

if ((!against_system)); then
  names=("$@")
  if ((${#names[@]} == 0)); then
    for f in bench/*_bench.cpp; do n=$(basename "$f" _bench.cpp); names+=("$n"); done
  fi
  for n in "${names[@]}"; do
    echo "== bench_$n"
    ./build-bench/bench_"$n"
  done
  exit 0
fi

# The baseline is the launcher as the kit shipped it before the release toolchain: the system
# compiler at RelWithDebInfo (-O2), the same optimisation the release build uses, so the ratio
# measures the toolchain and the C++ runtime rather than -O3 against -O2.
cmake -S . -B build-bench-system -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARIN_BENCH=OFF \
  -DTESSARIN_RELEASE_PROGRAMS=OFF >/dev/null
cmake --build build-bench-system -j"$(nproc)" --target tessarin-launcher tessarin-updater

# The subject must be what ships: built by the release toolchain (build-bench's own configuration
# is Release, the inner release build RelWithDebInfo) and passing the glibc 2.17 audit.
compiler_of() {
  sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$1"/CMakeFiles/*/CMakeCXXCompiler.cmake | head -1
}
release_compiler=$(compiler_of build-bench/release)
if [[ $release_compiler != */release-toolchain/* ]]; then
  echo "build-bench's launcher is not the release toolchain's (compiler: ${release_compiler:-none})" >&2
  exit 1
fi
scripts/audit-symbols.sh build-bench/tessarin-launcher build-bench/tessarin-updater >/dev/null
echo "release: build-bench/ ($("$release_compiler" --version | head -1), libc++, glibc 2.17)"
echo "system:  build-bench-system/ ($("$(compiler_of build-bench-system)" --version | head -1), libstdc++)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== start of an installed application: release against system"
./build-bench/bench_launch --runs 201 --against "$PWD/build-bench-system/tessarin-launcher"
echo "== offline install of a JRE: release against system"
./build-bench/bench_install --rounds 7 --against "$PWD/build-bench-system/tessarin-launcher"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== stripped sizes (MB = 10^6 bytes)"
stripped=$(mktemp -d)
trap 'rm -rf "$stripped"' EXIT
for program in launcher updater; do
  release=build-bench/tessarin-$program  # written stripped by the release build
  strip -o "$stripped/$program" build-bench-system/tessarin-$program
  r=$(stat -c %s "$release")
  s=$(stat -c %s "$stripped/$program")
  awk -v p="$program" -v r="$r" -v s="$s" \
    'BEGIN { printf "%-9s release %5.2f MB  system %5.2f MB  release/system %.2f\n", p, r / 1e6, s / 1e6, r / s }'
done
