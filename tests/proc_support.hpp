// Runs a program and collects its exit status and both output streams.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testproc {

struct Outcome {
  int status = -1;  // exit status; 128+N when killed by signal N
  std::string out;
  std::string err;
};

struct Options {
  std::map<std::string, std::optional<std::string>> env;  // nullopt unsets a variable
  std::string cwd;                                        // empty: the current directory
  int timeoutSeconds = 300;                               // killed after this long
};

Outcome run(const std::string& program, const std::vector<std::string>& args, const Options& opts = {});

// The built migrate binary.
std::string migrateBinary();

// Non-empty lines of a text, without their time stamps ("INFO message k=v").
std::vector<std::string> logBodies(const std::string& stderrText);

}  // namespace testproc
