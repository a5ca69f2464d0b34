# The launcher and the native updater that the packing kit ships and that every wrapped executable
# starts with run on the end users' machines, which may be much older than this one. They are made
# by the release toolchain in a build of their own (cmake/release_build.cmake) under release/ in
# this build folder, and land stripped at the top of this folder as tessarin-launcher and
# tessarin-updater (with tessarin-*.debug), where the tests, the packing tool and the install rules
# take them. The targets tessarin-launcher and tessarin-updater stand for them here.
include(ExternalProject)

# Empty: the folder scripts/setup-release-toolchain.sh uses by default (the toolchain file knows
# it, and stops with what to run when the toolchain is missing).
set(TESSARIN_RELEASE_TOOLCHAIN "" CACHE PATH
  "The release toolchain's folder, as scripts/setup-release-toolchain.sh makes it")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(TESSARIN_RELEASE_TARGET x86-linux-gnu.2.17)
else()
  set(TESSARIN_RELEASE_TARGET x86_64-linux-gnu.2.17)
endif()

set(release_programs ${CMAKE_BINARY_DIR}/tessarin-launcher ${CMAKE_BINARY_DIR}/tessarin-updater)
ExternalProject_Add(release-programs
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/release
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/release-toolchain.cmake
    -DTESSARIN_RELEASE_TOOLCHAIN=${TESSARIN_RELEASE_TOOLCHAIN}
    -DTESSARIN_RELEASE_TARGET=${TESSARIN_RELEASE_TARGET}
    -DTESSARIN_PROGRAMS_ONLY=ON
    -DTESSARIN_PROGRAMS_OUTPUT_DIR=${CMAKE_BINARY_DIR}
    -DTESSARIN_EXTRACT_TEST_PUBLIC_KEY=${TESSARIN_EXTRACT_TEST_PUBLIC_KEY}
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
  # The inner build decides itself what is out of date, as any build does.
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${release_programs})
foreach(program tessarin-launcher tessarin-updater)
  add_custom_target(${program})
  add_dependencies(${program} release-programs)
endforeach()
