// One SQLite source file being written: its tables, their rows, and the
// layout it is written in.
#pragma once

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
    Insert(SourceFile* file, sqlite3_stmt* stmt) : file_(file), stmt_(stmt) {}
    Insert(Insert&& o) noexcept : file_(o.file_), stmt_(std::exchange(o.stmt_, nullptr)) {}
    Insert(const Insert&) = delete;
    Insert& operator=(const Insert&) = delete;
    Insert& operator=(Insert&&) = delete;
    ~Insert() {
      if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    }

    void row(std::initializer_list<Value> values) {
      if (stmt_ == nullptr || file_->failed()) return;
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
    SourceFile* file_;
    sqlite3_stmt* stmt_;
  };

  SourceFile(std::string path, Layout layout) : path_(std::move(path)), layout_(layout) {}
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  ~SourceFile() {
    if (db_ != nullptr) sqlite3_close(db_);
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
    exec("PRAGMA journal_mode=OFF");
    exec("PRAGMA synchronous=OFF");
    exec("BEGIN");
    return error_ ? Status(std::unexpected(*error_)) : Status{};
  }

  void exec(const std::string& sql) {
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
    exec(sourcetables::quotedCreateSQL(name, cols));
    tables_.push_back(name);
    sqlite3_stmt* stmt = nullptr;
    if (!failed() && sqlite3_prepare_v2(db_, insert.c_str(), -1, &stmt, nullptr) != SQLITE_OK) fail("prepare insert into " + name);
    return Insert(this, stmt);
  }

  // Commits and closes the file; the real layout ends in WAL journal mode,
  // checkpointed so that no -wal file remains. Returns the row count of
  // each table, in creation order.
  Result<std::vector<std::pair<std::string, int64_t>>> finish() {
    exec("COMMIT");
    if (layout_ == Layout::Real) {
      exec("PRAGMA journal_mode=WAL");
      exec("PRAGMA wal_checkpoint(TRUNCATE)");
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

  void fail(const std::string& what) {
    if (!error_) error_ = Error(path_ + ": " + what + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "no database"));
  }

 private:
  std::string path_;
  Layout layout_;
  sqlite3* db_ = nullptr;
  std::vector<std::string> tables_;
  std::optional<Error> error_;
};

}  // namespace gensrc
