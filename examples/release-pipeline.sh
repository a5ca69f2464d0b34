#!/bin/sh
# A sample release pipeline for a wrapped Java application, with the installed packing kit only
# (tessarin-pack on PATH). It never asks anything, and its exit status is 0 only when every step
# succeeded: a CI job can trust it. Copy it into your project and adapt the settings below.
#
# Steps: check the kit, build the offline installer (refusing files that would not install as
# they are), verify every archive in it as the launcher will, publish the same components to the
# update-server folder, and make the copies a download server hands out with their own
# per-download settings.
#
# Settings, from the environment:
#   CONFIG       the build configuration (default: app.conf beside this script's working folder)
#   SIGNING_KEY  the private key file; give it from the pipeline's secret store. Never made here:
#                a new key would lock out every installed copy.
#   DIST_DIR     where the installer goes (default: dist)
#   SERVER_DIR   the update-server folder to publish into (default: none: nothing is published)
#   ARCH         i386 or x86_64 (default: the kit's own, 'tessarin-pack --version')
#   NAME         the installer's file name (default: installer)
#   CHANNELS     optional, e.g. "beta stable": one copy per channel, NAME-<channel>, whose
#                dynamic property "channel" names it
#
# Exit status: 0 done; 1 a step failed (its message is on standard error, and nothing it was
# making is left half-written); 2 a setting is missing or wrong.
set -eu

CONFIG=${CONFIG:-app.conf}
DIST_DIR=${DIST_DIR:-dist}
SERVER_DIR=${SERVER_DIR:-}
ARCH=${ARCH:-}
NAME=${NAME:-installer}
CHANNELS=${CHANNELS:-}

say() { printf '[release] %s\n' "$*"; }
fail() { printf '[release] FAILED: %s\n' "$*" >&2; exit 1; }
usage() { printf '[release] %s\n' "$*" >&2; exit 2; }

command -v tessarin-pack >/dev/null 2>&1 || usage "tessarin-pack is not on PATH: install the kit"
[ -f "$CONFIG" ] || usage "no build configuration at $CONFIG (set CONFIG)"
[ -n "${SIGNING_KEY:-}" ] || usage "SIGNING_KEY is not set: give the private key file"
[ -f "$SIGNING_KEY" ] || usage "the signing key $SIGNING_KEY is not a file"

set -- --key "$SIGNING_KEY"
if [ -n "$ARCH" ]; then set -- "$@" --arch "$ARCH"; fi

say "kit: $(tessarin-pack --version)"
mkdir -p "$DIST_DIR" || fail "cannot create $DIST_DIR"
installer=$DIST_DIR/$NAME

# --strict: an empty file or an executable file whose bit nothing restores refuses the release.
# The tool writes the installer under a temporary name and renames it only when it is complete.
say "building $installer"
tessarin-pack build --strict "$@" "$CONFIG" "$installer" || fail "build"

say "verifying every archive in $installer"
tessarin-pack inspect --verify "$installer" >/dev/null || fail "verification of $installer"

if [ -n "$SERVER_DIR" ]; then
  # Archives first, version files last: installs never see a version before its archive. A
  # version lower than the published one, or a published archive with other contents, fails here.
  say "publishing to $SERVER_DIR"
  tessarin-pack publish --strict "$@" "$CONFIG" "$SERVER_DIR" || fail "publish"
fi

# Per-download settings: each copy gets its own Params block, rewritten in place. A copy is made
# under a temporary name and renamed when it is complete, so a download server never hands out a
# half-written one.
for channel in $CHANNELS; do
  copy=$DIST_DIR/$NAME-$channel
  say "making $copy"
  cp "$installer" "$copy.partial" || fail "copy for $channel"
  tessarin-pack params set "$copy.partial" channel "$channel" >/dev/null ||
    { rm -f "$copy.partial"; fail "params of the $channel copy"; }
  mv "$copy.partial" "$copy" || fail "rename of the $channel copy"
done

say "done: $installer"
