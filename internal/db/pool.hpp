// A pool of libpq connections with fixed settings, the leases it lends,
// and transactions on a leased connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/conninfo.hpp"
#include "db/fault.hpp"
#include "db/refusal.hpp"
#include "db/result.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace orvel::db {

class ConnPool;
struct Conn;

// How long a lost target may stay unreachable before the run gives up.
inline constexpr std::chrono::seconds kReconnectWindow{10};

// A connection lent by the pool. Its destructor gives the connection back
// when it is healthy and idle, and closes it otherwise. While the pool holds
// one transaction for the whole run (see ConnPool::holdOneTransaction),
// every lease is that transaction's connection, and each statement runs
// inside a savepoint of its own: a failure undoes that statement only, as
// it would on a connection of its own, and the transaction goes on.
class Lease {
 public:
  Lease(ConnPool* pool, std::unique_ptr<Conn> conn);
  Lease(ConnPool* pool, Conn* held);
  Lease(Lease&& o) noexcept;
  Lease& operator=(Lease&&) = delete;
  Lease(const Lease&) = delete;
  ~Lease();

  // At most one row: nullopt when the query returned none.
  Result<std::optional<Row>> queryRow(const Context& ctx, const Statement& st, Params params = {});
  Result<std::optional<Row>> queryRow(const Context& ctx, const std::string& sql, Params params = {});
  // Every row.
  Result<Rows> queryRows(const Context& ctx, const Statement& st, Params params = {});
  // A statement whose rows, if any, are not looked at.
  Status exec(const Context& ctx, const Statement& st, Params params = {});
  Status exec(const Context& ctx, const std::string& sql, Params params = {});
  // A text of one or more statements without parameters (simple query protocol).
  Status execSimple(const Context& ctx, const std::string& sql);
  // Sends an empty statement: one exchange with the server.
  Status ping(const Context& ctx);
  // Statements without parameters, each as queryRow runs it and with its
  // own outcome (a failure touches that statement only), all sent in one
  // exchange (libpq's pipeline mode, a sync point after each); on the held
  // connection they run one at a time. The outcomes in order, up to the one
  // that met the connection's loss: those after it are left out.
  std::vector<Result<std::optional<Row>>> queryRowEach(const Context& ctx, const std::vector<std::string>& sqls);

  Conn& conn() { return *conn_; }
  bool broken() const;
  // Whether this is the connection of the run's one transaction.
  bool held() const { return held_ != nullptr; }

 private:
  friend class Pipeline;
  friend class Tx;
  friend class ConnPool;
  // The statement as given, or, on the held connection, inside a savepoint.
  template <class R, class Run>
  R guarded(const Context& ctx, Run run);
  Status simple(const Context& ctx, const char* sql);
  // Gives the connection back at once (closing it when it is broken); the
  // lease has none afterwards.
  void giveBackNow();

  ConnPool* pool_;
  std::unique_ptr<Conn> owned_;
  Conn* held_ = nullptr;
  Conn* conn_;
};

// A transaction on one leased connection; rolled back unless committed.
class Tx {
 public:
  explicit Tx(Lease lease, std::optional<std::string> id = std::nullopt)
      : lease_(std::move(lease)), id_(std::move(id)) {}
  Tx(Tx&& o) noexcept : lease_(std::move(o.lease_)), id_(std::move(o.id_)), done_(o.done_), queued_(std::move(o.queued_)) {
    o.done_ = true;
    o.queued_.clear();
  }
  Tx(const Tx&) = delete;
  ~Tx();

  Status exec(const Context& ctx, const std::string& sql, Params params = {});
  Status exec(const Context& ctx, const Statement& st, Params params = {});
  Result<std::optional<Row>> queryRow(const Context& ctx, const Statement& st, Params params = {});
  Result<Rows> queryRows(const Context& ctx, const Statement& st, Params params = {});
  Status execSimple(const Context& ctx, const std::string& sql);
  // A statement whose rows are not looked at, sent at once without waiting
  // for its outcome (libpq's pipeline mode): the outcomes of such
  // statements are read with the transaction's next statement, or with its
  // commit in the same exchange, and the first failure among them fails
  // that statement or the commit (the transaction is then aborted). On the
  // held connection it runs as exec does.
  Status execQueued(const Context& ctx, const Statement& st, Params params = {});
  // When the connection is lost while the commit is answered, a
  // transaction begun by beginKnown asks the server on a healthy connection
  // whether it committed (see transactionCommitted), and one that did
  // succeeds. `fault`: for tests, as on a batch.
  Status commit(const Context& ctx, BatchFault fault = BatchFault::None);
  void rollback(const Context& ctx);
  // The transaction's id (the text of its pg_current_xact_id), when begun
  // by beginKnown off the held connection.
  const std::optional<std::string>& id() const { return id_; }

 private:
  // Reads the outcomes of the statements queued, up to a sync point; with
  // `then`, that statement is sent after them first (the commit).
  Status readQueued(const Context& ctx, const char* then = nullptr);

  Lease lease_;
  std::optional<std::string> id_;
  bool done_ = false;
  // The statements queued whose outcome is not read yet, in order; a
  // prepare is named by its statement.
  struct Queued {
    const char* prepared = nullptr;
  };
  std::vector<Queued> queued_;
};

class ConnPool {
 public:
  static Result<std::unique_ptr<ConnPool>> Create(PoolConfig config);
  ~ConnPool();
  ConnPool(const ConnPool&) = delete;
  ConnPool& operator=(const ConnPool&) = delete;

  Result<Lease> acquire(const Context& ctx);

  // A connection with the pool's settings that the pool neither counts nor
  // keeps (the run lock's own). One begun by connectApartAhead is taken
  // first when it came up and is still open; otherwise a connection is made
  // here, as if none had been begun.
  Result<std::unique_ptr<Conn>> connectApart(const Context& ctx);
  // Begins n connections for connectApart at once, each on a thread of its
  // own, within ctx's deadline, so that they come up while the caller waits
  // for another one. One that fails is dropped without a word: the
  // connectApart that would have taken it connects itself. What was not
  // taken is closed with the pool.
  void connectApartAhead(int n, const Context& ctx);

  // Once the target has taken a connection, it is lost when it stops
  // taking them: it shuts down, starts up or recovers (SQLSTATE 57P03), or
  // nothing answers. Every connection attempt then waits for it, trying
  // again, until kReconnectWindow after the loss was first seen, and fails
  // at once past that until a connection is had again. The end of that
  // window, the loss taken as seen now when none was.
  std::chrono::steady_clock::time_point lostUntil();

  // Each convenience call leases a connection for one statement.
  Result<std::optional<Row>> queryRow(const Context& ctx, const Statement& st, Params params = {});
  Result<std::optional<Row>> queryRow(const Context& ctx, const std::string& sql, Params params = {});
  Result<Rows> queryRows(const Context& ctx, const Statement& st, Params params = {});
  Status exec(const Context& ctx, const Statement& st, Params params = {});
  Status exec(const Context& ctx, const std::string& sql, Params params = {});
  Status execSimple(const Context& ctx, const std::string& sql);
  // Lease::queryRowEach on one connection; the statements it left out after
  // a lost connection then run one at a time, each as queryRow runs it (a
  // statement that ran before the loss runs again: each must be one that
  // may). One outcome per statement.
  std::vector<Result<std::optional<Row>>> queryRowEach(const Context& ctx, const std::vector<std::string>& sqls);
  // A transaction; on the held connection, a savepoint that stands for one.
  Result<Tx> begin(const Context& ctx);
  // A transaction that learns its id as it begins, so that its outcome can
  // be asked for when the answer to its commit is lost with the connection.
  Result<Tx> beginKnown(const Context& ctx);

  // From here on the pool lends only one connection, inside one
  // transaction that is never committed: everything the run writes is
  // undone by releaseHeldTransaction. When that connection is lost, every
  // later acquire fails: nothing ever reaches another connection.
  Status holdOneTransaction(const Context& ctx);
  // Rolls the held transaction back and ends the holding.
  Status releaseHeldTransaction(const Context& ctx);
  // What to do once the held transaction's connection is found lost: the
  // server rolled back everything it held, and nothing after it could show
  // what a run would do. Called once, on the thread that found it, before
  // the statement that found it returns, with that statement's error.
  void onHeldTransactionLost(std::function<void(const Error&)> handler);
  // Whether everything runs in that one transaction (a dry run).
  bool holdingOneTransaction();

  // Starts the background upkeep: every health-check period it closes
  // connections past their lifetime or idle time and tops up to the minimum.
  void startMaintenance();

  // Closes every connection and stops the maintenance. Idempotent.
  void close();

  const PoolConfig& config() const { return config_; }
  struct Stats { int total; int idle; };
  Stats stats();
  // The first failure of the whole target (db/refusal.hpp) that a statement
  // on one of the pool's connections met, if any.
  std::optional<Error> refusal() { return refusals_.first(); }

 private:
  friend class Lease;
  explicit ConnPool(PoolConfig config);
  // A connection, waiting for a lost target (see lostUntil).
  Result<std::unique_ptr<Conn>> connect(const Context& ctx);
  // One attempt; timedOut when the deadline cut it short.
  Result<std::unique_ptr<Conn>> connectOnce(const Context& ctx, bool& timedOut);
  void giveBack(std::unique_ptr<Conn> conn);
  void maintain();
  void maintenanceLoop();
  // Calls the handler of onHeldTransactionLost, the first time only.
  void heldTransactionLost(const Error& why);

  PoolConfig config_;
  Refusals refusals_;
  std::mutex mu_;
  std::condition_variable available_;  // a connection came back or a slot freed up
  std::condition_variable stop_;       // wakes the maintenance, and attempts waiting for a lost target, when the pool closes
  int waiters_ = 0;                    // callers waiting in acquire
  std::vector<std::unique_ptr<Conn>> idle_;
  std::unique_ptr<Conn> held_;  // the connection of the one transaction, while held
  bool holding_ = false;
  std::function<void(const Error&)> heldLost_;
  bool heldLostSeen_ = false;
  int total_ = 0;
  bool closed_ = false;
  bool reached_ = false;  // a connection was had once
  std::optional<std::chrono::steady_clock::time_point> lostUntil_;
  // Connections begun by connectApartAhead, oldest first.
  std::vector<std::future<Result<std::unique_ptr<Conn>>>> ahead_;
  std::thread maintenance_;
};

}  // namespace orvel::db
