#include "util/paths.hpp"

namespace orvel {
namespace {

char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool isWindowsPath(std::string_view path) {
  const bool drive = path.size() >= 2 && lowerASCII(path[0]) >= 'a' && lowerASCII(path[0]) <= 'z' && path[1] == ':';
  return drive || path.starts_with("\\\\");
}

std::string_view folderStem(std::string_view folder, bool windows) {
  while (!folder.empty() && isSeparator(folder.back(), windows)) folder.remove_suffix(1);
  return folder;
}

size_t folderPrefixLength(std::string_view path, std::string_view folder, bool strictlyBelow) {
  const bool windows = isWindowsPath(path);
  if (folder.empty() || isWindowsPath(folder) != windows) return std::string_view::npos;
  const std::string_view base = folderStem(folder, windows);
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

}  // namespace orvel
