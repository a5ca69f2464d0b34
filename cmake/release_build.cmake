# The build of the shipped launcher and native updater, in a folder of its own that the main build
# drives (cmake/release_programs.cmake). The release toolchain (cmake/release-toolchain.cmake,
# made by scripts/setup-release-toolchain.sh) compiles against glibc 2.17 and links libc++
# statically, and the C libraries come from its sysroot, built by the same toolchain from Debian's
# source packages: the programs then start on every Linux with glibc 2.17 or later and need no
# shared library but the C library's own. Each program is written stripped to
# TESSARIN_PROGRAMS_OUTPUT_DIR with its debug information in a separate "<name>.debug" beside it.
if(NOT TESSARIN_PROGRAMS_OUTPUT_DIR)
  message(FATAL_ERROR "TESSARIN_PROGRAMS_OUTPUT_DIR names where the release programs go")
endif()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
# Zig keeps a copy of every object it compiles in its local cache: that cache belongs in this
# build folder, which goes away with the build, not in the toolchain's folder.
set(zig_local_cache ${CMAKE_COMMAND} -E env ZIG_LOCAL_CACHE_DIR=${CMAKE_BINARY_DIR}/zig-cache)
set(CMAKE_C_COMPILER_LAUNCHER ${zig_local_cache})
set(CMAKE_CXX_COMPILER_LAUNCHER ${zig_local_cache})
set(CMAKE_CXX_LINKER_LAUNCHER ${zig_local_cache})
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
find_package(Threads REQUIRED)

include(${CMAKE_SOURCE_DIR}/cmake/tessarin_library.cmake)
set(release_sysroot ${TESSARIN_RELEASE_TOOLCHAIN}/sysroot/${TESSARIN_RELEASE_TARGET})
# The sysroot's headers, Xlib's and libcurl's among them, as system headers: their own warnings
# are not ours.
target_include_directories(tessarin SYSTEM PUBLIC ${release_sysroot}/include)
# Order matters for static archives: each comes before the ones it needs.
foreach(name tomcrypt tommath png16 z lzma)
  find_library(TESSARIN_RELEASE_${name} NAMES lib${name}.a PATHS ${release_sysroot}/lib
    NO_DEFAULT_PATH)
  if(NOT TESSARIN_RELEASE_${name})
    message(FATAL_ERROR "lib${name}.a is not in ${release_sysroot}/lib: run scripts/setup.sh")
  endif()
  target_link_libraries(tessarin PUBLIC ${TESSARIN_RELEASE_${name}})
endforeach()
target_link_libraries(tessarin PUBLIC m)

find_program(TESSARIN_OBJCOPY objcopy REQUIRED)
tessarin_add_programs()
foreach(program tessarin-launcher tessarin-updater)
  # A build id names the build in a core file or a crash report; the debug file carries the same.
  target_link_options(${program} PRIVATE -Wl,--build-id)
  set(shipped ${TESSARIN_PROGRAMS_OUTPUT_DIR}/${program})
  # The stripped copy is written under a temporary name and renamed, so that no test or packing
  # run ever reads half a program.
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${TESSARIN_OBJCOPY} --only-keep-debug $<TARGET_FILE:${program}> ${shipped}.debug
    COMMAND ${TESSARIN_OBJCOPY} --strip-all --add-gnu-debuglink=${shipped}.debug
      $<TARGET_FILE:${program}> ${shipped}.partial
    COMMAND ${CMAKE_COMMAND} -E rename ${shipped}.partial ${shipped}
    COMMENT "Writing ${program}, stripped, and ${program}.debug to ${TESSARIN_PROGRAMS_OUTPUT_DIR}"
    VERBATIM)
endforeach()
