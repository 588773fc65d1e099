#include "db/batch.hpp"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "db/conn.hpp"
#include "util/log.hpp"

namespace orvel::db {

using namespace wire;

namespace {

// How long a transaction whose connection was lost may stay in progress,
// or the server stay unable to say, before its statement is taken as not
// stored.
constexpr auto kInProgressWait = std::chrono::seconds(10);

std::optional<Row> firstRow(PgResult r) {
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) == 0) return std::nullopt;
  return Row(std::move(r));
}

// The transaction's id, and the relay lock taken with it.
const std::string kRelayXid = "SELECT x::text FROM pg_current_xact_id() AS x, pg_advisory_lock(" +
                              std::to_string(kRelayLockClass) + ", (x::text::bigint % 2147483648)::int4)";

}  // namespace

int32_t relayKey(const std::string& xid) {
  int64_t v = 0;
  for (char ch : xid) {
    if (ch < '0' || ch > '9') break;
    v = (v * 10 + (ch - '0')) % 2147483648;
  }
  return static_cast<int32_t>(v);
}

// A server that cannot be reached yet (a restart) is asked again: the
// status of a transaction outlives the restart.
bool transactionCommitted(ConnPool& pool, const Context& ctx, const std::string& xid) {
  const auto until = std::chrono::steady_clock::now() + kInProgressWait;
  auto pause = std::chrono::milliseconds(10);
  for (;;) {
    auto row = pool.queryRow(ctx, "SELECT pg_xact_status($1::xid8)", {xid});
    if (row && (!*row || (*row)->isNull(0))) return false;
    if (row) {
      const std::string_view status = (*row)->text(0);
      if (status == "committed") return true;
      if (status != "in progress") return false;
    }
    if (std::chrono::steady_clock::now() >= until || ctx.remainingMs() == 0) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(200));
  }
}

Result<std::optional<Row>> runBatch(ConnPool& pool, const Context& ctx, const Statement& st, Params params,
                                    BatchFault fault, const Recount& recount, const BatchHooks* hooks) {
  ParamValues values;
  if (params.size() > kMaxParams) return std::unexpected(Error("too many parameters"));
  if (auto s = collect(params, values); !s) return std::unexpected(s.error());
  auto leased = pool.acquire(ctx);
  if (!leased) return std::unexpected(leased.error());
  if (leased->held()) return leased->queryRow(ctx, st, params);
  std::optional<Lease> l(std::move(*leased));

  Conn& c = l->conn();
  if (PQenterPipelineMode(c.pg) != 1) return std::unexpected(connectionError(c));
  // One sync point: the commands up to it are one transaction, committed at
  // the sync unless one of them failed. The flush requests have the
  // transaction id and then the statement's result sent back at once. A
  // gated batch sends its sync once the gate said yes; a relayed one lets
  // its relay lock go right after the statement.
  const bool gated = hooks && hooks->mayCommit;
  const bool relay = hooks && hooks->locked;
  const bool prepare = !c.prepared.contains(st.name);
  const bool sent = PQsendQueryParams(c.pg, relay ? kRelayXid.c_str() : "SELECT pg_current_xact_id()::text", 0,
                                      nullptr, nullptr, nullptr, nullptr, 0) &&
                    PQsendFlushRequest(c.pg) && (!prepare || PQsendPrepare(c.pg, st.name, st.sql, 0, nullptr)) &&
                    PQsendQueryPrepared(c.pg, st.name, static_cast<int>(params.size()), values.values,
                                        values.lengths, values.formats, 0) &&
                    (!relay || PQsendQueryParams(c.pg, "SELECT pg_advisory_unlock_all()", 0, nullptr, nullptr,
                                                 nullptr, nullptr, 0)) &&
                    PQsendFlushRequest(c.pg) &&
                    (gated || fault == BatchFault::DropBeforeCommit || PQpipelineSync(c.pg));
  if (!sent) return std::unexpected(connectionError(c));
  if (prepare) c.prepared.insert(st.name);

  bool lost = false;
  std::optional<std::string> xid;
  auto id = readCommand(c, ctx, lost);
  if (id && PQresultStatus(id->get()) == PGRES_TUPLES_OK && PQntuples(id->get()) == 1)
    xid = PQgetvalue(id->get(), 0, 0);
  std::optional<Error> err;
  if (!id) err = id.error();
  if (!lost && prepare) {
    if (auto p = readCommand(c, ctx, lost); !p) {
      if (!err) err = p.error();
      c.prepared.erase(st.name);
    }
  }
  // The batch holds its relay lock: the one after it may go out.
  if (relay && xid && !err && !lost) hooks->locked(relayKey(*xid));
  // While the statement runs, the gate waits for the batch before it.
  bool withdrawn = false;
  if (gated && !lost) {
    if (!hooks->mayCommit()) withdrawn = true;
    else if (fault != BatchFault::DropBeforeCommit && !PQpipelineSync(c.pg)) {
      lost = true;
      if (!err) err = connectionError(c);
    }
  }
  Result<PgResult> result = std::unexpected(Error("statement not run"));
  if (!lost) {
    result = readCommand(c, ctx, lost);
    if (!result && !err) err = result.error();
  }
  // Not let go (the statement failed, and the pipeline with it): the
  // connection is closed once the batch is done, which lets it go.
  bool unlocked = !relay;
  if (relay && !lost && !withdrawn) unlocked = readCommand(c, ctx, lost).has_value();
  if (withdrawn) {
    // Never asked to commit: the server rolls the transaction back as the
    // connection closes.
    c.broken = true;
    return std::unexpected(Error(kBatchWithdrawn));
  }
  if (!lost && result && !err && hooks && hooks->executed) hooks->executed();
  if (!lost && fault == BatchFault::DropResult && result) {
    // The commit's answer is read; the result before it is dropped.
    auto sync = readCommand(c, ctx, lost);
    if (!lost && sync) result = std::unexpected(Error("connection to the database was lost"));
    c.broken = true;
    lost = true;
    err = Error("connection to the database was lost");
  }
  if (!lost && fault != BatchFault::None && result) {
    // The answer to the commit arrives; it is never read.
    while (fault == BatchFault::DropBeforeCommitAnswer && !lost && PQisBusy(c.pg)) {
      int w = waitSocket(c.pg, POLLIN, ctx);
      if (w <= 0 || !PQconsumeInput(c.pg)) lost = true;
    }
    c.broken = true;
    lost = true;
    err = Error("connection to the database was lost");
  }
  if (!lost) {
    // The sync point: the commit's answer.
    auto sync = readCommand(c, ctx, lost);
    if (!sync && !err) err = sync.error();
    if (!lost && PQexitPipelineMode(c.pg) != 1) c.broken = true;
    if (!lost && !c.broken && PQtransactionStatus(c.pg) != PQTRANS_IDLE) c.broken = true;
    if (!unlocked) c.broken = true;
    if (!err) return firstRow(std::move(*result));
    return std::unexpected(*err);
  }

  // The connection went: the statement is stored if its transaction
  // committed. Without its result, what it returned is not known.
  c.broken = true;
  const Error cause = err ? *err : Error("connection to the database was lost");
  l.reset();
  if (!xid) return std::unexpected(cause);
  if (!transactionCommitted(pool, ctx, *xid)) return std::unexpected(cause);
  log::debug("batch committed before its connection was lost", {{"transaction", *xid}, {"error", cause.message}});
  if (result) return firstRow(std::move(*result));
  // Its result went with the connection: what it returned is worked out
  // from what it stored.
  if (!recount) return std::optional<Row>();
  auto row = recount(*xid);
  if (!row) return std::unexpected(Error("count what a committed batch stored: " + row.error().message));
  return row;
}

}  // namespace orvel::db
