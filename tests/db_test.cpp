// The target handle: connection strings, pool bounds, deadlines, the
// migration runner's transactions and the pipeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "db/db.hpp"
#include "migrate_support.hpp"
#include "pg_support.hpp"
#include "scratch_pg.hpp"
#include "util/log.hpp"

using namespace orvel;
using namespace std::chrono_literals;

namespace {

using testmig::LogCapture;

using testmig::connect;

int64_t backends(const testpg::TestDatabase& t) {
  return std::stoll(testpg::query(testpg::serverURL(),
                                  "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = '" + t.name() + "'")[0][0].value());
}

}  // namespace

TEST(Conninfo, PoolKeysAreStrippedAndTheRestKept) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"postgres://u@h:5432/db?sslmode=disable", "postgres://u@h:5432/db?sslmode=disable"},
      {"postgres://u@h/db?pool_max_conns=50&sslmode=disable&pool_min_conns=0", "postgres://u@h/db?sslmode=disable"},
      {"postgresql://h/db?pool_max_conn_lifetime=1s&pool_max_conn_idle_time=1s&pool_health_check_period=1s",
       "postgresql://h/db"},
      {"host=h pool_max_conns=50 dbname=db", " host=h dbname=db"},
      {"host = h  pool_min_conns = 7 password='a b\\' c'", " host = h password='a b\\' c'"},
      {"host=h dbname=db", "host=h dbname=db"},
      // A '?' in a password does not start the query.
      {"postgresql://user:a?b@host/db?pool_max_conns=1&sslmode=disable", "postgresql://user:a?b@host/db?sslmode=disable"},
      // Nor does one inside a bracketed host: libpq reads it as part of the address.
      {"postgres://[::1?a&pool_max_conns=2]/db", "postgres://[::1?a&pool_max_conns=2]/db"},
      {"postgres://h1:5432,[::1?x]:5433/db?pool_max_conns=2&sslmode=disable",
       "postgres://h1:5432,[::1?x]:5433/db?sslmode=disable"},
  };
  for (const auto& c : cases) {
    auto cfg = db::ParseConfig(c.in);
    ASSERT_TRUE(cfg) << c.in << ": " << cfg.error().message;
    EXPECT_EQ(cfg->conninfo, c.out);
  }
  auto bad = db::ParseConfig("postgres://u:secret@h/db?nonsense=1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid URI query parameter: \"nonsense\"");
  // libpq's messages never bring back a piece of the string, however it is quoted.
  for (const std::string leaky : {"postgresql://u\"ser:Zq7SECRETx@[::1", "postgresql://user:Zq7SECRETx@[::1]\"x/db",
                                   " postgres://u:Zq7SECRETx@h/db?connect_timeout=5 x", "host=h Zq7SECRETx"}) {
    auto r = db::ParseConfig(leaky);
    ASSERT_FALSE(r) << leaky;
    EXPECT_EQ(r.error().message.find("Zq7SECRETx"), std::string::npos) << r.error().message;
  }
  EXPECT_FALSE(db::ParseConfig(" postgres://h/db?sslmode=disable")) << "keyword text stays keyword text";
  EXPECT_FALSE(db::ParseConfig("postgres://h/db?&sslmode=disable")) << "an empty query part is libpq's to refuse";
  auto badNew = db::DB::New(Context::background(), "host=h secret");
  ASSERT_FALSE(badNew);
  EXPECT_EQ(badNew.error().message, "parse database url: missing \"=\" after \"***\" in connection info string");
}

TEST(Pool, BoundsHoldWhateverTheStringAsks) {
  REQUIRE_PG();
  testpg::TestDatabase t;
  for (const std::string& url : std::vector<std::string>{t.url() + "&pool_max_conns=50&pool_min_conns=0&pool_max_conn_lifetime=1s",
                                "host=127.0.0.1 port=" + t.url().substr(t.url().rfind(':') + 1, 5) +
                                    " user=postgres dbname=" + t.name() + " pool_max_conns=1 pool_min_conns=5"}) {
    db::DB d = connect(url);
    const auto& cfg = d.Pool->config();
    EXPECT_EQ(cfg.maxConns, 10);
    EXPECT_EQ(cfg.minConns, 2);
    EXPECT_EQ(cfg.maxConnLifetime, 3600s);
    EXPECT_EQ(cfg.maxConnIdleTime, 1800s);
    EXPECT_EQ(cfg.healthCheckPeriod, 30s);
    // The maintenance opens the minimum of two connections.
    for (int i = 0; i < 50 && backends(t) < 2; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(backends(t), 2);
    // Ten leases at once, and no eleventh.
    std::vector<db::Lease> leases;
    for (int i = 0; i < 10; ++i) {
      auto l = d.Pool->acquire(Context::background().withTimeout(5s));
      ASSERT_TRUE(l) << l.error().message;
      ASSERT_TRUE(l->ping(Context::background()));
      leases.push_back(std::move(*l));
    }
    EXPECT_EQ(backends(t), 10);
    auto eleventh = d.Pool->acquire(Context::background().withTimeout(300ms));
    ASSERT_FALSE(eleventh);
    EXPECT_EQ(eleventh.error().message, "acquire connection: context deadline exceeded");
    leases.clear();
    EXPECT_EQ(d.Pool->stats().idle, 10);
    d.Close();
    for (int i = 0; i < 50 && backends(t) > 0; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(backends(t), 0);
  }
}

TEST(Pool, StatementDeadlineCancelsOnTheServerAndDropsTheConnection) {
  REQUIRE_PG();
  testpg::TestDatabase t;
  db::DB d = connect(t.url());
  auto r = d.Pool->exec(Context::background().withTimeout(300ms), std::string("SELECT pg_sleep(30)"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "timeout: context deadline exceeded");
  // The server stopped the statement; the pool goes on with a good connection.
  for (int i = 0; i < 50; ++i) {
    auto n = testpg::query(testpg::serverURL(), "SELECT COUNT(*) FROM pg_stat_activity WHERE query LIKE 'SELECT pg_sleep(30)%' AND state = 'active'");
    if (n[0][0] == "0") break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(testpg::query(testpg::serverURL(), "SELECT COUNT(*) FROM pg_stat_activity WHERE query LIKE 'SELECT pg_sleep(30)%' AND state = 'active'")[0][0], "0");
  auto row = d.Pool->queryRow(Context::background(), std::string("SELECT 41 + 1"));
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->int64(0).value(), 42);
}

TEST(Pool, NoRowIsNotAFailureAndErrorsKeepTheirState) {
  REQUIRE_PG();
  testpg::TestDatabase t;
  db::DB d = connect(t.url());
  auto ctx = Context::background();
  ASSERT_TRUE(d.Pool->execSimple(ctx, "CREATE TABLE k (id serial primary key, name text unique); INSERT INTO k (name) VALUES ('a')"));
  static const db::Statement ins{"test_k_insert", "INSERT INTO k (name) VALUES ($1) ON CONFLICT (name) DO NOTHING RETURNING id"};
  auto created = d.Pool->queryRow(ctx, ins, {std::string("b")});
  ASSERT_TRUE(created);
  ASSERT_TRUE(created->has_value());
  EXPECT_EQ((*created)->int64(0).value(), 2);
  auto again = d.Pool->queryRow(ctx, ins, {std::string("a")});
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->has_value());
  auto failed = d.Pool->queryRow(ctx, std::string("INSERT INTO k (id, name) VALUES (1, 'z') RETURNING id"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().sqlstate, "23505");
  EXPECT_TRUE(failed.error().message.starts_with("ERROR: duplicate key value violates unique constraint")) << failed.error().message;
  // A text with a NUL byte is refused before it is sent; nothing is stored.
  std::string withNul("x\0y", 3);
  auto nul = d.Pool->queryRow(ctx, ins, {withNul});
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message, "parameter $1 holds a NUL byte, which a text value cannot carry");
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM k"), 2);
  // NULL and numbers as parameters.
  auto v = d.Pool->queryRow(ctx, std::string("SELECT $1::int IS NULL, $2::bigint"), {std::optional<int64_t>(), int64_t{-9223372036854775807LL}});
  ASSERT_TRUE(v && *v);
  EXPECT_TRUE((*v)->boolean(0).value());
  EXPECT_EQ((*v)->int64(1).value(), -9223372036854775807LL);
}

TEST(Pool, ArrayParametersArriveElementForElementAndRowsReadByIndex) {
  REQUIRE_PG();
  testpg::TestDatabase t;
  db::DB d = connect(t.url());
  auto ctx = Context::background();
  const std::vector<std::string> texts = {"plain",   "",      "two words", "say \"hi\"", "back\\slash", "{braces}",
                                          "a,b",     "NULL",  " padded ",  "caf\xc3\xa9", "end\\",     "\"",
                                          "{\"a\": [1, 2]}"};
  db::ArrayText list;
  for (const std::string& s : texts) list.add(s);
  EXPECT_EQ(list.size(), texts.size());
  const std::string literal = list.take();
  EXPECT_EQ(list.size(), 0u) << "take empties the builder";
  static const db::Statement echo{"test_array_echo",
                                  "SELECT n, v, v IS NULL FROM unnest($1::text[]) WITH ORDINALITY AS a(v, n) ORDER BY n"};
  auto rows = d.Pool->queryRows(ctx, echo, {literal});
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->rows(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(rows->int64(i, 0).value(), static_cast<int64_t>(i + 1));
    EXPECT_EQ(rows->text(i, 1), texts[i]);
    EXPECT_EQ(rows->text(i, 2), "f") << texts[i] << " arrived as NULL";
  }
  EXPECT_FALSE(rows->int64(texts.size(), 0)) << "a row past the end";
  EXPECT_FALSE(rows->int64(0, 1)) << "a text that is no number";

  db::ArrayText numbers;
  for (int64_t v : {int64_t{0}, int64_t{-1}, int64_t{9223372036854775807LL}, int64_t{-9223372036854775807LL - 1}})
    numbers.add(v);
  auto sum = d.Pool->queryRow(ctx, std::string("SELECT count(*), min(v)::text, max(v)::text FROM unnest($1::bigint[]) v"),
                              {numbers.take()});
  ASSERT_TRUE(sum && *sum) << (sum ? "" : sum.error().message);
  EXPECT_EQ((*sum)->int64(0).value(), 4);
  EXPECT_EQ((*sum)->text(1), "-9223372036854775808");
  EXPECT_EQ((*sum)->text(2), "9223372036854775807");
  EXPECT_EQ(db::ArrayText().take(), "{}");
}

// Arrays in the server's binary form arrive element for element, in order,
// NULL as NULL, whatever the texts hold; an array with a text whose bytes an
// encoding error would show otherwise than the text literal goes as that
// literal, and arrives the same.
TEST(Pool, BinaryArraysArriveElementForElement) {
  REQUIRE_PG();
  testpg::TestDatabase t;
  db::DB d = connect(t.url());
  auto ctx = Context::background();
  static const db::Statement echo{"test_binary_array_echo",
                                  "SELECT n, v, v IS NULL FROM unnest($1::text[]) WITH ORDINALITY AS a(v, n) ORDER BY n"};
  const std::string longText(1 << 20, 'L');
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> texts;
    bool binary;
  };
  const std::vector<Case> cases = {
      {"plain and odd",
       {"plain", "", "two words", "say \"hi\"", "back\\slash", "{braces}", "a,b", "NULL", std::nullopt, " padded ",
        "end\\", "\"", "{\"a\": [1, 2]}", "caf\xc3\xa9 au lait", "\xe2\x82\xac 50 EUR", longText, std::nullopt},
       true},
      {"a character above 0x7f at the end", {"a", "caf\xc3\xa9", std::nullopt, "b\\"}, false},
      {"a character above 0x7f before a quote", {"x \xc3\xa9\" y", "z"}, false},
      {"a character above 0x7f before a backslash", {"\xe2\x82\xac\\"}, false},
      {"no element", {}, true},
      {"only NULL", {std::nullopt}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db::TextArray list;
    for (const auto& v : c.texts) {
      if (v) list.add(*v);
      else list.addNull();
    }
    EXPECT_EQ(list.size(), c.texts.size());
    const db::ArrayValue value = list.take();
    EXPECT_EQ(list.size(), 0u) << "take empties the builder";
    EXPECT_EQ(value.binary, c.binary);
    auto rows = d.Pool->queryRows(ctx, echo, {value});
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_EQ(rows->rows(), c.texts.size());
    for (size_t i = 0; i < c.texts.size(); ++i) {
      EXPECT_EQ(rows->int64(i, 0).value(), static_cast<int64_t>(i + 1));
      EXPECT_EQ(rows->text(i, 2), c.texts[i] ? "f" : "t") << i;
      if (c.texts[i]) {
        EXPECT_EQ(rows->text(i, 1), *c.texts[i]) << i;
      }
    }
  }

  db::BigintArray numbers;
  for (int64_t v : {int64_t{0}, int64_t{-1}, int64_t{9223372036854775807LL}, int64_t{-9223372036854775807LL - 1},
                    int64_t{4294967296}, int64_t{255}})
    numbers.add(v);
  numbers.addNull();
  auto sum = d.Pool->queryRow(ctx,
                              std::string("SELECT count(*), count(v), min(v)::text, max(v)::text, string_agg(v::text, ',')"
                                          " FROM unnest($1::bigint[]) v"),
                              {numbers.take()});
  ASSERT_TRUE(sum && *sum) << (sum ? "" : sum.error().message);
  EXPECT_EQ((*sum)->int64(0).value(), 7);
  EXPECT_EQ((*sum)->int64(1).value(), 6);
  EXPECT_EQ((*sum)->text(2), "-9223372036854775808");
  EXPECT_EQ((*sum)->text(3), "9223372036854775807");
  EXPECT_EQ((*sum)->text(4), "0,-1,9223372036854775807,-9223372036854775808,4294967296,255");
  auto none = d.Pool->queryRow(ctx, std::string("SELECT cardinality($1::bigint[])"), {db::BigintArray().take()});
  ASSERT_TRUE(none && *none) << (none ? "" : none.error().message);
  EXPECT_EQ((*none)->int64(0).value(), 0);
}

// A text the server cannot read, or one with a NUL byte, fails an array in
// the binary form with the very message it fails the text literal with.
TEST(Pool, TextsTheServerRefusesFailBinaryArraysAsTheTextLiteral) {
  REQUIRE_PG();
  testpg::TestDatabase t;
  db::DB d = connect(t.url());
  auto ctx = Context::background();
  static const db::Statement count{"test_binary_array_count", "SELECT count(*) FROM unnest($1::bigint[], $2::text[])"};
  const std::vector<std::vector<std::string>> cases = {
      {"ok", "x\xff" "abcdef"},
      {"ab\xe2\x82"},
      {"ab\xe2\x82", "next"},
      {"\xe2\"x"},
      {"\xc3(abcdef"},
      {"caf\xc3\xa9", "\xf0\x9f\x98"},
      {"fine \xc3\xa9 here", "\xed\xa0\x80 surrogate half"},
      {"nul", std::string("x\0y", 3)},
  };
  for (const auto& texts : cases) {
    SCOPED_TRACE(texts.back());
    db::ArrayText literal;
    db::TextArray binary;
    db::BigintArray ids;
    db::ArrayText idsLiteral;
    for (const std::string& s : texts) {
      literal.add(s);
      binary.add(s);
      ids.add(int64_t{1});
      idsLiteral.add(int64_t{1});
    }
    auto asText = d.Pool->queryRow(ctx, count, {idsLiteral.take(), literal.take()});
    auto asBinary = d.Pool->queryRow(ctx, count, {ids.take(), binary.take()});
    ASSERT_FALSE(asText);
    ASSERT_FALSE(asBinary);
    EXPECT_EQ(asBinary.error().message, asText.error().message);
    EXPECT_EQ(asBinary.error().sqlstate, asText.error().sqlstate);
  }
}

TEST(Pool, ServerNoticesGoToDebug) {
  REQUIRE_PG();
  testpg::TestDatabase t;
  db::DB d = connect(t.url());
  LogCapture cap(log::Level::Debug);
  ASSERT_TRUE(d.Pool->execSimple(Context::background(), "CREATE TABLE IF NOT EXISTS n (x int); CREATE TABLE IF NOT EXISTS n (x int)"));
  ASSERT_EQ(cap.lines().size(), 1u);
  EXPECT_EQ(cap.lines()[0], "DEBUG server notice message=\"relation \\\"n\\\" already exists, skipping\"");
}

TEST(Runner, FailingFileLeavesNoTraceAndIsRetried) {
  REQUIRE_PG();
  testpg::TestDatabase t;
  db::DB d = connect(t.url());
  const db::EmbeddedFile broken[] = {
      {"002_second.sql", "CREATE TABLE second (x int); INSERT INTO second VALUES (1); SELECT 1/0;"},
      {"001_first.sql", "CREATE TABLE first (x int);"},
      {"003_third.sql", "CREATE TABLE third (x int);"},
      {"README.md", "not a migration"},
      {"004_upper.SQL", "CREATE TABLE upper (x int);"},
  };
  LogCapture cap;
  auto s = d.RunMigrations(Context::background(), db::EmbeddedFS("migrations", broken));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "execute migration 002_second.sql: ERROR: division by zero (SQLSTATE 22012)");
  EXPECT_EQ(cap.lines(), (std::vector<std::string>{"INFO created schema_migrations table", "INFO applied migration file=001_first.sql"}));
  EXPECT_EQ(t.scalar("SELECT string_agg(version, ',') FROM schema_migrations"), "001_first.sql");
  EXPECT_EQ(t.scalar("SELECT to_regclass('second') IS NULL"), "t");
  EXPECT_EQ(t.scalar("SELECT to_regclass('third') IS NULL"), "t");

  // Mended, the next run applies it from its first statement, then the rest;
  // a recorded version without a file changes nothing, and is named.
  ASSERT_EQ(t.tryExec("INSERT INTO schema_migrations (version) VALUES ('000_gone.sql')"), "");
  const db::EmbeddedFile fixed[] = {
      {"001_first.sql", "this text changed but is not applied again"},
      {"002_second.sql", "CREATE TABLE second (x int); INSERT INTO second VALUES (1);"},
      {"003_third.sql", "CREATE TABLE third (x int);"},
      {"004_upper.SQL", "CREATE TABLE upper (x int);"},
  };
  cap.clear();
  ASSERT_TRUE(d.RunMigrations(Context::background(), db::EmbeddedFS("migrations", fixed)));
  EXPECT_EQ(cap.lines(), (std::vector<std::string>{
                            "INFO applied migration file=002_second.sql", "INFO applied migration file=003_third.sql",
                            "WARN the target records a migration this release does not have: a newer release ran on "
                            "it; run that release, or check that this one still suits the schema version=000_gone.sql"}));
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM second"), 1);
  EXPECT_EQ(t.scalar("SELECT to_regclass('upper') IS NULL"), "t");
}

TEST(Runner, TrackingTableIsLookedForInTheCurrentSchemaOnly) {
  REQUIRE_PG();
  testpg::TestDatabase t;
  ASSERT_EQ(t.tryExec("CREATE SCHEMA other; CREATE TABLE other.schema_migrations (version text)"), "");
  db::DB d = connect(t.url());
  LogCapture cap;
  const db::EmbeddedFile files[] = {{"001_a.sql", "SELECT 1"}};
  ASSERT_TRUE(d.RunMigrations(Context::background(), db::EmbeddedFS("migrations", files)));
  EXPECT_EQ(cap.lines().front(), "INFO created schema_migrations table");
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM public.schema_migrations"), 1);
}

// The tracking table is found in the catalogue, whatever the role's rights
// on it: one the role may not read fails as such, not as a table missing
// that could not be created.
TEST(Runner, TrackingTableTheRoleMayNotReadIsFoundAndNamed) {
  REQUIRE_PG();
  const std::string role = "runner_reader";
  testpg::tryExec(testpg::serverURL(), "DROP ROLE IF EXISTS " + role);
  ASSERT_EQ(testpg::tryExec(testpg::serverURL(), "CREATE ROLE " + role + " LOGIN"), "");
  {
    testpg::TestDatabase t;
    ASSERT_EQ(t.tryExec("CREATE TABLE schema_migrations (version TEXT PRIMARY KEY, applied_at TIMESTAMPTZ NOT NULL "
                        "DEFAULT NOW()); GRANT CREATE ON SCHEMA public TO " + role),
              "");
    std::string url = t.url();
    url.replace(url.find("postgres@"), 9, role + "@");
    db::DB d = connect(url);
    const db::EmbeddedFile files[] = {{"001_a.sql", "SELECT 1"}};
    auto s = d.RunMigrations(Context::background(), db::EmbeddedFS("migrations", files));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message,
              "check migrations table: ERROR: permission denied for table schema_migrations (SQLSTATE 42501)");
    d.Close();
  }
  testpg::tryExec(testpg::serverURL(), "DROP ROLE " + role);
}

TEST(Pipeline, OutcomesInOrderEachStatementOnItsOwn) {
  REQUIRE_PG();
  testpg::TestDatabase t;
  db::DB d = connect(t.url());
  auto ctx = Context::background();
  ASSERT_TRUE(d.Pool->execSimple(ctx, "CREATE TABLE p (id serial primary key, name text unique, n int)"));
  static const db::Statement ins{"test_p_insert", "INSERT INTO p (name, n) VALUES ($1, $2) ON CONFLICT (name) DO NOTHING RETURNING id"};
  std::vector<std::string> names = {"a", "b", "a", "c", std::string("x\0y", 3), "d", "e"};
  std::vector<int64_t> ns = {1, 2, 3, 99999999999, 5, 6, 7};  // the fourth overflows int
  std::vector<std::string> got;
  {
    db::Pipeline pipe(*d.Pool, ctx);
    for (size_t i = 0; i < names.size(); ++i) pipe.send(ins, {names[i], ns[i]}, i);
    while (auto o = pipe.next()) {
      std::string s = std::to_string(o->tag) + ":";
      if (!o->result) s += o->result.error().sqlstate.empty() ? "fail" : o->result.error().sqlstate;
      else if (!*o->result) s += "none";
      else s += std::to_string((*o->result)->int64(0).value());
      got.push_back(s);
    }
  }
  // A failure touches its own statement only; ids follow the order sent.
  // (the conflict used up id 3; the refused parameter never reached the sequence)
  EXPECT_EQ(got, (std::vector<std::string>{"0:1", "1:2", "2:none", "3:22003", "4:fail", "5:4", "6:5"}));
  EXPECT_EQ(t.scalar("SELECT string_agg(name, ',' ORDER BY id) FROM p"), "a,b,d,e");
  // The connection went back to the pool in a usable state.
  auto row = d.Pool->queryRow(ctx, std::string("SELECT COUNT(*) FROM p"));
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->int64(0).value(), 4);
}

TEST(Pipeline, ABrokenConnectionFailsWhatWasInFlightAndTheNextGoesOnAFreshOne) {
  REQUIRE_PG();
  testpg::TestDatabase t;
  db::DB d = connect(t.url());
  auto ctx = Context::background();
  ASSERT_TRUE(d.Pool->execSimple(ctx, "CREATE TABLE q (id serial primary key, pid int)"));
  static const db::Statement ins{"test_q_insert", "INSERT INTO q (pid) VALUES (pg_backend_pid()) RETURNING pid"};
  // The session ends a moment after the statement begins: the statement
  // sent after it is in flight by then, not sent once the connection is
  // seen closed.
  static const db::Statement kill{"test_q_kill_late",
                                  "SELECT pg_sleep(0.5), pg_terminate_backend(pg_backend_pid())"};
  db::Pipeline pipe(*d.Pool, ctx);
  pipe.send(ins, {}, 1);
  pipe.send(kill, {}, 2);
  pipe.send(ins, {}, 3);
  auto first = pipe.next();
  ASSERT_TRUE(first && first->result && *first->result);
  const int64_t pid = (*first->result)->int64(0).value();
  auto second = pipe.next();
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->result);
  auto third = pipe.next();
  ASSERT_TRUE(third);
  EXPECT_FALSE(third->result) << "sent on the connection that died";
  // Both went out: what became of them is not known.
  EXPECT_FALSE(second->unsent);
  EXPECT_FALSE(third->unsent);
  pipe.send(ins, {}, 4);
  auto fourth = pipe.next();
  ASSERT_TRUE(fourth && fourth->result && *fourth->result) << (fourth && !fourth->result ? fourth->result.error().message : "");
  EXPECT_NE((*fourth->result)->int64(0).value(), pid);
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM q"), 2);

  // A statement for which no connection can be had never goes out.
  db::Pipeline later(*d.Pool, ctx);
  d.Pool->close();
  later.send(ins, {}, 5);
  auto fifth = later.next();
  ASSERT_TRUE(fifth);
  EXPECT_FALSE(fifth->result);
  EXPECT_TRUE(fifth->unsent);
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM q"), 2);
}

// The server answers statements, then closes the connection before they
// are read, and more statements are sent after that: the answers that came
// are still read, each for its own statement, and what is sent once the
// connection is found closed goes on a fresh one.
TEST(Pipeline, AnswersThatCameBeforeTheServerClosedTheConnectionAreStillRead) {
  REQUIRE_PG();
  testpg::TestDatabase t;
  db::DB d = connect(t.url());
  auto ctx = Context::background();
  ASSERT_TRUE(d.Pool->execSimple(ctx, "CREATE TABLE q (id serial primary key, pid int)"));
  static const db::Statement ins{"test_q_insert", "INSERT INTO q (pid) VALUES (pg_backend_pid()) RETURNING pid"};
  static const db::Statement kill{"test_q_kill", "SELECT pg_terminate_backend(pg_backend_pid())"};
  db::Pipeline pipe(*d.Pool, ctx);
  pipe.send(ins, {}, 1, true);
  pipe.send(ins, {}, 2, true);
  pipe.send(kill, {}, 3);
  // Until the backend has answered both and ended, its socket closed.
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    ended = t.count("SELECT count(*) FROM q") == 2 &&
            t.count("SELECT count(*) FROM pg_stat_activity WHERE pid IN (SELECT pid FROM q)") == 0;
    if (!ended) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(ended) << "the backend never ended";
  // Each is sent after the server closed the connection.
  constexpr uint64_t kLast = 7;
  for (uint64_t tag = 4; tag <= kLast; ++tag) {
    pipe.send(ins, {}, tag, true);
    std::this_thread::sleep_for(100ms);
  }
  std::vector<db::Pipeline::Outcome> outcomes;
  while (auto o = pipe.next()) outcomes.push_back(std::move(*o));
  ASSERT_EQ(outcomes.size(), size_t{kLast});
  for (uint64_t i = 0; i < kLast; ++i) EXPECT_EQ(outcomes[i].tag, i + 1);
  std::optional<int64_t> pid;
  for (int i : {0, 1}) {
    const auto& o = outcomes[i];
    ASSERT_TRUE(o.result && *o.result) << "tag " << o.tag << ": "
                                       << (o.result ? "no row" : o.result.error().message);
    EXPECT_TRUE(o.id) << "tag " << o.tag;
    EXPECT_FALSE(o.lost || o.unsent) << "tag " << o.tag;
    if (!pid) pid = (*o.result)->int64(0).value();
    EXPECT_EQ((*o.result)->int64(0).value(), *pid);
  }
  EXPECT_FALSE(outcomes[2].result);
  EXPECT_TRUE(outcomes[2].lost);
  int64_t stored = 2;
  for (uint64_t i = 3; i < kLast; ++i) {
    const auto& o = outcomes[i];
    if (!o.result) {
      EXPECT_TRUE(o.lost || o.unsent) << "tag " << o.tag << ": " << o.result.error().message;
      continue;
    }
    ASSERT_TRUE(*o.result) << "tag " << o.tag;
    EXPECT_NE((*o.result)->int64(0).value(), *pid) << "tag " << o.tag << " stored by the backend that ended";
    ++stored;
  }
  EXPECT_TRUE(outcomes[kLast - 1].result) << "the last went on no fresh connection: "
                                          << outcomes[kLast - 1].result.error().message;
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM q"), stored);
}

// A restart or a terminated backend closes connections that lie idle in the
// pool or in a pipeline: none of them is used again, and what was to go out
// goes on a fresh connection, once.
TEST(Pool, ConnectionsTheServerClosedWhileIdleAreNeverUsed) {
  REQUIRE_PG();
  testpg::TestDatabase t;
  db::DB d = connect(t.url());
  auto ctx = Context::background();
  ASSERT_TRUE(d.Pool->execSimple(ctx, "CREATE TABLE q (id serial primary key, pid int)"));
  static const db::Statement ins{"test_q_insert", "INSERT INTO q (pid) VALUES (pg_backend_pid()) RETURNING pid"};
  constexpr int kLeases = 3;
  auto insertOnEach = [&] {
    std::vector<db::Lease> leases;
    std::vector<int64_t> pids;
    for (int i = 0; i < kLeases; ++i) {
      auto l = d.Pool->acquire(ctx);
      if (!l) {
        ADD_FAILURE() << l.error().message;
        return pids;
      }
      leases.push_back(std::move(*l));
      auto row = leases.back().queryRow(ctx, ins);
      if (!row || !*row) {
        ADD_FAILURE() << "insert " << i << ": " << (row ? "no row" : row.error().message);
        return pids;
      }
      pids.push_back((*row)->int64(0).value());
    }
    return pids;
  };
  const std::vector<int64_t> before = insertOnEach();
  ASSERT_EQ(before.size(), size_t{kLeases});
  db::Pipeline pipe(*d.Pool, ctx);
  pipe.send(ins, {}, 1);
  auto first = pipe.next();
  ASSERT_TRUE(first && first->result && *first->result);

  // Returns once every backend is gone, its socket closed (the pool's, and
  // any other session of the database that is still there).
  EXPECT_GE(t.count("SELECT count(*) FILTER (WHERE pg_terminate_backend(pid, 30000)) FROM pg_stat_activity"
                    " WHERE datname = current_database() AND pid <> pg_backend_pid()"
                    " AND backend_type = 'client backend'"),
            kLeases);

  LogCapture log;
  pipe.send(ins, {}, 2);
  auto second = pipe.next();
  ASSERT_TRUE(second && second->result && *second->result) << (second && !second->result ? second->result.error().message : "");
  const std::vector<int64_t> after = insertOnEach();
  ASSERT_EQ(after.size(), size_t{kLeases});
  for (int64_t pid : after) EXPECT_EQ(std::count(before.begin(), before.end(), pid), 0) << "a closed connection was lent";
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM q"), 2 * kLeases + 2);
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

// Once the target was reached, an attempt to connect while it restarts
// (shutting down, then down, then starting) waits for it and connects once
// it is back; past the reconnect window a target that stays away fails the
// attempt, and every later one at once. A target never reached fails the
// first attempt at once.
TEST(Pool, ConnectingWhileTheTargetRestartsWaitsForItWithinTheWindow) {
  REQUIRE_SCRATCH_PG();
  testscratch::Cluster cluster;
  ASSERT_TRUE(cluster.ok()) << cluster.error();
  auto cfg = db::ParseConfig(cluster.url());
  ASSERT_TRUE(cfg) << cfg.error().message;
  cfg->minConns = 0;
  auto pool = db::ConnPool::Create(*cfg);
  ASSERT_TRUE(pool) << pool.error().message;
  auto ctx = Context::background();
  using Clock = std::chrono::steady_clock;
  auto secondsSince = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
  {
    auto l = (*pool)->acquire(ctx);
    ASSERT_TRUE(l) << l.error().message;
    ASSERT_TRUE(l->ping(ctx));
  }
  // The pool's connection ends (returning once its socket is closed): the
  // next acquire connects.
  ASSERT_EQ(cluster.exec("SELECT pg_terminate_backend(pid, 30000) FROM pg_stat_activity"
                         " WHERE backend_type = 'client backend' AND pid <> pg_backend_pid()"),
            "");

  // The session that holds the smart shutdown, refusing new connections as
  // shutting down until it ends.
  PGconn* holder = PQconnectdb(cluster.adminConninfo().c_str());
  ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
  ASSERT_EQ(cluster.beginSmartShutdown(), "");
  const std::string tcp = cluster.url();
  for (const auto until = Clock::now() + 30s; PQping(tcp.c_str()) != PQPING_REJECT && Clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(PQping(tcp.c_str()), PQPING_REJECT) << "the server never refused connections as shutting down";
  {
    auto fresh = db::ConnPool::Create(*cfg);
    ASSERT_TRUE(fresh) << fresh.error().message;
    const auto at = Clock::now();
    auto l = (*fresh)->acquire(ctx);
    ASSERT_FALSE(l) << "a connection while the server shuts down";
    EXPECT_NE(l.error().message.find("the database system is shutting down"), std::string::npos) << l.error().message;
    EXPECT_LT(secondsSince(at), 5) << "a target never reached was waited for";
  }

  std::string stopped = "not run", started = "not run";
  std::thread restart([&] {
    std::this_thread::sleep_for(1s);
    PQfinish(holder);
    stopped = cluster.awaitStopped();  // the shutdown completes: connections are refused
    std::this_thread::sleep_for(1s);
    started = cluster.start();
  });
  {
    const auto at = Clock::now();
    auto l = (*pool)->acquire(ctx);
    const double waited = secondsSince(at);
    restart.join();
    ASSERT_EQ(stopped, "");
    ASSERT_EQ(started, "");
    ASSERT_TRUE(l) << l.error().message;
    EXPECT_TRUE(l->ping(ctx));
    EXPECT_GE(waited, 1.5) << "connected before the server was back";
  }

  // Gone for good (the stop closes the pool's connection): the attempt
  // fails once the window has passed, the next at once.
  ASSERT_EQ(cluster.stop(), "");
  const auto lostAt = Clock::now();
  auto gone = (*pool)->acquire(ctx);
  const double first = secondsSince(lostAt);
  ASSERT_FALSE(gone);
  EXPECT_GE(first, std::chrono::duration<double>(db::kReconnectWindow).count() - 0.5);
  EXPECT_LT(first, std::chrono::duration<double>(db::kReconnectWindow).count() + 10);
  const auto againAt = Clock::now();
  EXPECT_FALSE((*pool)->acquire(ctx));
  EXPECT_LT(secondsSince(againAt), 5) << "the target was waited for again past the window";
}
