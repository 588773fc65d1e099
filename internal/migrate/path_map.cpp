/*
 * Rewrites paths by a list of FROM/TO rules. Option strings are parsed one by one and go through
 * add, which keeps one rule per exact FROM. apply then picks the longest match, counts it on that
 * rule and rebuilds the path, so each match changes what rules() shows.
 */
#include "migrate/path_map.hpp"

namespace orvel::migrate {
Result<PathRule> PathMapper::ParseRule(std::string_view text) {
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos) return fail("path mapping " + std::string(text) + ": want FROM=TO");
  PathRule rule{std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
  if (rule.from.empty() || rule.to.empty())
    return fail("path mapping " + std::string(text) + ": FROM and TO must not be empty");
  return rule;
}

Result<PathMapper> PathMapper::FromOptions(const std::vector<std::string>& values) {
  PathMapper m;
  for (const std::string& s : values) {
    auto rule = ParseRule(s);
    if (!rule) return std::unexpected(rule.error());
    m.add(std::move(*rule));
  }
  return m;
}

void PathMapper::add(PathRule rule) {
  // The same FROM given again: the later TO counts.
  for (PathRule& r : rules_) {
    // Compared byte for byte, so C:\tv and c:\TV stay two rules; a replaced rule keeps its
    // position and count.
    if (r.from == rule.from) {
      r.to = std::move(rule.to);
      return;
    }
  }
  rules_.push_back(std::move(rule));
}

std::string PathMapper::apply(std::string path) {
  PathRule* best = nullptr;
  size_t bestLength = 0;
  for (PathRule& r : rules_) {
    const size_t n = folderPrefixLength(path, r.from, false);
    if (n == std::string_view::npos) continue;
    // Strictly longer, so of two equal matches the earlier rule wins.
    if (!best || n > bestLength) {
      best = &r;
      bestLength = n;
    }
  }
  if (!best) return path;
  ++best->matched;
  const bool toWindows = isWindowsPath(best->to);
  std::string rest = path.substr(bestLength);
  // With a non-Windows FROM, a backslash may belong to a file name and stays.
  if (isWindowsPath(best->from) && !toWindows) {
    for (char& c : rest)
      if (c == '\\') c = '/';
  }
  // TO and the rest meet at one separator.
  std::string_view to = best->to;
  if (!rest.empty()) to = folderStem(to, toWindows);
  return std::string(to) + rest;
}

}  // namespace orvel::migrate
