# Version and build settings printed by every program's version line.
set(TOOLSET_NAME "adapter-tools" CACHE STRING "Name of the tool set in version lines")
set(TOOLSET_VERSION "1.0.0" CACHE STRING "Version of the tool set in version lines")
set(GIT_SHA_SETTING "N/A" CACHE STRING "Commit id used when the source is not a git checkout")

string(TIMESTAMP BUILD_DATE "%b %d %Y")
string(TIMESTAMP BUILD_TIME "%H:%M:%S")
set(GIT_SHA "${GIT_SHA_SETTING}")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE _sha OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _rc ERROR_QUIET)
  if(_rc EQUAL 0 AND _sha)
    set(GIT_SHA "${_sha}")
  endif()
endif()

set(GENERATED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_info.h.in ${GENERATED_INCLUDE_DIR}/build_info.h @ONLY)
add_library(build_info INTERFACE)
target_include_directories(build_info INTERFACE ${GENERATED_INCLUDE_DIR})
