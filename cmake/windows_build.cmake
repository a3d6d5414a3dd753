# The Windows build (cross-built with mingw-w64, see cmake/mingw-w64.cmake):
# every module of the layer declarations (top CMakeLists.txt) whose outside
# libraries exist for Windows here, and one test program that CTest runs under
# Wine. libcurl, OpenSSL, libssh2, ICU, zstd and the web view have no Windows
# builds among the packages, so the modules that need them are left out.
#
# This file makes the outside libraries it has, under the target names the
# declarations use; vesnor_build_windows() then builds what they allow.

# fmt, toml++ and nlohmann-json from their headers: only their own folders of
# /usr/include are seen, never the system's C headers.
set(VESNOR_HEADERS_DIR ${CMAKE_BINARY_DIR}/third_party_include)
file(MAKE_DIRECTORY ${VESNOR_HEADERS_DIR})
foreach(dir fmt toml++ nlohmann)
  file(CREATE_LINK /usr/include/${dir} ${VESNOR_HEADERS_DIR}/${dir} SYMBOLIC)
endforeach()
foreach(lib fmt::fmt nlohmann_json::nlohmann_json PkgConfig::TOMLPP)
  add_library(${lib} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${lib} INTERFACE ${VESNOR_HEADERS_DIR})
endforeach()
# fmt's compiled part once, in a library of its own: in header-only mode every
# file that formats compiled all of it again, the larger part of the build.
add_library(vesnor_fmt STATIC ${CMAKE_SOURCE_DIR}/cmake/windows/fmt_once.cpp)
target_include_directories(vesnor_fmt SYSTEM PUBLIC ${VESNOR_HEADERS_DIR})
target_link_libraries(fmt::fmt INTERFACE vesnor_fmt)
target_compile_definitions(PkgConfig::TOMLPP INTERFACE TOML_HEADER_ONLY=1)
find_package(Threads REQUIRED)

# BLAKE3 with its Windows (GNU assembler) SIMD files.
file(GLOB BLAKE3_DIR /usr/share/cargo/registry/blake3-*/c)
if(NOT BLAKE3_DIR)
  message(FATAL_ERROR "BLAKE3 C sources not found; run scripts/deps")
endif()
list(GET BLAKE3_DIR 0 BLAKE3_DIR)
add_library(blake3 STATIC ${BLAKE3_DIR}/blake3.c ${BLAKE3_DIR}/blake3_dispatch.c ${BLAKE3_DIR}/blake3_portable.c
  ${BLAKE3_DIR}/blake3_sse2_x86-64_windows_gnu.S ${BLAKE3_DIR}/blake3_sse41_x86-64_windows_gnu.S
  ${BLAKE3_DIR}/blake3_avx2_x86-64_windows_gnu.S ${BLAKE3_DIR}/blake3_avx512_x86-64_windows_gnu.S)
target_include_directories(blake3 SYSTEM PUBLIC ${BLAKE3_DIR})

# GoogleTest from Debian's sources, built with the cross compiler.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

add_library(vesnor_flags INTERFACE)
target_compile_options(vesnor_flags INTERFACE -Wall -Wextra)
if(VESNOR_WERROR)
  target_compile_options(vesnor_flags INTERFACE -Werror)
endif()
# The Win32 API in its wide-character form only.
target_compile_definitions(vesnor_flags INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

enable_testing()
include(${CMAKE_SOURCE_DIR}/cmake/gtest_suites.cmake)
include(${CMAKE_SOURCE_DIR}/cmake/webview2_loader.cmake)

# The Windows backend files of the left-out modules still compile, so that
# Windows code no build links cannot rot unnoticed: an object library that
# nothing links.
function(_vesnor_windows_compile_only files)
  set(sources ${files})
  list(FILTER sources INCLUDE REGEX "^platform/windows/.*\\.cpp$")
  if(NOT sources)
    return()
  endif()
  list(JOIN sources ", " names)
  message(STATUS "Windows build compiles, links nowhere: ${names}")
  list(TRANSFORM sources PREPEND ${PROJECT_SOURCE_DIR}/src/)
  add_library(vesnor_windows_unlinked OBJECT ${sources})
  target_include_directories(vesnor_windows_unlinked PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(vesnor_windows_unlinked PRIVATE vesnor_flags)
endfunction()

# The modules and one test program (one link) with the tests they list.
function(vesnor_build_windows)
  vesnor_build_modules()
  string(REPLACE ";" ", " left_out "${VESNOR_MODULES_LEFT_OUT}")
  message(STATUS "Windows build leaves out: ${left_out}")
  _vesnor_windows_compile_only("${VESNOR_LEFT_OUT_FILES}")

  set(modules ${VESNOR_BUILT_MODULES})
  list(TRANSFORM modules PREPEND vesnor_)
  add_executable(vesnor_tests ${VESNOR_MODULE_TESTS}
    ${PROJECT_SOURCE_DIR}/tests/support/test_files.cpp
    ${PROJECT_SOURCE_DIR}/tests/windows/test_main.cpp ${PROJECT_SOURCE_DIR}/tests/windows/child_modes.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/windows/app.rc)
  target_include_directories(vesnor_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # Every built module links whole; BLAKE3 also on its own, for its own test.
  target_link_libraries(vesnor_tests PRIVATE ${modules} blake3 gtest)
  target_link_options(vesnor_tests PRIVATE ${VESNOR_UNICODE_ENTRY})
  target_compile_definitions(vesnor_tests PRIVATE VESNOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  vesnor_add_gtest_suites(vesnor_tests TIMEOUT 120)
  vesnor_copy_webview2_loader(vesnor_tests)  # the web window's tests load it
endfunction()
