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
  // Nothing more goes out on the connection (a statement could not be
  // sent); what is in flight is read as it comes, up to where it ends.
  void stopSending(const Error& cause);
  // Reads the outcomes of what is in flight into ready_, in order.
  void drain();
  // The oldest statement in flight's outcome (a prepare's is read and
  // passed over); nullopt when none is in flight.
  std::optional<Outcome> readQueued();
  // The connection is gone: what is in flight fails with the cause.
  void breakConnection(const Error& cause);
  Result<std::optional<Row>> readOne(bool askId, std::optional<std::string>& id, bool& gone);

  ConnPool& pool_;
  Context ctx_;
  std::optional<Lease> lease_;
  std::deque<Entry> queue_;
  std::deque<Outcome> ready_;  // outcomes of statements run at once, on the held connection
  std::optional<Error> lost_;  // why the connection went, for what was still in flight
  bool sending_ = true;        // whether statements may still go out on the connection
};

}  // namespace orvel::db
