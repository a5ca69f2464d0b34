#!/usr/bin/env bash
# Installs every Debian package the project needs to build and test, then makes the release
# toolchain (scripts/setup-release-toolchain.sh).
# Idempotent: packages already present are left alone, so a second run is quick.
# Pass --i386 to add the 32-bit toolchain and the 32-bit (:i386) development packages of every
# library as well (used by the m32 preset and scripts/test-m32.sh), and the release toolchain's
# 32-bit x86 target.
set -euo pipefail

packages=(
  g++ cmake make pkg-config git
  libgtest-dev libbenchmark-dev
  libcurl4-openssl-dev liblzma-dev libtomcrypt-dev libtommath-dev libpng-dev libx11-dev
  libgmp-dev  # libgmp.a, which the launcher's statically linked libtomcrypt refers to
  xz-utils curl
  nginx    # the update server of the updater's end-to-end tests, benchmarks and demo
  openssl  # certificates for the HTTPS tests of that server
  xvfb x11-apps imagemagick
  desktop-file-utils hicolor-icon-theme  # the menu entry's validator and the theme its icon goes into
  default-jdk-headless
  default-jre  # the X toolkit of the JDK, for the Java entry point's failure window under Xvfb
  clang libclang-rt-14-dev
  passwd util-linux procps psmisc
  dpkg-dev lintian  # the packing kit's Debian package: dpkg-shlibdeps and its check
  # The release toolchain (scripts/setup-release-toolchain.sh): its download over HTTPS and the
  # signed Debian source index (dpkg-dev, cmake and make above unpack and build the sources).
  ca-certificates debian-archive-keyring
  debootstrap  # the Debian 11 root of the end-to-end tests on an older system (tests/old-debian)
  # A real Java desktop application that nobody here wrote, packed and run end to end
  # (tests/real_app_test.cpp, bench/real_app.sh): one main jar, its own URL protocol handler.
  jedit
)

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi

i386=0
if [[ "${1:-}" == "--i386" ]]; then
  i386=1
  # The libraries the launcher links, for the 32-bit build. Their -dev packages are
  # "Multi-Arch: same", so they install beside the 64-bit ones (GoogleTest's too). libgmp-dev
  # holds the libgmp.a that a statically linked libtomcrypt needs.
  packages+=(
    g++-multilib
    libcurl4-openssl-dev:i386 liblzma-dev:i386 libtomcrypt-dev:i386 libtommath-dev:i386
    libpng-dev:i386 libx11-dev:i386 libgtest-dev:i386
    libgmp-dev:i386
  )
fi

apt_updated=0
apt_update() {
  if ((!apt_updated)); then
    $SUDO apt-get update -qq
    apt_updated=1
  fi
}

if ((i386)) && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "[setup] adding the i386 architecture"
  $SUDO dpkg --add-architecture i386
  apt_update
fi

install_missing() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if ((${#missing[@]})); then
    echo "[setup] installing: ${missing[*]}"
    apt_update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
      "${missing[@]}"
  else
    echo "[setup] all packages present"
  fi
}

install_missing "${packages[@]}"

# Some x86-64 kernels cannot run 32-bit programs at all (IA-32 emulation switched off, as on our
# CI machines: execve of an i386 program fails with "Exec format error"). There the 32-bit tests
# run under qemu's user-mode emulator, registered with the kernel's binfmt_misc so that every
# exec of an i386 program (ctest starting a test binary, a test starting the launcher) goes
# through it. The "P" flag keeps argv[0] as the caller set it (qemu's "-binfmt-P" name asks for
# that), "F" opens the emulator now so that it works for any user, "O" lets it run programs the
# user may execute but not read. The registration lasts until the next reboot.
if ((i386)) && ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
  install_missing qemu-user-static
  binfmt=/proc/sys/fs/binfmt_misc
  if [[ ! -e $binfmt/register ]]; then
    $SUDO mount -t binfmt_misc binfmt_misc "$binfmt"
  fi
  if [[ ! -e $binfmt/tessarin-i386 ]]; then
    echo "[setup] this kernel runs no 32-bit programs: registering qemu-i386 for them"
    emulator=/usr/local/libexec/qemu-binfmt/i386-binfmt-P
    $SUDO mkdir -p "$(dirname "$emulator")"
    $SUDO ln -sf /usr/bin/qemu-i386-static "$emulator"
    # ELF, 32-bit, little-endian, executable or shared object (PIE), machine 3 (i386).
    magic='\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    echo ":tessarin-i386:M::$magic:$mask:$emulator:POF" | $SUDO tee "$binfmt/register" >/dev/null
  fi
  if ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
    echo "[setup] 32-bit programs still do not run; see $binfmt" >&2
    exit 1
  fi
fi

# The release toolchain that builds the launcher and the native updater users run, so that they
# start on glibc 2.17 and later: Zig's compilers and the C libraries built with them from Debian's
# sources, cached per user. Quick when it is there already.
if ((i386)); then
  "$(dirname "$0")/setup-release-toolchain.sh" --i386
else
  "$(dirname "$0")/setup-release-toolchain.sh"
fi
