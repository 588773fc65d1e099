// Where a source option's value finds the application's database. A value
// is one of four forms, told apart by what it is:
//   - a postgres:// or postgresql:// URL of the application's main database;
//   - a directory: the application's data folder, holding config.xml and
//     <app>.db; when its config.xml sets PostgresHost the database is the
//     PostgreSQL one it names, and any <app>.db beside it is not read, as
//     the application itself does not read it;
//   - a file that starts with a zip signature: the application's backup
//     zip, whose <app>.db is read from a private temporary copy;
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
  // For messages about the database read: the zip entry ("sonarr.db in
  // backup zip <zip>"), or the PostgreSQL database of a data folder
  // ("database \"sonarr-main\" on db:5432 named by <dir>/config.xml").
  // Empty when `shown` names it already.
  std::string described;
  // A backup zip's copy, removed when the location goes.
  std::optional<TempFile> copy;
};

// Whether the value is a PostgreSQL URL.
bool isPostgresURL(std::string_view value);

// A URL as libpq reads it, without user name and password (in the user
// information or the query), e.g. "postgres://db.example:5432/sonarr-main";
// "<scheme>(a URL libpq cannot read)" when libpq cannot read it. Any other
// value is returned as it is.
std::string shownSource(const std::string& value);

// Finds the database of application `app` ("sonarr", "radarr", "lidarr",
// "readarr", "prowlarr") that `value` names. A backup zip's database is
// copied here. The error says what was looked for and where; it never
// holds a user name or password.
Result<Location> locate(std::string_view app, const std::string& value);

}  // namespace orvel::source
