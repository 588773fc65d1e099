// Shared pieces of the reader and import tests: a migrated target database
// with a DB handle on it, a capture of the log, the source table layouts
// that the reader's statements expect, to build source files from, the
// reader's records as text, and the macros that open a reader or a target.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "migrate/migrator.hpp"
#include "source/reader.hpp"
#include "pg_support.hpp"
#include "util/log.hpp"

namespace testmig {

// A fresh test database with every embedded migration applied, and a DB
// handle (pool) on it. Construction failures fail the current test; check
// ok() before going on. The pool is closed before the database is dropped.
class Target {
 public:
  Target();
  ~Target();
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  bool ok() const { return ok_; }
  testpg::TestDatabase& pg() { return pg_; }
  orvel::db::DB& db() { return db_; }

  // Shorthands for pg().
  std::string scalar(const std::string& sql) const { return pg_.scalar(sql); }
  int64_t count(const std::string& sql) const { return pg_.count(sql); }
  testpg::Rows query(const std::string& sql) const { return pg_.query(sql); }
  void exec(const std::string& sql) const;

  // A migrator over this target with the given sources.
  orvel::migrate::Migrator migrator(orvel::migrate::ArrSources sources = {}) {
    return orvel::migrate::NewMigrator(db_, std::move(sources));
  }

 private:
  testpg::TestDatabase pg_;
  orvel::db::DB db_;
  bool ok_ = false;
};

// The sources of a run that reads application `app` ("sonarr", "radarr",
// "lidarr", "readarr" or "prowlarr") from `path` alone; any other name
// fails the test.
orvel::migrate::ArrSources sourcesFor(std::string_view app, const std::string& path);

// The rows of one source table that a run left out for `reason`, 0 when none.
int64_t leftOutCount(const orvel::migrate::Migrator& m, std::string_view source, std::string_view kind,
                     std::string_view reason);

// The values a run replaced by their column's default, in the order they
// first came up: "source|kind|column|reason|count" each.
std::vector<std::string> replacedTexts(const orvel::migrate::Migrator& m);

// A DB handle (pool) on the database at `url`; a failure fails the test and
// gives a handle on nothing.
orvel::db::DB connect(const std::string& url);

// The program's arguments for a run that imports every source `s` names
// into the target at `url`.
std::vector<std::string> sourceArgs(const orvel::migrate::ArrSources& s, const std::string& url);

// Collects the log lines written while it lives, without their time stamps
// ("ERROR failed to import series title=X error=..."). The threshold is set
// to `level` and put back to INFO, and the default sink restored, afterwards.
class LogCapture {
 public:
  explicit LogCapture(orvel::log::Level level = orvel::log::Level::Info);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  // The lines that begin with prefix, e.g. "ERROR failed to import series".
  std::vector<std::string> starting(std::string_view prefix) const;
  void clear();

 private:
  struct State;
  State* state_;
};

// The source tables with exactly the columns the reader's statements read,
// as the sample-source generator writes them (gen_sources/fixed_tables.hpp).
// Each constant is a CREATE TABLE script; tests add their own INSERTs.
extern const std::string kQualityProfilesTable;  // QualityProfiles(Id, Name, Items, Cutoff)
extern const std::string kRootFoldersTable;      // RootFolders(Id, Path)
extern const std::string kTagsTable;             // Tags(Id, Label)
extern const std::string kSeriesTable;           // Series, as ReadSonarrSeries reads it
extern const std::string kEpisodeFilesTable;     // EpisodeFiles
extern const std::string kMoviesTable;           // Movies, as ReadRadarrMovies reads it, plus Tags
extern const std::string kMoviesTableNoTags;     // Movies without the Tags column
extern const std::string kMovieFilesTable;       // MovieFiles
extern const std::string kBlocklistTable;        // Blocklist with SeriesTitle, as ReadBlocklist reads it
extern const std::string kArtistsTable;          // Artists, as ReadLidarrArtists reads them
extern const std::string kAlbumsTable;           // Albums
extern const std::string kTrackFilesTable;       // TrackFiles
extern const std::string kAuthorsTable;          // Authors (Id, Name), for the books' author names
extern const std::string kBooksTable;            // Books, as ReadReadarrBooks reads them
extern const std::string kBookFilesTable;        // BookFiles
// The Indexers table with the columns the reader reads, and the real
// application's other columns beside them.
extern const std::string kIndexersTable;

// The supporting tables (profiles, folders, tags) together.
std::string sharedTables();
// A whole Sonarr source layout: shared tables, Series, EpisodeFiles, Blocklist.
std::string sonarrSchema();
// A Sonarr source of two series under /tv, one profile, and `files` episode
// files alternating between them: file i (from 1) belongs to series
// 1 + i % 2, at /tv/Show <series>/Season 1/E<i>.mkv, its Quality the SQL
// expression `quality` of i.
std::string twoSeriesSonarr(int files, const std::string& quality = "'{}'");
// A whole Radarr source layout: shared tables, Movies (with Tags), MovieFiles, Blocklist.
std::string radarrSchema();
// A whole Lidarr source layout: shared tables, Artists, Albums, TrackFiles.
std::string lidarrSchema();
// A whole Readarr source layout: shared tables, Authors, Books, BookFiles.
std::string readarrSchema();

// A text as an SQL string literal: 'it''s'.
std::string sqlText(std::string_view s);

// The ERROR lines (as LogCapture or testproc::logBodies give them) that
// stand for a count in the report's Errors: all but the failures that are
// logged without being counted.
int64_t countedErrorLines(const std::vector<std::string>& lines);

// A quality profile items text: one allowed top-level leaf per name, with
// quality ids from firstID upwards.
std::string allowedItems(const std::vector<std::string>& names, int64_t firstID = 1);

// One field as text: booleans as true/false, line breaks shown as "\n" so
// that JSON written indented stays on one line.
std::string field(const std::string& v);
inline std::string field(int64_t v) { return std::to_string(v); }
inline std::string field(bool v) { return v ? "true" : "false"; }

// Fields as text joined with '|'.
template <class... T>
std::string join(const T&... v) {
  std::string s;
  ((s += field(v), s += '|'), ...);
  s.pop_back();
  return s;
}

// The reader's records as text: their fields in declaration order, joined.
std::string show(const orvel::source::SonarrSeries& r);
std::string show(const orvel::source::EpisodeFile& r);
std::string show(const orvel::source::RadarrMovie& r);
std::string show(const orvel::source::MovieFile& r);
std::string show(const orvel::source::LidarrArtist& r);
std::string show(const orvel::source::LidarrAlbum& r);
std::string show(const orvel::source::TrackFile& r);
std::string show(const orvel::source::ReadarrBook& r);
std::string show(const orvel::source::BookFile& r);
std::string show(const orvel::source::ProwlarrIndexer& r);
std::string show(const orvel::source::ArrQualityProfile& r);
std::string show(const orvel::source::ArrRootFolder& r);
std::string show(const orvel::source::ArrTag& r);
std::string show(const orvel::source::ArrBlocklistEntry& r);
std::string show(const std::pair<int64_t, std::string>& r);

// Every row of the target that an import writes, as sorted texts: ids and
// time stamps left out, references to media given by the media's key
// (its type, external ids and title).
std::vector<std::string> targetRows(Target& t);

// Writes the small library of the sample-source generator (scale 1, seed 7)
// in `layout` ("fixed" or "real") to dir: its seven sources, or the
// generator's error output.
std::expected<orvel::migrate::ArrSources, std::string> generateLibrary(const std::string& dir,
                                                                      const std::string& layout);

}  // namespace testmig

// Skips without a test cluster; otherwise a migrated target in `name`, or
// the test fails.
#define REQUIRE_TARGET(name) \
  REQUIRE_PG();              \
  testmig::Target name;      \
  ASSERT_TRUE(name.ok())

// Opens a reader on path into `var`, or fails the test.
#define OPEN_READER(var, path)                                                              \
  auto var##Opened = orvel::source::ArrReader::NewArrReader(path);                         \
  ASSERT_TRUE(var##Opened) << "open " << (path) << ": " << var##Opened.error().message; \
  orvel::source::ArrReader& var = *var##Opened
