/*
 * Builds throwaway PostgreSQL clusters by running the server's own command-line programs through a
 * shell, and queries them through libpq. Constructing a Cluster goes from initdb through an
 * appended configuration to pg_ctl start; a failure on the way leaves its reason in error_ instead
 * of throwing. The running_ flag follows later stops and starts and tells the destructor whether a
 * server still needs stopping before the directory is removed. FilesLock keeps one session open
 * inside a transaction, so its table lock lasts until release, while importWaits polls pg_locks
 * over separate connections.
 */
#include "scratch_pg.hpp"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <iterator>

#include "proc_support.hpp"

namespace fs = std::filesystem;

namespace testscratch {
namespace {

// A variable that is set but empty counts as unset and yields the fallback.
std::string envOr(const char* name, const std::string& fallback = "") {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

std::string shellQuoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

bool available() {
  const std::string bin = envOr("ORVEL_PG_BIN");
  return !bin.empty() && ::access((bin + "/initdb").c_str(), X_OK) == 0 &&
         ::access((bin + "/pg_ctl").c_str(), X_OK) == 0;
}

Cluster::Cluster(ClusterOptions options) {
  if (!available()) {
    error_ = "ORVEL_PG_BIN names no server programs";
    return;
  }
  bin_ = envOr("ORVEL_PG_BIN");
  std::string pattern = (fs::temp_directory_path() / "orvel-scratch-pg-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    error_ = "mkdtemp failed";
    return;
  }
  // mkdtemp has written the chosen name into pattern. From here on the destructor removes the
  // directory, even when a later step fails.
  base_ = pattern;
  data_ = base_ + "/data";
  // The server refuses to run as root: as root the cluster belongs to postgres.
  if (::geteuid() == 0) {
    const passwd* pw = ::getpwnam("postgres");
    if (pw == nullptr || ::chown(base_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
      error_ = "no user postgres to own the cluster";
      return;
    }
    asOwner_ = "runuser -u postgres -- ";
  }
  // mkdtemp creates the directory with mode 0700; 0755 lets other accounts reach the socket inside
  // it.
  fs::permissions(base_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);

  const std::string auth = options.scramOverTcp ? "--auth-local=trust --auth-host=scram-sha-256" : "-A trust";
  std::string out = run(asOwner_ + bin_ + "/initdb --no-sync -D " + shellQuoted(data_) + " " + auth +
                        " -U postgres -E UTF8 --locale=C.UTF-8");
  if (!out.empty()) {
    error_ = "initdb: " + out;
    return;
  }
  port_ = testproc::freePort();
  {
    // Appended settings override earlier ones in the file, since the server takes the last value.
    // The inner block closes the stream, so everything is on disk before pg_ctl reads it.
    std::ofstream conf(data_ + "/postgresql.conf", std::ios::app);
    conf << "listen_addresses = '127.0.0.1'\n"
         << "port = " << port_ << "\n"
         << "unix_socket_directories = '" << base_ << "'\n"
         << "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n"
         << "max_connections = 50\nlog_min_messages = warning\n";
  }
  out = run(asOwner_ + bin_ + "/pg_ctl -D " + shellQuoted(data_) + " -l " + shellQuoted(base_ + "/server.log") +
            " -w -t 60 start");
  if (!out.empty()) {
    error_ = "pg_ctl start: " + out + serverLog();
    return;
  }
  running_ = true;
  ok_ = true;
}

Cluster::~Cluster() {
  // An immediate stop skips the shutdown checkpoint, which is harmless because the data is deleted
  // next.
  if (running_) run(asOwner_ + bin_ + "/pg_ctl -D " + shellQuoted(data_) + " -m immediate -w stop");
  if (!base_.empty()) {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(base_, ec);
  }
}

// Empty means exit status 0, and any output of a successful command is dropped. A failure starts
// with its status, such as "status 3: ", which awaitStopped matches on.
std::string Cluster::run(const std::string& command) const {
  testproc::Options opts;
  // Longer than the 60 seconds given to pg_ctl with -t, so pg_ctl can report its own timeout
  // first.
  opts.timeoutSeconds = 90;
  const auto o = testproc::run("/bin/sh", {"-c", command + " 2>&1"}, opts);
  if (o.status == 0) return "";
  return "status " + std::to_string(o.status) + ": " + o.out + o.err;
}

std::string Cluster::url(const std::string& user, const std::string& password, const std::string& dbname) const {
  std::string u = "postgres://" + user;
  if (!password.empty()) u += ":" + password;
  return u + "@127.0.0.1:" + std::to_string(port_) + "/" + dbname + "?sslmode=disable";
}

// libpq treats a host that begins with a slash as a socket directory, so base_ selects the Unix
// socket.
std::string Cluster::adminConninfo(const std::string& dbname) const {
  return "host=" + base_ + " port=" + std::to_string(port_) + " user=postgres dbname=" + dbname +
         " connect_timeout=5";
}

std::string Cluster::restart() {
  std::string out = run(asOwner_ + bin_ + "/pg_ctl -D " + shellQuoted(data_) + " -l " + shellQuoted(base_ + "/server.log") +
                        " -m fast -w -t 60 restart");
  running_ = out.empty();
  return out;
}

std::string Cluster::stop() {
  std::string out = run(asOwner_ + bin_ + "/pg_ctl -D " + shellQuoted(data_) + " -m fast -w -t 60 stop");
  // After a failed stop running_ stays true, so the destructor tries again with an immediate stop.
  if (out.empty()) running_ = false;
  return out;
}

std::string Cluster::start() {
  std::string out = run(asOwner_ + bin_ + "/pg_ctl -D " + shellQuoted(data_) + " -l " + shellQuoted(base_ + "/server.log") +
                        " -w -t 60 start");
  if (out.empty()) running_ = true;
  return out;
}

// running_ stays true here, as the server may still be up; awaitStopped clears it.
std::string Cluster::beginSmartShutdown() {
  return run(asOwner_ + bin_ + "/pg_ctl -D " + shellQuoted(data_) + " -m smart -W stop");
}

std::string Cluster::awaitStopped() {
  std::string out;
  // 600 rounds with a 100 ms pause make 60 seconds, plus the time the status commands take.
  for (int i = 0; i < 600; ++i) {
    // pg_ctl status: 0 while the server runs, 3 once it is down.
    out = run(asOwner_ + bin_ + "/pg_ctl -D " + shellQuoted(data_) + " status");
    if (out.starts_with("status 3:")) {
      running_ = false;
      return "";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "the server did not stop: " + out;
}

std::string Cluster::exec(const std::string& sql) const {
  PGconn* c = PQconnectdb(adminConninfo().c_str());
  std::string err;
  if (PQstatus(c) != CONNECTION_OK) {
    err = PQerrorMessage(c);
  } else {
    PGresult* r = PQexec(c, sql.c_str());
    const auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) err = PQresultErrorMessage(r);
    PQclear(r);
  }
  // Needed after a failed connection too, since PQconnectdb still allocates the object. The error
  // text was copied into err beforehand.
  PQfinish(c);
  return err;
}

std::optional<int64_t> tryCountAt(const std::string& conninfo, const std::string& sql) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  std::optional<int64_t> n;
  if (PQstatus(c) == CONNECTION_OK) {
    PGresult* r = PQexec(c, sql.c_str());
    // Anything but exactly one row with a non-null first column gives nullopt, so a count of 0
    // stays distinct from no answer.
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 && !PQgetisnull(r, 0, 0))
      n = std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10);
    PQclear(r);
  }
  PQfinish(c);
  return n;
}

std::string Cluster::serverLog() const {
  std::ifstream in(base_ + "/server.log");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A failed connection is not reported here but by take or takeAtFile.
FilesLock::FilesLock(const std::string& url) : url_(url), holder_(PQconnectdb(url.c_str())) {}

std::string FilesLock::take() {
  if (PQstatus(holder_) != CONNECTION_OK) return PQerrorMessage(holder_);
  // BEGIN leaves the transaction open after PQexec returns, which keeps the lock. ACCESS EXCLUSIVE
  // conflicts with every other mode, so even plain reads of media_files queue.
  PGresult* r = PQexec(holder_, "BEGIN; LOCK TABLE media_files IN ACCESS EXCLUSIVE MODE");
  std::string failure = PQresultStatus(r) == PGRES_COMMAND_OK ? "" : PQresultErrorMessage(r);
  PQclear(r);
  return failure;
}

std::string FilesLock::takeAtFile(const std::string& path) {
  if (PQstatus(holder_) != CONNECTION_OK) return PQerrorMessage(holder_);
  // importWaits looks for waiters on this table instead of media_files.
  held_ = "test_file_gate";
  char* literal = PQescapeLiteral(holder_, path.c_str(), path.size());
  if (!literal) return PQerrorMessage(holder_);
  // Only a row whose path matches asks for ACCESS SHARE on the gate table, so inserts of other
  // files pass. The statements go in one PQexec and thus one implicit transaction: if one fails,
  // none remains.
  const std::string sql =
      "CREATE TABLE test_file_gate (); "
      "CREATE FUNCTION test_file_gate() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.path = " +
      std::string(literal) +
      " THEN LOCK TABLE test_file_gate IN ACCESS SHARE MODE; END IF; RETURN NEW; END $$; "
      "CREATE TRIGGER test_file_gate BEFORE INSERT ON media_files FOR EACH ROW EXECUTE FUNCTION test_file_gate()";
  PQfreemem(literal);
  // The trigger is committed on its own: made inside the locking
  // transaction, it would hold media_files itself until the release.
  for (const char* step : {sql.c_str(), "BEGIN; LOCK TABLE test_file_gate IN ACCESS EXCLUSIVE MODE"}) {
    PGresult* r = PQexec(holder_, step);
    std::string failure = PQresultStatus(r) == PGRES_COMMAND_OK ? "" : PQresultErrorMessage(r);
    PQclear(r);
    if (!failure.empty()) return failure;
  }
  return "";
}

bool FilesLock::importWaits() const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    // Only ungranted requests count, so the holder's own lock is not mistaken for a waiter. If the
    // table does not exist, to_regclass gives null and the count is 0.
    auto n = tryCountAt(url_, "SELECT count(*) FROM pg_locks WHERE NOT granted AND locktype = 'relation'"
                              " AND database = (SELECT oid FROM pg_database WHERE datname = current_database())"
                              " AND relation = to_regclass('" + held_ + "')");
    if (n && *n > 0) return true;
    // Checked after the query, so at least one poll happens and a failed one is simply retried
    // until the deadline.
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool FilesLock::release() {
  // A second call does nothing and returns true, so the destructor can follow an explicit release.
  if (!holder_) return true;
  PGresult* r = PQexec(holder_, "COMMIT");
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  PQfinish(holder_);
  holder_ = nullptr;
  return ok;
}

}  // namespace testscratch
