// Broken source files and hostile values inside them. A broken source gives
// ERROR lines with their cause, counted as the importer counts them, and the
// other sources are still imported; a hostile value lands byte for byte or
// its row fails visibly. Nothing crashes.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "migrate_support.hpp"
#include "pg_support.hpp"
#include "proc_support.hpp"
#include "sqlite_fixture.hpp"

namespace {

using orvel::Context;
using orvel::migrate::ArrSources;
using orvel::migrate::Report;
using testmig::sqlText;
using testsqlite::SqliteFixture;
using Lines = std::vector<std::string>;

Lines errorLines(const Lines& lines) {
  Lines out;
  for (const auto& l : lines)
    if (l.starts_with("ERROR ") && !l.starts_with("ERROR failed to reset sequence")) out.push_back(l);
  return out;
}

std::string joined(const Lines& lines) {
  std::string s;
  for (const auto& l : lines) s += l.substr(0, 400) + "\n";
  return s;
}

// The first column of every row, one line each.
std::string rowsText(testmig::Target& t, const std::string& sql) {
  std::string s;
  for (const auto& r : t.query(sql)) s += r.at(0).value_or("<NULL>") + "\n";
  return s;
}

struct Outcome {
  Report report;
  Lines log;
  Lines replaced;  // the values replaced by their default, "source|kind|column|reason|count"
};

Outcome runImport(testmig::Target& t, ArrSources sources) {
  testmig::LogCapture capture;
  auto m = t.migrator(std::move(sources));
  Outcome o;
  o.report = m.Run(Context::background());
  o.log = capture.lines();
  o.replaced = testmig::replacedTexts(m);
  return o;
}

ArrSources sources(const std::string& sonarr, const std::string& radarr, const std::string& prowlarr = "") {
  ArrSources s;
  s.Sonarr = sonarr;
  s.Radarr = radarr;
  s.Prowlarr = prowlarr;
  return s;
}

// A Radarr source that is always fine: one movie with one file.
std::string goodRadarr(SqliteFixture& files) {
  return files.make("radarr-good.db",
                    testmig::radarrSchema() +
                        "INSERT INTO Movies (Id, TmdbId, Title, Monitored, HasFile) VALUES (1, 603, 'The Matrix', 1, 1);\n"
                        "INSERT INTO MovieFiles (Id, MovieId, RelativePath, Path, Size, Quality) VALUES"
                        " (1, 1, 'm.mkv', '/movies/m.mkv', 7, '{}');\n");
}

// A Sonarr source of 3 series and 3000 episode files with long paths, so
// that the files fill most of the file's pages.
std::string sonarrWithManyFiles() {
  return testmig::sonarrSchema() +
         "INSERT INTO Series (Id, TvdbId, Title, Monitored) VALUES (1, 101, 'S1', 1), (2, 102, 'S2', 1),"
         " (3, 103, 'S3', 1);\n"
         "INSERT INTO EpisodeFiles (Id, SeriesId, SeasonNumber, RelativePath, Path, Size, Quality)"
         " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
         " SELECT i, 1 + i % 3, 1, 'e' || i || '.mkv', '/tv/' || printf('%.*c', 200, 'p') || '/e' || i || '.mkv',"
         " i, '{}' FROM n;\n";
}

// The page size and page count of a database file.
std::pair<int64_t, int64_t> pageLayout(const std::string& bytes) {
  const auto b = [&](size_t i) { return static_cast<int64_t>(static_cast<unsigned char>(bytes[i])); };
  int64_t size = b(16) << 8 | b(17);
  if (size == 1) size = 65536;
  return {size, static_cast<int64_t>(bytes.size()) / size};
}

struct BrokenCase {
  std::string name;
  std::function<std::string(SqliteFixture&)> make;  // the broken Sonarr source's path
  int64_t errors;                                     // Errors of the run
  Lines expected;                                     // substrings, each of one ERROR line, in order
  int64_t seriesImported;
};

TEST(FaultSource, BrokenSourceFilesFailVisiblyAndTheOthersAreImported) {
  REQUIRE_PG();
  const std::vector<BrokenCase> cases = {
      // A file that is no Sonarr database fails once, before anything of it is written.
      {"zero-length file", [](SqliteFixture& f) { return f.writeFile("empty.db", ""); }, 1,
       {"failed to import sonarr error=\"check sonarr db: the file holds no tables: it is not a Sonarr database; give "
        "each option its own application's database\""},
       0},
      {"directory",
       [](SqliteFixture& f) {
         const std::string p = f.path("dir.db");
         ::mkdir(p.c_str(), 0755);
         return p;
       },
       // A directory is a data folder: this one holds no sonarr.db.
       1, {": holds no sonarr.db or nzbdrone.db, and no config.xml that sets a PostgresHost: is it Sonarr's data folder?\""}, 0},
      {"not a database",
       [](SqliteFixture& f) {
         std::string junk;
         for (int i = 0; i < 200; ++i) junk += "this is a text file, not a database\n";
         return f.writeFile("junk.db", junk);
       },
       1, {"failed to import sonarr error=\"check sonarr db: query table names: file is not a database\""}, 0},
      {"table missing a column",
       [](SqliteFixture& f) {
         std::string schema = testmig::sonarrSchema();
         const std::string size = " Size INTEGER,";
         schema.erase(schema.find(size, schema.find("CREATE TABLE EpisodeFiles")), size.size());
         return f.make("nocolumn.db", schema + "INSERT INTO Series (Id, TvdbId, Title, Monitored) VALUES (1, 101, 'S1', 1);\n");
       },
       1, {"failed to read episode files error=\"query episode files: no such column: Size\""}, 1},
      {"truncated database",
       [](SqliteFixture& f) {
         const std::string full = f.make("full.db", sonarrWithManyFiles());
         std::string bytes = testsqlite::snapshot(full).bytes;
         auto [pageSize, pages] = pageLayout(bytes);
         bytes.resize(static_cast<size_t>(pageSize * (pages * 6 / 10)));
         return f.writeFile("truncated.db", bytes);
       },
       1, {"failed to import sonarr error=\"check sonarr db: query table names: database disk image is malformed\""}, 0},
      {"damaged page",
       [](SqliteFixture& f) {
         const std::string full = f.make("whole.db", sonarrWithManyFiles());
         std::string bytes = testsqlite::snapshot(full).bytes;
         auto [pageSize, pages] = pageLayout(bytes);
         const int64_t page = pages * 7 / 10;  // an episode file leaf page
         for (int64_t i = 0; i < pageSize; ++i) bytes[static_cast<size_t>(page * pageSize + i)] = '\xFF';
         return f.writeFile("damaged.db", bytes);
       },
       1, {"failed to read episode files error=\"query episode files: database disk image is malformed\""}, 3},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testmig::Target t;
    ASSERT_TRUE(t.ok());
    SqliteFixture files;
    const std::string broken = c.make(files);
    const std::string radarr = goodRadarr(files);
    const auto o = runImport(t, sources(broken, radarr));

    const Lines errs = errorLines(o.log);
    ASSERT_EQ(errs.size(), c.expected.size()) << joined(errs);
    for (size_t i = 0; i < errs.size(); ++i) EXPECT_NE(errs[i].find(c.expected[i]), std::string::npos) << errs[i];
    EXPECT_EQ(o.report.Errors, c.errors) << joined(errs);
    EXPECT_EQ(o.report.Errors, testmig::countedErrorLines(o.log));
    EXPECT_EQ(o.report.Series.Imported, c.seriesImported);
    // The failed table is not half imported: no episode file at all.
    EXPECT_EQ(t.count("SELECT count(*) FROM media_files WHERE media_type = 'series'"), 0);
    // The source that follows is imported whole.
    EXPECT_EQ(o.report.Movies.Imported, 1);
    EXPECT_EQ(t.count("SELECT count(*) FROM media_files WHERE media_type = 'movie'"), 1);
    // The source's own path leads its lines.
    EXPECT_NE(std::find(o.log.begin(), o.log.end(), "INFO importing sonarr series path=" + broken), o.log.end());
  }
}

TEST(FaultSource, UnreadableFileFailsAtOpening) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  REQUIRE_TARGET(t);
  SqliteFixture files;
  const std::string p = files.make("secret.db", testmig::sonarrSchema());
  ASSERT_EQ(::chmod(p.c_str(), 0), 0);
  const auto o = runImport(t, sources(p, goodRadarr(files)));
  const Lines errs = errorLines(o.log);
  ASSERT_EQ(errs.size(), 1u) << joined(errs);
  EXPECT_TRUE(errs[0].starts_with("ERROR failed to import sonarr error=\"open sonarr db: ping sqlite " + p + ": "))
      << errs[0];
  EXPECT_EQ(o.report.Errors, 1);
  EXPECT_EQ(o.report.Movies.Imported, 1);
}

// Another process writes the Prowlarr source (BEGIN EXCLUSIVE) for longer
// than the reader waits: that source fails after its one wait, the Sonarr
// source after it is imported.
TEST(FaultSource, SourceLockedByAWriterFailsAfterTheBusyTimeout) {
  REQUIRE_PG();
  testpg::TestDatabase target;
  SqliteFixture files;
  const std::string prowlarr = files.make(
      "prowlarr.db",
      "CREATE TABLE Indexers (Id INTEGER PRIMARY KEY, Name TEXT, Implementation TEXT, Settings TEXT, Enable INTEGER,"
      " Priority INTEGER);\n"
      "INSERT INTO Indexers VALUES (1, 'ix', 'Torznab', '{\"url\": \"https://ix.example\"}', 1, 25);\n");
  const std::string sonarr = files.make(
      "sonarr.db", testmig::sonarrSchema() + "INSERT INTO Series (Id, TvdbId, Title, Monitored) VALUES (1, 5, 'S', 1);\n");

  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(prowlarr.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE; UPDATE Indexers SET Priority = 1", nullptr, nullptr, nullptr),
            SQLITE_OK);
  testproc::Options opts;
  opts.env["DATABASE_URL"] = std::nullopt;
  opts.timeoutSeconds = 60;
  const auto o =
      testproc::run(testproc::migrateBinary(), {"-database-url", target.url(), "-prowlarr", prowlarr, "-sonarr", sonarr}, opts);
  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);

  ASSERT_EQ(o.status, 0) << o.err;
  const Lines log = testproc::logBodies(o.err);
  const Lines errs = errorLines(log);
  ASSERT_EQ(errs.size(), 1u) << joined(errs);
  EXPECT_EQ(errs[0],
            "ERROR failed to import prowlarr error=\"check prowlarr db: query table names: database is locked: the application holds the file locked; stop the application, then run again\"");
  EXPECT_NE(o.out.find("  Indexers:     0 imported, 0 skipped\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("  Series:       1 imported, 0 deduplicated\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("  Errors:       1\n"), std::string::npos) << o.out;
  EXPECT_EQ(target.count("SELECT count(*) FROM indexers"), 0);
}

// ---- values -----------------------------------------------------------------

std::string nested(char open, char close, int depth) { return std::string(depth, open) + std::string(depth, close); }

// A quality item tree `depth` levels deep with one allowed quality at the bottom.
std::string deepItems(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "[{\"items\": ";
  s += "[{\"quality\": {\"id\": 1, \"name\": \"Deep\"}, \"allowed\": true}]";
  for (int i = 0; i < depth; ++i) s += "}]";
  return s;
}

constexpr int kDeep = 100000;
constexpr int64_t kTenMB = 10 * 1024 * 1024;

// How a hostile series row must end.
enum class Fate { Stored, FailsVisibly, LeftOut, StoredOrFailsVisibly };

struct SeriesCase {
  std::string marker;   // leads the title, ASCII, unique
  std::string tvdb;     // SQLite literal
  std::string title;    // SQLite expression for the whole title (marker first)
  std::string year;     // SQLite literal
  std::string images;   // SQLite expression
  std::string tags;     // SQLite expression
  Fate fate;
  std::string check;    // PostgreSQL predicate on the stored row (m), when stored
};

TEST(FaultSource, HostileSeriesValuesLandVerbatimOrFailVisibly) {
  REQUIRE_TARGET(t);
  SqliteFixture files;
  const std::string tenMB = "printf('%.*c', " + std::to_string(kTenMB) + ", 'x')";
  const std::vector<SeriesCase> cases = {
      {"T01", "1", "CAST(X'5430312D6E756C0062797465' AS TEXT)", "2000", "'[]'", "'[]'", Fate::FailsVisibly, ""},
      {"T02", "2", "CAST(X'5430322DFFFE4241' AS TEXT)", "2000", "'[]'", "'[]'", Fate::FailsVisibly, ""},
      {"T03", "3", "'T03-' || " + tenMB, "2000", "'[]'", "'[]'", Fate::StoredOrFailsVisibly,
       "m.title = 'T03-' || repeat('x', " + std::to_string(kTenMB) + ")"},
      {"T04", "9223372036854775807", "'T04-max'", "2000", "'[]'", "'[]'", Fate::Stored,
       "m.external_ids::text = '{\"tvdb\": 9223372036854775807}'"},
      {"T05", "-9223372036854775808", "'T05-min'", "2000", "'[]'", "'[]'", Fate::Stored,
       "m.external_ids::text = '{\"tvdb\": -9223372036854775808}'"},
      {"T06", "6", "'T06-year-max'", "9223372036854775807", "'[]'", "'[]'", Fate::FailsVisibly, ""},
      {"T07", "7", "'T07-year-int32'", "2147483647", "'[]'", "'[]'", Fate::Stored, "m.year = 2147483647"},
      {"T08", "9223372036854775808", "'T08-beyond'", "2000", "'[]'", "'[]'", Fate::LeftOut, ""},
      {"T09", "'99999999999999999999'", "'T09-beyond-text'", "2000", "'[]'", "'[]'", Fate::LeftOut, ""},
      {"T10", "10", "'T10-deep-images'", "2000", sqlText(nested('[', ']', kDeep)), "'[]'", Fate::FailsVisibly, ""},
      {"T11", "11", "'T11-deep-tags'", "2000", "'[]'", sqlText(nested('[', ']', kDeep)), Fate::Stored,
       "NOT EXISTS (SELECT 1 FROM media_tags mt WHERE mt.media_id = m.id)"},
      {"T12", "12", "'T12-dup-images'", "2000", "'{\"a\": 1, \"a\": 2, \"A\": 3}'", "'[]'", Fate::Stored,
       "m.images = '{\"a\": 2, \"A\": 3}'::jsonb"},
      {"T13", "13", "'T13-plain ' || char(9731)", "2000", "'[]'", "'[1]'", Fate::Stored,
       "m.title = 'T13-plain ☃' AND EXISTS (SELECT 1 FROM media_tags mt WHERE mt.media_id = m.id)"},
  };
  std::string sql = testmig::sonarrSchema() +
                    "INSERT INTO Tags (Id, Label) VALUES (1, 'ok'), (2, CAST(X'6E756C00' AS TEXT)),"
                    " (3, CAST(X'C328' AS TEXT));\n";
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    sql += "INSERT INTO Series (Id, TvdbId, Title, Year, Monitored, Tags, Images) VALUES (" + std::to_string(i + 1) +
           ", " + c.tvdb + ", " + c.title + ", " + c.year + ", 1, " + c.tags + ", " + c.images + ");\n";
  }
  // Episode files of the plain series (Id 13), each with one hostile value.
  sql += "INSERT INTO EpisodeFiles (Id, SeriesId, SeasonNumber, RelativePath, Path, Size, Quality) VALUES"
         " (1, 13, 1, 'F1', CAST(X'2F46312D6E756C002E6D6B76' AS TEXT), 1, '{}'),"
         " (2, 13, 1, 'F2', CAST(X'2F46322DFF2E6D6B76' AS TEXT), 1, '{}'),"
         " (3, 13, 1, 'F3', '/F3-max', 9223372036854775807, '{}'),"
         " (4, 13, 1, 'F4', '/F4-min', -9223372036854775808, '{}'),"
         " (5, 13, 1, 'F5', '/F5-deep', 1, " + sqlText(nested('[', ']', kDeep)) + "),"
         " (6, 13, 1, 'F6', '/F6-' || " + tenMB + ", 1, '{}'),"
         " (7, 13, 1, 'F7', '/F7-beyond', 9223372036854775808, '{}'),"
         " (8, 13, 1, 'F8', '/F8-dup', 1, '{\"q\": 1, \"q\": 2}');\n";
  const std::string sonarr = files.make("sonarr.db", sql);
  const auto o = runImport(t, sources(sonarr, goodRadarr(files)));

  const Lines seriesErrors = [&] {
    Lines out;
    for (const auto& l : o.log)
      if (l.starts_with("ERROR failed to import series title=")) out.push_back(l);
    return out;
  }();
  int64_t failed = 0, stored = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marker);
    int64_t logged = 0;
    for (const auto& l : seriesErrors) logged += l.find(c.marker + "-") != std::string::npos ? 1 : 0;
    const int64_t rows = t.count("SELECT count(*) FROM media m WHERE media_type = 'series' AND starts_with(m.title, '" +
                                 c.marker + "-')");
    const int64_t good = c.check.empty() ? 0
                                         : t.count("SELECT count(*) FROM media m WHERE media_type = 'series' AND "
                                                   "starts_with(m.title, '" + c.marker + "-') AND " + c.check);
    switch (c.fate) {
      case Fate::Stored:
        EXPECT_EQ(rows, 1);
        EXPECT_EQ(good, 1) << "stored altered";
        EXPECT_EQ(logged, 0);
        break;
      case Fate::FailsVisibly:
        EXPECT_EQ(rows, 0) << "stored although it cannot be stored as read";
        EXPECT_EQ(logged, 1);
        break;
      case Fate::LeftOut:
        EXPECT_EQ(rows, 0);
        EXPECT_EQ(logged, 0);
        break;
      case Fate::StoredOrFailsVisibly:
        EXPECT_EQ(rows + logged, 1);
        EXPECT_EQ(good, rows) << "stored altered";
        std::cerr << "[ value ] " << c.marker << (rows ? " stored verbatim" : " failed visibly") << "\n";
        break;
    }
    failed += logged;
    stored += rows;
  }
  // Nothing else became a series: no truncated or re-encoded twin.
  EXPECT_EQ(t.count("SELECT count(*) FROM media WHERE media_type = 'series'"), stored);
  EXPECT_EQ(o.report.Series.Imported, stored);
  // The tags: the label with a NUL byte and the invalid one are not stored at all.
  EXPECT_EQ(t.count("SELECT count(*) FROM tags"), 1);
  EXPECT_EQ(t.scalar("SELECT name FROM tags"), "ok");

  // Files: the path with a NUL byte, the invalid one and the deep quality fail
  // visibly; the limits land exactly; the one whose size is beyond 64 bits
  // lands with its size's default, 0, counted as replaced; the 10 MB path
  // lands whole or fails visibly.
  auto fileLogged = [&](const std::string& marker) {
    int64_t n = 0;
    for (const auto& l : o.log)
      n += l.starts_with("ERROR failed to import episode file path=") && l.find(marker) != std::string::npos ? 1 : 0;
    return n;
  };
  auto fileRows = [&](const std::string& where) {
    return t.count("SELECT count(*) FROM media_files WHERE media_type = 'series' AND " + where);
  };
  EXPECT_EQ(fileLogged("/F1-"), 1);
  EXPECT_EQ(fileRows("starts_with(path, '/F1-')"), 0);
  EXPECT_EQ(fileLogged("/F2-"), 1);
  EXPECT_EQ(fileRows("starts_with(path, '/F2-')"), 0);
  EXPECT_EQ(fileRows("path = '/F3-max' AND file_size = 9223372036854775807"), 1);
  EXPECT_EQ(fileRows("path = '/F4-min' AND file_size = -9223372036854775808"), 1);
  EXPECT_EQ(fileLogged("/F5-deep"), 1);
  EXPECT_EQ(fileRows("path = '/F5-deep'"), 0);
  const int64_t f6Rows = fileRows("starts_with(path, '/F6-')");
  EXPECT_EQ(f6Rows + fileLogged("/F6-"), 1);
  EXPECT_EQ(fileRows("path = '/F6-' || repeat('x', " + std::to_string(kTenMB) + ")"), f6Rows);
  std::cerr << "[ value ] F6 (10 MB path) " << (f6Rows ? "stored verbatim" : "failed visibly") << "\n";
  EXPECT_EQ(fileRows("path = '/F7-beyond' AND file_size = 0"), 1);
  EXPECT_EQ(fileLogged("/F7-"), 0);
  EXPECT_EQ(std::count(o.replaced.begin(), o.replaced.end(), "sonarr|EpisodeFiles|Size|not an integer|1"), 1)
      << joined(o.replaced);
  EXPECT_EQ(fileRows("path = '/F8-dup' AND quality = '{\"q\": 2}'::jsonb"), 1);

  EXPECT_EQ(o.report.Errors, testmig::countedErrorLines(o.log)) << joined(errorLines(o.log));
  EXPECT_EQ(o.report.Errors, failed + 3 + fileLogged("/F6-"));
  EXPECT_EQ(o.report.Movies.Imported, 1);
}

TEST(FaultSource, HostileProfileAndIndexerJSONNeitherCrashesNorAlters) {
  REQUIRE_TARGET(t);
  SqliteFixture files;
  // Profiles: one nested 100 000 deep, one with duplicate and case-variant
  // keys (the later key wins, matched without regard to case), one plain.
  const std::string dupItems =
      "[{\"quality\": {\"id\": 1, \"name\": \"First\", \"NAME\": \"Second\"}, \"allowed\": false, \"ALLOWED\": true}]";
  const std::string sonarr = files.make(
      "sonarr.db", testmig::sonarrSchema() +
                       "INSERT INTO QualityProfiles (Id, Name, Items, Cutoff) VALUES"
                       " (1, 'deep', " + sqlText(deepItems(kDeep)) + ", 1),"
                       " (2, 'deep-array', " + sqlText(nested('[', ']', kDeep)) + ", 1),"
                       " (3, 'dup', " + sqlText(dupItems) + ", 1),"
                       " (4, 'plain', " + sqlText(testmig::allowedItems({"HDTV-720p"})) + ", 1);\n"
                       "INSERT INTO Blocklist (Id, SeriesTitle, SourceTitle, Quality, Size, Protocol) VALUES"
                       " (1, 'deep-quality', 'x', " + sqlText(nested('[', ']', kDeep)) + ", 1, 1),"
                       " (2, 'plain', 'y', '{}', 1, 1);\n");
  const std::string prowlarr = files.make(
      "prowlarr.db",
      "CREATE TABLE Indexers (Id INTEGER PRIMARY KEY, Name TEXT, Implementation TEXT, Settings TEXT, Enable INTEGER,"
      " Priority INTEGER);\n"
      "INSERT INTO Indexers VALUES"
      " (1, 'deep', 'Torznab', " + sqlText("{\"url\": \"https://deep.example\", \"x\": " + nested('[', ']', kDeep) + "}") + ", 1, 1),"
      " (2, 'dup', 'Torznab', " + sqlText("{\"url\": \"https://first.example\", \"URL\": \"https://case.example\","
                                          " \"url\": \"https://last.example\", \"apiKey\": \"k1\", \"apikey\": \"k2\"}") + ", 1, 2),"
      " (3, 'prio-max', 'Torznab', '{\"url\": \"https://p.example\"}', 1, 9223372036854775807),"
      " (4, 'prio-beyond', 'Torznab', '{\"url\": \"https://b.example\"}', 1, 9223372036854775808),"
      " (5, 'plain', 'Torznab', '{\"url\": \"https://plain.example\"}', 1, 3);\n");
  const auto o = runImport(t, sources(sonarr, "", prowlarr));

  // Profiles: the deep ones are refused as a whole (no allowed quality, no
  // row, by the decoding rules), the others land as decoded.
  EXPECT_EQ(rowsText(t, "SELECT name || '|' || cutoff_quality::text || '|' || allowed_qualities::text"
                            " FROM quality_profiles ORDER BY name"),
            "dup|\"Second\"|[\"Second\"]\nplain|\"HDTV-720p\"|[\"HDTV-720p\"]\n");
  EXPECT_EQ(o.report.Profiles.Imported, 2);
  // Blocklist: the deep quality fails visibly (logged, not counted), the other lands.
  int64_t blockFailed = 0;
  for (const auto& l : o.log) blockFailed += l.starts_with("ERROR failed to import blocklist entry title=deep-quality ");
  EXPECT_EQ(blockFailed, 1);
  EXPECT_EQ(t.count("SELECT count(*) FROM blocklist"), 1);
  // Indexers: nested settings are refused (counted skipped), duplicates keep
  // the later "url" and the exact "apiKey", the priority beyond the column
  // fails visibly and is counted, the one beyond 64 bits lands with its
  // priority's default, 0, counted as replaced.
  EXPECT_EQ(rowsText(t, "SELECT name || '|' || url || '|' || coalesce(api_key, '-') || '|' || priority"
                            " FROM indexers ORDER BY name"),
            "dup|https://last.example|k1|2\nplain|https://plain.example|-|3\nprio-beyond|https://b.example|-|0\n");
  EXPECT_EQ(o.report.Indexers.Imported, 3);
  EXPECT_EQ(std::count(o.replaced.begin(), o.replaced.end(), "prowlarr|Indexers|Priority|not an integer|1"), 1)
      << joined(o.replaced);
  EXPECT_EQ(o.report.Indexers.Skipped, 1);
  int64_t prioFailed = 0;
  for (const auto& l : o.log) prioFailed += l.starts_with("ERROR failed to import indexer name=prio-max ");
  EXPECT_EQ(prioFailed, 1);
  EXPECT_EQ(o.report.Errors, 1) << joined(errorLines(o.log));
  EXPECT_EQ(o.report.Errors, testmig::countedErrorLines(o.log));
}

}  // namespace

// One application's database given for another's option: the source fails
// with one counted ERROR that says what the file seems to be, and nothing
// of it (profiles, folders, tags, media, indexers) is written.
TEST(FaultSource, WrongApplicationsFileWritesNothing) {
  REQUIRE_PG();
  SqliteFixture files;
  const std::string supporting =
      "INSERT INTO QualityProfiles (Id, Name, Items, Cutoff) VALUES (1, 'HD', " +
      testmig::sqlText(testmig::allowedItems({"HDTV-720p"}, 4)) +
      ", 4);\nINSERT INTO RootFolders (Id, Path) VALUES (1, '/media');\nINSERT INTO Tags (Id, Label) VALUES (1, 'kids');\n";
  const std::string radarr =
      files.make("radarr.db", testmig::radarrSchema() + supporting +
                                  "INSERT INTO Movies (Id, TmdbId, Title, Monitored, HasFile) VALUES (1, 11, 'M', 1, 0);\n");
  const std::string sonarr =
      files.make("sonarr.db", testmig::sonarrSchema() + supporting +
                                  "INSERT INTO Series (Id, TvdbId, Title, Monitored) VALUES (1, 101, 'S', 1);\n");
  struct Case {
    std::string option;
    std::string path;
    std::string error;
  };
  const std::string advice = "; give each option its own application's database";
  const Case cases[] = {
      {"sonarr", radarr,
       "failed to import sonarr error=\"check sonarr db: the file has Movies and no Series: it seems to be a Radarr "
       "database, not a Sonarr one" + advice + "\""},
      {"radarr", sonarr,
       "failed to import radarr error=\"check radarr db: the file has Series and no Movies: it seems to be a Sonarr "
       "database, not a Radarr one" + advice + "\""},
      {"lidarr", radarr,
       "failed to import lidarr error=\"check lidarr db: the file has Movies and no Artists: it seems to be a Radarr "
       "database, not a Lidarr one" + advice + "\""},
      {"readarr", sonarr,
       "failed to import readarr error=\"check readarr db: the file has Series and no Books: it seems to be a Sonarr "
       "database, not a Readarr one" + advice + "\""},
      {"prowlarr", radarr,
       "failed to import prowlarr error=\"check prowlarr db: the file has Movies: it seems to be a Radarr database, "
       "not a Prowlarr one" + advice + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    testmig::Target t;
    ASSERT_TRUE(t.ok());
    const auto o = runImport(t, testmig::sourcesFor(c.option, c.path));
    const Lines errs = errorLines(o.log);
    ASSERT_EQ(errs.size(), 1u) << joined(errs);
    EXPECT_EQ(errs[0], "ERROR " + c.error);
    EXPECT_EQ(o.report.Errors, 1);
    for (const char* table : {"quality_profiles", "root_folders", "tags", "media", "media_files", "indexers"})
      EXPECT_EQ(t.count(std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
}

namespace {

// The application's side of a source file, writing while the import reads.
void writeAsTheApplication(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

}  // namespace

TEST(FaultSource, SourceChangedWhileItsFilesAreReadFailsAtTheNextChunkAndKeepsWhatWasStored) {
  REQUIRE_TARGET(t);
  SqliteFixture files;
  // A WAL file with nothing beside it: read without locks, and checked for
  // a change after every chunk.
  const std::string sonarr =
      files.make("sonarr.db", "PRAGMA journal_mode=WAL;\n" + sonarrWithManyFiles() +
                                  "INSERT INTO Blocklist (Id, SeriesTitle, SourceTitle) VALUES (1, 'S1', 'S1.x');\n");
  ASSERT_EQ(files.list(), (Lines{"sonarr.db"}));
  const std::string radarr = goodRadarr(files);

  testmig::LogCapture capture;
  auto m = t.migrator(sources(sonarr, radarr));
  m.setReadChunkRows(100);
  m.setBatchSize(50);
  // The application starts while the third chunk is being stored, and
  // writes its changes back into the file.
  m.setBeforeFile("episode files", 250, [&] {
    writeAsTheApplication(sonarr, "INSERT INTO Series (Id, TvdbId, Title, Monitored) VALUES (4, 104, 'S4', 1);"
                                  "PRAGMA wal_checkpoint(TRUNCATE);");
  });
  const Report report = m.Run(Context::background());
  const Lines log = capture.lines();

  const Lines errs = errorLines(log);
  ASSERT_EQ(errs.size(), 1u) << joined(errs);
  EXPECT_EQ(errs[0], "ERROR failed to read episode files error=\"query episode files: the file changed while it was "
                     "read (its application is running): stop the application, then run again\"");
  EXPECT_EQ(report.Errors, 1);
  // The three chunks read before the change are stored and counted, and
  // nothing after them; the blocklist that follows is not read.
  EXPECT_EQ(t.count("SELECT count(*) FROM media_files WHERE media_type = 'series'"), 300);
  EXPECT_EQ(report.Files.Imported, 300 + 1);
  EXPECT_EQ(report.Blocklist.Imported, 0);
  EXPECT_EQ(report.Series.Imported, 3);
  // The source that follows is imported whole.
  EXPECT_EQ(report.Movies.Imported, 1);
  EXPECT_EQ(t.count("SELECT count(*) FROM media_files WHERE media_type = 'movie'"), 1);
}
