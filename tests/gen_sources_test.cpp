// The sample-source generator (tools/gen_sources): determinism, the sizes
// of a scale-1 library, and the two layouts as SQLite sees them.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "source/reader.hpp"
#include "migrate_support.hpp"
#include "pg_source_support.hpp"
#include "pg_support.hpp"
#include "proc_support.hpp"

namespace fs = std::filesystem;
using orvel::source::ArrReader;

namespace {

const std::vector<std::string> kFiles = {"sonarr.db", "sonarr-anime.db", "radarr.db", "radarr-anime.db",
                                         "lidarr.db", "readarr.db",      "prowlarr.db"};

// The generator is looked up beside the migrate binary: if that one is /build/migrate, this gives
// /build/gen_sources. Both therefore have to be built into the same directory.
std::string generatorBinary() { return (fs::path(testproc::migrateBinary()).parent_path() / "gen_sources").string(); }

using testproc::TempDir;

// Runs the generator into dir and returns its standard output; fails the
// test when it does not succeed.
std::string generate(const std::string& dir, const std::string& seed, const std::string& layout, const std::string& scale = "1") {
  // A failed run is reported with EXPECT because gtest's ASSERT macros work only in functions
  // returning void; the caller goes on and receives whatever was printed.
  testproc::Outcome o = testproc::run(generatorBinary(), {"-out", dir, "-scale", scale, "-seed", seed, "-layout", layout});
  EXPECT_EQ(o.status, 0) << generatorBinary() << " failed: " << o.err;
  return o.out;
}

// A result table as text, or the engine's error.
struct Rows {
  // Set when opening, preparing or stepping failed. After a failed step the rows read before it
  // are still in rows, so a filled list does not by itself mean success.
  std::optional<std::string> error;
  std::vector<std::vector<std::string>> rows;
};

// Opens a connection for each call, runs the statement to its end and closes the connection again.
// Values are fetched as text: a COUNT of 50 arrives as "50". Only the first statement in sql is
// compiled, since the tail pointer passed to prepare is null.
Rows query(const std::string& path, const std::string& sql) {
  Rows out;
  sqlite3* db = nullptr;
  // Read-only without the create flag: a file that the generator did not write gives an error
  // here, where a plain sqlite3_open would create an empty database and hide its absence.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and the message lives in it; the
    // handle is null only when it could not be allocated. It still has to be closed when present,
    // and closing null does nothing.
    out.error = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return out;
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    out.error = sqlite3_errmsg(db);
    sqlite3_close(db);
    return out;
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const unsigned char* t = sqlite3_column_text(stmt, i);
      // NULL gets a marker of its own, so that it differs from an empty string in dumps and
      // comparisons, and so that no string is built from the null pointer SQLite returns for it.
      row.push_back(sqlite3_column_type(stmt, i) == SQLITE_NULL ? "<NULL>" : std::string(reinterpret_cast<const char*>(t)));
    }
    out.rows.push_back(std::move(row));
  }
  // The loop ends with SQLITE_DONE after the last row and with another code on an error. The
  // message is taken before finalize and close, which can replace or free it.
  if (rc != SQLITE_DONE) out.error = sqlite3_errmsg(db);
  // The statement goes before the connection, because sqlite3_close refuses to close while a
  // statement is still open.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

// The first column of the first row. Failures come back as text too, so a comparison with the
// wanted value fails and prints the reason, such as "error: no such table: Series".
std::string scalar(const std::string& path, const std::string& sql) {
  Rows r = query(path, sql);
  if (r.error) return "error: " + *r.error;
  if (r.rows.empty() || r.rows[0].empty()) return "no row";
  return r.rows[0][0];
}

// Turns the text of scalar into a number. "error: ...", "no row" and "<NULL>" make std::stoll
// throw; the test is then marked as failed with the file, the statement and the text, and -1 goes
// back so that lower bounds of 0 or more fail as well.
int64_t count(const std::string& path, const std::string& sql) {
  std::string v = scalar(path, sql);
  try {
    return std::stoll(v);
  } catch (...) {
    ADD_FAILURE() << path << ": " << sql << ": " << v;
    return -1;
  }
}

// Every table of the file with all its rows, in row order, as one text.
std::string dumpFile(const std::string& path) {
  std::string out;
  // Sorting by name makes the dump independent of the order in which the tables were created.
  // SQLite's own tables, such as sqlite_sequence, are left out.
  Rows tables = query(path, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  if (tables.error) return "error: " + *tables.error;
  for (const auto& t : tables.rows) {
    out += "## " + t[0] + "\n";
    // The rows come in rowid order, so two files match only when they hold the same rows in the
    // same order. The quotes let a keyword work as a table name too.
    Rows r = query(path, "SELECT * FROM \"" + t[0] + "\" ORDER BY rowid");
    if (r.error) return "error: " + *r.error;
    for (const auto& row : r.rows) {
      // The separator byte keeps column borders visible: without it the values "ab", "c" and "a",
      // "bc" would give the same text.
      for (const auto& v : row) out += v + "\x1f";
      out += "\n";
    }
  }
  return out;
}

// The parameter is the layout name, passed unchanged to -layout.
class GenSources : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(generatorBinary())) << "build the generator first: " << generatorBinary();
  }
};

TEST_P(GenSources, SameSeedGivesTheSameRowsAndAnotherSeedOthers) {
  TempDir a, b, c;
  ASSERT_FALSE(a.path().empty());
  std::string outA = generate(a.path(), "7", GetParam());
  std::string outB = generate(b.path(), "7", GetParam());
  generate(c.path(), "8", GetParam());
  // The runs wrote to different directories, so equal summaries also mean that the output does not
  // contain the directory path.
  EXPECT_EQ(outA, outB);
  for (const auto& f : kFiles) {
    std::string dumpA = dumpFile(a.file(f));
    // Without this check two files that both failed to open could give the same error text and
    // pass as equal.
    ASSERT_FALSE(dumpA.starts_with("error")) << f << ": " << dumpA;
    EXPECT_EQ(dumpA, dumpFile(b.file(f))) << f;
    EXPECT_NE(dumpA, dumpFile(c.file(f))) << f;
  }
}

TEST_P(GenSources, ScaleOneIsASmallHomeLibrary) {
  TempDir d;
  std::string out = generate(d.path(), "1", GetParam());
  struct Case {
    std::string file, sql;
    int64_t min, max;
  };
  // min and max are both inclusive. Equal values, as in 50 and 50 for the series, demand an exact
  // number; the wider ranges leave room for variation, such as 100 to 500 anime episode files.
  const std::vector<Case> cases = {
      {"sonarr.db", "SELECT COUNT(*) FROM Series", 50, 50},
      {"sonarr.db", "SELECT COUNT(*) FROM EpisodeFiles", 1500, 1500},
      {"sonarr-anime.db", "SELECT COUNT(*) FROM Series", 10, 10},
      {"sonarr-anime.db", "SELECT COUNT(*) FROM EpisodeFiles", 100, 500},
      {"radarr.db", "SELECT COUNT(*) FROM Movies", 200, 200},
      {"radarr.db", "SELECT COUNT(*) FROM MovieFiles", 150, 200},
      {"radarr-anime.db", "SELECT COUNT(*) FROM Movies", 40, 40},
      {"lidarr.db", "SELECT COUNT(*) FROM Artists", 30, 30},
      {"lidarr.db", "SELECT COUNT(*) FROM Albums", 150, 150},
      {"lidarr.db", "SELECT COUNT(*) FROM TrackFiles", 1500, 1500},
      {"readarr.db", "SELECT COUNT(*) FROM Books", 100, 100},
      {"readarr.db", "SELECT COUNT(*) FROM BookFiles", 80, 120},
      {"readarr.db", "SELECT COUNT(*) FROM Authors", 10, 100},
      {"prowlarr.db", "SELECT COUNT(*) FROM Indexers", 10, 10},
      {"sonarr.db", "SELECT COUNT(*) FROM Blocklist", 1, 100},
      {"sonarr-anime.db", "SELECT COUNT(*) FROM Blocklist", 1, 100},
      {"radarr.db", "SELECT COUNT(*) FROM Blocklist", 1, 100},
      {"radarr-anime.db", "SELECT COUNT(*) FROM Blocklist", 1, 100},
  };
  for (const auto& c : cases) {
    int64_t n = count(d.file(c.file), c.sql);
    EXPECT_GE(n, c.min) << c.file << ": " << c.sql;
    EXPECT_LE(n, c.max) << c.file << ": " << c.sql;
  }
  // Every media source has a few profiles, two or three root folders and a handful of tags.
  for (const auto& f : {"sonarr.db", "sonarr-anime.db", "radarr.db", "radarr-anime.db", "lidarr.db", "readarr.db"}) {
    int64_t profiles = count(d.file(f), "SELECT COUNT(*) FROM QualityProfiles");
    EXPECT_GE(profiles, 2) << f;
    EXPECT_LE(profiles, 8) << f;
    int64_t folders = count(d.file(f), "SELECT COUNT(*) FROM RootFolders");
    EXPECT_GE(folders, 2) << f;
    EXPECT_LE(folders, 3) << f;
    int64_t tags = count(d.file(f), "SELECT COUNT(*) FROM Tags");
    EXPECT_GE(tags, 3) << f;
    EXPECT_LE(tags, 8) << f;
    // Profiles hold groups as the applications store them.
    EXPECT_GE(count(d.file(f), "SELECT COUNT(*) FROM QualityProfiles, json_each(QualityProfiles.Items) e "
                               "WHERE json_extract(e.value, '$.id') >= 1000 AND json_type(e.value, '$.items') = 'array' "
                               "AND json_array_length(e.value, '$.items') > 0"),
              1)
        << f;
  }
  // The summary names each file with its counts.
  EXPECT_NE(out.find("sonarr.db:"), std::string::npos) << out;
  EXPECT_NE(out.find(" Series=50 EpisodeFiles=1500"), std::string::npos) << out;
  EXPECT_NE(out.find("prowlarr.db:"), std::string::npos) << out;
  EXPECT_NE(out.find("TrackFiles=1500"), std::string::npos) << out;
}

// At least one title in each anime library also has to exist in the normal one, and at least one
// must not. External ids are compared, TvdbId for series and TmdbId for movies, because row ids
// are local to each file.
TEST_P(GenSources, AnimeInstancesShareSomeTitlesWithTheNormalOnes) {
  TempDir d;
  generate(d.path(), "3", GetParam());
  const bool real = GetParam() == "real";
  // Collects the distinct ids of a file, with how often each occurs. A failed query leaves the map
  // empty, which then fails the lower bound of shared.
  auto ids = [&](const std::string& file, const std::string& sql) {
    std::map<std::string, int> seen;
    for (const auto& r : query(d.file(file), sql).rows) seen[r[0]]++;
    return seen;
  };
  auto series = ids("sonarr.db", "SELECT TvdbId FROM Series");
  auto animeSeries = ids("sonarr-anime.db", "SELECT TvdbId FROM Series");
  int shared = 0;
  for (const auto& [id, n] : animeSeries) shared += series.count(id) ? 1 : 0;
  EXPECT_GE(shared, 1);
  // Strictly less than the whole: with ten distinct anime ids, a shared count of 1 to 9 passes and
  // 10 fails.
  EXPECT_LT(shared, static_cast<int>(animeSeries.size()));

  // The real layout keeps TmdbId in MovieMetadata and the fixed one in Movies itself. The join
  // limits the real ids to metadata that a movie refers to.
  const std::string movieIds = real ? "SELECT TmdbId FROM MovieMetadata md JOIN Movies m ON m.MovieMetadataId = md.Id"
                                    : "SELECT TmdbId FROM Movies";
  auto movies = ids("radarr.db", movieIds);
  auto animeMovies = ids("radarr-anime.db", movieIds);
  shared = 0;
  for (const auto& [id, n] : animeMovies) shared += movies.count(id) ? 1 : 0;
  EXPECT_GE(shared, 1);
  EXPECT_LT(shared, static_cast<int>(animeMovies.size()));
}

// Runs the three TEST_P cases above once per layout, six tests in all.
INSTANTIATE_TEST_SUITE_P(Layouts, GenSources, ::testing::Values("fixed", "real"));

// A read operation of the reader on one of the generated files; the count
// of its records, or its error.
template <auto Op>
orvel::Result<size_t> recordsOf(ArrReader& reader) {
  // Op is a member function pointer fixed at compile time. Whatever list the operation returns,
  // only its size is kept, which gives all instantiations the same signature and lets them share
  // one table.
  auto got = (reader.*Op)();
  if (!got) return std::unexpected(got.error());
  return got->size();
}

struct ReaderRead {
  std::string file;
  const char* what;
  orvel::Result<size_t> (*read)(ArrReader&);
};

const std::vector<ReaderRead> kReaderReads = {
    {"sonarr.db", "series", recordsOf<&ArrReader::ReadSonarrSeries>},
    {"sonarr.db", "episode files", recordsOf<&ArrReader::ReadEpisodeFiles>},
    {"radarr.db", "movies", recordsOf<&ArrReader::ReadRadarrMovies>},
    {"radarr.db", "movie files", recordsOf<&ArrReader::ReadMovieFiles>},
    {"lidarr.db", "artists", recordsOf<&ArrReader::ReadLidarrArtists>},
    {"lidarr.db", "albums", recordsOf<&ArrReader::ReadLidarrAlbums>},
    {"lidarr.db", "track files", recordsOf<&ArrReader::ReadTrackFiles>},
    {"readarr.db", "books", recordsOf<&ArrReader::ReadReadarrBooks>},
    {"readarr.db", "book files", recordsOf<&ArrReader::ReadBookFiles>},
    {"prowlarr.db", "indexers", recordsOf<&ArrReader::ReadProwlarrIndexers>},
    {"readarr.db", "quality profiles", recordsOf<&ArrReader::ReadQualityProfiles>},
    {"lidarr.db", "root folders", recordsOf<&ArrReader::ReadRootFolders>},
    {"radarr-anime.db", "tags", recordsOf<&ArrReader::ReadTags>},
    {"sonarr.db", "blocklist", recordsOf<&ArrReader::ReadBlocklist>},
};

// The reader itself on both layouts of one seed: the fixed files are read
// with its fixed statements, the real ones recognised as the applications'
// own and read from the tables they hold; every read finds records.
TEST(GenSourcesLayout, TheReaderReadsBothLayoutsAndTellsThemApart) {
  ASSERT_TRUE(fs::exists(generatorBinary())) << generatorBinary();
  TempDir fixed, real;
  generate(fixed.path(), "5", "fixed");
  generate(real.path(), "5", "real");
  // The directories are passed as pointers because an initializer list holds copies of its
  // elements.
  for (const auto& [dir, isApp] : {std::pair{&fixed, false}, std::pair{&real, true}}) {
    for (const auto& r : kReaderReads) {
      SCOPED_TRACE(dir->file(r.file) + ": " + r.what);
      OPEN_READER(reader, dir->file(r.file));
      EXPECT_EQ(reader.isAppDatabase(), isApp);
      auto n = r.read(reader);
      ASSERT_TRUE(n) << n.error().message;
      EXPECT_GT(*n, 0u);
    }
  }
}

TEST(GenSourcesLayout, FixedLayoutCarriesTheMessOfRealLibraries) {
  ASSERT_TRUE(fs::exists(generatorBinary())) << generatorBinary();
  TempDir d;
  generate(d.path(), "11", "fixed");
  struct Case {
    std::string what, file, sql;
  };
  // In the NOT IN cases a NULL reference gives NULL and is not counted, so they find only rows
  // whose id points at nothing: a book with AuthorId NULL does not count as one whose author is
  // gone. The ISBN case drops hyphens and blanks and wants 13 characters left. The GLOB pattern
  // matches a title with at least one character outside the range from blank to tilde.
  const std::vector<Case> cases = {
      {"series without sort title", "sonarr.db", "SELECT COUNT(*) FROM Series WHERE SortTitle IS NULL"},
      {"series of year 0", "sonarr.db", "SELECT COUNT(*) FROM Series WHERE Year = 0"},
      {"movies without sort title", "radarr.db", "SELECT COUNT(*) FROM Movies WHERE SortTitle IS NULL"},
      {"movies of year 0", "radarr.db", "SELECT COUNT(*) FROM Movies WHERE Year = 0"},
      {"episode files of a deleted series", "sonarr.db",
       "SELECT COUNT(*) FROM EpisodeFiles WHERE SeriesId NOT IN (SELECT Id FROM Series)"},
      {"movie files of a deleted movie", "radarr.db",
       "SELECT COUNT(*) FROM MovieFiles WHERE MovieId NOT IN (SELECT Id FROM Movies)"},
      {"track files of a deleted album", "lidarr.db",
       "SELECT COUNT(*) FROM TrackFiles WHERE AlbumId NOT IN (SELECT Id FROM Albums)"},
      {"book files of a deleted book", "readarr.db",
       "SELECT COUNT(*) FROM BookFiles WHERE BookId NOT IN (SELECT Id FROM Books)"},
      {"books without foreign id", "readarr.db", "SELECT COUNT(*) FROM Books WHERE ForeignBookId IS NULL"},
      {"books with an ISBN", "readarr.db", "SELECT COUNT(*) FROM Books WHERE length(replace(replace(ForeignBookId, '-', ''), ' ', '')) = 13"},
      {"books whose author is gone", "readarr.db", "SELECT COUNT(*) FROM Books WHERE AuthorId NOT IN (SELECT Id FROM Authors)"},
      {"disabled indexers", "prowlarr.db", "SELECT COUNT(*) FROM Indexers WHERE Enable = 0"},
      {"indexers without URL", "prowlarr.db", "SELECT COUNT(*) FROM Indexers WHERE json_extract(Settings, '$.url') IS NULL"},
      {"root folder paths matching no root folder", "sonarr.db",
       "SELECT COUNT(*) FROM Series WHERE RootFolderPath NOT IN (SELECT Path FROM RootFolders)"},
      {"titles beyond ASCII", "sonarr.db", "SELECT COUNT(*) FROM Series WHERE Title GLOB '*[^ -~]*'"},
      {"names with quotes", "lidarr.db", "SELECT COUNT(*) FROM Artists WHERE Name LIKE '%''%' OR Name LIKE '%\"%'"},
      {"blocklist entries without series title", "sonarr.db", "SELECT COUNT(*) FROM Blocklist WHERE SeriesTitle IS NULL"},
      {"blocklist entries without protocol", "radarr.db", "SELECT COUNT(*) FROM Blocklist WHERE Protocol IS NULL"},
  };
  for (const auto& c : cases) {
    int64_t n = count(d.file(c.file), c.sql);
    EXPECT_GE(n, 1) << c.what;
  }
  // The untidy rows are a few percent, not the rule.
  EXPECT_LE(count(d.file("sonarr.db"), "SELECT COUNT(*) FROM Series WHERE SortTitle IS NULL"), 5);
  // Of the 1500 episode files of a scale-1 library 60 are 4 percent.
  EXPECT_LE(count(d.file("sonarr.db"), "SELECT COUNT(*) FROM EpisodeFiles WHERE SeriesId NOT IN (SELECT Id FROM Series)"), 60);
  // Profile items name their qualities as objects.
  EXPECT_EQ(scalar(d.file("radarr.db"), "SELECT json_type(Items, '$[0].quality') FROM QualityProfiles LIMIT 1"), "object");
}

TEST(GenSourcesLayout, RealLayoutLooksLikeTheApplicationsFiles) {
  ASSERT_TRUE(fs::exists(generatorBinary())) << generatorBinary();
  TempDir d;
  generate(d.path(), "5", "real");
  const std::map<std::string, std::string> versions = {{"sonarr.db", "217"}, {"sonarr-anime.db", "217"}, {"radarr.db", "242"},
                                                       {"radarr-anime.db", "242"}, {"lidarr.db", "80"}, {"readarr.db", "40"},
                                                       {"prowlarr.db", "43"}};
  for (const auto& [file, version] : versions) {
    // This check has to stay ahead of the queries: opening a database in WAL mode can itself
    // create the -wal file next to it.
    EXPECT_FALSE(fs::exists(d.file(file + "-wal"))) << file;
    EXPECT_EQ(scalar(d.file(file), "SELECT MAX(Version) FROM VersionInfo"), version) << file;
    EXPECT_GE(count(d.file(file), "SELECT COUNT(*) FROM VersionInfo"), 3) << file;
    // The WAL mode is stored in the database file, so a fresh connection reports it without having
    // set it.
    EXPECT_EQ(scalar(d.file(file), "PRAGMA journal_mode"), "wal") << file;
  }
  struct Case {
    std::string what, file, sql, want;
  };
  // Each statement gives one value that is compared as text, and SQLite shows a comparison as 1 or
  // 0. In the metadata cases a row without a partner drops out of the join, so the joined count
  // falls short of the table's own and the result is 0.
  const std::vector<Case> cases = {
      {"profile leaves hold bare quality ids", "sonarr.db", "SELECT json_type(Items, '$[0].quality') FROM QualityProfiles LIMIT 1", "integer"},
      {"the qualities are named in QualityDefinitions", "radarr.db", "SELECT Title FROM QualityDefinitions WHERE Quality = 7", "Bluray-1080p"},
      {"JSON is indented", "lidarr.db", "SELECT instr(Items, char(10) || '  ') > 0 FROM QualityProfiles LIMIT 1", "1"},
      {"series have no root folder column", "sonarr.db", "SELECT COUNT(*) FROM pragma_table_info('Series') WHERE name = 'RootFolderPath'", "0"},
      {"episode files have no path column", "sonarr.db", "SELECT COUNT(*) FROM pragma_table_info('EpisodeFiles') WHERE name = 'Path'", "0"},
      {"status is an integer", "sonarr.db", "SELECT DISTINCT typeof(Status) FROM Series", "integer"},
      {"blocklist protocol is an integer", "radarr.db", "SELECT DISTINCT typeof(Protocol) FROM Blocklist", "integer"},
      {"blocklist hash column", "sonarr.db", "SELECT COUNT(*) > 0 FROM Blocklist WHERE TorrentInfoHash IS NOT NULL", "1"},
      {"every movie has its metadata", "radarr.db",
       "SELECT COUNT(*) = (SELECT COUNT(*) FROM Movies) FROM Movies m JOIN MovieMetadata md ON md.Id = m.MovieMetadataId", "1"},
      {"every artist has its metadata", "lidarr.db",
       "SELECT COUNT(*) = (SELECT COUNT(*) FROM Artists) FROM Artists a JOIN ArtistMetadata md ON md.Id = a.ArtistMetadataId", "1"},
      {"albums belong to artists by metadata id", "lidarr.db",
       "SELECT COUNT(*) = (SELECT COUNT(*) FROM Albums) FROM Albums al JOIN Artists a ON a.ArtistMetadataId = al.ArtistMetadataId", "1"},
      {"track file paths are absolute", "lidarr.db", "SELECT COUNT(*) FROM TrackFiles WHERE Path NOT LIKE '/%'", "0"},
      {"book files point at editions", "readarr.db",
       "SELECT COUNT(*) > 0 FROM BookFiles f JOIN Editions e ON e.Id = f.EditionId JOIN Books b ON b.Id = e.BookId", "1"},
      {"indexer URLs are under baseUrl", "prowlarr.db", "SELECT COUNT(*) FROM Indexers WHERE json_extract(Settings, '$.url') IS NOT NULL", "0"},
      {"most indexers have a baseUrl", "prowlarr.db",
       "SELECT COUNT(*) >= 5 FROM Indexers WHERE json_extract(Settings, '$.baseUrl') IS NOT NULL", "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(scalar(d.file(c.file), c.sql), c.want) << c.what;
}

TEST(GenSourcesLayout, BadArgumentsEndWithStatusTwo) {
  ASSERT_TRUE(fs::exists(generatorBinary())) << generatorBinary();
  TempDir d;
  // Each case breaks one rule: a missing -out, a scale of 0 or one that is no number, a negative
  // seed, an unknown layout or option, and last -postgres with no -layout given and -pg-prefix
  // without -postgres.
  const std::vector<std::vector<std::string>> cases = {
      {"-scale", "1"},
      {"-out", d.path(), "-scale", "0"},
      {"-out", d.path(), "-scale", "x"},
      {"-out", d.path(), "-seed", "-4"},
      {"-out", d.path(), "-layout", "modern"},
      {"-out", d.path(), "-bogus", "1"},
      {"-out", d.path(), "-postgres", "postgres://localhost/x"},
      {"-out", d.path(), "-layout", "real", "-pg-prefix", "x"},
  };
  for (const auto& args : cases) {
    testproc::Outcome o = testproc::run(generatorBinary(), args);
    // The last two arguments name the case in the message; every case has at least two, so the
    // index cannot run below zero.
    EXPECT_EQ(o.status, 2) << args[args.size() - 2] << " " << args.back() << ": " << o.err;
    EXPECT_TRUE(o.out.empty());
  }
  // All the cases share one directory, so a single check at the end shows that no call wrote a
  // file before its arguments were refused.
  EXPECT_TRUE(fs::is_empty(d.path()));
}

// The PostgreSQL copies: every table with the rows of its SQLite file, in
// the types the applications' migrations give their columns on PostgreSQL.
TEST(GenSourcesPostgres, WritesEachSourceIntoItsOwnDatabaseInThePostgresLayout) {
  REQUIRE_PG();
  TempDir d;
  testmig::PgLibrary lib(d.path());
  ASSERT_TRUE(lib.ok()) << lib.error();
  for (const std::string source : {"sonarr", "sonarr-anime", "radarr", "radarr-anime", "lidarr", "readarr", "prowlarr"}) {
    const std::string file = d.file(source + ".db");
    Rows tables = query(file, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
    ASSERT_FALSE(tables.error) << *tables.error;
    // With no tables the loop below would compare nothing and pass.
    ASSERT_FALSE(tables.rows.empty()) << source;
    for (const auto& t : tables.rows) {
      // PostgreSQL folds unquoted names to lower case, so a mixed-case table such as Series is
      // found only in double quotes.
      auto pg = testpg::query(lib.url(source), "SELECT count(*) FROM \"" + t[0] + "\"");
      ASSERT_EQ(pg.size(), 1u) << source << " " << t[0];
      EXPECT_EQ(*pg[0][0], std::to_string(count(file, "SELECT COUNT(*) FROM \"" + t[0] + "\""))) << source << " " << t[0];
    }
  }
  struct Case {
    std::string source, sql, want;
  };
  const auto type = [](const std::string& table, const std::string& column) {
    return "SELECT data_type FROM information_schema.columns WHERE table_schema = 'public' AND table_name = '" + table +
           "' AND column_name = '" + column + "'";
  };
  // pg_get_serial_sequence reads its first argument as an identifier and the second as a literal
  // column name. That is why the table carries double quotes inside the string and Id does not.
  const auto sequence = [](const std::string& table) {
    return "SELECT pg_get_serial_sequence('\"" + table + "\"', 'Id')";
  };
  // A sequence does not have to be named after its table: Blocklist in sonarr is expected on
  // Blacklist_Id_seq, and QualityProfiles on Profiles_Id_seq in radarr and lidarr but on its own
  // name in sonarr. The last_value case matters for later inserts: a sequence behind the highest
  // Id would hand out ids already in use. The last case compares the boolean column with the
  // integer 1 that SQLite stores.
  const std::vector<Case> cases = {
      {"sonarr", type("Series", "Monitored"), "boolean"},
      {"sonarr", type("Series", "Status"), "integer"},
      {"sonarr", type("EpisodeFiles", "Size"), "bigint"},
      {"sonarr", type("EpisodeFiles", "DateAdded"), "timestamp with time zone"},
      {"sonarr", type("Blocklist", "Date"), "timestamp with time zone"},
      {"sonarr", type("VersionInfo", "Version"), "bigint"},
      {"sonarr", type("VersionInfo", "AppliedOn"), "timestamp with time zone"},
      {"sonarr", type("QualityDefinitions", "MinSize"), "double precision"},
      {"radarr", type("MovieMetadata", "Popularity"), "real"},
      {"radarr", type("Movies", "Id"), "integer"},
      {"prowlarr", type("Indexers", "Enable"), "boolean"},
      {"readarr", type("Editions", "Monitored"), "boolean"},
      {"sonarr", sequence("Blocklist"), "public.\"Blacklist_Id_seq\""},
      {"sonarr", sequence("QualityProfiles"), "public.\"QualityProfiles_Id_seq\""},
      {"radarr", sequence("QualityProfiles"), "public.\"Profiles_Id_seq\""},
      {"lidarr", sequence("QualityProfiles"), "public.\"Profiles_Id_seq\""},
      {"radarr", sequence("MovieFiles"), "public.\"MovieFiles_Id_seq\""},
      {"radarr", "SELECT last_value = (SELECT max(\"Id\") FROM \"MovieFiles\") FROM \"MovieFiles_Id_seq\"", "t"},
      {"sonarr", "SELECT count(*) FROM \"Series\" WHERE \"Monitored\"",
       std::to_string(count(d.file("sonarr.db"), "SELECT COUNT(*) FROM Series WHERE Monitored = 1"))},
  };
  for (const auto& c : cases) {
    auto rows = testpg::query(lib.url(c.source), c.sql);
    ASSERT_EQ(rows.size(), 1u) << c.source << ": " << c.sql;
    // A true boolean arrives as the text t, and an SQL NULL is shown as <NULL>.
    EXPECT_EQ(rows[0][0].value_or("<NULL>"), c.want) << c.source << ": " << c.sql;
  }
}

}  // namespace
