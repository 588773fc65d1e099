// The migrator's own steps around the imports: the sequence resets at the
// end of a run and the report it prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "migrate/migrator.hpp"
#include "migrate_support.hpp"
#include "sqlite_fixture.hpp"

using namespace orvel;

namespace {

using testmig::LogCapture;

}  // namespace

TEST(Sequences, ResetToHighestIdEmptyTablesLeftAloneMissingOnesReported) {
  REQUIRE_TARGET(target);
  testpg::TestDatabase& t = target.pg();
  db::DB& d = target.db();
  ASSERT_EQ(t.tryExec("INSERT INTO media (id, media_type, title, sort_title) VALUES (500, 'movie', 'A', 'A'), (70, 'series', 'B', 'B');"
                      "INSERT INTO blocklist (id, release_title) VALUES (9, 'r')"),
            "");
  {
    LogCapture cap;
    migrate::Migrator m = migrate::NewMigrator(d, {});
    m.Run(Context::background());
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{"INFO starting arr data migration",
                                                   "WARN no source given: nothing is imported, only the target's "
                                                   "schema was brought up to date",
                                                   "INFO migration complete series=0 movies=0 albums=0 books=0 files=0 errors=0"}));
  }
  EXPECT_EQ(t.scalar("SELECT nextval('media_id_seq')"), "501");
  EXPECT_EQ(t.scalar("SELECT nextval('blocklist_id_seq')"), "10");
  EXPECT_EQ(t.scalar("SELECT nextval('media_files_id_seq')"), "1");  // empty: untouched
  // Without the requests table (migration 007 not applied) its reset fails
  // and says so, without counting an error.
  ASSERT_EQ(t.tryExec("DROP TABLE requests"), "");
  LogCapture cap;
  migrate::Migrator m = migrate::NewMigrator(d, {});
  const migrate::Report& rep = m.Run(Context::background());
  EXPECT_EQ(rep.Errors, 0);
  ASSERT_EQ(cap.lines().size(), 4u);
  EXPECT_EQ(cap.lines()[2],
            "ERROR failed to reset sequence sequence=requests_id_seq error=\"ERROR: relation \\\"requests\\\" does not exist (SQLSTATE 42P01)\"");
}

// A sequence that stands past its table's highest id (rows drawn and
// deleted since) keeps its place: the ids it handed out are never drawn
// again. One behind is moved to the highest id, as it stands either way
// (drawn from, or restarted and not drawn from yet).
TEST(Sequences, NeverMovedBackwards) {
  REQUIRE_TARGET(target);
  testpg::TestDatabase& t = target.pg();
  struct Case {
    const char* name;
    const char* setup;  // rows of media (ids) and blocklist, and where their sequences stand
    const char* mediaNext;
    const char* blocklistNext;
  };
  const Case cases[] = {
      {"past the highest id, drawn from",
       "INSERT INTO media (id, media_type, title, sort_title) VALUES (1, 'movie', 'A', 'A'), (3, 'movie', 'B', 'B');"
       "SELECT setval('media_id_seq', 250); INSERT INTO blocklist (id, release_title) VALUES (2, 'r');"
       "SELECT setval('blocklist_id_seq', 40)",
       "251", "41"},
      {"past the highest id, restarted and not drawn from",
       "INSERT INTO media (id, media_type, title, sort_title) VALUES (3, 'movie', 'B', 'B');"
       "ALTER SEQUENCE media_id_seq RESTART WITH 300; INSERT INTO blocklist (id, release_title) VALUES (2, 'r');"
       "ALTER SEQUENCE blocklist_id_seq RESTART WITH 3",
       "300", "3"},
      {"behind the highest id",
       "INSERT INTO media (id, media_type, title, sort_title) VALUES (70, 'series', 'C', 'C');"
       "SELECT setval('media_id_seq', 69); INSERT INTO blocklist (id, release_title) VALUES (9, 'r');"
       "ALTER SEQUENCE blocklist_id_seq RESTART WITH 9",
       "71", "10"},
      {"at the highest id", "INSERT INTO media (id, media_type, title, sort_title) VALUES (5, 'movie', 'D', 'D');"
       "SELECT setval('media_id_seq', 5); INSERT INTO blocklist (id, release_title) VALUES (1, 'r');"
       "SELECT setval('blocklist_id_seq', 1)",
       "6", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(t.tryExec("DELETE FROM media; DELETE FROM blocklist"), "");
    ASSERT_EQ(t.tryExec(c.setup), "");
    LogCapture cap;
    migrate::Migrator m = target.migrator();
    EXPECT_EQ(m.Run(Context::background()).Errors, 0);
    EXPECT_EQ(cap.starting("ERROR"), std::vector<std::string>{});
    EXPECT_EQ(t.scalar("SELECT nextval('media_id_seq')"), c.mediaNext);
    EXPECT_EQ(t.scalar("SELECT nextval('blocklist_id_seq')"), c.blocklistNext);
  }
}

// The site as it runs: an import, then the media manager inserts and
// deletes rows of its own; every run after it (here with no source, which
// draws nothing itself) leaves all six sequences where they stand.
TEST(Sequences, RowsDeletedAfterAnImportKeepTheirIdsDrawn) {
  REQUIRE_TARGET(target);
  testpg::TestDatabase& t = target.pg();
  testsqlite::SqliteFixture files;
  const auto generated = testmig::generateLibrary(files.path("src"), "fixed");
  ASSERT_TRUE(generated) << generated.error();
  {
    migrate::ArrSources sources;
    sources.Radarr = generated->Radarr;
    migrate::Migrator m = target.migrator(sources);
    m.Run(Context::background());
  }
  ASSERT_GT(t.count("SELECT COUNT(*) FROM media_files"), 0);
  const std::string positions =
      "SELECT string_agg(sequencename || '=' || COALESCE(last_value::text, '-'), ',' ORDER BY sequencename)"
      " FROM pg_sequences WHERE sequencename IN ('media_id_seq', 'media_files_id_seq', 'media_relations_id_seq',"
      " 'download_queue_id_seq', 'blocklist_id_seq', 'requests_id_seq')";
  // Fifty ids drawn from each, their rows deleted again.
  for (const char* seq : {"media_id_seq", "media_files_id_seq", "media_relations_id_seq", "download_queue_id_seq",
                          "blocklist_id_seq", "requests_id_seq"})
    ASSERT_EQ(t.tryExec(std::string("SELECT nextval('") + seq + "') FROM generate_series(1, 50)"), "");
  const std::string before = t.scalar(positions);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    migrate::Migrator m = target.migrator();
    m.Run(Context::background());
    EXPECT_EQ(t.scalar(positions), before);
  }
}

TEST(Report, TwelveLinesAlignedAtColumnSeventeen) {
  migrate::Report r;
  r.Indexers = {1, 2};
  r.Series = {3, 4};
  r.Movies = {5, 6};
  r.Albums = {7, 8};
  r.Books = {9, 10};
  r.Files = {11, 99};
  r.Profiles = {12, 0};
  r.RootFolders = {13, 0};
  r.Tags = {14, 0};
  r.Blocklist = {15, 0};
  r.Errors = -1;
  EXPECT_EQ(r.String(),
            "Migration Report:\n"
            "  Indexers:     1 imported, 2 skipped\n"
            "  Series:       3 imported, 4 deduplicated\n"
            "  Movies:       5 imported, 6 deduplicated\n"
            "  Albums:       7 imported, 8 deduplicated\n"
            "  Books:        9 imported, 10 deduplicated\n"
            "  Files:        11 imported\n"
            "  Profiles:     12 imported\n"
            "  Root Folders: 13 imported\n"
            "  Tags:         14 imported\n"
            "  Blocklist:    15 imported\n"
            "  Errors:       -1\n");
}
