// The whole program on targets set up as sites set them up: the schema
// the tables go into, servers that end idle sessions, and a schema that a
// newer release migrated.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "migrate_support.hpp"
#include "pg_support.hpp"
#include "proc_support.hpp"
#include "sqlite_fixture.hpp"

namespace {

testproc::Options withEnv(std::map<std::string, std::optional<std::string>> env = {}) {
  testproc::Options o;
  o.env = std::move(env);
  o.env["DATABASE_URL"] = std::nullopt;
  return o;
}

// The number a report line starts with ("  Movies:       3 imported, ...").
std::string reportFigures(const std::string& out, const std::string& label) {
  const size_t at = out.find("  " + label + ":");
  if (at == std::string::npos) return "";
  const size_t end = out.find('\n', at);
  return out.substr(at + 16, end - at - 16);
}

// A login role of the cluster's, dropped after the databases that name it.
struct Role {
  std::string name;
  explicit Role(std::string n) : name(std::move(n)) { testpg::query(testpg::serverURL(), "CREATE ROLE " + name + " LOGIN"); }
  ~Role() { testpg::tryExec(testpg::serverURL(), "DROP ROLE IF EXISTS " + name); }
};

// Holds a source file locked (an exclusive lock on a rollback-journal
// file) from construction until release(): a run that reads it waits
// meanwhile, its target sessions idle.
class SourceLock {
 public:
  explicit SourceLock(const std::string& path) {
    ok_ = sqlite3_open(path.c_str(), &db_) == SQLITE_OK &&
          sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~SourceLock() { release(); }
  bool ok() const { return ok_; }
  void release() {
    if (!db_) return;
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
  bool ok_ = false;
};

// The pid of the dry run's session: the one of the database idle inside a
// transaction that has written (the dry run's begins by writing; the check
// for a transaction pooler holds one that never writes for a moment) and
// holds no advisory lock (the run lock's session does), waited for up to
// 10 seconds; "" when none came.
std::string idleInTransaction(const testpg::TestDatabase& t) {
  const std::string sql = "SELECT COALESCE(string_agg(pid::text, ','), '') FROM pg_stat_activity WHERE datname = '" +
                          t.name() + "' AND state = 'idle in transaction' AND backend_xid IS NOT NULL AND pid NOT IN "
                          "(SELECT pid FROM pg_locks WHERE locktype = 'advisory')";
  for (int i = 0; i < 200; ++i) {
    const std::string pid = testpg::query(testpg::serverURL(), sql)[0][0].value_or("");
    if (!pid.empty()) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

}  // namespace

// Wherever the connection's current schema is (a schema the role owns and
// that "$user" names, a search_path the role or the database sets, one
// PGOPTIONS sets on a target migrated in public before), the migrations
// create their tables, their tracking table and the import ledger there,
// the import finds them there, and a second run finds everything in place.
// The role owns only that schema and may create no other: nothing of the
// run asks for more, the first time or any time after.
TEST(TargetSchema, TablesGoToTheConnectionsCurrentSchemaRunAfterRun) {
  REQUIRE_PG();
  testsqlite::SqliteFixture files;
  const auto generated = testmig::generateLibrary(files.path("src"), "fixed");
  ASSERT_TRUE(generated) << generated.error();
  const std::vector<std::string> source = {"-radarr", generated->Radarr};

  struct Case {
    const char* name;
    const char* setup;      // run as the superuser in the database ({db}: its name, {role}: the role's)
    const char* pgoptions;  // PGOPTIONS of the role's runs, or none
    const char* schema;     // where the tables go; empty: the role's own
  };
  const Case cases[] = {
      {"a schema owned by the role", "CREATE SCHEMA AUTHORIZATION {role}", nullptr, ""},
      {"search_path set on the role",
       "CREATE SCHEMA app AUTHORIZATION {role}; ALTER ROLE {role} IN DATABASE {db} SET search_path = app", nullptr,
       "app"},
      {"search_path set on the database",
       "CREATE SCHEMA app AUTHORIZATION {role}; ALTER DATABASE {db} SET search_path = app", nullptr, "app"},
      {"search_path in PGOPTIONS, the target migrated in public before", "CREATE SCHEMA x AUTHORIZATION {role}",
       "-c search_path=x", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Role> role;
    testpg::TestDatabase t;
    role.emplace(t.name() + "_owner");
    std::string url = t.url();
    url.replace(url.find("postgres@"), 8, role->name);
    const std::string schema = *c.schema ? c.schema : role->name;
    std::string setup = c.setup;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"{db}", t.name()}, {"{role}", role->name}})
      for (size_t at; (at = setup.find(from)) != std::string::npos;) setup.replace(at, from.size(), to);
    ASSERT_EQ(t.tryExec(setup), "");
    if (c.pgoptions) {
      auto before = testproc::run(testproc::migrateBinary(), {"-database-url", t.url()}, withEnv());
      ASSERT_EQ(before.status, 0) << before.err;
    }
    testproc::Options opts = withEnv();
    if (c.pgoptions) opts.env["PGOPTIONS"] = c.pgoptions;
    std::vector<std::string> args = {"-database-url", url};
    args.insert(args.end(), source.begin(), source.end());

    auto first = testproc::run(testproc::migrateBinary(), args, opts);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(reportFigures(first.out, "Errors"), "0") << first.err;
    const std::string movies = reportFigures(first.out, "Movies");
    EXPECT_NE(movies.find(" imported, 0 deduplicated"), std::string::npos) << first.out;
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM " + schema + ".schema_migrations"), 7);
    EXPECT_GT(t.count("SELECT COUNT(*) FROM " + schema + ".media"), 0);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM " + schema + ".orvel_migrate_imported_media"),
              t.count("SELECT COUNT(*) FROM " + schema + ".media"));

    auto second = testproc::run(testproc::migrateBinary(), args, opts);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(reportFigures(second.out, "Errors"), "0") << second.err;
    EXPECT_EQ(reportFigures(second.out, "Movies"), "0 imported, " + movies.substr(0, movies.find(' ')) + " deduplicated");
    // The sequence resets too found their tables: nothing at ERROR.
    for (const auto* run : {&first, &second})
      for (const std::string& line : testproc::logBodies(run->err)) EXPECT_FALSE(line.starts_with("ERROR")) << line;
    for (const std::string& line : testproc::logBodies(second.err))
      EXPECT_FALSE(line.starts_with("INFO applied migration") || line.starts_with("INFO created")) << line;
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM " + schema + ".schema_migrations"), 7);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM pg_namespace WHERE nspname = 'orvel_migrate'"), 0);
    // public holds nothing, or, migrated before, nothing imported.
    const std::string inPublic = "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = 'public'";
    if (c.pgoptions) {
      EXPECT_EQ(t.count(inPublic),
                t.count("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '" + schema + "'"));
      EXPECT_EQ(t.count("SELECT COUNT(*) FROM public.media"), 0);
    } else {
      EXPECT_EQ(t.count(inPublic), 0);
    }
  }
}

// A ledger an earlier release kept in orvel_migrate that the role may not
// read may hold what its schema's earlier runs inserted: the run says what
// to grant, before anything is imported, and takes it over once it may.
TEST(TargetSchema, EarlierLedgerTheRoleMayNotReadStopsTheRunUntilGranted) {
  REQUIRE_PG();
  testsqlite::SqliteFixture files;
  const auto generated = testmig::generateLibrary(files.path("src"), "fixed");
  ASSERT_TRUE(generated) << generated.error();
  std::optional<Role> owner;  // dropped after the database
  testpg::TestDatabase t;
  const Role& role = owner.emplace(t.name() + "_owner");
  ASSERT_EQ(t.tryExec("CREATE SCHEMA AUTHORIZATION " + role.name + "; CREATE SCHEMA orvel_migrate;"
                      "CREATE TABLE orvel_migrate.imported_media (media_schema TEXT NOT NULL, media_id BIGINT NOT NULL,"
                      " media_type TEXT NOT NULL, instance TEXT NOT NULL, source_id BIGINT NOT NULL,"
                      " settled BOOLEAN NOT NULL DEFAULT false, inserted_at TIMESTAMPTZ NOT NULL DEFAULT now(),"
                      " PRIMARY KEY (media_schema, media_id))"),
            "");
  std::string url = t.url();
  url.replace(url.find("postgres@"), 8, role.name);
  const std::vector<std::string> args = {"-database-url", url, "-radarr", generated->Radarr};
  auto refused = testproc::run(testproc::migrateBinary(), args, withEnv());
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_EQ(refused.out, "");
  const auto log = testproc::logBodies(refused.err);
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log.back().starts_with(
      "ERROR failed to run migrations error=\"create the import ledger: this role may not read the ledger of an earlier "
      "release, orvel_migrate.imported_media, whose rows of this schema the run needs: grant it USAGE on the schema "
      "orvel_migrate and SELECT on that table, then run again: ERROR: permission denied for schema orvel_migrate"))
      << log.back();
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM " + role.name + ".media"), 0);

  ASSERT_EQ(t.tryExec("GRANT USAGE ON SCHEMA orvel_migrate TO " + role.name +
                      "; GRANT SELECT ON orvel_migrate.imported_media TO " + role.name),
            "");
  auto granted = testproc::run(testproc::migrateBinary(), args, withEnv());
  EXPECT_EQ(granted.status, 0) << granted.err;
  EXPECT_EQ(reportFigures(granted.out, "Errors"), "0") << granted.err;
  EXPECT_GT(t.count("SELECT COUNT(*) FROM " + role.name + ".orvel_migrate_imported_media"), 0);
}

// A target whose schema_migrations records a version after the newest this
// release carries was migrated by a newer media manager: the run refuses
// it with one ERROR and status 1 before it writes anything, not even a
// migration still missing. A version unknown here that sorts before the
// newest one is no newer schema: it is named in a WARN and the run goes on.
TEST(TargetSchema, NewerSchemaIsRefusedBeforeAnythingIsWritten) {
  REQUIRE_PG();
  testsqlite::SqliteFixture files;
  const auto generated = testmig::generateLibrary(files.path("src"), "fixed");
  ASSERT_TRUE(generated) << generated.error();
  struct Case {
    const char* version;
    bool refused;
  };
  const Case cases[] = {{"008_libraries.sql", true}, {"006a_local_change.sql", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    testpg::TestDatabase t;
    auto migrated = testproc::run(testproc::migrateBinary(), {"-database-url", t.url()}, withEnv());
    ASSERT_EQ(migrated.status, 0) << migrated.err;
    // What that release did to the schema, and a file of this release not
    // recorded (it is guarded, so applying it again changes nothing).
    ASSERT_EQ(t.tryExec("INSERT INTO schema_migrations (version) VALUES ('" + std::string(c.version) +
                        "'); ALTER TABLE media_files ADD COLUMN library_id int NOT NULL;"
                        "DELETE FROM schema_migrations WHERE version = '007_users_requests.sql'"),
              "");
    auto r = testproc::run(testproc::migrateBinary(), {"-database-url", t.url(), "-radarr", generated->Radarr}, withEnv());
    const auto log = testproc::logBodies(r.err);
    if (c.refused) {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(log, (std::vector<std::string>{
                         "INFO starting ORVEL arr data migration tool",
                         "ERROR failed to run migrations error=\"the target's schema was migrated by a newer release of "
                         "the media manager: schema_migrations records 008_libraries.sql, which this release does not "
                         "carry; use a release of this tool that knows them\""}));
      EXPECT_EQ(t.count("SELECT COUNT(*) FROM schema_migrations WHERE version = '007_users_requests.sql'"), 0);
      EXPECT_EQ(t.count("SELECT COUNT(*) FROM media") + t.count("SELECT COUNT(*) FROM quality_profiles") +
                    t.count("SELECT COUNT(*) FROM tags") + t.count("SELECT COUNT(*) FROM root_folders"),
                0);
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(std::find(log.begin(), log.end(), "INFO applied migration file=007_users_requests.sql"), log.end())
          << r.err;
      EXPECT_EQ(std::count_if(log.begin(), log.end(),
                              [&](const std::string& l) {
                                return l.starts_with("WARN the target records a migration this release does not have") &&
                                       l.ends_with("version=" + std::string(c.version));
                              }),
                1)
          << r.err;
      EXPECT_GT(t.count("SELECT COUNT(*) FROM media"), 0);
    }
  }
}

// A server that ends sessions idle for 100 ms, or idle inside a transaction
// for 100 ms: a run that waits a second for a locked source keeps its run
// lock and, dry, its transaction, and shows what the real run then does.
TEST(TargetTimeouts, IdleTimeoutsOfTheServerEndNeitherTheDryRunNorTheRunLock) {
  REQUIRE_PG();
  testsqlite::SqliteFixture files;
  const auto generated = testmig::generateLibrary(files.path("src"), "fixed");
  ASSERT_TRUE(generated) << generated.error();
  testpg::TestDatabase t;
  auto migrated = testproc::run(testproc::migrateBinary(), {"-database-url", t.url()}, withEnv());
  ASSERT_EQ(migrated.status, 0) << migrated.err;
  for (const char* setting : {"idle_session_timeout", "idle_in_transaction_session_timeout"})
    ASSERT_EQ(testpg::tryExec(testpg::serverURL(), "ALTER DATABASE " + t.name() + " SET " + setting + " = '100ms'"), "");

  std::string dryOut;
  for (const bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "real run");
    SourceLock lock(generated->Radarr);
    ASSERT_TRUE(lock.ok());
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      lock.release();
    });
    std::vector<std::string> args = {"-database-url", t.url(), "-radarr", generated->Radarr};
    if (dry) args.push_back("-dry-run");
    auto r = testproc::run(testproc::migrateBinary(), args, withEnv());
    release.join();
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& line : testproc::logBodies(r.err)) {
      EXPECT_FALSE(line.starts_with("ERROR")) << line;
      EXPECT_FALSE(line.starts_with("WARN lost the connection that holds the run lock")) << line;
    }
    EXPECT_EQ(reportFigures(r.out, "Errors"), "0");
    if (dry) dryOut = r.out;
    else EXPECT_EQ(r.out, dryOut);
  }
  EXPECT_GT(t.count("SELECT COUNT(*) FROM media"), 0);
}

// A dry run whose transaction is lost (its session ended, as by a restart
// or an administrator) stops at the next statement with one ERROR and
// status 1, and puts the sequences back: what it still printed would show
// nothing of what a real run does. Its JSON report replaces an older one
// with that status and error, and no report. So too when the session ends
// under a statement of a group of series, whose log lines are kept back
// until the group is settled.
TEST(TargetTimeouts, DryRunThatLosesItsTransactionStopsWithOneError) {
  REQUIRE_PG();
  testsqlite::SqliteFixture files;
  const auto generated = testmig::generateLibrary(files.path("src"), "fixed");
  ASSERT_TRUE(generated) << generated.error();
  const std::string sequences =
      "SELECT string_agg(sequencename || '=' || COALESCE(last_value::text, '-'), ',' ORDER BY sequencename)"
      " FROM pg_sequences";
  struct Case {
    const char* name;
    bool inGroup;  // the session ends itself as it stores the first series
  };
  for (const Case c : {Case{"ended while the run waits for a source", false},
                       Case{"ended under a statement of a group of series", true}}) {
    SCOPED_TRACE(c.name);
    testpg::TestDatabase t;
    auto migrated = testproc::run(testproc::migrateBinary(), {"-database-url", t.url()}, withEnv());
    ASSERT_EQ(migrated.status, 0) << migrated.err;
    const std::string before = t.scalar(sequences);
    if (c.inGroup) {
      ASSERT_EQ(t.tryExec("CREATE FUNCTION end_session() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
                          " PERFORM pg_terminate_backend(pg_backend_pid()); PERFORM pg_sleep(5); RETURN NULL; END $$;"
                          "CREATE TRIGGER end_session AFTER INSERT ON media FOR EACH ROW EXECUTE FUNCTION end_session()"),
                "");
    }

    SourceLock lock(generated->Sonarr);
    ASSERT_TRUE(lock.ok());
    if (c.inGroup) lock.release();
    std::string ended;
    std::thread cut([&] {
      if (c.inGroup) return;
      // While the run waits for the source, its transaction's session ends.
      const std::string pid = idleInTransaction(t);
      if (!pid.empty())
        ended = testpg::query(testpg::serverURL(), "SELECT pg_terminate_backend(" + pid + ")::text")[0][0].value_or("");
      lock.release();
    });
    const std::string json = files.writeFile("report.json", R"({"report": {"errors": 0}})");
    auto r = testproc::run(testproc::migrateBinary(),
                           {"-database-url", t.url(), "-dry-run", "-prowlarr", generated->Prowlarr, "-sonarr",
                            generated->Sonarr, "-radarr", generated->Radarr, "-report-json", json},
                           withEnv());
    cut.join();
    if (!c.inGroup) {
      ASSERT_EQ(ended, "true") << "no dry run transaction was found idle";
    }
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    const auto log = testproc::logBodies(r.err);
    std::vector<std::string> errors;
    for (const std::string& line : log)
      if (line.starts_with("ERROR")) errors.push_back(line);
    ASSERT_EQ(errors.size(), 1u) << r.err;
    EXPECT_TRUE(errors[0].starts_with("ERROR lost the dry run's transaction, stopping: the server rolled it back, and "
                                      "the rest of the run could not show what a real run does; run it again error="))
        << errors[0];
    EXPECT_EQ(log.back(), "WARN dry run: everything was rolled back, nothing of this run was kept");
    std::ifstream in(json);
    const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << "no JSON report";
    EXPECT_EQ(doc.value("exit_status", -1), 1) << doc;
    EXPECT_EQ(doc.value("dry_run", false), true) << doc;
    EXPECT_TRUE(doc.contains("report") && doc.at("report").is_null()) << doc;
    const std::string error = doc.value("error", "");
    const std::string lost = "lost the dry run's transaction, stopping: the server rolled it back, and the rest of the "
                             "run could not show what a real run does; run it again: ";
    EXPECT_TRUE(error.starts_with(lost) && error.size() > lost.size()) << error;
    EXPECT_EQ(std::count(log.begin(), log.end(), "INFO importing radarr movies path=" + generated->Radarr), 0) << r.err;
    EXPECT_EQ(t.scalar(sequences), before);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM media") + t.count("SELECT COUNT(*) FROM indexers"), 0);
  }
}
