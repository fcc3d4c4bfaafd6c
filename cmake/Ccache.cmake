# Compiles go through ccache when it is installed (scripts/setup does), with its cache in the
# user's usual folder (~/.cache/ccache), so a second tree with the same flags, a clean clone
# of the same commit or CI after a working session compiles almost nothing.
#
# Paths below the source folder are hashed relative to it (CCACHE_BASEDIR) and the working
# folder is left out of the hash (CCACHE_NOHASHDIR; it only names the folder in the debug
# information), so two checkouts in different folders share their objects. ccache itself
# honours CCACHE_DISABLE=1 (compile without it) and CCACHE_DIR (another cache folder).
# TALMIRA_CCACHE=OFF leaves the launcher out altogether.
option(TALMIRA_CCACHE "Compile through ccache when it is installed" ON)
if(NOT TALMIRA_CCACHE OR CMAKE_GENERATOR MATCHES "Visual Studio")
  return()
endif()
find_program(TALMIRA_CCACHE_PROGRAM ccache)
if(NOT TALMIRA_CCACHE_PROGRAM)
  return()
endif()
foreach(_lang C CXX)
  if(NOT CMAKE_${_lang}_COMPILER_LAUNCHER)
    set(CMAKE_${_lang}_COMPILER_LAUNCHER
        ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
        ${TALMIRA_CCACHE_PROGRAM})
  endif()
endforeach()
