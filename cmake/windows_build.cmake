# The Windows build (cross-built with mingw-w64, see cmake/mingw-w64.cmake):
# every module whose libraries exist for Windows, and one test program that
# CTest runs under Wine. libcurl, OpenSSL, libssh2, ICU, zstd and the web view
# have no Windows builds here, so the modules that need them are left out.

# Libraries the Windows build has ("assets": the embedded pages and bundle, not
# wired into this build yet). fmt, toml++ and nlohmann-json are header-only
# here: only their own folders of /usr/include are seen, never the system's C headers.
set(VESNOR_WINDOWS_HAS fmt toml json blake3 gtest)

set(VESNOR_HEADERS_DIR ${CMAKE_BINARY_DIR}/third_party_include)
file(MAKE_DIRECTORY ${VESNOR_HEADERS_DIR})
foreach(dir fmt toml++ nlohmann)
  file(CREATE_LINK /usr/include/${dir} ${VESNOR_HEADERS_DIR}/${dir} SYMBOLIC)
endforeach()
add_library(vesnor_header_libs INTERFACE)
target_include_directories(vesnor_header_libs SYSTEM INTERFACE ${VESNOR_HEADERS_DIR})
target_compile_definitions(vesnor_header_libs INTERFACE FMT_HEADER_ONLY=1 TOML_HEADER_ONLY=1)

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

# The modules: sources, the tests that cover them, and the libraries they
# need beyond the Windows API. A module is built when the Windows build has
# all it needs. Paths are relative to src/ and tests/.
# Tests still bound to Linux (POSIX permissions, byte-string paths, .desktop
# files, symbolic links) are not listed here yet.
set(VESNOR_MODULE_TABLE
  # module             sources                                      tests                          needs
  "core.text          | core/text.cpp                               | core/text_test.cpp           | -"
  "core.text_case     | core/text_case.cpp                          | core/text_case_test.cpp      | icu"
  "core.byte_text   | core/byte_text.cpp                        | -                            | -"
  "core.windows_path  | core/windows_path.cpp                       | core/windows_path_test.cpp   | -"
  "core.url           | core/url.cpp platform/file_url.cpp          | core/url_test.cpp            | icu"
  "core.error         | core/error.cpp                              | -                            | fmt"
  "core.base64        | core/base64.cpp                             | core/base64_test.cpp         | fmt"
  "core.log           | core/log.cpp                                | core/log_test.cpp            | fmt"
  "core.panic         | core/panic.cpp core/process_end.cpp         | -                            | fmt"
  "core.runtime       | core/runtime.cpp                            | core/runtime_test.cpp        | -"
  "core.json          | core/json.cpp                               | core/json_test.cpp           | json"
  "core.toml          | core/toml.cpp                               | core/toml_test.cpp           | toml"
  "core.http          | core/http.cpp                               | core/http*_test.cpp          | curl"
  "shared.manifest    | shared/manifest_v2.cpp                      | shared/manifest_v2_test.cpp  | json"
  "user.bundle        | user/bundle.cpp user/config.cpp             | user/config_test.cpp         | toml json fmt assets"
  "user.settings      | user/settings.cpp user/feed_seen.cpp        | user/feed_seen_test.cpp      | json fmt"
  "user.shortcut      | user/desktop_shortcut.cpp                   | -                            | fmt"
  # Its test drives the fake window, which checks addresses through libcurl.
  "user.gui_geometry  | user/gui/geometry.cpp                       | -                            | -"
  "user.commands      | user/controller/commands.cpp                | -                            | json"
  "user.mods_rules    | user/mods/records.cpp user/mods/rules.cpp user/mods/storage.cpp user/mods/detection.cpp | user/mods/rules_test.cpp user/mods/storage_test.cpp | json fmt icu"
  "user.patcher_files | user/patcher/paths.cpp user/patcher/file_state_cache.cpp user/patcher/file_state_cache_layout.cpp user/patcher/download/file_io.cpp | -                            | fmt"
  "core.hash          | core/hash.cpp core/hash_file.cpp            | core/hash_test.cpp           | blake3 openssl"
  "platform.portable  | platform/atomic_file.cpp platform/clock.cpp platform/env.cpp platform/file_ops.cpp platform/folders.cpp platform/locale.cpp platform/named_lock.cpp platform/new_file.cpp platform/os_version.cpp platform/shortcut.cpp platform/spawn.cpp platform/tcp_connect.cpp platform/web_window.cpp | platform/clock_test.cpp platform/os_version_test.cpp platform/atomic_file_test.cpp platform/folders_test.cpp platform/locale_test.cpp platform/spawn_test.cpp platform/tcp_connect_test.cpp | fmt"
  "platform.windows   | platform/windows/*.cpp                      | windows/*_test.cpp platform/exe_replace_test.cpp platform/input_file_test.cpp platform/process_test.cpp support/windows/*.cpp | -"
  "platform.folder_lock | platform/folder_lock.cpp                  | platform/folder_lock_test.cpp | openssl"
  "platform.web_address | platform/open_uri.cpp                     | platform/open_uri_test.cpp   | curl"
)

set(VESNOR_WINDOWS_SOURCES "")
set(VESNOR_WINDOWS_TESTS "")
set(VESNOR_WINDOWS_LEFT_OUT "")
foreach(row ${VESNOR_MODULE_TABLE})
  string(REPLACE "|" ";" cells "${row}")
  list(TRANSFORM cells STRIP)
  list(GET cells 0 module)
  list(GET cells 1 sources)
  list(GET cells 2 tests)
  list(GET cells 3 needs)
  separate_arguments(sources)
  separate_arguments(tests)
  separate_arguments(needs)
  list(REMOVE_ITEM needs -)
  list(REMOVE_ITEM tests -)
  set(missing ${needs})
  list(REMOVE_ITEM missing ${VESNOR_WINDOWS_HAS})
  if(missing)
    list(APPEND VESNOR_WINDOWS_LEFT_OUT "${module} (${missing})")
    continue()
  endif()
  foreach(pattern ${sources})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${pattern})
    list(APPEND VESNOR_WINDOWS_SOURCES ${found})
  endforeach()
  foreach(pattern ${tests})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${pattern})
    list(APPEND VESNOR_WINDOWS_TESTS ${found})
  endforeach()
endforeach()
string(REPLACE ";" ", " left_out "${VESNOR_WINDOWS_LEFT_OUT}")
message(STATUS "Windows build leaves out: ${left_out}")

add_library(vesnor STATIC ${VESNOR_WINDOWS_SOURCES})
target_include_directories(vesnor PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vesnor PUBLIC vesnor_flags vesnor_header_libs blake3
  shell32 ole32 oleaut32 uuid ws2_32 wintrust crypt32 comctl32 comdlg32 userenv)

# One test program (one link) with the test support it needs.
add_executable(vesnor_tests ${VESNOR_WINDOWS_TESTS}
  ${CMAKE_SOURCE_DIR}/tests/support/test_files.cpp
  ${CMAKE_SOURCE_DIR}/tests/windows/test_main.cpp ${CMAKE_SOURCE_DIR}/tests/windows/child_modes.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/windows/app.rc)
target_include_directories(vesnor_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(vesnor_tests PRIVATE vesnor gtest)
target_link_options(vesnor_tests PRIVATE ${VESNOR_UNICODE_ENTRY})
target_compile_definitions(vesnor_tests PRIVATE VESNOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

enable_testing()
include(${CMAKE_SOURCE_DIR}/cmake/gtest_suites.cmake)
vesnor_add_gtest_suites(vesnor_tests TIMEOUT 120)
