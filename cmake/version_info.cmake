# Writes OUTPUT: the version, git revision and build type that --version prints. Run at every
# build; the file changes (and the library is rebuilt) only when one of them does.
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE failed ERROR_QUIET)
if(failed OR revision STREQUAL "")
  set(revision "unknown")
else()
  execute_process(COMMAND git -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
                  OUTPUT_VARIABLE changes ERROR_QUIET)
  if(NOT changes STREQUAL "")
    set(revision "${revision}-modified")
  endif()
endif()
if(BUILD_TYPE STREQUAL "")
  set(BUILD_TYPE "unspecified")
endif()
set(text "// Generated at build time by cmake/version_info.cmake.
#include \"version.hpp\"

namespace velquorn {
const char* version() { return \"${VERSION}\"; }
const char* git_revision() { return \"${revision}\"; }
const char* build_type() { return \"${BUILD_TYPE}\"; }
}  // namespace velquorn
")
file(WRITE "${OUTPUT}.new" "${text}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUTPUT}.new" "${OUTPUT}")
file(REMOVE "${OUTPUT}.new")
