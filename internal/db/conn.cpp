/*
 * Runs SQL on a libpq connection through its asynchronous calls, so that waiting for the server
 * can end at the Context's deadline. A command is sent, flushOut pushes it out, awaitResult waits
 * for an answer and finish collects it; readCommand does the same for one command of a pipeline.
 * They share the Conn: broken marks a connection that must not be used again, prepared holds the
 * statement names its session knows.
 */
#include "db/conn.hpp"

#include <poll.h>

#include <cerrno>
#include <string_view>

#include "util/log.hpp"

namespace orvel::db::wire {

std::string trimmed(const char* s) {
  std::string m = s ? s : "";
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ' || m.back() == '\t')) m.pop_back();
  return m;
}

// libpq calls this for messages outside a command's result. A session being shut down while idle
// learns it from a FATAL one; with a null arg the message is only logged.
void noticeReceiver(void* arg, const PGresult* r) {
  const char* msg = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  const char* sev = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (arg && sev && (std::string_view(sev) == "FATAL" || std::string_view(sev) == "PANIC"))
    static_cast<Conn*>(arg)->broken = true;
  log::debug("server notice", {{"message", msg ? msg : trimmed(PQresultErrorMessage(r))}});
}

// Above 0 means ready, 0 the deadline passed, below 0 a failure or no socket. The time left is
// worked out again after a signal, so signals do not stretch the wait.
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

namespace {

// An error libpq raised itself may have no primary field, hence the fallbacks. A server error
// reads like "ERROR: division by zero (SQLSTATE 22012)", with 22012 also handed on by itself.
Error describe(const PGresult* r, PGconn* pg) {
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

}  // namespace

Error resultError(const PGresult* r, Conn& c) {
  Error e = describe(r, c.pg);
  if (c.refusals) c.refusals->note(e);
  return e;
}

// PQcancel does not wait for the statement to end. Its late results could still arrive here and be
// taken for the next command's, so the connection is given up.
Error deadlinePassed(Conn& c) {
  if (PGcancel* cancel = PQgetCancel(c.pg)) {
    char buf[256];
    PQcancel(cancel, buf, sizeof buf);
    PQfreeCancel(cancel);
  }
  c.broken = true;
  return Error(std::string("timeout: ") + kDeadlineExceeded);
}

// Call it right after the libpq call that failed: PQerrorMessage holds the message of the latest
// operation.
Error connectionError(Conn& c) {
  c.broken = true;
  std::string m = trimmed(PQerrorMessage(c.pg));
  return Error(m.empty() ? "connection to the database was lost" : m);
}

// Does not wait. A quiet socket counts as open; a readable one may hold a mere notice, so the
// input is taken in and the state looked at again.
bool stillOpen(Conn& c) {
  // A few rounds at most: a closing server sends its reason, then the end
  // of the stream.
  for (int round = 0; round < 4; ++round) {
    if (c.broken || PQstatus(c.pg) != CONNECTION_OK) break;
    const int fd = PQsocket(c.pg);
    if (fd < 0) break;
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, 0);
    while (n < 0 && errno == EINTR) n = ::poll(&p, 1, 0);
    if (n == 0) return true;
    if (n < 0 || !PQconsumeInput(c.pg)) break;
    // Takes in what arrived; an error among it reaches noticeReceiver.
    (void)PQisBusy(c.pg);
  }
  if (c.broken || PQstatus(c.pg) != CONNECTION_OK) {
    c.broken = true;
    return false;
  }
  return true;
}

// Reads nothing, so unread results stay in place. A missing socket counts as closed, a failed poll
// as not closed.
bool peerClosed(PGconn* pg) {
  const int fd = PQsocket(pg);
  if (fd < 0) return true;
  pollfd p{fd, POLLRDHUP, 0};
  int n = ::poll(&p, 1, 0);
  while (n < 0 && errno == EINTR) n = ::poll(&p, 1, 0);
  return n > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

std::optional<Error> flushOut(Conn& c, const Context& ctx) {
  for (;;) {
    const int f = PQflush(c.pg);
    if (f == 0) return std::nullopt;
    if (f < 0) return connectionError(c);
    // Waits for input too: a server blocked on sending results may stop reading, and taking them
    // in lets the command go out.
    const int w = waitSocket(c.pg, POLLIN | POLLOUT, ctx);
    if (w == 0) return deadlinePassed(c);
    if (w < 0 || !PQconsumeInput(c.pg)) return connectionError(c);
  }
}

std::optional<Error> awaitResult(Conn& c, const Context& ctx) {
  while (PQisBusy(c.pg)) {
    const int w = waitSocket(c.pg, POLLIN, ctx);
    if (w == 0) return deadlinePassed(c);
    if (w < 0 || !PQconsumeInput(c.pg)) return connectionError(c);
  }
  return std::nullopt;
}

// Reads until PQgetResult gives null, as libpq requires before the next command, even after an
// error. The first error wins; otherwise the first result with rows is kept, so SET, SELECT, SET
// yields the SELECT's.
Result<PgResult> finish(Conn& c, const Context& ctx) {
  if (auto e = flushOut(c, ctx)) return std::unexpected(*e);
  PgResult keep(nullptr);
  std::optional<Error> err;
  bool keepHasRows = false;
  for (;;) {
    if (auto e = awaitResult(c, ctx)) return std::unexpected(*e);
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
        if (!err) err = resultError(r, c);
        break;
    }
  }
  if (PQstatus(c.pg) != CONNECTION_OK) c.broken = true;
  if (err) return std::unexpected(*err);
  if (!keep.get()) return std::unexpected(connectionError(c));
  return keep;
}

namespace {

std::string nulParamError(size_t index) {
  return "parameter $" + std::to_string(index + 1) + " holds a NUL byte, which a text value cannot carry";
}

}  // namespace

// Has no bounds check, so callers compare the count with kMaxParams first. libpq reads text as a C
// string, which a NUL would cut short.
Status collect(Params params, ParamValues& out) {
  size_t i = 0;
  for (const Param& p : params) {
    if (p.hasNul()) return fail(nulParamError(i));
    out.values[i] = p.value();
    out.lengths[i] = static_cast<int>(p.size());
    out.formats[i] = p.binary() ? 1 : 0;
    ++i;
  }
  return {};
}

Result<PgResult> runPrepared(Conn& c, const Context& ctx, const Statement& st, Params params) {
  if (params.size() > kMaxParams) return fail("too many parameters");
  ParamValues p;
  if (auto s = collect(params, p); !s) return std::unexpected(s.error());
  if (!c.prepared.contains(st.name)) {
    if (!PQsendPrepare(c.pg, st.name, st.sql, 0, nullptr)) return std::unexpected(connectionError(c));
    auto r = finish(c, ctx);
    if (!r) return std::unexpected(r.error());
    // Recorded only once the server accepted it, so a failed prepare is tried again. Two
    // statements must not share a name, or the second would run the first's SQL.
    c.prepared.insert(st.name);
  }
  if (!PQsendQueryPrepared(c.pg, st.name, static_cast<int>(params.size()), p.values, p.lengths, p.formats, 0))
    return std::unexpected(connectionError(c));
  return finish(c, ctx);
}

// SET fails on a name the server does not know, so each is listed from the version that has it:
// 160002 gives the first two.
std::vector<std::string_view> sessionTimeouts(int serverVersion) {
  std::vector<std::string_view> names = {"idle_in_transaction_session_timeout"};
  if (serverVersion >= 140000) names.push_back("idle_session_timeout");
  if (serverVersion >= 170000) names.push_back("transaction_timeout");
  return names;
}

Status keepIdleSessionOpen(Conn& c, const Context& ctx) {
  std::string sql;
  for (std::string_view name : sessionTimeouts(PQserverVersion(c.pg)))
    sql.append(sql.empty() ? "" : "; ").append("SET ").append(name).append(" = 0");
  if (!PQsendQuery(c.pg, sql.c_str())) return std::unexpected(connectionError(c));
  auto r = finish(c, ctx);
  if (!r) return failWrap("turn off the server's idle timeouts", r.error());
  return {};
}

Result<PgResult> runParams(Conn& c, const Context& ctx, const std::string& sql, Params params) {
  if (params.size() > kMaxParams) return fail("too many parameters");
  ParamValues p;
  if (auto s = collect(params, p); !s) return std::unexpected(s.error());
  if (!PQsendQueryParams(c.pg, sql.c_str(), static_cast<int>(params.size()), nullptr, p.values, p.lengths, p.formats,
                         0))
    return std::unexpected(connectionError(c));
  return finish(c, ctx);
}

// Call once for each command sent, in order, and once for the sync point. The caller starts lost
// at false; it turns true when the connection failed or the deadline passed, while a plain
// statement error leaves it alone and later commands can still be read.
Result<PgResult> readCommand(Conn& c, const Context& ctx, bool& lost) {
  auto gone = [&](Error e) -> Result<PgResult> {
    lost = PQstatus(c.pg) != CONNECTION_OK || c.broken;
    return std::unexpected(std::move(e));
  };
  if (auto e = flushOut(c, ctx)) return gone(std::move(*e));
  PgResult keep(nullptr);
  std::optional<Error> err;
  for (;;) {
    if (auto e = awaitResult(c, ctx)) return gone(std::move(*e));
    PGresult* r = PQgetResult(c.pg);
    if (!r) {
      if (PQstatus(c.pg) != CONNECTION_OK) return gone(connectionError(c));
      break;
    }
    PgResult owned(r);
    const ExecStatusType s = PQresultStatus(r);
    // No null follows a sync result, so reading on would take what belongs to the next command.
    if (s == PGRES_PIPELINE_SYNC) {
      if (!keep.get() && !err) keep = std::move(owned);
      break;
    }
    if (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK) {
      if (!keep.get()) keep = std::move(owned);
    } else if (s == PGRES_PIPELINE_ABORTED) {
      if (!err) err = Error("statement not run: an earlier one in the same pipeline failed");
    } else if (!err) {
      err = resultError(r, c);
      if (PQstatus(c.pg) != CONNECTION_OK) return gone(*err);
    }
  }
  if (err) return std::unexpected(*err);
  if (!keep.get()) return gone(connectionError(c));
  return keep;
}

}  // namespace orvel::db::wire
