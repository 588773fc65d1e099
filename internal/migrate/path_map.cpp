#include "migrate/path_map.hpp"

namespace orvel::migrate {
namespace {

bool isSeparator(char c, bool windows) { return c == '/' || (windows && c == '\\'); }

char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// FROM without its trailing separators ("Z:\" -> "Z:", "/" -> "").
std::string_view stem(std::string_view from, bool windows) {
  while (!from.empty() && isSeparator(from.back(), windows)) from.remove_suffix(1);
  return from;
}

}  // namespace

bool isWindowsPath(std::string_view path) {
  const bool drive = path.size() >= 2 && lowerASCII(path[0]) >= 'a' && lowerASCII(path[0]) <= 'z' && path[1] == ':';
  return drive || path.starts_with("\\\\");
}

size_t folderPrefixLength(std::string_view path, std::string_view folder, bool strictlyBelow) {
  const bool windows = isWindowsPath(path);
  if (folder.empty() || isWindowsPath(folder) != windows) return std::string_view::npos;
  const std::string_view base = stem(folder, windows);
  if (path.size() < base.size()) return std::string_view::npos;
  for (size_t i = 0; i < base.size(); ++i) {
    const char a = path[i], b = base[i];
    const bool same = windows ? lowerASCII(a) == lowerASCII(b) || (isSeparator(a, true) && isSeparator(b, true)) : a == b;
    if (!same) return std::string_view::npos;
  }
  if (path.size() == base.size()) return strictlyBelow || base.empty() ? std::string_view::npos : base.size();
  if (!isSeparator(path[base.size()], windows)) return std::string_view::npos;
  // Strictly below: a separator and at least one more byte.
  if (strictlyBelow && path.size() <= base.size() + 1) return std::string_view::npos;
  return base.size();
}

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
    if (r.from == rule.from) {
      r.to = std::move(rule.to);
      return;
    }
  }
  rules_.push_back(std::move(rule));
}

std::string PathMapper::apply(const std::string& path) {
  PathRule* best = nullptr;
  size_t bestLength = 0;
  for (PathRule& r : rules_) {
    const size_t n = folderPrefixLength(path, r.from, false);
    if (n == std::string_view::npos) continue;
    if (!best || n > bestLength) {
      best = &r;
      bestLength = n;
    }
  }
  if (!best) return path;
  ++best->matched;
  const bool toWindows = isWindowsPath(best->to);
  std::string rest = path.substr(bestLength);
  if (isWindowsPath(best->from) && !toWindows) {
    for (char& c : rest)
      if (c == '\\') c = '/';
  }
  // TO and the rest meet at one separator.
  std::string_view to = best->to;
  if (!rest.empty()) to = stem(to, toWindows);
  return std::string(to) + rest;
}

}  // namespace orvel::migrate
