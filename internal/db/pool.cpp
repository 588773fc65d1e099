/*
 * Lends PostgreSQL connections to callers and runs their statements with libpq, one at a time or
 * in pipeline mode. A Lease borrows one connection and gives it back when destroyed; a Tx wraps a
 * lease in a transaction and can queue statements until their outcomes are needed. While the pool
 * holds one transaction for a whole run, acquire lends that same connection, and savepoints stand
 * in for transactions and guard single statements. The mutex mu_ covers the idle list, the
 * connection count and the flags, and is let go before connecting, closing or calling a handler. A
 * target that was reached once and then lost is waited for within a window shared by all callers.
 */
#include "db/pool.hpp"

#include <poll.h>

#include <algorithm>
#include <utility>

#include "db/batch.hpp"
#include "db/conn.hpp"
#include "util/log.hpp"

namespace orvel::db {

using namespace wire;

namespace {

// Establishing one connection never takes longer than this, even when the
// caller set no deadline: a server that accepts and never answers must not
// hold the run forever.
constexpr std::chrono::seconds kConnectCap{30};

// Between two connection attempts while a lost target is waited for.
constexpr std::chrono::milliseconds kReachPause{100};

// How the target answers a connection attempt that failed: libpq keeps a
// refused attempt's SQLSTATE to itself, and its ping tells a server that
// refuses every connection while it shuts down, starts up or recovers
// (57P03) from one that nothing answers for (refused, unreachable) and
// from one that takes connections.
enum class Reach { Accepting, Restarting, Unreachable };

Reach reachTarget(const std::string& conninfo, const Context& ctx) {
  // libpq takes no connect_timeout below 2 seconds.
  const int ms = ctx.remainingMs();
  // Rounds the remaining time up to whole seconds and keeps it within 2 to 5: 2300 ms gives 3, 400
  // ms gives 1 and is raised to 2, 60000 ms is cut to 5. A negative remainder also gives 5.
  const std::string timeout = std::to_string(ms < 0 ? 5 : std::clamp((ms + 999) / 1000, 2, 5));
  const char* keys[] = {"dbname", "connect_timeout", nullptr};
  const char* values[] = {conninfo.c_str(), timeout.c_str(), nullptr};
  switch (PQpingParams(keys, values, /*expand_dbname=*/1)) {
    case PQPING_REJECT:
      return Reach::Restarting;
    case PQPING_NO_RESPONSE:
      return Reach::Unreachable;
    // This takes in PQPING_NO_ATTEMPT too, where libpq did not try at all: waiting would not help,
    // and connect gives up on its second answer of this kind.
    default:
      return Reach::Accepting;
  }
}

// An empty result is a success without a row, which callers can tell from a failure; rows after
// the first stay unread in the result.
Result<std::optional<Row>> firstRow(Result<PgResult> r) {
  if (!r) return std::unexpected(r.error());
  if (PQntuples(r->get()) == 0) return std::optional<Row>();
  return std::optional<Row>(Row(std::move(*r)));
}

Status noRows(Result<PgResult> r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

// ---- Lease ----

Lease::Lease(ConnPool* pool, std::unique_ptr<Conn> conn) : pool_(pool), owned_(std::move(conn)), conn_(owned_.get()) {}
// A held lease borrows the pool's connection: owned_ stays empty, so the destructor gives nothing
// back and the held transaction outlives the lease.
Lease::Lease(ConnPool* pool, Conn* held) : pool_(pool), held_(held), conn_(held) {}
// The source is left without a connection, so its destructor gives nothing back and a later
// statement on it fails as lost.
Lease::Lease(Lease&& o) noexcept : pool_(o.pool_), owned_(std::move(o.owned_)), held_(o.held_), conn_(o.conn_) {
  o.held_ = nullptr;
  o.conn_ = nullptr;
}
Lease::~Lease() {
  if (owned_ && pool_) pool_->giveBack(std::move(owned_));
}

// Sends the text by the simple protocol, which lets it carry several statements separated by
// semicolons. It adds no savepoint of its own, so the savepoint and transaction commands go
// through here. A held connection found broken afterwards is reported to the pool, since the whole
// run's transaction went with it.
Status Lease::simple(const Context& ctx, const char* sql) {
  if (!conn_) return fail("connection to the database was lost");
  Status s = PQsendQuery(conn_->pg, sql) ? noRows(finish(*conn_, ctx)) : Status(std::unexpected(connectionError(*conn_)));
  if (!s && held_ && broken() && pool_) pool_->heldTransactionLost(s.error());
  return s;
}

// Returns the connection before the lease ends. An owning lease then counts as broken and refuses
// further statements; a held one keeps its connection.
void Lease::giveBackNow() {
  if (owned_ && pool_) pool_->giveBack(std::move(owned_));
  if (!held_) conn_ = nullptr;
}

template <class R, class Run>
R Lease::guarded(const Context& ctx, Run run) {
  // Outside a held transaction a failed statement needs no protection here. Inside one, PostgreSQL
  // would refuse everything after the first error until a rollback, so each statement gets a
  // savepoint: released on success, rolled back to on failure. If the savepoint itself cannot be
  // set, the statement is not run.
  if (!held_) return run();
  if (auto s = simple(ctx, "SAVEPOINT orvel_statement"); !s) return std::unexpected(s.error());
  R r = run();
  if (!r && broken() && pool_) pool_->heldTransactionLost(r.error());
  if (r) {
    if (auto s = simple(ctx, "RELEASE SAVEPOINT orvel_statement"); !s) return std::unexpected(s.error());
  } else {
    (void)simple(ctx, "ROLLBACK TO SAVEPOINT orvel_statement; RELEASE SAVEPOINT orvel_statement");
  }
  return r;
}

Result<std::optional<Row>> Lease::queryRow(const Context& ctx, const Statement& st, Params params) {
  return guarded<Result<std::optional<Row>>>(ctx, [&] { return firstRow(runPrepared(*conn_, ctx, st, params)); });
}
Result<std::optional<Row>> Lease::queryRow(const Context& ctx, const std::string& sql, Params params) {
  return guarded<Result<std::optional<Row>>>(ctx, [&] { return firstRow(runParams(*conn_, ctx, sql, params)); });
}
Result<Rows> Lease::queryRows(const Context& ctx, const Statement& st, Params params) {
  return guarded<Result<Rows>>(ctx, [&]() -> Result<Rows> {
    auto r = runPrepared(*conn_, ctx, st, params);
    if (!r) return std::unexpected(r.error());
    return Rows(std::move(*r));
  });
}
Status Lease::exec(const Context& ctx, const Statement& st, Params params) {
  return guarded<Status>(ctx, [&] { return noRows(runPrepared(*conn_, ctx, st, params)); });
}
Status Lease::exec(const Context& ctx, const std::string& sql, Params params) {
  return guarded<Status>(ctx, [&] { return noRows(runParams(*conn_, ctx, sql, params)); });
}
Status Lease::execSimple(const Context& ctx, const std::string& sql) {
  return guarded<Status>(ctx, [&] { return simple(ctx, sql.c_str()); });
}
// An empty statement makes a round trip to the server without running anything or opening a
// savepoint.
Status Lease::ping(const Context& ctx) { return simple(ctx, ";"); }

// Sends all the statements before reading any answer, which costs about one round trip instead of
// one for each. The result may be shorter than sqls: it stops where the connection failed, and
// ConnPool::queryRowEach fills in the rest.
std::vector<Result<std::optional<Row>>> Lease::queryRowEach(const Context& ctx, const std::vector<std::string>& sqls) {
  std::vector<Result<std::optional<Row>>> out;
  out.reserve(sqls.size());
  if (!conn_) return out;
  // A held transaction needs a savepoint around each statement, which queryRow sets, and a single
  // statement gains nothing from a pipeline.
  if (held_ || sqls.size() < 2) {
    for (const std::string& sql : sqls) out.push_back(queryRow(ctx, sql));
    return out;
  }
  Conn& c = *conn_;
  if (PQenterPipelineMode(c.pg) != 1) {
    c.broken = true;
    return out;
  }
  size_t sent = 0;
  bool lost = false;
  for (const std::string& sql : sqls) {
    // The sync after each statement ends its implicit transaction, so a failure does not make the
    // server skip the statements behind it.
    if (!PQsendQueryParams(c.pg, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) || !PQpipelineSync(c.pg)) {
      lost = true;
      break;
    }
    ++sent;
  }
  for (size_t i = 0; i < sent && !lost; ++i) {
    auto r = readCommand(c, ctx, lost);
    // The statement's sync point: a failure ends at it, and the next
    // statement runs on its own.
    if (!lost) (void)readCommand(c, ctx, lost);
    out.push_back(firstRow(std::move(r)));
  }
  // libpq refuses to leave pipeline mode while results are outstanding; a connection stuck in that
  // state must not go back to the idle list.
  if (lost || PQexitPipelineMode(c.pg) != 1) c.broken = true;
  return out;
}

bool Lease::broken() const { return !conn_ || conn_->broken || PQstatus(conn_->pg) != CONNECTION_OK; }

// ---- Tx ----

Tx::~Tx() {
  // An unfinished transaction is rolled back under a deadline of its own, since the caller's may
  // have run out already, and that may be why the transaction was abandoned.
  if (!done_) rollback(Context::background().withTimeout(std::chrono::seconds(5)));
}

// This and the four methods below first collect the outcomes of queued statements. That takes the
// connection out of pipeline mode, which the simple protocol cannot be used in, and makes an
// earlier queued failure surface here instead of running the new statement.
Status Tx::exec(const Context& ctx, const std::string& sql, Params params) {
  if (auto q = readQueued(ctx); !q) return q;
  return lease_.exec(ctx, sql, params);
}
Status Tx::exec(const Context& ctx, const Statement& st, Params params) {
  if (auto q = readQueued(ctx); !q) return q;
  return lease_.exec(ctx, st, params);
}
Result<std::optional<Row>> Tx::queryRow(const Context& ctx, const Statement& st, Params params) {
  if (auto q = readQueued(ctx); !q) return std::unexpected(q.error());
  return lease_.queryRow(ctx, st, params);
}
Result<Rows> Tx::queryRows(const Context& ctx, const Statement& st, Params params) {
  if (auto q = readQueued(ctx); !q) return std::unexpected(q.error());
  return lease_.queryRows(ctx, st, params);
}
Status Tx::execSimple(const Context& ctx, const std::string& sql) {
  if (auto q = readQueued(ctx); !q) return q;
  return lease_.execSimple(ctx, sql);
}

// Sends a statement without waiting for its outcome; success here means only that it was handed
// over. A failure on the server comes out of the next call that reads the queue, commit at the
// latest. On a held connection the statement runs at once in its own savepoint.
Status Tx::execQueued(const Context& ctx, const Statement& st, Params params) {
  if (lease_.held()) return lease_.exec(ctx, st, params);
  if (params.size() > kMaxParams) return fail("too many parameters");
  ParamValues p;
  if (auto s = collect(params, p); !s) return s;
  Conn& c = lease_.conn();
  // An empty queue means the connection is in normal mode: pipeline mode is entered with the first
  // queued statement and left by readQueued.
  if (queued_.empty() && PQenterPipelineMode(c.pg) != 1) return std::unexpected(connectionError(c));
  if (!c.prepared.contains(st.name)) {
    if (!PQsendPrepare(c.pg, st.name, st.sql, 0, nullptr)) return std::unexpected(connectionError(c));
    c.prepared.insert(st.name);
    // The prepare has a result of its own on the wire, so it takes its own entry. A first use of a
    // statement adds two entries, a second use one; readQueued reads exactly one result for each.
    queued_.push_back({st.name});
  }
  if (!PQsendQueryPrepared(c.pg, st.name, static_cast<int>(params.size()), p.values, p.lengths, p.formats, 0))
    return std::unexpected(connectionError(c));
  queued_.push_back({});
  // Hand what is buffered to the server without waiting for it to read.
  if (PQflush(c.pg) < 0) return std::unexpected(connectionError(c));
  return {};
}

// Closes the pipeline with a sync, reads one outcome for each queued entry in the order sent, and
// returns to normal mode. If given, the text in then goes out ahead of the sync, so the server
// skips it when a queued statement failed: a COMMIT sent this way cannot commit half of the work.
Status Tx::readQueued(const Context& ctx, const char* then) {
  if (queued_.empty()) return {};
  // The queue is emptied before anything can fail, so a later rollback does not try to read the
  // same outcomes again.
  const std::vector<Queued> queued = std::move(queued_);
  queued_.clear();
  Conn& c = lease_.conn();
  if ((then && !PQsendQueryParams(c.pg, then, 0, nullptr, nullptr, nullptr, nullptr, 0)) || !PQpipelineSync(c.pg))
    return std::unexpected(connectionError(c));
  // The first failure wins; what follows it in the pipeline is not run.
  std::optional<Error> err;
  bool lost = false;
  for (const Queued& q : queued) {
    auto r = readCommand(c, ctx, lost);
    if (!r) {
      // A prepare the server refused is tried again with the next use.
      if (q.prepared) c.prepared.erase(q.prepared);
      if (!err) err = r.error();
    }
    if (lost) break;
  }
  if (!lost && then) {
    auto r = readCommand(c, ctx, lost);
    if (!r && !err) err = r.error();
  }
  if (!lost) {
    // The sync has a result of its own, which must be read before pipeline mode can be left.
    auto sync = readCommand(c, ctx, lost);
    if (!sync && !err) err = sync.error();
  }
  // A connection that cannot return to normal mode is marked broken, so that giveBack closes it
  // instead of lending it on.
  if (lost || PQexitPipelineMode(c.pg) != 1) c.broken = true;
  if (err) return std::unexpected(*err);
  if (lost) return std::unexpected(connectionError(c));
  return {};
}

// Ends the transaction; in a held one this only releases the savepoint, and the data stays
// uncommitted with the rest. When the connection is lost during the commit, the outcome is unknown
// to the client, so a transaction begun with beginKnown is looked up by its id. The fault argument
// brings that situation about on purpose.
Status Tx::commit(const Context& ctx, BatchFault fault) {
  // Set first, so that the destructor does not send a rollback after a commit that failed.
  done_ = true;
  if (lease_.held()) return lease_.simple(ctx, "RELEASE SAVEPOINT orvel_transaction");
  Status s;
  if (fault == BatchFault::None) {
    // The statements queued and the commit go in one exchange.
    s = queued_.empty() ? lease_.simple(ctx, "COMMIT") : readQueued(ctx, "COMMIT");
  } else if (s = readQueued(ctx); s) {
    Conn& c = lease_.conn();
    // With DropBeforeCommit no COMMIT goes out, and the transaction ends with the connection. With
    // another fault the server does receive it, so the lookup below meets both possible outcomes.
    if (fault != BatchFault::DropBeforeCommit && PQsendQuery(c.pg, "COMMIT")) {
      // The answer to the commit arrives; it is never read.
      while (PQflush(c.pg) > 0 && waitSocket(c.pg, POLLIN | POLLOUT, ctx) > 0 && PQconsumeInput(c.pg)) {
      }
      while (PQisBusy(c.pg) && waitSocket(c.pg, POLLIN, ctx) > 0 && PQconsumeInput(c.pg)) {
      }
    }
    c.broken = true;
    s = fail("connection to the database was lost");
  }
  // An error on a connection that still works is the server's own answer and stands. Without an id
  // there is nothing to look up, so the error stands as well.
  if (s || !id_ || !lease_.broken()) return s;
  // The connection went with the answer. Once it is closed, the server
  // ends the transaction if it had not committed, and says which it was.
  lease_.giveBackNow();
  // Unless the transaction is known to have committed, the original error is returned.
  if (!transactionCommitted(*lease_.pool_, ctx, *id_)) return s;
  log::debug("transaction committed before its connection was lost", {{"transaction", *id_}, {"error", s.error().message}});
  return {};
}

// Queued outcomes are read first, because ROLLBACK goes by the simple protocol, which needs normal
// mode. In a held transaction the savepoint is released after rolling back to it: ROLLBACK TO
// alone keeps it in place, and they would pile up over the run.
void Tx::rollback(const Context& ctx) {
  done_ = true;
  if (!lease_.held() && !lease_.broken()) (void)readQueued(ctx);
  if (!lease_.held() && lease_.broken()) {
    // A lost connection took its transaction with it.
    lease_.giveBackNow();
    return;
  }
  (void)lease_.simple(ctx, lease_.held()
                               ? "ROLLBACK TO SAVEPOINT orvel_transaction; RELEASE SAVEPOINT orvel_transaction"
                               : "ROLLBACK");
}

// ---- ConnPool ----

Result<std::unique_ptr<ConnPool>> ConnPool::Create(PoolConfig config) {
  if (config.maxConns < 1 || config.minConns < 0 || config.minConns > config.maxConns)
    return fail("invalid pool size");
  return std::unique_ptr<ConnPool>(new ConnPool(std::move(config)));
}

ConnPool::ConnPool(PoolConfig config) : config_(std::move(config)) {}
ConnPool::~ConnPool() { close(); }

// Connects, and waits out a restart of a target that was reached before. A first connection that
// fails is reported at once, since nothing shows that the target ever worked; so is one that ran
// into its deadline. Otherwise reachTarget decides between another immediate attempt and waiting
// in steps of kReachPause.
Result<std::unique_ptr<Conn>> ConnPool::connect(const Context& ctx) {
  bool againAccepting = false;
  for (;;) {
    bool timedOut = false;
    auto conn = connectOnce(ctx, timedOut);
    std::unique_lock lock(mu_);
    if (conn) {
      reached_ = true;
      lostUntil_.reset();
      return conn;
    }
    if (!reached_ || closed_ || timedOut || ctx.remainingMs() == 0) return conn;
    lock.unlock();
    const Reach reach = reachTarget(config_.conninfo, ctx);
    if (reach == Reach::Accepting) {
      // Back from a restart since the attempt, or this attempt was refused
      // for a cause of its own (a password, a database, a limit): the
      // second refusal while it takes connections stands.
      if (againAccepting) return conn;
      againAccepting = true;
      continue;
    }
    againAccepting = false;
    // The SQLSTATE is supplied here because the failed attempt gives none: 57P03 for a server that
    // is up but refusing, 08001 for one that does not answer.
    const Error lost(conn.error().message, reach == Reach::Restarting ? "57P03" : "08001");
    lock.lock();
    const auto now = std::chrono::steady_clock::now();
    // The first caller to find the target gone starts the window and later ones join it, so many
    // callers wait out one period together. A successful connection clears it. The log call is
    // made without the lock.
    if (!lostUntil_) {
      lostUntil_ = now + kReconnectWindow;
      lock.unlock();
      log::debug("the target takes no connections, waiting for it", {{"error", lost.message}});
      lock.lock();
    }
    auto until = *lostUntil_;
    if (ctx.deadline() && *ctx.deadline() < until) until = *ctx.deadline();
    if (now >= until) return std::unexpected(lost);
    // Waiting on stop_ instead of sleeping lets close end the wait at once.
    if (stop_.wait_until(lock, std::min(until, now + kReachPause), [this] { return closed_; }))
      return std::unexpected(lost);
  }
}

// Gives the end of the window under way, or starts one if none is, so that a caller doing its own
// waiting stops at the same moment as connect.
std::chrono::steady_clock::time_point ConnPool::lostUntil() {
  std::lock_guard lock(mu_);
  if (!lostUntil_) lostUntil_ = std::chrono::steady_clock::now() + kReconnectWindow;
  return *lostUntil_;
}

// Makes a single attempt with libpq's non-blocking connect, so the deadline holds at every step.
// timedOut is set only when the deadline ended it, which tells connect not to try again.
Result<std::unique_ptr<Conn>> ConnPool::connectOnce(const Context& ctx, bool& timedOut) {
  Context c = ctx.withTimeout(kConnectCap);
  auto conn = std::make_unique<Conn>();
  conn->pg = PQconnectStart(config_.conninfo.c_str());
  if (!conn->pg) return fail("out of memory");
  // libpq's and the server's messages may name the user ("role \"x\" does
  // not exist"); neither the user nor the password leaves this function.
  auto failure = [&](std::string prefix) {
    return fail(hideCredentials(prefix + trimmed(PQerrorMessage(conn->pg)), PQuser(conn->pg), PQpass(conn->pg)));
  };
  if (PQstatus(conn->pg) == CONNECTION_BAD) return failure("");
  // libpq asks that the first wait be for writing, as if PQconnectPoll had just returned this
  // value.
  PostgresPollingStatusType st = PGRES_POLLING_WRITING;
  for (;;) {
    if (st == PGRES_POLLING_OK) break;
    if (st == PGRES_POLLING_FAILED) return failure("");
    int w = waitSocket(conn->pg, st == PGRES_POLLING_READING ? POLLIN : POLLOUT, c);
    if (w == 0) {
      timedOut = true;
      return fail(std::string("failed to connect: ") + kDeadlineExceeded);
    }
    if (w < 0) return failure("failed to connect: ");
    st = PQconnectPoll(conn->pg);
  }
  // The receiver is given the bare address of the Conn. It stays valid while the unique_ptr is
  // moved between the pool and leases, because the object itself does not move.
  PQsetNoticeReceiver(conn->pg, noticeReceiver, conn.get());
  conn->refusals = &refusals_;
  // Without this, a send could block inside libpq when the server does not read, beyond the reach
  // of the deadlines waitSocket keeps.
  if (PQsetnonblocking(conn->pg, 1) != 0) return failure("");
  return conn;
}

// Gives the caller a connection that does not count towards total_ or maxConns. One started by
// connectApartAhead is taken first, and waited for outside the lock; if it failed or has closed,
// an ordinary connect follows.
Result<std::unique_ptr<Conn>> ConnPool::connectApart(const Context& ctx) {
  std::future<Result<std::unique_ptr<Conn>>> ahead;
  {
    std::lock_guard lock(mu_);
    if (!ahead_.empty() && !closed_) {
      ahead = std::move(ahead_.front());
      ahead_.erase(ahead_.begin());
    }
  }
  if (ahead.valid()) {
    auto conn = ahead.get();
    // One the server closed meanwhile is never handed out.
    if (conn && stillOpen(**conn)) {
      std::lock_guard lock(mu_);
      reached_ = true;
      lostUntil_.reset();
      return conn;
    }
  }
  return connect(ctx);
}

// Starts n attempts in the background for connectApart to collect. They use connectOnce, which
// takes no lock and does not wait for a lost target; that waiting is left to connectApart.
void ConnPool::connectApartAhead(int n, const Context& ctx) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  for (int i = 0; i < n; ++i)
    ahead_.push_back(std::async(std::launch::async, [this, ctx] {
      bool timedOut = false;
      return connectOnce(ctx, timedOut);
    }));
}

// Lends the held connection if there is one, else an idle one, else a new one while total_ is
// below maxConns, else waits for a return. total_ counts connections idle, lent, held and still
// being opened.
Result<Lease> ConnPool::acquire(const Context& ctx) {
  std::unique_lock lock(mu_);
  if (holding_) {
    if (closed_) return fail("closed pool");
    if (!held_ || held_->broken || PQstatus(held_->pg) != CONNECTION_OK) {
      const Error lost("the connection that holds the dry run's transaction was lost");
      // heldTransactionLost takes mu_ itself, so the lock must be let go first.
      lock.unlock();
      heldTransactionLost(lost);
      return std::unexpected(lost);
    }
    return Lease(this, held_.get());
  }
  for (;;) {
    if (closed_) return fail("closed pool");
    while (!idle_.empty()) {
      std::unique_ptr<Conn> c = std::move(idle_.back());
      idle_.pop_back();
      // A connection the server closed while it lay idle is never lent.
      if (Clock::now() - c->created >= config_.maxConnLifetime || !stillOpen(*c)) {
        --total_;
        lock.unlock();
        c.reset();
        lock.lock();
        continue;
      }
      return Lease(this, std::move(c));
    }
    if (total_ < config_.maxConns) {
      // The place is taken before the lock is released. With maxConns 4 and total_ 3, the first
      // caller raises it to 4 and connects; a second arriving meanwhile sees 4 and waits instead
      // of opening a fifth.
      ++total_;
      lock.unlock();
      auto c = connect(ctx);
      if (!c) {
        lock.lock();
        --total_;
        // The freed place goes to a waiter, which wakes, goes round the loop and makes its own
        // attempt.
        if (waiters_ > 0) available_.notify_one();
        return std::unexpected(c.error());
      }
      return Lease(this, std::move(*c));
    }
    ++waiters_;
    bool timedOut = false;
    if (ctx.deadline()) timedOut = available_.wait_until(lock, *ctx.deadline()) == std::cv_status::timeout;
    else available_.wait(lock);
    --waiters_;
    // A timeout counts only if there is still nothing to take: a connection returned or a place
    // freed at the last moment is used.
    if (timedOut && idle_.empty() && total_ >= config_.maxConns)
      return fail(std::string("acquire connection: ") + kDeadlineExceeded);
  }
}

void ConnPool::giveBack(std::unique_ptr<Conn> c) {
  // Only a connection outside any transaction is kept. One whose commit failed behind a queued
  // statement is still inside its aborted transaction, and is closed here instead of passing that
  // on to the next borrower.
  bool healthy = !c->broken && PQstatus(c->pg) == CONNECTION_OK &&
                 PQtransactionStatus(c->pg) == PQTRANS_IDLE &&
                 Clock::now() - c->created < config_.maxConnLifetime;
  std::unique_lock lock(mu_);
  if (healthy && !closed_) {
    c->lastUsed = Clock::now();
    idle_.push_back(std::move(c));
  } else {
    --total_;
    lock.unlock();
    c.reset();
    lock.lock();
  }
  // A waiter is woken in both cases, since a closed connection frees a place just as a returned
  // one can be lent.
  if (waiters_ > 0) available_.notify_one();
}

void ConnPool::maintain() {
  std::vector<std::unique_ptr<Conn>> drop;
  int need = 0;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    auto now = Clock::now();
    for (auto it = idle_.begin(); it != idle_.end();) {
      bool old = now - (*it)->created >= config_.maxConnLifetime;
      // total_ falls as the loop goes, so idle time alone does not shrink the pool below minConns:
      // with minConns 2 and five idle connections all past maxConnIdleTime, three go and two stay.
      // Those past their lifetime go regardless and are replaced below.
      bool stale = now - (*it)->lastUsed >= config_.maxConnIdleTime && total_ > config_.minConns;
      if (old || stale || PQstatus((*it)->pg) != CONNECTION_OK) {
        drop.push_back(std::move(*it));
        it = idle_.erase(it);
        --total_;
      } else {
        ++it;
      }
    }
    need = std::max(0, config_.minConns - total_);
    // The places are reserved before connecting, as in acquire, and handed back one by one if an
    // attempt fails or the pool closes.
    total_ += need;
  }
  drop.clear();
  for (int i = 0; i < need; ++i) {
    auto c = connect(Context::background().withTimeout(std::chrono::seconds(10)));
    std::lock_guard lock(mu_);
    if (c && !closed_) {
      idle_.push_back(std::move(*c));
    } else {
      --total_;
    }
    if (waiters_ > 0) available_.notify_one();
  }
}

void ConnPool::maintenanceLoop() {
  for (;;) {
    maintain();
    std::unique_lock lock(mu_);
    if (stop_.wait_for(lock, config_.healthCheckPeriod, [this] { return closed_; })) return;
  }
}

void ConnPool::startMaintenance() {
  std::lock_guard lock(mu_);
  if (!maintenance_.joinable() && !closed_) maintenance_ = std::thread([this] { maintenanceLoop(); });
}

// Safe to call repeatedly; the destructor calls it too. Connections out on lease are not touched:
// giveBack closes them when they return.
void ConnPool::close() {
  std::vector<std::unique_ptr<Conn>> drop;
  std::vector<std::future<Result<std::unique_ptr<Conn>>>> ahead;
  {
    std::lock_guard lock(mu_);
    if (closed_ && !maintenance_.joinable() && ahead_.empty()) return;
    closed_ = true;
    drop.swap(idle_);
    ahead.swap(ahead_);
    total_ -= static_cast<int>(drop.size());
    available_.notify_all();
    stop_.notify_all();
  }
  // Joined without the lock, because the maintenance thread needs mu_ to see closed_ and finish.
  if (maintenance_.joinable()) maintenance_.join();
  drop.clear();
  // Each attempt still under way ends within its deadline; what came up is
  // closed.
  ahead.clear();
}

ConnPool::Stats ConnPool::stats() {
  std::lock_guard lock(mu_);
  // The total includes places reserved for connections still being opened, so it can be higher
  // than the number that are up.
  return {total_, static_cast<int>(idle_.size())};
}

namespace {

// Each convenience call: one statement on a connection leased for it alone,
// given back (or closed) once the statement is done.
template <class Call>
auto leased(ConnPool& pool, const Context& ctx, Call call) -> decltype(call(std::declval<Lease&>())) {
  auto l = pool.acquire(ctx);
  if (!l) return std::unexpected(l.error());
  // The lease ends on return, yet the rows stay usable: a PGresult does not depend on the
  // connection it came from.
  return call(*l);
}

}  // namespace

Result<std::optional<Row>> ConnPool::queryRow(const Context& ctx, const Statement& st, Params params) {
  return leased(*this, ctx, [&](Lease& l) { return l.queryRow(ctx, st, params); });
}
Result<std::optional<Row>> ConnPool::queryRow(const Context& ctx, const std::string& sql, Params params) {
  return leased(*this, ctx, [&](Lease& l) { return l.queryRow(ctx, sql, params); });
}
Result<Rows> ConnPool::queryRows(const Context& ctx, const Statement& st, Params params) {
  return leased(*this, ctx, [&](Lease& l) { return l.queryRows(ctx, st, params); });
}
Status ConnPool::exec(const Context& ctx, const Statement& st, Params params) {
  return leased(*this, ctx, [&](Lease& l) { return l.exec(ctx, st, params); });
}
Status ConnPool::exec(const Context& ctx, const std::string& sql, Params params) {
  return leased(*this, ctx, [&](Lease& l) { return l.exec(ctx, sql, params); });
}
Status ConnPool::execSimple(const Context& ctx, const std::string& sql) {
  return leased(*this, ctx, [&](Lease& l) { return l.execSimple(ctx, sql); });
}
// Statements the pipeline gave no outcome for, because the connection failed on the way, are run
// one by one on connections of their own. Each statement thus has an entry, in the order of sqls.
std::vector<Result<std::optional<Row>>> ConnPool::queryRowEach(const Context& ctx, const std::vector<std::string>& sqls) {
  std::vector<Result<std::optional<Row>>> out;
  if (auto l = acquire(ctx)) out = l->queryRowEach(ctx, sqls);
  else out.push_back(std::unexpected(l.error()));
  while (out.size() < sqls.size()) out.push_back(queryRow(ctx, sqls[out.size()]));
  return out;
}
Result<Tx> ConnPool::begin(const Context& ctx) {
  auto l = acquire(ctx);
  if (!l) return std::unexpected(l.error());
  if (auto s = l->simple(ctx, l->held() ? "SAVEPOINT orvel_transaction" : "BEGIN"); !s) return std::unexpected(s.error());
  return Tx(std::move(*l));
}

// Like begin, but asks for the transaction's id in the same exchange, so that commit can later
// find out how it ended if the connection is lost. Inside a held transaction no id is kept, since
// a savepoint does not commit by itself.
Result<Tx> ConnPool::beginKnown(const Context& ctx) {
  auto l = acquire(ctx);
  if (!l) return std::unexpected(l.error());
  if (l->held()) {
    if (auto s = l->simple(ctx, "SAVEPOINT orvel_transaction"); !s) return std::unexpected(s.error());
    return Tx(std::move(*l));
  }
  Conn& c = l->conn();
  if (!PQsendQuery(c.pg, "BEGIN; SELECT pg_current_xact_id()::text")) return std::unexpected(connectionError(c));
  auto r = finish(c, ctx);
  if (!r) return std::unexpected(r.error());
  if (PQresultStatus(r->get()) != PGRES_TUPLES_OK || PQntuples(r->get()) != 1)
    return fail("begin transaction: no transaction id");
  std::string id = PQgetvalue(r->get(), 0, 0);
  return Tx(std::move(*l), std::move(id));
}

Status ConnPool::holdOneTransaction(const Context& ctx) {
  auto l = acquire(ctx);
  if (!l) return std::unexpected(l.error());
  if (l->held()) return fail("a transaction is held already");
  // The transaction stays open for the whole run, idle while sources are
  // read: a server timeout on idle transactions would roll it back.
  if (auto s = keepIdleSessionOpen(l->conn(), ctx); !s) return std::unexpected(s.error());
  if (auto s = l->simple(ctx, "BEGIN"); !s) return std::unexpected(s.error());
  std::lock_guard lock(mu_);
  // Taking the connection out of the lease keeps its destructor from giving it back. It still
  // counts in total_, and from here on acquire lends it to every caller.
  held_ = std::move(l->owned_);
  l->conn_ = nullptr;
  holding_ = true;
  return {};
}

void ConnPool::onHeldTransactionLost(std::function<void(const Error&)> handler) {
  std::lock_guard lock(mu_);
  heldLost_ = std::move(handler);
}

// Calls the handler once, however many statements notice the loss. A loss seen before a handler is
// set is not marked, so a later report still gets through. The handler runs outside the lock and
// may use the pool.
void ConnPool::heldTransactionLost(const Error& why) {
  std::function<void(const Error&)> handler;
  {
    std::lock_guard lock(mu_);
    if (heldLostSeen_ || !heldLost_) return;
    heldLostSeen_ = true;
    handler = heldLost_;
  }
  handler(why);
}

bool ConnPool::holdingOneTransaction() {
  std::lock_guard lock(mu_);
  return holding_;
}

// Ends the held transaction by rolling it back, so nothing done in it is kept. The pool returns to
// ordinary lending first, and the local lease then gives the connection back, to be reused if it
// is idle and healthy or else closed.
Status ConnPool::releaseHeldTransaction(const Context& ctx) {
  std::unique_ptr<Conn> c;
  {
    std::lock_guard lock(mu_);
    if (!holding_) return {};
    holding_ = false;
    c = std::move(held_);
  }
  if (!c) return {};
  Lease l(this, std::move(c));
  // A connection that is gone took its transaction with it: the server
  // never commits what a lost client left open.
  if (l.broken()) return {};
  return l.simple(ctx, "ROLLBACK");
}

}  // namespace orvel::db
