// The source backend for an application's SQLite database file.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

#include "source/backend.hpp"
#include "util/error.hpp"

namespace orvel::source {

class SqliteBackend final : public Backend {
 public:
  // Takes over an open connection; turns its double-quoted string literals
  // off, so that a quoted name that is no column fails the statement.
  explicit SqliteBackend(sqlite3* db);
  ~SqliteBackend() override;
  SqliteBackend(const SqliteBackend&) = delete;
  SqliteBackend& operator=(const SqliteBackend&) = delete;

  // The connection, for what only SQLite has (its error codes).
  sqlite3* handle() const { return db_; }
  // Closes the connection: the engine's error when that fails (the handle
  // is then released as soon as nothing uses it).
  Status close();

  Result<std::unique_ptr<RowCursor>> query(const std::string& sql) override;
  Result<std::vector<std::string>> tableNames() override;
  Result<std::vector<ColumnInfo>> columns(std::string_view table) override;

 private:
  sqlite3* db_;
};

}  // namespace orvel::source
