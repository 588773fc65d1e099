// An application's config.xml: the PostgreSQL settings that make it keep
// its database on a server instead of in <app>.db beside the file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace orvel::source {

// The names of application `app`'s database file, its own first: Sonarr,
// Radarr and Prowlarr also take the nzbdrone.db of the releases before
// the rename (Sonarr v2, Radarr v0.2) in their data folder, which they
// rename at start-up, and in a backup they restore.
std::vector<std::string> databaseNames(std::string_view app);

// The names as a message lists them: "sonarr.db or nzbdrone.db".
std::string databaseNamesText(std::string_view app);

// The main database an application reads when its config.xml sets
// PostgresHost, each absent setting at the application's own default
// (PostgresPort 5432, PostgresMainDb "<app>-main", no user or password:
// libpq's own defaults, PGUSER, PGPASSWORD and ~/.pgpass, then apply).
struct PostgresSettings {
  std::string host;
  int port = 5432;
  std::string user;
  std::string password;
  std::string mainDb;
  // The environment variables that set any of them, as they are spelled.
  std::vector<std::string> variables;

  bool operator==(const PostgresSettings&) const = default;
};

// The settings of config.xml text as the application reads them: the one
// <Config> element; a setting is the text of the only element of its name
// inside it, trimmed (none, or more than one, is the default); PostgresHost
// empty or blank means SQLite. nullopt when it names no PostgreSQL host.
// `name` says where the text came from, for the error.
Result<std::optional<PostgresSettings>> postgresSettings(std::string_view app, std::string_view xml,
                                                         const std::string& name);

// The same, of the file at `path`.
Result<std::optional<PostgresSettings>> postgresSettingsOfFile(std::string_view app, const std::string& path);

// The settings the application itself starts with in a data folder: those
// of its config.xml at `configPath` (nullopt when the folder has none),
// each overridden by the application's environment variable for it when
// `environment` (NAME=value texts, as environ) sets that:
// <APP>__POSTGRES__HOST, __PORT, __USER, __PASSWORD and __MAINDB (APP
// "SONARR", "RADARR", ...), in any letter case and with ":" for "__" too, as
// .NET's configuration reads them. A variable set to the empty text counts
// (an empty host is SQLite), a port of 0 does not. Two variables that set
// one setting to different values fail, as the application may take either.
Result<std::optional<PostgresSettings>> postgresSettingsOf(std::string_view app,
                                                           const std::optional<std::string>& configPath,
                                                           const char* const* environment);

// A libpq connection URL, every value percent-encoded; user and password
// only when set, the port on each host of a list.
std::string connectionString(const PostgresSettings& s);

// The database without user name or password, e.g.
// "database \"sonarr-main\" on db.example:5432".
std::string describe(const PostgresSettings& s);

}  // namespace orvel::source
