#!/usr/bin/env bash
# Makes the Debian 11 (bullseye, glibc 2.31) root in which the OldDebian end-to-end tests run the
# launcher and the native updater as they ship, once per machine. Besides a minimal system it
# holds what those programs and the tests use there: OpenJDK 17, whose jlink makes the JRE that
# the tests pack (kept in the root as /opt/jre17-jlink), libcurl (the launcher and the updater
# load it when they download), libX11 (loaded for the splash) and the i386 C library for the
# 32-bit launcher.
#
# Usage: make-root.sh [ROOT]    (default /var/cache/tessarin/debian11-root; needs root)
#
# The root appears complete or not at all: it is made in a temporary folder beside ROOT and
# renamed into place once finished, with a stamp that names its recipe. A second call returns at
# once. Parallel calls (test processes that find no root) wait for each other on a lock; what an
# interrupted call left behind is removed by the next one. Every mount the making needs lives in
# a private mount namespace that ends with it, so an interrupted call leaves no mount behind.
# debootstrap checks the archive's Release signature against Debian's archive keyring.
set -euo pipefail

root=${1:-/var/cache/tessarin/debian11-root}
mirror=http://deb.debian.org/debian
suite=bullseye
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
packages="openjdk-17-jdk-headless libcurl4 libx11-6 libc6:i386"
# The reference updater's entry point and the test applications need no module beyond java.base
# (the entry point's failure window reaches the window toolkit only when the JRE has one).
jre_modules=java.base
jre=/opt/jre17-jlink
# Another recipe (a package or module more) makes a new root on the next call.
recipe="$suite minbase $packages jre=$jre:$jre_modules"
stamp=.tessarin-root-complete

# The making itself, in a private mount namespace (the script runs itself again through unshare):
# debootstrap mounts /proc and /sys inside the new root, and the steps in the chroot need /proc.
if [[ ${1:-} == --make-in ]]; then
  work=$2
  debootstrap --variant=minbase --arch=amd64 --keyring="$keyring" --force-check-gpg \
    "$suite" "$work" "$mirror"
  mountpoint -q "$work/proc" || mount -t proc proc "$work/proc"
  in_root() { chroot "$work" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
  # apt rather than debootstrap's --include: its resolver takes an alternative that another
  # package of the same request satisfies (openjdk-17 for ca-certificates-java), where
  # debootstrap's would add the default JRE, openjdk-11, as well.
  in_root dpkg --add-architecture i386
  in_root apt-get update -qq
  # shellcheck disable=SC2086 # one word per package
  in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    $packages
  # Debian's native libraries come without debug symbols already; stripping them (--strip-debug)
  # would need objcopy in the root.
  in_root /usr/lib/jvm/java-17-openjdk-amd64/bin/jlink --add-modules "$jre_modules" \
    --strip-java-debug-attributes --no-header-files --no-man-pages --output "$jre"
  # Downloaded packages and lists are of no use to the tests.
  in_root apt-get clean
  rm -rf "$work"/var/lib/apt/lists/* "$work"/var/cache/apt/*.bin
  # Nor is what jlink's JVM left in /tmp.
  find "$work/tmp" -mindepth 1 -delete
  exit 0
fi

complete() { [[ -f $1/$stamp && $(<"$1/$stamp") == "$recipe" ]]; }

if complete "$root"; then exit 0; fi

if [[ $(id -u) -ne 0 ]]; then
  echo "make-root.sh: making $root needs root (debootstrap, chroot)" >&2
  exit 1
fi
for program in debootstrap unshare flock; do
  if ! command -v "$program" >/dev/null; then
    echo "make-root.sh: $program is not installed (scripts/setup.sh installs it)" >&2
    exit 1
  fi
done

parent=$(dirname "$root")
name=$(basename "$root")
mkdir -p "$parent"
chmod 0755 "$parent"
exec 9>"$parent/.$name.lock"
flock 9
# Whoever held the lock before may have made it meanwhile.
if complete "$root"; then exit 0; fi

# What an interrupted call left: its temporary folder, or a root of another recipe set aside.
# No mount can be inside (they ended with that call's namespace); --one-file-system makes sure
# that nothing beyond this file system is ever removed.
shopt -s nullglob
for leftover in "$parent/.$name.tmp-"* "$parent/.$name.old-"*; do
  rm -rf --one-file-system "$leftover"
done
if [[ -e $root ]]; then
  old=$(mktemp -d "$parent/.$name.old-XXXXXX")
  mv -T "$root" "$old/root"
  rm -rf --one-file-system "$old"
fi

work=$(mktemp -d "$parent/.$name.tmp-XXXXXX")
trap 'rm -rf --one-file-system "$work"' EXIT
log=$parent/$name.log
echo "[old-debian] making the Debian 11 root $root (log: $log)"
started=$SECONDS
if ! unshare --mount --propagation private -- bash "$0" --make-in "$work" >"$log" 2>&1; then
  echo "make-root.sh: making the root failed; the end of $log:" >&2
  tail -n 30 "$log" >&2
  exit 1
fi
printf '%s\n' "$recipe" >"$work/$stamp"
chmod 0755 "$work"
mv -T "$work" "$root"
trap - EXIT
echo "[old-debian] made $root in $((SECONDS - started)) s"
