// The program killed with SIGKILL (or stopped by SIGINT or SIGTERM) at
// points all through a run over every source (inside each anime pass and the
// Readarr pass among them), then run again to its end: the target then holds the catalogue of one undisturbed
// run, compared by natural keys, with nothing doubled. Quality profiles and
// blocklist entries are left out of the comparison: every run adds them
// again.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "migrate_support.hpp"
#include "pg_support.hpp"
#include "proc_support.hpp"
#include "sqlite_fixture.hpp"

namespace {

using Clock = std::chrono::steady_clock;

testproc::Options options() {
  testproc::Options opts;
  opts.env["DATABASE_URL"] = std::nullopt;
  opts.timeoutSeconds = 180;
  return opts;
}

// The catalogue by natural keys: media, files, root folders, tags, tag
// links and relations, one text per row, sorted (a doubled row stays two).
std::multiset<std::string> catalogue(testpg::TestDatabase& t) {
  const char* key = "m.media_type || '|' || m.external_ids::text || '|' || m.title";
  const std::vector<std::string> queries = {
      std::string("SELECT 'media|' || ") + key + " || '|' || m.status || '|' || m.monitored || '|' || "
          "coalesce(m.year::text, '') FROM media m",
      std::string("SELECT 'file|' || ") + key + " || '|' || f.path || '|' || f.file_name || '|' || f.file_size || "
          "'|' || f.quality::text FROM media_files f JOIN media m ON m.id = f.media_id AND m.media_type = f.media_type",
      "SELECT 'folder|' || path FROM root_folders",
      "SELECT 'tag|' || name FROM tags",
      std::string("SELECT 'tagged|' || ") + key + " || '|' || tg.name FROM media_tags mt JOIN media m ON m.id = "
          "mt.media_id AND m.media_type = mt.media_type JOIN tags tg ON tg.id = mt.tag_id",
      "SELECT 'related|' || p.media_type || p.external_ids::text || '|' || c.media_type || c.external_ids::text || "
      "'|' || r.relation FROM media_relations r JOIN media p ON p.id = r.parent_id JOIN media c ON c.id = r.child_id",
  };
  std::multiset<std::string> rows;
  for (const std::string& q : queries)
    for (const auto& row : t.query(q)) rows.insert(row.at(0).value_or("<NULL>"));
  return rows;
}

// Rows of a that b lacks (as many times as a has more of them).
std::vector<std::string> minus(const std::multiset<std::string>& a, const std::multiset<std::string>& b) {
  std::vector<std::string> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

// A kill point: a trigger that holds the import's statement in pg_sleep when
// the n-th row it sees comes, so the program can be killed right there.
struct Point {
  const char* name;
  std::string trigger;  // SQL creating the trigger "crash_point"
};

// On media: the n-th row of a media type. On media_files: the n-th file of
// a media row that the given instance inserted (the ledger says which).
std::string onMedia(const char* type, int64_t n) {
  return std::string("CREATE TRIGGER crash_point BEFORE INSERT ON media FOR EACH ROW WHEN (NEW.media_type = '") +
         type + "') EXECUTE FUNCTION crash_pause_media(" + std::to_string(n) + ")";
}
std::string onFile(const char* instance, int64_t n) {
  return std::string("CREATE TRIGGER crash_point BEFORE INSERT ON media_files FOR EACH ROW EXECUTE FUNCTION "
                     "crash_pause_file('") + instance + "', " + std::to_string(n) + ")";
}

constexpr const char* kPauseFunctions =
    "CREATE SEQUENCE crash_seen;"
    "CREATE FUNCTION crash_pause_media() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
    " IF nextval('crash_seen') = TG_ARGV[0]::bigint THEN PERFORM pg_sleep(600); END IF; RETURN NEW; END $$;"
    "CREATE FUNCTION crash_pause_file() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
    " IF EXISTS (SELECT 1 FROM orvel_migrate_imported_media l WHERE l.media_id = NEW.media_id AND l.instance ="
    " TG_ARGV[0]) AND nextval('crash_seen') = TG_ARGV[1]::bigint THEN PERFORM pg_sleep(600); END IF;"
    " RETURN NEW; END $$;";

// Runs the program until a statement of it sleeps in the kill point, then
// sends it sig and ends the sleeping statement (which rolls back); the
// reason when the run ended first, or not by that signal.
std::string runAndKill(testpg::TestDatabase& t, const std::vector<std::string>& args, int sig) {
  std::atomic<int> pid{0};
  std::atomic<bool> done{false};
  testproc::Outcome outcome;
  std::thread runner([&] {
    testproc::Options opts = options();
    opts.onStart = [&](int p) { pid = p; };
    outcome = testproc::run(testproc::migrateBinary(), args, opts);
    done = true;
  });
  const std::string sleeping = "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                               "wait_event = 'PgSleep'";
  const auto giveUp = Clock::now() + std::chrono::seconds(120);
  bool paused = false;
  while (!done && Clock::now() < giveUp) {
    if (t.count(sleeping) > 0) {
      paused = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (paused) ::kill(pid, sig);
  // The statement held in the kill point ends with its session, rolled back;
  // a run stopped by SIGINT or SIGTERM waits for it, then stops.
  t.query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() AND "
          "wait_event = 'PgSleep'");
  runner.join();
  t.query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
          "pg_backend_pid()");
  while (t.count("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
                 "pg_backend_pid()") > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  t.query("DROP TRIGGER IF EXISTS crash_point ON media; DROP TRIGGER IF EXISTS crash_point ON media_files; "
          "SELECT setval('crash_seen', 1, false)");
  if (!paused) return "the run ended before the kill point (status " + std::to_string(outcome.status) + ")";
  if (outcome.status != 128 + sig) return "the run did not end by the signal: status " + std::to_string(outcome.status);
  return "";
}

TEST(Crash, KilledAnywhereThenRunAgainGivesTheCatalogueOfOneUndisturbedRun) {
  REQUIRE_PG();
  testsqlite::SqliteFixture files;
  namespace fs = std::filesystem;
  const std::string generator = (fs::path(testproc::migrateBinary()).parent_path() / "gen_sources").string();
  const std::string dir = files.dir() + "/lib";
  ASSERT_EQ(testproc::run(generator, {"-out", dir, "-scale", "3", "-seed", "7", "-layout", "real"}).status, 0);
  // Enough books for more than one media group: the books twice over, each
  // time under other foreign ids and titles.
  const int64_t group = static_cast<int64_t>(orvel::migrate::Migrator::kDefaultMediaGroupSize);
  for (const char* more : {"2", "3"})
    files.exec(dir + "/readarr.db",
               std::string("INSERT INTO Books (AuthorMetadataId, ForeignBookId, TitleSlug, Title, ReleaseDate, Links, "
                           "Genres, RelatedBooks, Ratings, CleanTitle, Monitored, AnyEditionOk, Added) SELECT "
                           "AuthorMetadataId, ForeignBookId || '-") + more + "', TitleSlug, Title || ' " + more +
                   "', ReleaseDate, Links, Genres, RelatedBooks, Ratings, CleanTitle, Monitored, AnyEditionOk, Added "
                   "FROM Books WHERE ForeignBookId <> ''");
  const orvel::migrate::ArrSources lib{dir + "/sonarr.db", dir + "/radarr.db",  dir + "/sonarr-anime.db",
                                       dir + "/radarr-anime.db", dir + "/lidarr.db", dir + "/readarr.db",
                                       dir + "/prowlarr.db"};

  testpg::TestDatabase clean;
  const auto undisturbed = testproc::run(testproc::migrateBinary(), testmig::sourceArgs(lib, clean.url()), options());
  ASSERT_EQ(undisturbed.status, 0) << undisturbed.err.substr(0, 3000);
  const auto want = catalogue(clean);
  auto inserted = [&](const char* instance) {
    return clean.count(std::string("SELECT count(*) FROM orvel_migrate_imported_media WHERE instance = '") + instance +
                       "'");
  };
  const int64_t series = inserted("sonarr"), movies = inserted("radarr");
  const int64_t animeSeries = inserted("sonarr-anime"), animeMovies = inserted("radarr-anime");
  const int64_t books = inserted("readarr");
  ASSERT_GT(animeSeries, 2);
  ASSERT_GT(animeMovies, 2);
  // The kill point of the Readarr pass is in its second group.
  const int64_t inSecondGroup = group + 10;
  ASSERT_GT(books, inSecondGroup);

  // Each case: the kill points of consecutive runs, then one run to the end.
  struct Case {
    const char* name;
    std::vector<std::string> kills;
    int signal = SIGKILL;
  };
  const std::vector<Case> cases = {
      {"sonarr media pass", {onMedia("series", 1)}},
      {"sonarr episode files", {onFile("sonarr", 1000)}},
      {"anime sonarr media pass", {onMedia("series", series + animeSeries / 2)}},
      {"anime sonarr episode files", {onFile("sonarr-anime", 1)}},
      {"anime radarr media pass", {onMedia("movie", movies + animeMovies / 2)}},
      {"anime radarr movie files", {onFile("radarr-anime", 1)}},
      {"readarr media pass, second group", {onMedia("other", inSecondGroup)}},
      {"readarr book files", {onFile("readarr", 1)}},
      {"anime sonarr files, then readarr books", {onFile("sonarr-anime", 1), onMedia("other", inSecondGroup)}},
      {"anime radarr movie files, SIGINT", {onFile("radarr-anime", 1)}, SIGINT},
      {"readarr media pass, SIGTERM", {onMedia("other", inSecondGroup)}, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testpg::TestDatabase t;
    ASSERT_EQ(testproc::run(testproc::migrateBinary(), {"-database-url", t.url()}, options()).status, 0);
    t.query(kPauseFunctions);
    for (const std::string& kill : c.kills) {
      t.query(kill);
      const std::string why = runAndKill(t, testmig::sourceArgs(lib, t.url()), c.signal);
      ASSERT_EQ(why, "");
    }
    const int64_t filesBefore = t.count("SELECT count(*) FROM media_files");
    const auto last = testproc::run(testproc::migrateBinary(), testmig::sourceArgs(lib, t.url()), options());
    ASSERT_EQ(last.status, 0) << last.err.substr(0, 3000);
    const auto got = catalogue(t);
    const auto lost = minus(want, got), extra = minus(got, want);
    std::printf("[ crash ] %s: files after the kill %lld, after the next run %lld (undisturbed %lld); %zu rows "
                "missing, %zu extra\n",
                c.name, static_cast<long long>(filesBefore),
                static_cast<long long>(t.count("SELECT count(*) FROM media_files")),
                static_cast<long long>(clean.count("SELECT count(*) FROM media_files")), lost.size(), extra.size());
    EXPECT_TRUE(lost.empty()) << lost.size() << " rows missing, e.g. " << lost.front();
    EXPECT_TRUE(extra.empty()) << extra.size() << " rows too many, e.g. " << extra.front();
  }
}

}  // namespace
