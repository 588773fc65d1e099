// The whole program against a real server: migrations, the report on
// stdout, the log on stderr, the exit statuses and the connect deadline.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "pg_support.hpp"
#include "proc_support.hpp"

namespace fs = std::filesystem;

namespace {

using testproc::kZeroReport;

using testproc::noEnvURL;

// A TCP listener that accepts connections and never answers.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_;
};

}  // namespace

TEST(Driver, FreshTargetThenSecondRun) {
  REQUIRE_PG();
  testpg::TestDatabase t;
  auto first = testproc::run(testproc::migrateBinary(), {"-database-url", t.url()}, noEnvURL());
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, kZeroReport);
  const std::vector<std::string> expected = {
      "INFO starting ORVEL arr data migration tool",
      "INFO created schema_migrations table",
      "INFO applied migration file=001_init.sql",
      "INFO applied migration file=002_quality_upgrade_fix.sql",
      "INFO applied migration file=003_download_clients.sql",
      "INFO applied migration file=004_naming_templates.sql",
      "INFO applied migration file=005_metadata_cache.sql",
      "INFO applied migration file=006_queue_download_id.sql",
      "INFO applied migration file=007_users_requests.sql",
      "INFO starting arr data migration",
      "WARN no source given: nothing is imported, only the target's schema was brought up to date",
      "INFO migration complete series=0 movies=0 albums=0 books=0 files=0 errors=0",
  };
  EXPECT_EQ(testproc::logBodies(first.err), expected);
  EXPECT_EQ(t.scalar("SELECT string_agg(version, ',' ORDER BY version) FROM schema_migrations"),
            "001_init.sql,002_quality_upgrade_fix.sql,003_download_clients.sql,004_naming_templates.sql,"
            "005_metadata_cache.sql,006_queue_download_id.sql,007_users_requests.sql");

  // Everything is applied: the second run applies and logs nothing of it,
  // and no server notice reaches stderr.
  auto second = testproc::run(testproc::migrateBinary(), {"-database-url", t.url()}, noEnvURL());
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, kZeroReport);
  EXPECT_EQ(testproc::logBodies(second.err),
            (std::vector<std::string>{"INFO starting ORVEL arr data migration tool", "INFO starting arr data migration",
                                      "WARN no source given: nothing is imported, only the target's schema was brought "
                                      "up to date",
                                      "INFO migration complete series=0 movies=0 albums=0 books=0 files=0 errors=0"}));
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM schema_migrations"), 7);
}

TEST(Driver, RunsFromAnotherDirectoryWithoutTheSourceTree) {
  REQUIRE_PG();
  testpg::TestDatabase t;
  fs::path dir = fs::temp_directory_path() / ("orvel-install-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::copy_file(testproc::migrateBinary(), dir / "migrate", fs::copy_options::overwrite_existing);
  testproc::Options o = noEnvURL();
  o.cwd = dir.string();
  auto r = testproc::run((dir / "migrate").string(), {"-database-url", t.url()}, o);
  fs::remove_all(dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kZeroReport);
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM schema_migrations"), 7);
}

TEST(Driver, ConnectionStringPrecedence) {
  REQUIRE_PG();
  testpg::TestDatabase t;
  const std::string refused = "postgres://nobody@127.0.0.1:1/none?sslmode=disable";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::optional<std::string> env;
    int status;
  };
  const Case cases[] = {
      {"environment used", {}, t.url(), 0},
      {"option wins over environment", {"-database-url", refused}, t.url(), 1},
      {"option wins, environment bad", {"-database-url", t.url()}, refused, 0},
      {"empty option falls back to environment", {"-database-url", ""}, t.url(), 0},
      {"empty option, env set but empty: default", {"-database-url="}, std::string(""), 1},
  };
  for (const auto& c : cases) {
    testproc::Options o;
    o.env["DATABASE_URL"] = c.env;
    // The default names port 5432 on localhost, where no test server listens.
    o.env["PGCONNECT_TIMEOUT"] = "5";
    auto r = testproc::run(testproc::migrateBinary(), c.args, o);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    if (c.status == 1) {
      EXPECT_EQ(r.out, "") << c.name;
    }
  }
  // The default connection string is the build's own: user orvel, port 5432.
  testproc::Options o = noEnvURL();
  auto r = testproc::run(testproc::migrateBinary(), {}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ERROR failed to connect to database error="), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("5432"), std::string::npos) << r.err;
}

TEST(Driver, UnreachableAndSilentServers) {
  {
    auto r = testproc::run(testproc::migrateBinary(), {"-database-url", "postgres://u:S3cretPw@127.0.0.1:1/x?sslmode=disable"},
                           noEnvURL());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    auto lines = testproc::logBodies(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_EQ(lines[0], "INFO starting ORVEL arr data migration tool");
    EXPECT_TRUE(lines[1].starts_with("ERROR failed to connect to database error=\"ping database: ")) << lines[1];
    EXPECT_EQ(r.err.find("S3cretPw"), std::string::npos);
  }
  {
    // Accepts the connection and never answers: New gives up at its own
    // 10-second deadline, well before the driver's 30 seconds.
    SilentServer silent;
    testproc::Options o = noEnvURL();
    o.timeoutSeconds = 25;
    auto start = std::chrono::steady_clock::now();
    auto r = testproc::run(testproc::migrateBinary(),
                           {"-database-url", "postgres://u@127.0.0.1:" + std::to_string(silent.port()) + "/x?sslmode=disable"}, o);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("ping database: failed to connect: context deadline exceeded"), std::string::npos) << r.err;
    EXPECT_GE(took, std::chrono::seconds(9));
    EXPECT_LT(took, std::chrono::seconds(20));
  }
}

TEST(Driver, PasswordNeverShown) {
  const std::string secret = "Pw0rdXyz";
  const std::vector<std::string> urls = {
      "postgres://user:" + secret + "@127.0.0.1:notaport/db",
      "postgres://user:" + secret + "@127.0.0.1:1/db?bogus_param=1",
      "host=127.0.0.1 port=1 password=" + secret,
      "host=127.0.0.1 password=" + secret + " port=abc",
      "host=127.0.0.1 " + secret,
      "postgres://user:" + secret + "@127.0.0.1:1/db?sslmode=disable",
  };
  for (const auto& u : urls) {
    auto r = testproc::run(testproc::migrateBinary(), {"-database-url", u}, noEnvURL());
    EXPECT_EQ(r.status, 1) << u;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("failed to connect to database"), std::string::npos) << r.err;
  }
}
