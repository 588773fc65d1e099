// The program under faults of its target: the server restarted in the middle
// of a large import, the server gone for good, and a table held locked by
// another session. The run neither crashes nor hangs, every failure is logged
// and counted, and a second run completes the catalogue. The tests that
// restart or stop a server do it to a cluster of their own.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "migrate_support.hpp"
#include "pg_support.hpp"
#include "proc_support.hpp"
#include "scratch_pg.hpp"
#include "sqlite_fixture.hpp"

namespace {

using testsqlite::SqliteFixture;
using Clock = std::chrono::steady_clock;

// ERROR lines that the run writes without counting them in Errors.

// A Sonarr source of `series` series with `files` episode files spread over
// them (file i belongs to series 1 + (i-1) % series), two root folders, two
// tags on every series, one profile and three blocklist entries.
std::string largeSonarr(int series, int files) {
  const std::string s = std::to_string(series), f = std::to_string(files);
  return testmig::sonarrSchema() +
         "INSERT INTO QualityProfiles (Id, Name, Items, Cutoff) VALUES (1, 'HD', " +
         testmig::sqlText(testmig::allowedItems({"HDTV-720p", "Bluray-1080p"}, 4)) + ", 4);\n"
         "INSERT INTO RootFolders (Id, Path) VALUES (1, '/tv'), (2, '/tv2');\n"
         "INSERT INTO Tags (Id, Label) VALUES (1, 'hd'), (2, 'kids');\n"
         "INSERT INTO Series (Id, TvdbId, Title, Year, Monitored, QualityProfileId, RootFolderPath, Tags, Images)"
         " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + s + ")"
         " SELECT i, 70000 + i, 'Show ' || i, 2000 + i % 20, 1, 1, CASE i % 2 WHEN 0 THEN '/tv' ELSE '/tv2' END,"
         " '[1, 2]', '[]' FROM n;\n"
         "INSERT INTO EpisodeFiles (Id, SeriesId, SeasonNumber, RelativePath, Path, Size, Quality, DateAdded)"
         " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + f + ")"
         " SELECT i, 1 + (i - 1) % " + s + ", 1, 'Season 1/E' || i || '.mkv',"
         " '/tv/Show ' || (1 + (i - 1) % " + s + ") || '/Season 1/E' || i || '.mkv', i * 1000,"
         " '{\"quality\": {\"id\": 4}}', NULL FROM n;\n"
         "INSERT INTO Blocklist (Id, SeriesTitle, SourceTitle, Quality, Date, TorrentHash, Size, Protocol, Message)"
         " VALUES (1, 'Show 1', 'Show.1.S01E01', '{}', NULL, 'h1', 10, 1, NULL),"
         " (2, 'Show 2', 'Show.2.S01E01', '{}', NULL, 'h2', 10, 1, NULL),"
         " (3, 'Show 3', 'Show.3.S01E01', '{}', NULL, 'h3', 10, 1, NULL);\n";
}

// The integers on the report line that starts with "  <label>:".
std::vector<int64_t> reportLine(const std::string& out, const std::string& label) {
  const std::string key = "  " + label + ":";
  const auto at = out.find(key);
  if (at == std::string::npos) return {};
  const auto end = out.find('\n', at);
  const std::string line = out.substr(at + key.size(), end - at - key.size());
  std::vector<int64_t> nums;
  static const std::regex number("-?[0-9]+");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), number); it != std::sregex_iterator(); ++it)
    nums.push_back(std::stoll(it->str()));
  return nums;
}
int64_t reportValue(const std::string& out, const std::string& label) {
  auto nums = reportLine(out, label);
  return nums.empty() ? -1 : nums.front();
}

int64_t countPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  int64_t n = 0;
  for (const auto& l : lines) n += l.starts_with(prefix) ? 1 : 0;
  return n;
}



// The program run on a thread of its own, so that the test can act on the
// target while it works.
class BackgroundRun {
 public:
  BackgroundRun(std::vector<std::string> args, int watchdogSeconds) {
    thread_ = std::thread([this, args = std::move(args), watchdogSeconds] {
      testproc::Options opts;
      opts.env["DATABASE_URL"] = std::nullopt;
      opts.timeoutSeconds = watchdogSeconds;
      opts.onStart = [this](int pid) { pid_ = pid; };
      outcome_ = testproc::run(testproc::migrateBinary(), args, opts);
      done_ = true;
    });
  }
  ~BackgroundRun() {
    if (thread_.joinable()) thread_.join();
  }
  bool done() const { return done_; }
  // Sends sig to the program once it runs.
  void signal(int sig) {
    while (pid_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(pid_, sig);
  }
  const testproc::Outcome& wait() {
    if (thread_.joinable()) thread_.join();
    return outcome_;
  }

 private:
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::atomic<int> pid_{0};
  testproc::Outcome outcome_;
};

// Polls until the query yields at least `atLeast` or the run ends; returns
// the last value seen.
int64_t waitForCount(const BackgroundRun& run, const std::string& conninfo, const std::string& sql,
                     int64_t atLeast) {
  int64_t seen = -1;
  const auto giveUp = Clock::now() + std::chrono::seconds(90);
  while (!run.done() && Clock::now() < giveUp) {
    if (auto n = testscratch::tryCountAt(conninfo, sql)) {
      seen = *n;
      if (seen >= atLeast) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return seen;
}

constexpr const char* kFileCount = "SELECT count(*) FROM media_files";

TEST(FaultTarget, RestartInTheMiddleOfALargeImport) {
  REQUIRE_SCRATCH_PG();
  testscratch::Cluster cluster;
  ASSERT_TRUE(cluster.ok()) << cluster.error();
  SqliteFixture files;
  constexpr int kSeries = 200, kFiles = 20000;
  const std::string sonarr = files.make("sonarr.db", largeSonarr(kSeries, kFiles));
  const std::vector<std::string> args = {"-database-url", cluster.url(), "-sonarr", sonarr};

  BackgroundRun first(args, 120);
  const int64_t before = waitForCount(first, cluster.adminConninfo(), kFileCount, 2000);
  ASSERT_FALSE(first.done()) << "the import ended before the restart (" << before << " files seen)";
  ASSERT_GE(before, 2000);
  ASSERT_EQ(cluster.restart(), "");
  const auto& o1 = first.wait();

  ASSERT_EQ(o1.status, 0) << o1.err.substr(0, 4000);
  const auto log1 = testproc::logBodies(o1.err);
  const int64_t fileErrors = countPrefix(log1, "ERROR failed to import episode file path=");
  const int64_t imported1 = reportValue(o1.out, "Files");
  const int64_t errors1 = reportValue(o1.out, "Errors");
  std::cerr << "[ restart ] files seen before the restart " << before << ", imported " << imported1
            << ", episode file errors " << fileErrors << ", Errors " << errors1 << "\n";
  EXPECT_TRUE(o1.out.starts_with("\nMigration Report:\n")) << o1.out;
  // The batch the restart met goes again once the server answers, or is
  // counted when the server says it committed: no file fails for it.
  EXPECT_EQ(fileErrors, 0) << o1.err.substr(0, 4000);
  EXPECT_EQ(imported1, kFiles);
  // Every failure is counted, and nothing but counted failures is: Errors is
  // the number of counted ERROR lines, most of them the episode files.
  EXPECT_EQ(errors1, testmig::countedErrorLines(log1));
  // Each file was either imported or failed visibly.
  EXPECT_EQ(imported1 + fileErrors, kFiles);
  EXPECT_EQ(reportLine(o1.out, "Series"), (std::vector<int64_t>{kSeries, 0}));
  const auto afterFirst = cluster.tryCount(kFileCount);
  ASSERT_TRUE(afterFirst.has_value());
  // Counted is stored.
  EXPECT_EQ(*afterFirst, imported1);
  EXPECT_NE(o1.err.find("INFO migration complete"), std::string::npos);
  // The run lock went with the restart and was taken again before more was written.
  EXPECT_EQ(countPrefix(log1, "WARN lost the connection that holds the run lock, taking it again"), 1);
  EXPECT_EQ(countPrefix(log1, "INFO took the run lock again"), 1);

  // The second run of the same source completes the catalogue.
  BackgroundRun second(args, 120);
  const auto& o2 = second.wait();
  ASSERT_EQ(o2.status, 0) << o2.err.substr(0, 4000);
  EXPECT_EQ(reportValue(o2.out, "Errors"), 0) << o2.err.substr(0, 4000);
  EXPECT_EQ(reportLine(o2.out, "Series"), (std::vector<int64_t>{0, kSeries}));
  EXPECT_EQ(reportValue(o2.out, "Files"), kFiles - *afterFirst);

  auto count = [&](const std::string& sql) { return cluster.tryCount(sql).value_or(-1); };
  EXPECT_EQ(count("SELECT count(*) FROM media WHERE media_type = 'series'"), kSeries);
  EXPECT_EQ(count("SELECT count(DISTINCT external_ids) FROM media WHERE media_type = 'series'"), kSeries);
  EXPECT_EQ(count("SELECT count(*) FROM media_files"), kFiles);
  EXPECT_EQ(count("SELECT count(DISTINCT path) FROM media_files"), kFiles);
  EXPECT_EQ(count("SELECT count(*) FROM media_files f JOIN media m ON m.id = f.media_id"
                  " WHERE f.path NOT LIKE '/tv/' || m.title || '/%'"),
            0);
  EXPECT_EQ(count("SELECT count(*) FROM root_folders"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM tags"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM media_tags"), 2 * kSeries);
  // Each series holds files, so each is available.
  EXPECT_EQ(count("SELECT count(*) FROM media WHERE media_type = 'series' AND status <> 'available'"), 0)
      << "series left unavailable although their files are in the target";
}

// A restart while the series are written, group by group: the group it
// met goes again once the server answers, and nothing fails for it.
TEST(FaultTarget, RestartInTheMiddleOfAMediaPass) {
  REQUIRE_SCRATCH_PG();
  testscratch::Cluster cluster;
  ASSERT_TRUE(cluster.ok()) << cluster.error();
  SqliteFixture files;
  constexpr int kSeries = 8000, kFiles = 8000;
  const std::string sonarr = files.make("sonarr.db", largeSonarr(kSeries, kFiles));
  BackgroundRun run({"-database-url", cluster.url(), "-sonarr", sonarr}, 120);
  const int64_t before = waitForCount(run, cluster.adminConninfo(), "SELECT count(*) FROM media", 1000);
  ASSERT_FALSE(run.done()) << "the import ended before the restart (" << before << " series seen)";
  ASSERT_GE(before, 1000);
  ASSERT_LT(before, kSeries) << "the series were all written before the restart";
  ASSERT_EQ(cluster.restart(), "");
  const auto& o = run.wait();
  ASSERT_EQ(o.status, 0) << o.err.substr(0, 4000);
  const auto log = testproc::logBodies(o.err);
  std::cerr << "[ restart ] series seen before the restart " << before << ", Errors " << reportValue(o.out, "Errors")
            << "\n";
  EXPECT_EQ(countPrefix(log, "ERROR"), 0) << o.err.substr(0, 4000);
  EXPECT_EQ(reportValue(o.out, "Errors"), 0);
  EXPECT_EQ(reportLine(o.out, "Series"), (std::vector<int64_t>{kSeries, 0}));
  EXPECT_EQ(reportValue(o.out, "Files"), kFiles);
  auto count = [&](const std::string& sql) { return cluster.tryCount(sql).value_or(-1); };
  EXPECT_EQ(count("SELECT count(*) FROM media WHERE media_type = 'series'"), kSeries);
  EXPECT_EQ(count("SELECT count(DISTINCT external_ids) FROM media WHERE media_type = 'series'"), kSeries);
  EXPECT_EQ(count("SELECT count(*) FROM media_tags"), 2 * kSeries);
  EXPECT_EQ(count(kFileCount), kFiles);
  EXPECT_EQ(countPrefix(log, "INFO took the run lock again"), 1);
}

// A second run whose lookup of the series meets a restart: the series are
// found once the server answers again, and none is stored twice.
TEST(FaultTarget, RestartDuringTheLookupsOfASecondRun) {
  REQUIRE_SCRATCH_PG();
  testscratch::Cluster cluster;
  ASSERT_TRUE(cluster.ok()) << cluster.error();
  SqliteFixture files;
  constexpr int kSeries = 600, kFiles = 600;
  const std::string sonarr = files.make("sonarr.db", largeSonarr(kSeries, kFiles));
  const std::vector<std::string> args = {"-database-url", cluster.url(), "-sonarr", sonarr};
  BackgroundRun first(args, 120);
  ASSERT_EQ(first.wait().status, 0) << first.wait().err.substr(0, 4000);

  // The second run's lookups queue behind a lock on media; the restart
  // ends them and the lock with them.
  PGconn* holder = PQconnectdb(cluster.adminConninfo().c_str());
  ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
  PGresult* locked = PQexec(holder, "BEGIN; LOCK TABLE media IN ACCESS EXCLUSIVE MODE");
  ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK) << PQresultErrorMessage(locked);
  PQclear(locked);
  BackgroundRun second(args, 120);
  bool waiting = false;
  for (const auto until = Clock::now() + std::chrono::seconds(30); !waiting && !second.done() && Clock::now() < until;) {
    auto n = cluster.tryCount("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'");
    waiting = n && *n > 0;
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(waiting) << "the second run never waited for the lock";
  EXPECT_EQ(cluster.restart(), "");
  PQfinish(holder);
  const auto& o = second.wait();
  ASSERT_EQ(o.status, 0) << o.err.substr(0, 4000);
  EXPECT_EQ(countPrefix(testproc::logBodies(o.err), "ERROR"), 0) << o.err.substr(0, 4000);
  EXPECT_EQ(reportLine(o.out, "Series"), (std::vector<int64_t>{0, kSeries})) << o.out;
  EXPECT_EQ(reportValue(o.out, "Files"), 0);
  EXPECT_EQ(cluster.tryCount("SELECT count(*) FROM media WHERE media_type = 'series'").value_or(-1), kSeries)
      << "series stored twice";
}

TEST(FaultTarget, ServerGoneForGoodEndsTheRunInBoundedTime) {
  REQUIRE_SCRATCH_PG();
  testscratch::Cluster cluster;
  ASSERT_TRUE(cluster.ok()) << cluster.error();
  SqliteFixture files;
  constexpr int kFiles = 8000;
  const std::string sonarr = files.make("sonarr.db", largeSonarr(80, kFiles));
  // A later source, imported after the server is gone: it fails row by row too.
  const std::string radarr = files.make(
      "radarr.db", testmig::radarrSchema() +
                       "INSERT INTO Movies (Id, TmdbId, Title, Monitored, HasFile) VALUES"
                       " (1, 11, 'Movie 1', 1, 0), (2, 12, 'Movie 2', 1, 0), (3, 13, 'Movie 3', 1, 0);\n");

  BackgroundRun run({"-database-url", cluster.url(), "-sonarr", sonarr, "-radarr", radarr}, 120);
  const int64_t before = waitForCount(run, cluster.adminConninfo(), kFileCount, 1000);
  ASSERT_FALSE(run.done()) << "the import ended before the stop (" << before << " files seen)";
  ASSERT_EQ(cluster.stop(), "");
  const auto started = Clock::now();
  const auto& o = run.wait();
  const auto tail = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();

  // Killed by the watchdog would be 137. The run stops once the target
  // stays away past the reconnect window, instead of failing row by row
  // through the rest of its sources.
  ASSERT_EQ(o.status, 1) << o.err.substr(0, 4000);
  EXPECT_TRUE(o.out.starts_with("\nMigration Report:\n")) << o.out;
  const auto log = testproc::logBodies(o.err);
  const int64_t fileErrors = countPrefix(log, "ERROR failed to import episode file path=");
  const int64_t imported = reportValue(o.out, "Files");
  const int64_t errors = reportValue(o.out, "Errors");
  std::cerr << "[ stop ] files seen before the stop " << before << ", imported " << imported
            << ", episode file errors " << fileErrors << ", Errors " << errors << ", run ended " << tail
            << " s after the stop\n";
  EXPECT_GE(imported, before);
  EXPECT_LT(imported + fileErrors, kFiles);
  EXPECT_LT(fileErrors, 100) << "one error per remaining file";
  EXPECT_EQ(countPrefix(log, "ERROR lost the target database, stopping: what was written stays, and a second run "
                             "completes the import error=\"the target database stayed unreachable for 10 seconds: "),
            1)
      << o.err.substr(0, 4000);
  EXPECT_EQ(countPrefix(log, "INFO importing radarr movies"), 0);
  EXPECT_EQ(countPrefix(log, "ERROR failed to import movie title="), 0);
  EXPECT_EQ(countPrefix(log, "ERROR failed to import blocklist entry title="), 0);
  EXPECT_EQ(countPrefix(log, "ERROR failed to reset sequence sequence="), 0);
  EXPECT_EQ(errors, testmig::countedErrorLines(log));
  EXPECT_EQ(countPrefix(log, "INFO migration stopped "), 1);
  EXPECT_EQ(countPrefix(log, "INFO migration complete"), 0);
  EXPECT_LT(tail, 30);
}

TEST(FaultTarget, LockedTableMakesTheImportWaitAndGoOn) {
  REQUIRE_PG();
  testpg::TestDatabase target;
  SqliteFixture files;
  constexpr int kFiles = 5000;
  const std::string sonarr = files.make("sonarr.db", largeSonarr(50, kFiles));

  // The schema first, then the lock: the import's statement that stores
  // file 1500 (series 50) queues behind it, after a first batch went in.
  ASSERT_EQ(testproc::run(testproc::migrateBinary(), {"-database-url", target.url()}).status, 0);
  testscratch::FilesLock lock(target.url());
  ASSERT_EQ(lock.takeAtFile("/tv/Show 50/Season 1/E1500.mkv"), "");
  BackgroundRun run({"-database-url", target.url(), "-sonarr", sonarr}, 120);
  const bool waiting = lock.importWaits();
  const auto locked = Clock::now();
  std::this_thread::sleep_until(locked + std::chrono::seconds(3));
  const bool doneWhileLocked = run.done();
  EXPECT_TRUE(lock.release());

  EXPECT_TRUE(waiting) << "no session of the import waited for the lock";
  EXPECT_FALSE(doneWhileLocked);
  const auto& o = run.wait();
  ASSERT_EQ(o.status, 0) << o.err.substr(0, 4000);
  EXPECT_EQ(reportValue(o.out, "Errors"), 0) << o.err.substr(0, 4000);
  EXPECT_EQ(reportValue(o.out, "Files"), kFiles);
  EXPECT_EQ(countPrefix(testproc::logBodies(o.err), "ERROR failed to import episode file"), 0);
  EXPECT_EQ(target.count("SELECT count(*) FROM media_files"), kFiles);
  EXPECT_EQ(target.count("SELECT count(DISTINCT path) FROM media_files"), kFiles);
  EXPECT_EQ(target.count("SELECT count(*) FROM media WHERE media_type = 'series' AND status = 'available'"), 50);
}

// SIGINT or SIGTERM in the middle of a large import: the run stops at the
// next statement, says so, prints the report of what it did and ends with
// the signal's status; a second run completes the catalogue exactly once.
TEST(Interrupt, SignalStopsTheRunAndASecondRunCompletesIt) {
  REQUIRE_PG();
  constexpr int kSeries = 80, kFiles = 12000;
  struct Case {
    int signal;
    const char* name;
    int status;
  };
  for (const Case c : {Case{SIGINT, "SIGINT", 130}, Case{SIGTERM, "SIGTERM", 143}}) {
    SCOPED_TRACE(c.name);
    testpg::TestDatabase target;
    SqliteFixture files;
    const std::string sonarr = files.make("sonarr.db", largeSonarr(kSeries, kFiles));
    const std::string radarr = files.make(
        "radarr.db", testmig::radarrSchema() + "INSERT INTO Movies (Id, TmdbId, Title, Monitored, HasFile) VALUES"
                                               " (1, 11, 'Movie 1', 1, 0);\n");
    const std::vector<std::string> args = {"-database-url", target.url(), "-sonarr", sonarr, "-radarr", radarr};
    BackgroundRun run(args, 120);
    const int64_t before = waitForCount(run, target.url(), kFileCount, 1000);
    ASSERT_FALSE(run.done()) << "the import ended before the signal (" << before << " files seen)";
    run.signal(c.signal);
    const auto& o = run.wait();
    EXPECT_EQ(o.status, c.status) << o.err.substr(0, 4000);
    EXPECT_TRUE(o.out.starts_with("\nMigration Report:\n")) << o.out;
    const auto log = testproc::logBodies(o.err);
    EXPECT_EQ(countPrefix(log, std::string("WARN interrupted, stopping: what was written stays, and a second run "
                                           "completes the import signal=") + c.name),
              1)
        << o.err.substr(0, 4000);
    EXPECT_EQ(countPrefix(log, "ERROR"), 0) << o.err.substr(0, 4000);
    EXPECT_EQ(countPrefix(log, "INFO importing radarr movies"), 0);
    EXPECT_EQ(countPrefix(log, "INFO migration stopped "), 1);
    const int64_t imported = reportValue(o.out, "Files");
    EXPECT_EQ(imported, target.count(kFileCount)) << "the report tells what was written";
    EXPECT_LT(imported, kFiles);

    auto second = testproc::run(testproc::migrateBinary(), args);
    ASSERT_EQ(second.status, 0) << second.err.substr(0, 4000);
    EXPECT_EQ(reportValue(second.out, "Errors"), 0) << second.err.substr(0, 4000);
    EXPECT_EQ(reportValue(second.out, "Files"), kFiles - imported);
    EXPECT_EQ(target.count("SELECT count(*) FROM media WHERE media_type = 'series'"), kSeries);
    EXPECT_EQ(target.count("SELECT count(*) FROM media WHERE media_type = 'movie'"), 1);
    EXPECT_EQ(target.count(kFileCount), kFiles);
    EXPECT_EQ(target.count("SELECT count(DISTINCT path) FROM media_files"), kFiles);
    EXPECT_EQ(target.count("SELECT count(*) FROM root_folders"), 2);
    EXPECT_EQ(target.count("SELECT count(*) FROM tags"), 2);
    EXPECT_EQ(target.count("SELECT count(*) FROM media WHERE media_type = 'series' AND status <> 'available'"), 0);
  }
}

// A dry run stopped by a signal says that nothing of it is kept, never that
// what was written stays.
TEST(Interrupt, StoppedDryRunSaysNothingIsKept) {
  REQUIRE_PG();
  testpg::TestDatabase target;
  SqliteFixture files;
  const std::string sonarr = files.make("sonarr.db", largeSonarr(80, 12000));
  BackgroundRun run({"-database-url", target.url(), "-dry-run", "-sonarr", sonarr}, 120);
  // Nothing of a dry run is seen from outside: its one connection is seen
  // sending file batches.
  const int64_t sending = waitForCount(
      run, target.url(), "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND query LIKE 'WITH batch AS (%media_files%'", 1);
  ASSERT_FALSE(run.done()) << "the dry run ended before the signal";
  ASSERT_EQ(sending, 1);
  run.signal(SIGINT);
  const auto& o = run.wait();
  EXPECT_EQ(o.status, 130) << o.err.substr(0, 4000);
  const auto log = testproc::logBodies(o.err);
  EXPECT_EQ(countPrefix(log, "WARN interrupted, stopping: the dry run is rolled back, nothing of it is kept signal=SIGINT"),
            1)
      << o.err.substr(0, 4000);
  EXPECT_EQ(countPrefix(log, "WARN interrupted, stopping: what was written stays"), 0) << o.err.substr(0, 4000);
  EXPECT_EQ(countPrefix(log, "WARN dry run: everything was rolled back, nothing of this run was kept"), 1);
  EXPECT_EQ(countPrefix(log, "ERROR"), 0) << o.err.substr(0, 4000);
  EXPECT_EQ(target.count("SELECT count(*) FROM pg_tables WHERE tablename = 'media'"), 0);
}

// A run that waits inside a statement (a table held locked) stops only
// once the statement ends; a second signal ends it at once.
TEST(Interrupt, SecondSignalEndsTheRunAtOnce) {
  REQUIRE_PG();
  testpg::TestDatabase target;
  SqliteFixture files;
  const std::string sonarr = files.make("sonarr.db", largeSonarr(50, 5000));
  ASSERT_EQ(testproc::run(testproc::migrateBinary(), {"-database-url", target.url()}).status, 0);
  testscratch::FilesLock lock(target.url());
  ASSERT_EQ(lock.takeAtFile("/tv/Show 50/Season 1/E1500.mkv"), "");
  BackgroundRun run({"-database-url", target.url(), "-sonarr", sonarr}, 120);
  ASSERT_TRUE(lock.importWaits()) << "no session of the import waited for the lock";
  run.signal(SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const bool doneAfterFirst = run.done();
  run.signal(SIGINT);
  const auto second = Clock::now();
  const auto& o = run.wait();
  const auto took = Clock::now() - second;
  EXPECT_FALSE(doneAfterFirst) << "the first signal waits for the statement to end";
  EXPECT_EQ(o.status, 130);
  EXPECT_LT(took, std::chrono::seconds(3));
}

}  // namespace
