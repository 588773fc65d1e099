// Writing an output file named on the command line. A regular file is
// replaced whole or not at all: written to a temporary file in the same
// directory, flushed to disk, then renamed over the path. A link is
// followed, and the file it leads to is the one replaced. A FIFO, a device
// or one of the process's own descriptors (/dev/stdout, /dev/fd/N) is
// written in place.
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace orvel {

// Readers of path see the old content or the new one, never a part. On
// failure the temporary file is removed and path is left as it was.
Status writeFileAtomically(const std::string& path, std::string_view bytes);

// Where writeOutputFile puts its bytes.
struct OutputTarget {
  enum Kind {
    Replace,     // a regular file, or none yet: `path` replaced whole
    InPlace,     // a FIFO, a device, a socket's path: `path` opened and written
    Descriptor,  // one of the process's own descriptors, `fd`, written as it is
    Directory,   // never written
  } kind = Replace;
  std::string path;  // links followed
  int fd = -1;
};

// What path leads to, its links followed; fails on a loop of links.
Result<OutputTarget> resolveOutput(const std::string& path);

// The reason path can never be written as a file ("" when it can be): a
// path that leads to a directory, or ends with "/".
std::string refusedOutput(const std::string& path);

// Writes bytes to what path leads to (see resolveOutput): a regular file
// atomically; anything else in place, where a short or failed write is an
// error. A directory is refused.
Status writeOutputFile(const std::string& path, std::string_view bytes);

}  // namespace orvel
