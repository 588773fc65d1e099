# Installation and the Debian package. Included from the top CMakeLists.txt
# after the migrate target is defined.
#
#   make install [PREFIX=/usr/local] [DESTDIR=...]   (cmake --install)
#     bin/migrate, share/man/man1/migrate.1,
#     share/bash-completion/completions/migrate
#   make deb                                        (CPack, DEB generator)
#     the same under /usr, the manual compressed, and
#     share/doc/orvel-migrate/{copyright,changelog.gz}
#
# Everything the package needs beyond the program is made at build time
# from small inputs and only when they change; the package itself is built
# only by make deb and by the package tests' fixture, never by a build.

set(ORVEL_PACKAGE_NAME orvel-migrate)
set(ORVEL_PACKAGE_MAINTAINER "ORVEL maintainers <maintainers@users.noreply.c-seed-c703b7a6.example>"
    CACHE STRING "Maintainer named in the Debian package (\"Name <address>\")")

# Directories made by an install are 0755 whatever the umask of the shell.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The version: cmake/version.cmake runs at every build (git describe takes
# milliseconds) and rewrites its outputs only when the version changed.
set(ORVEL_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
add_custom_target(orvel_version
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DBASE_VERSION=${PROJECT_VERSION}
          -DOUTPUT_DIR=${ORVEL_GENERATED_DIR} -DPACKAGE_NAME=${ORVEL_PACKAGE_NAME}
          -DMAINTAINER=${ORVEL_PACKAGE_MAINTAINER} -P ${CMAKE_SOURCE_DIR}/cmake/version.cmake
  BYPRODUCTS ${ORVEL_GENERATED_DIR}/version.cpp ${ORVEL_GENERATED_DIR}/version.cmake
             ${ORVEL_GENERATED_DIR}/changelog.gz
  VERBATIM)
target_sources(migrate PRIVATE ${ORVEL_GENERATED_DIR}/version.cpp)
add_dependencies(migrate orvel_version)

add_custom_command(OUTPUT ${ORVEL_GENERATED_DIR}/migrate.1.gz
  COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_SOURCE_DIR}/packaging/migrate.1
          -DOUTPUT=${ORVEL_GENERATED_DIR}/migrate.1.gz -P ${CMAKE_SOURCE_DIR}/cmake/gzip.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/migrate.1 ${CMAKE_SOURCE_DIR}/cmake/gzip.cmake VERBATIM)
add_custom_target(orvel_manual ALL DEPENDS ${ORVEL_GENERATED_DIR}/migrate.1.gz)

# Components: Runtime and Manual are what make install puts in place;
# Package (excluded from a plain install) is what only the package holds.
install(TARGETS migrate RUNTIME DESTINATION bin COMPONENT Runtime)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/migrate.bash-completion
        DESTINATION share/bash-completion/completions RENAME migrate COMPONENT Runtime)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/migrate.1 DESTINATION share/man/man1 COMPONENT Manual)
install(FILES ${ORVEL_GENERATED_DIR}/migrate.1.gz DESTINATION share/man/man1 COMPONENT Package EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${ORVEL_GENERATED_DIR}/changelog.gz
        DESTINATION share/doc/${ORVEL_PACKAGE_NAME} COMPONENT Package EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ORVEL_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR ORVEL)
set(CPACK_PACKAGE_CONTACT "${ORVEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORVEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Runtime Package)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS postgresql-client)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "import the catalogue of *arr applications into ORVEL")
# CPack puts the summary in front as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "migrate reads the SQLite databases of Sonarr, Radarr, Lidarr, Readarr and
Prowlarr (and of optional anime-only Sonarr and Radarr instances), brings the
schema of the ORVEL media manager's PostgreSQL database up to date, imports
series, movies, artists, albums, books, their files, quality profiles, root
folders, tags, blocklists and indexers without duplicating what the target
already holds, and prints a report. The source databases are only read.")
# The version is the one the build worked out (generated/version.cmake),
# read when cpack runs: a commit made since CMake configured counts.
configure_file(${CMAKE_SOURCE_DIR}/cmake/cpack_project.cmake.in ${CMAKE_BINARY_DIR}/CPackProject.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProject.cmake)
include(CPack)
