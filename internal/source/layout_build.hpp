// What the layout readers share: the columns a file's tables really have,
// the places a field may be kept, the statements built from them and run
// (logged at DEBUG), the root folder a path lies under, and the quality
// names put into a quality text. Used only by the layout*.cpp files.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "source/backend.hpp"
#include "source/layout.hpp"
#include "source/rows.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace orvel::source::layouts {

using rows::readAll;

// ---- Reading the file's schema ---------------------------------------------------------

constexpr const char* kRootFolderPathsSQL = R"(SELECT "Path" FROM "RootFolders")";
constexpr const char* kQualityTitlesSQL = R"(SELECT "Quality", "Title" FROM "QualityDefinitions")";
constexpr const char* kSchemaVersionSQL = R"(SELECT max("Version") FROM "VersionInfo")";

inline std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Runs sql and hands each result row to onRow; the engine's error when the
// statement fails.
inline Status eachRow(Backend* db, const std::string& sql, const std::function<void(const RowCursor&)>& onRow) {
  if (db == nullptr) return fail("the reader is closed");
  auto rows = db->query(sql);
  if (!rows) return std::unexpected(rows.error());
  for (;;) {
    auto more = (*rows)->next();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    onRow(**rows);
  }
}

// The columns of the tables one operation involves, and the backend that
// reads them. Names compare without regard to ASCII letter case, as
// SQLite's own identifiers do; a table the source lacks has no columns.
class Columns {
 public:
  static Result<Columns> of(Backend* db, std::initializer_list<std::string_view> tables) {
    if (db == nullptr) return fail("the reader is closed");
    Columns cols(db);
    for (const std::string_view table : tables) {
      std::map<std::string, std::string>& types = cols.tables_[lower(table)];
      auto read = db->columns(table);
      if (!read) return std::unexpected(read.error());
      for (const ColumnInfo& c : *read) types.emplace(lower(c.name), c.type);
    }
    return cols;
  }

  Backend& backend() const { return *db_; }

  bool has(std::string_view table, std::string_view column) const {
    auto it = tables_.find(lower(table));
    return it != tables_.end() && it->second.contains(lower(column));
  }

  // The value of table.column as the statements take it (backend.hpp),
  // the column named as the code names it.
  std::string col(std::string_view table, std::string_view column) const {
    std::string type;
    if (auto it = tables_.find(lower(table)); it != tables_.end()) {
      if (auto c = it->second.find(lower(column)); c != it->second.end()) type = c->second;
    }
    return db_->columnValue(quoted(table, column), type);
  }

  // As col, for a column of table read under the alias `alias`.
  std::string colAs(std::string_view alias, std::string_view table, std::string_view column) const {
    std::string type;
    if (auto it = tables_.find(lower(table)); it != tables_.end()) {
      if (auto c = it->second.find(lower(column)); c != it->second.end()) type = c->second;
    }
    return db_->columnValue(quoted(alias, column), type);
  }

  // The clause that keeps the rows of table in id order (backend.hpp).
  std::string orderBy(std::string_view table) const { return db_->orderBy(quoted(table, "Id")); }

  bool hasTable(std::string_view table) const {
    auto it = tables_.find(lower(table));
    return it != tables_.end() && !it->second.empty();
  }

  // The table the statement reads under the name `name`: `name` itself
  // when the file has it, else `older` when the file has that (read as
  // "older AS name", its columns then answering for `name`).
  std::string fromTable(std::string_view name, std::string_view older) {
    if (hasTable(name) || !hasTable(older)) return quoted(name);
    tables_[lower(name)] = tables_[lower(older)];
    return quoted(older) + " AS " + quoted(name);
  }

 private:
  explicit Columns(Backend* db) : db_(db) {}

  Backend* db_;
  std::map<std::string, std::map<std::string, std::string>> tables_;  // table -> column -> type
};

// ---- Building the statements --------------------------------------------------

// Where a layout may keep one field, best first: each a column expression
// that is added only when the file has what it reads.
class Sources {
 public:
  explicit Sources(const Columns& cols) : cols_(&cols) {}

  Sources& add(bool present, std::string expr) {
    if (present) list_.push_back(std::move(expr));
    return *this;
  }
  // The column of table when the file has it.
  Sources& column(const Columns& cols, std::string_view table, std::string_view column) {
    return add(cols.has(table, column), cols.col(table, column));
  }

  // A field with a default: the first source that is not NULL, else the default.
  std::string orDefault(std::string_view fallback) const {
    if (list_.empty()) return std::string(fallback);
    return cols_->backend().coalesce(list_, fallback);
  }

  // A field read bare: NULL in every source leaves the row out. Without any
  // source, `missing` (the table's own column) is named and the statement
  // fails on it.
  std::string bare(std::string_view missing) const {
    if (list_.empty()) return std::string(missing);
    if (list_.size() == 1) return list_.front();
    return orDefault("NULL");
  }

  // The first source that is not NULL, in the sources' own type, for a
  // join: no default, and NULL when every source is.
  std::string any() const {
    if (list_.empty()) return "NULL";
    if (list_.size() == 1) return list_.front();
    std::string e = "COALESCE(";
    for (size_t i = 0; i < list_.size(); ++i) e += (i > 0 ? ", " : "") + list_[i];
    return e + ")";
  }

  bool empty() const { return list_.empty(); }

 private:
  const Columns* cols_;
  std::vector<std::string> list_;
};

// A path below its parent's folder: the parent's path, its own separator,
// then the relative path; NULL when either is NULL or empty. The separator
// is a backslash after a drive-letter or UNC path (Windows hosts), else "/"; a
// trailing separator on the parent's path is not doubled.
inline std::string joinedPath(const Backend& db, const std::string& parentPath, const std::string& relativePath) {
  const std::string parent = "NULLIF(" + parentPath + ", '')";
  return "((CASE WHEN " + db.glob(parentPath, "[A-Za-z]:\\*") + " OR " + db.glob(parentPath, "\\\\*") +
         " THEN rtrim(" + parent + ", '\\') || '\\' ELSE rtrim(" + parent + ", '/') || '/' END) || NULLIF(" +
         relativePath + ", ''))";
}

// The path of a file below its parent's folder as joinedPath makes it,
// from the parent's path and the relative path, both texts: into out, ""
// where joinedPath gives NULL. The separator test reads the parent's path
// up to its first NUL byte, as GLOB reads a text; the rest counts every
// byte.
inline void joinPathInto(std::string_view parent, std::string_view relative, std::string& out) {
  out.clear();
  if (parent.empty() || relative.empty()) return;
  const std::string_view head = parent.substr(0, parent.find('\0'));
  auto letter = [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); };
  const bool windows = (head.size() >= 3 && letter(head[0]) && head[1] == ':' && head[2] == '\\') ||
                       (head.size() >= 2 && head[0] == '\\' && head[1] == '\\');
  const char separator = windows ? '\\' : '/';
  while (!parent.empty() && parent.back() == separator) parent.remove_suffix(1);
  out.reserve(parent.size() + 1 + relative.size());
  out.append(parent).append(1, separator).append(relative);
}

// A file's record with what its path is made of, where the reader joins
// the path below the parent's folder itself: the path the statement gives
// (none when it is to be joined) and the parent's path.
template <class Record>
struct WithPathParts : Record {
  std::optional<std::string> GivenPath;
  std::optional<std::string> ParentPath;
};

// The statement's columns of a file's path: the file's own Path when the
// layout keeps one and it is not NULL, else, where `under` says the file
// lies below its parent's folder, the parent's path and the relative path
// joined (joinedPath), else ''. Joining texts in SQL costs more than the
// rest of such a row, and the pass that counts the rows would pay it too:
// where the engine tells a text from other values, `column` is NULL for a
// row whose parent's path and relative path are texts of a bounded length,
// whose path the reader joins itself (joinPathInto, from `parent`); any
// other row's path is joined by the statement as before. `parent` is empty
// where the statement gives every path itself.
struct FilePathColumns {
  std::string column;
  std::string parent;
};
inline FilePathColumns filePathColumns(const Columns& c, std::string_view table, bool under,
                                       const std::string& parentPath, const std::string& relativePath) {
  const Backend& db = c.backend();
  const bool own = c.has(table, "Path");
  const std::string ownPath = c.col(table, "Path");
  const std::string joined = joinedPath(db, parentPath, relativePath);
  const std::string isText = db.isText(parentPath);
  if (!under || isText.empty())
    return {Sources(c).column(c, table, "Path").add(under, joined).orDefault("''"), ""};
  // A path of more bytes than a value may hold is refused by the statement,
  // as before: such a row is left out in both passes alike.
  const std::string joinedHere = isText + " AND " + db.isText(relativePath) + " AND " +
                                 db.bytesBelow(parentPath, relativePath, rows::kMaxValueBytes);
  FilePathColumns f;
  f.column = "(CASE " + (own ? "WHEN " + ownPath + " IS NOT NULL THEN " + ownPath + " " : std::string()) + "WHEN " +
             joinedHere + " THEN NULL ELSE COALESCE(" + joined + ", '') END)";
  f.parent = own ? "(CASE WHEN " + ownPath + " IS NULL THEN " + parentPath + " END)" : parentPath;
  return f;
}

// The record of a row with path parts: its fields, its path given or
// joined.
template <class Record>
void fromPathParts(const WithPathParts<Record>& row, Record& record) {
  record = static_cast<const Record&>(row);
  if (row.GivenPath) record.Path = *row.GivenPath;
  else if (row.ParentPath) joinPathInto(*row.ParentPath, record.RelativePath, record.Path);
  else record.Path.clear();
}

// Runs a statement built for this file, logged at DEBUG first.
template <class Record>
Result<std::vector<Record>> readBuilt(Backend* db, std::string_view context, const std::string& sql,
                                      std::initializer_list<rows::Field<Record>> fields) {
  log::debug("built source statement", {{"operation", context}, {"sql", sql}});
  return readAll<Record>(db, context, sql, fields);
}

// Prepares a statement built for this file, logged at DEBUG first, whose
// rows become records through finish (the row itself when none is given).
template <class Row, class Record = Row>
rows::Opened<Record> prepareBuilt(Backend* db, std::string_view context, const std::string& sql,
                                  std::vector<rows::Field<Row>> fields,
                                  typename rows::StatementSource<Row, Record>::Finish finish = {}) {
  log::debug("built source statement", {{"operation", context}, {"sql", sql}});
  return rows::StatementSource<Row, Record>::prepare(db, context, sql, std::move(fields), std::move(finish));
}

inline std::string joinSQL(std::initializer_list<std::string> parts) {
  std::string sql;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!sql.empty()) sql += ' ';
    sql += p;
  }
  return sql;
}

// The columns, an empty one left out.
inline std::string selectList(std::initializer_list<std::string> columns) {
  std::string list;
  for (const std::string& c : columns) {
    if (c.empty()) continue;
    if (!list.empty()) list += ", ";
    list += c;
  }
  return list;
}

// ---- Root folders -------------------------------------------------------------

// A record and the path of the folder its row names, from which the root
// folder is found once the rows are read.
template <class Record>
struct WithFolder : Record {
  std::string FolderPath;
};

inline Result<std::vector<std::string>> rootFolderPaths(Backend* db, const Columns& cols) {
  std::vector<std::string> roots;
  if (!cols.has("RootFolders", "Path")) return roots;
  auto read = eachRow(db, kRootFolderPathsSQL, [&](const RowCursor& row) {
    std::string path;
    if (rows::convertText(row.at(0), path)) roots.push_back(std::move(path));
  });
  if (!read) return std::unexpected(read.error());
  return roots;
}

// The records of a built statement with their root folders: the one the
// row itself names when it names one, else the RootFolders entry its folder
// lies under.
template <class Record>
rows::Opened<Record> withRootFolders(Backend* db, std::string_view context, const Columns& cols,
                                     const std::string& sql, std::vector<rows::Field<WithFolder<Record>>> fields) {
  auto roots = rootFolderPaths(db, cols);
  if (!roots) return failWrap(context, roots.error());
  return prepareBuilt<WithFolder<Record>, Record>(
      db, context, sql, std::move(fields), [roots = std::move(*roots)](const WithFolder<Record>& row, Record& record) {
        record = static_cast<const Record&>(row);
        if (record.RootFolderPath.empty()) record.RootFolderPath = rootFolderOf(roots, row.FolderPath);
      });
}

// The root folder column of table and the folder path column the match
// reads: the row's own RootFolderPath when the layout has it, and its Path.
struct FolderColumns {
  std::string root;
  std::string folder;
};
inline FolderColumns folderColumns(const Columns& cols, std::string_view table) {
  FolderColumns fc;
  fc.root = Sources(cols).column(cols, table, "RootFolderPath").orDefault("''");
  fc.folder = Sources(cols).column(cols, table, "Path").orDefault("''");
  return fc;
}

// The artist of each ArtistMetadataId (the lowest Artists.Id should two
// share one), joined as a table so that the engine can index it.
constexpr const char* kArtistOfJoin =
    R"(LEFT JOIN (SELECT "ArtistMetadataId" AS "MetadataId", min("Id") AS "ArtistId" FROM "Artists" )"
    R"(GROUP BY "ArtistMetadataId") AS "ArtistOf")";

// The profile a row names: QualityProfileId, or ProfileId in Sonarr v2
// (before schema 128) and Radarr v3 and v4 (before schema 230).
inline std::string profileColumn(const Columns& cols, std::string_view table) {
  return Sources(cols).column(cols, table, "QualityProfileId").column(cols, table, "ProfileId").orDefault("0");
}

// ---- Quality profiles ---------------------------------------------------------

using ordered_json = nlohmann::ordered_json;

// The deepest nesting of an items text that is rewritten; a deeper one is
// left as it is (the item decoder refuses it anyway).
constexpr int kMaxItemsDepth = 10000;

inline bool keyIs(std::string_view key, std::string_view lowerName) {
  return key.size() == lowerName.size() && lower(key) == lowerName;
}

inline Result<std::map<int64_t, std::string>> qualityTitles(Backend* db) {
  std::map<int64_t, std::string> titles;
  auto cols = Columns::of(db, {"QualityDefinitions"});
  if (!cols) return std::unexpected(cols.error());
  if (!cols->has("QualityDefinitions", "Quality") || !cols->has("QualityDefinitions", "Title")) return titles;
  auto read = eachRow(db, kQualityTitlesSQL, [&](const RowCursor& row) {
    int64_t id = 0;
    std::string title;
    if (rows::convertInteger(row.at(0), id) && rows::convertText(row.at(1), title)) titles.emplace(id, std::move(title));
  });
  if (!read) return std::unexpected(read.error());
  return titles;
}

// A JSON text parsed into a tree; no value when it does not parse or nests
// deeper than kMaxItemsDepth.
inline std::optional<ordered_json> parseBounded(const std::string& text) {
  try {
    bool tooDeep = false;
    const ordered_json::parser_callback_t depth = [&](int d, ordered_json::parse_event_t, ordered_json&) {
      if (d > kMaxItemsDepth) tooDeep = true;
      return !tooDeep;
    };
    ordered_json tree = ordered_json::parse(text, depth, /*allow_exceptions=*/false);
    if (tree.is_discarded() || tooDeep) return std::nullopt;
    return tree;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The tree as text; no value when it cannot be written (invalid UTF-8).
inline std::optional<std::string> dumped(const ordered_json& tree) {
  try {
    return tree.dump();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The records of a built statement with their quality texts named by
// withQualityName, each distinct text rewritten once; rows with path parts
// (WithPathParts) have their paths made first.
template <class Record, class Row = Record>
rows::Opened<Record> withQualityNames(Backend* db, std::string_view context, std::string_view application,
                                      const std::string& sql, std::vector<rows::Field<Row>> fields) {
  auto titles = qualityTitles(db);
  if (!titles) return failWrap(context, titles.error());
  auto name = [titles = std::move(*titles), application = std::string(application),
               named = std::unordered_map<std::string, std::string>()](Record& r) mutable {
    auto [it, fresh] = named.try_emplace(r.Quality);
    if (fresh) it->second = withQualityName(r.Quality, titles, application);
    r.Quality = it->second;
  };
  if constexpr (std::is_same_v<Row, Record>) {
    return prepareBuilt<Record>(db, context, sql, std::move(fields), std::move(name));
  } else {
    return prepareBuilt<Row, Record>(db, context, sql, std::move(fields),
                                     [name = std::move(name)](const Row& row, Record& record) mutable {
                                       fromPathParts(row, record);
                                       name(record);
                                     });
  }
}

}  // namespace orvel::source::layouts
