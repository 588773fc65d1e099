// Rows a source instance inserted in an earlier run are its own: a later
// run adopts them as if it had just inserted them, so that files a stop cut
// off are completed, while rows another instance (or the media manager)
// holds keep their files apart, with a reason that says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "migrate_support.hpp"
#include "pg_support.hpp"
#include "proc_support.hpp"
#include "sqlite_fixture.hpp"

namespace {

using orvel::Context;
using orvel::migrate::ArrSources;
using testmig::sqlText;

const Context kCtx = Context::background();

struct AnimeCase {
  const char* name;
  std::string schema;
  std::string normalRows;  // one media row (id 1, external id 1) and its file
  std::string animeRows;   // 10: external id 1 (the normal one's), 11: its own; one file each
  const char* mediaType;
  const char* source;      // the anime option
  const char* filesTable;
  bool movies;
};

std::string seriesRows(int id, int tvdb, const std::string& title, int fileID, const std::string& path) {
  return "INSERT INTO Series (Id, TvdbId, Title, Monitored, Tags) VALUES (" + std::to_string(id) + ", " +
         std::to_string(tvdb) + ", " + sqlText(title) + ", 1, '[1]');\n" +
         "INSERT INTO EpisodeFiles (Id, SeriesId, SeasonNumber, RelativePath, Path, Size, Quality, DateAdded) VALUES (" +
         std::to_string(fileID) + ", " + std::to_string(id) + ", 1, 'f.mkv', " + sqlText(path) + ", 1, '{}', NULL);\n";
}

std::string movieRows(int id, int tmdb, const std::string& title, int fileID, const std::string& path) {
  return "INSERT INTO Movies (Id, TmdbId, Title, Monitored, HasFile, Tags) VALUES (" + std::to_string(id) + ", " +
         std::to_string(tmdb) + ", " + sqlText(title) + ", 1, 0, '[1]');\n" +
         "INSERT INTO MovieFiles (Id, MovieId, RelativePath, Path, Size, Quality, DateAdded) VALUES (" +
         std::to_string(fileID) + ", " + std::to_string(id) + ", 'f.mkv', " + sqlText(path) + ", 1, '{}', NULL);\n";
}

TEST(OwnRows, AnimeInstanceCompletesWhatItInsertedBeforeAndNamesAnotherInstancesMedia) {
  const std::string tags = "INSERT INTO Tags VALUES (1, 'subbed');\n";
  const AnimeCase cases[] = {
      {"series", testmig::sonarrSchema(), seriesRows(1, 1, "Shared", 1, "/tv/Shared/s.mkv"),
       tags + seriesRows(10, 1, "Shared anime", 1, "/anime/Shared/a.mkv") +
           seriesRows(11, 2, "New anime", 2, "/anime/New/n.mkv"),
       "series", "sonarr-anime", "EpisodeFiles", false},
      {"movies", testmig::radarrSchema(), movieRows(1, 1, "Shared", 1, "/movies/Shared/s.mkv"),
       tags + movieRows(10, 1, "Shared anime", 1, "/anime/Shared/a.mkv") +
           movieRows(11, 2, "New anime", 2, "/anime/New/n.mkv"),
       "movie", "radarr-anime", "MovieFiles", true},
  };
  for (const AnimeCase& c : cases) {
    SCOPED_TRACE(c.name);
    REQUIRE_TARGET(target);
    testsqlite::SqliteFixture src;
    ArrSources sources;
    const std::string normal = src.make("normal.db", c.schema + c.normalRows);
    const std::string anime = src.make("anime.db", c.schema + c.animeRows);
    if (c.movies) {
      sources.Radarr = normal;
      sources.RadarrAnime = anime;
    } else {
      sources.Sonarr = normal;
      sources.SonarrAnime = anime;
    }
    {
      auto first = target.migrator(sources);
      first.Run(kCtx);
      ASSERT_EQ(first.report().Errors, 0);
      EXPECT_EQ(testmig::leftOutCount(first, c.source, c.filesTable, "media of another instance"), 1);
    }
    // What a stop between the media rows and their files leaves: the rows,
    // their tags gone with the stop, no files.
    target.exec("DELETE FROM media_files; DELETE FROM media_tags");
    auto second = target.migrator(sources);
    second.Run(kCtx);
    EXPECT_EQ(second.report().Errors, 0);
    EXPECT_EQ(second.report().Files.Imported, 2);
    EXPECT_EQ(target.scalar("SELECT string_agg(path, ',' ORDER BY path) FROM media_files"),
              c.movies ? "/anime/New/n.mkv,/movies/Shared/s.mkv" : "/anime/New/n.mkv,/tv/Shared/s.mkv");
    EXPECT_EQ(target.scalar("SELECT string_agg(tg.name, ',' ORDER BY tg.name) FROM media m JOIN media_tags mt ON "
                            "mt.media_id = m.id AND mt.media_type = m.media_type JOIN tags tg ON tg.id = mt.tag_id "
                            "WHERE m.title = 'New anime'"),
              "anime,subbed");
    EXPECT_EQ(target.count(std::string("SELECT count(*) FROM media WHERE media_type = '") + c.mediaType + "'"), 2);
    EXPECT_EQ(testmig::leftOutCount(second, c.source, c.filesTable, "media of another instance"), 1);
    EXPECT_EQ(testmig::leftOutCount(second, c.source, c.filesTable, c.movies ? "movie not imported" : "series not imported"), 0);
  }
}

constexpr const char* kBooks = R"sql(
INSERT INTO Authors (Id, Name) VALUES (1, 'Ann');
INSERT INTO Books (Id, ForeignBookId, Title, AuthorId, Monitored) VALUES
  (1, 'gr-1', 'Own', 1, 1),
  (2, NULL, 'No Id', 1, 1),
  (3, 'gr-held', 'Held', 1, 1);
INSERT INTO BookFiles (Id, BookId, RelativePath, Path, Size, Quality, DateAdded) VALUES
  (1, 1, 'own.epub', '/books/own.epub', 1, '{}', NULL),
  (2, 2, 'noid.epub', '/books/noid.epub', 1, '{}', NULL),
  (3, 3, 'held.epub', '/books/held.epub', 1, '{}', NULL);
)sql";

TEST(OwnRows, ReadarrCompletesItsOwnBooksAndAdoptsBooksWithoutIdOnlyAfterAStop) {
  REQUIRE_TARGET(target);
  target.exec("INSERT INTO media (media_type, title, sort_title, status, monitored, external_ids) VALUES"
              " ('other', 'Held Book', 'Held Book', 'unavailable', false, '{\"goodreads\": \"gr-held\"}')");
  testsqlite::SqliteFixture src;
  ArrSources sources;
  sources.Readarr = src.make("readarr.db", testmig::readarrSchema() + kBooks);
  auto books = [&] {
    return target.scalar("SELECT string_agg(title, ',' ORDER BY id) FROM media WHERE media_type = 'other'");
  };
  {
    auto first = target.migrator(sources);
    first.Run(kCtx);
    ASSERT_EQ(first.report().Errors, 0);
    EXPECT_EQ(first.report().Files.Imported, 2);
    EXPECT_EQ(testmig::leftOutCount(first, "readarr", "BookFiles", "book already in the target"), 1);
  }
  EXPECT_EQ(books(), "Held Book,Ann - Own,Ann - No Id");

  // A run stopped in the middle of the Readarr import leaves its rows
  // unsettled in the ledger, its files not stored.
  target.exec("DELETE FROM media_files; UPDATE orvel_migrate_imported_media SET settled = false");
  {
    auto second = target.migrator(sources);
    second.Run(kCtx);
    EXPECT_EQ(second.report().Errors, 0);
    EXPECT_EQ(second.report().Books.Imported, 0);
    EXPECT_EQ(second.report().Files.Imported, 2);
    EXPECT_EQ(testmig::leftOutCount(second, "readarr", "BookFiles", "book already in the target"), 1);
    EXPECT_EQ(testmig::leftOutCount(second, "readarr", "BookFiles", "book not imported"), 0);
  }
  EXPECT_EQ(books(), "Held Book,Ann - Own,Ann - No Id");
  EXPECT_EQ(target.scalar("SELECT string_agg(path, ',' ORDER BY path) FROM media_files"),
            "/books/noid.epub,/books/own.epub");

  // After a run that went to its end, a book without a foreign id is
  // inserted again, as on every run.
  auto third = target.migrator(sources);
  third.Run(kCtx);
  EXPECT_EQ(third.report().Books.Imported, 1);
  EXPECT_EQ(books(), "Held Book,Ann - Own,Ann - No Id,Ann - No Id");
}

TEST(OwnRows, EveryMediaRowInsertedHasItsLedgerRowInGroupsAndOneByOne) {
  for (size_t batch : {size_t{1}, size_t{250}}) {
    SCOPED_TRACE(batch);
    REQUIRE_TARGET(target);
    testsqlite::SqliteFixture src;
    ArrSources sources;
    sources.Sonarr = src.make("sonarr.db", testmig::sonarrSchema() + "INSERT INTO Tags VALUES (1, 'x');\n" +
                                               seriesRows(1, 1, "A", 1, "/tv/a") + seriesRows(2, 2, "B", 2, "/tv/b"));
    sources.Readarr = src.make("readarr.db", testmig::readarrSchema() + kBooks);
    auto m = target.migrator(sources);
    m.setBatchSize(batch);
    m.Run(kCtx);
    ASSERT_EQ(m.report().Errors, 0);
    EXPECT_EQ(target.scalar("SELECT string_agg(l.instance || ':' || l.media_type || ':' || l.source_id || ':' || "
                            "l.settled, ',' ORDER BY l.instance, l.source_id) FROM media m JOIN "
                            "orvel_migrate_imported_media l ON l.media_id = m.id"),
              "readarr:other:1:true,readarr:other:2:true,readarr:other:3:true,sonarr:series:1:true,sonarr:series:2:true");
    EXPECT_EQ(target.count("SELECT count(*) FROM orvel_migrate_imported_media"), 5);
  }
}

// A row of a group that the target refuses as a duplicate (its id is
// taken) is not stored and has no ledger row; the rows after it in the
// group have theirs, each naming its own source row.
TEST(OwnRows, LedgerRowsOfAGroupNameTheirOwnSourceRowsPastARowNotStored) {
  for (size_t batch : {size_t{1}, size_t{250}}) {
    SCOPED_TRACE(batch);
    REQUIRE_TARGET(target);
    // The second id the run draws is taken.
    target.exec("INSERT INTO media (id, media_type, title, sort_title, status, monitored, external_ids) SELECT"
                " nextval('media_id_seq') + 2, 'series', 'Held', 'Held', 'unavailable', false, '{\"tvdb\": 99}'");
    testsqlite::SqliteFixture src;
    ArrSources sources;
    sources.Sonarr = src.make("sonarr.db", testmig::sonarrSchema() + "INSERT INTO Tags VALUES (1, 'x');\n" +
                                               seriesRows(1, 1, "A", 1, "/tv/a") + seriesRows(2, 2, "B", 2, "/tv/b") +
                                               seriesRows(3, 3, "C", 3, "/tv/c") + seriesRows(4, 4, "D", 4, "/tv/d"));
    auto m = target.migrator(sources);
    m.setBatchSize(batch);
    m.Run(kCtx);
    EXPECT_EQ(m.report().Series.Imported, 3);
    EXPECT_EQ(m.report().Series.Skipped, 1);
    EXPECT_EQ(target.scalar("SELECT string_agg(l.source_id || ':' || m.title, ',' ORDER BY l.source_id) FROM"
                            " orvel_migrate_imported_media l JOIN media m ON m.id = l.media_id"),
              "1:A,3:C,4:D");
  }
}

// Every statement on the ledger touches at most a page of rows (the batch
// size), so that a small statement_timeout cancels none however large the
// instance: what an instance inserted is settled, and what it inserted
// before is read, a page at a time, all of it.
TEST(OwnRows, LedgerIsSettledAndReadAPageAtATime) {
  REQUIRE_TARGET(target);
  target.exec("CREATE TABLE settle_sizes (n bigint);"
              "CREATE FUNCTION note_settle_size() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
              " INSERT INTO settle_sizes SELECT count(*) FROM changed; RETURN NULL; END $$;"
              "CREATE TRIGGER settle_size AFTER UPDATE ON orvel_migrate_imported_media REFERENCING NEW TABLE AS changed"
              " FOR EACH STATEMENT EXECUTE FUNCTION note_settle_size()");
  testsqlite::SqliteFixture src;
  std::string rows = "INSERT INTO Tags VALUES (1, 'subbed');\n";
  for (int i = 1; i <= 5; ++i)
    rows += seriesRows(i, i, "S" + std::to_string(i), i, "/anime/S" + std::to_string(i) + "/e.mkv");
  ArrSources sources;
  sources.SonarrAnime = src.make("anime.db", testmig::sonarrSchema() + rows);
  const std::string sizes = "SELECT max(n) || ':' || sum(n) FROM settle_sizes";
  for (const char* run : {"first", "after a stop"}) {
    SCOPED_TRACE(run);
    auto m = target.migrator(sources);
    m.setBatchSize(2);
    m.Run(kCtx);
    EXPECT_EQ(m.report().Errors, 0);
    EXPECT_EQ(m.report().Files.Imported, 5);
    EXPECT_EQ(target.scalar(sizes), "2:5");
    EXPECT_EQ(target.count("SELECT count(*) FROM orvel_migrate_imported_media WHERE settled"), 5);
    // What a stop between the media rows and their files leaves.
    target.exec("DELETE FROM media_files; DELETE FROM media_tags; UPDATE orvel_migrate_imported_media SET settled = "
                "false; DELETE FROM settle_sizes");
  }
  EXPECT_EQ(target.count("SELECT count(*) FROM media"), 5);
}

}  // namespace

namespace {

// One database holding the media manager in two schemas: each schema's
// media ids start at 1, and each schema's ledger names its own rows.
TEST(OwnRows, TwoSchemasOfOneDatabaseKeepTheirOwnRowsApart) {
  REQUIRE_PG();
  testpg::TestDatabase t;
  ASSERT_EQ(t.tryExec("CREATE SCHEMA other"), "");
  testsqlite::SqliteFixture src;
  const std::string sonarr = src.make("sonarr.db", testmig::sonarrSchema() + "INSERT INTO Tags VALUES (1, 'x');\n" +
                                                       seriesRows(1, 1, "A", 1, "/tv/a") + seriesRows(2, 2, "B", 2, "/tv/b"));
  for (const char* path : {"", "-c search_path=other", ""}) {
    SCOPED_TRACE(path);
    testproc::Options opts;
    opts.env["DATABASE_URL"] = std::nullopt;
    if (*path) opts.env["PGOPTIONS"] = path;
    const auto o = testproc::run(testproc::migrateBinary(), {"-database-url", t.url(), "-sonarr", sonarr}, opts);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("  Errors:       0\n"), std::string::npos) << o.err;
  }
  for (const char* schema : {"public", "other"}) {
    EXPECT_EQ(t.count(std::string("SELECT count(*) FROM ") + schema + ".media_files"), 2) << schema;
    EXPECT_EQ(t.count(std::string("SELECT count(*) FROM ") + schema + ".media"), 2) << schema;
    EXPECT_EQ(t.count(std::string("SELECT count(*) FROM ") + schema + ".orvel_migrate_imported_media l JOIN " + schema +
                      ".media m ON m.id = l.media_id"),
              2)
        << schema;
  }
}

}  // namespace

namespace {

// A target whose ledger an earlier release kept in the schema orvel_migrate
// (the rows of every schema of the database in one table): the first run
// takes this schema's rows into the ledger beside its media table, so that
// what the stopped run inserted is still its own, and leaves the earlier
// table as it was.
TEST(OwnRows, LedgerOfAnEarlierReleaseIsTakenOverWithTheRowsOfItsSchema) {
  REQUIRE_PG();
  testpg::TestDatabase t;
  testsqlite::SqliteFixture src;
  const std::string tags = "INSERT INTO Tags VALUES (1, 'subbed');\n";
  const std::string normal =
      src.make("sonarr.db", testmig::sonarrSchema() + seriesRows(1, 1, "Shared", 1, "/tv/Shared/s.mkv"));
  const std::string anime = src.make("anime.db", testmig::sonarrSchema() + tags +
                                                     seriesRows(10, 1, "Shared anime", 1, "/anime/Shared/a.mkv") +
                                                     seriesRows(11, 2, "New anime", 2, "/anime/New/n.mkv"));
  const std::vector<std::string> args = {"-database-url", t.url(), "-sonarr", normal, "-sonarr-anime", anime};
  testproc::Options opts;
  opts.env["DATABASE_URL"] = std::nullopt;
  const auto first = testproc::run(testproc::migrateBinary(), args, opts);
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string files = "SELECT string_agg(path, ',' ORDER BY path) FROM media_files";
  ASSERT_EQ(t.scalar(files), "/anime/New/n.mkv,/tv/Shared/s.mkv");

  // The earlier release's layout, as its run left it when stopped between
  // the media rows and their files; a row of another schema beside them.
  const std::string ledger = "SELECT string_agg(media_id || ':' || instance || ':' || source_id || ':' || settled, ',' "
                             "ORDER BY media_id) FROM ";
  const std::string recorded = t.scalar(ledger + "orvel_migrate_imported_media");
  ASSERT_EQ(t.tryExec("CREATE SCHEMA orvel_migrate; CREATE TABLE orvel_migrate.imported_media ("
                      " media_schema TEXT NOT NULL DEFAULT current_schema(), media_id BIGINT NOT NULL,"
                      " media_type TEXT NOT NULL, instance TEXT NOT NULL, source_id BIGINT NOT NULL,"
                      " settled BOOLEAN NOT NULL DEFAULT false, inserted_at TIMESTAMPTZ NOT NULL DEFAULT now(),"
                      " PRIMARY KEY (media_schema, media_id));"
                      "INSERT INTO orvel_migrate.imported_media (media_schema, media_id, media_type, instance, source_id)"
                      " SELECT 'public', media_id, media_type, instance, source_id FROM orvel_migrate_imported_media;"
                      "INSERT INTO orvel_migrate.imported_media (media_schema, media_id, media_type, instance, source_id)"
                      " VALUES ('other', 1, 'series', 'sonarr-anime', 99);"
                      "DROP TABLE orvel_migrate_imported_media; DELETE FROM media_files; DELETE FROM media_tags"),
            "");
  const std::string earlier = t.scalar(ledger + "orvel_migrate.imported_media");

  const auto second = testproc::run(testproc::migrateBinary(), args, opts);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("  Errors:       0\n"), std::string::npos) << second.err;
  const auto log = testproc::logBodies(second.err);
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "INFO took the import ledger of an earlier release into the current schema "
                      "from=orvel_migrate.imported_media rows=2"),
            log.end())
      << second.err;
  EXPECT_EQ(t.scalar(files), "/anime/New/n.mkv,/tv/Shared/s.mkv");
  // Taken over unsettled, settled by this run's end.
  EXPECT_EQ(t.scalar(ledger + "orvel_migrate_imported_media"), recorded);
  EXPECT_EQ(t.scalar(ledger + "orvel_migrate.imported_media"), earlier);
}

}  // namespace
