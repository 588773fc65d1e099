// Paths that only made sense on the old host, rewritten on their way into
// the target: each rule replaces a leading FROM with TO. What a path
// of either kind is and where it lies (util/paths.hpp) is shared with the
// source reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/paths.hpp"

namespace orvel::migrate {

struct PathRule {
  std::string from;  // as given
  std::string to;    // as given
  int64_t matched = 0;
};

class PathMapper {
 public:
  // A rule from "FROM=TO", split at the first '='; both sides non-empty.
  static Result<PathRule> ParseRule(std::string_view text);
  // Rules from the option's values, in the order given; the first bad one fails.
  static Result<PathMapper> FromOptions(const std::vector<std::string>& values);

  void add(PathRule rule);
  bool empty() const { return rules_.empty(); }

  // The path with the longest matching FROM replaced by its TO; unchanged
  // when no rule matches. FROM matches at a separator boundary: the path
  // is FROM, or continues after it with a separator ("/data" matches
  // "/data/tv" and "/data", not "/database"). A Windows FROM matches
  // without regard to letter case and to which of '\' and '/' separates;
  // mapped onto a TO that is not a Windows path, the rest of the path has
  // its backslashes turned into '/'.
  std::string apply(std::string path);

  // The rules, with how many paths each rewrote.
  const std::vector<PathRule>& rules() const { return rules_; }

 private:
  std::vector<PathRule> rules_;
};

}  // namespace orvel::migrate
