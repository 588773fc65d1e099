// File batches relayed one after the other: the batch after one still
// running is sent at once, its statement waiting on the server for the one
// before it to end. A batch that fails while the next one waits for it
// (its statement refused, or its session ended) lets the next one go: the
// run ends, and the files are stored, counted and logged as one at a time,
// with their ids in source order.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "migrate_support.hpp"
#include "sqlite_fixture.hpp"

namespace {

using orvel::Context;
using orvel::migrate::ArrSources;
using orvel::migrate::Report;

// The lines of a log that are not DEBUG.
std::vector<std::string> shown(const testmig::LogCapture& log) {
  std::vector<std::string> lines;
  for (const std::string& l : log.lines())
    if (!l.starts_with("DEBUG")) lines.push_back(l);
  return lines;
}

TEST(BatchRelay, BatchThatFailsWhileTheNextWaitsForItLetsItGo) {
  REQUIRE_PG();
  constexpr int kFiles = 400, kPlanted = 150;
  testsqlite::SqliteFixture files;
  const std::string sonarr = files.make("sonarr.db", testmig::twoSeriesSonarr(kFiles));
  const std::string planted = "/tv/Show 1/Season 1/E" + std::to_string(kPlanted) + ".mkv";

  struct Case {
    const char* name;
    // What the statement storing the planted file does, after a pause the
    // first time (while the batch after it is sent and waits for it).
    const char* then;
    bool refused;  // the planted file is never stored
  };
  const Case cases[] = {
      {"its statement refused", "RAISE EXCEPTION 'file refused';", true},
      {"its session ended", "IF nextval('planted_once') = 2 THEN PERFORM pg_terminate_backend(pg_backend_pid());"
                            " PERFORM pg_sleep(5); END IF; RETURN NEW;", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> inSourceOrder;
    for (int i = 1; i <= kFiles; ++i)
      if (!c.refused || i != kPlanted)
        inSourceOrder.push_back("/tv/Show " + std::to_string(1 + i % 2) + "/Season 1/E" + std::to_string(i) + ".mkv");
    const std::string trigger =
        "CREATE SEQUENCE planted_once;"
        "CREATE FUNCTION planted() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
        " IF nextval('planted_once') = 1 THEN PERFORM pg_sleep(0.5); END IF; " +
        std::string(c.then) +
        " END $$;"
        "CREATE TRIGGER planted BEFORE INSERT ON media_files FOR EACH ROW WHEN (NEW.path = '" + planted +
        "') EXECUTE FUNCTION planted();";

    std::vector<std::string> oneAtATimeLog;
    std::string oneAtATimeReport;
    for (const size_t batch : {size_t{1}, size_t{100}}) {
      SCOPED_TRACE("batch of " + std::to_string(batch));
      testmig::Target t;
      ASSERT_TRUE(t.ok());
      t.exec(trigger);
      ArrSources sources;
      sources.Sonarr = sonarr;
      auto m = t.migrator(sources);
      m.setBatchSize(batch);
      testmig::LogCapture log(orvel::log::Level::Debug);
      auto run = std::async(std::launch::async, [&] {
        Report r = m.Run(Context::background());
        m.logLeftOut();
        return r;
      });
      if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // A batch left waiting for a lock nobody lets go: the target's
        // sessions are ended so that the run comes back, and the test fails.
        ADD_FAILURE() << "the run did not end";
        for (int i = 0; i < 100 && run.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++i)
          (void)testpg::query(testpg::serverURL(),
                              "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" +
                                  t.pg().name() + "' AND pid <> pg_backend_pid()");
      }
      const Report r = run.get();
      const std::vector<std::string> errors = log.starting("ERROR");
      if (c.refused) {
        ASSERT_EQ(errors.size(), 1u) << errors.back();
        EXPECT_TRUE(errors[0].starts_with("ERROR failed to import episode file path=\"" + planted + "\"")) << errors[0];
        EXPECT_NE(errors[0].find("file refused"), std::string::npos) << errors[0];
      } else {
        EXPECT_TRUE(errors.empty()) << errors.front();
      }
      EXPECT_EQ(r.Files.Imported, static_cast<int64_t>(inSourceOrder.size()));
      EXPECT_EQ(r.Errors, c.refused ? 1 : 0);
      std::vector<std::string> byID;
      for (const auto& row : t.query("SELECT path FROM media_files ORDER BY id"))
        byID.push_back(row.at(0).value_or("NULL"));
      EXPECT_EQ(byID, inSourceOrder) << "files stored out of source order";
      EXPECT_EQ(t.count("SELECT count(*) FROM media WHERE status = 'available'"), 2);
      if (batch == 1) {
        oneAtATimeLog = shown(log);
        oneAtATimeReport = r.String();
      } else {
        EXPECT_FALSE(log.starting("DEBUG file batch not stored").empty());
        EXPECT_EQ(shown(log), oneAtATimeLog);
        EXPECT_EQ(r.String(), oneAtATimeReport);
      }
    }
  }
}

}  // namespace
