// Which application wrote a source file, told by its main table, and the
// source opened for its importer.
#pragma once

#include <string>
#include <string_view>

#include "source/reader.hpp"
#include "util/error.hpp"

namespace orvel::source {

// Before a source writes anything: whether the file holds the main table of
// the application it was given for ("sonarr", "radarr", "lidarr",
// "readarr", "prowlarr"). When not, the error says what the file seems to
// be, e.g. "the file has Movies and no Series: it seems to be a Radarr
// database, not a Sonarr one; ...".
Status checkApplication(ArrReader& reader, std::string_view app);

// The database at path opened read-only and checked to be app's, as each
// importer begins: "open <app> db: <cause>" when it cannot be opened,
// "check <app> db: <cause>" when it is not app's.
Result<ArrReader> openApplication(const std::string& path, std::string_view app);

struct Location;
// As above, for the database a source option's value was found to name
// (locate.hpp): a SQLite file at its path, or a PostgreSQL database through
// its connection string, named in messages without its credentials.
Result<ArrReader> openApplication(const Location& where, std::string_view app);

}  // namespace orvel::source
