#!/usr/bin/env bash
# The symbol audit of the programs that run on the end users' machines (the launcher and the
# native updater, each architecture): they must start on every Linux with glibc 2.17 or later, so
#   - no symbol version above GLIBC_2.17 (the numbering is the same on i386 and x86-64),
#   - no GLIBCXX_, CXXABI_ or GCC_ version: no shared C++ runtime and no libgcc_s,
#   - NEEDED only the C library's own parts: libc, libm, libdl, libpthread, librt and the dynamic
#     loader. Everything else (libcurl, Xlib) is loaded with dlopen, when present;
#   - no exported symbol: a function the program defines and exports (a memcpy or a pow from the
#     compiler's runtime) takes the place of glibc's, for the program and every library it loads.
# Usage: scripts/audit-symbols.sh [--floor 2.17] PROGRAM...
# Prints one line per program; for a failure also the symbols that ask for too new a version.
# Exit status 0 when every program passes, 1 when any fails, 2 for a usage error.
set -euo pipefail

floor=2.17
if [[ ${1:-} == --floor ]]; then
  floor=${2:?--floor needs a version}
  shift 2
fi
if (($# == 0)); then
  echo "usage: scripts/audit-symbols.sh [--floor 2.17] PROGRAM..." >&2
  exit 2
fi

allowed_needed='^(libc\.so\.6|libm\.so\.6|libdl\.so\.2|libpthread\.so\.0|librt\.so\.1|ld-linux-x86-64\.so\.2|ld-linux\.so\.2)$'

# 0 when version $1 is above $2, compared number by number (2.2.5 is below 2.17).
version_above() {
  local IFS=.
  local -a a=($1) b=($2)
  local i
  for ((i = 0; i < ${#a[@]} || i < ${#b[@]}; i++)); do
    local x=${a[i]:-0} y=${b[i]:-0}
    ((10#$x > 10#$y)) && return 0
    ((10#$x < 10#$y)) && return 1
  done
  return 1
}

failed=0
for program in "$@"; do
  problems=()
  if [[ ! -f $program ]] || ! header=$(LC_ALL=C readelf --file-header "$program" 2>/dev/null); then
    echo "FAIL  $program: not a readable ELF file"
    failed=1
    continue
  fi
  machine=$(sed -n 's/^ *Machine: *//p' <<<"$header")
  versions=$(LC_ALL=C readelf --version-info --wide "$program" |
    sed -n 's/.*Name: \([A-Za-z_]*[0-9][0-9.]*\) .*/\1/p' | sort -u)
  highest=""
  for v in $(grep '^GLIBC_[0-9]' <<<"$versions" | sed 's/^GLIBC_//'); do
    if [[ -z $highest ]] || version_above "$v" "$highest"; then highest=$v; fi
  done
  if [[ -n $highest ]] && version_above "$highest" "$floor"; then
    problems+=("needs GLIBC_$highest, above GLIBC_$floor")
  fi
  runtime=$(grep -E '^(GLIBCXX|CXXABI|GCC)_' <<<"$versions" | tr '\n' ' ' || true)
  if [[ -n $runtime ]]; then problems+=("needs a shared C++ runtime or libgcc_s: $runtime"); fi
  needed=$(LC_ALL=C readelf --dynamic "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  for library in $needed; do
    if ! [[ $library =~ $allowed_needed ]]; then problems+=("needs $library"); fi
  done
  exported=$(LC_ALL=C nm -D --defined-only "$program" 2>/dev/null |
    awk '$3 != "_IO_stdin_used" { print $3 }' | tr '\n' ' ')
  if [[ -n $exported ]]; then problems+=("exports ${exported% }"); fi
  summary="$machine, highest GLIBC_${highest:-none}, needs $(tr '\n' ' ' <<<"$needed")"
  if ((${#problems[@]} == 0)); then
    echo "ok    $program: $summary"
    continue
  fi
  failed=1
  echo "FAIL  $program: $summary"
  for problem in "${problems[@]}"; do echo "      $problem"; done
  # Which symbols ask for the versions above the floor.
  LC_ALL=C objdump -T "$program" | awk -v floor="$floor" '
    function above(v, f,   a, b, i, n) {
      n = split(v, a, "."); split(f, b, ".")
      for (i = 1; i <= (n > 3 ? n : 3); i++) {
        if ((a[i] + 0) > (b[i] + 0)) return 1
        if ((a[i] + 0) < (b[i] + 0)) return 0
      }
      return 0
    }
    match($0, /GLIBC_[0-9.]+/) {
      v = substr($0, RSTART + 6, RLENGTH - 6)
      if (above(v, floor)) print "      " $NF " (GLIBC_" v ")"
    }' | sort -u
done
exit "$failed"
