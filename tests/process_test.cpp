// The process among its surroundings: arguments an operator gets wrong,
// standard streams that are closed, full or without a reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "pg_support.hpp"
#include "proc_support.hpp"

namespace fs = std::filesystem;

namespace {

using testproc::kZeroReport;

// Nothing listens on port 1: a run that got as far as connecting fails there.
const std::string kRefusedURL = "postgres://nobody@127.0.0.1:1/none?sslmode=disable";

class ScratchDir {
 public:
  ScratchDir() : dir_(fs::temp_directory_path() / ("orvel-proc-" + std::to_string(getpid()))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "sub");
  }
  ~ScratchDir() { fs::remove_all(dir_); }
  std::string file(const std::string& name) const {
    std::ofstream(dir_ / name) << "x";
    return (dir_ / name).string();
  }
  const fs::path& path() const { return dir_; }

 private:
  fs::path dir_;
};

}  // namespace

TEST(Process, LeftoverArgumentsAreRefusedBeforeAnythingRuns) {
  struct Case {
    std::vector<std::string> args;
    std::string named;  // the argument the message names
  };
  const Case cases[] = {
      {{"-sonarr", "/data/my", "series.db", "-radarr", "/data/radarr.db"}, "\"series.db\""},
      {{"sonarr", "/data/sonarr.db"}, "\"sonarr\""},
      {{"-radarr", "/r.db", "--", "-sonarr", "/s.db"}, "\"-sonarr\""},
  };
  for (const auto& c : cases) {
    auto r = testproc::run(testproc::migrateBinary(), c.args, testproc::withEnvURL(kRefusedURL));
    EXPECT_EQ(r.status, 2) << c.named << "\n" << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("argument not expected after the options: " + c.named)) << r.err;
    EXPECT_NE(r.err.find("Usage of "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  -sonarr string\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("INFO"), std::string::npos) << "nothing runs:\n" << r.err;
  }
}

TEST(Process, SameFileForTwoSourcesIsRefusedBeforeConnecting) {
  ScratchDir d;
  const std::string db = d.file("sonarr.db");
  fs::create_symlink(db, d.path() / "link.db");
  const std::string other = d.file("radarr.db");
  d.file("sub/nzbdrone.db");
  struct Case {
    std::vector<std::string> args;
    std::string names;  // the two options the message names; empty when accepted
  };
  const Case cases[] = {
      {{"-sonarr", db, "-sonarr-anime", db}, "-sonarr and -sonarr-anime name the same file"},
      {{"-sonarr", db, "-radarr", (d.path() / "link.db").string()}, "-sonarr and -radarr name the same file"},
      {{"-lidarr", (d.path() / "sub" / ".." / "sonarr.db").string(), "-readarr", db},
       "-lidarr and -readarr name the same file"},
      {{"-prowlarr", (d.path() / "gone.db").string(), "-radarr", (d.path() / "sub/../gone.db").string()},
       "-radarr and -prowlarr name the same file"},
      {{"-sonarr", db, "-radarr", other}, ""},
      // A data folder names its <app>.db; a PostgreSQL database is named
      // by its server and name, however the URL spells them.
      {{"-sonarr", d.path().string(), "-sonarr-anime", db}, "-sonarr and -sonarr-anime name the same file"},
      {{"-radarr", d.path().string(), "-radarr-anime", other}, "-radarr and -radarr-anime name the same file"},
      {{"-sonarr", d.path().string(), "-lidarr", d.path().string()}, ""},
      {{"-sonarr", (d.path() / "sub").string(), "-sonarr-anime", (d.path() / "sub" / "nzbdrone.db").string()},
       "-sonarr and -sonarr-anime name the same file"},
      {{"-sonarr", "postgres://alice:s3cr3t@localhost:5999/tv", "-sonarr-anime", "postgresql://127.0.0.1:5999/tv"},
       "-sonarr and -sonarr-anime name the same database (postgresql://127.0.0.1:5999/tv)"},
      {{"-sonarr", (d.path() / "pg").string(), "-sonarr-anime", "postgres://bob@[::1]:5999/tv?sslmode=disable"},
       "-sonarr and -sonarr-anime name the same database (postgres://[::1]:5999/tv?sslmode=disable)"},
      {{"-sonarr", "host=localhost port=5999 user=alice password=s3cr3t dbname=tv", "-sonarr-anime",
        "postgresql://127.0.0.1:5999/tv"},
       "-sonarr and -sonarr-anime name the same database (postgresql://127.0.0.1:5999/tv)"},
      {{"-sonarr", "postgres://localhost:5999/tv", "-sonarr-anime", "postgres://localhost:5999/anime"}, ""},
      {{"-sonarr", "postgres://db.example:5999/tv", "-sonarr-anime", "postgres://db.example:6000/tv"}, ""},
  };
  fs::create_directories(d.path() / "pg");
  std::ofstream(d.path() / "pg" / "config.xml")
      << "<Config><PostgresHost>/run/postgresql</PostgresHost><PostgresPort>5999</PostgresPort>"
         "<PostgresPassword>s3cr3t</PostgresPassword><PostgresMainDb>tv</PostgresMainDb></Config>";
  for (const auto& c : cases) {
    auto r = testproc::run(testproc::migrateBinary(), c.args, testproc::withEnvURL(kRefusedURL));
    EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("alice"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    if (c.names.empty()) {
      // Two files: the run goes on to connect, and fails there.
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("ERROR failed to connect to database"), std::string::npos) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 2) << c.names << "\n" << r.err;
    EXPECT_TRUE(r.err.starts_with(c.names)) << r.err;
    EXPECT_NE(r.err.find("Usage of "), std::string::npos);
    EXPECT_EQ(r.err.find("INFO"), std::string::npos) << "nothing runs:\n" << r.err;
  }
}

TEST(Process, SourceThatIsTheTargetIsRefusedBeforeConnecting) {
  ScratchDir d;
  fs::create_directories(d.path() / "folder");
  std::ofstream(d.path() / "folder" / "config.xml")
      << "<Config><PostgresHost>localhost</PostgresHost><PostgresPort>1</PostgresPort><PostgresUser>alice</PostgresUser>"
         "<PostgresPassword>s3cr3t</PostgresPassword><PostgresMainDb>none</PostgresMainDb></Config>";
  struct Case {
    std::vector<std::string> args;
    std::string refused;  // the start of the message; empty when the run goes on
  };
  const Case cases[] = {
      {{"-sonarr", "postgres://alice:s3cr3t@127.0.0.1:1/none"},
       "-sonarr names the target database itself (postgres://127.0.0.1:1/none)"},
      {{"-prowlarr", "postgresql://localhost:1/none?user=alice&password=s3cr3t"},
       "-prowlarr names the target database itself (postgresql://localhost:1/none)"},
      {{"-lidarr", "host=127.0.0.1 port=1 user=alice password=s3cr3t dbname=none"},
       "-lidarr names the target database itself (dbname=none host=127.0.0.1 port=1)"},
      {{"-radarr-anime", (d.path() / "folder").string()},
       "-radarr-anime names the target database itself (" + (d.path() / "folder").string() + ")"},
      {{"-database-url", "host=127.0.0.1 port=1 dbname=elsewhere", "-sonarr", "postgres://alice:s3cr3t@127.0.0.1:1/none"},
       ""},
      {{"-sonarr", "postgres://alice:s3cr3t@127.0.0.1:1/other"}, ""},
  };
  for (const auto& c : cases) {
    auto r = testproc::run(testproc::migrateBinary(), c.args, testproc::withEnvURL(kRefusedURL));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("alice"), std::string::npos) << r.err;
    if (c.refused.empty()) {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("ERROR failed to connect to database"), std::string::npos) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 2) << c.refused << "\n" << r.err;
    EXPECT_TRUE(r.err.starts_with(c.refused + ": the import writes there, a source is only ever read\n")) << r.err;
    EXPECT_EQ(r.err.find("INFO"), std::string::npos) << "nothing runs:\n" << r.err;
  }
}

TEST(Process, ClosedStandardStreamsNeverCarryTheConnection) {
  REQUIRE_PG();
  using S = testproc::Stream;
  struct Case {
    std::string name;
    S out, err;
  };
  const Case cases[] = {
      {"stderr closed", S::Capture, S::Closed},
      {"stdout closed", S::Closed, S::Capture},
      {"both closed", S::Closed, S::Closed},
  };
  for (const auto& c : cases) {
    testpg::TestDatabase t;
    testproc::Options o = testproc::withEnvURL(t.url());
    o.out = c.out;
    o.err = c.err;
    auto r = testproc::run(testproc::migrateBinary(), {}, o);
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM schema_migrations"), 7) << c.name;
    if (c.out == S::Capture) {
      EXPECT_EQ(r.out, kZeroReport) << c.name;
    }
    if (c.err == S::Capture) {
      EXPECT_NE(r.err.find("INFO migration complete"), std::string::npos) << c.name << "\n" << r.err;
      EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << c.name << "\n" << r.err;
    }
  }
}

TEST(Process, LogWithoutReaderNeverEndsTheRun) {
  REQUIRE_PG();
  testpg::TestDatabase t;
  testproc::Options o = testproc::withEnvURL(t.url());
  o.err = testproc::Stream::NoReader;  // migrate ... 2>&1 | head, after head left
  auto r = testproc::run(testproc::migrateBinary(), {}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kZeroReport);
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM schema_migrations"), 7);
}

TEST(Process, ReportThatCannotBeWrittenFailsTheRun) {
  REQUIRE_PG();
  using S = testproc::Stream;
  struct Case {
    std::string name;
    S out;
    std::string cause;
  };
  const Case cases[] = {
      {"stdout full", S::Full, "write standard output: No space left on device"},
      {"stdout without reader", S::NoReader, "write standard output: Broken pipe"},
  };
  for (const auto& c : cases) {
    testpg::TestDatabase t;
    testproc::Options o = testproc::withEnvURL(t.url());
    o.out = c.out;
    auto r = testproc::run(testproc::migrateBinary(), {}, o);
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.err;
    auto lines = testproc::logBodies(r.err);
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_EQ(lines.back(), "ERROR failed to write the report error=\"" + c.cause + "\"") << c.name;
  }
}

TEST(Process, MigrationRecordedByANewerReleaseIsRefusedBeforeAnythingIsWritten) {
  REQUIRE_PG();
  testpg::TestDatabase t;
  auto first = testproc::run(testproc::migrateBinary(), {}, testproc::withEnvURL(t.url()));
  ASSERT_EQ(first.status, 0) << first.err;
  t.query("INSERT INTO schema_migrations (version) VALUES ('008_from_the_future.sql'), ('009_later.sql')");
  auto r = testproc::run(testproc::migrateBinary(), {}, testproc::withEnvURL(t.url()));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(testproc::logBodies(r.err),
            (std::vector<std::string>{
                "INFO starting ORVEL arr data migration tool",
                "ERROR failed to run migrations error=\"the target's schema was migrated by a newer release of the media "
                "manager: schema_migrations records 008_from_the_future.sql, 009_later.sql, which this release does not "
                "carry; use a release of this tool that knows them\""}));
}
