# Compiles every Windows-only source with the mingw-w64 cross compiler, syntax only.
file(GLOB_RECURSE _sources ${SOURCE_DIR}/*/windows/*.cpp)
foreach(_src IN LISTS _sources)
  execute_process(
    COMMAND ${COMPILER} -std=c++23 -fsyntax-only -Wall -Wextra -Werror
            -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX -I${SOURCE_DIR} ${_src}
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${_src} does not compile for Windows:\n${_out}")
  endif()
  message(STATUS "ok ${_src}")
endforeach()
