// Paths of either kind, POSIX or Windows, as the source hosts wrote them:
// telling the kind and whether a path lies under a folder. Shared by the
// source reader (root folders) and the path mapping.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvel {

// A Windows path: a drive letter and a colon ("Z:", "Z:\Serien"), or a
// network path ("\\host\share").
bool isWindowsPath(std::string_view path);

// A path separator of a path of the given kind: "/", and "\" too on Windows.
inline bool isSeparator(char c, bool windows) { return c == '/' || (windows && c == '\\'); }

// A folder without its trailing separators ("Z:\" -> "Z:", "/" -> "").
std::string_view folderStem(std::string_view folder, bool windows);

// How much of path the folder covers when path lies under it: the folder's
// length without its trailing separators; npos when it does not. A path
// lies under a folder when it continues after it with a separator, or, if
// not strictlyBelow, when it is the folder itself. Both are paths of one
// kind: POSIX paths compare byte for byte with "/" as separator; Windows
// paths compare ASCII letters in either case, with "\" and "/" alike.
size_t folderPrefixLength(std::string_view path, std::string_view folder, bool strictlyBelow);

}  // namespace orvel
