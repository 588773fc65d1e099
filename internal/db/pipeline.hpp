// Statements sent to the server without waiting for each outcome.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "db/pool.hpp"

namespace orvel::db {

// Statements sent without waiting for each outcome (libpq's pipeline mode),
// each followed by its own sync point, so each still commits on its own and
// a failure touches that statement only. Outcomes come back in the order
// the statements were sent, each with the tag it was sent with. When the
// connection breaks, what was in flight fails and the next statement goes
// out on a fresh connection from the pool.
//
// A statement sent with its transaction id asked for has that id sent back
// before it runs. When the connection is lost before its outcome came, the
// outcome says so, with the id if it came: a statement whose id never came
// never ran (the server sends the id before it runs the statement, and runs
// nothing of a later statement before it has sent all of an earlier one's
// outcome), and one whose id came has the outcome of that transaction.
class Pipeline {
 public:
  Pipeline(ConnPool& pool, const Context& ctx);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  void send(const Statement& st, Params params, uint64_t tag, bool askId = false);
  size_t inFlight() const { return queue_.size() + ready_.size(); }

  struct Outcome {
    uint64_t tag;
    Result<std::optional<Row>> result;
    // The statement never went out: no connection could be had for it.
    bool unsent = false;
    // The connection was lost before the statement's outcome came.
    bool lost = false;
    // Its transaction's id (the text of pg_current_xact_id), when asked
    // for and sent back.
    std::optional<std::string> id;
  };
  // The outcome of the oldest statement sent; nullopt when none is in flight.
  std::optional<Outcome> next();

 private:
  struct Entry {
    uint64_t tag;
    const char* prepared;                 // a prepare of this statement, whose outcome nobody reads
    std::optional<Error> failedBeforeSending;
    bool unsent = false;
    bool lost = false;
    bool askId = false;
  };
  bool ensureConnection();
  void breakConnection(const Error& cause);
  Result<std::optional<Row>> readOne(bool askId, std::optional<std::string>& id);

  ConnPool& pool_;
  Context ctx_;
  std::optional<Lease> lease_;
  std::deque<Entry> queue_;
  std::deque<Outcome> ready_;  // outcomes of statements run at once, on the held connection
  std::optional<Error> lost_;  // why the connection went, for what was still in flight
};

}  // namespace orvel::db
