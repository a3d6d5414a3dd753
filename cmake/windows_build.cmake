# The Windows build (cross-built with mingw-w64, see cmake/mingw-w64.cmake):
# every module of the layer declarations (top CMakeLists.txt), Launcher.exe,
# and the test programs that CTest runs under Wine.
#
# fmt, toml++, nlohmann-json, BLAKE3 and GoogleTest come from Debian's
# packages (headers and sources); libcurl, OpenSSL, libssh2, ICU, zstd and
# cpp-httplib from the static libraries scripts/windows-deps builds, in the
# folder given as VESNOR_WINDOWS_DEPS. This file makes them targets under the
# names the declarations use; vesnor_build_windows() then builds the rest.

set(VESNOR_WINDOWS_DEPS "" CACHE PATH "Folder of the Windows libraries that scripts/windows-deps prints")
if(NOT EXISTS "${VESNOR_WINDOWS_DEPS}/key.txt")
  message(FATAL_ERROR "The Windows build needs its libraries: run scripts/windows-deps and pass the folder it "
    "prints as -DVESNOR_WINDOWS_DEPS=<folder> (now: \"${VESNOR_WINDOWS_DEPS}\")")
endif()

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

# One static library of the prefix as a target, with the definitions its
# headers need for a static link and the libraries it needs after it.
function(_vesnor_windows_library name file)
  cmake_parse_arguments(L "" "" "DEFINES;LINKS" ${ARGN})
  set(path ${VESNOR_WINDOWS_DEPS}/lib/${file})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "${path} is missing: run scripts/windows-deps again")
  endif()
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${path}
    INTERFACE_INCLUDE_DIRECTORIES ${VESNOR_WINDOWS_DEPS}/include
    INTERFACE_COMPILE_DEFINITIONS "${L_DEFINES}" INTERFACE_LINK_LIBRARIES "${L_LINKS}")
endfunction()

_vesnor_windows_library(OpenSSL::Crypto libcrypto.a LINKS ws2_32 crypt32 advapi32 user32 bcrypt)
_vesnor_windows_library(OpenSSL::SSL libssl.a LINKS OpenSSL::Crypto)
# The declarations' name for zstd; here it is the static library.
_vesnor_windows_library(zstd::libzstd_shared libzstd.a)
_vesnor_windows_library(vesnor_nghttp2 libnghttp2.a DEFINES NGHTTP2_STATICLIB)
_vesnor_windows_library(CURL::libcurl libcurl.a DEFINES CURL_STATICLIB
  LINKS vesnor_nghttp2 ws2_32 crypt32 secur32 bcrypt advapi32 iphlpapi)
_vesnor_windows_library(PkgConfig::LIBSSH2 libssh2.a LINKS OpenSSL::Crypto ws2_32)
# ICU's common library and its data, trimmed to what the launcher loads.
_vesnor_windows_library(vesnor_icudata libicudata.a)
_vesnor_windows_library(ICU::uc libicuuc.a DEFINES U_STATIC_IMPLEMENTATION LINKS vesnor_icudata advapi32)
# The tests' HTTP and HTTPS server, from its one header.
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED GLOBAL)
target_include_directories(PkgConfig::HTTPLIB INTERFACE ${VESNOR_WINDOWS_DEPS}/include/httplib)
target_compile_definitions(PkgConfig::HTTPLIB INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT)
target_link_libraries(PkgConfig::HTTPLIB INTERFACE OpenSSL::SSL ws2_32 crypt32)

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

# Our targets compile their files in batches of 16, as the Linux build's do
# (top CMakeLists.txt): a name a file keeps to itself is unique within its
# target. GCC takes every file of a batch after the first for a header and
# would warn of the anonymous-namespace types such a file rightly has.
set(CMAKE_UNITY_BUILD ON)
set(CMAKE_UNITY_BUILD_BATCH_SIZE 16)
# The Windows backend files, which the Linux build never batches together,
# compile one by one: their <windows.h> macros would reach the files batched
# after them, and their small helpers share names.
file(GLOB VESNOR_WINDOWS_BACKEND CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/windows/*.cpp
  ${CMAKE_SOURCE_DIR}/src/desktop/windows/*.cpp)
set_source_files_properties(${VESNOR_WINDOWS_BACKEND} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

add_library(vesnor_flags INTERFACE)
target_compile_options(vesnor_flags INTERFACE -Wall -Wextra -Wno-subobject-linkage)
if(VESNOR_WERROR)
  target_compile_options(vesnor_flags INTERFACE -Werror)
endif()
# The Win32 API in its wide-character form only.
target_compile_definitions(vesnor_flags INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
# No precompiled headers here: with the mingw compiler a file spent more time
# loading one (100 MB and more) than it saved, a small file three times its own.
include(${CMAKE_SOURCE_DIR}/cmake/test_code.cmake)
# mingw g++ 12's inliner takes the move of a command variant into the
# controller's channel for a read of an uninitialized member, though each
# member has its initializer: a false alarm, silenced in this file only.
set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/controller/controller_harness.cpp
  PROPERTIES COMPILE_OPTIONS -Wno-maybe-uninitialized)

enable_testing()
include(${CMAKE_SOURCE_DIR}/cmake/gtest_suites.cmake)
include(${CMAKE_SOURCE_DIR}/cmake/webview2_loader.cmake)
include(${CMAKE_SOURCE_DIR}/cmake/windows/imports_check.cmake)

# The executable's resources: the manifest, the icon made of the built-in
# logo, and the version information from the built-in bundle's version.
function(_vesnor_launcher_resources out)
  file(READ ${VESNOR_BUNDLE_FILE} bundle)
  if(NOT bundle MATCHES "updater_version *= *\"([0-9]+)\\.([0-9]+)\\.([0-9]+)\"")
    message(FATAL_ERROR "${VESNOR_BUNDLE_FILE}: no updater_version of the form \"a.b.c\"")
  endif()
  set(VESNOR_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
  set(VESNOR_VERSION_TEXT "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
  if(NOT bundle MATCHES "project_name *= *\"([^\"]+)\"")
    message(FATAL_ERROR "${VESNOR_BUNDLE_FILE}: no project_name")
  endif()
  set(VESNOR_PROJECT_NAME "${CMAKE_MATCH_1}")

  set(VESNOR_ICON_PNG ${CMAKE_SOURCE_DIR}/frontend/images/logo.png)
  file(SIZE ${VESNOR_ICON_PNG} VESNOR_ICON_PNG_SIZE)
  # The PNG's width and height (big-endian words at byte 16 and 20), a byte
  # each in the icon group, low byte the width; 256 and more is written as 0.
  file(READ ${VESNOR_ICON_PNG} header OFFSET 16 LIMIT 8 HEX)
  string(SUBSTRING "${header}" 0 8 width)
  string(SUBSTRING "${header}" 8 8 height)
  math(EXPR width "0x${width}")
  math(EXPR height "0x${height}")
  foreach(side width height)
    if(${side} GREATER 255)
      set(${side} 0)
    endif()
  endforeach()
  math(EXPR VESNOR_ICON_SIZE_WORD "${height} * 256 + ${width}" OUTPUT_FORMAT HEXADECIMAL)

  set(VESNOR_MANIFEST ${CMAKE_SOURCE_DIR}/src/platform/windows/app.manifest)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VESNOR_BUNDLE_FILE} ${VESNOR_ICON_PNG})
  configure_file(${CMAKE_SOURCE_DIR}/src/platform/windows/launcher.rc.in ${CMAKE_BINARY_DIR}/launcher.rc @ONLY)
  set(${out} ${CMAKE_BINARY_DIR}/launcher.rc PARENT_SCOPE)
endfunction()

# The test support the Windows tests share: files, servers, releases,
# children, and the Windows forms of the per-system helpers.
function(_vesnor_windows_test_support modules)
  set(support test_files http_server https_server release_builder faulty_file_ops piped_child doc_examples
    fake_web_window threaded_event_loop client_program windows_program)
  list(TRANSFORM support PREPEND ${PROJECT_SOURCE_DIR}/tests/support/)
  list(TRANSFORM support APPEND .cpp)
  file(GLOB windows_support CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/windows/*.cpp)
  file(GLOB release_writer CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/release/*.cpp)
  # Objects, like the modules: each program links them and every module whole.
  # The Windows helpers file by file: their <windows.h> macros would break the
  # files batched after them; the rest in batches.
  add_library(vesnor_test_support OBJECT ${support} ${windows_support} ${release_writer}
    ${PROJECT_SOURCE_DIR}/tests/windows/child_modes.cpp)
  set_source_files_properties(${windows_support} ${PROJECT_SOURCE_DIR}/tests/windows/child_modes.cpp
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_include_directories(vesnor_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tools)
  target_link_libraries(vesnor_test_support PUBLIC ${modules} blake3 gtest gmock PkgConfig::HTTPLIB
    OpenSSL::SSL CURL::libcurl zstd::libzstd_shared)
  vesnor_test_code(vesnor_test_support)
endfunction()

# Every module, Launcher.exe, the test program with the tests the modules
# list, and the end-to-end program.
function(vesnor_build_windows)
  vesnor_build_modules()
  if(VESNOR_MODULES_LEFT_OUT)
    string(REPLACE ";" ", " left_out "${VESNOR_MODULES_LEFT_OUT}")
    message(FATAL_ERROR "Windows build: modules without their libraries or uses: ${left_out}")
  endif()
  set(modules ${VESNOR_BUILT_MODULES})
  list(TRANSFORM modules PREPEND vesnor_)
  set(VESNOR_WINDOWS_MODULE_TARGETS ${modules})

  _vesnor_launcher_resources(resources)
  add_executable(Launcher WIN32 ${PROJECT_SOURCE_DIR}/src/app/main.cpp ${resources})
  target_link_libraries(Launcher PRIVATE ${modules})
  vesnor_check_bundle_before(Launcher ${modules})  # cmake/bundle_check.cmake, under Wine

  _vesnor_windows_test_support("${modules}")
  _vesnor_windows_test_programs("${VESNOR_MODULE_TESTS}" program_paths)
  _vesnor_windows_tests_accounted("${VESNOR_MODULE_TESTS}")
  _vesnor_windows_test_program(vesnor_tests ${VESNOR_MODULE_TESTS})
  target_compile_definitions(vesnor_tests PRIVATE ${program_paths})
  _vesnor_webview_standin(vesnor_tests)
  vesnor_copy_webview2_loader(vesnor_tests)  # the web window's tests load it
  _vesnor_wine_session()
  get_property(cases_left_out GLOBAL PROPERTY VESNOR_WINDOWS_CASES_LEFT_OUT)
  vesnor_add_gtest_suites(vesnor_tests TIMEOUT 120 FIXTURE wine_session EXCLUDE ${cases_left_out})
  _vesnor_windows_test_program(vesnor_end_to_end ${PROJECT_SOURCE_DIR}/tests/end_to_end/end_to_end_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/controller/controller_harness.cpp)
  vesnor_add_gtest_suites(vesnor_end_to_end TIMEOUT 300 FIXTURE wine_session)
  _vesnor_windows_test_launcher()
  vesnor_windows7_imports_check()
endfunction()

# The Wine session the tests run in (wineserver, its services, the desktop),
# started before them with no standard handles of a test's: a Wine process a
# test starts would otherwise keep that test's output open, and CTest wait
# for it long after the test ended. Ended after the last test.
function(_vesnor_wine_session)
  add_test(NAME wine_session_start COMMAND ${VESNOR_WINE_ENV} sh -c
    "\"$0\" -p </dev/null >/dev/null 2>&1 && \"$1\" wineboot </dev/null >/dev/null 2>&1" ${VESNOR_WINESERVER} /usr/lib/wine/wine64)
  add_test(NAME wine_session_end COMMAND ${VESNOR_WINE_ENV} sh -c "\"$0\" -k; exit 0" ${VESNOR_WINESERVER})
  set_tests_properties(wine_session_start PROPERTIES FIXTURES_SETUP wine_session)
  set_tests_properties(wine_session_end PROPERTIES FIXTURES_CLEANUP wine_session)
endfunction()

# The stand-in WebView2 runtime that the window host's tests run against
# (tests/windows/webview_standin): a DLL named as Microsoft's loader, in a
# folder of its own, so that only a test that puts it beside a program or
# names it loads it. <target> gets its path as VESNOR_WEBVIEW_STANDIN.
function(_vesnor_webview_standin target)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/windows/webview_standin/*.cpp)
  add_library(vesnor_webview_standin SHARED ${sources})
  set_target_properties(vesnor_webview_standin PROPERTIES OUTPUT_NAME WebView2Loader PREFIX "" UNITY_BUILD OFF
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/webview_standin)
  target_include_directories(vesnor_webview_standin PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(vesnor_webview_standin PRIVATE vesnor_flags ole32 uuid)
  target_link_options(vesnor_webview_standin PRIVATE -static -static-libgcc -static-libstdc++)
  add_dependencies(${target} vesnor_webview_standin)
  target_compile_definitions(${target} PRIVATE
    "VESNOR_WEBVIEW_STANDIN=\"$<TARGET_FILE:vesnor_webview_standin>\"")
endfunction()

# A GoogleTest program of the given test files: wide arguments (test_main),
# the manifest for Common Controls 6, every module and the test support.
function(_vesnor_windows_test_program name)
  add_executable(${name} ${ARGN} ${PROJECT_SOURCE_DIR}/tests/windows/test_main.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/windows/app.rc)
  target_link_libraries(${name} PRIVATE vesnor_test_support ${VESNOR_WINDOWS_MODULE_TARGETS})
  target_link_options(${name} PRIVATE ${VESNOR_UNICODE_ENTRY})
  target_compile_definitions(${name} PRIVATE VESNOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  vesnor_test_code(${name})
  # GoogleMock ahead of each batched file, as the Linux test program has it.
  set_target_properties(${name} PROPERTIES UNITY_BUILD_CODE_BEFORE_INCLUDE "#include <gmock/gmock.h>")
endfunction()

# The small programs of tests/programs that the tests run here and the test
# headers start as children (named VESNOR_TESTPROG_<name> in them), each an
# executable of its own; the definitions that give the tests their paths.
function(_vesnor_windows_test_programs tests out)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/*.hpp)
  set(names)
  foreach(test ${tests} ${headers})
    file(STRINGS ${test} uses REGEX "VESNOR_TESTPROG_[a-z_]+")
    string(REGEX MATCHALL "VESNOR_TESTPROG_[a-z_]+" found "${uses}")
    list(TRANSFORM found REPLACE "^VESNOR_TESTPROG_" "")
    list(APPEND names ${found})
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(definitions)
  foreach(name ${names})
    add_executable(testprog_${name} ${PROJECT_SOURCE_DIR}/tests/programs/${name}.cpp)
    target_link_libraries(testprog_${name} PRIVATE vesnor_test_support ${VESNOR_WINDOWS_MODULE_TARGETS})
    vesnor_test_code(testprog_${name})
    list(APPEND definitions "VESNOR_TESTPROG_${name}=\"$<TARGET_FILE:testprog_${name}>\"")
  endforeach()
  # The Linux build's tools (tools/) are not built here: the
  # cases that start them are left out (vesnor_windows_tests_left_out), and
  # their names lead nowhere so that the files still compile.
  set(tools)
  foreach(test ${tests})
    file(STRINGS ${test} uses REGEX "VESNOR_TOOL_[a-z_]+")
    string(REGEX MATCHALL "VESNOR_TOOL_[a-z_]+" found "${uses}")
    list(APPEND tools ${found})
  endforeach()
  list(REMOVE_DUPLICATES tools)
  foreach(tool ${tools})
    if(tool STREQUAL "VESNOR_TOOL_check_bundle")  # the build's bundle check is built here too
      list(APPEND definitions "${tool}=\"$<TARGET_FILE:vesnor_check_bundle>\"")
    else()
      list(APPEND definitions "${tool}=\"${CMAKE_BINARY_DIR}/not_built_for_windows/${tool}\"")
    endif()
  endforeach()
  # Microsoft's installer is a windowed program, and so is its stand-in: a
  # console one would get a console host, which Wine leaves running, holding
  # the test's output pipe, when the installer is killed past its time limit.
  if(TARGET testprog_fake_webview_installer)
    set_target_properties(testprog_fake_webview_installer PROPERTIES WIN32_EXECUTABLE ON)
  endif()
  set(${out} "${definitions}" PARENT_SCOPE)
endfunction()

# Every test file under tests/ runs here with its module or is left out with
# the reason (vesnor_windows_tests_left_out, top CMakeLists.txt); the reasons
# are printed.
function(_vesnor_windows_tests_accounted run)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tests/*_test.cpp)
  list(FILTER all EXCLUDE REGEX "^end_to_end/")
  get_property(left_out GLOBAL PROPERTY VESNOR_WINDOWS_TESTS_LEFT_OUT)
  foreach(file ${all})
    set(runs OFF)
    if(${PROJECT_SOURCE_DIR}/tests/${file} IN_LIST run)
      set(runs ON)
    endif()
    if(runs AND file IN_LIST left_out)
      message(FATAL_ERROR "tests/${file} is a module's test and left out of the Windows build too")
    elseif(NOT runs AND NOT file IN_LIST left_out)
      message(FATAL_ERROR "tests/${file} runs with no module of the Windows build and is not left out with a reason")
    endif()
  endforeach()
  foreach(file ${left_out})
    if(NOT file IN_LIST all)
      message(FATAL_ERROR "vesnor_windows_tests_left_out: tests/${file} does not exist")
    endif()
    get_property(why GLOBAL PROPERTY VESNOR_WINDOWS_TEST_${file}_WHY)
    message(STATUS "Windows build does not run tests/${file}: ${why}")
  endforeach()
  get_property(cases GLOBAL PROPERTY VESNOR_WINDOWS_CASES_LEFT_OUT)
  foreach(case ${cases})
    get_property(why GLOBAL PROPERTY VESNOR_WINDOWS_TEST_${case}_WHY)
    message(STATUS "Windows build does not run ${case}: ${why}")
  endforeach()
endfunction()

# Launcher.exe started under Wine, with no web-view runtime: it must reach
# the runtime check, report it and end, never crash.
function(_vesnor_windows_test_launcher)
  add_test(NAME launcher_exe COMMAND ${CMAKE_COMMAND}
    -DLAUNCHER=$<TARGET_FILE:Launcher> -DWORK=${CMAKE_BINARY_DIR}/launcher_exe
    "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
    -P ${PROJECT_SOURCE_DIR}/tests/windows/launcher_exe.cmake)
  set_tests_properties(launcher_exe PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED wine_session)
endfunction()
