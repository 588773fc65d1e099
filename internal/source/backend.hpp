// What the source reader needs from the database engine that holds a
// source: the statements it runs and their rows, the catalogue of tables
// and columns, and the few pieces of SQL that differ between engines. The
// reader's operations, the layouts and the records are written once over
// this; the SQLite backend (backend_sqlite.cpp) reads an application's
// database file, the PostgreSQL backend (backend_postgres.cpp) the main
// database of an application that runs on PostgreSQL.
//
// Every statement is written with its identifiers in double quotes: the
// applications' upper camel case names as PostgreSQL needs them, and what
// SQLite reads as the same names once its double-quoted string literals are
// turned off (a missing column then fails the statement instead of reading
// as a text).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace orvel::source {

// One column value of a result row, in the terms of SQLite's storage
// classes, which the conversion rules of rows.hpp are written in. A text or
// blob points into the cursor's current row.
struct Value {
  enum class Kind { Null, Integer, Real, Text, Blob };
  Kind kind = Kind::Null;
  int64_t integer = 0;
  double real = 0;
  std::string_view text;
};

// The rows of one running statement.
class RowCursor {
 public:
  virtual ~RowCursor() = default;
  virtual int columns() const = 0;
  // On to the next row: true when there is one, false past the last; the
  // engine's error when the statement fails.
  virtual Result<bool> next() = 0;
  // A column of the current row.
  virtual Value at(int col) const = 0;
  // Whether the current row holds a value the engine refused to load, being
  // larger than rows::kMaxValueBytes; its columns are then not to be read.
  virtual bool tooLarge() const { return false; }
  // Back before the first row, the statement run again over the same
  // snapshot.
  virtual Status rewind() = 0;
};

// A column as the catalogue names it, with the engine's name of its type.
struct ColumnInfo {
  std::string name;
  std::string type;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // ---- Statements --------------------------------------------------------------
  // Runs sql (no parameters) and hands out its rows; the engine's error
  // when it cannot run.
  virtual Result<std::unique_ptr<RowCursor>> query(const std::string& sql) = 0;

  // ---- The catalogue ---------------------------------------------------------
  // The names of the database's tables.
  virtual Result<std::vector<std::string>> tableNames() = 0;
  // The columns of table; none when there is no such table. Fails when the
  // table is there but may not be read.
  virtual Result<std::vector<ColumnInfo>> columns(std::string_view table) = 0;

  // ---- The dialect ------------------------------------------------------------
  // The value of a column of the given type as the reader's statements
  // take it: as the SQLite file would hold it (booleans as 1 and 0,
  // date-times as the applications' text).
  virtual std::string columnValue(std::string_view qualified, std::string_view type) const {
    (void)type;
    return std::string(qualified);
  }
  // COALESCE of the sources, then the fallback.
  virtual std::string coalesce(const std::vector<std::string>& sources, std::string_view fallback) const;
  // Whether expr matches a GLOB pattern ('*', '?', '[...]', case counting).
  virtual std::string glob(const std::string& expr, std::string_view pattern) const;
  // expr as a text, in a CASE whose other branches are texts.
  virtual std::string text(const std::string& expr) const { return expr; }
  // The condition that expr's value is a text, and the one that its
  // texts' bytes, a and b together, are fewer than n; empty where the
  // reader has no need to tell (PostgreSQL: a text column's values are
  // texts).
  virtual std::string isText(const std::string& expr) const { return "typeof(" + expr + ") = 'text'"; }
  virtual std::string bytesBelow(const std::string& a, const std::string& b, int64_t n) const {
    return "length(CAST(" + a + " AS BLOB)) + length(CAST(" + b + " AS BLOB)) < " + std::to_string(n);
  }
  // The clause that gives a table's rows in the order the reader yields
  // them: SQLite's own (the table's rowid order), and the same order, by
  // id, on an engine whose order is not fixed.
  virtual std::string orderBy(const std::string& idColumn) const {
    (void)idColumn;
    return "";
  }
};

// "name" with every double quote doubled.
std::string quoted(std::string_view name);
// "table"."column"
std::string quoted(std::string_view table, std::string_view column);

}  // namespace orvel::source
