// One libpq connection and the wire steps the pool, its leases and the
// pipeline share. Internal to the db module.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "db/refusal.hpp"
#include "db/result.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace orvel::db {

using Clock = std::chrono::steady_clock;

struct Conn {
  PGconn* pg = nullptr;
  std::unordered_set<std::string> prepared;
  Clock::time_point created = Clock::now();
  Clock::time_point lastUsed = Clock::now();
  bool broken = false;
  // Where a failure of the whole target is noted (the pool's), if anywhere.
  Refusals* refusals = nullptr;

  Conn() = default;
  Conn(const Conn&) = delete;
  ~Conn() {
    if (pg) PQfinish(pg);
  }
};

namespace wire {

constexpr size_t kMaxParams = 32;

std::string trimmed(const char* s);
// Logs a server notice. An error that arrives while nothing was asked (arg:
// the connection's Conn) is the server ending the session: it marks the
// connection broken.
void noticeReceiver(void* arg, const PGresult* r);
// Waits until the socket is ready for the given events or the deadline
// passes. Returns >0 ready, 0 deadline, <0 error.
int waitSocket(PGconn* pg, short events, const Context& ctx);
// A server error as "ERROR: message (SQLSTATE xxxxx)"; one that is the
// whole target's is noted in c.refusals.
Error resultError(const PGresult* r, Conn& c);
// Cancels what runs on the connection and marks it for closing.
Error deadlinePassed(Conn& c);
Error connectionError(Conn& c);
// Whether a connection with nothing in flight is still open, asked without
// waiting: input on it is the server closing it (a restart, a terminated
// backend), or a message taken in on the way. A closed one is marked broken;
// nothing was sent on it, so what was to go out may go on another.
bool stillOpen(Conn& c);
// Whether the server closed its end of the connection (or reset it), asked
// without waiting and without reading: what it sent before is still there
// to be read. libpq drops what it has not handed out yet once it finds the
// connection closed, which a write to a closed connection makes it look
// for: nothing more is to be sent on such a connection before what is in
// flight has been read.
bool peerClosed(PGconn* pg);
// Hands what libpq holds back to the server, reading what arrives
// meanwhile: nothing once all of it is out, else why not (a deadline that
// passes cancels what runs).
std::optional<Error> flushOut(Conn& c, const Context& ctx);
// Waits until the next result can be taken without blocking: nothing when
// it can, else why not, as flushOut.
std::optional<Error> awaitResult(Conn& c, const Context& ctx);
// Flushes what was sent and collects every result of the command. The
// first error wins; otherwise the first result with rows, else the last.
Result<PgResult> finish(Conn& c, const Context& ctx);
// In pipeline mode: reads the results of the next command, up to the end of
// its results or its sync point. The first error wins; otherwise the first
// result. `lost` is set when the connection went.
Result<PgResult> readCommand(Conn& c, const Context& ctx, bool& lost);
// A statement's parameters as libpq takes them.
struct ParamValues {
  const char* values[kMaxParams];
  int lengths[kMaxParams];
  int formats[kMaxParams];
};
// Fills the values, their lengths and formats; fails when a text holds a
// NUL byte.
Status collect(Params params, ParamValues& out);
// The server's timeouts that end a session left idle inside a transaction
// (idle_in_transaction_session_timeout), left idle (idle_session_timeout,
// from PostgreSQL 14) or whose transaction lasts long
// (transaction_timeout, from PostgreSQL 17), as far as a server of this
// version (PQserverVersion's number) knows them: setting one it does not
// know is an error.
std::vector<std::string_view> sessionTimeouts(int serverVersion);
// Turns those timeouts off for this session: the run lock's connection
// holds its transaction open and idle for the whole run, and the dry run's
// transaction lasts the whole run, idle between any two of its statements.
// A statement_timeout stays as set.
Status keepIdleSessionOpen(Conn& c, const Context& ctx);
Result<PgResult> runPrepared(Conn& c, const Context& ctx, const Statement& st, Params params);
Result<PgResult> runParams(Conn& c, const Context& ctx, const std::string& sql, Params params);

}  // namespace wire
}  // namespace orvel::db
