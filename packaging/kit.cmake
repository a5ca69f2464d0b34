# The packing kit as it installs: "cmake --install <build> --prefix <prefix>", and the Debian
# package that "cpack -G DEB" (or scripts/package.sh) makes from the same rules.
#
# Layout under the prefix. The packing tool finds its files relative to its own location
# (tools/kit_files.h): keep the two in step.
#   bin/tessarin-pack                            the packing tool
#   lib/tessarin/<arch>/tessarin-launcher        the launcher that wrapped executables start with
#   lib/tessarin/<arch>/tessarin-updater         the native updater, bundled with the reference updater
#   share/tessarin/tessarin-updater.jar          the reference updater's Java entry point (any arch)
#   share/doc/tessarin/                          README, guides, the example configuration, a sample
#                                                release pipeline
#   share/man/man1/tessarin-pack.1.gz            the manual page
# <arch> is i386 or x86_64. A build installs its own architecture's launcher and native updater
# (component "launchers"); everything else is component "kit". A package that carries both
# architectures installs a 32-bit build's "launchers" beside a 64-bit build's whole kit
# (TESSARIN_PACKAGE_M32_BUILD below).

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(TESSARIN_KIT_ARCH i386)
  set(tessarin_deb_arch i386)
else()
  set(TESSARIN_KIT_ARCH x86_64)
  set(tessarin_deb_arch amd64)
endif()
set(kit_arch_dir lib/tessarin/${TESSARIN_KIT_ARCH})
set(kit_doc_dir share/doc/tessarin)

install(PROGRAMS ${TESSARIN_LAUNCHER_PROGRAM} ${TESSARIN_UPDATER_PROGRAM}
        DESTINATION ${kit_arch_dir} COMPONENT launchers)
# Their debug information, for a vendor who keeps it: installed only on request
# ("cmake --install <build> --component debug"), into the ".debug" folder beside the programs,
# where gdb looks for it.
if(TESSARIN_RELEASE_PROGRAMS)
  install(FILES ${TESSARIN_LAUNCHER_PROGRAM}.debug ${TESSARIN_UPDATER_PROGRAM}.debug
          DESTINATION ${kit_arch_dir}/.debug COMPONENT debug EXCLUDE_FROM_ALL)
endif()
if(TARGET tessarin-pack)
  install(TARGETS tessarin-pack RUNTIME DESTINATION bin COMPONENT kit)
endif()
install(FILES ${updater_jar} DESTINATION share/tessarin COMPONENT kit)

# Debian wants compressed manual pages and changelogs, compressed without a time stamp (-n) so
# that equal sources give equal packages.
set(kit_generated ${CMAKE_BINARY_DIR}/kit)
find_program(GZIP_EXECUTABLE gzip REQUIRED)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${kit_generated}/changelog.Debian @ONLY)
set(kit_gzipped "")
foreach(pair "${CMAKE_SOURCE_DIR}/docs/tessarin-pack.1|tessarin-pack.1.gz"
             "${kit_generated}/changelog.Debian|changelog.Debian.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 target)
  add_custom_command(OUTPUT ${kit_generated}/${target}
    COMMAND ${GZIP_EXECUTABLE} -9n -c ${source} > ${kit_generated}/${target}
    DEPENDS ${source}
    VERBATIM)
  list(APPEND kit_gzipped ${kit_generated}/${target})
endforeach()
add_custom_target(kit-files ALL DEPENDS ${kit_gzipped})
install(FILES ${kit_generated}/tessarin-pack.1.gz DESTINATION share/man/man1 COMPONENT kit)
install(FILES ${kit_generated}/changelog.Debian.gz ${CMAKE_CURRENT_LIST_DIR}/copyright
        DESTINATION ${kit_doc_dir} COMPONENT kit)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides DESTINATION share/lintian/overrides
        RENAME tessarin COMPONENT kit)

install(FILES README.md docs/vendors.md docs/packing.md DESTINATION ${kit_doc_dir} COMPONENT kit)
foreach(doc docs/update-server.md docs/update-security.md docs/desktop.md)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${doc})
    install(FILES ${doc} DESTINATION ${kit_doc_dir} COMPONENT kit)
  endif()
endforeach()
# The example files are documentation: none keeps an execute bit (Debian's rule for
# /usr/share/doc); the release pipeline is run with "sh".
install(FILES examples/hello.conf examples/splash.png examples/release-pipeline.sh
        DESTINATION ${kit_doc_dir}/examples COMPONENT kit)
install(FILES examples/hello/Hello.java DESTINATION ${kit_doc_dir}/examples/hello COMPONENT kit)

# The Debian package.
set(TESSARIN_PACKAGE_M32_BUILD "" CACHE PATH
  "A configured and built 32-bit build folder whose launcher and native updater the package carries too")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessarin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${tessarin_deb_arch})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tessarin maintainers <maintainers@tessarin.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "packing kit for installers of wrapped Java applications")
# The synopsis comes from the summary; cpack indents these lines and marks the empty one.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "tessarin-pack makes self-installing Linux executables of Java applications:
the native launcher followed by signed, compressed archives of the
application, an optional private JRE and the updater, which installs them
and keeps them current from an update server. It also makes signing keys,
lays out update-server folders, publishes new versions and rewrites the
per-download settings of an executable.

The package carries the launcher and the reference updater that the tool
bundles, for x86-64 and, when built with it, for 32-bit x86.")
# Making Java runtimes with jlink and compiling applications needs a JDK; packing does not.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "default-jdk-headless")
set(CPACK_STRIP_FILES ON)
# The dependencies are the packing tool's only: the launchers and the native updater run on the
# end users' machines, not here (they link their libraries statically), and a 32-bit one would ask
# for 32-bit libraries that the machine running the tool does not need. CPack's own
# CPACK_DEBIAN_PACKAGE_SHLIBDEPS runs dpkg-shlibdeps on every dynamically linked program in the
# package, so the project configuration file runs it on the tool alone instead.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack_project.cmake.in ${kit_generated}/cpack_project.cmake
  @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${kit_generated}/cpack_project.cmake)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};tessarin;ALL;/")
if(TESSARIN_PACKAGE_M32_BUILD)
  if(TESSARIN_KIT_ARCH STREQUAL i386)
    message(FATAL_ERROR "TESSARIN_PACKAGE_M32_BUILD belongs to a 64-bit build folder")
  endif()
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${TESSARIN_PACKAGE_M32_BUILD};tessarin;launchers;/")
endif()
# cpack installs each build folder after building its "preinstall" target, which by default builds
# everything, tests included. The package needs only what the install rules name, which the
# package's builders (scripts/package.sh, the package test) build: "install" and "preinstall"
# build nothing, so "cmake --build" comes first as always.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)

# The package test (tests/package_test.cpp) makes the package with this build's cpack.
if(TARGET e2e_tests)
  target_compile_definitions(e2e_tests PRIVATE TESSARIN_CPACK_COMMAND="${CMAKE_CPACK_COMMAND}"
                                               TESSARIN_PROJECT_VERSION="${PROJECT_VERSION}")
  add_dependencies(e2e_tests kit-files)
endif()
