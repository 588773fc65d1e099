# The program's version, worked out at build time:
#   cmake -DSOURCE_DIR=... -DBASE_VERSION=x.y.z -DOUTPUT_DIR=... [-DMAINTAINER=...] [-DPACKAGE_NAME=...] -P version.cmake
# BASE_VERSION is the project's one version number (project(... VERSION)).
# Built from a git checkout of SOURCE_DIR, `git describe` adds where the
# checkout stands: "x.y.z" on the commit tagged vx.y.z, "x.y.z-N-gHASH" N
# commits after it, "x.y.z-gHASH" when that tag does not exist, each with
# "-dirty" when tracked files were changed. Anything else (a source tarball,
# no git, a tree inside some other repository) is "x.y.z".
#
# Writes into OUTPUT_DIR, each only when its content changed, so that a
# build with the same version recompiles and relinks nothing:
#   version.cpp      the definition of orvel::cli::programVersion()
#   version.cmake    ORVEL_VERSION, ORVEL_DEB_VERSION and the commit date, for CPack
#   changelog.gz     the package's changelog (when PACKAGE_NAME is given)
cmake_minimum_required(VERSION 3.25)

foreach(_v SOURCE_DIR BASE_VERSION OUTPUT_DIR)
  if(NOT DEFINED ${_v})
    message(FATAL_ERROR "version.cmake: ${_v} is not set")
  endif()
endforeach()

set(version "${BASE_VERSION}")
set(date "")
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE)
  # Only the checkout of this very tree counts, not a repository that
  # happens to hold an unpacked tarball somewhere below it.
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE top RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  file(REAL_PATH "${SOURCE_DIR}" source_real)
  if(rc EQUAL 0)
    file(REAL_PATH "${top}" top)
  endif()
  if(rc EQUAL 0 AND top STREQUAL source_real)
    # GIT_OPTIONAL_LOCKS=0: describe --dirty refreshes the index; it must not
    # hold the index lock against the developer's own git commands meanwhile.
    set(git "${CMAKE_COMMAND}" -E env GIT_OPTIONAL_LOCKS=0 "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}")
    execute_process(COMMAND ${git} describe --tags --match "v${BASE_VERSION}" --dirty --abbrev=7
                    OUTPUT_VARIABLE described RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(rc EQUAL 0 AND described MATCHES "^v(.+)$")
      set(version "${CMAKE_MATCH_1}")
    else()
      execute_process(COMMAND ${git} describe --always --dirty --abbrev=7
                      OUTPUT_VARIABLE described RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(rc EQUAL 0 AND NOT described STREQUAL "")
        set(version "${BASE_VERSION}-g${described}")
      endif()
    endif()
    execute_process(COMMAND ${git} log -1 --format=%aD
                    OUTPUT_VARIABLE date RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT rc EQUAL 0)
      set(date "")
    endif()
  endif()
endif()
# The version goes into C++ source and the package's control file: only
# the characters a Debian version may hold.
if(NOT version MATCHES "^[0-9][0-9A-Za-z.+~-]*$")
  set(version "${BASE_VERSION}")
endif()
if(date STREQUAL "")
  # Honours SOURCE_DATE_EPOCH, as a reproducible package build sets it.
  string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()

# The package's version: the same, in the form Debian orders correctly
# and reads as a native package's ("x.y.z+N.gHASH.dirty"); a hyphen would
# start a Debian revision.
set(deb_version "${version}")
string(REPLACE "." "\\." _base_re "${BASE_VERSION}")
if(version MATCHES "^${_base_re}-(.+)$")
  string(REPLACE "-" "." _rest "${CMAKE_MATCH_1}")
  set(deb_version "${BASE_VERSION}+${_rest}")
endif()

function(write_if_changed path content)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}.tmp" "${content}")
  file(RENAME "${path}.tmp" "${path}")
endfunction()

file(MAKE_DIRECTORY "${OUTPUT_DIR}")
write_if_changed("${OUTPUT_DIR}/version.cpp"
"// Generated at build time by cmake/version.cmake. Do not edit.
#include \"cli/version.hpp\"

namespace orvel::cli {

std::string_view programVersion() { return \"${version}\"; }

}  // namespace orvel::cli
")
write_if_changed("${OUTPUT_DIR}/version.cmake"
"# Generated at build time by cmake/version.cmake. Do not edit.
set(ORVEL_VERSION \"${version}\")
set(ORVEL_DEB_VERSION \"${deb_version}\")
set(ORVEL_VERSION_DATE \"${date}\")
")

if(DEFINED PACKAGE_NAME)
  set(changelog
"${PACKAGE_NAME} (${deb_version}) unstable; urgency=medium

  * Built from the migrate sources at ${version}.

 -- ${MAINTAINER}  ${date}
")
  # Rewritten (and recompressed) only when its text changes; gzip -n keeps
  # no name or time stamp in the file, so the same text gives the same bytes.
  if(EXISTS "${OUTPUT_DIR}/changelog")
    file(READ "${OUTPUT_DIR}/changelog" old)
  else()
    set(old "")
  endif()
  if(NOT old STREQUAL changelog OR NOT EXISTS "${OUTPUT_DIR}/changelog.gz")
    file(WRITE "${OUTPUT_DIR}/changelog" "${changelog}")
    execute_process(COMMAND gzip -9 -n -c INPUT_FILE "${OUTPUT_DIR}/changelog"
                    OUTPUT_FILE "${OUTPUT_DIR}/changelog.gz.tmp" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "version.cmake: gzip of the changelog failed")
    endif()
    file(RENAME "${OUTPUT_DIR}/changelog.gz.tmp" "${OUTPUT_DIR}/changelog.gz")
  endif()
endif()
