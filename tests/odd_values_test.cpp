// Odd values in a source: what of a row is kept and what is left out, and
// how each is counted. Sources in the applications' own layouts, altered
// here; whole imports into a real, migrated target.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "migrate_support.hpp"
#include "pg_support.hpp"
#include "proc_support.hpp"
#include "real_fixtures.hpp"
#include "source/backend_sqlite.hpp"
#include "source/rows.hpp"
#include "sqlite_fixture.hpp"

namespace {

using namespace orvel::migrate;
using orvel::Context;
using orvel::source::ArrReader;
using testsqlite::SqliteFixture;

const Context kCtx = Context::background();

// What one import of a source gave: its report, the rows it left out and
// the values it replaced (one text each), its ERROR lines, and the answer
// to a query on the target afterwards.
struct Outcome {
  std::string report;
  std::vector<std::string> leftOut;
  std::vector<std::string> replaced;
  std::vector<std::string> errors;
  std::string stored;
};

void importInto(const std::string& app, const std::string& path, const std::string& query, Outcome& out) {
  REQUIRE_TARGET(target);
  testmig::LogCapture log;
  auto migrator = target.migrator(testmig::sourcesFor(app, path));
  out.report = migrator.Run(kCtx).String();
  for (const LeftOutCount& c : migrator.leftOut().counts())
    out.leftOut.push_back(c.source + "|" + c.kind + "|" + c.reason + "|" + std::to_string(c.count));
  out.replaced = testmig::replacedTexts(migrator);
  out.errors = log.starting("ERROR");
  out.stored = target.scalar(query);
}

}  // namespace

// A file whose record holds neither a path nor a relative path has nowhere
// to be: it is left out as "no path", and its parent keeps its status.
TEST(OddValues, FilesWithoutAPathAreLeftOut) {
  struct Case {
    const char* app;
    const std::string* script;
    const char* alter;
    const char* table;
    int64_t noPath;
    int64_t filesImported;
    const char* parentType;
    const char* parentTitle;
  };
  const Case cases[] = {
      // NULL twice for one series: the second is not "already in the target".
      {"sonarr", &realdb::sonarrV4(),
       "UPDATE EpisodeFiles SET RelativePath = NULL WHERE Id = 1;"
       "INSERT INTO EpisodeFiles (Id, SeriesId, Quality, Size, DateAdded, SeasonNumber, RelativePath, Languages)"
       " VALUES (9, 1, '{}', 1, '2024-03-05 18:30:00Z', 1, NULL, '[]');",
       "EpisodeFiles", 2, 1, "series", "Breaking Bad"},
      {"radarr", &realdb::radarrV5(),
       "UPDATE MovieFiles SET RelativePath = NULL WHERE Id = 1; UPDATE MovieFiles SET RelativePath = '' WHERE Id = 2;",
       "MovieFiles", 2, 0, nullptr, nullptr},  // a movie's status is its own row's
      {"lidarr", &realdb::lidarrV2(), "UPDATE TrackFiles SET Path = '' WHERE Id = 2;", "TrackFiles", 1, 2, "album",
       "Homogenic"},
      {"readarr", &realdb::readarr(), "UPDATE BookFiles SET Path = '' WHERE Id = 2;", "BookFiles", 1, 1, "other",
       "J.K. Rowling - Harry Potter and the Philosopher's Stone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app);
    REQUIRE_TARGET(target);
    SqliteFixture fx;
    const std::string path = fx.make(std::string(c.app) + ".db", *c.script + c.alter);
    testmig::LogCapture log;
    auto migrator = target.migrator(testmig::sourcesFor(c.app, path));
    const Report& r = migrator.Run(kCtx);

    EXPECT_EQ(target.count("SELECT COUNT(*) FROM media_files WHERE path = '' OR file_name IN ('', '.')"), 0);
    EXPECT_EQ(r.Files.Imported, c.filesImported);
    EXPECT_EQ(target.count("SELECT COUNT(*) FROM media_files"), c.filesImported);
    EXPECT_EQ(testmig::leftOutCount(migrator, c.app, c.table, "no path"), c.noPath);
    EXPECT_EQ(testmig::leftOutCount(migrator, c.app, c.table, "already in the target"), 0);
    if (c.parentType) {
      EXPECT_EQ(target.scalar(std::string("SELECT status FROM media WHERE media_type = '") + c.parentType +
                              "' AND title = " + testmig::sqlText(c.parentTitle)),
                "unavailable");
    }
    EXPECT_EQ(r.Errors, 0);
    EXPECT_TRUE(log.starting("ERROR").empty());
  }
}

// Memory that runs out inside one source (a large value under an
// address-space limit) fails that source with one ERROR; the run goes on
// with the next one and ends as a completed run.
TEST(OddValues, AllocationFailureFailsOnlyItsSource) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  REQUIRE_PG();
  testpg::TestDatabase t;
  SqliteFixture fx;
  // One series' images, 50 MB: read, copied and sent, more than the limit holds.
  const std::string sonarr = fx.make(
      "sonarr.db", realdb::sonarrV4() +
                       "UPDATE Series SET Images = '[' || replace(hex(zeroblob(25000000)), '00', '1,') || '1]' WHERE Id = 1;");
  const std::string radarr = fx.make("radarr.db", realdb::radarrV5());
  testproc::Options o;
  o.env["DATABASE_URL"] = std::nullopt;
  o.addressSpaceBytes = 150ul << 20;
  auto run = testproc::run(testproc::migrateBinary(), {"-database-url", t.url(), "-sonarr", sonarr, "-radarr", radarr}, o);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> errors = testproc::errorBodies(run.err);
  ASSERT_EQ(errors.size(), 1u) << run.err;
  EXPECT_TRUE(errors[0].starts_with("ERROR failed to import sonarr error=")) << errors[0];
  EXPECT_NE(errors[0].find("out of memory"), std::string::npos) << errors[0];
  EXPECT_NE(run.out.find("  Movies:       3 imported, 0 deduplicated\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  Errors:       1\n"), std::string::npos) << run.out;
  EXPECT_EQ(t.count("SELECT count(*) FROM media WHERE media_type = 'series'"), 0);
}

// A JSON text the target cannot read, in a column that is not part of what
// identifies the row, takes the column's default: the row is imported, and
// the value counted as replaced by table, column and reason.
TEST(OddValues, InvalidJSONTakesTheColumnsDefault) {
  struct Case {
    const char* app;
    const std::string* script;
    const char* alter;
    const char* kind;
    const char* column;
    const char* stored;  // the query for what was stored instead
    const char* value;
  };
  const Case cases[] = {
      {"sonarr", &realdb::sonarrV4(), "UPDATE Series SET Images = '[{\"coverType\": ' WHERE Id = 1;", "Series", "Images",
       "SELECT images::text FROM media WHERE title = 'Breaking Bad'", "[]"},
      {"sonarr", &realdb::sonarrV4(), "UPDATE EpisodeFiles SET Quality = '{\"quality\": ' WHERE Id = 1;",
       "EpisodeFiles", "Quality", "SELECT quality::text FROM media_files WHERE file_name LIKE '%Pilot.mkv'", "{}"},
      {"radarr", &realdb::radarrV5(), "UPDATE MovieMetadata SET Images = '[' WHERE TmdbId = 603;", "Movies", "Images",
       "SELECT images::text FROM media WHERE title = 'The Matrix'", "[]"},
      {"lidarr", &realdb::lidarrV2(), "UPDATE TrackFiles SET Quality = '{oops' WHERE Id = 1;", "TrackFiles", "Quality",
       "SELECT quality::text FROM media_files WHERE file_name = '01 - Airbag.flac'", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.app) + " " + c.kind);
    REQUIRE_TARGET(target);
    SqliteFixture fx;
    const std::string path = fx.make(std::string(c.app) + ".db", *c.script + c.alter);
    testmig::LogCapture log;
    auto migrator = target.migrator(testmig::sourcesFor(c.app, path));
    const Report& r = migrator.Run(kCtx);
    EXPECT_EQ(r.Errors, 0);
    EXPECT_TRUE(log.starting("ERROR").empty()) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(target.scalar(c.stored), c.value);
    EXPECT_EQ(testmig::replacedTexts(migrator),
              std::vector<std::string>{std::string(c.app) + "|" + c.kind + "|" + c.column + "|invalid json|1"});
  }
}

// A value that does not convert, in a column that neither names the row
// nor says where it belongs, takes the column's default: the source
// imports as it does without it (the same report, nothing more left out),
// the default is stored, and the value is counted as replaced by table,
// column and reason.
TEST(OddValues, BadValueInOneColumnTakesItsDefault) {
  REQUIRE_PG();
  struct Case {
    const char* app;
    const std::string* script;
    const char* alter;
    const char* replaced;  // source|table|column|reason
    const char* stored;    // the query for what was stored
    const char* value;     // its answer for the altered source
  };
  // A media row as year, status, files and tags.
  auto media = [](const char* title) {
    return std::string(
               "SELECT coalesce(year::text, 'no year') || ' ' || status || ' ' || (SELECT count(*) FROM media_files f"
               " WHERE f.media_id = m.id) || ' files ' || (SELECT count(*) FROM media_tags t WHERE t.media_id = m.id)"
               " || ' tags' FROM media m WHERE title = ") +
           testmig::sqlText(title);
  };
  const std::string series = media("Breaking Bad");
  const std::string movie = media("The Matrix");
  const Case cases[] = {
      {"sonarr", &realdb::sonarrV4(), "UPDATE Series SET Year = 'nineteen' WHERE Id = 1;",
       "sonarr|Series|Year|not an integer", series.c_str(), "no year available 1 files 1 tags"},
      {"sonarr", &realdb::sonarrV4(), "UPDATE Series SET Year = 1999.5 WHERE Id = 1;",
       "sonarr|Series|Year|not an integer", series.c_str(), "no year available 1 files 1 tags"},
      {"radarr", &realdb::radarrV5(), "UPDATE MovieMetadata SET Year = 'nineteen' WHERE TmdbId = 603;",
       "radarr|Movies|Year|not an integer", movie.c_str(), "no year available 1 files 1 tags"},
      {"sonarr", &realdb::sonarrV4(), "UPDATE Series SET Runtime = 'long' WHERE Id = 1;",
       "sonarr|Series|Runtime|not an integer", series.c_str(), "2008 available 1 files 1 tags"},
      {"sonarr", &realdb::sonarrV4(), "UPDATE Series SET Tags = '[1,' WHERE Id = 1;", "sonarr|Series|Tags|invalid json",
       series.c_str(), "2008 available 1 files 0 tags"},
      {"sonarr", &realdb::sonarrV4(), "UPDATE Series SET Tags = '{\"hd\": 1}' WHERE Id = 1;",
       "sonarr|Series|Tags|not a tag list", series.c_str(), "2008 available 1 files 0 tags"},
      {"radarr", &realdb::radarrV5(), "UPDATE Movies SET Tags = '{oops' WHERE Id = 1;", "radarr|Movies|Tags|invalid json",
       movie.c_str(), "1999 available 1 files 0 tags"},
      {"sonarr", &realdb::sonarrV4(), "UPDATE EpisodeFiles SET Size = 'big' WHERE Id = 1;",
       "sonarr|EpisodeFiles|Size|not an integer",
       "SELECT coalesce(file_size::text, 'no size') FROM media_files WHERE file_name LIKE '%Pilot.mkv'", "0"},
      {"sonarr", &realdb::sonarrV4(), "UPDATE Blocklist SET Size = 'big' WHERE Id = 1;",
       "sonarr|Blocklist|Size|not an integer",
       "SELECT coalesce(size::text, 'no size') FROM blocklist WHERE source_title LIKE 'Breaking.Bad.%'", "no size"},
      {"prowlarr", &realdb::prowlarr(), "UPDATE Indexers SET Priority = 'high' WHERE Id = 1;",
       "prowlarr|Indexers|Priority|not an integer",
       "SELECT enabled::text || ' ' || priority::text FROM indexers WHERE name = 'NZBgeek'", "true 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.app) + ": " + c.alter);
    SqliteFixture fx;
    Outcome before, after;
    importInto(c.app, fx.make("untouched.db", *c.script), c.stored, before);
    importInto(c.app, fx.make(std::string(c.app) + ".db", *c.script + c.alter), c.stored, after);
    EXPECT_TRUE(after.errors.empty()) << ::testing::PrintToString(after.errors);
    EXPECT_EQ(after.report, before.report);
    EXPECT_EQ(after.leftOut, before.leftOut);
    EXPECT_TRUE(before.replaced.empty()) << ::testing::PrintToString(before.replaced);
    EXPECT_EQ(after.replaced, std::vector<std::string>{std::string(c.replaced) + "|1"});
    EXPECT_EQ(after.stored, c.value);
  }
}

// A value larger than the reader loads (64 MiB) leaves its row out as
// "value too large", before its bytes are copied; the other rows and the
// run go on.
TEST(OddValues, ValueOverTheLimitLeavesItsRowOut) {
  REQUIRE_TARGET(target);
  SqliteFixture fx;
  // 70 000 002 bytes of images for Breaking Bad.
  const std::string path = fx.make(
      "sonarr.db", realdb::sonarrV4() +
                       "UPDATE Series SET Images = '[' || replace(hex(zeroblob(35000000)), '00', '1,') || '1]' WHERE Id = 1;");
  ArrSources sources;
  sources.Sonarr = path;
  testmig::LogCapture log;
  auto migrator = target.migrator(sources);
  const Report& r = migrator.Run(kCtx);
  EXPECT_EQ(r.Errors, 0);
  EXPECT_TRUE(log.starting("ERROR").empty()) << ::testing::PrintToString(log.starting("ERROR"));
  EXPECT_EQ(r.Series.Imported, 2);
  EXPECT_EQ(testmig::leftOutCount(migrator, "sonarr", "Series", "value too large"), 1);
  EXPECT_EQ(testmig::leftOutCount(migrator, "sonarr", "Series", "unreadable value"), 2);  // the fixture's own two
  EXPECT_EQ(testmig::leftOutCount(migrator, "sonarr", "EpisodeFiles", "series not imported"), 2);
  EXPECT_EQ(target.count("SELECT count(*) FROM media WHERE title = 'Breaking Bad'"), 0);
}

// The ids of the records a streamed read hands out, and its count of rows
// with a value too large.
template <class Rows>
std::vector<int64_t> idsOf(orvel::Result<Rows> rows, int64_t& tooLarge) {
  std::vector<int64_t> out;
  if (!rows) {
    ADD_FAILURE() << rows.error().message;
    return out;
  }
  for (;;) {
    auto chunk = rows->next();
    if (!chunk) {
      ADD_FAILURE() << chunk.error().message;
      break;
    }
    if (chunk->empty()) break;
    for (const auto& r : *chunk) out.push_back(r.ID);
  }
  tooLarge = rows->tooLarge();
  return out;
}

// A value over the limit is never loaded, wherever it stands: in the
// row's own table or a joined one, a text or a blob, in rows one after
// another, in the first or the last row. SQLite's own allocations stay far
// below the value while the reader hands out the rows around it, in chunks
// of two (a count of the rows first, then the rows).
TEST(OddValues, ValueOverTheLimitIsNeverLoaded) {
  const std::string text = "hex(zeroblob(33554433))";  // 64 MiB and 2 bytes
  const std::string blob = "zeroblob(67108865)";       // 64 MiB and 1 byte
  using Read = std::vector<int64_t> (*)(ArrReader&, int64_t& tooLarge);
  const Read series = [](ArrReader& r, int64_t& n) { return idsOf(r.StreamSonarrSeries(2), n); };
  const Read movies = [](ArrReader& r, int64_t& n) { return idsOf(r.StreamRadarrMovies(2), n); };
  struct Case {
    const char* name;
    const std::string* script;
    std::string alter;
    Read read;
    std::vector<int64_t> refused;
  };
  const Case cases[] = {
      {"texts in the first two series", &realdb::sonarrV4(),
       "UPDATE Series SET Images = " + text + " WHERE Id IN (1, 2);", series, {1, 2}},
      {"a text in the last series read", &realdb::sonarrV4(), "UPDATE Series SET Overview = " + text + " WHERE Id = 3;",
       series, {3}},
      {"a blob in a joined table", &realdb::radarrV5(), "UPDATE MovieMetadata SET Images = " + blob + " WHERE Id = 2;",
       movies, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SqliteFixture fx;
    std::vector<int64_t> expected;
    int64_t none = -1;
    {
      auto untouched = ArrReader::NewArrReader(fx.make("untouched.db", *c.script));
      ASSERT_TRUE(untouched) << untouched.error().message;
      expected = c.read(*untouched, none);
    }
    ASSERT_EQ(none, 0);
    std::erase_if(expected, [&](int64_t id) { return std::ranges::find(c.refused, id) != c.refused.end(); });
    auto reader = ArrReader::NewArrReader(fx.make("altered.db", *c.script + c.alter));
    ASSERT_TRUE(reader) << reader.error().message;
    sqlite3_memory_highwater(1);
    int64_t tooLarge = 0;
    EXPECT_EQ(c.read(*reader, tooLarge), expected);
    EXPECT_EQ(tooLarge, static_cast<int64_t>(c.refused.size()));
    EXPECT_LT(sqlite3_memory_highwater(0), int64_t{16} << 20);
  }
}

struct Note {
  int64_t Id = 0;
  std::string Body;
};

// A statement goes on past each refused row with the rows that follow it.
// One whose filter itself reads the value over the limit is read again
// with the limit lifted: its rows are the same, the value then loaded and
// left out by its size.
TEST(OddValues, StatementGoesOnPastEveryRefusedRow) {
  SqliteFixture fx;
  const std::string path = fx.make("notes.db",
                                   "CREATE TABLE Notes (Id INTEGER PRIMARY KEY, Body TEXT);"
                                   "INSERT INTO Notes VALUES (1, 'a'), (2, hex(zeroblob(33554433))), (3, 'c'), "
                                   "(4, zeroblob(67108865)), (5, hex(zeroblob(33554433))), (6, 'f');");
  struct Case {
    const char* sql;
    std::vector<int64_t> ids;
    bool loads;  // whether the refused values have to be loaded
  };
  const Case cases[] = {
      {"SELECT Id, Body FROM Notes", {1, 3, 6}, false},
      {"SELECT n.Id, COALESCE(m.Body, '') FROM Notes n LEFT JOIN Notes m ON m.Id = n.Id + 1", {2, 5, 6}, false},
      {"SELECT Id, Body FROM Notes WHERE Body <> 'c'", {1, 6}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    orvel::source::SqliteBackend backend(db);
    sqlite3_memory_highwater(1);
    auto notes = orvel::source::rows::readAll<Note>(&backend, "query notes", c.sql, {&Note::Id, &Note::Body});
    ASSERT_TRUE(notes) << notes.error().message;
    std::vector<int64_t> ids;
    for (const Note& n : *notes) ids.push_back(n.Id);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(orvel::source::rows::lastTooLarge, 6 - static_cast<int64_t>(c.ids.size()) - (c.loads ? 1 : 0));
    if (!c.loads) {
      EXPECT_LT(sqlite3_memory_highwater(0), int64_t{16} << 20);
    }
  }
}

struct Odd {
  int64_t ID = 0;
  int64_t Number = 0;
  std::string Text;
  bool Flag = false;
};

// The ids of the records a source hands out, read in chunks of four after
// its count, which must have said as many, and as many rows left out as
// the reading leaves out.
template <class Record>
std::vector<int64_t> idsAfterCount(orvel::source::rows::Opened<Record> opened) {
  std::vector<int64_t> ids;
  if (!opened) {
    ADD_FAILURE() << opened.error().message;
    return ids;
  }
  auto counted = (*opened)->count();
  if (!counted) {
    ADD_FAILURE() << counted.error().message;
    return ids;
  }
  std::vector<Record> read;
  int64_t dropped = 0;
  for (;;) {
    auto more = (*opened)->read(read, 4, dropped);
    if (!more) {
      ADD_FAILURE() << more.error().message;
      return ids;
    }
    if (!*more) break;
  }
  for (const Record& r : read) ids.push_back(r.ID);
  EXPECT_EQ(counted->records, read.size());
  EXPECT_EQ(counted->dropped, dropped);
  EXPECT_EQ(counted->tooLarge, 0);
  return ids;
}

// The pass that counts a statement's rows (the progress total and the rows
// left out) checks each value without converting it: it agrees with the
// rows the statement then hands out, value by value, a column that gives
// way to its default included.
TEST(OddValues, CountOfRowsAgreesWithTheRowsRead) {
  SqliteFixture fx;
  const std::string path = fx.make(
      "odd.db",
      "CREATE TABLE Odd (Id INTEGER PRIMARY KEY, Number, Text, Flag);"
      "INSERT INTO Odd VALUES (1, 5, 'a', 1), (2, '7', 3, 0), (3, ' 7', 'c', 1), (4, '+8', 2.5, 'true'),"
      "(5, 3.0, x'00', 'F'), (6, 3.5, 'f', 1), (7, NULL, 'g', 1), (8, 9, NULL, 1), (9, 9, 'i', 2),"
      "(10, 9, 'j', 'yes'), (11, 9, 'k', NULL), (12, 9, 'l', 1.0), (13, x'39', 'm', 1), (14, '', 'n', 0),"
      "(15, '9223372036854775807', 'o', 't'), (16, '9223372036854775808', 'p', 'T'), (17, 1e300, 'q', 0),"
      "(18, -0.0, 'r', 'False');");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  orvel::source::SqliteBackend backend(db);
  namespace rows = orvel::source::rows;

  EXPECT_EQ(idsAfterCount(rows::StatementSource<Odd>::prepare(&backend, "query odd",
                                                              "SELECT Id, Number, Text, Flag FROM Odd",
                                                              {&Odd::ID, &Odd::Number, &Odd::Text, &Odd::Flag})),
            (std::vector<int64_t>{1, 2, 4, 5, 15, 18}));
  // A file's size gives way to its default (the flags here), its season
  // does not (the numbers).
  using F = orvel::source::EpisodeFile;
  EXPECT_EQ(idsAfterCount(rows::StatementSource<F>::prepare(
                &backend, "query files", "SELECT Id, 1, Number, Text, 'p', Flag, '{}', '' FROM Odd",
                {&F::ID, &F::SeriesID, &F::SeasonNumber, &F::RelativePath, &F::Path, &F::Size, &F::Quality,
                 &F::DateAdded})),
            (std::vector<int64_t>{1, 2, 4, 5, 9, 10, 11, 12, 15, 18}));
}

// A source that cannot be opened for want of file descriptors says so.
// How many the run needs before the source depends on the process that
// starts it: the limit is raised one by one until the target is reached
// and the source is the first thing to fail.
TEST(OddValues, TooFewOpenFilesIsNamed) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer build checks every virtual call, and the check looks at
  // the object's memory through a pipe: with no descriptor left it finds a
  // sound object invalid and ends the process before the source is tried.
  GTEST_SKIP() << "the sanitizers' own checks need descriptors the limit leaves none of";
#endif
  REQUIRE_PG();
  testpg::TestDatabase t;
  SqliteFixture fx;
  const std::string sonarr = fx.make("sonarr.db", realdb::sonarrV4());
  std::string failed;
  for (unsigned long n = 6; n <= 40 && failed.empty(); ++n) {
    testproc::Options o;
    o.env["DATABASE_URL"] = std::nullopt;
    o.openFiles = n;
    auto run = testproc::run(testproc::migrateBinary(), {"-database-url", t.url(), "-sonarr", sonarr}, o);
    bool reachedSource = false;
    for (const std::string& l : testproc::logBodies(run.err)) {
      if (l.starts_with("INFO importing sonarr series")) reachedSource = true;
      if (l.starts_with("ERROR failed to import sonarr")) failed = l;
    }
    if (reachedSource && failed.empty()) break;  // enough descriptors for everything
  }
  ASSERT_FALSE(failed.empty()) << "no limit of open files made the source fail";
  EXPECT_NE(failed.find("too many open files"), std::string::npos) << failed;
  EXPECT_NE(failed.find("ulimit -n"), std::string::npos) << failed;
}

// A -wal beside the file that cannot be read is named, not taken for the
// file itself.
TEST(OddValues, UnreadableWalIsNamed) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  SqliteFixture fx;
  const std::string path = fx.make("sonarr.db", realdb::sonarrV4());
  const std::string wal = fx.writeFile("sonarr.db-wal", "");
  ASSERT_EQ(::chmod(wal.c_str(), 0), 0);
  auto reader = ArrReader::NewArrReader(path);
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error().message, "ping sqlite " + path + ": unable to open database file: permission denied on its -wal (" +
                                        wal + "); run as a user that may read the file and its -wal");
}
