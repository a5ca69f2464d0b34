#!/usr/bin/env bash
# The main job on a fresh machine: installs what is missing, builds the launcher and the packing
# tool, compiles the Java updater stand-in and the hello application (examples/), makes a small JRE
# with jlink from the system JDK, packs an offline installer with `tessarin-pack build`, checks
# its signatures, runs it as the current user with "-s" and shows what it installed, the launch
# properties the updater received and the application's output.
# Everything it makes lives under build/demo; the signing key is kept in build/demo-key between
# runs (generating an RSA-4096 key takes a while). BUILD_DIR names another build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

say() { printf '\n\033[1m[demo] %s\033[0m\n' "$*"; }

# BUILD_DIR picks another build folder (default build/, as in the README).
build=${BUILD_DIR:-build}

bash scripts/setup.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target tessarin-launcher tessarin-pack
pack=$build/tessarin-pack

demo=$build/demo
keys=$build/demo-key
rm -rf "$demo"
mkdir -p "$demo"/classes "$demo"/updater "$demo"/app "$keys"

say "compiling the Java updater stand-in and the hello application"
jdk_home=$(dirname "$(dirname "$(readlink -f "$(command -v javac)")")")
"$jdk_home/bin/javac" --release 17 -d "$demo/classes/updater" examples/updater/TessarinUpdater.java
"$jdk_home/bin/jar" --create --file "$demo/updater/updater.jar" -C "$demo/classes/updater" .
"$jdk_home/bin/javac" --release 17 -d "$demo/classes/hello" examples/hello/Hello.java
"$jdk_home/bin/jar" --create --file "$demo/app/hello.jar" --main-class hello.Hello \
  -C "$demo/classes/hello" .

say "making a JRE with jlink from $jdk_home"
"$jdk_home/bin/jlink" --add-modules java.base --strip-debug --no-man-pages --no-header-files \
  --output "$demo/jre"
du -sh "$demo/jre"

if [[ ! -f $keys/demo.key ]]; then
  say "making the signing key (RSA-4096, kept in $keys for later runs)"
  "$pack" keygen "$keys/demo"
fi
cp "$keys/demo.key" examples/hello.conf examples/splash.png "$demo"/

say "packing the offline installer: tessarin-pack build $demo/hello.conf $demo/hello-installer"
"$pack" build "$demo/hello.conf" "$demo/hello-installer"
ls -l "$demo/hello-installer"

say "checking it: tessarin-pack inspect --verify"
"$pack" inspect --verify "$demo/hello-installer"

# The splash needs an X server; without one the installer runs all the same.
if [[ -n "${DISPLAY:-}" ]] && timeout 5 xwd -root -silent >/dev/null 2>&1; then
  say "X server $DISPLAY is reachable: the splash shows while the installer runs"
else
  if [[ -n "${DISPLAY:-}" ]]; then
    say "no X server answers on DISPLAY=$DISPLAY: the installer runs without its splash"
  else
    say "no X server (DISPLAY is not set): the installer runs without its splash"
  fi
  unset DISPLAY
fi

# "-s" installs as the current user (a root shell installs under its own home); "-reinstall"
# (the switch this installer names) removes an earlier demo install first, so every run shows a
# whole install. The launcher exits once it has started the updater; reading its output through
# a pipe also waits for the updater's JVM, which shares it.
say "running it: $demo/hello-installer -s -reinstall (full output in $demo/installer.log)"
set +e
"$demo/hello-installer" -s -reinstall 2>&1 | timeout 300 cat >"$demo/installer.log"
status=${PIPESTATUS[0]}
set -e
echo "[demo] the installer exited with status $status; its last lines:"
grep -v '^\[updater\]\|^\[hello\]' "$demo/installer.log" | tail -n 6 || true

home=$(getent passwd "$(id -u)" | cut -d: -f6)
master="$home/.Tessarin/Tessarin-HelloDemo"
say "the install tree ($master, two levels)"
if [[ -d $master ]]; then (cd "$master" && find . -maxdepth 2 | sort); else echo "(not there)"; fi

say "the launch properties the updater received"
grep '^\[updater\]' "$demo/installer.log" || true

say "the application's output"
grep '^\[hello\]' "$demo/installer.log" || true

if [[ $status -ne 0 ]] || ! grep -q '^\[hello\] Hello from the wrapped application!' "$demo/installer.log"; then
  echo "[demo] FAILED: see $demo/installer.log" >&2
  exit 1
fi
say "done"
