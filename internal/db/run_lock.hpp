// One run at a time on a target: an advisory lock of a transaction left open
// for the whole run (so a transaction pooler keeps its server session), on a
// connection of its own before the migrations and held until the run ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "db/pool.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace orvel::db {

struct Conn;

// The advisory lock's key, the same for every run of this tool.
inline constexpr int64_t kRunLockKey = 0x6f7276656c617272;  // "orvelarr"

class RunLock {
 public:
  // The connections Take makes apart from the pool (ConnPool::connectApart):
  // the lock's own, then the one the check for a transaction pooler holds
  // for a moment.
  static constexpr int kConnections = 2;

  // Takes the lock on a new connection; fails at once when another session
  // holds it.
  static Result<std::unique_ptr<RunLock>> Take(ConnPool& pool, const Context& ctx);
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Whether the lock is still held. When its connection was lost (a server
  // restart), the lock is taken again on a new connection, trying until
  // kReconnectWindow after the loss was first seen (ConnPool::lostUntil);
  // the error says why that failed: the target stayed unreachable, or
  // another run took the lock meanwhile.
  Status Keep(const Context& ctx);

 private:
  RunLock(ConnPool& pool, std::unique_ptr<Conn> conn);
  ConnPool& pool_;
  std::unique_ptr<Conn> conn_;
};

}  // namespace orvel::db
