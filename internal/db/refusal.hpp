// Failures that are the whole target's, not one statement's: its disk is
// full, it is out of memory or connections, it is read-only, or the role
// may not write what the import writes. Every later write would fail the
// same way, so a run stops at the first one instead of failing row by row.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace orvel::db {

// SQLSTATE class 53 (insufficient resources: disk full 53100, out of
// memory 53200, too many connections 53300), read-only transaction 25006,
// insufficient privilege 42501.
inline bool refusesEveryWrite(std::string_view sqlstate) {
  return sqlstate.starts_with("53") || sqlstate == "25006" || sqlstate == "42501";
}

// The ERROR line's message for such a failure: the cause and what to do.
std::string refusalAdvice(const Error& e);

// The first such failure a pool's connections met, kept for the run.
class Refusals {
 public:
  void note(const Error& e) {
    if (!refusesEveryWrite(e.sqlstate)) return;
    std::lock_guard lock(mu_);
    if (!first_) first_ = e;
  }
  std::optional<Error> first() {
    std::lock_guard lock(mu_);
    return first_;
  }

 private:
  std::mutex mu_;
  std::optional<Error> first_;
};

}  // namespace orvel::db
