// A source table as a list of typed columns, the statements that create it,
// and the variants of a table that test sources need. The fixed layout
// (fixed_tables.hpp) and the applications' real layouts (real_tables.hpp)
// are both written in these terms.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sourcetables {

struct Column {
  std::string name;
  std::string type;
};

struct Table {
  std::string name;
  std::vector<Column> columns;  // the Id column first
};

inline const Column kId{"Id", "INTEGER PRIMARY KEY AUTOINCREMENT"};

// Defines fn() as the table built from the arguments. Each table is built on
// first use, so that other static data may use it.
#define ORVEL_SOURCE_TABLE(fn, ...)     \
  inline const Table& fn() {            \
    static const Table t{__VA_ARGS__};  \
    return t;                           \
  }

// "CREATE TABLE Name (Id INTEGER PRIMARY KEY AUTOINCREMENT, Col TYPE, ...);\n"
inline std::string createSQL(const Table& t) {
  std::string sql = "CREATE TABLE " + t.name + " (";
  for (size_t i = 0; i < t.columns.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += t.columns[i].name + " " + t.columns[i].type;
  }
  return sql + ");\n";
}

// The statement in the applications' own form, every name quoted and no
// closing semicolon:
// CREATE TABLE "Name" ("Id" INTEGER PRIMARY KEY AUTOINCREMENT, "Col" TYPE, ...)
inline std::string quotedCreateSQL(const std::string& name, const std::vector<Column>& columns) {
  std::string sql = "CREATE TABLE \"" + name + "\" (";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += "\"" + columns[i].name + "\" " + columns[i].type;
  }
  return sql + ")";
}

inline std::string quotedCreateSQL(const Table& t) { return quotedCreateSQL(t.name, t.columns); }

// The table without one of its columns.
inline Table without(Table t, std::string_view column) {
  std::erase_if(t.columns, [&](const Column& c) { return c.name == column; });
  return t;
}

// The table without any of the named columns.
inline Table without(Table t, std::initializer_list<std::string_view> columns) {
  for (std::string_view c : columns) t = without(std::move(t), c);
  return t;
}

// The table with further columns after its own.
inline Table with(Table t, std::initializer_list<Column> more) {
  t.columns.insert(t.columns.end(), more.begin(), more.end());
  return t;
}

// The table with NOT NULL taken from every column but the named ones, so
// that a row may leave the others out or hold NULL in them.
inline Table nullable(Table t, std::initializer_list<std::string_view> keep = {}) {
  constexpr std::string_view kNotNull = " NOT NULL";
  for (auto& c : t.columns) {
    bool kept = false;
    for (std::string_view k : keep) kept = kept || c.name == k;
    if (kept) continue;
    for (size_t at = c.type.find(kNotNull); at != std::string::npos; at = c.type.find(kNotNull))
      c.type.erase(at, kNotNull.size());
  }
  return t;
}

// The table with the named columns' types (and constraints) replaced.
inline Table retyped(Table t, std::initializer_list<Column> types) {
  for (const Column& r : types)
    for (auto& c : t.columns)
      if (c.name == r.name) c.type = r.type;
  return t;
}

}  // namespace sourcetables
