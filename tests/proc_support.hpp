// Runs a program and collects its exit status and both output streams.
#pragma once

#include <functional>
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

// What the program's standard output or error is: a pipe that is read, a
// closed descriptor, a pipe whose reading end is already closed, or
// /dev/full (every write fails with ENOSPC).
enum class Stream { Capture, Closed, NoReader, Full };

struct Options {
  std::map<std::string, std::optional<std::string>> env;  // nullopt unsets a variable
  std::string cwd;                                        // empty: the current directory
  int timeoutSeconds = 300;                               // killed after this long
  Stream out = Stream::Capture;
  Stream err = Stream::Capture;
  std::function<void(int pid)> onStart;  // called with the child's pid once it runs
  unsigned long addressSpaceBytes = 0;   // the child's RLIMIT_AS; 0 leaves it as it is
  unsigned long openFiles = 0;           // the child's RLIMIT_NOFILE; 0 leaves it as it is
};

Outcome run(const std::string& program, const std::vector<std::string>& args, const Options& opts = {});

// Options for a run that takes its target from its arguments alone:
// DATABASE_URL unset.
Options noEnvURL();
// Options for a run that takes `url` from DATABASE_URL, killed after a minute.
Options withEnvURL(const std::string& url);

// A directory of its own under the system's temporary directory, removed
// with everything in it when the object goes away.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "migrate-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }  // empty when it could not be made
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The full path of a program found on PATH, or empty.
std::string findProgram(const std::string& name);

// The built migrate binary.
std::string migrateBinary();

// The report of a run that imported nothing.
inline const std::string kZeroReport =
    "\nMigration Report:\n"
    "  Indexers:     0 imported, 0 skipped\n"
    "  Series:       0 imported, 0 deduplicated\n"
    "  Movies:       0 imported, 0 deduplicated\n"
    "  Albums:       0 imported, 0 deduplicated\n"
    "  Books:        0 imported, 0 deduplicated\n"
    "  Files:        0 imported\n"
    "  Profiles:     0 imported\n"
    "  Root Folders: 0 imported\n"
    "  Tags:         0 imported\n"
    "  Blocklist:    0 imported\n"
    "  Errors:       0\n\n";

// Non-empty lines of a text, without their time stamps ("INFO message k=v").
std::vector<std::string> logBodies(const std::string& stderrText);
// Of those, the ERROR lines.
std::vector<std::string> errorBodies(const std::string& stderrText);

// A TCP port on 127.0.0.1 that nobody listens on right now (the kernel's
// pick for port 0); 0 when none could be had.
int freePort();

}  // namespace testproc
