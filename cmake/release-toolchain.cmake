# CMake toolchain file for the release toolchain that scripts/setup-release-toolchain.sh makes:
# Zig's C and C++ compilers targeting glibc 2.17, with libc++ linked statically, and a sysroot of
# the C libraries the launcher links (liblzma, libpng, zlib, LibTomCrypt, LibTomMath), compiled by
# the same compilers from Debian's source packages. A program built with it asks for no glibc symbol
# newer than 2.17 and for no C++ runtime of the system, so it starts on every Linux with glibc 2.17
# or later.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=<checkout>/cmake/release-toolchain.cmake \
#         -DTESSARIN_RELEASE_TARGET=x86_64-linux-gnu.2.17   (or x86-linux-gnu.2.17)
#         -DTESSARIN_RELEASE_TOOLCHAIN=<the script's cache folder>   (default: the script's default)
#
# Libraries and headers are looked up in the sysroot alone, so that none of this machine's libraries
# (built for glibc 2.36) slips into a release program; programs (awk, objcopy, pkg-config) come
# from the host.

# CMake reads this file again for every try_compile, where only these variables are passed on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESSARIN_RELEASE_TARGET TESSARIN_RELEASE_TOOLCHAIN)

if(NOT TESSARIN_RELEASE_TARGET)
  set(TESSARIN_RELEASE_TARGET x86_64-linux-gnu.2.17)
endif()
if(TESSARIN_RELEASE_TARGET STREQUAL "x86_64-linux-gnu.2.17")
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
elseif(TESSARIN_RELEASE_TARGET STREQUAL "x86-linux-gnu.2.17")
  # Debian's i386 baseline, which the 32-bit compiler wrapper pins with -mcpu=i686.
  set(CMAKE_SYSTEM_PROCESSOR i686)
else()
  message(FATAL_ERROR "TESSARIN_RELEASE_TARGET is \"${TESSARIN_RELEASE_TARGET}\"; the release "
    "toolchain has x86_64-linux-gnu.2.17 and x86-linux-gnu.2.17")
endif()

# The same default folder as scripts/setup-release-toolchain.sh.
if(NOT TESSARIN_RELEASE_TOOLCHAIN)
  if(NOT "$ENV{TESSARIN_TOOLCHAIN_CACHE}" STREQUAL "")
    set(TESSARIN_RELEASE_TOOLCHAIN "$ENV{TESSARIN_TOOLCHAIN_CACHE}")
  elseif(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(TESSARIN_RELEASE_TOOLCHAIN "$ENV{XDG_CACHE_HOME}/tessarin/release-toolchain")
  else()
    set(TESSARIN_RELEASE_TOOLCHAIN "$ENV{HOME}/.cache/tessarin/release-toolchain")
  endif()
endif()

set(_tessarin_bin ${TESSARIN_RELEASE_TOOLCHAIN}/bin/${TESSARIN_RELEASE_TARGET})
set(_tessarin_sysroot ${TESSARIN_RELEASE_TOOLCHAIN}/sysroot/${TESSARIN_RELEASE_TARGET})
if(NOT EXISTS ${_tessarin_bin}-c++ OR NOT EXISTS ${_tessarin_sysroot}/lib/libcompiler_rt_local.a)
  set(_tessarin_flag "")
  if(TESSARIN_RELEASE_TARGET STREQUAL "x86-linux-gnu.2.17")
    set(_tessarin_flag " --i386")
  endif()
  message(FATAL_ERROR "The release toolchain for ${TESSARIN_RELEASE_TARGET} is not in "
    "${TESSARIN_RELEASE_TOOLCHAIN}: run scripts/setup.sh${_tessarin_flag} (which runs "
    "scripts/setup-release-toolchain.sh${_tessarin_flag}), or point TESSARIN_RELEASE_TOOLCHAIN at "
    "the folder that script made.")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${_tessarin_bin}-cc)
set(CMAKE_CXX_COMPILER ${_tessarin_bin}-c++)
# Cache entries: CMake looks the archiver up with find_program, which keeps a cached value.
set(CMAKE_AR ${_tessarin_bin}-ar CACHE FILEPATH "Archiver of the release toolchain" FORCE)
set(CMAKE_RANLIB ${_tessarin_bin}-ranlib CACHE FILEPATH "ranlib of the release toolchain" FORCE)

# Zig's compiler runtime with its copies of glibc's functions made local (see make_builtins in the
# set-up script), ahead of zig's own: otherwise the programs would carry and export a memcpy, a pow
# and the like that win over glibc's, for their own calls and for the libraries they load.
# Cache entries, forced, so that a build folder configured before keeps up.
foreach(_tessarin_lang C CXX)
  set(CMAKE_${_tessarin_lang}_STANDARD_LIBRARIES ${_tessarin_sysroot}/lib/libcompiler_rt_local.a
    CACHE STRING "Linked into every program of the release toolchain" FORCE)
endforeach()

set(CMAKE_FIND_ROOT_PATH ${_tessarin_sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config (pkg_check_modules) reads the sysroot's .pc files and none of the host's.
set(ENV{PKG_CONFIG_LIBDIR} ${_tessarin_sysroot}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
