// One run at a time on a target: the advisory lock taken before the
// migrations, refused to a second run, taken again after its connection
// was lost, and given up when the target stays away.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <string_view>
#include <thread>
#include <vector>

#include "db/conn.hpp"
#include "db/db.hpp"
#include "db/dry_run.hpp"
#include "migrate_support.hpp"
#include "pg_support.hpp"
#include "proc_support.hpp"
#include "scratch_pg.hpp"

using namespace orvel;
using namespace std::chrono_literals;

namespace {

// A session of the test's own that holds the run lock while it lives.
class LockHolder {
 public:
  explicit LockHolder(const std::string& url) : c_(PQconnectdb(url.c_str())) {
    PGresult* r = PQexec(c_, ("SELECT pg_advisory_lock(" + std::to_string(db::kRunLockKey) + ")").c_str());
    ok_ = PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
  }
  ~LockHolder() { PQfinish(c_); }
  bool ok() const { return ok_; }

 private:
  PGconn* c_;
  bool ok_ = false;
};

// The backend that holds the run lock on the test database, "" when none.
std::string lockHolderPid(const testpg::TestDatabase& t) {
  return t.scalar(
      "SELECT COALESCE(string_agg(pid::text, ','), '') FROM pg_locks WHERE locktype = 'advisory' AND granted AND "
      "database = (SELECT oid FROM pg_database WHERE datname = current_database()) AND "
      "(classid::bigint << 32 | objid::bigint) = " +
      std::to_string(db::kRunLockKey));
}

using testmig::connect;

}  // namespace

TEST(RunLock, SecondRunEndsAtOnceBeforeTheMigrations) {
  REQUIRE_PG();
  testpg::TestDatabase t;
  LockHolder other(t.url());
  ASSERT_TRUE(other.ok());
  auto r = testproc::run(testproc::migrateBinary(), {}, testproc::withEnvURL(t.url()));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(testproc::logBodies(r.err),
            (std::vector<std::string>{
                "INFO starting ORVEL arr data migration tool",
                "ERROR failed to lock the target database error=\"another migrate run holds the target database; "
                "wait for it to end, then run again\""}));
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM information_schema.tables WHERE table_name = 'schema_migrations'"), 0);
}

TEST(RunLock, RunsStartedTogetherOnAnEmptyTargetNeverCollide) {
  REQUIRE_PG();
  for (int round = 0; round < 4; ++round) {
    testpg::TestDatabase t;
    testproc::Outcome a, b;
    std::thread first([&] { a = testproc::run(testproc::migrateBinary(), {}, testproc::withEnvURL(t.url())); });
    std::thread second([&] { b = testproc::run(testproc::migrateBinary(), {}, testproc::withEnvURL(t.url())); });
    first.join();
    second.join();
    for (const auto* o : {&a, &b}) {
      EXPECT_EQ(o->err.find("pg_type_typname_nsp_index"), std::string::npos) << o->err;
      EXPECT_EQ(o->err.find("duplicate key"), std::string::npos) << o->err;
      if (o->status != 0) {
        EXPECT_EQ(o->status, 1);
        EXPECT_NE(o->err.find("ERROR failed to lock the target database"), std::string::npos) << o->err;
      }
    }
    EXPECT_TRUE(a.status == 0 || b.status == 0) << a.err << b.err;
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM schema_migrations"), 7);
  }
}

TEST(RunLock, LostLockConnectionIsReplacedOrTheLockIsGivenUp) {
  REQUIRE_PG();
  testpg::TestDatabase t;
  db::DB d = connect(t.url());
  ASSERT_TRUE(d.LockForRun(Context::background().withTimeout(10s)));
  const std::string first = lockHolderPid(t);
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(d.KeepLock(Context::background())) << "held: nothing to do";
  EXPECT_EQ(lockHolderPid(t), first);

  // Its connection ends (as in a server restart): the lock is taken again.
  t.scalar("SELECT pg_terminate_backend(" + first + ")::text");
  std::this_thread::sleep_for(200ms);
  auto kept = d.KeepLock(Context::background());
  ASSERT_TRUE(kept) << kept.error().message;
  const std::string second = lockHolderPid(t);
  EXPECT_FALSE(second.empty());
  EXPECT_NE(second, first);

  // Lost again, and another run took the lock meanwhile: this run must stop.
  t.scalar("SELECT pg_terminate_backend(" + second + ")::text");
  std::this_thread::sleep_for(200ms);
  LockHolder other(t.url());
  ASSERT_TRUE(other.ok());
  auto lost = d.KeepLock(Context::background());
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message,
            "while this run was cut off, another migrate run holds the target database; wait for it to end, then run "
            "again");
  d.Close();
}

TEST(RunLock, TargetThatStaysAwayIsGivenUpAfterTheReconnectWindow) {
  REQUIRE_SCRATCH_PG();
  testscratch::Cluster cluster;
  ASSERT_TRUE(cluster.ok()) << cluster.error();
  db::DB d = connect(cluster.url());
  ASSERT_TRUE(d.LockForRun(Context::background().withTimeout(10s)));
  ASSERT_EQ(cluster.stop(), "");
  const auto start = std::chrono::steady_clock::now();
  auto lost = d.KeepLock(Context::background());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(lost);
  EXPECT_TRUE(lost.error().message.starts_with("the target database stayed unreachable for 10 seconds: "))
      << lost.error().message;
  EXPECT_GE(took, 9s);
  EXPECT_LT(took, 20s);
  d.Close();
}

// A server that ends idle sessions, or sessions idle inside a transaction,
// ends neither the lock's session, idle for the whole run, nor the dry
// run's transaction, idle while sources are read.
TEST(RunLock, ServerIdleTimeoutsEndNeitherTheLockNorTheDryRunsTransaction) {
  REQUIRE_PG();
  testpg::TestDatabase t;
  ASSERT_EQ(testpg::tryExec(testpg::serverURL(), "ALTER DATABASE " + t.name() +
                                                     " SET idle_session_timeout = '100ms'"),
            "");
  ASSERT_EQ(testpg::tryExec(testpg::serverURL(), "ALTER DATABASE " + t.name() +
                                                     " SET idle_in_transaction_session_timeout = '100ms'"),
            "");
  ASSERT_EQ(t.tryExec("CREATE TABLE notes (n int)"), "");
  db::DB d = connect(t.url());
  const Context ctx = Context::background().withTimeout(30s);
  ASSERT_TRUE(d.LockForRun(ctx));
  const std::string holder = lockHolderPid(t);
  ASSERT_FALSE(holder.empty());
  auto dry = db::DryRun::Begin(ctx, d);
  ASSERT_TRUE(dry) << dry.error().message;
  ASSERT_TRUE(d.Pool->exec(ctx, std::string("INSERT INTO notes VALUES (1)")));
  std::this_thread::sleep_for(400ms);

  EXPECT_EQ(lockHolderPid(t), holder) << "the lock's session was ended and the lock taken again";
  auto s = d.Pool->exec(ctx, std::string("INSERT INTO notes VALUES (2)"));
  EXPECT_TRUE(s) << s.error().message;
  auto n = d.Pool->queryRow(ctx, std::string("SELECT COUNT(*) FROM notes"));
  ASSERT_TRUE(n && *n) << (n ? "no row" : n.error().message);
  EXPECT_EQ((*n)->text(0), "2");
  EXPECT_TRUE(dry->End(ctx));
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM notes"), 0);
  EXPECT_EQ(lockHolderPid(t), holder);
  d.Close();
}

// The timeouts a session of the lock or of the dry run turns off are those a
// server of its version knows (setting one it does not know fails, and no
// run could start); the test server knows exactly those named for its
// version, and the dry run's session reads each of them 0 where the
// database sets them.
TEST(RunLock, TimeoutsTurnedOffAreThoseTheServersVersionKnows) {
  using Names = std::vector<std::string_view>;
  const Names upTo13 = {"idle_in_transaction_session_timeout"};
  const Names from14 = {"idle_in_transaction_session_timeout", "idle_session_timeout"};
  const Names from17 = {"idle_in_transaction_session_timeout", "idle_session_timeout", "transaction_timeout"};
  const std::pair<int, Names> cases[] = {{130011, upTo13}, {140000, from14}, {160004, from14},
                                         {170000, from17}, {180001, from17}};
  for (const auto& [version, names] : cases) EXPECT_EQ(db::wire::sessionTimeouts(version), names) << version;

  REQUIRE_PG();
  testpg::TestDatabase t;
  const Names named = db::wire::sessionTimeouts(static_cast<int>(t.count("SHOW server_version_num")));
  std::string list, zero;
  for (std::string_view name : named) {
    list += std::string(list.empty() ? "" : ",") + "'" + std::string(name) + "'";
    zero += std::string(zero.empty() ? "" : ",") + std::string(name) + "=0";
    ASSERT_EQ(testpg::tryExec(testpg::serverURL(), "ALTER DATABASE " + t.name() + " SET " + std::string(name) + " = '5min'"),
              "");
  }
  const std::string every = "'idle_in_transaction_session_timeout','idle_session_timeout','transaction_timeout'";
  EXPECT_EQ(t.scalar("SELECT string_agg(quote_literal(name), ',' ORDER BY name) FROM pg_settings WHERE name IN (" +
                     every + ")"),
            list);
  db::DB d = connect(t.url());
  const Context ctx = Context::background().withTimeout(30s);
  ASSERT_TRUE(d.LockForRun(ctx));
  auto dry = db::DryRun::Begin(ctx, d);
  ASSERT_TRUE(dry) << dry.error().message;
  auto settings = d.Pool->queryRow(ctx, "SELECT string_agg(name || '=' || setting, ',' ORDER BY name) FROM pg_settings "
                                        "WHERE name IN (" + every + ")");
  ASSERT_TRUE(settings && *settings) << (settings ? "no row" : settings.error().message);
  EXPECT_EQ((*settings)->text(0), zero);
  EXPECT_TRUE(dry->End(ctx));
  d.Close();
}
