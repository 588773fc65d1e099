// The progress line: shown on a terminal, below an intact log; absent
// when stderr is not a terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "migrate_support.hpp"
#include "proc_support.hpp"
#include "sqlite_fixture.hpp"

namespace {

const std::string kClear = "\r\x1b[K";

std::string sonarrSource(testsqlite::SqliteFixture& fx) {
  return fx.make("sonarr.db", testmig::sonarrSchema() +
                                  "INSERT INTO Series (Id, TvdbId, Title, Monitored) VALUES (1, 100, 'Show', 1);"
                                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                                  "INSERT INTO EpisodeFiles (SeriesId, SeasonNumber, RelativePath, Path, Size) "
                                  "SELECT 1, 1, 'S01E' || i || '.mkv', '/tv/Show/S01E' || i || '.mkv', i FROM n;"
                                  // A series whose file fails: its log line must stay whole.
                                  "INSERT INTO Series (Id, TvdbId, Title, Monitored, Images) VALUES (2, 200, 'Broken', 1, '[\"\\u0000\"]');");
}

struct PtyRun {
  int status = -1;
  std::string out;
  std::string err;  // as the terminal received it
};

// Runs migrate with stderr on a pseudo-terminal and stdout on a pipe.
PtyRun runOnPty(const std::vector<std::string>& args) {
  PtyRun r;
  int master, slave;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return r;
  int outPipe[2];
  if (pipe(outPipe) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(slave, STDERR_FILENO);
    dup2(outPipe[1], STDOUT_FILENO);
    close(master);
    close(slave);
    close(outPipe[0]);
    close(outPipe[1]);
    std::string bin = testproc::migrateBinary();
    std::vector<char*> argv{bin.data()};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    unsetenv("DATABASE_URL");
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  close(slave);
  close(outPipe[1]);
  char buf[65536];
  for (;;) {  // the terminal until the child is gone (EIO), then stdout
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    r.err.append(buf, static_cast<size_t>(n));
  }
  for (;;) {
    ssize_t n = read(outPipe[0], buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
  }
  close(master);
  close(outPipe[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Splits what the terminal received into the log and the status texts
// drawn over it: each clear is followed by log lines and then a status text.
void splitTerminal(std::string text, std::string& logText, std::vector<std::string>& statuses) {
  for (size_t p; (p = text.find("\r\n")) != std::string::npos;) text.replace(p, 2, "\n");
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t next = text.find(kClear, pos);
    std::string seg = text.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    size_t nl = seg.rfind('\n');
    logText += nl == std::string::npos ? "" : seg.substr(0, nl + 1);
    std::string status = nl == std::string::npos ? seg : seg.substr(nl + 1);
    if (!status.empty()) statuses.push_back(status);
    if (next == std::string::npos) break;
    pos = next + kClear.size();
  }
}

}  // namespace

TEST(Progress, TerminalShowsAStatusLineBelowAnIntactLog) {
  REQUIRE_PG();
  testsqlite::SqliteFixture fx;
  std::string src = sonarrSource(fx);
  testpg::TestDatabase onTty, plain;

  PtyRun tty = runOnPty({"-database-url", onTty.url(), "-sonarr", src});
  ASSERT_EQ(tty.status, 0) << tty.err;
  EXPECT_NE(tty.err.find(kClear), std::string::npos);
  std::string logText;
  std::vector<std::string> statuses;
  splitTerminal(tty.err, logText, statuses);
  ASSERT_FALSE(statuses.empty());
  bool sawFiles = false;
  for (const auto& s : statuses) {
    EXPECT_TRUE(s.starts_with("sonarr: ")) << s;
    sawFiles = sawFiles || s.starts_with("sonarr: episode files ");
    EXPECT_NE(s.find('/'), std::string::npos) << s;
    EXPECT_TRUE(s.ends_with("/s)")) << s;
  }
  EXPECT_TRUE(sawFiles);
  // The status line is cleared before the closing log lines: nothing follows them.
  EXPECT_TRUE(tty.err.ends_with("reason=\"failed to import\" count=1\r\n")) << testing::PrintToString(tty.err.substr(tty.err.size() - 60));

  auto piped = testproc::run(testproc::migrateBinary(), {"-database-url", plain.url(), "-sonarr", src});
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err.find('\r'), std::string::npos);
  EXPECT_EQ(piped.err.find('\x1b'), std::string::npos);
  // Same report and, but for the time stamps, the same log.
  EXPECT_EQ(tty.out, piped.out);
  EXPECT_EQ(testproc::logBodies(logText), testproc::logBodies(piped.err));
  EXPECT_NE(piped.out.find("  Files:        3000 imported\n"), std::string::npos) << piped.out;
  EXPECT_NE(piped.err.find("ERROR failed to import series title=Broken"), std::string::npos) << piped.err;
}
