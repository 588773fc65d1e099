// Sources on PostgreSQL: the generated library written both as SQLite files
// and as databases in the applications' PostgreSQL layout (gen_sources
// -postgres) reads as the same records, imports as the same target rows,
// report and log lines; the source is read in one snapshot, a table the
// source's role may not read fails that source alone, and the user name and
// password of a source URL show nowhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "migrate_support.hpp"
#include "pg_source_support.hpp"
#include "pg_support.hpp"
#include "proc_support.hpp"
#include "source/backend_postgres.hpp"
#include "source/locate.hpp"
#include "source_forms.hpp"
#include "sqlite_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using orvel::source::ArrReader;

// Every read operation of a reader as text: its records and the rows it
// left out, or that it failed (the engines word their errors each their
// own way).
template <class T>
std::string shownRead(ArrReader& r, orvel::Result<std::vector<T>> read) {
  if (!read) return "error";
  std::string text = "dropped " + std::to_string(r.droppedByLastRead()) + "\n";
  for (const T& record : *read) text += testmig::show(record) + "\n";
  return text;
}

std::vector<std::pair<std::string, std::string>> everyRead(ArrReader& r) {
  auto names = r.TableNames();
  std::string tables = names ? "" : "error: " + names.error().message;
  if (names) {
    std::sort(names->begin(), names->end());
    for (const auto& n : *names) {
      if (!n.starts_with("sqlite_")) tables += n + " ";  // SQLite's own
    }
  }
  return {
      {"tables", tables},
      {"series", shownRead(r, r.ReadSonarrSeries())},
      {"episode files", shownRead(r, r.ReadEpisodeFiles())},
      {"movies", shownRead(r, r.ReadRadarrMovies())},
      {"movie files", shownRead(r, r.ReadMovieFiles())},
      {"artists", shownRead(r, r.ReadLidarrArtists())},
      {"albums", shownRead(r, r.ReadLidarrAlbums())},
      {"track files", shownRead(r, r.ReadTrackFiles())},
      {"books", shownRead(r, r.ReadReadarrBooks())},
      {"book files", shownRead(r, r.ReadBookFiles())},
      {"indexers", shownRead(r, r.ReadProwlarrIndexers())},
      {"profiles", shownRead(r, r.ReadQualityProfiles())},
      {"root folders", shownRead(r, r.ReadRootFolders())},
      {"tags", shownRead(r, r.ReadTags())},
      {"blocklist", shownRead(r, r.ReadBlocklist())},
      {"movie tags", shownRead(r, r.ReadMovieTags())},
      {"blocklist table", r.tableRead("Blocklist")},
  };
}

// The messages of a failed read, with the source's own name taken out.
std::string withoutSource(std::string text, const std::string& path, const std::string& shown) {
  for (const std::string& s : {path, shown}) {
    for (size_t at = text.find(s); at != std::string::npos; at = text.find(s)) text.replace(at, s.size(), "<source>");
  }
  return text;
}

class PostgresSource : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PG();
    lib_.emplace(dir_.dir(), "3");
    ASSERT_TRUE(lib_->ok()) << lib_->error();
  }
  testmig::PgLibrary& lib() { return *lib_; }
  const std::string& dir() { return dir_.dir(); }

  // A role that may log in and read every table of the source but `hidden`.
  std::string roleReadingAllBut(const std::string& source, const std::string& role, const std::string& hidden) {
    testpg::tryExec(testpg::serverURL(), "DROP ROLE IF EXISTS " + role);
    testpg::query(testpg::serverURL(), "CREATE ROLE " + role + " LOGIN");
    testpg::query(lib().url(source), "GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + role);
    testpg::query(lib().url(source), "REVOKE SELECT ON \"" + hidden + "\" FROM " + role);
    std::string url = lib().url(source);
    return url.replace(url.find("postgres@"), 9, role + "@");
  }

 private:
  testsqlite::SqliteFixture dir_;
  std::optional<testmig::PgLibrary> lib_;
};

TEST_F(PostgresSource, EveryReadGivesTheRecordsOfTheSqliteFile) {
  const std::vector<std::string> sources = {"sonarr", "sonarr-anime", "radarr", "radarr-anime",
                                            "lidarr", "readarr",      "prowlarr"};
  for (const std::string& source : sources) {
    const std::string file = dir() + "/" + source + ".db";
    OPEN_READER(sqlite, file);
    OPEN_READER(pg, lib().url(source));
    EXPECT_TRUE(pg.isAppDatabase()) << source;
    const auto want = everyRead(sqlite);
    const auto got = everyRead(pg);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(withoutSource(got[i].second, lib().url(source), orvel::source::shownSource(lib().url(source))),
                withoutSource(want[i].second, file, file))
          << source << ": " << want[i].first;
    }
  }
}

// Scale 3 has 4 500 episode files: more than one batch of the server cursor,
// and more than the reader keeps in memory for the second pass.
TEST_F(PostgresSource, ChunksComeFromOneCursorAndAddUpToTheWholeRead) {
  OPEN_READER(pg, lib().url("sonarr"));
  auto whole = pg.ReadEpisodeFiles();
  ASSERT_TRUE(whole);
  ASSERT_GT(whole->size(), 4096u);
  auto rows = pg.StreamEpisodeFiles(700);
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_EQ(rows->total(), whole->size());
  std::vector<std::string> streamed;
  for (;;) {
    auto chunk = rows->next();
    ASSERT_TRUE(chunk) << chunk.error().message;
    if (chunk->empty()) break;
    EXPECT_LE(chunk->size(), 700u);
    for (const auto& f : *chunk) streamed.push_back(testmig::show(f));
  }
  ASSERT_EQ(streamed.size(), whole->size());
  for (size_t i = 0; i < streamed.size(); ++i) ASSERT_EQ(streamed[i], testmig::show((*whole)[i])) << i;
}

// The statements of one connection, each read by its own cursor: the rows
// of each come whole and in order however their reads alternate (another
// statement may run while a cursor's rows are still coming, the first one
// not handed out yet included), and a rewind gives them again, more of them
// than the reader keeps in memory; a statement that fails, at once or
// after some rows, fails its own reads with the server's error and leaves
// the snapshot usable for the statements after it.
TEST_F(PostgresSource, StatementsOfOneConnectionInterleaveAndAFailedOneLeavesTheSnapshotUsable) {
  auto db = orvel::source::OpenPostgresBackend(lib().url("sonarr"), "sonarr");
  ASSERT_TRUE(db) << db.error().message;
  constexpr int kRows = 3000;  // some 1.8 MB: more than the reader keeps in memory
  const std::string big = "SELECT g, repeat(md5(g::text), 19) FROM generate_series(1, " + std::to_string(kRows) + ") g";
  auto rowText = [](orvel::source::RowCursor& c) {
    return std::to_string(c.at(0).integer) + " " + std::string(c.at(1).text.substr(0, 8));
  };
  auto wantRow = [&](int i) {
    auto r = testpg::query(testpg::serverURL(), "SELECT " + std::to_string(i) + " || ' ' || left(md5('" +
                                                    std::to_string(i) + "'), 8)");
    return *r.at(0).at(0);
  };
  const std::string want1 = wantRow(1), want2 = wantRow(2), want1500 = wantRow(1500), want1501 = wantRow(1501);
  // Reads every row left of c: their count, and that each is the next.
  auto readRest = [&](orvel::source::RowCursor& c, int from) {
    int i = from;
    for (;;) {
      auto more = c.next();
      EXPECT_TRUE(more) << more.error().message;
      if (!more || !*more) break;
      EXPECT_EQ(c.at(0).integer, i) << "row " << i;
      EXPECT_EQ(c.at(1).text.size(), 19u * 32u) << "row " << i;
      ++i;
    }
    return i - from;
  };
  auto small = [&]() {
    auto c = (*db)->query("SELECT 7, 'seven'");
    EXPECT_TRUE(c) << c.error().message;
    if (!c) return std::string("error");
    auto more = (*c)->next();
    EXPECT_TRUE(more && *more);
    return rowText(**c);
  };

  // Another statement before the first row is handed out.
  auto a = (*db)->query(big);
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ((*a)->columns(), 2);
  EXPECT_EQ(small(), "7 seven");
  ASSERT_TRUE((*a)->next().value_or(false));
  EXPECT_EQ(rowText(**a), want1);
  ASSERT_TRUE((*a)->next().value_or(false));
  EXPECT_EQ(rowText(**a), want2);
  EXPECT_EQ(readRest(**a, 3), kRows - 2);

  // Another statement in the middle: the current row stays readable.
  auto b = (*db)->query(big);
  ASSERT_TRUE(b) << b.error().message;
  for (int i = 1; i <= 1500; ++i) ASSERT_TRUE((*b)->next().value_or(false)) << i;
  EXPECT_EQ(small(), "7 seven");
  EXPECT_EQ(rowText(**b), want1500);
  ASSERT_TRUE((*b)->next().value_or(false));
  EXPECT_EQ(rowText(**b), want1501);
  EXPECT_EQ(readRest(**b, 1502), kRows - 1501);

  // Both rewound, their second passes alternating with each other.
  ASSERT_TRUE((*a)->rewind());
  ASSERT_TRUE((*b)->rewind());
  for (int i = 1; i <= kRows; ++i) {
    ASSERT_TRUE((*a)->next().value_or(false)) << i;
    ASSERT_EQ((*a)->at(0).integer, i);
    ASSERT_TRUE((*b)->next().value_or(false)) << i;
    ASSERT_EQ((*b)->at(0).integer, i);
  }
  EXPECT_FALSE((*a)->next().value_or(true));
  EXPECT_FALSE((*b)->next().value_or(true));

  // A statement that fails at once, and one that fails after 2 000 rows,
  // cut by another statement before it gets there.
  auto missing = (*db)->query(R"(SELECT "NoSuchColumn" FROM "Series")");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("NoSuchColumn"), std::string::npos) << missing.error().message;
  EXPECT_EQ(small(), "7 seven");
  auto failing = (*db)->query("SELECT g, 1 / (2001 - g) FROM generate_series(1, 5000) g");
  ASSERT_TRUE(failing) << failing.error().message;
  for (int i = 1; i <= 10; ++i) ASSERT_TRUE((*failing)->next().value_or(false)) << i;
  EXPECT_EQ(small(), "7 seven");
  int rows = 10;
  orvel::Result<bool> more = true;
  while ((more = (*failing)->next()) && *more) ++rows;
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error().message, "division by zero");
  EXPECT_LE(rows, 2000);
  EXPECT_EQ(small(), "7 seven");
  auto again = (*db)->query(big);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(readRest(**again, 1), kRows);
}

// One statement gives a whole table (and, where its rows cannot be kept,
// lasts through the import of that table): a source server whose
// statement_timeout is shorter ends no read.
TEST_F(PostgresSource, TheSourceServersStatementTimeoutEndsNoRead) {
  const std::string url = lib().url("sonarr");
  const std::string name = *testpg::query(url, "SELECT current_database()").at(0).at(0);
  ASSERT_EQ(testpg::tryExec(testpg::serverURL(), "ALTER DATABASE \"" + name + "\" SET statement_timeout = '100ms'"), "");
  auto db = orvel::source::OpenPostgresBackend(url, "sonarr");
  ASSERT_TRUE(db) << db.error().message;
  auto slow = (*db)->query("SELECT 1 FROM pg_sleep(0.3)");
  ASSERT_TRUE(slow) << slow.error().message;
  auto more = (*slow)->next();
  ASSERT_TRUE(more) << more.error().message;
  EXPECT_TRUE(*more);
}

// The rows a read keeps for its second pass go to $TMPDIR once they are
// more than it keeps in memory: where no file can be made there, the read
// runs its statement again for the second pass and gives the same records.
TEST_F(PostgresSource, AReadWhoseRowsCannotBeKeptInTheTemporaryFolderRunsItsStatementAgain) {
  OPEN_READER(pg, lib().url("sonarr"));
  auto want = pg.ReadEpisodeFiles();  // 4 500 rows, some 1.3 MB
  ASSERT_TRUE(want) << want.error().message;
  const char* was = std::getenv("TMPDIR");
  const std::string saved = was != nullptr ? was : "";
  ::setenv("TMPDIR", (dir() + "/no-such-folder").c_str(), 1);
  auto files = pg.ReadEpisodeFiles();
  // Rows still coming when another statement runs, in chunks.
  auto rows = pg.StreamEpisodeFiles(1000);
  std::vector<std::string> streamed;
  if (rows) {
    for (;;) {
      auto chunk = rows->next();
      ASSERT_TRUE(chunk) << chunk.error().message;
      if (chunk->empty()) break;
      for (const auto& f : *chunk) streamed.push_back(testmig::show(f));
      ASSERT_TRUE(pg.ReadTags());
    }
  }
  if (was != nullptr) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
  ASSERT_TRUE(files) << files.error().message;
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(files->size(), want->size());
  ASSERT_EQ(streamed.size(), want->size());
  for (size_t i = 0; i < want->size(); ++i) {
    ASSERT_EQ(testmig::show((*files)[i]), testmig::show((*want)[i])) << i;
    ASSERT_EQ(streamed[i], testmig::show((*want)[i])) << i;
  }
}

// The application goes on writing while the tool reads: the reader sees the
// database as it was when it opened, on a read-only connection of its own
// that ends with the reader.
TEST_F(PostgresSource, ReadsOneSnapshotOnAReadOnlyConnectionOfItsOwn) {
  const std::string url = lib().url("sonarr");
  const std::string series = "SELECT count(*) FROM \"Series\"";
  const size_t before = std::stoul(*testpg::query(url, series).at(0).at(0));
  const std::string sessions =
      "SELECT state, backend_xmin IS NOT NULL FROM pg_stat_activity WHERE application_name = 'migrate' AND datname = '" +
      url.substr(url.rfind('/') + 1, url.find('?') - url.rfind('/') - 1) + "'";
  {
    OPEN_READER(pg, url);
    testpg::query(url, "INSERT INTO \"Series\" SELECT \"Id\" + 100000, \"TvdbId\" + 100000, \"TvRageId\", \"TvMazeId\", "
                       "\"ImdbId\", \"Title\" || ' II', \"TitleSlug\" || '-ii', \"CleanTitle\", \"SortTitle\", \"Status\", "
                       "\"Overview\", \"Images\", \"Path\" || ' II', \"Monitored\", \"SeasonFolder\", \"Runtime\", "
                       "\"SeriesType\", \"Network\", \"Certification\", \"Year\", \"QualityProfileId\", \"Tags\", \"Added\", "
                       "\"LastInfoSync\", \"FirstAired\" FROM \"Series\" WHERE \"Id\" = 1");
    auto read = pg.ReadSonarrSeries();
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->size(), before);
    EXPECT_EQ(testpg::query(url, sessions), (testpg::Rows{{"idle in transaction", "t"}}));
    EXPECT_EQ(*testpg::query(url, series).at(0).at(0), std::to_string(before + 1));
  }
  EXPECT_TRUE(testpg::query(url, sessions).empty());
  OPEN_READER(after, url);
  auto read = after.ReadSonarrSeries();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), before + 1);
}

// The snapshot's session idles between two reads for as long as the import
// writes what the first one gave: a source server that ends idle sessions,
// or sessions idle inside a transaction, ends neither the session nor the
// reads after it.
TEST_F(PostgresSource, IdleTimeoutsOfTheSourcesServerEndNoRead) {
  const std::string url = lib().url("sonarr");
  const std::string name = *testpg::query(url, "SELECT current_database()").at(0).at(0);
  for (const char* setting : {"idle_in_transaction_session_timeout", "idle_session_timeout"})
    ASSERT_EQ(testpg::tryExec(testpg::serverURL(), "ALTER DATABASE \"" + name + "\" SET " + setting + " = '100ms'"), "");
  OPEN_READER(pg, url);
  auto tags = pg.ReadTags();
  ASSERT_TRUE(tags) << tags.error().message;
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  auto series = pg.ReadSonarrSeries();
  ASSERT_TRUE(series) << series.error().message;
  EXPECT_FALSE(series->empty());
}

TEST_F(PostgresSource, ATableTheRoleMayNotReadFailsThatSourceAndTheOthersAreImported) {
  const std::string sonarr = roleReadingAllBut("sonarr", "w25_no_series", "Series");
  {
    OPEN_READER(pg, sonarr);
    auto tags = pg.ReadTags();
    EXPECT_TRUE(tags) << tags.error().message;
    auto series = pg.ReadSonarrSeries();
    ASSERT_FALSE(series);
    EXPECT_EQ(series.error().message,
              "query sonarr series: permission denied for table Series: the source's role may not read it; grant it "
              "SELECT on the application's tables");
  }
  testmig::Target t;
  ASSERT_TRUE(t.ok());
  testmig::LogCapture log;
  orvel::migrate::ArrSources sources;
  sources.Sonarr = sonarr;
  sources.Radarr = lib().url("radarr");
  auto m = t.migrator(sources);
  const auto& report = m.Run(orvel::Context());
  EXPECT_EQ(report.Errors, 1);
  EXPECT_EQ(report.Series.Imported, 0);
  EXPECT_GT(report.Movies.Imported, 0);
  const auto errors = log.starting("ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("permission denied for table Series"), std::string::npos) << errors[0];
  testpg::tryExec(lib().url("sonarr"), "REVOKE ALL ON ALL TABLES IN SCHEMA public FROM w25_no_series");
  testpg::tryExec(testpg::serverURL(), "DROP ROLE IF EXISTS w25_no_series");
}

// Another application's database fails as a wrong file does.
TEST_F(PostgresSource, AnotherApplicationsDatabaseFailsAsAWrongFileDoes) {
  testmig::Target t;
  ASSERT_TRUE(t.ok());
  testmig::LogCapture log;
  orvel::migrate::ArrSources sources;
  sources.Sonarr = lib().url("radarr");
  auto m = t.migrator(sources);
  EXPECT_EQ(m.Run(orvel::Context()).Errors, 1);
  const auto errors = log.starting("ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("it seems to be a Radarr database, not a Sonarr one"), std::string::npos) << errors[0];
  EXPECT_EQ(t.count("SELECT count(*) FROM media"), 0);
}

// The same library from SQLite files and from PostgreSQL databases: the
// same target rows, report and INFO-and-above log lines, the sources'
// names aside.
TEST_F(PostgresSource, ImportsAsTheSqliteFilesDo) {
  struct Run {
    std::string report;
    std::vector<std::string> log;
    std::vector<std::string> rows;
  };
  auto importFrom = [&](const orvel::migrate::ArrSources& s) {
    Run run;
    testmig::Target t;
    EXPECT_TRUE(t.ok());
    auto o = testproc::run(testproc::migrateBinary(),
                           {"-database-url", t.pg().url(), "-sonarr", s.Sonarr, "-sonarr-anime", s.SonarrAnime, "-radarr",
                            s.Radarr, "-radarr-anime", s.RadarrAnime, "-lidarr", s.Lidarr, "-readarr", s.Readarr,
                            "-prowlarr", s.Prowlarr});
    EXPECT_EQ(o.status, 0) << o.err;
    run.report = o.out;
    for (std::string line : testproc::logBodies(o.err)) {
      if (line.starts_with("DEBUG")) continue;
      for (const std::string& name : {std::string("sonarr-anime"), std::string("radarr-anime"), std::string("sonarr"),
                                      std::string("radarr"), std::string("lidarr"), std::string("readarr"),
                                      std::string("prowlarr")}) {
        const std::string shown = orvel::source::shownSource(lib().url(name));
        // The log quotes a value that holds '=' or blanks.
        for (const std::string& path : {dir() + "/" + name + ".db", "\"" + shown + "\"", shown}) {
          for (size_t at = line.find(path); at != std::string::npos; at = line.find(path))
            line.replace(at, path.size(), "<" + name + ">");
        }
      }
      run.log.push_back(line);
    }
    run.rows = testmig::targetRows(t);
    return run;
  };
  const Run files = importFrom(lib().files());
  const Run databases = importFrom(lib().databases());
  EXPECT_EQ(databases.report, files.report);
  EXPECT_NE(files.report.find("Errors:       0\n"), std::string::npos) << files.report;
  EXPECT_EQ(databases.log, files.log);
  EXPECT_EQ(databases.rows.size(), files.rows.size());
  EXPECT_TRUE(databases.rows == files.rows);
  EXPECT_GT(files.rows.size(), 10000u);
}

// A password (and user name) in a source URL shows in no log line, message
// or report; the start line names the database without them.
TEST_F(PostgresSource, UserAndPasswordOfASourceURLShowNowhere) {
  testpg::tryExec(testpg::serverURL(), "DROP ROLE IF EXISTS w25_reader_zq");
  testpg::query(testpg::serverURL(), "CREATE ROLE w25_reader_zq LOGIN PASSWORD 'Pw9xTopSecret'");
  testpg::query(lib().url("sonarr"), "GRANT SELECT ON ALL TABLES IN SCHEMA public TO w25_reader_zq");
  std::string good = lib().url("sonarr");
  good.replace(good.find("postgres@"), 9, "w25_reader_zq:Pw9xTopSecret@");
  std::string unreachable = "postgresql://w25_reader_zq:Pw9xTopSecret@127.0.0.1:1/radarr-main?connect_timeout=2";
  std::string missing = lib().url("nothing");
  missing.replace(missing.find("postgres@"), 9, "w25_reader_zq:Pw9xTopSecret@");
  testmig::Target t;
  ASSERT_TRUE(t.ok());
  const std::string json = dir() + "/report.json";
  auto o = testproc::run(testproc::migrateBinary(), {"-database-url", t.pg().url(), "-sonarr", good, "-radarr",
                                                     unreachable, "-lidarr", missing, "-report-json", json});
  EXPECT_EQ(o.status, 0) << o.err;
  std::ifstream in(json);
  std::stringstream report;
  report << in.rdbuf();
  EXPECT_FALSE(report.str().empty());
  for (const std::string& text : {o.out, o.err, report.str()}) {
    EXPECT_EQ(text.find("Pw9xTopSecret"), std::string::npos) << text;
    EXPECT_EQ(text.find("w25_reader_zq"), std::string::npos) << text;
  }
  const std::string shown = orvel::source::shownSource(good);
  EXPECT_NE(o.err.find("INFO importing sonarr series path=\"" + shown + "\"\n"), std::string::npos) << o.err;
  EXPECT_EQ(shown.find("@"), std::string::npos) << shown;
  EXPECT_NE(o.out.find("Errors:       2"), std::string::npos) << o.out;
  EXPECT_NE(o.err.find("connect postgres " + orvel::source::shownSource(unreachable) + ": "), std::string::npos) << o.err;
  testpg::tryExec(lib().url("sonarr"), "REVOKE ALL ON ALL TABLES IN SCHEMA public FROM w25_reader_zq");
  testpg::tryExec(testpg::serverURL(), "DROP ROLE IF EXISTS w25_reader_zq");
}

// A data folder whose config.xml names a PostgreSQL host is read from the
// main database it names, with the user and password it gives, which show
// nowhere; the import is the SQLite file's.
TEST_F(PostgresSource, ADataFolderThatNamesItsPostgresDatabaseImportsAsItsFileDoes) {
  const std::string server = testpg::serverURL();  // postgres://postgres@HOST:PORT/postgres?...
  const size_t at = server.find('@'), colon = server.find(':', at), slash = server.find('/', colon);
  const std::string host = server.substr(at + 1, colon - at - 1), port = server.substr(colon + 1, slash - colon - 1);
  const std::string url = lib().url("radarr");
  const std::string db = url.substr(url.rfind('/') + 1, url.find('?') - url.rfind('/') - 1);
  const std::string folder = dir() + "/radarr-data";
  testforms::makeDataFolder(folder, "radarr", "",
                            testforms::configXml("radarr", testforms::postgresElements(host, port, "postgres",
                                                                                       "Fz7SecretPw", db)));
  auto importFrom = [&](const std::string& radarr, std::vector<std::string>& lines) {
    testmig::Target t;
    EXPECT_TRUE(t.ok());
    testmig::LogCapture log;
    orvel::migrate::ArrSources sources;
    sources.Radarr = radarr;
    auto m = t.migrator(sources);
    const std::string report = m.Run(orvel::Context()).String();
    lines = log.lines();
    return std::make_pair(report, testmig::targetRows(t));
  };
  std::vector<std::string> fromFolder, fromFile;
  const auto folderRun = importFrom(folder, fromFolder);
  const auto fileRun = importFrom(dir() + "/radarr.db", fromFile);
  EXPECT_EQ(folderRun.first, fileRun.first);
  EXPECT_NE(fileRun.first.find("Errors:       0\n"), std::string::npos) << fileRun.first;
  EXPECT_TRUE(folderRun.second == fileRun.second);
  EXPECT_EQ(fromFolder.size(), fromFile.size());
  for (const std::string& line : fromFolder) EXPECT_EQ(line.find("Fz7SecretPw"), std::string::npos) << line;
}

}  // namespace
