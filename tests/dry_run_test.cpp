// -dry-run: the whole program on real application layouts, with failures
// planted in rows that reach the target, against a real server. A dry run
// leaves the target's dump byte for byte as it was and prints the report
// and log that the real run then prints.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "db/dry_run.hpp"
#include "db/pipeline.hpp"
#include "db/pool.hpp"
#include "pg_support.hpp"
#include "proc_support.hpp"
#include "planted_sources.hpp"

namespace {

using testproc::noEnvURL;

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

// The sources, and their command line for a real or a dry run.
struct Sources : testsources::PlantedSources {
  std::vector<std::string> args(const std::string& url, bool dry) const {
    std::vector<std::string> a = PlantedSources::args(url);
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

// ---- The held transaction, at the target handle -----------------------------

namespace {

using namespace orvel;
using namespace std::chrono_literals;

constexpr db::Statement kInsertNote{"test_insert_note", "INSERT INTO notes (n) VALUES ($1::int) RETURNING n"};

}  // namespace

TEST(DryRunPool, EveryStatementStaysInTheOneTransactionAndFailsAlone) {
  REQUIRE_PG();
  testpg::TestDatabase t;
  t.query("CREATE TABLE notes (n int PRIMARY KEY)");
  auto d = db::DB::New(Context::background().withTimeout(30s), t.url());
  ASSERT_TRUE(d) << d.error().message;
  db::ConnPool& pool = *d->Pool;
  const Context ctx = Context::background().withTimeout(30s);
  auto run = db::DryRun::Begin(ctx, *d);
  ASSERT_TRUE(run) << run.error().message;

  // Single statements: a failing one (a duplicate key) undoes itself only.
  ASSERT_TRUE(pool.exec(ctx, kInsertNote, {1}));
  EXPECT_FALSE(pool.exec(ctx, kInsertNote, {1}));
  ASSERT_TRUE(pool.exec(ctx, kInsertNote, {2}));
  // A transaction of the run's own is a savepoint: its rollback undoes it alone.
  {
    auto tx = pool.begin(ctx);
    ASSERT_TRUE(tx) << tx.error().message;
    ASSERT_TRUE(tx->exec(ctx, kInsertNote, {3}));
    tx->rollback(ctx);
  }
  {
    auto tx = pool.begin(ctx);
    ASSERT_TRUE(tx) << tx.error().message;
    ASSERT_TRUE(tx->exec(ctx, kInsertNote, {4}));
    ASSERT_TRUE(tx->commit(ctx));
  }
  // Pipelined statements keep their order and their own outcomes.
  {
    db::Pipeline pipe(pool, ctx);
    for (int n : {5, 1, 6}) pipe.send(kInsertNote, {n}, static_cast<uint64_t>(n));
    std::vector<std::string> outcomes;
    while (auto o = pipe.next()) outcomes.push_back(std::to_string(o->tag) + (o->result ? " stored" : " failed"));
    EXPECT_EQ(outcomes, (std::vector<std::string>{"5 stored", "1 failed", "6 stored"}));
  }
  auto inside = pool.queryRow(ctx, std::string("SELECT string_agg(n::text, ',' ORDER BY n) FROM notes"));
  ASSERT_TRUE(inside && *inside);
  EXPECT_EQ((*inside)->text(0), "1,2,4,5,6");
  // Nothing of it is visible from outside, and every lease was the one connection.
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM notes"), 0);
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() AND state LIKE 'idle in transaction%'"), 1);

  ASSERT_TRUE(run->End(ctx));
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM notes"), 0);
  // After the dry run the pool is an ordinary one again.
  ASSERT_TRUE(pool.exec(ctx, kInsertNote, {7}));
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM notes"), 1);
  d->Close();
}

TEST(DryRunPool, LostConnectionNeverFallsBackToAnother) {
  REQUIRE_PG();
  testpg::TestDatabase t;
  t.query("CREATE TABLE notes (n int PRIMARY KEY)");
  auto d = db::DB::New(Context::background().withTimeout(30s), t.url());
  ASSERT_TRUE(d) << d.error().message;
  db::ConnPool& pool = *d->Pool;
  const Context ctx = Context::background().withTimeout(30s);
  auto run = db::DryRun::Begin(ctx, *d);
  ASSERT_TRUE(run) << run.error().message;
  ASSERT_TRUE(pool.exec(ctx, kInsertNote, {1}));
  auto pid = pool.queryRow(ctx, std::string("SELECT pg_backend_pid()"));
  ASSERT_TRUE(pid && *pid);
  t.query("SELECT pg_terminate_backend(" + std::string((*pid)->text(0)) + ")");

  // The first statement finds the connection gone; every later one fails
  // at once instead of running, committed, on a fresh connection.
  EXPECT_FALSE(pool.exec(ctx, kInsertNote, {2}));
  auto again = pool.exec(ctx, kInsertNote, {3});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "the connection that holds the dry run's transaction was lost");
  db::Pipeline pipe(pool, ctx);
  pipe.send(kInsertNote, {4}, 4);
  auto o = pipe.next();
  ASSERT_TRUE(o);
  EXPECT_FALSE(o->result);
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM notes"), 0);
  EXPECT_TRUE(run->End(ctx));
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM notes"), 0);
  d->Close();
}
