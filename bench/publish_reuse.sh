#!/usr/bin/env bash
# Times "tessarin-pack publish" of a release twice onto the same update-server folder: the first
# compresses every archive, the second (nothing changed) should reuse them all. Prints both times
# and their ratio from the same run, and checks that the second publication left every archive
# byte for byte as it was. The JRE is a jlink image of the system JDK (about 70 MB, like the
# extraction benchmarks' payload), the application a small jar, the updater the bundled one.
# Usage: bench/publish_reuse.sh [lzma_preset]  (default 6, the configuration's default)
# The tool is built in build-bench, or BUILD_DIR when set, unless PACK names a tessarin-pack to
# time as it is. The work folder is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-6}
if [[ -n ${PACK:-} ]]; then
  pack=$(realpath "$PACK")
else
  build=${BUILD_DIR:-build-bench}
  cmake -S . -B "$build" >/dev/null
  cmake --build "$build" -j"$(nproc)" --target tessarin-pack >/dev/null
  pack=$(pwd)/$build/tessarin-pack
fi

work=$(mktemp -d /tmp/tessarin-publish-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
jlink --add-modules java.base,java.logging,java.xml,java.naming,java.sql,java.management,jdk.unsupported,jdk.crypto.ec,java.scripting,java.net.http \
  --output "$work/jre" >/dev/null
mkdir -p "$work/app"
head -c 2000000 /dev/urandom >"$work/app/bench.jar"
cp examples/splash.png "$work/splash.png"
"$pack" keygen "$work/bench" >/dev/null
cat >"$work/bench.conf" <<CONF
app_name = PublishBench
app_version = 1
gu_version = 1
jre_version = 1
install_type = perm_user
update_url = http://127.0.0.1:8080/
signing_key = bench.key
jre_folder = jre
app_folder = app
splash = splash.png
lzma_preset = $preset

[app]
main_class = bench.Main
class_path = bench.jar

[params]
jre_name = benchjre
CONF

now() { date +%s.%N; }
publish() { "$pack" publish "$work/bench.conf" "$work/www" >"$work/out-$1" 2>&1 || { cat "$work/out-$1"; exit 1; }; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
start=$(now); publish first; first=$(since "$start")
sums() { (cd "$work/www" && sha256sum ./*.p2.l2); }
before=$(sums)
start=$(now); publish second; second=$(since "$start")
if [[ $(sums) != "$before" ]]; then
  echo "the second publication changed an archive" >&2
  exit 1
fi
reused=$(grep -c ': reusing ' "$work/out-second" || true)
jre_mb=$(du -sm "$work/jre" | cut -f1)
archive_mb=$(du -cm "$work/www"/*.p2.l2 | tail -1 | cut -f1)
echo "JRE ${jre_mb} MB, archives ${archive_mb} MB, lzma_preset $preset"
printf 'first publish  %6.2f s (compresses every archive)\n' "$first"
printf 'second publish %6.2f s (unchanged release; %d of 3 archives reused)\n' "$second" "$reused"
awk -v a="$first" -v b="$second" 'BEGIN { printf "ratio first/second: %.1f\n", a / b }'
