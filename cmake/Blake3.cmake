# The official BLAKE3 C implementation with its x86-64 assembly.
# An installed package is preferred; otherwise it is built from the C sources that
# Debian's librust-blake3-dev ships (nothing of it is copied into this repository).
find_package(blake3 CONFIG QUIET)
if(TARGET BLAKE3::blake3)
  add_library(talmira_blake3 INTERFACE)
  target_link_libraries(talmira_blake3 INTERFACE BLAKE3::blake3)
  return()
endif()

file(GLOB _blake3_dirs LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(SORT _blake3_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET _blake3_dirs 0 _blake3_default)
set(TALMIRA_BLAKE3_C_DIR "${_blake3_default}" CACHE PATH "Folder holding the BLAKE3 C sources (blake3.c, blake3.h, ...)")
if(NOT EXISTS "${TALMIRA_BLAKE3_C_DIR}/blake3.h")
  message(FATAL_ERROR "BLAKE3 C sources not found; install librust-blake3-dev (scripts/setup) or set TALMIRA_BLAKE3_C_DIR")
endif()

set(_d "${TALMIRA_BLAKE3_C_DIR}")
add_library(talmira_blake3 STATIC
  ${_d}/blake3.c ${_d}/blake3_dispatch.c ${_d}/blake3_portable.c)
# The assembly follows the calling convention of its OS: the _unix files crash when called
# from Windows code, the _windows_gnu ones are the same kernels for mingw.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64" AND NOT WIN32)
  target_sources(talmira_blake3 PRIVATE
    ${_d}/blake3_sse2_x86-64_unix.S ${_d}/blake3_sse41_x86-64_unix.S
    ${_d}/blake3_avx2_x86-64_unix.S ${_d}/blake3_avx512_x86-64_unix.S)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64" AND MINGW)
  target_sources(talmira_blake3 PRIVATE
    ${_d}/blake3_sse2_x86-64_windows_gnu.S ${_d}/blake3_sse41_x86-64_windows_gnu.S
    ${_d}/blake3_avx2_x86-64_windows_gnu.S ${_d}/blake3_avx512_x86-64_windows_gnu.S)
else()
  target_compile_definitions(talmira_blake3 PRIVATE
    BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()
target_include_directories(talmira_blake3 SYSTEM PUBLIC ${_d})
set_target_properties(talmira_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
