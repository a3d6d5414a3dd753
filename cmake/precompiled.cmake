# Precompiled headers: the heavy standard and third-party headers most of our
# translation units include. Every file still includes what it uses, so a
# build with -DVESNOR_PCH=OFF compiles the same code.
option(VESNOR_PCH "Precompile the common standard and third-party headers" ON)

set(VESNOR_PCH_COMMON
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <filesystem>
  <fstream> <functional> <map> <memory> <mutex> <optional> <span> <sstream> <string>
  <string_view> <system_error> <thread> <unordered_map> <utility> <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)

# vesnor_precompile(<target> [TESTS]): TESTS adds GoogleTest and GoogleMock.
function(vesnor_precompile target)
  if(NOT VESNOR_PCH)
    return()
  endif()
  cmake_parse_arguments(PCH "TESTS" "" "" ${ARGN})
  set(headers ${VESNOR_PCH_COMMON})
  if(PCH_TESTS)
    list(APPEND headers <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# Single-file programs share the precompiled headers of a target built with the same flags.
function(vesnor_precompile_reuse target from)
  if(VESNOR_PCH)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()
