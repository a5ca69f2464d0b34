#!/usr/bin/env bash
# Installs every Debian package the project needs to build and test.
# Idempotent: packages already present are left alone, so a second run is quick.
# Pass --i386 to add the 32-bit toolchain and libraries as well.
set -euo pipefail

packages=(
  g++ cmake make pkg-config git
  libgtest-dev libbenchmark-dev
  libcurl4-openssl-dev liblzma-dev libtomcrypt-dev libtommath-dev libpng-dev libx11-dev
  xz-utils curl
  xvfb x11-apps imagemagick
  default-jdk-headless
  clang libclang-rt-14-dev
  passwd util-linux procps psmisc
)
if [[ "${1:-}" == "--i386" ]]; then
  packages+=(g++-multilib)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  echo "[setup] installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "[setup] all packages present"
fi
