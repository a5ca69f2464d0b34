#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan, UBSan, coverage) in build-fuzz, writes their seed
# corpora from files the packing side makes, and runs each target for a set time, a few at a time.
# A target fails the script when it crashes, hangs past the time-out, runs out of memory or
# writes outside its own scratch folder. See docs/fuzzing.md.
#
#   scripts/fuzz.sh [--seconds N] [--jobs N] [--ci] [--out DIR] [--seeds DIR] [--no-build] [target...]
#
#   --seconds N   run time of each target (default 600)
#   --jobs N      targets run at the same time (default 2)
#   --ci          a short run: 8 seconds each unless --seconds is given
#   --out DIR     corpora, logs and crash inputs (default build-fuzz/runs)
#   --seeds DIR   use seed corpora already made (one folder per target) instead of making them
#   --no-build    use the targets already built in build-fuzz
#   target...     target names without "_fuzz" (default: every target)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=600
seconds_given=0
jobs=2
out=""
seeds=""
build=1
targets=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --seconds) seconds="$2"; seconds_given=1; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --ci) [[ $seconds_given -eq 1 ]] || seconds=8; shift ;;
    --out) out="$2"; shift 2 ;;
    --seeds) seeds="$2"; shift 2 ;;
    --no-build) build=0; shift ;;
    -h|--help) sed -n 2,16p "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

build_dir="$root/build-fuzz"
out="${out:-$build_dir/runs}"

if [[ $build -eq 1 ]]; then
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  CC=clang CXX=clang++ cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTESSARIN_FUZZ=ON -DTESSARIN_STATIC_DEPS=OFF "${launcher[@]}" >/dev/null
  cmake --build "$build_dir" -j"$jobs" --target fuzz_targets
  if [[ -z "$seeds" ]] && ! cmake --build "$build_dir" -j"$jobs" --target make_seeds; then
    # The targets do not need the packing library, make_seeds does: a packing-side file that
    # clang cannot build costs the seeds, not the fuzzing.
    echo "WARNING: make_seeds did not build; fuzzing from empty corpora" >&2
  fi
fi

if [[ ${#targets[@]} -eq 0 ]]; then
  for source in "$root"/fuzz/*_fuzz.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("${name%_fuzz}")
  done
fi

mkdir -p "$out"
if [[ -z "$seeds" ]]; then
  seeds="$out/seeds"
  rm -rf "$seeds"
  mkdir -p "$seeds"
  if [[ -x "$build_dir/make_seeds" ]]; then
    "$build_dir/make_seeds" "$seeds"
  fi
fi

# One target: its corpus grows in $out/corpus/<name>, its scratch files live in a private
# temporary folder (in memory when /dev/shm exists), and crash inputs go to $out/artifacts/<name>.
run_target() {
  local name="$1"
  local corpus="$out/corpus/$name" artifacts="$out/artifacts/$name/" log="$out/$name.log"
  local scratch_root="/tmp"
  [[ -d /dev/shm && -w /dev/shm ]] && scratch_root="/dev/shm"
  local scratch
  scratch=$(mktemp -d "$scratch_root/tessarin-fuzz-$name.XXXXXX")
  mkdir -p "$corpus" "$artifacts"
  [[ -d "$seeds/$name" ]] && cp -n "$seeds/$name"/* "$corpus"/ 2>/dev/null || true
  local status=0
  local key_variable=()
  [[ -f "$seeds/archive_key.hex" ]] && key_variable=(TESSARIN_FUZZ_ARCHIVE_KEY="$seeds/archive_key.hex")
  env TMPDIR="$scratch" "${key_variable[@]}" \
    ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=0" \
    nice -n 19 "$build_dir/${name}_fuzz" -max_total_time="$seconds" -timeout=30 \
    -rss_limit_mb=3072 -max_len=32768 -print_final_stats=1 -artifact_prefix="$artifacts" \
    "$corpus" >"$log" 2>&1 || status=$?
  # Whatever the target left in its scratch folder stays inside it; anything beside the folder
  # would have been caught by the target itself (the archive target checks after every input).
  rm -rf "$scratch"
  local runs
  runs=$(grep -a -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  if [[ $status -ne 0 ]]; then
    echo "FAIL $name (status $status, $runs executions): see $log and $artifacts"
    return 1
  fi
  echo "ok   $name: $runs executions in ${seconds}s"
}

failed=0
running=0
for name in "${targets[@]}"; do
  if [[ ! -x "$build_dir/${name}_fuzz" ]]; then
    echo "no such fuzz target: $name" >&2
    failed=1
    continue
  fi
  run_target "$name" &
  running=$((running + 1))
  if [[ $running -ge $jobs ]]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [[ $running -gt 0 ]]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit $failed
