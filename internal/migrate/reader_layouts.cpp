// Reading the applications' own databases.
//
// The tables of a current release keep many fields away from the row they
// describe: a movie's title and ids in MovieMetadata, an artist's name in
// ArtistMetadata, an author's in AuthorMetadata, a book's overview on its
// editions; a file's path relative to its series' or movie's folder; a root
// folder only as the RootFolders entry a path lies under. Older releases
// kept some of them in the table itself, or whole tables under older names
// (Profiles, Blacklist). Each operation therefore looks up
// the columns of the tables it involves (pragma_table_info, the table's
// name bound as a value) and builds its statement from the code's own fixed
// table and column names, reading each field from the first place the file
// has it, with joins to the tables that hold it.
//
// The records, their defaults and the rows left out stay those of the fixed
// statements: a field the fixed statement reads bare still drops its row
// when NULL (and when no place of the layout holds it, its own column is
// named, so the statement fails as the fixed one does); a field with a
// default takes that default when NULL, when the parent row that holds it
// is missing, and when the layout has no place for it at all. The values
// are then put in the fixed layout's terms: quality ids with their names,
// Prowlarr's URL and key members where the fixed layout has them.
#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "migrate/decode.hpp"
#include "migrate/reader_layouts.hpp"
#include "migrate/path_map.hpp"
#include "migrate/reader_rows.hpp"
#include "util/log.hpp"

namespace orvel::migrate::layouts {
namespace {

using rows::engineError;
using rows::readAll;
using rows::Statement;

// ---- The file's layout ---------------------------------------------------------

constexpr const char* kTableColumnsSQL = "SELECT name FROM pragma_table_info(?1)";
constexpr const char* kRootFolderPathsSQL = "SELECT Path FROM RootFolders";
constexpr const char* kQualityTitlesSQL = "SELECT Quality, Title FROM QualityDefinitions";
constexpr const char* kTableNamesSQL = "SELECT name FROM sqlite_master WHERE type = 'table'";
constexpr const char* kSchemaVersionSQL = "SELECT max(Version) FROM VersionInfo";

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Prepares sql, binds the text param to ?1 when given, and hands each
// result row to onRow; the engine's error when a prepare or step fails.
Status eachRow(sqlite3* db, const char* sql, const std::string* param,
               const std::function<void(sqlite3_stmt*)>& onRow) {
  sqlite3_stmt* raw = nullptr;
  const int prepared = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  Statement stmt(raw);
  if (prepared != SQLITE_OK) return fail(engineError(db));
  if (param != nullptr &&
      sqlite3_bind_text(stmt.get(), 1, param->data(), static_cast<int>(param->size()), SQLITE_TRANSIENT) !=
          SQLITE_OK) {
    return fail(engineError(db));
  }
  for (;;) {
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return fail(engineError(db));
    onRow(stmt.get());
  }
}

// The columns of the tables one operation involves. Names compare without
// regard to ASCII letter case, as SQLite's own identifiers do; a table the
// file lacks has no columns.
class Columns {
 public:
  static Result<Columns> of(sqlite3* db, std::initializer_list<std::string_view> tables) {
    Columns cols;
    for (const std::string_view table : tables) {
      const std::string name(table);
      std::set<std::string>& names = cols.tables_[lower(table)];
      auto read = eachRow(db, kTableColumnsSQL, &name, [&](sqlite3_stmt* stmt) {
        std::string column;
        if (rows::convertText(stmt, 0, column)) names.insert(lower(column));
      });
      if (!read) return std::unexpected(read.error());
    }
    return cols;
  }

  bool has(std::string_view table, std::string_view column) const {
    auto it = tables_.find(lower(table));
    return it != tables_.end() && it->second.contains(lower(column));
  }

  bool hasTable(std::string_view table) const {
    auto it = tables_.find(lower(table));
    return it != tables_.end() && !it->second.empty();
  }

  // The table the statement reads under the name `name`: `name` itself
  // when the file has it, else `older` when the file has that (read as
  // "older AS name", its columns then answering for `name`).
  std::string fromTable(std::string_view name, std::string_view older) {
    if (hasTable(name) || !hasTable(older)) return std::string(name);
    tables_[lower(name)] = tables_[lower(older)];
    return std::string(older) + " AS " + std::string(name);
  }

 private:
  std::map<std::string, std::set<std::string>> tables_;
};

// ---- Building the statements --------------------------------------------------

// Where a layout may keep one field, best first: each a column expression
// that is added only when the file has what it reads.
class Sources {
 public:
  Sources& add(bool present, std::string expr) {
    if (present) list_.push_back(std::move(expr));
    return *this;
  }
  // The column of table when the file has it.
  Sources& column(const Columns& cols, std::string_view table, std::string_view column) {
    return add(cols.has(table, column), std::string(table) + "." + std::string(column));
  }

  // A field with a default: the first source that is not NULL, else the default.
  std::string orDefault(std::string_view fallback) const {
    if (list_.empty()) return std::string(fallback);
    std::string e = "COALESCE(";
    for (const std::string& s : list_) e += s + ", ";
    e += fallback;
    e += ')';
    return e;
  }

  // A field read bare: NULL in every source leaves the row out. Without any
  // source, `missing` (the table's own column) is named and the statement
  // fails on it.
  std::string bare(std::string_view missing) const {
    if (list_.empty()) return std::string(missing);
    if (list_.size() == 1) return list_.front();
    return orDefault("NULL");
  }

  bool empty() const { return list_.empty(); }

 private:
  std::vector<std::string> list_;
};

// A path below its parent's folder: the parent's path, its own separator,
// then the relative path; NULL when either is NULL or empty. The separator
// is a backslash after a drive-letter or UNC path (Windows hosts), else "/"; a
// trailing separator on the parent's path is not doubled.
std::string joinedPath(const std::string& parentPath, const std::string& relativePath) {
  const std::string parent = "NULLIF(" + parentPath + ", '')";
  return "((CASE WHEN " + parentPath + " GLOB '[A-Za-z]:\\*' OR " + parentPath + " GLOB '\\\\*' THEN rtrim(" +
         parent + ", '\\') || '\\' ELSE rtrim(" + parent + ", '/') || '/' END) || NULLIF(" + relativePath + ", ''))";
}

// Runs a statement built for this file, logged at DEBUG first.
template <class Record>
Result<std::vector<Record>> readBuilt(sqlite3* db, std::string_view context, const std::string& sql,
                                      std::initializer_list<rows::Field<Record>> fields) {
  log::debug("built source statement", {{"operation", context}, {"sql", sql}});
  return readAll<Record>(db, context, sql.c_str(), fields);
}

// Prepares a statement built for this file, logged at DEBUG first, whose
// rows become records through finish (the row itself when none is given).
template <class Row, class Record = Row>
rows::Opened<Record> prepareBuilt(sqlite3* db, std::string_view context, const std::string& sql,
                                  std::vector<rows::Field<Row>> fields,
                                  typename rows::StatementSource<Row, Record>::Finish finish = {}) {
  log::debug("built source statement", {{"operation", context}, {"sql", sql}});
  return rows::StatementSource<Row, Record>::prepare(db, context, sql.c_str(), std::move(fields), std::move(finish));
}

std::string joinSQL(std::initializer_list<std::string> parts) {
  std::string sql;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!sql.empty()) sql += ' ';
    sql += p;
  }
  return sql;
}

std::string selectList(std::initializer_list<std::string> columns) {
  std::string list;
  for (const std::string& c : columns) {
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

Result<std::vector<std::string>> rootFolderPaths(sqlite3* db, const Columns& cols) {
  std::vector<std::string> roots;
  if (!cols.has("RootFolders", "Path")) return roots;
  auto read = eachRow(db, kRootFolderPathsSQL, nullptr, [&](sqlite3_stmt* stmt) {
    std::string path;
    if (rows::convertText(stmt, 0, path)) roots.push_back(std::move(path));
  });
  if (!read) return std::unexpected(read.error());
  return roots;
}

// The records of a built statement with their root folders: the one the
// row itself names when it names one, else the RootFolders entry its folder
// lies under.
template <class Record>
rows::Opened<Record> withRootFolders(sqlite3* db, std::string_view context, const Columns& cols,
                                     const std::string& sql, std::vector<rows::Field<WithFolder<Record>>> fields) {
  auto roots = rootFolderPaths(db, cols);
  if (!roots) return failWrap(context, roots.error());
  return prepareBuilt<WithFolder<Record>, Record>(
      db, context, sql, std::move(fields), [roots = std::move(*roots)](WithFolder<Record>&& row) {
        Record record = std::move(static_cast<Record&>(row));
        if (record.RootFolderPath.empty()) record.RootFolderPath = rootFolderOf(roots, row.FolderPath);
        return record;
      });
}

// The root folder column of table and the folder path column the match
// reads: the row's own RootFolderPath when the layout has it, and its Path.
struct FolderColumns {
  std::string root;
  std::string folder;
};
FolderColumns folderColumns(const Columns& cols, std::string_view table) {
  FolderColumns fc;
  fc.root = Sources().column(cols, table, "RootFolderPath").orDefault("''");
  fc.folder = Sources().column(cols, table, "Path").orDefault("''");
  return fc;
}

// The artist of each ArtistMetadataId (the lowest Artists.Id should two
// share one), joined as a table so that the engine can index it.
constexpr const char* kArtistOfJoin =
    "LEFT JOIN (SELECT ArtistMetadataId AS MetadataId, min(Id) AS ArtistId FROM Artists "
    "GROUP BY ArtistMetadataId) AS ArtistOf";

// The profile a row names: QualityProfileId, or ProfileId in Sonarr v2
// (before schema 128) and Radarr v3 and v4 (before schema 230).
std::string profileColumn(const Columns& cols, std::string_view table) {
  return Sources().column(cols, table, "QualityProfileId").column(cols, table, "ProfileId").orDefault("0");
}

// ---- Quality profiles ---------------------------------------------------------

using ordered_json = nlohmann::ordered_json;

// The deepest nesting of an items text that is rewritten; a deeper one is
// left as it is (the item decoder refuses it anyway).
constexpr int kMaxItemsDepth = 10000;

bool keyIs(std::string_view key, std::string_view lowerName) {
  return key.size() == lowerName.size() && lower(key) == lowerName;
}

Result<std::map<int64_t, std::string>> qualityTitles(sqlite3* db) {
  std::map<int64_t, std::string> titles;
  auto cols = Columns::of(db, {"QualityDefinitions"});
  if (!cols) return std::unexpected(cols.error());
  if (!cols->has("QualityDefinitions", "Quality") || !cols->has("QualityDefinitions", "Title")) return titles;
  auto read = eachRow(db, kQualityTitlesSQL, nullptr, [&](sqlite3_stmt* stmt) {
    int64_t id = 0;
    std::string title;
    if (rows::convertInteger(stmt, 0, id) && rows::convertText(stmt, 1, title)) titles.emplace(id, std::move(title));
  });
  if (!read) return std::unexpected(read.error());
  return titles;
}

// The items text with every node's bare integer "quality" written out as
// {"id": N, "name": <its title, else the application's built-in name, else
// empty>}; every other node and
// member as it was. A text that does not parse, or holds no such quality,
// is returned unchanged.
std::string itemsWithQualityNames(const std::string& items, const std::map<int64_t, std::string>& titles,
                                  std::string_view application) {
  try {
    int deepest = 0;
    const ordered_json::parser_callback_t depth = [&](int d, ordered_json::parse_event_t, ordered_json&) {
      deepest = std::max(deepest, d);
      return true;
    };
    ordered_json tree = ordered_json::parse(items, depth, /*allow_exceptions=*/false);
    if (tree.is_discarded() || !tree.is_array() || deepest > kMaxItemsDepth) return items;

    bool changed = false;
    std::vector<ordered_json*> lists{&tree};
    while (!lists.empty()) {
      ordered_json* list = lists.back();
      lists.pop_back();
      for (ordered_json& node : *list) {
        if (!node.is_object()) continue;
        for (auto& [key, value] : node.items()) {
          if (keyIs(key, "items") && value.is_array()) {
            lists.push_back(&value);
          } else if (keyIs(key, "quality") && value.is_number_integer()) {
            if (value.is_number_unsigned() &&
                value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
              continue;  // out of range: the decoder refuses it
            }
            const int64_t id = value.get<int64_t>();
            auto title = titles.find(id);
            const std::string name =
                title != titles.end() ? title->second : std::string(builtInQualityName(application, id));
            value = ordered_json{{"id", id}, {"name", name}};
            changed = true;
          }
        }
      }
    }
    return changed ? tree.dump() : items;
  } catch (const std::exception&) {
    return items;
  }
}


// A JSON text parsed into a tree; no value when it does not parse or nests
// deeper than kMaxItemsDepth.
std::optional<ordered_json> parseBounded(const std::string& text) {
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
std::optional<std::string> dumped(const ordered_json& tree) {
  try {
    return tree.dump();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The applications name a group's id as the cutoff when the cutoff quality
// is in a group; the fixed layout names only qualities. Such a cutoff is
// carried as a quality of its own, the group's id and name, that the
// profile does not allow: it names the cutoff and adds no allowed quality.
std::string withCutoffGroup(const std::string& items, int64_t cutoff) {
  auto tree = ParseQualityItems(items);
  if (!tree || !FindCutoffName(*tree, cutoff).empty()) return items;
  const std::string group = FindCutoffGroupName(*tree, cutoff);
  if (group.empty()) return items;
  auto json = parseBounded(items);
  if (!json || !json->is_array()) return items;
  json->push_back(ordered_json{{"quality", ordered_json{{"id", cutoff}, {"name", group}}},
                               {"items", ordered_json::array()},
                               {"allowed", false}});
  return dumped(*json).value_or(items);
}

// Prowlarr keeps an indexer's URL under "baseUrl", and an indexer defined
// by a YAML definition its API key inside "extraFieldData" (as "apikey",
// the definition's own setting name); the fixed layout has "url" and
// "apiKey". The settings with those two members added where they are
// missing; any other text unchanged.
std::string withURLAndKey(const std::string& settings) {
  const IndexerSettings found = ParseIndexerSettings(settings);
  if (!found.url.empty() && !found.apiKey.empty()) return settings;
  auto tree = parseBounded(settings);
  if (!tree || !tree->is_object()) return settings;
  bool changed = false;
  if (found.url.empty() && !found.baseUrl.empty()) {
    (*tree)["url"] = found.baseUrl;
    changed = true;
  }
  if (found.apiKey.empty()) {
    auto extra = tree->find("extraFieldData");
    if (extra != tree->end() && extra->is_object()) {
      for (auto& [key, value] : extra->items()) {
        if (keyIs(key, "apikey") && value.is_string() && !value.get<std::string>().empty()) {
          const std::string apiKey = value.get<std::string>();
          (*tree)["apiKey"] = apiKey;
          changed = true;
          break;
        }
      }
    }
  }
  if (!changed) return settings;
  return dumped(*tree).value_or(settings);
}

// The records of a built statement with their quality texts named by
// withQualityName, each distinct text rewritten once.
template <class Record>
rows::Opened<Record> withQualityNames(sqlite3* db, std::string_view context, std::string_view application,
                                      const std::string& sql, std::vector<rows::Field<Record>> fields) {
  auto titles = qualityTitles(db);
  if (!titles) return failWrap(context, titles.error());
  return prepareBuilt<Record>(db, context, sql, std::move(fields),
                              [titles = std::move(*titles), application = std::string(application),
                               named = std::map<std::string, std::string>()](Record&& r) mutable {
                                auto [it, fresh] = named.try_emplace(r.Quality);
                                if (fresh) it->second = withQualityName(r.Quality, titles, application);
                                r.Quality = it->second;
                                return std::move(r);
                              });
}

}  // namespace

// ---- Operations -----------------------------------------------------------------

Result<std::optional<Layout>> detect(sqlite3* db) {
  std::set<std::string> tables;
  auto read = eachRow(db, kTableNamesSQL, nullptr, [&](sqlite3_stmt* stmt) {
    std::string name;
    if (rows::convertText(stmt, 0, name)) tables.insert(lower(name));
  });
  if (!read) return std::unexpected(read.error());
  if (!tables.contains("versioninfo")) return std::optional<Layout>();

  Layout layout;
  // Radarr's first releases still carried Sonarr's Series tables beside
  // Movies; Prowlarr alone has Applications.
  if (tables.contains("movies")) layout.application = "radarr";
  else if (tables.contains("series")) layout.application = "sonarr";
  else if (tables.contains("artists")) layout.application = "lidarr";
  else if (tables.contains("authors")) layout.application = "readarr";
  else if (tables.contains("applications") || tables.contains("indexers")) layout.application = "prowlarr";
  else layout.application = "unknown";
  // A VersionInfo without a readable Version leaves the schema at 0.
  (void)eachRow(db, kSchemaVersionSQL, nullptr, [&](sqlite3_stmt* stmt) {
    int64_t version = 0;
    if (rows::convertInteger(stmt, 0, version)) layout.schema = version;
  });
  return std::optional<Layout>(std::move(layout));
}

std::string withQualityName(const std::string& qualityJSON, const std::map<int64_t, std::string>& titles,
                            std::string_view application) {
  auto tree = parseBounded(qualityJSON);
  if (!tree || !tree->is_object()) return qualityJSON;
  auto quality = tree->find("quality");
  if (quality == tree->end() || !quality->is_number_integer()) return qualityJSON;
  if (quality->is_number_unsigned() &&
      quality->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return qualityJSON;
  }
  const int64_t id = quality->get<int64_t>();
  std::string name;
  if (auto title = titles.find(id); title != titles.end()) name = title->second;
  else if (std::string_view builtIn = builtInQualityName(application, id); !builtIn.empty()) name = builtIn;
  else name = "Unknown";
  *quality = ordered_json{{"id", id}, {"name", name}};
  return dumped(*tree).value_or(qualityJSON);
}

std::string rootFolderOf(const std::vector<std::string>& roots, std::string_view path) {
  const std::string* best = nullptr;
  std::size_t bestLength = 0;
  for (const std::string& root : roots) {
    const std::size_t n = folderPrefixLength(path, root, true);
    if (n == std::string_view::npos) continue;
    if (best == nullptr || n > bestLength) {
      best = &root;
      bestLength = n;
    }
  }
  return best != nullptr ? *best : std::string();
}

rows::Opened<SonarrSeries> readSonarrSeries(sqlite3* db, std::string_view context) {
  auto cols = Columns::of(db, {"Series", "RootFolders"});
  if (!cols) return failWrap(context, cols.error());
  const Columns& c = *cols;
  auto own = [&](std::string_view column) { return Sources().column(c, "Series", column); };
  const FolderColumns folder = folderColumns(c, "Series");
  const std::string title = own("Title").bare("Series.Title");

  const std::string sql =
      "SELECT " +
      selectList({own("Id").bare("Series.Id"), own("TvdbId").bare("Series.TvdbId"), title,
                  own("SortTitle").orDefault(title), own("Year").orDefault("0"), own("Status").orDefault("''"),
                  own("Monitored").bare("Series.Monitored"), profileColumn(c, "Series"), folder.root,
                  own("Tags").orDefault("'[]'"), own("Overview").orDefault("''"), own("Images").orDefault("'[]'"),
                  own("Runtime").orDefault("0"), folder.folder}) +
      " FROM Series";
  using R = WithFolder<SonarrSeries>;
  using S = SonarrSeries;
  return withRootFolders<S>(db, context, c, sql,
                            {&S::ID, &S::TVDBID, &S::Title, &S::SortTitle, &S::Year, &S::Status,
                                        &S::Monitored, &S::QualityProfileID, &S::RootFolderPath, &S::Tags,
                                        &S::Overview, &S::Images, &S::Runtime, &R::FolderPath});
}

rows::Opened<EpisodeFile> readEpisodeFiles(sqlite3* db, std::string_view context) {
  auto cols = Columns::of(db, {"EpisodeFiles", "Series"});
  if (!cols) return failWrap(context, cols.error());
  const Columns& c = *cols;
  auto own = [&](std::string_view column) { return Sources().column(c, "EpisodeFiles", column); };

  // Sonarr v3 and v4 (and v2 from schema 57): the series' folder and the
  // file's path below it, where the file keeps no absolute path of its own
  // (or leaves it NULL); v2 before schema 57 kept an absolute Path.
  const bool underSeries = c.has("EpisodeFiles", "SeriesId") && c.has("EpisodeFiles", "RelativePath") &&
                           c.has("Series", "Id") && c.has("Series", "Path");
  const std::string path =
      own("Path").add(underSeries, joinedPath("Series.Path", "EpisodeFiles.RelativePath")).orDefault("''");

  const std::string sql = joinSQL(
      {"SELECT " + selectList({own("Id").bare("EpisodeFiles.Id"), own("SeriesId").bare("EpisodeFiles.SeriesId"),
                               own("SeasonNumber").bare("EpisodeFiles.SeasonNumber"),
                               own("RelativePath").orDefault("''"), path, own("Size").orDefault("0"),
                               own("Quality").orDefault("'{}'"), own("DateAdded").orDefault("''")}),
       "FROM EpisodeFiles", underSeries ? "LEFT JOIN Series ON Series.Id = EpisodeFiles.SeriesId" : ""});
  using R = EpisodeFile;
  return withQualityNames<R>(db, context, "sonarr", sql,
                             {&R::ID, &R::SeriesID, &R::SeasonNumber, &R::RelativePath, &R::Path, &R::Size, &R::Quality,
                     &R::DateAdded});
}

rows::Opened<RadarrMovie> readRadarrMovies(sqlite3* db, std::string_view context) {
  auto cols = Columns::of(db, {"Movies", "MovieMetadata", "RootFolders"});
  if (!cols) return failWrap(context, cols.error());
  const Columns& c = *cols;
  auto own = [&](std::string_view column) { return Sources().column(c, "Movies", column); };

  // Title, ids and descriptions: MovieMetadata in Radarr v4 (from schema
  // 207) and v5, the movie's own row in v3.
  const bool metadata = c.has("Movies", "MovieMetadataId") && c.has("MovieMetadata", "Id");
  auto meta = [&](std::string_view column) {
    return Sources().add(metadata && c.has("MovieMetadata", column), "MovieMetadata." + std::string(column))
        .column(c, "Movies", column);
  };
  const FolderColumns folder = folderColumns(c, "Movies");
  const std::string title = meta("Title").bare("Movies.Title");
  // Radarr v3 to v5 keep no HasFile: a movie has one when MovieFileId is not 0.
  const std::string hasFile =
      own("HasFile")
          .add(c.has("Movies", "MovieFileId"), "(COALESCE(Movies.MovieFileId, 0) <> 0)")
          .orDefault("0");

  const std::string sql = joinSQL(
      {"SELECT " + selectList({own("Id").bare("Movies.Id"), meta("TmdbId").bare("Movies.TmdbId"), title,
                               meta("SortTitle").orDefault(title), meta("Year").orDefault("0"),
                               meta("Status").orDefault("''"), own("Monitored").bare("Movies.Monitored"),
                               profileColumn(c, "Movies"), folder.root, hasFile, own("MovieFileId").orDefault("0"),
                               meta("Overview").orDefault("''"), meta("Images").orDefault("'[]'"),
                               meta("Runtime").orDefault("0"), folder.folder}),
       "FROM Movies", metadata ? "LEFT JOIN MovieMetadata ON MovieMetadata.Id = Movies.MovieMetadataId" : ""});
  using R = WithFolder<RadarrMovie>;
  using S = RadarrMovie;
  return withRootFolders<S>(db, context, c, sql,
                            {&S::ID, &S::TMDBID, &S::Title, &S::SortTitle, &S::Year, &S::Status,
                                        &S::Monitored, &S::QualityProfileID, &S::RootFolderPath, &S::HasFile,
                                        &S::MovieFileID, &S::Overview, &S::Images, &S::Runtime, &R::FolderPath});
}

rows::Opened<MovieFile> readMovieFiles(sqlite3* db, std::string_view context) {
  auto cols = Columns::of(db, {"MovieFiles", "Movies"});
  if (!cols) return failWrap(context, cols.error());
  const Columns& c = *cols;
  auto own = [&](std::string_view column) { return Sources().column(c, "MovieFiles", column); };

  const bool underMovie = c.has("MovieFiles", "MovieId") && c.has("MovieFiles", "RelativePath") &&
                          c.has("Movies", "Id") && c.has("Movies", "Path");
  const std::string path =
      own("Path").add(underMovie, joinedPath("Movies.Path", "MovieFiles.RelativePath")).orDefault("''");

  const std::string sql = joinSQL(
      {"SELECT " + selectList({own("Id").bare("MovieFiles.Id"), own("MovieId").bare("MovieFiles.MovieId"),
                               own("RelativePath").orDefault("''"), path, own("Size").orDefault("0"),
                               own("Quality").orDefault("'{}'"), own("DateAdded").orDefault("''")}),
       "FROM MovieFiles", underMovie ? "LEFT JOIN Movies ON Movies.Id = MovieFiles.MovieId" : ""});
  using R = MovieFile;
  return withQualityNames<R>(db, context, "radarr", sql,
                             {&R::ID, &R::MovieID, &R::RelativePath, &R::Path, &R::Size, &R::Quality, &R::DateAdded});
}

rows::Opened<LidarrArtist> readLidarrArtists(sqlite3* db, std::string_view context) {
  auto cols = Columns::of(db, {"Artists", "ArtistMetadata", "RootFolders"});
  if (!cols) return failWrap(context, cols.error());
  const Columns& c = *cols;
  auto own = [&](std::string_view column) { return Sources().column(c, "Artists", column); };

  const bool metadata = c.has("Artists", "ArtistMetadataId") && c.has("ArtistMetadata", "Id");
  auto meta = [&](std::string_view column) {
    return Sources().add(metadata && c.has("ArtistMetadata", column), "ArtistMetadata." + std::string(column))
        .column(c, "Artists", column);
  };
  const FolderColumns folder = folderColumns(c, "Artists");

  const std::string sql = joinSQL(
      {"SELECT " + selectList({own("Id").bare("Artists.Id"), meta("ForeignArtistId").orDefault("''"),
                               meta("Name").bare("Artists.Name"), meta("Status").orDefault("''"),
                               own("Monitored").bare("Artists.Monitored"), profileColumn(c, "Artists"), folder.root,
                               meta("Overview").orDefault("''"), meta("Images").orDefault("'[]'"), folder.folder}),
       "FROM Artists", metadata ? "LEFT JOIN ArtistMetadata ON ArtistMetadata.Id = Artists.ArtistMetadataId" : ""});
  using R = WithFolder<LidarrArtist>;
  using S = LidarrArtist;
  return withRootFolders<S>(db, context, c, sql,
                            {&S::ID, &S::ForeignArtistID, &S::Name, &S::Status, &S::Monitored,
                                        &S::QualityProfileID, &S::RootFolderPath, &S::Overview, &S::Images,
                                        &R::FolderPath});
}

rows::Opened<LidarrAlbum> readLidarrAlbums(sqlite3* db, std::string_view context) {
  auto cols = Columns::of(db, {"Albums", "Artists"});
  if (!cols) return failWrap(context, cols.error());
  const Columns& c = *cols;
  auto own = [&](std::string_view column) { return Sources().column(c, "Albums", column); };

  // The album's artist: the Artists row that shares its ArtistMetadataId
  // (Lidarr from schema 23, every released version).
  const bool byMetadata =
      c.has("Albums", "ArtistMetadataId") && c.has("Artists", "ArtistMetadataId") && c.has("Artists", "Id");
  const std::string artistID = own("ArtistId").add(byMetadata, "ArtistOf.ArtistId").orDefault("0");
  // The year of ReleaseDate: its four leading digits.
  const std::string year =
      own("Year")
          .add(c.has("Albums", "ReleaseDate"),
               "(CASE WHEN Albums.ReleaseDate GLOB '[0-9][0-9][0-9][0-9]*' "
               "THEN CAST(substr(Albums.ReleaseDate, 1, 4) AS INTEGER) END)")
          .orDefault("0");

  const std::string sql = joinSQL(
      {"SELECT " + selectList({own("Id").bare("Albums.Id"), artistID, own("ForeignAlbumId").orDefault("''"),
                               own("Title").bare("Albums.Title"), year, own("Monitored").bare("Albums.Monitored"),
                               own("AlbumType").orDefault("''")}),
       "FROM Albums",
       byMetadata ? std::string(kArtistOfJoin) + " ON ArtistOf.MetadataId = Albums.ArtistMetadataId" : ""});
  using R = LidarrAlbum;
  return prepareBuilt<R>(db, context, sql,
                    {&R::ID, &R::ArtistID, &R::ForeignAlbumID, &R::Title, &R::Year, &R::Monitored, &R::AlbumType});
}

rows::Opened<TrackFile> readTrackFiles(sqlite3* db, std::string_view context) {
  auto cols = Columns::of(db, {"TrackFiles", "Albums", "Artists"});
  if (!cols) return failWrap(context, cols.error());
  const Columns& c = *cols;
  auto own = [&](std::string_view column) { return Sources().column(c, "TrackFiles", column); };

  // The artist of the file's album, where the file names none itself.
  const bool byAlbum = c.has("TrackFiles", "AlbumId") && c.has("Albums", "Id") &&
                       c.has("Albums", "ArtistMetadataId") && c.has("Artists", "ArtistMetadataId") &&
                       c.has("Artists", "Id");
  const std::string artistID = own("ArtistId").add(byAlbum, "ArtistOf.ArtistId").orDefault("0");
  // Lidarr from schema 30 keeps the absolute path; earlier ones a path
  // below the artist's folder.
  const bool underArtist = c.has("TrackFiles", "ArtistId") && c.has("TrackFiles", "RelativePath") &&
                           c.has("Artists", "Id") && c.has("Artists", "Path");
  const std::string path =
      own("Path")
          .add(underArtist, "(SELECT " + joinedPath("Artists.Path", "TrackFiles.RelativePath") +
                                " FROM Artists WHERE Artists.Id = TrackFiles.ArtistId)")
          .orDefault("''");

  const std::string sql = joinSQL(
      {"SELECT " + selectList({own("Id").bare("TrackFiles.Id"), artistID, own("AlbumId").orDefault("0"),
                               own("RelativePath").orDefault("''"), path, own("Size").orDefault("0"),
                               own("Quality").orDefault("'{}'"), own("DateAdded").orDefault("''")}),
       "FROM TrackFiles", byAlbum ? "LEFT JOIN Albums ON Albums.Id = TrackFiles.AlbumId" : "",
       byAlbum ? std::string(kArtistOfJoin) + " ON ArtistOf.MetadataId = Albums.ArtistMetadataId" : ""});
  using R = TrackFile;
  return withQualityNames<R>(db, context, "lidarr", sql,
                             {&R::ID, &R::ArtistID, &R::AlbumID, &R::RelativePath, &R::Path, &R::Size, &R::Quality,
                     &R::DateAdded});
}

rows::Opened<ReadarrBook> readReadarrBooks(sqlite3* db, std::string_view context) {
  auto cols = Columns::of(db, {"Books", "Authors", "AuthorMetadata", "Editions"});
  if (!cols) return failWrap(context, cols.error());
  const Columns& c = *cols;
  auto own = [&](std::string_view column) { return Sources().column(c, "Books", column); };

  // The book's author: the Authors row that shares its AuthorMetadataId
  // (its own AuthorId in older releases), and that author's name.
  const bool byMetadata =
      c.has("Books", "AuthorMetadataId") && c.has("Authors", "AuthorMetadataId") && c.has("Authors", "Id");
  const Sources authorIDs = own("AuthorId").add(byMetadata, "AuthorOf.AuthorId");
  const bool author = !authorIDs.empty() && c.has("Authors", "Id");
  const bool authorMetadata = author && c.has("Authors", "AuthorMetadataId") && c.has("AuthorMetadata", "Id");
  const std::string authorName =
      Sources()
          .add(authorMetadata && c.has("AuthorMetadata", "Name"), "AuthorMetadata.Name")
          .add(author && c.has("Authors", "Name"), "Authors.Name")
          .orDefault("''");

  // Overview and images of the book's monitored edition, else of its first.
  const bool edition = c.has("Editions", "Id") && c.has("Editions", "BookId");
  auto described = [&](std::string_view column) {
    return own(column).add(edition && c.has("Editions", column), "Edition." + std::string(column));
  };
  const std::string chosenEdition = c.has("Editions", "Monitored")
                                        ? "COALESCE(min(CASE WHEN Monitored = 1 THEN Id END), min(Id))"
                                        : "min(Id)";

  const std::string sql = joinSQL(
      {"SELECT " + selectList({own("Id").bare("Books.Id"), own("ForeignBookId").orDefault("''"),
                               own("Title").bare("Books.Title"), authorIDs.orDefault("0"), authorName,
                               own("Monitored").bare("Books.Monitored"),
                               own("QualityProfileId")
                                   .add(author && c.has("Authors", "QualityProfileId"), "Authors.QualityProfileId")
                                   .orDefault("0"),
                               described("Overview").orDefault("''"), described("Images").orDefault("'[]'")}),
       "FROM Books",
       byMetadata ? "LEFT JOIN (SELECT AuthorMetadataId AS MetadataId, min(Id) AS AuthorId FROM Authors "
                    "GROUP BY AuthorMetadataId) AS AuthorOf ON AuthorOf.MetadataId = Books.AuthorMetadataId"
                  : "",
       author ? "LEFT JOIN Authors ON Authors.Id = " + authorIDs.bare("NULL") : "",
       authorMetadata ? "LEFT JOIN AuthorMetadata ON AuthorMetadata.Id = Authors.AuthorMetadataId" : "",
       edition ? "LEFT JOIN (SELECT BookId AS BookId, " + chosenEdition +
                     " AS EditionId FROM Editions GROUP BY BookId) AS EditionOf ON EditionOf.BookId = Books.Id "
                     "LEFT JOIN Editions AS Edition ON Edition.Id = EditionOf.EditionId"
               : ""});
  using R = ReadarrBook;
  return prepareBuilt<R>(db, context, sql,
                    {&R::ID, &R::ForeignBookID, &R::Title, &R::AuthorID, &R::AuthorName, &R::Monitored,
                     &R::QualityProfileID, &R::Overview, &R::Images});
}

rows::Opened<BookFile> readBookFiles(sqlite3* db, std::string_view context) {
  auto cols = Columns::of(db, {"BookFiles", "Editions"});
  if (!cols) return failWrap(context, cols.error());
  const Columns& c = *cols;
  auto own = [&](std::string_view column) { return Sources().column(c, "BookFiles", column); };

  // The book of the file's edition.
  const bool byEdition = c.has("BookFiles", "EditionId") && c.has("Editions", "Id") && c.has("Editions", "BookId");
  const std::string bookID =
      own("BookId")
          .add(byEdition, "(SELECT Editions.BookId FROM Editions WHERE Editions.Id = BookFiles.EditionId)")
          .orDefault("0");

  const std::string sql =
      "SELECT " +
      selectList({own("Id").bare("BookFiles.Id"), bookID, own("RelativePath").orDefault("''"),
                  own("Path").orDefault("''"), own("Size").orDefault("0"), own("Quality").orDefault("'{}'"),
                  own("DateAdded").orDefault("''")}) +
      " FROM BookFiles";
  using R = BookFile;
  return withQualityNames<R>(db, context, "readarr", sql,
                             {&R::ID, &R::BookID, &R::RelativePath, &R::Path, &R::Size, &R::Quality, &R::DateAdded});
}

rows::Opened<ArrBlocklistEntry> readBlocklist(sqlite3* db, std::string_view context, const Layout& layout) {
  auto cols = Columns::of(db, {"Blocklist", "Blacklist", "Series", "Movies", "MovieMetadata"});
  if (!cols) return failWrap(context, cols.error());
  // Radarr v3 (before schema 197) and Sonarr v3 before schema 160 keep it
  // as Blacklist.
  const std::string table = cols->fromTable("Blocklist", "Blacklist");
  const Columns& c = *cols;
  auto own = [&](std::string_view column) { return Sources().column(c, "Blocklist", column); };

  // The title of the entry's series (Sonarr) or movie (Radarr v4 and v5
  // in MovieMetadata, v3 in Movies), else the release's own title.
  const bool series = c.has("Blocklist", "SeriesId") && c.has("Series", "Id") && c.has("Series", "Title");
  const bool movie = c.has("Blocklist", "MovieId") && c.has("Movies", "Id");
  const bool movieMetadata = movie && c.has("Movies", "MovieMetadataId") && c.has("MovieMetadata", "Id") &&
                             c.has("MovieMetadata", "Title");
  const std::string title = own("SeriesTitle")
                                .add(series, "Series.Title")
                                .add(movieMetadata, "MovieMetadata.Title")
                                .add(movie && c.has("Movies", "Title"), "Movies.Title")
                                .column(c, "Blocklist", "SourceTitle")
                                .orDefault("''");
  // The applications store the protocol as an integer code: 1 usenet, 2
  // torrent, given the target's names; any other value passes as it is.
  const std::string protocol =
      c.has("Blocklist", "Protocol")
          ? "COALESCE(CASE Blocklist.Protocol WHEN 1 THEN 'nzb' WHEN 2 THEN 'torrent' ELSE Blocklist.Protocol END, "
            "'torrent')"
          : "'torrent'";

  const std::string sql = joinSQL(
      {"SELECT " + selectList({own("Id").bare("Blocklist.Id"), title, own("Quality").orDefault("'{}'"),
                               own("SourceTitle").orDefault("''"), own("Date").orDefault("''"),
                               own("TorrentHash").column(c, "Blocklist", "TorrentInfoHash").orDefault("''"),
                               own("Size").orDefault("0"), protocol, own("Message").orDefault("''")}),
       "FROM " + table, series ? "LEFT JOIN Series ON Series.Id = Blocklist.SeriesId" : "",
       movie ? "LEFT JOIN Movies ON Movies.Id = Blocklist.MovieId" : "",
       movieMetadata ? "LEFT JOIN MovieMetadata ON MovieMetadata.Id = Movies.MovieMetadataId" : ""});
  using R = ArrBlocklistEntry;
  return withQualityNames<R>(db, context, layout.application, sql,
                             {&R::ID, &R::Title, &R::Quality, &R::SourceTitle, &R::Date, &R::TorrentHash,
                                           &R::Size, &R::Protocol, &R::Message});
}

Result<std::vector<ArrQualityProfile>> readQualityProfiles(sqlite3* db, std::string_view context,
                                                           const Layout& layout) {
  auto cols = Columns::of(db, {"QualityProfiles", "Profiles"});
  if (!cols) return failWrap(context, cols.error());
  // Radarr before v5 (schema 229 and older: every v3 and v4 file) and Sonarr
  // v2 (before schema 128) keep them in Profiles. Sonarr v3's
  // LanguageProfiles hold languages, not qualities, and are not read.
  const std::string table = cols->fromTable("QualityProfiles", "Profiles");
  const std::string sql = "SELECT Id, Name, COALESCE(Items, '[]'), COALESCE(Cutoff, 0) FROM " + table;
  using R = ArrQualityProfile;
  auto profiles = readBuilt<R>(db, context, sql, {&R::ID, &R::Name, &R::Items, &R::Cutoff});
  if (!profiles) return profiles;
  auto titles = qualityTitles(db);
  if (!titles) return failWrap(context, titles.error());
  for (R& p : *profiles) p.Items = withCutoffGroup(itemsWithQualityNames(p.Items, *titles, layout.application), p.Cutoff);
  return profiles;
}

Result<std::vector<ProwlarrIndexer>> readProwlarrIndexers(sqlite3* db, std::string_view context) {
  const std::string sql =
      "SELECT Id, Name, COALESCE(Implementation, ''), COALESCE(Settings, '{}'), COALESCE(Enable, 1), "
      "COALESCE(Priority, 0) FROM Indexers";
  using R = ProwlarrIndexer;
  auto indexers = readBuilt<R>(db, context, sql, {&R::ID, &R::Name, &R::Implementation, &R::Settings, &R::Enable, &R::Priority});
  if (!indexers) return indexers;
  for (R& i : *indexers) i.Settings = withURLAndKey(i.Settings);
  return indexers;
}

Result<std::string> tableRead(sqlite3* db, std::string_view table) {
  static constexpr std::pair<std::string_view, std::string_view> kOlderNames[] = {
      {"Blocklist", "Blacklist"}, {"QualityProfiles", "Profiles"}};
  for (const auto& [name, older] : kOlderNames) {
    if (table != name) continue;
    auto cols = Columns::of(db, {name, older});
    if (!cols) return std::unexpected(cols.error());
    if (!cols->hasTable(name) && cols->hasTable(older)) return std::string(older);
  }
  return std::string(table);
}

}  // namespace orvel::migrate::layouts
