// Statements sent to the server without waiting for each outcome.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "db/pool.hpp"

namespace orvel::db {

// Statements sent without waiting for each outcome (libpq's pipeline mode),
// each followed by its own sync point, so each still commits on its own and
// a failure touches that statement only. Outcomes come back in the order
// the statements were sent, each with the tag it was sent with. When the
// connection breaks, what was in flight fails and the next statement goes
// out on a fresh connection from the pool.
class Pipeline {
 public:
  Pipeline(ConnPool& pool, const Context& ctx);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  void send(const Statement& st, Params params, uint64_t tag);
  size_t inFlight() const { return queue_.size() + ready_.size(); }

  struct Outcome {
    uint64_t tag;
    Result<std::optional<Row>> result;
    // The statement never went out: no connection could be had for it.
    bool unsent = false;
  };
  // The outcome of the oldest statement sent; nullopt when none is in flight.
  std::optional<Outcome> next();

 private:
  struct Entry {
    uint64_t tag;
    const char* prepared;                 // a prepare of this statement, whose outcome nobody reads
    std::optional<Error> failedBeforeSending;
    bool unsent = false;
  };
  bool ensureConnection();
  void breakConnection(const Error& cause);
  Result<std::optional<Row>> readOne();

  ConnPool& pool_;
  Context ctx_;
  std::optional<Lease> lease_;
  std::deque<Entry> queue_;
  std::deque<Outcome> ready_;  // outcomes of statements run at once, on the held connection
  std::optional<Error> lost_;  // why the connection went, for what was still in flight
};

}  // namespace orvel::db
