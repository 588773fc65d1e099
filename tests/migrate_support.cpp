/*
 * Supplies the pieces of a migration test: SQL text and generated files for the source databases,
 * a migrated PostgreSQL target, a log recorder, and functions that turn records and target rows
 * into comparable text. The schema builders only return SQL for the caller to run, while Target
 * holds a live database that exec and targetRows work on. Set-up problems are mostly reported as
 * non-fatal test failures, so a caller carries on and has to check what it got. Target and
 * LogCapture both change the shared log level, and LogCapture also takes over the shared sink.
 */
#include "migrate_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "db/migrations_fs.hpp"
#include "gen_sources/fixed_tables.hpp"
#include "proc_support.hpp"

namespace testmig {

using orvel::Context;

Target::Target() {
  // Without a configured server nothing is connected and no failure is recorded, so a test has to
  // check for this case itself.
  if (testpg::serverURL().empty()) return;
  auto database = orvel::db::DB::New(Context::background().withTimeout(std::chrono::seconds(30)), pg_.url());
  if (!database) {
    ADD_FAILURE() << "connect " << pg_.name() << ": " << database.error().message;
    return;
  }
  db_ = std::move(*database);
  // The runner's progress lines are not what the tests look at.
  const orvel::log::Level before = orvel::log::level();
  orvel::log::setLevel(orvel::log::Level::Warn);
  auto migrated = db_.RunMigrations(Context::background(), orvel::db::MigrationsFS);
  // Restored before the result is looked at, so a failed migration does not leave the level at
  // Warn for later tests.
  orvel::log::setLevel(before);
  if (auto& s = migrated; !s) {
    ADD_FAILURE() << "migrate " << pg_.name() << ": " << s.error().message;
    return;
  }
  // Reached only after both the connection and the migrations succeeded.
  ok_ = true;
}

// A destructor body runs before the members are destroyed, so the connection is closed while pg_
// still exists. It also runs when the constructor returned early.
Target::~Target() { db_.Close(); }

// An empty string from tryExec means success. A failure is recorded together with the SQL, and the
// test goes on.
void Target::exec(const std::string& sql) const {
  std::string err = pg_.tryExec(sql);
  if (!err.empty()) ADD_FAILURE() << "exec failed: " << sql << "\n" << err;
}

// Fills in one path and leaves the others unset. An unknown app records a failure and returns
// sources with no path set.
orvel::migrate::ArrSources sourcesFor(std::string_view app, const std::string& path) {
  orvel::migrate::ArrSources sources;
  if (app == "sonarr") sources.Sonarr = path;
  else if (app == "radarr") sources.Radarr = path;
  else if (app == "lidarr") sources.Lidarr = path;
  else if (app == "readarr") sources.Readarr = path;
  else if (app == "prowlarr") sources.Prowlarr = path;
  else ADD_FAILURE() << "no source option for " << app;
  return sources;
}

// Returns the first entry that matches on all three keys; no entry at all reads as 0.
int64_t leftOutCount(const orvel::migrate::Migrator& m, std::string_view source, std::string_view kind,
                     std::string_view reason) {
  for (const orvel::migrate::LeftOutCount& c : m.leftOut().counts())
    if (c.source == source && c.kind == kind && c.reason == reason) return c.count;
  return 0;
}

std::vector<std::string> replacedTexts(const orvel::migrate::Migrator& m) {
  std::vector<std::string> texts;
  for (const orvel::migrate::ReplacedCount& c : m.leftOut().replaced())
    texts.push_back(join(c.source, c.kind, c.column, c.reason, c.count));
  return texts;
}

// On failure the caller gets a default-constructed DB along with the recorded test failure.
orvel::db::DB connect(const std::string& url) {
  auto d = orvel::db::DB::New(Context::background().withTimeout(std::chrono::seconds(30)), url);
  if (!d) {
    ADD_FAILURE() << "connect: " << d.error().message;
    return {};
  }
  return std::move(*d);
}

// Each flag is passed even when its path is empty, so the list has the same length and order for
// any set of sources.
std::vector<std::string> sourceArgs(const orvel::migrate::ArrSources& s, const std::string& url) {
  return {"-database-url", url,   "-sonarr", s.Sonarr, "-sonarr-anime", s.SonarrAnime, "-radarr", s.Radarr,
          "-radarr-anime", s.RadarrAnime, "-lidarr", s.Lidarr, "-readarr", s.Readarr, "-prowlarr", s.Prowlarr};
}

// The sink keeps the address of this object, so it must outlive the sink. The mutex guards lines,
// since logging and reading may happen on different threads.
struct LogCapture::State {
  std::mutex mu;
  std::vector<std::string> lines;
};

LogCapture::LogCapture(orvel::log::Level level) : state_(new State) {
  orvel::log::setLevel(level);
  State* st = state_;
  orvel::log::setSink([st](std::string_view line) {
    std::string body(line);
    if (!body.empty() && body.back() == '\n') body.pop_back();
    // "YYYY/MM/DD HH:MM:SS " is 20 characters.
    if (body.size() > 20 && body[4] == '/' && body[7] == '/' && body[13] == ':') body = body.substr(20);
    std::lock_guard lock(st->mu);
    st->lines.push_back(std::move(body));
  });
}

// The sink has to go before the state is deleted, or a later log line would write through a
// dangling pointer. The level ends at Info, whatever it was before the capture.
LogCapture::~LogCapture() {
  orvel::log::setSink(nullptr);
  orvel::log::setLevel(orvel::log::Level::Info);
  delete state_;
}

// Copies under the lock, so callers can walk the result while logging continues.
std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(state_->mu);
  return state_->lines;
}

// Prefixes are matched after the timestamp was stripped, so they begin with the level, as in
// "ERROR failed".
std::vector<std::string> LogCapture::starting(std::string_view prefix) const {
  std::vector<std::string> out;
  for (auto& l : lines())
    if (std::string_view(l).starts_with(prefix)) out.push_back(l);
  return out;
}

void LogCapture::clear() {
  std::lock_guard lock(state_->mu);
  state_->lines.clear();
}

namespace fixed = sourcetables::fixed;
using sourcetables::createSQL;

// These strings are built during static initialization, in the order written. Code that runs in
// another file's static initializers must not rely on them or on the schema functions below.
const std::string kQualityProfilesTable = createSQL(fixed::qualityProfiles());
const std::string kRootFoldersTable = createSQL(fixed::rootFolders());
const std::string kTagsTable = createSQL(fixed::tags());
const std::string kSeriesTable = createSQL(fixed::series());
const std::string kEpisodeFilesTable = createSQL(fixed::episodeFiles());
const std::string kMoviesTable = createSQL(fixed::movies());
const std::string kMoviesTableNoTags = createSQL(sourcetables::without(fixed::movies(), "Tags"));
const std::string kMovieFilesTable = createSQL(fixed::movieFiles());
const std::string kBlocklistTable = createSQL(fixed::blocklist());
const std::string kArtistsTable = createSQL(fixed::artists());
const std::string kAlbumsTable = createSQL(fixed::albums());
const std::string kTrackFilesTable = createSQL(fixed::trackFiles());
const std::string kAuthorsTable = createSQL(fixed::authors());
const std::string kBooksTable = createSQL(fixed::books());
const std::string kBookFilesTable = createSQL(fixed::bookFiles());
const std::string kIndexersTable =
    "CREATE TABLE Indexers (Id INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT NOT NULL, Implementation TEXT,"
    " Settings TEXT, ConfigContract TEXT, Enable INTEGER, Priority INTEGER, Tags TEXT);\n";

std::string sharedTables() { return kQualityProfilesTable + kRootFoldersTable + kTagsTable; }

std::string sonarrSchema() { return sharedTables() + kSeriesTable + kEpisodeFilesTable + kBlocklistTable; }

// The quality argument is pasted in as an SQL expression, so a text value must already be quoted,
// for example by sqlText. Files alternate between the two series: i = 1 goes to series 2, i = 2 to
// series 1, i = 3 to series 2, with sizes 1000, 2000 and 3000. The recursion emits its first row
// unconditionally, so a count below 1 still gives one file.
std::string twoSeriesSonarr(int files, const std::string& quality) {
  // The single allowed quality gets id 4, the same number as the cutoff.
  return sonarrSchema() + "INSERT INTO QualityProfiles (Id, Name, Items, Cutoff) VALUES (1, 'HD', " +
         sqlText(allowedItems({"HDTV-720p"}, 4)) + ", 4);\n"
         "INSERT INTO RootFolders (Id, Path) VALUES (1, '/tv');\n"
         "INSERT INTO Series (Id, TvdbId, Title, Year, Monitored, QualityProfileId, RootFolderPath, Tags, Images)"
         " VALUES (1, 81, 'Show 1', 2001, 1, 1, '/tv', '[]', '[]'), (2, 82, 'Show 2', 2002, 1, 1, '/tv', '[]', '[]');\n"
         "INSERT INTO EpisodeFiles (Id, SeriesId, SeasonNumber, RelativePath, Path, Size, Quality, DateAdded)"
         " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(files) + ")"
         " SELECT i, 1 + i % 2, 1, 'Season 1/E' || i || '.mkv', '/tv/Show ' || (1 + i % 2) || '/Season 1/E' || i || '.mkv',"
         " i * 1000, " + quality + ", NULL FROM n;\n";
}

std::string radarrSchema() { return sharedTables() + kMoviesTable + kMovieFilesTable + kBlocklistTable; }

std::string lidarrSchema() { return sharedTables() + kArtistsTable + kAlbumsTable + kTrackFilesTable; }

std::string readarrSchema() { return sharedTables() + kAuthorsTable + kBooksTable + kBookFilesTable; }

// Makes an SQL string literal by doubling each single quote: it's becomes 'it''s'.
std::string sqlText(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// Ids count up from firstID in the order of the names: two names with firstID 4 get 4 and 5. The
// empty lists are spelled json::array() because empty braces would give null. No names gives "[]".
std::string allowedItems(const std::vector<std::string>& names, int64_t firstID) {
  nlohmann::json items = nlohmann::json::array();
  int64_t id = firstID;
  for (const auto& n : names)
    items.push_back({{"quality", {{"id", id++}, {"name", n}}}, {"items", nlohmann::json::array()}, {"allowed", true}});
  return items.dump();
}

// Counts ERROR lines except those that begin with a listed message. The match is by prefix, so any
// fields after the message don't matter. Lines must come without a timestamp, as LogCapture stores
// them.
int64_t countedErrorLines(const std::vector<std::string>& lines) {
  static const std::vector<std::string> uncounted = {
      "ERROR failed to reset sequence",        "ERROR failed to add tag to media",
      "ERROR failed to import blocklist entry", "ERROR failed to read blocklist",
      "ERROR failed to import quality profile",
  };
  int64_t n = 0;
  for (const auto& l : lines) {
    if (!l.starts_with("ERROR ")) continue;
    bool counted = true;
    for (const auto& u : uncounted) counted = counted && !l.starts_with(u);
    n += counted ? 1 : 0;
  }
  return n;
}

using namespace orvel::migrate;
using namespace orvel::source;

// The show overloads list fields in a fixed order, so two records can be compared as text. A
// difference in a member that is not listed goes unnoticed.
std::string show(const SonarrSeries& r) {
  return join(r.ID, r.TVDBID, r.Title, r.SortTitle, r.Year, r.Status, r.Monitored, r.QualityProfileID,
              r.RootFolderPath, r.Tags, r.Overview, r.Images, r.Runtime);
}
std::string show(const EpisodeFile& r) {
  return join(r.ID, r.SeriesID, r.SeasonNumber, r.RelativePath, r.Path, r.Size, r.Quality, r.DateAdded);
}
std::string show(const RadarrMovie& r) {
  return join(r.ID, r.TMDBID, r.Title, r.SortTitle, r.Year, r.Status, r.Monitored, r.QualityProfileID,
              r.RootFolderPath, r.HasFile, r.MovieFileID, r.Overview, r.Images, r.Runtime);
}
std::string show(const MovieFile& r) {
  return join(r.ID, r.MovieID, r.RelativePath, r.Path, r.Size, r.Quality, r.DateAdded);
}
std::string show(const LidarrArtist& r) {
  return join(r.ID, r.ForeignArtistID, r.Name, r.Status, r.Monitored, r.QualityProfileID, r.RootFolderPath,
              r.Overview, r.Images);
}
std::string show(const LidarrAlbum& r) {
  return join(r.ID, r.ArtistID, r.ForeignAlbumID, r.Title, r.Year, r.Monitored, r.AlbumType);
}
std::string show(const TrackFile& r) {
  return join(r.ID, r.ArtistID, r.AlbumID, r.RelativePath, r.Path, r.Size, r.Quality, r.DateAdded);
}
std::string show(const ReadarrBook& r) {
  return join(r.ID, r.ForeignBookID, r.Title, r.AuthorID, r.AuthorName, r.Monitored, r.QualityProfileID,
              r.Overview, r.Images);
}
std::string show(const BookFile& r) {
  return join(r.ID, r.BookID, r.RelativePath, r.Path, r.Size, r.Quality, r.DateAdded);
}
std::string show(const ProwlarrIndexer& r) {
  return join(r.ID, r.Name, r.Implementation, r.Settings, r.Enable, r.Priority);
}
std::string show(const ArrQualityProfile& r) { return join(r.ID, r.Name, r.Items, r.Cutoff); }
std::string show(const ArrRootFolder& r) { return join(r.ID, r.Path); }
std::string show(const ArrTag& r) { return join(r.ID, r.Label); }
std::string show(const ArrBlocklistEntry& r) {
  return join(r.ID, r.Title, r.Quality, r.SourceTitle, r.Date, r.TorrentHash, r.Size, r.Protocol, r.Message);
}
std::string show(const std::pair<int64_t, std::string>& r) { return join(r.first, r.second); }

// Writes a line break as the two characters \n, so a value stays on one line.
std::string field(const std::string& v) {
  std::string s;
  for (char c : v) {
    if (c == '\n') s += "\\n";
    else s += c;
  }
  return s;
}

std::expected<orvel::migrate::ArrSources, std::string> generateLibrary(const std::string& dir,
                                                                      const std::string& layout) {
  namespace fs = std::filesystem;
  // The generator is expected in the same directory as the migrate binary.
  const std::string generator = (fs::path(testproc::migrateBinary()).parent_path() / "gen_sources").string();
  // Scale and seed are fixed, so calls differ only in directory and layout. A non-zero exit status
  // returns the generator's error output instead of paths.
  const auto gen = testproc::run(generator, {"-out", dir, "-scale", "1", "-seed", "7", "-layout", layout});
  if (gen.status != 0) return std::unexpected(gen.err);
  // The paths are matched by position, so their order must follow the member order of ArrSources.
  return orvel::migrate::ArrSources{dir + "/sonarr.db", dir + "/radarr.db",  dir + "/sonarr-anime.db",
                                    dir + "/radarr-anime.db", dir + "/lidarr.db", dir + "/readarr.db",
                                    dir + "/prowlarr.db"};
}

// A media row by what it is, not by its id: type, external ids and title.
constexpr const char* kMediaKey = "jsonb_build_array(m.media_type, m.external_ids, m.title)";

std::vector<std::string> targetRows(Target& t) {
  // The key refers to the alias m, so each query using it must bind media to that name.
  const std::string key = kMediaKey;
  // Drops the id column and those ending in _at, which can differ between runs with equal content.
  // The underscore is escaped because LIKE treats a bare one as any character, and a column named
  // format would then match too. Other id columns stay in the text.
  auto plain = [](const std::string& table) {
    return "SELECT '" + table + " ' || (SELECT jsonb_object_agg(k, v) FROM jsonb_each(to_jsonb(x)) e(k, v)"
           " WHERE k <> 'id' AND k NOT LIKE '%\\_at')::text FROM " + table + " x";
  };
  // Rows that point at media are shown with the media key in place of its id. The left joins and
  // subqueries keep a row whose media is absent, with nulls in the key, so a dangling reference
  // shows up in a comparison.
  const std::vector<std::string> queries = {
      plain("media"),
      plain("tags"),
      plain("quality_profiles"),
      plain("root_folders"),
      plain("blocklist"),
      plain("indexers"),
      "SELECT 'media_files ' || (to_jsonb(f) - 'id' - 'media_id' - 'created_at' - 'updated_at' ||"
      " jsonb_build_object('media', " + key + "))::text"
      " FROM media_files f LEFT JOIN media m ON m.id = f.media_id AND m.media_type = f.media_type",
      "SELECT 'media_tags ' || jsonb_build_array(" + key + ", g.name)::text"
      " FROM media_tags x LEFT JOIN media m ON m.id = x.media_id AND m.media_type = x.media_type"
      " LEFT JOIN tags g ON g.id = x.tag_id",
      "SELECT 'media_relations ' || jsonb_build_array((SELECT " + key + " FROM media m WHERE m.id = r.parent_id),"
      " (SELECT " + key + " FROM media m WHERE m.id = r.child_id), r.relation, r.position, r.season)::text"
      " FROM media_relations r",
  };
  std::vector<std::string> rows;
  for (const std::string& q : queries)
    for (const auto& r : t.query(q)) rows.push_back(r.at(0).value_or("<NULL>"));
  // The queries have no ORDER BY, so sorting is what makes two results comparable.
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace testmig
