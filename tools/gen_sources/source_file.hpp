// One SQLite source file being written: its tables, their rows, and the
// layout it is written in.
#pragma once

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "fixed_tables.hpp"
#include "pg_tables.hpp"
#include "real_tables.hpp"
#include "util/error.hpp"

namespace gensrc {

using orvel::Error;
using orvel::Result;
using orvel::Status;

// fixed: exactly the tables and columns that the reader selects;
// real: the layouts that current releases of the applications write.
enum class Layout { Fixed, Real };

struct Null {};

using Value = std::variant<Null, int64_t, std::string>;

inline Value opt(const std::optional<std::string>& s) { return s ? Value(*s) : Value(Null{}); }

inline Value num(int64_t v) { return Value(v); }

inline Value flag(bool v) { return Value(static_cast<int64_t>(v ? 1 : 0)); }

inline Value text(std::string s) { return Value(std::move(s)); }

using sourcetables::Column;
using sourcetables::kId;

// One output file, written inside a single transaction. The first failure
// is kept and reported by finish(); later writes become no-ops.
class SourceFile {
 public:
  class Insert {
   public:
    Insert(SourceFile* file, sqlite3_stmt* stmt, std::string table, std::vector<bool> booleans)
        : file_(file), stmt_(stmt), table_(std::move(table)), booleans_(std::move(booleans)) {}
    Insert(Insert&& o) noexcept
        : file_(o.file_),
          stmt_(std::exchange(o.stmt_, nullptr)),
          table_(std::move(o.table_)),
          booleans_(std::move(o.booleans_)),
          copy_(std::move(o.copy_)) {}
    Insert(const Insert&) = delete;
    Insert& operator=(const Insert&) = delete;
    Insert& operator=(Insert&&) = delete;
    ~Insert() {
      if (stmt_ != nullptr) sqlite3_finalize(stmt_);
      flush();
    }

    void row(std::initializer_list<Value> values) {
      if (stmt_ == nullptr || file_->failed()) return;
      if (file_->pg_ != nullptr) copyLine(values);
      int i = 1;
      for (const auto& v : values) {
        if (std::holds_alternative<int64_t>(v)) {
          sqlite3_bind_int64(stmt_, i, std::get<int64_t>(v));
        } else if (std::holds_alternative<std::string>(v)) {
          const auto& s = std::get<std::string>(v);
          sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        } else {
          sqlite3_bind_null(stmt_, i);
        }
        ++i;
      }
      if (sqlite3_step(stmt_) != SQLITE_DONE) file_->fail("insert row");
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }

   private:
    // The row as a line of COPY's text format; booleans as t and f.
    void copyLine(std::initializer_list<Value> values) {
      size_t i = 0;
      for (const auto& v : values) {
        if (i > 0) copy_ += '\t';
        const bool boolean = i < booleans_.size() && booleans_[i];
        ++i;
        if (std::holds_alternative<int64_t>(v)) {
          const int64_t n = std::get<int64_t>(v);
          copy_ += boolean ? (n != 0 ? "t" : "f") : std::to_string(n);
        } else if (std::holds_alternative<std::string>(v)) {
          for (char c : std::get<std::string>(v)) {
            switch (c) {
              case '\\': copy_ += "\\\\"; break;
              case '\n': copy_ += "\\n"; break;
              case '\r': copy_ += "\\r"; break;
              case '\t': copy_ += "\\t"; break;
              default: copy_ += c;
            }
          }
        } else {
          copy_ += "\\N";
        }
      }
      // Columns the row leaves out are NULL, as in the SQLite file.
      for (; i < booleans_.size(); ++i) copy_ += "\t\\N";
      copy_ += '\n';
      if (copy_.size() >= (8u << 20)) flush();
    }

    void flush() {
      if (copy_.empty() || file_ == nullptr) return;
      file_->copyInto(table_, copy_);
      copy_.clear();
    }

    SourceFile* file_;
    sqlite3_stmt* stmt_;
    std::string table_;
    std::vector<bool> booleans_;  // per column: written as a PostgreSQL boolean
    std::string copy_;            // COPY lines not yet sent
  };

  SourceFile(std::string path, Layout layout) : path_(std::move(path)), layout_(layout) {}
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  ~SourceFile() {
    if (db_ != nullptr) sqlite3_close(db_);
    if (pg_ != nullptr) PQfinish(pg_);
  }

  // Also writes every table into the PostgreSQL database `database` of the
  // server that conninfo names, in the application's PostgreSQL layout; the
  // database is dropped and created afresh. application names whose
  // renamed tables keep their first sequence name.
  Status alsoPostgres(const std::string& conninfo, const std::string& database, std::string application) {
    application_ = std::move(application);
    PGconn* admin = connect(conninfo, "");
    if (PQstatus(admin) != CONNECTION_OK) {
      std::string cause = PQerrorMessage(admin);
      PQfinish(admin);
      return orvel::fail("connect postgres: " + cause);
    }
    std::string quoted = "\"" + database + "\"";
    for (const std::string& sql : {"DROP DATABASE IF EXISTS " + quoted, "CREATE DATABASE " + quoted}) {
      PGresult* r = PQexec(admin, sql.c_str());
      const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
      std::string cause = PQerrorMessage(admin);
      PQclear(r);
      if (!ok) {
        PQfinish(admin);
        return orvel::fail(sql + ": " + cause);
      }
    }
    PQfinish(admin);
    pg_ = connect(conninfo, database);
    if (PQstatus(pg_) != CONNECTION_OK) return orvel::fail("connect postgres " + database + ": " + PQerrorMessage(pg_));
    pgExec("SET TimeZone = 'UTC'");
    pgExec("BEGIN");
    return error_ ? Status(std::unexpected(*error_)) : Status{};
  }

  Layout layout() const { return layout_; }
  bool failed() const { return error_.has_value(); }

  // Removes an earlier file of the same name, creates the new one and
  // starts its transaction.
  Status open() {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      std::error_code ec;
      std::filesystem::remove(path_ + suffix, ec);
      if (ec) return orvel::fail("remove " + path_ + suffix + ": " + ec.message());
    }
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      std::string cause = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
      return orvel::fail("open sqlite " + path_ + ": " + cause);
    }
    sqliteExec("PRAGMA journal_mode=OFF");
    sqliteExec("PRAGMA synchronous=OFF");
    sqliteExec("BEGIN");
    return error_ ? Status(std::unexpected(*error_)) : Status{};
  }

  void exec(const std::string& sql) {
    if (failed()) return;
    pgExec(sql);
    if (failed()) return;
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      error_ = Error(path_ + ": " + sql.substr(0, 60) + ": " + (msg != nullptr ? msg : "unknown error"));
    }
    sqlite3_free(msg);
  }

  // Creates the table and returns the insert of one full row, columns in order.
  Insert table(const sourcetables::Table& t) { return table(t.name, t.columns); }
  Insert table(const std::string& name, const std::vector<Column>& cols) {
    std::string insert = "INSERT INTO \"" + name + "\" (";
    std::string params;
    bool first = true;
    for (const auto& c : cols) {
      if (!first) {
        insert += ", ";
        params += ", ";
      }
      first = false;
      insert += "\"" + c.name + "\"";
      params += "?";
    }
    insert += ") VALUES (" + params + ")";
    sqliteExec(sourcetables::quotedCreateSQL(name, cols));
    std::vector<bool> booleans;
    if (pg_ != nullptr) {
      const std::string first = sourcetables::pg::firstName(application_, name);
      pgExec(sourcetables::pg::createSQL(first.empty() ? name : first, cols));
      if (!first.empty()) pgExec("ALTER TABLE \"" + first + "\" RENAME TO \"" + name + "\"");
      for (const auto& c : cols) {
        const std::string type = sourcetables::pg::columnType(name, c);
        booleans.push_back(type.starts_with("boolean"));
        if (type.starts_with("serial")) serialTables_.push_back(name);
      }
    }
    tables_.push_back(name);
    sqlite3_stmt* stmt = nullptr;
    if (!failed() && sqlite3_prepare_v2(db_, insert.c_str(), -1, &stmt, nullptr) != SQLITE_OK) fail("prepare insert into " + name);
    return Insert(this, stmt, name, std::move(booleans));
  }

  // Commits and closes the file; the real layout ends in WAL journal mode,
  // checkpointed so that no -wal file remains. Returns the row count of
  // each table, in creation order.
  Result<std::vector<std::pair<std::string, int64_t>>> finish() {
    sqliteExec("COMMIT");
    if (layout_ == Layout::Real) {
      sqliteExec("PRAGMA journal_mode=WAL");
      sqliteExec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    if (pg_ != nullptr) {
      // The rows came with their ids: each serial sequence goes on after
      // the highest, as the application's own inserts leave it.
      for (const auto& t : serialTables_) {
        pgExec("SELECT setval(pg_get_serial_sequence('\"" + t + "\"', 'Id'), max(\"Id\")) FROM \"" + t +
               "\" HAVING max(\"Id\") IS NOT NULL");
      }
      pgExec("COMMIT");
      pgExec("ANALYZE");
      PQfinish(pg_);
      pg_ = nullptr;
    }
    std::vector<std::pair<std::string, int64_t>> counts;
    for (const auto& t : tables_) {
      if (failed()) break;
      sqlite3_stmt* stmt = nullptr;
      std::string sql = "SELECT COUNT(*) FROM \"" + t + "\"";
      if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        fail("count " + t);
        break;
      }
      if (sqlite3_step(stmt) == SQLITE_ROW) counts.emplace_back(t, sqlite3_column_int64(stmt, 0));
      else fail("count " + t);
      sqlite3_finalize(stmt);
    }
    if (db_ != nullptr && sqlite3_close(db_) != SQLITE_OK && !failed()) fail("close");
    db_ = nullptr;
    if (error_) return std::unexpected(*error_);
    return counts;
  }

  void sqliteExec(const std::string& sql) {
    if (failed()) return;
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      error_ = Error(path_ + ": " + sql.substr(0, 60) + ": " + (msg != nullptr ? msg : "unknown error"));
    }
    sqlite3_free(msg);
  }

  void pgExec(const std::string& sql) {
    if (failed() || pg_ == nullptr) return;
    PGresult* r = PQexec(pg_, sql.c_str());
    const ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
      error_ = Error(path_ + " (postgres): " + sql.substr(0, 60) + ": " + PQerrorMessage(pg_));
    }
    PQclear(r);
  }

  // Sends COPY lines into table.
  void copyInto(const std::string& table, const std::string& lines) {
    if (failed() || pg_ == nullptr) return;
    const std::string sql = "COPY \"" + table + "\" FROM STDIN";
    PGresult* r = PQexec(pg_, sql.c_str());
    const bool started = PQresultStatus(r) == PGRES_COPY_IN;
    PQclear(r);
    if (!started) {
      error_ = Error(path_ + " (postgres): " + sql + ": " + PQerrorMessage(pg_));
      return;
    }
    const bool sent = PQputCopyData(pg_, lines.data(), static_cast<int>(lines.size())) == 1;
    PQputCopyEnd(pg_, sent ? nullptr : "send failed");
    r = PQgetResult(pg_);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) error_ = Error(path_ + " (postgres): " + sql + ": " + PQerrorMessage(pg_));
    PQclear(r);
    while ((r = PQgetResult(pg_)) != nullptr) PQclear(r);
  }

  // A connection to the server of conninfo; to database when given, else
  // to the database conninfo names.
  static PGconn* connect(const std::string& conninfo, const std::string& database) {
    const char* keys[] = {"dbname", database.empty() ? nullptr : "dbname", nullptr};
    const char* values[] = {conninfo.c_str(), database.empty() ? nullptr : database.c_str(), nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 1);
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);  // "does not exist, skipping"
    return conn;
  }

  void fail(const std::string& what) {
    if (!error_) error_ = Error(path_ + ": " + what + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "no database"));
  }

 private:
  std::string path_;
  Layout layout_;
  sqlite3* db_ = nullptr;
  std::vector<std::string> tables_;
  std::optional<Error> error_;
  PGconn* pg_ = nullptr;  // the PostgreSQL copy being written, when one is
  std::vector<std::string> serialTables_;
  std::string application_;
};

}  // namespace gensrc
