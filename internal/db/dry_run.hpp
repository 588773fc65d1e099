// A run that keeps nothing: the pool held in one transaction that is rolled
// back at the end, and the target's sequences, which no rollback touches,
// put back where they stood.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace orvel::db {

class DryRun {
 public:
  // Opens the transaction that everything after it runs in, and notes the
  // position of every sequence of the target.
  static Result<DryRun> Begin(const Context& ctx, DB& database);

  // Rolls everything back and puts each sequence back where it stood. Once
  // only; a failure names what could not be undone.
  Status End(const Context& ctx);

 private:
  struct SequenceState {
    std::string name;  // as regclass prints it, schema-qualified where needed
    std::string lastValue;
    bool isCalled = false;
  };
  explicit DryRun(DB& database) : db_(&database) {}

  DB* db_;
  std::vector<SequenceState> sequences_;
  bool ended_ = false;
};

}  // namespace orvel::db
