# Installs the page's npm packages from the lock file when node_modules has not been
# installed yet (scripts/setup normally has done it, and keeps it in step with the lock).
# Run by ui/CMakeLists.txt as `cmake -DPAGE_DIR=... -DNPM=... -P`.
if(EXISTS ${PAGE_DIR}/node_modules/.package-lock.json)
  return()
endif()
message(STATUS "Installing the page's npm packages (npm ci)")
execute_process(
  COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
  WORKING_DIRECTORY ${PAGE_DIR}
  RESULT_VARIABLE result
)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm ci in ${PAGE_DIR} failed (${result})")
endif()
