# The one static library that holds every subsystem, and the two thin programs on it: the launcher
# (src/core/main.cpp) and the native updater (src/updater/updater_main.cpp). Included by the main
# build and by the release programs' own build (cmake/release_build.cmake), so that both compile
# the same sources the same way; each links the C libraries itself.
file(GLOB_RECURSE TESSARIN_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp)
list(FILTER TESSARIN_SOURCES EXCLUDE REGEX "_test\\.cpp$")
list(FILTER TESSARIN_SOURCES EXCLUDE REGEX "/src/core/main\\.cpp$")
list(FILTER TESSARIN_SOURCES EXCLUDE REGEX "/src/updater/updater_main\\.cpp$")
add_library(tessarin STATIC ${TESSARIN_SOURCES})
target_include_directories(tessarin PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(tessarin PUBLIC LTM_DESC)
# The public key that the "--quillmarsh-extracttest" diagnostic checks "test.p2.l2" against, as the
# upper-case hex text of a DER SubjectPublicKeyInfo. The default is a throwaway test key whose
# private half sits beside it under tests/keys (docs/extract-test-key.md); set your own for a
# target machine.
file(READ ${CMAKE_SOURCE_DIR}/tests/keys/extract-test-public.hex tessarin_extract_test_key_default)
string(STRIP "${tessarin_extract_test_key_default}" tessarin_extract_test_key_default)
set(TESSARIN_EXTRACT_TEST_PUBLIC_KEY "${tessarin_extract_test_key_default}" CACHE STRING
  "Hex text of the public key (DER SubjectPublicKeyInfo) built into the extract test switch")
if(NOT TESSARIN_EXTRACT_TEST_PUBLIC_KEY MATCHES "^[0-9A-Fa-f]+$")
  message(FATAL_ERROR "TESSARIN_EXTRACT_TEST_PUBLIC_KEY must be hexadecimal text")
endif()
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/core/diagnostics.cpp PROPERTIES
  COMPILE_DEFINITIONS "TESSARIN_EXTRACT_TEST_PUBLIC_KEY=\"${TESSARIN_EXTRACT_TEST_PUBLIC_KEY}\"")
# libcurl and Xlib are loaded with dlopen when first needed (net/curl_library,
# splash/xlib_loader): a start that downloads nothing pays for neither, and a machine without
# them still runs the launcher. Only their headers are needed here.
target_link_libraries(tessarin PUBLIC Threads::Threads ${CMAKE_DL_LIBS})

# The launcher and the native updater, for the build that makes them (the release programs' own
# build, or the main build when it makes them with the system compiler). The native updater ships
# inside the updater archive and runs on the same machines as the launcher, so it is linked the
# same way (and built for the same architecture).
function(tessarin_add_programs)
  add_executable(tessarin-launcher ${CMAKE_SOURCE_DIR}/src/core/main.cpp)
  add_executable(tessarin-updater ${CMAKE_SOURCE_DIR}/src/updater/updater_main.cpp)
  foreach(program tessarin-launcher tessarin-updater)
    target_link_libraries(${program} PRIVATE tessarin)
  endforeach()
endfunction()
