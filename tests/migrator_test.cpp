// The migrator's own steps around the imports: the sequence resets at the
// end of a run and the report it prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "migrate/migrator.hpp"
#include "migrate_support.hpp"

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
  ASSERT_EQ(cap.lines().size(), 3u);
  EXPECT_EQ(cap.lines()[1],
            "ERROR failed to reset sequence sequence=requests_id_seq error=\"ERROR: relation \\\"requests\\\" does not exist (SQLSTATE 42P01)\"");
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
