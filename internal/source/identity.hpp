// What a source option's value names, for the refusals before a run: two
// options that name one database, a source that is the target itself, a
// report file that would replace a source.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvel::source {

struct DatabaseIdentity {
  // A file (a SQLite database, a data folder's <app>.db, a backup zip):
  // its device and inode when it exists, else its absolute path with
  // links and dot segments resolved as far as they exist.
  std::optional<std::pair<dev_t, ino_t>> inode;
  std::string path;
  // A PostgreSQL database: its name and the servers that serve it, each
  // "host:port" (every name of this host, and its sockets, as "local").
  std::string dbname;
  std::vector<std::string> servers;
  // How a message names it: the path, or a URL without credentials.
  std::string shown;

  bool isPostgres() const { return !servers.empty(); }
  // The same file, or the same database name on a server in common.
  bool sameAs(const DatabaseIdentity& other) const;
};

// The file at `path`.
DatabaseIdentity identifyFile(const std::string& path);

// The database a libpq connection string (URL or keyword/value) names,
// the gaps filled as libpq fills them (PGHOST, PGPORT, PGDATABASE,
// PGUSER, the user's name); nullopt when libpq cannot read it.
std::optional<DatabaseIdentity> identifyPostgres(const std::string& conninfo, std::string shown);

// What the value of application `app`'s option names, in the four forms
// locate() reads (nothing is copied or opened): a connection string's database, a data
// folder's PostgreSQL database or its <app>.db, a backup zip or a file.
// A value whose database cannot be made out is its own path.
DatabaseIdentity identifySource(std::string_view app, const std::string& value);

}  // namespace orvel::source
