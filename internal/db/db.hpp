// The target PostgreSQL database: a pool of libpq connections with fixed
// settings, single-row queries that tell "no row" apart from failure,
// statements with bound parameters, transactions, pipelined statements and
// the migration runner.
#pragma once

#include <memory>
#include <string>

#include "db/conninfo.hpp"
#include "db/migration_runner.hpp"
#include "db/migrations_fs.hpp"
#include "db/pipeline.hpp"
#include "db/pool.hpp"
#include "db/result.hpp"
#include "db/run_lock.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace orvel::db {

// The one handle on the target database.
struct DB {
  std::unique_ptr<ConnPool> Pool;
  // Held from LockForRun until Close.
  std::unique_ptr<RunLock> Lock;

  // Parses the connection string, creates the pool and pings the server,
  // all within the nearer of ctx's deadline and 10 seconds. With
  // forRunLock, the connections LockForRun takes are begun beside the
  // first, in the same time: they come up while the server is pinged.
  static Result<DB> New(const Context& ctx, const std::string& databaseURL, bool forRunLock = false);
  void Close();
  // Takes the run lock (one run at a time on a target), before anything is
  // written; fails at once when another run holds it.
  Status LockForRun(const Context& ctx);
  // Before more is written: the run lock is still held, or taken again
  // after its connection was lost. Success when no lock was ever taken.
  Status KeepLock(const Context& ctx);
  Status Ping(const Context& ctx);
  // Applies, in name order, every .sql file of the tree's "migrations"
  // directory that schema_migrations does not record, each in a transaction;
  // then creates the tool's own ledger (db/ledger.hpp) when it is missing.
  Status RunMigrations(const Context& ctx, const EmbeddedFS& fs);
};

}  // namespace orvel::db
