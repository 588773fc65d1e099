/*
 * Translates the SQLite column declarations of the real tables into PostgreSQL DDL. createSQL asks
 * columnType for each column's type and adds a primary key when the id is serial, while firstName
 * separately tells which older table name a sequence still carries. The functions are pure lookups
 * and string building, so they can be called in any order.
 */
#include "pg_tables.hpp"

#include <array>

namespace sourcetables::pg {
namespace {

// A boolean missing here becomes an integer column. The size is written out, so it has to grow
// with the list.
constexpr std::array<std::string_view, 9> kBooleans = {"Monitored", "SeasonFolder", "UpgradeAllowed",
                                                       "AnyReleaseOk", "AnyEditionOk", "IsEbook",
                                                       "ManualAdd",    "Enable",       "Redirect"};

// substr clamps its length, so a text shorter than the prefix compares unequal instead of
// throwing.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool isBoolean(std::string_view column) {
  for (std::string_view b : kBooleans) {
    if (b == column) return true;
  }
  return false;
}

}  // namespace

std::string columnType(std::string_view table, const Column& column) {
  const std::string_view type = column.type;
  const std::string_view notNull = type.find(" NOT NULL") != std::string_view::npos ? " NOT NULL" : "";
  std::string base;
  // Must precede the plain INTEGER test, which would match this declaration too and lose the
  // sequence.
  if (startsWith(type, "INTEGER PRIMARY KEY")) return "serial NOT NULL";
  if (startsWith(type, "INTEGER")) {
    if (isBoolean(column.name)) base = "boolean";
    else if (column.name == "Size" || (table == "VersionInfo" && column.name == "Version")) base = "bigint";
    else base = "integer";
  } else if (startsWith(type, "DATETIME")) {
    base = "timestamp with time zone";
  } else if (startsWith(type, "NUMERIC")) {
    base = column.name == "Popularity" ? "real" : "double precision";
  } else {
    base = "text";
  }
  return base + std::string(notNull);
}

std::string createSQL(const std::string& name, const std::vector<Column>& columns) {
  std::string sql = "CREATE TABLE \"" + name + "\" (";
  bool serialId = false;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) sql += ", ";
    const std::string type = columnType(name, columns[i]);
    // serial creates a sequence and a default but no uniqueness, hence the separate constraint
    // appended after the last column.
    serialId = serialId || (columns[i].name == "Id" && startsWith(type, "serial"));
    sql += "\"" + columns[i].name + "\" " + type;
  }
  if (serialId) sql += ", CONSTRAINT \"PK_" + name + "\" PRIMARY KEY (\"Id\")";
  return sql + ")";
}

std::string firstName(std::string_view application, std::string_view table) {
  // Blocklist: Sonarr 160, Radarr 197, Lidarr 050, Readarr 014 renamed
  // Blacklist. QualityProfiles: Radarr 230 and Lidarr 026 renamed the
  // Profiles of their first migration; Sonarr's went from QualityProfiles
  // to Profiles (054) and back (128), so it has its first name again.
  if (table == "Blocklist") return "Blacklist";
  if (table == "QualityProfiles" && (application == "radarr" || application == "lidarr")) return "Profiles";
  return {};
}

}  // namespace sourcetables::pg
