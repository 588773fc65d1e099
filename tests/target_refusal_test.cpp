// A target that refuses every write (read-only, its disk full, a role that
// may not write a table the import writes) stops the run at once with one
// ERROR that says what to do and status 1, instead of failing row by row;
// what the report counts is what the target holds.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "migrate_support.hpp"
#include "pg_support.hpp"
#include "proc_support.hpp"
#include "sqlite_fixture.hpp"

namespace {

namespace fs = std::filesystem;

testproc::Outcome runProgram(const std::vector<std::string>& args) {
  testproc::Options opts;
  opts.env["DATABASE_URL"] = std::nullopt;
  opts.timeoutSeconds = 120;
  return testproc::run(testproc::migrateBinary(), args, opts);
}

// The first number on the report line "  <label>:".
int64_t reported(const std::string& out, const std::string& label) {
  // Takes 3 from "  Movies:       3 imported, 2 deduplicated". A missing label or a line without
  // digits gives -1, which no row count can equal.
  static const std::regex number("[0-9]+");
  const auto at = out.find("  " + label + ":");
  if (at == std::string::npos) return -1;
  // Cutting at the line's end keeps a number on the next line from being taken. On a last line
  // without a newline, substr stops at the end of the text.
  const std::string line = out.substr(at, out.find('\n', at) - at);
  std::smatch m;
  return std::regex_search(line, m, number) ? std::stoll(m.str()) : -1;
}

// What the report counts is what the target holds.
void expectCountedIsStored(testpg::TestDatabase& t, const std::string& out) {
  // The queries count whole tables, so the comparison holds only for a target that had no such
  // rows before the run.
  EXPECT_EQ(reported(out, "Files"), t.count("SELECT count(*) FROM media_files"));
  EXPECT_EQ(reported(out, "Series"), t.count("SELECT count(*) FROM media WHERE media_type = 'series'"));
  EXPECT_EQ(reported(out, "Movies"), t.count("SELECT count(*) FROM media WHERE media_type = 'movie'"));
  EXPECT_EQ(reported(out, "Books"), t.count("SELECT count(*) FROM media WHERE media_type = 'other'"));
}

TEST(TargetRefusal, ReadOnlyTargetIsRefusedBeforeTheMigrations) {
  REQUIRE_PG();
  testpg::TestDatabase target;
  // A database setting applies to sessions that start after it, so the program's own connections
  // come up read-only.
  testpg::query(testpg::serverURL(), "ALTER DATABASE " + target.name() + " SET default_transaction_read_only = on");
  testsqlite::SqliteFixture files;
  const auto o = runProgram({"-database-url", target.url(), "-sonarr",
                             files.make("sonarr.db", testmig::sonarrSchema())});
  EXPECT_EQ(o.status, 1) << o.err;
  // Nothing on standard output means that no report was printed either.
  EXPECT_EQ(o.out, "");
  const auto errors = testproc::errorBodies(o.err);
  ASSERT_EQ(errors.size(), 1u) << o.err;
  EXPECT_TRUE(errors[0].starts_with("ERROR failed to run migrations error=\"the target database is read-only")) << errors[0];
  EXPECT_EQ(target.count("SELECT count(*) FROM pg_tables WHERE tablename = 'media'"), 0);
}

TEST(TargetRefusal, RoleThatMayNotWriteFilesStopsTheRunAtTheFirstFile) {
  REQUIRE_PG();
  testpg::TestDatabase target;
  // Migrated by a role that may; imported by one that may not add files.
  ASSERT_EQ(runProgram({"-database-url", target.url()}).status, 0);
  // Roles belong to the whole cluster, not to one database, so the target's name keeps this one
  // apart, and a leftover of the same name is dropped first.
  const std::string role = "importer_" + target.name();
  testpg::query(testpg::serverURL(), "DROP ROLE IF EXISTS " + role + "; CREATE ROLE " + role + " LOGIN");
  // ON ALL TABLES covers only tables that exist already, so this has to follow the migration. The
  // REVOKE comes last because the GRANT before it would give the right back.
  target.query("GRANT ALL ON SCHEMA public TO " + role + ";" +
               "GRANT ALL ON ALL TABLES IN SCHEMA public TO " + role + ";" +
               "GRANT ALL ON ALL SEQUENCES IN SCHEMA public TO " + role + ";" +
               "REVOKE INSERT ON media_files FROM " + role);
  std::string url = target.url();
  url.replace(url.find("postgres@"), 9, role + "@");
  testsqlite::SqliteFixture files;
  std::string rows;
  // Thirty series with one file each: a run that failed row by row would log thirty errors, so the
  // single one expected below shows that it stopped at the first file.
  for (int i = 1; i <= 30; ++i) {
    const std::string n = std::to_string(i);
    rows += "INSERT INTO Series (Id, TvdbId, Title, Monitored, Tags) VALUES (" + n + ", " + n + ", 'S" + n + "', 1, '[]');\n"
            "INSERT INTO EpisodeFiles (Id, SeriesId, SeasonNumber, RelativePath, Path, Size, Quality) VALUES (" + n +
            ", " + n + ", 1, 'e.mkv', '/tv/S" + n + "/e.mkv', 1, '{}');\n";
  }
  const auto o = runProgram({"-database-url", url, "-sonarr", files.make("sonarr.db", testmig::sonarrSchema() + rows)});
  EXPECT_EQ(o.status, 1) << o.err;
  const auto errors = testproc::errorBodies(o.err);
  ASSERT_EQ(errors.size(), 1u) << o.err;
  EXPECT_TRUE(errors[0].starts_with("ERROR the target refuses this role's writes: grant it the right to write the media "
                                    "manager's tables, then run again: what was written stays error=\""))
      << errors[0];
  EXPECT_NE(errors[0].find("(SQLSTATE 42501)"), std::string::npos) << errors[0];
  // Series may still be written, so all thirty are stored although no file is.
  EXPECT_EQ(reported(o.out, "Series"), 30) << o.out;
  EXPECT_EQ(reported(o.out, "Errors"), 1) << o.out;
  expectCountedIsStored(target, o.out);
  // A role cannot be dropped while privileges still refer to it, and DROP OWNED clears only the
  // current database and shared objects. It therefore runs in the target as well, before DROP
  // ROLE.
  testpg::tryExec(testpg::serverURL(), "DROP OWNED BY " + role);
  target.query("DROP OWNED BY " + role);
  testpg::tryExec(testpg::serverURL(), "DROP ROLE " + role);
}

// A tablespace on a small tmpfs of the test's own, removed afterwards.
class SmallDisk {
 public:
  // The name must also be that of the tablespace and the database the test creates, because the
  // destructor drops both by it. A failed step sets why_ and returns, and the test is then
  // skipped.
  explicit SmallDisk(const std::string& name) : dir_(fs::temp_directory_path() / ("orvel-small-" + name)), name_(name) {
    if (::geteuid() != 0) {
      why_ = "mounting a small file system needs root";
      return;
    }
    fs::create_directories(dir_);
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=24m") != 0) {
      why_ = std::string("mount tmpfs: ") + std::strerror(errno);
      // The destructor does nothing without a mount, so the empty directory has to go here.
      fs::remove(dir_);
      return;
    }
    // Set before the ownership step, so that the destructor unmounts even when that step fails.
    mounted_ = true;
    // Owned by whoever runs the server, as its data directory is.
    struct stat data {};
    const char* pgdata = std::getenv("ORVEL_PG_DATA");
    // PostgreSQL refuses a tablespace directory that its own user does not own, so without a data
    // directory to take the owner from the disk is of no use.
    if (!pgdata || ::stat(pgdata, &data) != 0 || ::chown(dir_.c_str(), data.st_uid, data.st_gid) != 0) {
      why_ = "cannot give the file system to the server's user";
      return;
    }
    ::chmod(dir_.c_str(), 0700);
  }
  ~SmallDisk() {
    // The order matters from here: a tablespace can be dropped only once it is empty, so the
    // database goes first, and the file system is detached after the server has let go of both.
    if (!mounted_) return;
    (void)testpg::tryExec(testpg::serverURL(), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    (void)testpg::tryExec(testpg::serverURL(), "DROP TABLESPACE IF EXISTS " + name_);
    ::umount2(dir_.c_str(), MNT_DETACH);
    fs::remove_all(dir_);
  }
  // Empty when it can be used; else why not.
  const std::string& why() const { return why_; }
  const fs::path& dir() const { return dir_; }

  // Leaves `bytes` free on it.
  void fill(int64_t bytes) {
    const auto free = fs::space(dir_).available;
    // With 20 MiB available and 512 KiB to leave, the filler is 19.5 MiB, or 312 blocks of 64 KiB.
    // When no more than `bytes` is free already, nothing is written.
    const int64_t filler = static_cast<int64_t>(free) - bytes;
    if (filler <= 0) return;
    std::ofstream f(dir_ / "filler", std::ios::binary);
    // Real zero bytes are written because a file merely resized to this length would be sparse and
    // take up no space.
    const std::string block(1 << 16, '\0');
    for (int64_t n = 0; n < filler; n += static_cast<int64_t>(block.size()))
      f.write(block.data(), static_cast<std::streamsize>(std::min<int64_t>(block.size(), filler - n)));
  }
  // Gives back `bytes` of the filler. A new session on the database writes
  // the server's relation cache file there when the run has invalidated it,
  // and refuses to start while the disk is full.
  void release(int64_t bytes) {
    const fs::path filler = dir_ / "filler";
    std::error_code ec;
    const auto size = fs::file_size(filler, ec);
    if (ec) return;
    // The sizes are unsigned, so a filler no larger than `bytes` is cut to 0 instead of wrapping
    // round. One of 19.5 MiB less 4 MiB keeps 15.5 MiB.
    fs::resize_file(filler, size > static_cast<uintmax_t>(bytes) ? size - static_cast<uintmax_t>(bytes) : 0, ec);
  }
  void unfill() { fs::remove(dir_ / "filler"); }

 private:
  fs::path dir_;
  std::string name_;
  std::string why_;
  bool mounted_ = false;
};

TEST(TargetRefusal, DiskFullStopsTheRunAndASecondRunCompletesTheCatalogue) {
  REQUIRE_PG();
  // Tablespace and database names are shared by the whole cluster; the process id keeps parallel
  // runs apart.
  const std::string name = "orvel_disk_full_" + std::to_string(::getpid());
  SmallDisk disk(name);
  if (!disk.why().empty()) GTEST_SKIP() << "no small file system for the target's tablespace: " << disk.why();
  // Neither CREATE TABLESPACE nor CREATE DATABASE may run in a transaction block, hence two
  // separate queries, the tablespace first.
  testpg::query(testpg::serverURL(), "CREATE TABLESPACE " + name + " LOCATION '" + disk.dir().string() + "'");
  testpg::query(testpg::serverURL(), "CREATE DATABASE " + name + " TABLESPACE " + name);
  const std::string url = testpg::urlFor(name);

  testsqlite::SqliteFixture files;
  const auto library = testmig::generateLibrary(files.dir() + "/lib", "real");
  ASSERT_TRUE(library.has_value()) << library.error();
  // The same library imported with room to spare gives the counts that the interrupted target must
  // reach in the end.
  testpg::TestDatabase clean;
  ASSERT_EQ(runProgram(testmig::sourceArgs(*library, clean.url())).status, 0);

  ASSERT_EQ(runProgram({"-database-url", url}).status, 0);  // migrated while there is room
  disk.fill(512 * 1024);
  const auto full = runProgram(testmig::sourceArgs(*library, url));
  EXPECT_EQ(full.status, 1) << full.err.substr(0, 3000);
  const auto errors = testproc::errorBodies(full.err);
  ASSERT_EQ(errors.size(), 1u) << full.err.substr(0, 3000);
  EXPECT_TRUE(errors[0].starts_with(
      "ERROR the target's disk is full: free space, then run again: what was written stays error="))
      << errors[0];
  EXPECT_NE(errors[0].find("(SQLSTATE 53100)"), std::string::npos) << errors[0];
  EXPECT_EQ(reported(full.out, "Errors"), 1);
  disk.release(4 << 20);  // room for the sessions that count what the run left
  auto countAt = [&](const std::string& u, const std::string& sql) {
    // count(*) returns one row that is never null, so the dereference holds for the queries passed
    // here.
    return std::stoll(*testpg::query(u, sql).at(0).at(0));
  };
  EXPECT_EQ(reported(full.out, "Files"), countAt(url, "SELECT count(*) FROM media_files"));
  EXPECT_EQ(reported(full.out, "Series"), countAt(url, "SELECT count(*) FROM media WHERE media_type = 'series'"));
  // Strictly fewer files than in the clean import shows that the disk filled midway, which leaves
  // the second run something to complete.
  EXPECT_LT(countAt(url, "SELECT count(*) FROM media_files"), clean.count("SELECT count(*) FROM media_files"));
  std::printf("[ disk full ] files stored when the disk filled %lld of %lld\n",
              static_cast<long long>(countAt(url, "SELECT count(*) FROM media_files")),
              static_cast<long long>(clean.count("SELECT count(*) FROM media_files")));

  disk.unfill();
  // The same arguments again: counts equal to the clean import's show that the gaps were filled
  // and that rows kept from the first run were not stored twice.
  const auto second = runProgram(testmig::sourceArgs(*library, url));
  EXPECT_EQ(second.status, 0) << second.err.substr(0, 3000);
  for (const char* sql : {"SELECT count(*) FROM media_files", "SELECT count(*) FROM media",
                          "SELECT count(*) FROM media_tags"})
    EXPECT_EQ(countAt(url, sql), clean.count(sql)) << sql;
}

}  // namespace
