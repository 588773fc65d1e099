#include "db/db.hpp"

#include "db/ledger.hpp"

namespace orvel::db {

Result<DB> DB::New(const Context& ctx, const std::string& databaseURL) {
  Context c = ctx.withTimeout(std::chrono::seconds(10));
  auto cfg = ParseConfig(databaseURL);
  if (!cfg) return failWrap("parse database url", cfg.error());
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
  Lock.reset();
  if (Pool) Pool->close();
}

Status DB::LockForRun(const Context& ctx) {
  auto lock = RunLock::Take(*Pool, ctx);
  if (!lock) return std::unexpected(lock.error());
  Lock = std::move(*lock);
  return {};
}

Status DB::KeepLock(const Context& ctx) {
  if (!Lock) return {};
  return Lock->Keep(ctx);
}

Status DB::Ping(const Context& ctx) {
  auto lease = Pool->acquire(ctx);
  if (!lease) return std::unexpected(lease.error());
  return lease->ping(ctx);
}

Status DB::RunMigrations(const Context& ctx, const EmbeddedFS& fs) {
  if (auto s = db::RunMigrations(*Pool, ctx, fs); !s) return s;
  // The tool's own record of what it inserted, beside the media manager's
  // schema; within the same 30 seconds as the migrations.
  return EnsureLedger(*Pool, ctx.withTimeout(std::chrono::seconds(30)));
}

}  // namespace orvel::db
