// The run through Debian's pgbouncer, started here as the tests start
// PostgreSQL: in transaction mode it is refused before anything is written
// (a transaction pooler hands a session's statements to other server
// sessions: the run's prepared statements would be missing there, and a
// session-level lock would let a second run in); in session mode the import
// goes through and the run lock keeps a second run out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "migrate_support.hpp"
#include "pg_support.hpp"
#include "proc_support.hpp"
#include "scratch_pg.hpp"
#include "sqlite_fixture.hpp"

namespace {

namespace fs = std::filesystem;
constexpr const char* kPgbouncer = "/usr/sbin/pgbouncer";

// pgbouncer in front of the test server, in the given pool mode, stopped
// and removed when it goes away.
class Pooler {
 public:
  explicit Pooler(const std::string& mode) {
    char tmpl[] = "/tmp/orvel-pgbouncer.XXXXXX";
    if (!::mkdtemp(tmpl)) {
      error_ = "no temporary directory";
      return;
    }
    dir_ = tmpl;
    const std::string server = testpg::serverURL();  // postgres://postgres@127.0.0.1:PORT/...
    const auto colon = server.rfind(':'), slash = server.find('/', colon);
    const std::string pgPort = server.substr(colon + 1, slash - colon - 1);
    port_ = testproc::freePort();
    std::ofstream(dir_ + "/users.txt") << "\"postgres\" \"\"\n";
    std::ofstream(dir_ + "/pgbouncer.ini")
        << "[databases]\n* = host=127.0.0.1 port=" << pgPort << "\n"
        << "[pgbouncer]\nlisten_addr = 127.0.0.1\nlisten_port = " << port_ << "\nunix_socket_dir =\n"
        << "auth_type = trust\nauth_file = " << dir_ << "/users.txt\npool_mode = " << mode << "\n"
        << "max_client_conn = 200\ndefault_pool_size = 40\nlogfile = " << dir_ << "/pgbouncer.log\n"
        << "pidfile = " << dir_ << "/pgbouncer.pid\nignore_startup_parameters = extra_float_digits,options\n";
    std::vector<std::string> args = {"-d", dir_ + "/pgbouncer.ini"};
    // It refuses to run as root: as root it runs as the server's user.
    if (::geteuid() == 0) {
      fs::permissions(dir_, fs::perms::all);
      args.insert(args.begin(), {"-u", "postgres"});
    }
    const auto o = testproc::run(kPgbouncer, args);
    if (o.status != 0) {
      error_ = "pgbouncer did not start: " + o.err;
      return;
    }
    for (int i = 0; i < 200; ++i) {
      if (testscratch::tryCountAt(conninfo(), "SELECT 1")) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    error_ = "pgbouncer does not answer";
  }
  ~Pooler() {
    std::ifstream pid(dir_ + "/pgbouncer.pid");
    int p = 0;
    if (pid >> p && p > 0) ::kill(p, SIGTERM);
    for (int i = 0; i < 100 && p > 0 && ::kill(p, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  const std::string& error() const { return error_; }
  std::string url(const std::string& db) const {
    return "postgres://postgres@127.0.0.1:" + std::to_string(port_) + "/" + db + "?sslmode=disable";
  }
  std::string conninfo(const std::string& db = "postgres") const {
    return "host=127.0.0.1 port=" + std::to_string(port_) + " user=postgres dbname=" + db;
  }

 private:
  std::string dir_;
  int port_ = 0;
  std::string error_;
};

TEST(Pooler, TransactionModeIsRefusedSessionModeImportsAndKeepsASecondRunOut) {
  REQUIRE_PG();
  if (!fs::exists(kPgbouncer)) GTEST_SKIP() << "no pgbouncer (run scripts/deps.sh)";
  testsqlite::SqliteFixture files;
  const auto lib = testmig::generateLibrary(files.dir() + "/lib", "real");
  ASSERT_TRUE(lib.has_value()) << lib.error();
  const std::vector<std::string> sources = {"-sonarr", lib->Sonarr, "-sonarr-anime", lib->SonarrAnime,
                                            "-radarr", lib->Radarr, "-lidarr", lib->Lidarr, "-readarr", lib->Readarr};
  testproc::Options opts;
  opts.env["DATABASE_URL"] = std::nullopt;
  opts.timeoutSeconds = 180;

  {
    // Its prepared statements and its lock would not hold: refused before
    // anything is written.
    Pooler pooler("transaction");
    ASSERT_EQ(pooler.error(), "");
    testpg::TestDatabase t;
    std::vector<std::string> a = {"-database-url", pooler.url(t.name())};
    a.insert(a.end(), sources.begin(), sources.end());
    const auto o = testproc::run(testproc::migrateBinary(), a, opts);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.out, "");
    const auto log = testproc::logBodies(o.err);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "ERROR failed to lock the target database error=\"the target is reached through a pooler in "
                          "transaction mode (one session's statements ran in different server sessions): connect to "
                          "PostgreSQL directly or through a session-mode pool\"");
    EXPECT_EQ(t.count("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), 0);
  }

  testpg::TestDatabase clean;
  std::vector<std::string> args = {"-database-url", clean.url()};
  args.insert(args.end(), sources.begin(), sources.end());
  ASSERT_EQ(testproc::run(testproc::migrateBinary(), args, opts).status, 0);
  const int64_t wantFiles = clean.count("SELECT count(*) FROM media_files");

  Pooler pooler("session");
  ASSERT_EQ(pooler.error(), "");
  testpg::TestDatabase t;
  std::vector<std::string> a = {"-database-url", pooler.url(t.name())};
  a.insert(a.end(), sources.begin(), sources.end());
  // The first run holds the lock; a second one started while the first
  // imports ends at once. The first is held at its first file statement
  // (the schema is made beforehand, the files table then locked), so the
  // second surely starts while it imports, however quick the import.
  ASSERT_EQ(testproc::run(testproc::migrateBinary(), {"-database-url", pooler.url(t.name())}, opts).status, 0);
  testscratch::FilesLock held(t.url());
  ASSERT_EQ(held.take(), "");
  testproc::Outcome first;
  std::thread runner([&] { first = testproc::run(testproc::migrateBinary(), a, opts); });
  const bool waits = held.importWaits();
  const auto second = testproc::run(testproc::migrateBinary(), a, opts);
  EXPECT_TRUE(held.release());
  runner.join();
  EXPECT_TRUE(waits) << "the first run never came to wait for the files table";
  EXPECT_EQ(first.status, 0) << first.err.substr(0, 3000);
  EXPECT_NE(first.out.find("  Errors:       0\n"), std::string::npos) << first.err.substr(0, 3000);
  EXPECT_EQ(second.status, 1) << second.err.substr(0, 3000);
  EXPECT_NE(second.err.find("another migrate run holds the target database"), std::string::npos) << second.err;
  EXPECT_EQ(t.count("SELECT count(*) FROM media_files"), wantFiles);
}

}  // namespace
