#include "db/refusal.hpp"

namespace orvel::db {

std::string refusalAdvice(const Error& e) {
  const std::string& s = e.sqlstate;
  const char* tail = ", then run again: what was written stays";
  if (s == "53100") return std::string("the target's disk is full: free space") + tail;
  if (s == "53200") return std::string("the target is out of memory: give its server more memory or end what else runs on it") + tail;
  if (s == "53300")
    return std::string("the target accepts no more connections: end other sessions or raise max_connections") + tail;
  if (s.starts_with("53"))
    return std::string("the target is out of resources: see its server log") + tail;
  if (s == "25006")
    return std::string("the target is read-only: connect to its primary, with a role and database that may be written") + tail;
  return std::string("the target refuses this role's writes: grant it the right to write the media manager's tables") +
         tail;
}

}  // namespace orvel::db
