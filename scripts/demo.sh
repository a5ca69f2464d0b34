#!/usr/bin/env bash
# The main job on a fresh machine, told as a story with one line per step: it installs what is
# missing, builds the launcher, the packing tool and the reference updater, compiles versions 1, 2
# and 3 of the hello application (examples/; 3 fails at start on purpose), makes a small JRE with
# jlink, packs an offline installer of version 1 that bundles the reference updater, and serves an
# update server with nginx on 127.0.0.1. It installs version 1; publishes version 2, which
# arrives in the background while version 1 runs and starts the time after; then publishes
# version 3, which fails at once, and version 2 starts instead; failing on a second start marks
# it bad, and the next start skips it.
# Package installation, build output and every program's full output go to build/demo/demo.log.
# Everything it makes lives under build/demo (the signing key is kept in build/demo-key between
# runs, since an RSA-4096 key takes a while); the install goes where the current user's installs
# go (~/.Tessarin/Tessarin-HelloDemo). BUILD_DIR names another build folder. Works as root and as
# an ordinary user (packages are installed through sudo).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
demo=$build/demo
keys=$build/demo-key
log=$demo/demo.log
app=HelloDemo

say() { printf '[demo] %s\n' "$*"; }
detail() { printf '[demo]     %s\n' "$*"; }
fail() {
  printf '[demo] FAILED: %s (the whole story is in %s)\n' "$*" "$log" >&2
  exit 1
}
# Runs a command with its output going to the log only.
quietly() {
  printf '\n$ %s\n' "$*" >>"$log"
  "$@" >>"$log" 2>&1
}

nginx_pid=
stop_nginx() {
  if [[ -n $nginx_pid ]]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=
  fi
}
trap stop_nginx EXIT

# nginx in the foreground with everything in build/demo/nginx, on a port of the kernel's range for
# local ports; a port that turns out taken is given up for another.
start_nginx() {
  local dir=$demo/nginx program port low high attempt
  program=$(command -v nginx || echo /usr/sbin/nginx)
  mkdir -p "$dir/temp" "$demo/www"
  read -r low high </proc/sys/net/ipv4/ip_local_port_range
  for attempt in $(seq 20); do
    port=$((low + (RANDOM * 32768 + RANDOM) % (high - low)))
    cat >"$dir/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $PWD/$dir/nginx.pid;
error_log $PWD/$dir/error.log info;
events { worker_connections 64; }
http {
  access_log $PWD/$dir/access.log;
  client_body_temp_path $PWD/$dir/temp/client_body;
  proxy_temp_path $PWD/$dir/temp/proxy;
  fastcgi_temp_path $PWD/$dir/temp/fastcgi;
  uwsgi_temp_path $PWD/$dir/temp/uwsgi;
  scgi_temp_path $PWD/$dir/temp/scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    root $PWD/$demo/www;
  }
}
EOF
    rm -f "$dir/nginx.pid"
    "$program" -p "$PWD/$dir/" -c "$PWD/$dir/nginx.conf" -e "$PWD/$dir/error.log" >>"$log" 2>&1 &
    nginx_pid=$!
    # nginx writes its pid file once it has bound its port.
    for _ in $(seq 400); do
      if [[ -s $dir/nginx.pid ]]; then
        url=http://127.0.0.1:$port/
        return 0
      fi
      kill -0 "$nginx_pid" 2>/dev/null || break
      sleep 0.05
    done
    stop_nginx
  done
  return 1
}

# The configuration of one version, beside the files it names.
stage() {
  sed -e "s|^update_url = .*|update_url = $url|" -e "s|^app_version = .*|app_version = $1|" \
    -e "s|^app_folder = .*|app_folder = app-$1|" examples/hello.conf >"$demo/hello-$1.conf"
}

# Starts the installed application through the installer (which finds everything installed and
# only launches), its whole output into run-<label>.log and the log; reading it through a pipe
# also waits for the JVM, which shares it.
run_app() {
  local label=$1
  shift
  out=$demo/run-$label.log
  set +e
  "$demo/hello-installer" "$@" 2>&1 | timeout 300 cat >"$out"
  status=${PIPESTATUS[0]}
  set -e
  { printf '\n$ %s %s\n' "$demo/hello-installer" "$*"; cat "$out"; } >>"$log"
  [[ $status -eq 0 ]] || fail "the installer exited with status $status"
}

# The lines of the last run that tell the story (the entry point's without their timing).
show() {
  local line
  while IFS= read -r line; do
    detail "${line}"
  done < <(grep -E "$1" "$out" | sed -E 's/^\[Entry\] \+[0-9.]+ms /[Entry] /' || true)
}

# Every start of the application starts one native updater; waits until the n-th has finished.
wait_for_updaters() {
  local n=$1 done_count
  for _ in $(seq 1200); do
    done_count=$({ grep -l '\[Updater\] Done (' "$master"/logs/Updater-*.log 2>/dev/null || true; } |
      wc -l)
    ((done_count >= n)) && return 0
    sleep 0.1
  done
  fail "the native updater did not finish within two minutes (see $master/logs)"
}

rm -rf "$demo"
mkdir -p "$demo"
: >"$log"

say "installing missing packages (scripts/setup.sh); the full output of every step goes to $log"
quietly bash scripts/setup.sh || fail "installing the packages"

say "building the launcher, the packing tool and the reference updater (Java entry point and native updater)"
quietly cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo || fail "configuring the build"
quietly cmake --build "$build" -j"$(nproc)" --target tessarin-launcher tessarin-pack \
  reference-updater kit-files || fail "building"
# The demo packs as a vendor does, with the packing kit installed (here into build/demo/kit): the
# installed tool finds its launcher and reference updater relative to itself, in
# lib/tessarin/<arch>/ and share/tessarin/.
kit=$(realpath -m "$demo/kit")
say "installing the packing kit into $demo/kit (cmake --install)"
quietly cmake --install "$build" --prefix "$kit" || fail "installing the packing kit"
pack=$kit/bin/tessarin-pack

say "compiling the hello application: versions 1 and 2, and a version 3 that fails at start on purpose"
jdk_home=$(dirname "$(dirname "$(readlink -f "$(command -v javac)")")")
quietly "$jdk_home/bin/javac" --release 8 -Xlint:-options -d "$demo/classes" \
  examples/hello/Hello.java || fail "compiling the hello application"
for v in 1 2 3; do
  mkdir -p "$demo/app-$v"
  printf 'Implementation-Version: %s\n' "$v" >"$demo/manifest-$v"
  if [[ $v == 3 ]]; then echo "fails on purpose" >"$demo/classes/hello/broken"; fi
  quietly "$jdk_home/bin/jar" --create --file "$demo/app-$v/hello.jar" \
    --manifest "$demo/manifest-$v" --main-class hello.Hello -C "$demo/classes" . ||
    fail "packing hello.jar of version $v"
done

say "making a small JRE with jlink from $jdk_home"
quietly "$jdk_home/bin/jlink" --add-modules java.base --strip-debug --no-man-pages \
  --no-header-files --output "$demo/jre" || fail "making the JRE"

mkdir -p "$keys"
if [[ ! -f $keys/demo.key ]]; then
  say "making the signing key (RSA-4096, kept in $keys for later runs)"
  quietly "$pack" keygen "$keys/demo" || fail "making the signing key"
fi
cp "$keys/demo.key" examples/splash.png "$demo/"

start_nginx || fail "starting nginx"
say "serving the update server $demo/www with nginx at $url"

stage 1
say "packing the offline installer of version 1, which bundles the reference updater: $demo/hello-installer"
quietly "$pack" build "$demo/hello-1.conf" "$demo/hello-installer" || fail "packing"
quietly "$pack" inspect --verify "$demo/hello-installer" || fail "checking the signatures"

say "publishing version 1 (updater, JRE and application) to the update server"
quietly "$pack" publish "$demo/hello-1.conf" "$demo/www" || fail "publishing version 1"

# The splash needs an X server; without one the installer runs all the same.
if [[ -n "${DISPLAY:-}" ]] && timeout 5 xwd -root -silent >/dev/null 2>&1; then
  say "X server $DISPLAY is reachable: the splash shows while the installer runs"
else
  unset DISPLAY
fi

home=$(getent passwd "$(id -u)" | cut -d: -f6)
master="$home/.Tessarin/Tessarin-$app"

# "-s" installs as the current user (a root shell installs under its own home); "-reinstall"
# removes an earlier demo install first. Neither reaches the application: the entry point takes
# the launcher's switches out of its arguments.
say "installing: hello-installer -s -reinstall (into $master)"
run_app install -s -reinstall
show '^\[hello\] (Hello|arguments)'
wait_for_updaters 1
detail "the native updater checked $url in the background: nothing newer than version 1 there"

stage 2
say "publishing version 2"
quietly "$pack" publish "$demo/hello-2.conf" "$demo/www" || fail "publishing version 2"

say "starting the application again (hello-installer -s --wait 10): version 1 runs while version 2 downloads"
run_app second -s --wait 10
show '^\[hello\] Hello'
wait_for_updaters 2
[[ -d $master/Tessarin-$app-2-complete ]] || fail "version 2 was not installed"
detail "the native updater, started 3 s after the application, installed Tessarin-$app-2-complete"

say "starting it once more: version 2 runs"
run_app third -s
show '^\[hello\] Hello'
grep -q '^\[hello\] Hello from version 2 ' "$out" || fail "version 2 did not start"
wait_for_updaters 3

stage 3
say "publishing version 3, whose main throws"
quietly "$pack" publish "$demo/hello-3.conf" "$demo/www" || fail "publishing version 3"

say "starting it: version 2 runs, version 3 downloads in the background"
run_app fourth -s
show '^\[hello\] Hello'
wait_for_updaters 4
[[ -d $master/Tessarin-$app-3-complete ]] || fail "version 3 was not installed"
detail "installed Tessarin-$app-3-complete"

say "starting it: version 3 fails at once (a first failure, not yet a bad mark), and version 2 starts instead"
run_app fifth -s
show '^\[hello\] Hello|failed at once|instead'
grep -q '^\[hello\] Hello from version 2 ' "$out" || fail "version 2 did not start instead of 3"
wait_for_updaters 5

say "starting it again: version 3 fails at once on a second start, is marked bad, and version 2 starts"
run_app sixth -s
show '^\[hello\] Hello|failed at once|instead'
grep -q '^\[hello\] Hello from version 2 ' "$out" || fail "version 2 did not start instead of 3"
wait_for_updaters 6

say "starting it once more: version 3 stays marked bad (for a day) and is skipped"
run_app seventh -s
show '^\[hello\] Hello|skipping'
wait_for_updaters 7

say "installed now: $(cd "$master" && echo Tessarin-*-complete); good and bad versions: $master/TSApps/AppVersionMarks"
say "done (everything it made is under $demo, the whole story in $log)"
