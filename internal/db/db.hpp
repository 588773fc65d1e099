// The target PostgreSQL database: a pool of libpq connections with fixed
// settings, single-row queries that tell "no row" apart from failure,
// statements with bound parameters, transactions, and the migration runner.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "db/migrations_fs.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

struct pg_conn;
struct pg_result;

namespace orvel::db {

// One statement parameter, sent as text; a null pointer is SQL NULL.
// Texts are referenced, not copied: the string must outlive the call.
class Param {
 public:
  Param(std::nullopt_t) {}
  Param(std::nullptr_t) {}
  Param(const std::string& s) : ptr_(s.c_str()), len_(s.size()) {}
  Param(const char* s) : ptr_(s), len_(s ? std::strlen(s) : 0) {}
  Param(bool b) : ptr_(b ? "true" : "false"), len_(b ? 4 : 5) {}
  Param(int v) : Param(static_cast<int64_t>(v)) {}
  Param(int64_t v);
  Param(std::optional<int64_t> v) : Param(std::nullopt) {
    if (v) *this = Param(*v);
  }
  Param(const std::optional<std::string>& s) {
    if (s) *this = Param(*s);
  }
  Param(const Param& o) { *this = o; }
  Param& operator=(const Param& o);

  const char* value() const { return ptr_; }
  size_t size() const { return len_; }
  bool isNull() const { return ptr_ == nullptr; }
  // A text holding a NUL byte cannot travel as a text parameter.
  bool hasNul() const { return ptr_ && std::memchr(ptr_, '\0', len_) != nullptr; }

 private:
  const char* ptr_ = nullptr;
  size_t len_ = 0;
  char buf_[24] = {};
};

using Params = std::initializer_list<Param>;

// A fixed statement, prepared once on each connection that runs it.
struct Statement {
  const char* name;
  const char* sql;
};

// The owner of one result; "rows" of a single-row query.
class PgResult {
 public:
  explicit PgResult(pg_result* r) : r_(r) {}
  PgResult(PgResult&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  PgResult& operator=(PgResult&& o) noexcept;
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;
  ~PgResult();
  pg_result* get() const { return r_; }

 private:
  pg_result* r_;
};

// The first row of a query result.
class Row {
 public:
  explicit Row(PgResult r) : r_(std::move(r)) {}
  bool isNull(int col) const;
  std::string_view text(int col) const;
  Result<int64_t> int64(int col) const;
  Result<bool> boolean(int col) const;

 private:
  PgResult r_;
};

class ConnPool;
struct Conn;

// A connection lent by the pool. Its destructor gives the connection back
// when it is healthy and idle, and closes it otherwise.
class Lease {
 public:
  Lease(ConnPool* pool, std::unique_ptr<Conn> conn);
  Lease(Lease&& o) noexcept;
  Lease& operator=(Lease&&) = delete;
  Lease(const Lease&) = delete;
  ~Lease();

  // At most one row: nullopt when the query returned none.
  Result<std::optional<Row>> queryRow(const Context& ctx, const Statement& st, Params params = {});
  Result<std::optional<Row>> queryRow(const Context& ctx, const std::string& sql, Params params = {});
  // A statement whose rows, if any, are not looked at.
  Status exec(const Context& ctx, const Statement& st, Params params = {});
  Status exec(const Context& ctx, const std::string& sql, Params params = {});
  // A text of one or more statements without parameters (simple query protocol).
  Status execSimple(const Context& ctx, const std::string& sql);
  // Sends an empty statement: one exchange with the server.
  Status ping(const Context& ctx);

  Conn& conn() { return *conn_; }
  bool broken() const;

 private:
  friend class Pipeline;
  ConnPool* pool_;
  std::unique_ptr<Conn> conn_;
};

// A transaction on one leased connection; rolled back unless committed.
class Tx {
 public:
  explicit Tx(Lease lease) : lease_(std::move(lease)) {}
  Tx(Tx&& o) noexcept : lease_(std::move(o.lease_)), done_(o.done_) { o.done_ = true; }
  Tx(const Tx&) = delete;
  ~Tx();

  Status exec(const Context& ctx, const std::string& sql, Params params = {}) { return lease_.exec(ctx, sql, params); }
  Status execSimple(const Context& ctx, const std::string& sql) { return lease_.execSimple(ctx, sql); }
  Status commit(const Context& ctx);
  void rollback(const Context& ctx);

 private:
  Lease lease_;
  bool done_ = false;
};

// Statements sent without waiting for each outcome (libpq's pipeline mode),
// each followed by its own sync point, so each still commits on its own and
// a failure touches that statement only. Outcomes come back in the order
// the statements were sent, each with the tag it was sent with. When the
// connection breaks, what was in flight fails and the next statement goes
// out on a fresh connection from the pool.
class Pipeline {
 public:
  Pipeline(ConnPool& pool, const Context& ctx);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  void send(const Statement& st, Params params, uint64_t tag);
  size_t inFlight() const { return queue_.size(); }

  struct Outcome {
    uint64_t tag;
    Result<std::optional<Row>> result;
  };
  // The outcome of the oldest statement sent; nullopt when none is in flight.
  std::optional<Outcome> next();

 private:
  struct Entry {
    uint64_t tag;
    const char* prepared;                 // a prepare of this statement, whose outcome nobody reads
    std::optional<Error> failedBeforeSending;
  };
  bool ensureConnection();
  void breakConnection(const Error& cause);
  Result<std::optional<Row>> readOne();

  ConnPool& pool_;
  Context ctx_;
  std::optional<Lease> lease_;
  std::deque<Entry> queue_;
  std::optional<Error> lost_;  // why the connection went, for what was still in flight
};

struct PoolConfig {
  std::string conninfo;  // handed to libpq, pool keys removed
  int maxConns = 10;
  int minConns = 2;
  std::chrono::seconds maxConnLifetime{3600};
  std::chrono::seconds maxConnIdleTime{1800};
  std::chrono::seconds healthCheckPeriod{30};
};

// Parses a URL or keyword/value connection string: the pool keys
// (pool_max_conns, pool_min_conns, pool_max_conn_lifetime,
// pool_max_conn_idle_time, pool_health_check_period) are accepted and
// removed; libpq checks the rest. The error never repeats the string.
Result<PoolConfig> ParseConfig(const std::string& databaseURL);

class ConnPool {
 public:
  static Result<std::unique_ptr<ConnPool>> Create(PoolConfig config);
  ~ConnPool();
  ConnPool(const ConnPool&) = delete;
  ConnPool& operator=(const ConnPool&) = delete;

  Result<Lease> acquire(const Context& ctx);

  // Each convenience call leases a connection for one statement.
  Result<std::optional<Row>> queryRow(const Context& ctx, const Statement& st, Params params = {});
  Result<std::optional<Row>> queryRow(const Context& ctx, const std::string& sql, Params params = {});
  Status exec(const Context& ctx, const Statement& st, Params params = {});
  Status exec(const Context& ctx, const std::string& sql, Params params = {});
  Status execSimple(const Context& ctx, const std::string& sql);
  Result<Tx> begin(const Context& ctx);

  // Starts the background upkeep: every health-check period it closes
  // connections past their lifetime or idle time and tops up to the minimum.
  void startMaintenance();

  // Closes every connection and stops the maintenance. Idempotent.
  void close();

  const PoolConfig& config() const { return config_; }
  struct Stats { int total; int idle; };
  Stats stats();

 private:
  friend class Lease;
  explicit ConnPool(PoolConfig config);
  Result<std::unique_ptr<Conn>> connect(const Context& ctx);
  void giveBack(std::unique_ptr<Conn> conn);
  void maintain();
  void maintenanceLoop();

  PoolConfig config_;
  std::mutex mu_;
  std::condition_variable available_;  // a connection came back or a slot freed up
  std::condition_variable stop_;       // wakes the maintenance when the pool closes
  int waiters_ = 0;                    // callers waiting in acquire
  std::vector<std::unique_ptr<Conn>> idle_;
  int total_ = 0;
  bool closed_ = false;
  std::thread maintenance_;
};

// The one handle on the target database.
struct DB {
  std::unique_ptr<ConnPool> Pool;

  // Parses the connection string, creates the pool and pings the server,
  // all within the nearer of ctx's deadline and 10 seconds.
  static Result<DB> New(const Context& ctx, const std::string& databaseURL);
  void Close();
  Status Ping(const Context& ctx);
  // Applies, in name order, every .sql file of the tree's "migrations"
  // directory that schema_migrations does not record, each in a transaction.
  Status RunMigrations(const Context& ctx, const EmbeddedFS& fs);
};

}  // namespace orvel::db
