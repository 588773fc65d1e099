// -dry-run: the whole program on real application layouts, with failures
// planted in rows that reach the target, against a real server. A dry run
// leaves the target's dump byte for byte as it was and prints the report
// and log that the real run then prints.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pg_support.hpp"
#include "proc_support.hpp"
#include "real_fixtures.hpp"
#include "sqlite_fixture.hpp"

namespace {

testproc::Options noEnvURL() {
  testproc::Options o;
  o.env["DATABASE_URL"] = std::nullopt;
  return o;
}

// The target's schema and data as pg_dump writes them, without the random
// key of its \restrict lines.
std::string dump(const std::string& url) {
  const char* bin = std::getenv("ORVEL_PG_BIN");
  EXPECT_NE(bin, nullptr) << "run through scripts/with-pg.sh";
  if (!bin) return "";
  auto r = testproc::run(std::string(bin) + "/pg_dump", {"--no-owner", "-d", url});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string out;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t end = r.out.find('\n', at);
    if (end == std::string::npos) end = r.out.size();
    std::string_view line(r.out.data() + at, end - at);
    if (!line.starts_with("\\restrict ") && !line.starts_with("\\unrestrict ")) out.append(line).append("\n");
    at = end + 1;
  }
  return out;
}

// The log without time stamps and without the dry run's two warnings.
std::vector<std::string> runLog(const std::string& err) {
  std::vector<std::string> out;
  for (auto& l : testproc::logBodies(err))
    if (!l.starts_with("WARN dry run: ")) out.push_back(l);
  return out;
}

struct Sources {
  testsqlite::SqliteFixture fx;
  std::string prowlarr = fx.make("prowlarr.db", realdb::prowlarr());
  // An episode file whose quality is not JSON and a series whose images are
  // not: each fails its batch, which then goes again row by row.
  std::string sonarr = fx.make("sonarr.db", realdb::sonarrV4() + R"sql(
UPDATE EpisodeFiles SET Quality = '{"quality": ' WHERE Id = 1;
UPDATE Series SET Images = '{"bad' WHERE Id = 3;
)sql");
  std::string radarr = fx.make("radarr.db", realdb::radarrV5());
  std::string lidarr = fx.make("lidarr.db", realdb::lidarrV2());
  std::string readarr = fx.make("readarr.db", realdb::readarr());

  std::vector<std::string> args(const std::string& url, bool dry) const {
    std::vector<std::string> a = {"-database-url", url,    "-prowlarr", prowlarr, "-sonarr",  sonarr,
                                  "-radarr",       radarr, "-lidarr",   lidarr,   "-readarr", readarr};
    if (dry) a.push_back("-dry-run");
    return a;
  }
};

}  // namespace

TEST(DryRun, KeepsNothingAndShowsWhatTheRealRunThenDoes) {
  REQUIRE_PG();
  Sources s;
  testpg::TestDatabase t;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string before = dump(t.url());
    auto dry = testproc::run(testproc::migrateBinary(), s.args(t.url(), true), noEnvURL());
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dump(t.url()), before);

    const auto log = testproc::logBodies(dry.err);
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[1], "WARN dry run: the whole run is rolled back at the end, nothing of it is kept");
    EXPECT_EQ(log.back(), "WARN dry run: everything was rolled back, nothing of this run was kept");

    auto real = testproc::run(testproc::migrateBinary(), s.args(t.url(), false), noEnvURL());
    ASSERT_EQ(real.status, 0) << real.err;
    EXPECT_EQ(dry.out, real.out);
    EXPECT_EQ(runLog(dry.err), runLog(real.err));
    EXPECT_NE(real.out.find("  Errors:       2\n"), std::string::npos) << real.out;
    EXPECT_NE(dump(t.url()), before);
  }
}

TEST(DryRun, ReportFileSaysSoAndSequencesStayPut) {
  REQUIRE_PG();
  Sources s;
  testpg::TestDatabase t;
  auto real = testproc::run(testproc::migrateBinary(), s.args(t.url(), false), noEnvURL());
  ASSERT_EQ(real.status, 0) << real.err;
  const std::string sequences =
      "SELECT string_agg(sequencename || '=' || COALESCE(last_value::text, '-'), ',' ORDER BY sequencename)"
      " FROM pg_sequences";
  const std::string positions = t.scalar(sequences);
  const int64_t blocklist = t.count("SELECT COUNT(*) FROM blocklist");
  ASSERT_GT(blocklist, 0);
  const std::string report = s.fx.path("dry.json");
  auto args = s.args(t.url(), true);
  args.insert(args.end(), {"-report-json", report});
  auto dry = testproc::run(testproc::migrateBinary(), args, noEnvURL());
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(t.scalar(sequences), positions);
  // A real run adds the blocklist again each time; the dry run left none.
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM blocklist"), blocklist);
  EXPECT_NE(dry.out.find("  Blocklist:    " + std::to_string(blocklist) + " imported\n"), std::string::npos) << dry.out;
  auto again = testproc::run(testproc::migrateBinary(), args, noEnvURL());
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, dry.out);
  auto text = testproc::run("/bin/cat", {report});
  EXPECT_NE(text.out.find("\"dry_run\": true"), std::string::npos) << text.out;
}
