#include "db/db.hpp"

#include <algorithm>

#include "util/log.hpp"

namespace orvel::db {

Result<DB> DB::New(const Context& ctx, const std::string& databaseURL) {
  Context c = ctx.withTimeout(std::chrono::seconds(10));
  auto cfg = ParseConfig(databaseURL);
  if (!cfg) return failWrap("parse database url", cfg.error());
  // Fixed pool settings, set after parsing so the string cannot change them.
  cfg->maxConns = 10;
  cfg->minConns = 2;
  cfg->maxConnLifetime = std::chrono::seconds(3600);
  cfg->maxConnIdleTime = std::chrono::seconds(1800);
  cfg->healthCheckPeriod = std::chrono::seconds(30);
  auto pool = ConnPool::Create(std::move(*cfg));
  if (!pool) return failWrap("create connection pool", pool.error());
  {
    auto lease = (*pool)->acquire(c);
    Status ping = lease ? lease->ping(c) : Status(std::unexpected(lease.error()));
    if (!ping) {
      (*pool)->close();
      return failWrap("ping database", ping.error());
    }
  }
  (*pool)->startMaintenance();
  DB db;
  db.Pool = std::move(*pool);
  return db;
}

void DB::Close() {
  if (Pool) Pool->close();
}

Status DB::Ping(const Context& ctx) {
  auto lease = Pool->acquire(ctx);
  if (!lease) return std::unexpected(lease.error());
  return lease->ping(ctx);
}

Status DB::RunMigrations(const Context& ctx, const EmbeddedFS& fs) {
  Context c = ctx.withTimeout(std::chrono::seconds(30));
  auto count = Pool->queryRow(c, std::string(
      "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = 'public' AND table_name = 'schema_migrations'"));
  if (!count) return failWrap("check migrations table", count.error());
  auto n = (*count)->int64(0);
  if (!n) return failWrap("check migrations table", n.error());
  if (*n == 0) {
    if (auto s = Pool->exec(c, std::string("CREATE TABLE schema_migrations (version TEXT PRIMARY KEY, applied_at TIMESTAMPTZ NOT NULL DEFAULT NOW())")); !s)
      return failWrap("create schema_migrations table", s.error());
    log::info("created schema_migrations table");
  }
  auto entries = fs.readDir("migrations");
  if (!entries) return failWrap("read migrations directory", entries.error());
  std::sort(entries->begin(), entries->end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  for (const DirEntry& e : *entries) {
    if (e.isDir) continue;
    if (!e.name.ends_with(".sql")) continue;
    const std::string& version = e.name;
    auto applied = Pool->queryRow(c, std::string("SELECT EXISTS(SELECT 1 FROM schema_migrations WHERE version = $1)"), {version});
    if (!applied) return failWrap("check migration " + version, applied.error());
    auto yes = (*applied)->boolean(0);
    if (!yes) return failWrap("check migration " + version, yes.error());
    if (*yes) continue;
    auto text = fs.readFile("migrations/" + version);
    if (!text) return failWrap("read migration " + version, text.error());
    auto tx = Pool->begin(c);
    if (!tx) return failWrap("begin transaction for " + version, tx.error());
    if (auto s = tx->execSimple(c, std::string(*text)); !s) {
      tx->rollback(c);
      return failWrap("execute migration " + version, s.error());
    }
    if (auto s = tx->exec(c, std::string("INSERT INTO schema_migrations (version) VALUES ($1)"), {version}); !s) {
      tx->rollback(c);
      return failWrap("record migration " + version, s.error());
    }
    if (auto s = tx->commit(c); !s) return failWrap("commit migration " + version, s.error());
    log::info("applied migration", {{"file", version}});
  }
  return {};
}

}  // namespace orvel::db
