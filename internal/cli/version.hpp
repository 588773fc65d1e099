// The program's version: the project's version number, with where its git
// checkout stood when built from one ("0.1.0", "0.1.0-3-g1a2b3c4-dirty").
#pragma once

#include <string>
#include <string_view>

namespace orvel::cli {

// Defined in a source generated at build time (cmake/version.cmake) that
// the migrate program and the tests link, not the core library: a program
// that calls app::run links it too.
std::string_view programVersion();

// What -version prints: "migrate <version>" and a line break.
inline std::string versionLine() { return "migrate " + std::string(programVersion()) + "\n"; }

}  // namespace orvel::cli
