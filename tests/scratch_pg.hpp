// A PostgreSQL cluster of a test's own, for tests that restart or stop the
// server, or that need password authentication: initialised into a
// temporary directory, started on a free port, stopped and removed when the
// object goes away. The shared test cluster (scripts/with-pg.sh) is never
// touched, so tests running beside these are not disturbed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct pg_conn;

namespace testscratch {

struct ClusterOptions {
  // Connections over TCP must authenticate with scram-sha-256; connections
  // over the cluster's Unix socket stay trusted (the admin path).
  bool scramOverTcp = false;
};

// The single integer of a one-value query on conninfo; nullopt when the
// server cannot be reached or the query fails (e.g. while it restarts).
std::optional<int64_t> tryCountAt(const std::string& conninfo, const std::string& sql);

class Cluster {
 public:
  explicit Cluster(ClusterOptions options = {});
  ~Cluster();
  Cluster(const Cluster&) = delete;
  Cluster& operator=(const Cluster&) = delete;

  // Whether the cluster runs; why not, otherwise.
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }

  // A URL over TCP to 127.0.0.1 (what the program under test uses).
  std::string url(const std::string& user = "postgres", const std::string& password = "",
                  const std::string& dbname = "postgres") const;
  // A keyword/value string over the Unix socket, trusted.
  std::string adminConninfo(const std::string& dbname = "postgres") const;

  // pg_ctl restart -m fast / stop -m fast, waiting for the outcome; the
  // command's output when it failed, empty on success.
  std::string restart();
  std::string stop();
  // pg_ctl start after a stop, waiting for the server to take connections.
  std::string start();
  // Begins a smart shutdown without waiting for it: while a session stays,
  // the server refuses every new connection as shutting down (57P03).
  std::string beginSmartShutdown();
  // Waits (up to a minute) for a shutdown under way to complete; "" once
  // the server is down.
  std::string awaitStopped();

  // Runs sql over the admin path; the error text, empty on success.
  std::string exec(const std::string& sql) const;
  // The single integer a query yields over the admin path, or nullopt when
  // the server does not answer (no test failure is recorded).
  std::optional<int64_t> tryCount(const std::string& sql) const { return tryCountAt(adminConninfo(), sql); }
  // The server's own log so far.
  std::string serverLog() const;

 private:
  std::string run(const std::string& command) const;

  std::string base_;
  std::string data_;
  std::string bin_;
  std::string asOwner_;  // command prefix that runs as the cluster's owner
  int port_ = 0;
  bool ok_ = false;
  bool running_ = false;
  std::string error_;
};

// Holds media_files (or, with takeAtFile, the statement that stores one
// file) locked from a session of its own, so that an import's file
// statement queues behind the lock until it is released.
class FilesLock {
 public:
  explicit FilesLock(const std::string& url);
  FilesLock(const FilesLock&) = delete;
  FilesLock& operator=(const FilesLock&) = delete;
  ~FilesLock() { release(); }

  // Empty once the lock is held; else what went wrong.
  std::string take();
  // Holds the import inside the statement that stores the file at `path`,
  // however fast the files before it go: a trigger made on media_files (the
  // target's schema must exist) has that row wait for a table this session
  // holds locked. Empty once the lock is held; else what went wrong.
  std::string takeAtFile(const std::string& path);
  // Whether a session of the import came to wait for the table held
  // locked within 10 s.
  bool importWaits() const;
  // Commits the locking transaction and closes its session: whether the
  // commit went through.
  bool release();

 private:
  std::string url_;
  pg_conn* holder_;
  std::string held_ = "media_files";  // the table held locked
};

// Whether a scratch cluster can be made here (the server's programs known).
bool available();

}  // namespace testscratch

// Skips the test when no scratch cluster can be made.
#define REQUIRE_SCRATCH_PG()                                                                  \
  do {                                                                                        \
    if (!testscratch::available()) GTEST_SKIP() << "no PostgreSQL server programs (ORVEL_PG_BIN)"; \
  } while (0)
