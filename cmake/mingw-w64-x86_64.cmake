# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads); the tests run
# under Wine. Used by the windows-cross preset, whose dependencies scripts/windows-deps builds.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_ASM_COMPILER ${_triple}-gcc-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)

# Where the cross-built dependencies are (SQLite, libsodium, libcurl, GoogleTest, the
# json headers).
set(MINGW_DEPS_PREFIX "" CACHE PATH "Prefix holding the mingw builds of the dependencies")
if(NOT IS_DIRECTORY "${MINGW_DEPS_PREFIX}/lib")
  message(FATAL_ERROR "MINGW_DEPS_PREFIX (${MINGW_DEPS_PREFIX}) holds no dependencies: run scripts/windows-deps")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${_triple} ${MINGW_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config sees only the cross-built .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${MINGW_DEPS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ZLIB_USE_STATIC_LIBS ON)

# One self-contained .exe: no libstdc++, libgcc or winpthread DLL to ship or find.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# gtest_discover_tests and ctest start the .exe files through Wine, in a prefix of their own
# (without one, Wine would make and boot ~/.wine in the middle of the build).
set(TALMIRA_WINEPREFIX "" CACHE PATH "Wine prefix the tests run in (made by scripts/windows-deps)")
if(NOT EXISTS "${TALMIRA_WINEPREFIX}/system.reg")
  message(FATAL_ERROR "TALMIRA_WINEPREFIX (${TALMIRA_WINEPREFIX}) is no Wine prefix: run scripts/windows-deps")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MINGW_DEPS_PREFIX TALMIRA_WINEPREFIX)
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env WINEPREFIX=${TALMIRA_WINEPREFIX} WINEDEBUG=-all /usr/lib/wine/wine64)
