// Where a source option's value finds the application's database. A value
// is one of four forms, told apart by what it is:
//   - a postgres:// or postgresql:// URL of the application's main database,
//     or a libpq keyword/value connection string of it ("host=db
//     dbname=sonarr-main") that names no existing file;
//   - a directory: the application's data folder, holding config.xml and
//     <app>.db (or an older name of it, databaseNames in app_config.hpp);
//     when its config.xml sets PostgresHost the database is the
//     PostgreSQL one it names, and any <app>.db beside it is not read, as
//     the application itself does not read it;
//   - a file that starts with a zip signature: the application's backup
//     zip, whose <app>.db (or nzbdrone.db) is read from a private
//     temporary copy;
//   - otherwise a SQLite database file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/temp_file.hpp"

namespace orvel::source {

struct Location {
  enum Kind { SQLite, Postgres };
  Kind kind = SQLite;
  // SQLite: the file to open (for a backup zip, the temporary copy).
  std::string path;
  // Postgres: the libpq connection string, credentials and all. Never
  // logged, never part of a message.
  std::string conninfo;
  // What log lines and messages name the source by: the value as given,
  // a URL without its user name and password.
  std::string shown;
  // For messages and log lines about the database read: the zip entry
  // ("sonarr.db in backup zip <zip>"), or the PostgreSQL database of a
  // data folder ("database \"sonarr-main\" on db:5432 named by
  // <dir>/config.xml"). Empty when `shown` or `path` names it already.
  std::string described;
  // A backup zip's copy, removed when the location goes.
  std::optional<TempFile> copy;
};

// Whether the value is a PostgreSQL URL.
bool isPostgresURL(std::string_view value);

// Whether the value is a connection string: a PostgreSQL URL, or text that
// no file or folder goes by and that begins as libpq's keyword/value form
// does, with one of libpq's keywords and "=" ("host=db", " dbname = x").
// Whether libpq can read all of it is for the caller to find out.
bool isConnectionString(const std::string& value);

// A connection string as libpq reads it, without user name and passwords
// (in a URL's user information or query, or as keywords): a URL, e.g.
// "postgres://db.example:5432/sonarr-main", or keywords in libpq's own
// order, e.g. "dbname=sonarr-main host=db.example"; "<scheme>(a URL libpq
// cannot read)" or "(a connection string libpq cannot read)" when libpq
// cannot read it. Any other value is returned as it is.
std::string shownSource(const std::string& value);

// The database file application `app` reads in its data folder `dir`
// when its config.xml names no PostgreSQL host: the first of its names
// that exists there, else "<dir>/<app>.db".
std::string folderDatabase(std::string_view app, const std::string& dir);

// Finds the database of application `app` ("sonarr", "radarr", "lidarr",
// "readarr", "prowlarr") that `value` names. A backup zip's database is
// copied here. The error says what was looked for and where; it never
// holds a user name or password.
Result<Location> locate(std::string_view app, const std::string& value);

}  // namespace orvel::source
