# Compiles every Windows-only source with the mingw-w64 cross compiler, syntax only.
#   COMPILER      the cross compiler
#   SOURCE_DIRS   folders whose *.cpp are Windows-only
#   INCLUDE_DIRS  include folders; those outside the source tree (Qt's) are system ones, so
#                 that their own warnings under this compiler do not count
foreach(_dir IN LISTS SOURCE_DIRS)
  file(GLOB _found ${_dir}/*.cpp)
  list(APPEND _sources ${_found})
endforeach()
if(NOT _sources)
  message(FATAL_ERROR "no Windows sources found in ${SOURCE_DIRS}")
endif()
get_filename_component(_tree ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(_includes "")
foreach(_dir IN LISTS INCLUDE_DIRS)
  if(_dir MATCHES "^${_tree}/")
    list(APPEND _includes -I${_dir})
  else()
    list(APPEND _includes -isystem ${_dir})
  endif()
endforeach()
foreach(_src IN LISTS _sources)
  execute_process(
    COMMAND ${COMPILER} -std=c++23 -fsyntax-only -Wall -Wextra -Werror
            -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX ${_includes} ${_src}
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${_src} does not compile for Windows:\n${_out}")
  endif()
  message(STATUS "ok ${_src}")
endforeach()
