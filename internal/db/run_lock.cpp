#include "db/run_lock.hpp"

#include <poll.h>

#include <cerrno>
#include <string>
#include <thread>

#include "db/conn.hpp"
#include "db/pool.hpp"
#include "util/log.hpp"

namespace orvel::db {
namespace {

constexpr const char* kTryLock = "SELECT pg_try_advisory_xact_lock($1)";
constexpr std::chrono::milliseconds kRetryPause{250};

const std::string kHeldElsewhere =
    "another migrate run holds the target database; wait for it to end, then run again";

// Takes the lock on c: an error when another session holds it. The
// session is kept open however long it stays idle (unless keptOpen says it
// was already): a server that ends idle sessions would otherwise release
// the lock in the middle of the run.
Status tryLock(Conn& c, const Context& ctx, bool keptOpen = false) {
  if (!keptOpen)
    if (auto s = wire::keepIdleSessionOpen(c, ctx); !s) return s;
  // The lock belongs to a transaction left open until the run ends (or
  // its connection closes). A transaction pooler (pgbouncer's transaction
  // mode) keeps a client's server session for as long as its transaction
  // is open, where it would hand a session-level lock's server session to
  // other clients between two statements, and let a second run in.
  if (auto b = wire::runParams(c, ctx, "BEGIN", {}); !b) {
    if (b.error().message.find("statement mode") != std::string::npos)
      return fail("take the run lock: the connection goes through a pooler in statement mode, which allows no "
                  "transaction: connect to PostgreSQL directly or through a session-mode pool: " +
                  b.error().message);
    return std::unexpected(b.error());
  }
  auto r = wire::runParams(c, ctx, kTryLock, {kRunLockKey});
  if (!r) return std::unexpected(r.error());
  if (PQntuples(r->get()) != 1) return fail("take the run lock: no result");
  if (std::string_view(PQgetvalue(r->get(), 0, 0)) != "t") return fail(kHeldElsewhere);
  return {};
}

// Whether the connection is still up, without waiting: what the server
// sent meanwhile (its goodbye when it shut down) is read first.
bool alive(Conn& c) {
  if (c.broken || PQstatus(c.pg) != CONNECTION_OK) return false;
  for (;;) {
    pollfd p{PQsocket(c.pg), POLLIN, 0};
    const int n = ::poll(&p, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!PQconsumeInput(c.pg) || PQstatus(c.pg) != CONNECTION_OK) return false;
    while (PGnotify* note = PQnotifies(c.pg)) PQfreemem(note);
    // Data was read and the connection stands; look once more for its end.
    pollfd again{PQsocket(c.pg), POLLIN, 0};
    if (::poll(&again, 1, 0) <= 0) return true;
  }
}

Result<std::string> backendPID(Conn& c, const Context& ctx) {
  auto r = wire::runParams(c, ctx, "SELECT pg_backend_pid()", {});
  if (!r) return std::unexpected(r.error());
  if (PQntuples(r->get()) != 1) return fail("no result");
  return std::string(PQgetvalue(r->get(), 0, 0));
}

// A transaction pooler hands a client's statements to any server session
// between two transactions: the run's prepared statements would not be
// found, and session settings would reach other clients. Its mark: while
// a second client holds a transaction open, the first client's next
// transaction runs in another server session than its last one, or the
// second client got the first one's session. A pool in session mode, or
// PostgreSQL itself, gives every client one session of its own.
Status refuseTransactionPooler(ConnPool& pool, Conn& first, const Context& ctx) {
  auto before = backendPID(first, ctx);
  if (!before) return failWrap("check for a transaction pooler", before.error());
  auto second = pool.connectApart(ctx);
  if (!second) return failWrap("check for a transaction pooler", second.error());
  if (auto b = wire::runParams(**second, ctx, "BEGIN", {}); !b) return failWrap("check for a transaction pooler", b.error());
  auto other = backendPID(**second, ctx);
  if (!other) return failWrap("check for a transaction pooler", other.error());
  auto after = backendPID(first, ctx);
  if (!after) return failWrap("check for a transaction pooler", after.error());
  if (*other == *before || *after != *before)
    return fail("the target is reached through a pooler in transaction mode (one session's statements ran in "
                "different server sessions): connect to PostgreSQL directly or through a session-mode pool");
  return {};
}

}  // namespace

RunLock::RunLock(ConnPool& pool, std::unique_ptr<Conn> conn) : pool_(pool), conn_(std::move(conn)) {}
RunLock::~RunLock() = default;  // closing the session releases the lock

Result<std::unique_ptr<RunLock>> RunLock::Take(ConnPool& pool, const Context& ctx) {
  auto conn = pool.connectApart(ctx);
  if (!conn) return std::unexpected(conn.error());
  // The session waits idle while the check for a pooler connects a second
  // one: a server that ends idle sessions would end it there.
  if (auto s = wire::keepIdleSessionOpen(**conn, ctx); !s) return std::unexpected(s.error());
  if (auto s = refuseTransactionPooler(pool, **conn, ctx); !s) return std::unexpected(s.error());
  if (auto s = tryLock(**conn, ctx, /*keptOpen=*/true); !s) return std::unexpected(s.error());
  return std::unique_ptr<RunLock>(new RunLock(pool, std::move(*conn)));
}

Status RunLock::Keep(const Context& ctx) {
  if (conn_ && alive(*conn_)) return {};
  conn_.reset();
  log::warn("lost the connection that holds the run lock, taking it again");
  // Within the window of the loss, which a connection attempt may have
  // seen first.
  const Context window = ctx.withTimeout(std::chrono::duration_cast<std::chrono::milliseconds>(
      pool_.lostUntil() - std::chrono::steady_clock::now()));
  std::string cause = "connection to the database was lost";
  for (;;) {
    auto conn = pool_.connectApart(window);
    if (conn) {
      auto locked = tryLock(**conn, window);
      if (locked) {
        conn_ = std::move(*conn);
        log::info("took the run lock again");
        return {};
      }
      if (locked.error().message == kHeldElsewhere) return fail("while this run was cut off, " + kHeldElsewhere);
      cause = locked.error().message;
    } else {
      cause = conn.error().message;
    }
    if (window.remainingMs() <= kRetryPause.count()) {
      return fail("the target database stayed unreachable for " + std::to_string(kReconnectWindow.count()) +
                  " seconds: " + cause);
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace orvel::db
