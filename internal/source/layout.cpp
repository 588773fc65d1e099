// Reading the applications' own databases: what a file is (detect), and
// what the applications share (quality profiles, blocklist, quality names,
// root folders); each application's media tables are read in its own
// layout_<application>.cpp.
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
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "source/decode.hpp"
#include "source/layout_build.hpp"
#include "util/paths.hpp"

namespace orvel::source::layouts {
namespace {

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

}  // namespace

// ---- Operations -----------------------------------------------------------------

Result<std::optional<Layout>> detect(Backend* db) {
  if (db == nullptr) return fail("the reader is closed");
  auto names = db->tableNames();
  if (!names) return std::unexpected(names.error());
  std::set<std::string> tables;
  for (const std::string& name : *names) tables.insert(lower(name));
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
  (void)eachRow(db, kSchemaVersionSQL, [&](const RowCursor& row) {
    int64_t version = 0;
    if (rows::convertInteger(row.at(0), version)) layout.schema = version;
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

rows::Opened<ArrBlocklistEntry> readBlocklist(Backend* db, std::string_view context, const Layout& layout) {
  auto cols = Columns::of(db, {"Blocklist", "Blacklist", "Series", "Movies", "MovieMetadata"});
  if (!cols) return failWrap(context, cols.error());
  // Radarr v3 (before schema 197) and Sonarr v3 before schema 160 keep it
  // as Blacklist.
  const std::string table = cols->fromTable("Blocklist", "Blacklist");
  const Columns& c = *cols;
  auto own = [&](std::string_view column) { return Sources(c).column(c, "Blocklist", column); };

  // The title of the entry's series (Sonarr) or movie (Radarr v4 and v5
  // in MovieMetadata, v3 in Movies), else the release's own title.
  const bool series = c.has("Blocklist", "SeriesId") && c.has("Series", "Id") && c.has("Series", "Title");
  const bool movie = c.has("Blocklist", "MovieId") && c.has("Movies", "Id");
  const bool movieMetadata = movie && c.has("Movies", "MovieMetadataId") && c.has("MovieMetadata", "Id") &&
                             c.has("MovieMetadata", "Title");
  const std::string title = own("SeriesTitle")
                                .add(series, c.col("Series", "Title"))
                                .add(movieMetadata, c.col("MovieMetadata", "Title"))
                                .add(movie && c.has("Movies", "Title"), c.col("Movies", "Title"))
                                .column(c, "Blocklist", "SourceTitle")
                                .orDefault("''");
  // The applications store the protocol as an integer code: 1 usenet, 2
  // torrent, given the target's names; any other value passes as it is.
  const std::string protocol =
      c.has("Blocklist", "Protocol")
          ? "COALESCE(CASE " + c.col("Blocklist", "Protocol") + " WHEN 1 THEN 'nzb' WHEN 2 THEN 'torrent' ELSE " +
                c.backend().text(c.col("Blocklist", "Protocol")) + " END, 'torrent')"
          : "'torrent'";

  const std::string sql = joinSQL(
      {"SELECT " + selectList({own("Id").bare(quoted("Blocklist", "Id")), title, own("Quality").orDefault("'{}'"),
                               own("SourceTitle").orDefault("''"), own("Date").orDefault("''"),
                               own("TorrentHash").column(c, "Blocklist", "TorrentInfoHash").orDefault("''"),
                               own("Size").orDefault("0"), protocol, own("Message").orDefault("''")}),
       "FROM " + table,
       series ? R"(LEFT JOIN "Series" ON "Series"."Id" = "Blocklist"."SeriesId")" : "",
       movie ? R"(LEFT JOIN "Movies" ON "Movies"."Id" = "Blocklist"."MovieId")" : "",
       movieMetadata ? R"(LEFT JOIN "MovieMetadata" ON "MovieMetadata"."Id" = "Movies"."MovieMetadataId")" : "",
       c.orderBy("Blocklist")});
  using R = ArrBlocklistEntry;
  return withQualityNames<R>(db, context, layout.application, sql,
                             {&R::ID, &R::Title, &R::Quality, &R::SourceTitle, &R::Date, &R::TorrentHash,
                                           &R::Size, &R::Protocol, &R::Message});
}

Result<std::vector<ArrQualityProfile>> readQualityProfiles(Backend* db, std::string_view context,
                                                           const Layout& layout) {
  auto cols = Columns::of(db, {"QualityProfiles", "Profiles"});
  if (!cols) return failWrap(context, cols.error());
  // Radarr before v5 (schema 229 and older: every v3 and v4 file) and Sonarr
  // v2 (before schema 128) keep them in Profiles. Sonarr v3's
  // LanguageProfiles hold languages, not qualities, and are not read.
  const std::string table = cols->fromTable("QualityProfiles", "Profiles");
  const Columns& c = *cols;
  // Every column named, whether the table has it or not: a missing one
  // fails the read.
  const std::string sql =
      joinSQL({"SELECT " + selectList({c.col("QualityProfiles", "Id"), c.col("QualityProfiles", "Name"),
                                       "COALESCE(" + c.col("QualityProfiles", "Items") + ", '[]')",
                                       "COALESCE(" + c.col("QualityProfiles", "Cutoff") + ", 0)"}),
               "FROM " + table, c.orderBy("QualityProfiles")});
  using R = ArrQualityProfile;
  auto profiles = readBuilt<R>(db, context, sql, {&R::ID, &R::Name, &R::Items, &R::Cutoff});
  if (!profiles) return profiles;
  auto titles = qualityTitles(db);
  if (!titles) return failWrap(context, titles.error());
  for (R& p : *profiles) p.Items = withCutoffGroup(itemsWithQualityNames(p.Items, *titles, layout.application), p.Cutoff);
  return profiles;
}

Result<std::string> tableRead(Backend* db, std::string_view table) {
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

}  // namespace orvel::source::layouts
