# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads).
# Tests run under Wine: CTest starts each .exe through the emulator below.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)
set(CMAKE_ASM_COMPILER ${MINGW_TRIPLE}-gcc-posix)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Release at -O2, as the Linux build: at -O3 mingw g++ 12 inlines its way into
# false alarms (-Wrestrict in libstdc++'s string copies, GCC bug 105329, and
# -Wmaybe-uninitialized in a variant's move), and takes longer.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of the Release build")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of the Release build")

# No runtime DLLs to ship or to find under Wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Unicode entry points (wmain/wWinMain), for the executables that have one; not
# global, since CMake's own compiler checks link a plain main().
set(VESNOR_UNICODE_ENTRY -municode)

# Wine with a prefix of the build's own, quiet. The prefix is made on first use.
# Without its debugger: a test program that crashes ends at once with the fault
# printed, instead of waiting on the crash dialog until CTest's time limit.
set(VESNOR_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix of this build's tests")
set(VESNOR_WINE_ENV ${CMAKE_COMMAND} -E env WINEPREFIX=${VESNOR_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d)
set(VESNOR_WINESERVER /usr/lib/wine/wineserver)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VESNOR_WINE_ENV} /usr/lib/wine/wine64)
