// A batch or a media group whose connection is lost after the server
// committed it, while the answer to the commit is in flight, or with the
// statement's result lost too: its rows are counted as this run stored
// them, its log lines are written once, and nothing is stored again. One
// whose connection is lost before the commit goes again one row at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "migrate_support.hpp"
#include "sqlite_fixture.hpp"

namespace {

using orvel::Context;
using orvel::migrate::ArrSources;
using orvel::migrate::Report;

Report importInto(testmig::Target& t, const ArrSources& sources, orvel::db::BatchFault fault) {
  auto m = t.migrator(sources);
  m.setBatchSize(25);
  m.setBatchFault(fault);
  Report r = m.Run(Context::background());
  m.logLeftOut();
  return r;
}

// The lines of a log that are not DEBUG.
std::vector<std::string> shown(const testmig::LogCapture& log) {
  std::vector<std::string> lines;
  for (const std::string& l : log.lines())
    if (!l.starts_with("DEBUG")) lines.push_back(l);
  return lines;
}

TEST(BatchCommitLost, CommittedBatchIsCountedOnceUncommittedGoesAgain) {
  REQUIRE_PG();
  testsqlite::SqliteFixture files;
  const std::string dir = files.path("src");
  const auto generated = testmig::generateLibrary(dir, "fixed");
  ASSERT_TRUE(generated) << generated.error();
  const ArrSources& sources = *generated;

  // What the sources hold, imported twice without a fault: the first run
  // stores the files, the second the few it could not place yet.
  testmig::Target clean;
  ASSERT_TRUE(clean.ok());
  std::vector<std::string> cleanLog;
  Report cleanFirst;
  {
    testmig::LogCapture log;
    cleanFirst = importInto(clean, sources, orvel::db::BatchFault::None);
    cleanLog = log.lines();
  }
  const int64_t firstFiles = clean.count("SELECT count(*) FROM media_files");
  const int64_t sourceMedia = clean.count("SELECT count(*) FROM media");
  const int64_t sourceEntries = clean.count("SELECT count(*) FROM blocklist");
  const Report cleanSecond = importInto(clean, sources, orvel::db::BatchFault::None);
  const int64_t sourceFiles = clean.count("SELECT count(*) FROM media_files");
  ASSERT_GT(firstFiles, 100);
  ASSERT_GT(sourceEntries, 25);
  ASSERT_EQ(cleanFirst.Files.Imported, firstFiles);
  ASSERT_EQ(cleanFirst.Files.Imported + cleanSecond.Files.Imported, sourceFiles);

  // Every batch loses its connection once the server has committed it
  // (with the statement's result read, or lost), or before it asked for the
  // commit: the one is counted as stored, the other goes again one row at a
  // time.
  struct Case {
    orvel::db::BatchFault fault;
    const char* name;
  };
  for (const Case c : {Case{orvel::db::BatchFault::DropBeforeCommitAnswer, "lost after the commit"},
                       Case{orvel::db::BatchFault::DropResult, "lost after the commit, the result with it"},
                       Case{orvel::db::BatchFault::DropBeforeCommit, "lost before the commit"}}) {
    const auto fault = c.fault;
    SCOPED_TRACE(c.name);
    testmig::Target t;
    ASSERT_TRUE(t.ok());
    testmig::LogCapture log(orvel::log::Level::Debug);
    const Report first = importInto(t, sources, fault);
    EXPECT_EQ(first.Files.Imported, t.count("SELECT count(*) FROM media_files"));
    EXPECT_EQ(first.Files.Imported, firstFiles);
    EXPECT_EQ(t.count("SELECT count(*) FROM media"), sourceMedia) << "media stored twice";
    EXPECT_EQ(first.Blocklist.Imported, t.count("SELECT count(*) FROM blocklist"));
    EXPECT_EQ(first.Blocklist.Imported, sourceEntries) << "entries stored twice";
    EXPECT_EQ(first.String(), cleanFirst.String());
    EXPECT_TRUE(log.starting("ERROR").empty()) << log.starting("ERROR").front();
    // The accounting of rows left out among them: no group found its own rows.
    EXPECT_EQ(shown(log), cleanLog);
    const bool committed = fault != orvel::db::BatchFault::DropBeforeCommit;
    EXPECT_EQ(!log.starting("DEBUG batch committed before its connection was lost").empty(), committed);
    EXPECT_EQ(!log.starting("DEBUG transaction committed before its connection was lost").empty(), committed);
    EXPECT_EQ(!log.starting("DEBUG media batch not stored").empty(), !committed);
    EXPECT_EQ(!log.starting("DEBUG file batch not stored").empty(), !committed);
    EXPECT_EQ(!log.starting("DEBUG blocklist batch not stored").empty(), !committed);

    // The second run adds the rest, as it does after a run without the fault.
    const Report second = importInto(t, sources, orvel::db::BatchFault::None);
    EXPECT_EQ(second.Files.Imported, cleanSecond.Files.Imported);
    EXPECT_EQ(first.Files.Imported + second.Files.Imported, t.count("SELECT count(*) FROM media_files"));
    EXPECT_EQ(t.count("SELECT count(*) FROM media_files"), sourceFiles);
  }
}

// A file whose connection is lost while its own statement runs, with the
// files sent after it in flight, as one at a time or in a batch that goes
// again one file at a time: every file is stored once and counted, and the
// only ERROR is the file planted to fail.
TEST(BatchCommitLost, FilesInFlightWhenTheConnectionIsLostAreStoredOnce) {
  REQUIRE_PG();
  constexpr int kFiles = 40;
  testsqlite::SqliteFixture files;
  const std::string sonarr =
      files.make("sonarr.db", testmig::twoSeriesSonarr(kFiles, "CASE i WHEN 5 THEN '{\"q\": \"\\u0000\"}' ELSE '{}' END"));
  // The backend that stores file 20 ends its own session once, while that
  // file's statement runs: the statement is rolled back with it.
  const std::string killer =
      "CREATE SEQUENCE kill_once;"
      "CREATE FUNCTION kill_once() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
      " IF nextval('kill_once') = 1 THEN PERFORM pg_terminate_backend(pg_backend_pid()); PERFORM pg_sleep(5); END IF;"
      " RETURN NULL; END $$;"
      "CREATE TRIGGER kill_once AFTER INSERT ON media_files FOR EACH ROW"
      " WHEN (NEW.path LIKE '%/E20.mkv') EXECUTE FUNCTION kill_once();";
  for (const size_t batch : {size_t{1}, size_t{25}, size_t{250}}) {
    SCOPED_TRACE("batch of " + std::to_string(batch));
    testmig::Target t;
    ASSERT_TRUE(t.ok());
    t.exec(killer);
    ArrSources sources;
    sources.Sonarr = sonarr;
    auto m = t.migrator(sources);
    m.setBatchSize(batch);
    testmig::LogCapture log;
    const Report r = m.Run(Context::background());
    EXPECT_GE(t.count("SELECT last_value FROM kill_once"), 2) << "file 20 was not stored after its session ended";
    const std::vector<std::string> errors = log.starting("ERROR");
    ASSERT_EQ(errors.size(), 1u) << errors.back();
    EXPECT_TRUE(errors[0].starts_with("ERROR failed to import episode file path=\"/tv/Show 2/Season 1/E5.mkv\""))
        << errors[0];
    EXPECT_EQ(r.Files.Imported, kFiles - 1);
    EXPECT_EQ(t.count("SELECT count(*) FROM media_files"), kFiles - 1);
    EXPECT_EQ(t.count("SELECT count(DISTINCT path) FROM media_files"), kFiles - 1);
    EXPECT_EQ(r.Errors, 1);
    EXPECT_EQ(t.count("SELECT count(*) FROM media WHERE status = 'available'"), 2);
  }
}

// A batch whose statement succeeds and whose commit fails (a deferred
// check refuses one of its files) is a batch not stored, even though the
// batch after it was sent while it committed: that one is stored only after
// it, so the files are stored, counted and logged as one at a time, with
// their ids in source order.
TEST(BatchCommitLost, BatchWhoseCommitFailsGoesAgainBeforeTheBatchAfterIt) {
  REQUIRE_PG();
  constexpr int kFiles = 400, kRefused = 150;
  testsqlite::SqliteFixture files;
  const std::string sonarr = files.make("sonarr.db", testmig::twoSeriesSonarr(kFiles));
  // Checked at the commit, after the statement that stored the file.
  const std::string refuseAtCommit =
      "CREATE FUNCTION refuse_file() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
      " RAISE EXCEPTION 'file refused at commit'; END $$;"
      "CREATE CONSTRAINT TRIGGER refuse_file AFTER INSERT ON media_files DEFERRABLE INITIALLY DEFERRED"
      " FOR EACH ROW WHEN (NEW.path LIKE '%/E" + std::to_string(kRefused) + ".mkv') EXECUTE FUNCTION refuse_file();";
  std::vector<std::string> inSourceOrder;
  for (int i = 1; i <= kFiles; ++i)
    if (i != kRefused) inSourceOrder.push_back("/tv/Show " + std::to_string(1 + i % 2) + "/Season 1/E" + std::to_string(i) + ".mkv");

  std::vector<std::string> oneAtATimeLog;
  std::string oneAtATimeReport;
  for (const size_t batch : {size_t{1}, size_t{100}}) {
    SCOPED_TRACE("batch of " + std::to_string(batch));
    testmig::Target t;
    ASSERT_TRUE(t.ok());
    t.exec(refuseAtCommit);
    ArrSources sources;
    sources.Sonarr = sonarr;
    auto m = t.migrator(sources);
    m.setBatchSize(batch);
    testmig::LogCapture log(orvel::log::Level::Debug);
    const Report r = m.Run(Context::background());
    m.logLeftOut();
    const std::vector<std::string> errors = log.starting("ERROR");
    ASSERT_EQ(errors.size(), 1u) << errors.back();
    EXPECT_TRUE(errors[0].starts_with("ERROR failed to import episode file path=\"/tv/Show 1/Season 1/E" +
                                      std::to_string(kRefused) + ".mkv\""))
        << errors[0];
    EXPECT_NE(errors[0].find("file refused at commit"), std::string::npos) << errors[0];
    EXPECT_EQ(r.Files.Imported, kFiles - 1);
    EXPECT_EQ(r.Errors, 1);
    std::vector<std::string> byID;
    for (const auto& row : t.query("SELECT path FROM media_files ORDER BY id")) byID.push_back(row.at(0).value_or("NULL"));
    EXPECT_EQ(byID, inSourceOrder) << "files stored out of source order";
    EXPECT_EQ(t.count("SELECT count(*) FROM media WHERE status = 'available'"), 2);
    if (batch == 1) {
      oneAtATimeLog = shown(log);
      oneAtATimeReport = r.String();
    } else {
      EXPECT_FALSE(log.starting("DEBUG file batch not stored, storing it in halves").empty());
      EXPECT_EQ(shown(log), oneAtATimeLog);
      EXPECT_EQ(r.String(), oneAtATimeReport);
    }
  }
}

}  // namespace
