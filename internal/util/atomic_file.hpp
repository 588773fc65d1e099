// A file replaced whole or not at all: written to a temporary file in the
// same directory, flushed to disk, then renamed over the path.
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace orvel {

// Readers of path see the old content or the new one, never a part. On
// failure the temporary file is removed and path is left as it was.
Status writeFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace orvel
