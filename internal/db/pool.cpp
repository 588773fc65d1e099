#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "db/db.hpp"
#include "util/log.hpp"

namespace orvel::db {

using Clock = std::chrono::steady_clock;

struct Conn {
  PGconn* pg = nullptr;
  std::unordered_set<std::string> prepared;
  Clock::time_point created = Clock::now();
  Clock::time_point lastUsed = Clock::now();
  bool broken = false;

  Conn() = default;
  Conn(const Conn&) = delete;
  ~Conn() {
    if (pg) PQfinish(pg);
  }
};

namespace {

// Establishing one connection never takes longer than this, even when the
// caller set no deadline: a server that accepts and never answers must not
// hold the run forever.
constexpr std::chrono::seconds kConnectCap{30};

std::string trimmed(const char* s) {
  std::string m = s ? s : "";
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ' || m.back() == '\t')) m.pop_back();
  return m;
}

void noticeReceiver(void*, const PGresult* r) {
  const char* msg = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  log::debug("server notice", {{"message", msg ? msg : trimmed(PQresultErrorMessage(r))}});
}

// Waits until the socket is ready for the given events or the deadline
// passes. Returns >0 ready, 0 deadline, <0 error.
int waitSocket(PGconn* pg, short events, const Context& ctx) {
  int fd = PQsocket(pg);
  if (fd < 0) return -1;
  for (;;) {
    pollfd p{fd, events, 0};
    int ms = ctx.remainingMs();
    if (ctx.deadline() && ms == 0) return 0;
    int n = ::poll(&p, 1, ms);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// A server error as "ERROR: message (SQLSTATE xxxxx)".
Error resultError(const PGresult* r, PGconn* pg) {
  const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  if (!primary) {
    std::string m = trimmed(PQresultErrorMessage(r));
    if (m.empty()) m = trimmed(PQerrorMessage(pg));
    return Error(m.empty() ? "unknown database error" : m, state ? state : "");
  }
  const char* sev = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
  std::string m = std::string(sev ? sev : "ERROR") + ": " + primary;
  if (state) m += std::string(" (SQLSTATE ") + state + ")";
  return Error(std::move(m), state ? state : "");
}

struct Outcome {
  PgResult result{nullptr};
};

// Cancels what runs on the connection and marks it for closing.
Error deadlinePassed(Conn& c) {
  if (PGcancel* cancel = PQgetCancel(c.pg)) {
    char buf[256];
    PQcancel(cancel, buf, sizeof buf);
    PQfreeCancel(cancel);
  }
  c.broken = true;
  return Error(std::string("timeout: ") + kDeadlineExceeded);
}

Error connectionError(Conn& c) {
  c.broken = true;
  std::string m = trimmed(PQerrorMessage(c.pg));
  return Error(m.empty() ? "connection to the database was lost" : m);
}

// Flushes what was sent and collects every result of the command. The
// first error wins; otherwise the first result with rows, else the last.
Result<PgResult> finish(Conn& c, const Context& ctx) {
  for (;;) {
    int f = PQflush(c.pg);
    if (f == 0) break;
    if (f < 0) return std::unexpected(connectionError(c));
    int w = waitSocket(c.pg, POLLIN | POLLOUT, ctx);
    if (w == 0) return std::unexpected(deadlinePassed(c));
    if (w < 0) return std::unexpected(connectionError(c));
    if (!PQconsumeInput(c.pg)) return std::unexpected(connectionError(c));
  }
  PgResult keep(nullptr);
  std::optional<Error> err;
  bool keepHasRows = false;
  for (;;) {
    while (PQisBusy(c.pg)) {
      int w = waitSocket(c.pg, POLLIN, ctx);
      if (w == 0) return std::unexpected(deadlinePassed(c));
      if (w < 0 || !PQconsumeInput(c.pg)) return std::unexpected(connectionError(c));
    }
    PGresult* r = PQgetResult(c.pg);
    if (!r) break;
    PgResult owned(r);
    switch (PQresultStatus(r)) {
      case PGRES_COMMAND_OK:
      case PGRES_TUPLES_OK:
      case PGRES_EMPTY_QUERY:
        if (!err && !keepHasRows) {
          keepHasRows = PQresultStatus(r) == PGRES_TUPLES_OK;
          keep = std::move(owned);
        }
        break;
      default:
        if (!err) err = resultError(r, c.pg);
        break;
    }
  }
  if (PQstatus(c.pg) != CONNECTION_OK) c.broken = true;
  if (err) return std::unexpected(*err);
  if (!keep.get()) return std::unexpected(connectionError(c));
  return keep;
}

std::string nulParamError(size_t index) {
  return "parameter $" + std::to_string(index + 1) + " holds a NUL byte, which a text value cannot carry";
}

// Fills the value pointers; fails when a text holds a NUL byte.
Status collect(Params params, const char** values) {
  size_t i = 0;
  for (const Param& p : params) {
    if (p.hasNul()) return fail(nulParamError(i));
    values[i++] = p.value();
  }
  return {};
}

constexpr size_t kMaxParams = 32;

Result<PgResult> runPrepared(Conn& c, const Context& ctx, const Statement& st, Params params) {
  if (params.size() > kMaxParams) return fail("too many parameters");
  const char* values[kMaxParams];
  if (auto s = collect(params, values); !s) return std::unexpected(s.error());
  if (!c.prepared.contains(st.name)) {
    if (!PQsendPrepare(c.pg, st.name, st.sql, 0, nullptr)) return std::unexpected(connectionError(c));
    auto r = finish(c, ctx);
    if (!r) return std::unexpected(r.error());
    c.prepared.insert(st.name);
  }
  if (!PQsendQueryPrepared(c.pg, st.name, static_cast<int>(params.size()), values, nullptr, nullptr, 0))
    return std::unexpected(connectionError(c));
  return finish(c, ctx);
}

Result<PgResult> runParams(Conn& c, const Context& ctx, const std::string& sql, Params params) {
  if (params.size() > kMaxParams) return fail("too many parameters");
  const char* values[kMaxParams];
  if (auto s = collect(params, values); !s) return std::unexpected(s.error());
  if (!PQsendQueryParams(c.pg, sql.c_str(), static_cast<int>(params.size()), nullptr, values, nullptr, nullptr, 0))
    return std::unexpected(connectionError(c));
  return finish(c, ctx);
}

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

// ---- Param, PgResult, Row ----

Param::Param(int64_t v) {
  auto res = std::to_chars(buf_, buf_ + sizeof buf_ - 1, v);
  *res.ptr = '\0';
  ptr_ = buf_;
  len_ = static_cast<size_t>(res.ptr - buf_);
}

Param& Param::operator=(const Param& o) {
  if (this == &o) return *this;
  std::memcpy(buf_, o.buf_, sizeof buf_);
  len_ = o.len_;
  ptr_ = (o.ptr_ == o.buf_) ? buf_ : o.ptr_;
  return *this;
}

PgResult& PgResult::operator=(PgResult&& o) noexcept {
  if (this != &o) {
    if (r_) PQclear(r_);
    r_ = o.r_;
    o.r_ = nullptr;
  }
  return *this;
}

PgResult::~PgResult() {
  if (r_) PQclear(r_);
}

bool Row::isNull(int col) const { return PQgetisnull(r_.get(), 0, col) != 0; }

std::string_view Row::text(int col) const {
  return std::string_view(PQgetvalue(r_.get(), 0, col), static_cast<size_t>(PQgetlength(r_.get(), 0, col)));
}

Result<int64_t> Row::int64(int col) const {
  if (col >= PQnfields(r_.get())) return fail("no column " + std::to_string(col));
  if (isNull(col)) return fail("cannot read NULL as an integer");
  auto t = text(col);
  int64_t v = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), v);
  if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return fail("cannot read \"" + std::string(t) + "\" as an integer");
  return v;
}

Result<bool> Row::boolean(int col) const {
  if (col >= PQnfields(r_.get())) return fail("no column " + std::to_string(col));
  if (isNull(col)) return fail("cannot read NULL as a boolean");
  auto t = text(col);
  if (t == "t") return true;
  if (t == "f") return false;
  return fail("cannot read \"" + std::string(t) + "\" as a boolean");
}

// ---- Lease ----

Lease::Lease(ConnPool* pool, std::unique_ptr<Conn> conn) : pool_(pool), conn_(std::move(conn)) {}
Lease::Lease(Lease&& o) noexcept : pool_(o.pool_), conn_(std::move(o.conn_)) {}
Lease::~Lease() {
  if (conn_ && pool_) pool_->giveBack(std::move(conn_));
}

Result<std::optional<Row>> Lease::queryRow(const Context& ctx, const Statement& st, Params params) {
  return firstRow(runPrepared(*conn_, ctx, st, params));
}
Result<std::optional<Row>> Lease::queryRow(const Context& ctx, const std::string& sql, Params params) {
  return firstRow(runParams(*conn_, ctx, sql, params));
}
Status Lease::exec(const Context& ctx, const Statement& st, Params params) {
  return noRows(runPrepared(*conn_, ctx, st, params));
}
Status Lease::exec(const Context& ctx, const std::string& sql, Params params) {
  return noRows(runParams(*conn_, ctx, sql, params));
}
Status Lease::execSimple(const Context& ctx, const std::string& sql) {
  if (!PQsendQuery(conn_->pg, sql.c_str())) return std::unexpected(connectionError(*conn_));
  return noRows(finish(*conn_, ctx));
}
Status Lease::ping(const Context& ctx) { return execSimple(ctx, ";"); }

bool Lease::broken() const { return conn_->broken || PQstatus(conn_->pg) != CONNECTION_OK; }

// ---- Pipeline ----

Pipeline::Pipeline(ConnPool& pool, const Context& ctx) : pool_(pool), ctx_(ctx) {}

Pipeline::~Pipeline() {
  while (next()) {
  }
  if (lease_ && !lease_->broken()) {
    if (PQexitPipelineMode(lease_->conn().pg) != 1) lease_->conn().broken = true;
  }
}

bool Pipeline::ensureConnection() {
  if (lease_ && !lease_->broken()) return true;
  if (lease_) {
    lease_.reset();
  }
  auto l = pool_.acquire(ctx_);
  if (!l) {
    lost_ = l.error();
    return false;
  }
  if (PQenterPipelineMode(l->conn().pg) != 1) {
    l->conn().broken = true;
    lost_ = connectionError(l->conn());
    return false;
  }
  lease_.emplace(std::move(*l));
  return true;
}

void Pipeline::breakConnection(const Error& cause) {
  lost_ = cause;
  if (lease_) {
    lease_->conn().broken = true;
    lease_.reset();
  }
  // Whatever was on the wire fails with the cause.
  for (Entry& e : queue_)
    if (!e.failedBeforeSending) e.failedBeforeSending = cause;
}

void Pipeline::send(const Statement& st, Params params, uint64_t tag) {
  const char* values[kMaxParams];
  if (params.size() > kMaxParams) {
    queue_.push_back({tag, nullptr, Error("too many parameters")});
    return;
  }
  if (auto s = collect(params, values); !s) {
    queue_.push_back({tag, nullptr, s.error()});
    return;
  }
  if (!ensureConnection()) {
    queue_.push_back({tag, nullptr, *lost_});
    return;
  }
  Conn& c = lease_->conn();
  if (!c.prepared.contains(st.name)) {
    if (!PQsendPrepare(c.pg, st.name, st.sql, 0, nullptr) || !PQpipelineSync(c.pg)) {
      breakConnection(connectionError(c));
      queue_.push_back({tag, nullptr, *lost_});
      return;
    }
    c.prepared.insert(st.name);
    queue_.push_back({0, st.name, std::nullopt});
  }
  if (!PQsendQueryPrepared(c.pg, st.name, static_cast<int>(params.size()), values, nullptr, nullptr, 0) ||
      !PQpipelineSync(c.pg)) {
    Error e = connectionError(c);
    breakConnection(e);
    queue_.push_back({tag, nullptr, e});
    return;
  }
  queue_.push_back({tag, nullptr, std::nullopt});
  // Hand what is buffered to the server without waiting for it to read.
  if (PQflush(c.pg) < 0) breakConnection(connectionError(c));
}

// Reads the results of the oldest statement on the wire, up to its sync point.
Result<std::optional<Row>> Pipeline::readOne() {
  Conn& c = lease_->conn();
  std::optional<Error> err;
  PgResult keep(nullptr);
  bool synced = false;
  while (!synced) {
    for (;;) {
      int f = PQflush(c.pg);
      if (f == 0) break;
      if (f < 0) return std::unexpected(connectionError(c));
      int w = waitSocket(c.pg, POLLIN | POLLOUT, ctx_);
      if (w == 0) return std::unexpected(deadlinePassed(c));
      if (w < 0 || !PQconsumeInput(c.pg)) return std::unexpected(connectionError(c));
    }
    while (PQisBusy(c.pg)) {
      int w = waitSocket(c.pg, POLLIN, ctx_);
      if (w == 0) return std::unexpected(deadlinePassed(c));
      if (w < 0 || !PQconsumeInput(c.pg)) return std::unexpected(connectionError(c));
    }
    PGresult* r = PQgetResult(c.pg);
    if (!r) {
      if (PQstatus(c.pg) != CONNECTION_OK) return std::unexpected(connectionError(c));
      continue;  // the end of one command's results; its sync point follows
    }
    PgResult owned(r);
    switch (PQresultStatus(r)) {
      case PGRES_PIPELINE_SYNC:
        synced = true;
        break;
      case PGRES_COMMAND_OK:
      case PGRES_TUPLES_OK:
        if (!keep.get()) keep = std::move(owned);
        break;
      case PGRES_PIPELINE_ABORTED:
        if (!err) err = Error("statement not run: an earlier one in the same pipeline failed");
        break;
      default:
        if (!err) err = resultError(r, c.pg);
        break;
    }
  }
  if (err) return std::unexpected(*err);
  if (!keep.get()) return std::unexpected(connectionError(c));
  if (PQntuples(keep.get()) == 0) return std::optional<Row>();
  return std::optional<Row>(Row(std::move(keep)));
}

std::optional<Pipeline::Outcome> Pipeline::next() {
  while (!queue_.empty()) {
    Entry e = queue_.front();
    queue_.pop_front();
    Result<std::optional<Row>> r = e.failedBeforeSending ? Result<std::optional<Row>>(std::unexpected(*e.failedBeforeSending))
                                                         : readOne();
    if (!r && !e.failedBeforeSending && lease_ && lease_->broken()) breakConnection(r.error());
    if (e.prepared) {
      // A prepare the server refused is tried again with the next use.
      if (!r && !e.failedBeforeSending && lease_) lease_->conn().prepared.erase(e.prepared);
      continue;
    }
    return Outcome{e.tag, std::move(r)};
  }
  return std::nullopt;
}

// ---- Tx ----

Tx::~Tx() {
  if (!done_) rollback(Context::background().withTimeout(std::chrono::seconds(5)));
}

Status Tx::commit(const Context& ctx) {
  done_ = true;
  return lease_.execSimple(ctx, "COMMIT");
}

void Tx::rollback(const Context& ctx) {
  done_ = true;
  (void)lease_.execSimple(ctx, "ROLLBACK");
}

// ---- ConnPool ----

Result<std::unique_ptr<ConnPool>> ConnPool::Create(PoolConfig config) {
  if (config.maxConns < 1 || config.minConns < 0 || config.minConns > config.maxConns)
    return fail("invalid pool size");
  return std::unique_ptr<ConnPool>(new ConnPool(std::move(config)));
}

ConnPool::ConnPool(PoolConfig config) : config_(std::move(config)) {}
ConnPool::~ConnPool() { close(); }

Result<std::unique_ptr<Conn>> ConnPool::connect(const Context& ctx) {
  Context c = ctx.withTimeout(kConnectCap);
  auto conn = std::make_unique<Conn>();
  conn->pg = PQconnectStart(config_.conninfo.c_str());
  if (!conn->pg) return fail("out of memory");
  if (PQstatus(conn->pg) == CONNECTION_BAD) return fail(trimmed(PQerrorMessage(conn->pg)));
  PostgresPollingStatusType st = PGRES_POLLING_WRITING;
  for (;;) {
    if (st == PGRES_POLLING_OK) break;
    if (st == PGRES_POLLING_FAILED) return fail(trimmed(PQerrorMessage(conn->pg)));
    int w = waitSocket(conn->pg, st == PGRES_POLLING_READING ? POLLIN : POLLOUT, c);
    if (w == 0) return fail(std::string("failed to connect: ") + kDeadlineExceeded);
    if (w < 0) return fail("failed to connect: " + trimmed(PQerrorMessage(conn->pg)));
    st = PQconnectPoll(conn->pg);
  }
  PQsetNoticeReceiver(conn->pg, noticeReceiver, nullptr);
  if (PQsetnonblocking(conn->pg, 1) != 0) return fail(trimmed(PQerrorMessage(conn->pg)));
  return conn;
}

Result<Lease> ConnPool::acquire(const Context& ctx) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (closed_) return fail("closed pool");
    while (!idle_.empty()) {
      std::unique_ptr<Conn> c = std::move(idle_.back());
      idle_.pop_back();
      if (Clock::now() - c->created >= config_.maxConnLifetime || PQstatus(c->pg) != CONNECTION_OK) {
        --total_;
        lock.unlock();
        c.reset();
        lock.lock();
        continue;
      }
      return Lease(this, std::move(c));
    }
    if (total_ < config_.maxConns) {
      ++total_;
      lock.unlock();
      auto c = connect(ctx);
      if (!c) {
        lock.lock();
        --total_;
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
    if (timedOut && idle_.empty() && total_ >= config_.maxConns)
      return fail(std::string("acquire connection: ") + kDeadlineExceeded);
  }
}

void ConnPool::giveBack(std::unique_ptr<Conn> c) {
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

void ConnPool::close() {
  std::vector<std::unique_ptr<Conn>> drop;
  {
    std::lock_guard lock(mu_);
    if (closed_ && !maintenance_.joinable()) return;
    closed_ = true;
    drop.swap(idle_);
    total_ -= static_cast<int>(drop.size());
    available_.notify_all();
    stop_.notify_all();
  }
  if (maintenance_.joinable()) maintenance_.join();
  drop.clear();
}

ConnPool::Stats ConnPool::stats() {
  std::lock_guard lock(mu_);
  return {total_, static_cast<int>(idle_.size())};
}

Result<std::optional<Row>> ConnPool::queryRow(const Context& ctx, const Statement& st, Params params) {
  auto l = acquire(ctx);
  if (!l) return std::unexpected(l.error());
  return l->queryRow(ctx, st, params);
}
Result<std::optional<Row>> ConnPool::queryRow(const Context& ctx, const std::string& sql, Params params) {
  auto l = acquire(ctx);
  if (!l) return std::unexpected(l.error());
  return l->queryRow(ctx, sql, params);
}
Status ConnPool::exec(const Context& ctx, const Statement& st, Params params) {
  auto l = acquire(ctx);
  if (!l) return std::unexpected(l.error());
  return l->exec(ctx, st, params);
}
Status ConnPool::exec(const Context& ctx, const std::string& sql, Params params) {
  auto l = acquire(ctx);
  if (!l) return std::unexpected(l.error());
  return l->exec(ctx, sql, params);
}
Status ConnPool::execSimple(const Context& ctx, const std::string& sql) {
  auto l = acquire(ctx);
  if (!l) return std::unexpected(l.error());
  return l->execSimple(ctx, sql);
}
Result<Tx> ConnPool::begin(const Context& ctx) {
  auto l = acquire(ctx);
  if (!l) return std::unexpected(l.error());
  if (auto s = l->execSimple(ctx, "BEGIN"); !s) return std::unexpected(s.error());
  return Tx(std::move(*l));
}

}  // namespace orvel::db
