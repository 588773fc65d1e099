# The libraries the program links, found once for the program's own build
# and for the fuzz targets': ORVEL_DEPENDENCIES names their imported targets.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
# config.xml of a data folder or backup, and the backup zips.
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
find_package(nlohmann_json 3 REQUIRED)
find_package(Threads REQUIRED)
set(ORVEL_DEPENDENCIES PkgConfig::LIBPQ PkgConfig::SQLITE3 PkgConfig::PUGIXML PkgConfig::LIBZIP
    nlohmann_json::nlohmann_json Threads::Threads)
