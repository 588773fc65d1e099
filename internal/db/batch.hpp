// A statement that writes many rows in a transaction of its own, whose
// outcome is known even when the connection is lost while the commit is
// answered.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "db/fault.hpp"
#include "db/pool.hpp"

namespace orvel::db {

// For a batch whose transaction `xid` (the text of its pg_current_xact_id)
// committed while the statement's result was lost: the first row the
// statement returned, worked out from what that transaction left in the
// target, on a healthy connection.
using Recount = std::function<Result<std::optional<Row>>(const std::string& xid)>;

// Whether the transaction `xid` (the text of its pg_current_xact_id)
// committed, asked on a healthy connection of the pool: asked again while
// it is still in progress and while the server cannot answer (a restart),
// up to a bound; false when it did not commit or could not be told.
bool transactionCommitted(ConnPool& pool, const Context& ctx, const std::string& xid);

// Batches sent one after the other while the one before still runs keep
// their statements in order on the server: each holds, from the start of
// its transaction until its statement has run, a session-level advisory
// lock of the two-key form (the two-key and the one-key forms never meet),
// of this class (the run lock's key's upper half) and the batch's
// relay key; the statement of the batch after it waits for that lock
// before it writes (see runBatch).
inline constexpr int32_t kRelayLockClass = 0x6f727665;  // "orve"

// The relay key of a batch: its transaction's id (the text of its
// pg_current_xact_id) below 2^31, so that no two batches of the server's
// recent transactions share one.
int32_t relayKey(const std::string& xid);

// What a batch sent while the batch before it still commits is told and
// asked. `executed`: called once the statement's result is in and it
// succeeded, while its commit is still to be answered. `mayCommit`: asked
// before the commit, once the transaction's id is in; it waits for the
// outcome of the batch before, and false has nothing of this batch stored
// (see runBatch). `locked`, when set: the batch takes its relay lock with
// its transaction's id and lets it go once its statement has run, and
// `locked` is told the key once the lock is held (the batch after it may
// be sent then, its statement waiting on the server for that lock).
struct BatchHooks {
  std::function<void()> executed;
  std::function<bool()> mayCommit;
  std::function<void(int32_t key)> locked;
};

// The error of a batch that was not committed because mayCommit said no.
inline constexpr const char* kBatchWithdrawn = "batch not committed: the batch before it was not stored";

// Runs the statement in a transaction of its own on a leased connection and
// yields its first row (nullopt when it returned none) once it has
// committed. The transaction learns its id before the statement runs, and
// the statement's result is sent back before the commit: when the
// connection is then lost, a healthy connection asks the server whether
// that transaction committed (waiting while it is still in progress, and
// while the server cannot be asked, up to a bound), and a committed one
// yields the row it returned; when that result was lost too, the row
// `recount` works out (no row without one). Any other failure yields an
// error, and nothing of the statement is stored. On the held connection of
// the run's one transaction, the statement runs as any other.
//
// With hooks whose mayCommit is set, the statement goes out at once but its
// commit is asked for only once mayCommit said yes; when it says no, the
// statement's result is waited for and the connection closed, which rolls
// the transaction back, and the batch fails with kBatchWithdrawn.
//
// With hooks whose locked is set, the relay lock is taken with the
// transaction's id and let go by a statement sent right after st. When
// that one did not run (st failed, or the connection went), the connection
// is closed, which lets the lock go: the batch after it, waiting for that
// lock, is never left waiting on a connection back in the pool.
Result<std::optional<Row>> runBatch(ConnPool& pool, const Context& ctx, const Statement& st, Params params,
                                    BatchFault fault = BatchFault::None, const Recount& recount = {},
                                    const BatchHooks* hooks = nullptr);

}  // namespace orvel::db
