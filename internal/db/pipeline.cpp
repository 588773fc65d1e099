#include "db/pipeline.hpp"

#include <poll.h>

#include "db/conn.hpp"

namespace orvel::db {

using namespace wire;

Pipeline::Pipeline(ConnPool& pool, const Context& ctx) : pool_(pool), ctx_(ctx) {}

Pipeline::~Pipeline() {
  while (next()) {
  }
  if (lease_ && !lease_->held() && !lease_->broken()) {
    if (!sending_ || PQexitPipelineMode(lease_->conn().pg) != 1) lease_->conn().broken = true;
  }
}

bool Pipeline::ensureConnection() {
  // With nothing in flight, a connection the server closed meanwhile is
  // left before anything goes out on it.
  if (lease_ && !lease_->held() && queue_.empty() && !lease_->broken()) (void)stillOpen(lease_->conn());
  // With statements in flight, one the server closed takes no more: what
  // it answered before is read first (see peerClosed).
  if (lease_ && !lease_->held() && !queue_.empty() && sending_ && peerClosed(lease_->conn().pg)) sending_ = false;
  if (lease_ && !lease_->broken() && sending_) return true;
  if (lease_) {
    // What the server answered before the connection went is read before
    // it is let go; nothing of it is taken from the next connection.
    drain();
    if (lease_) {
      lease_->conn().broken = true;
      lease_.reset();
    }
  }
  sending_ = true;
  auto l = pool_.acquire(ctx_);
  if (!l) {
    lost_ = l.error();
    return false;
  }
  if (l->held()) {
    // The run's one transaction: statements go one at a time, each in its
    // own savepoint, so that a failure cannot abort what follows it.
    lease_.emplace(std::move(*l));
    return true;
  }
  if (PQenterPipelineMode(l->conn().pg) != 1) {
    l->conn().broken = true;
    lost_ = connectionError(l->conn());
    return false;
  }
  lease_.emplace(std::move(*l));
  return true;
}

void Pipeline::stopSending(const Error& cause) {
  // The statements in flight went out before it: their outcomes, which the
  // server may have sent before the connection went, are still read.
  lost_ = cause;
  sending_ = false;
}

void Pipeline::drain() {
  while (auto o = readQueued()) ready_.push_back(std::move(*o));
}

void Pipeline::breakConnection(const Error& cause) {
  lost_ = cause;
  if (lease_) {
    lease_->conn().broken = true;
    lease_.reset();
  }
  // Whatever was on the wire fails with the cause.
  for (Entry& e : queue_)
    if (!e.failedBeforeSending) {
      e.failedBeforeSending = cause;
      e.lost = true;
    }
}

void Pipeline::send(const Statement& st, Params params, uint64_t tag, bool askId) {
  ParamValues values;
  if (params.size() > kMaxParams) {
    queue_.push_back({tag, nullptr, Error("too many parameters")});
    return;
  }
  if (auto s = collect(params, values); !s) {
    queue_.push_back({tag, nullptr, s.error()});
    return;
  }
  if (!ensureConnection()) {
    queue_.push_back({tag, nullptr, *lost_, true});
    return;
  }
  if (lease_->held()) {
    ready_.push_back(Outcome{tag, lease_->queryRow(ctx_, st, params), false, false, std::nullopt});
    return;
  }
  Conn& c = lease_->conn();
  if (!c.prepared.contains(st.name)) {
    if (!PQsendPrepare(c.pg, st.name, st.sql, 0, nullptr) || !PQpipelineSync(c.pg)) {
      stopSending(connectionError(c));
      queue_.push_back({tag, nullptr, *lost_, true});
      return;
    }
    c.prepared.insert(st.name);
    queue_.push_back({0, st.name, std::nullopt});
  }
  // The id comes back at once, before the statement runs.
  if ((askId && (!PQsendQueryParams(c.pg, "SELECT pg_current_xact_id()::text", 0, nullptr, nullptr, nullptr, nullptr,
                                    0) ||
                 !PQsendFlushRequest(c.pg))) ||
      !PQsendQueryPrepared(c.pg, st.name, static_cast<int>(params.size()), values.values, values.lengths,
                           values.formats, 0) ||
      !PQpipelineSync(c.pg)) {
    stopSending(connectionError(c));
    queue_.push_back({tag, nullptr, *lost_, true, false, askId});
    return;
  }
  queue_.push_back({tag, nullptr, std::nullopt, false, false, askId});
  // Hand what is buffered to the server without waiting for it to read.
  if (PQflush(c.pg) < 0) stopSending(connectionError(c));
  else if (peerClosed(c.pg)) sending_ = false;
}

// Reads the results of the oldest statement on the wire, up to its sync
// point; with askId, the first is its transaction's id. `gone` is set when
// the connection failed under it (as against the statement failing).
Result<std::optional<Row>> Pipeline::readOne(bool askId, std::optional<std::string>& id, bool& gone) {
  Conn& c = lease_->conn();
  auto goneWith = [&](Error e) -> Result<std::optional<Row>> {
    gone = true;
    return std::unexpected(std::move(e));
  };
  std::optional<Error> err;
  PgResult keep(nullptr);
  bool synced = false;
  bool idRead = !askId;
  while (!synced) {
    if (auto e = flushOut(c, ctx_)) return goneWith(std::move(*e));
    if (auto e = awaitResult(c, ctx_)) return goneWith(std::move(*e));
    PGresult* r = PQgetResult(c.pg);
    if (!r) {
      if (PQstatus(c.pg) != CONNECTION_OK) return goneWith(connectionError(c));
      continue;  // the end of one command's results; its sync point follows
    }
    PgResult owned(r);
    switch (PQresultStatus(r)) {
      case PGRES_PIPELINE_SYNC:
        synced = true;
        break;
      case PGRES_COMMAND_OK:
      case PGRES_TUPLES_OK:
        if (!idRead) {
          idRead = true;
          if (PQntuples(r) == 1 && !PQgetisnull(r, 0, 0)) id = PQgetvalue(r, 0, 0);
        } else if (!keep.get()) {
          keep = std::move(owned);
        }
        break;
      case PGRES_PIPELINE_ABORTED:
        if (!err) err = Error("statement not run: an earlier one in the same pipeline failed");
        break;
      default:
        if (!err) err = resultError(r, c);
        break;
    }
  }
  if (err) return std::unexpected(*err);
  if (!keep.get()) return goneWith(connectionError(c));
  if (PQntuples(keep.get()) == 0) return std::optional<Row>();
  return std::optional<Row>(Row(std::move(keep)));
}

std::optional<Pipeline::Outcome> Pipeline::next() {
  if (!ready_.empty()) {
    Outcome o = std::move(ready_.front());
    ready_.pop_front();
    return o;
  }
  return readQueued();
}

std::optional<Pipeline::Outcome> Pipeline::readQueued() {
  while (!queue_.empty()) {
    Entry e = queue_.front();
    queue_.pop_front();
    std::optional<std::string> id;
    bool gone = false;
    Result<std::optional<Row>> r = e.failedBeforeSending ? Result<std::optional<Row>>(std::unexpected(*e.failedBeforeSending))
                                                         : readOne(e.askId, id, gone);
    // Nothing after it can come: what is still in flight is lost with it.
    if (gone) {
      breakConnection(r.error());
      e.lost = true;
    }
    if (e.prepared) {
      // A prepare the server refused is tried again with the next use.
      if (!r && !e.failedBeforeSending && lease_) lease_->conn().prepared.erase(e.prepared);
      continue;
    }
    return Outcome{e.tag, std::move(r), e.unsent, e.lost, std::move(id)};
  }
  return std::nullopt;
}

}  // namespace orvel::db
