// Row reading for the source reader: one statement run to its end, each
// result row turned into a record through a list of field converters (one
// per column, in column order). Shared by the fixed statements and by the
// statements built for the layouts the applications themselves write.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "migrate/reader.hpp"
#include "util/error.hpp"

namespace orvel::migrate::rows {

struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
// The one owner of a prepared statement (its cursor): finalized on every
// way out of the operation that prepared it.
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Column conversions; false when the value does not convert (NULL included).
bool convertInteger(sqlite3_stmt* stmt, int col, int64_t& out);
bool convertText(sqlite3_stmt* stmt, int col, std::string& out);
bool convertBoolean(sqlite3_stmt* stmt, int col, bool& out);

inline std::string engineError(sqlite3* db) { return sqlite3_errmsg(db); }

// The field that one result column fills, by its type.
template <class Record>
using Field = std::variant<int64_t Record::*, std::string Record::*, bool Record::*>;

template <class Record>
bool convertColumn(sqlite3_stmt* stmt, int col, const Field<Record>& field, Record& record) {
  return std::visit(
      [&](auto member) -> bool {
        auto& target = record.*member;
        using T = std::remove_reference_t<decltype(target)>;
        if constexpr (std::is_same_v<T, int64_t>) {
          return convertInteger(stmt, col, target);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return convertText(stmt, col, target);
        } else {
          return convertBoolean(stmt, col, target);
        }
      },
      field);
}

// How many rows the latest readAll on this thread left out because a column
// did not convert.
inline thread_local int64_t lastDropped = 0;

// Runs sql and returns every row whose columns all convert into fields, in
// the order the engine yields them. A statement that cannot be prepared, or
// a step that fails at any row, fails with context in front of the engine's
// error.
template <class Record>
Result<std::vector<Record>> readAll(sqlite3* db, std::string_view context, const char* sql,
                                    std::initializer_list<Field<Record>> fields) {
  lastDropped = 0;
  if (db == nullptr) return failWrap(context, Error("the reader is closed"));

  sqlite3_stmt* raw = nullptr;
  const int prepared = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  Statement stmt(raw);
  if (prepared != SQLITE_OK) return failWrap(context, Error(engineError(db)));
  if (sqlite3_column_count(stmt.get()) != static_cast<int>(fields.size())) {
    return failWrap(context, Error("statement yields " + std::to_string(sqlite3_column_count(stmt.get())) +
                                   " columns, " + std::to_string(fields.size()) + " expected"));
  }

  std::vector<Record> records;
  for (;;) {
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return failWrap(context, Error(engineError(db)));

    Record record{};
    bool converted = true;
    int col = 0;
    for (const auto& field : fields) {
      if (!convertColumn(stmt.get(), col++, field, record)) {
        converted = false;
        break;
      }
    }
    if (converted) records.push_back(std::move(record));
    else ++lastDropped;
  }
  return records;
}

}  // namespace orvel::migrate::rows
