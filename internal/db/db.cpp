#include "db/db.hpp"

#include "db/ledger.hpp"

namespace orvel::db {

Result<DB> DB::New(const Context& ctx, const std::string& databaseURL, bool forRunLock) {
  Context c = ctx.withTimeout(std::chrono::seconds(10));
  auto cfg = ParseConfig(databaseURL);
  if (!cfg) return failWrap("parse database url", cfg.error());
  auto pool = ConnPool::Create(std::move(*cfg));
  if (!pool) return failWrap("create connection pool", pool.error());
  if (forRunLock) (*pool)->connectApartAhead(RunLock::kConnections, c);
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

namespace {

// What the run asks the target before the migrations, in one statement.
struct Start {
  bool trackingTable;  // schema_migrations is in the current schema
  bool ledger;         // and so is the import ledger
};

// A standby, or a session that may not write, would fail every statement of
// the migrations and the import: it is refused before the first one. The
// tables are looked for in the catalogue of the current schema (see
// db::RunMigrations and EnsureLedger).
Result<Start> checkWritable(ConnPool& pool, const Context& ctx) {
  auto row = pool.queryRow(
      ctx, std::string("SELECT pg_is_in_recovery(), current_setting('transaction_read_only') = 'on', "
                       "EXISTS (SELECT 1 FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                       "WHERE n.nspname = current_schema() AND c.relname = 'schema_migrations'), "
                       "EXISTS (SELECT 1 FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                       "WHERE n.nspname = current_schema() AND c.relname = $1)"),
      {kLedgerTable});
  if (!row) return failWrap("check that the target may be written", row.error());
  if (!*row) return fail("check that the target may be written: unexpected answer");
  auto recovery = (*row)->boolean(0);
  auto readOnly = (*row)->boolean(1);
  auto tracking = (*row)->boolean(2);
  auto ledger = (*row)->boolean(3);
  if (!recovery || !readOnly || !tracking || !ledger)
    return fail("check that the target may be written: unexpected answer");
  if (*recovery)
    return fail("the target database is in recovery (a standby): connect to its primary, then run again", "25006");
  if (*readOnly)
    return fail("the target database is read-only (default_transaction_read_only, or a read-only role): connect to "
                "a database and role that may be written, then run again",
                "25006");
  return Start{*tracking, *ledger};
}

}  // namespace

Status DB::RunMigrations(const Context& ctx, const EmbeddedFS& fs) {
  auto start = checkWritable(*Pool, ctx.withTimeout(std::chrono::seconds(30)));
  if (!start) return std::unexpected(start.error());
  if (auto s = db::RunMigrations(*Pool, ctx, fs, start->trackingTable); !s) return s;
  // The tool's own record of what it inserted, beside the media manager's
  // schema; within the same 30 seconds as the migrations. The migrations
  // neither make nor drop it: one that was there is there still.
  if (start->ledger) return {};
  return EnsureLedger(*Pool, ctx.withTimeout(std::chrono::seconds(30)));
}

}  // namespace orvel::db
