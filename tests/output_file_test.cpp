// Output files named on the command line: what each kind of path leads to
// and how it is written. Every file, link, FIFO and device is made by the
// test in its own directory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <future>
#include <string>

#include "sqlite_fixture.hpp"
#include "util/atomic_file.hpp"

using namespace orvel;

namespace {

std::string readAllFrom(int fd) {
  std::string s;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
  return s;
}

std::string slurp(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return "<missing>";
  std::string s = readAllFrom(fd);
  ::close(fd);
  return s;
}

mode_t typeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A character device node in the test's directory with the numbers of
// /dev/full (1, 7) or /dev/null (1, 3); "" where nodes cannot be made (no
// CAP_MKNOD).
std::string deviceNode(const testsqlite::SqliteFixture& fx, const std::string& name, unsigned minor) {
  const std::string p = fx.path(name);
  if (::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) return "";
  return p;
}

}  // namespace

TEST(OutputFile, RegularFilesAndLinksAreReplacedWhole) {
  testsqlite::SqliteFixture fx;
  // A link to a file: the link stays, the file it names gets the bytes as a
  // new file (renamed over it), and nothing else is left in the directory.
  const std::string target = fx.writeFile("report.json", "old");
  const ino_t before = inodeOf(target);
  ASSERT_EQ(::symlink("report.json", fx.path("link.json").c_str()), 0);
  ASSERT_TRUE(writeOutputFile(fx.path("link.json"), "new\n"));
  EXPECT_EQ(typeOf(fx.path("link.json")), S_IFLNK);
  EXPECT_EQ(slurp(target), "new\n");
  EXPECT_NE(inodeOf(target), before);

  // A link to a link in another directory, written by a relative name.
  ASSERT_EQ(::mkdir(fx.path("sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("../link.json", fx.path("sub/again.json").c_str()), 0);
  ASSERT_TRUE(writeOutputFile(fx.path("sub/again.json"), "again\n"));
  EXPECT_EQ(typeOf(fx.path("sub/again.json")), S_IFLNK);
  EXPECT_EQ(slurp(target), "again\n");

  // A dangling link: the file it names is created.
  ASSERT_EQ(::symlink("later.json", fx.path("dangling.json").c_str()), 0);
  ASSERT_TRUE(writeOutputFile(fx.path("dangling.json"), "later\n"));
  EXPECT_EQ(typeOf(fx.path("dangling.json")), S_IFLNK);
  EXPECT_EQ(slurp(fx.path("later.json")), "later\n");
  EXPECT_EQ(fx.list(), (std::vector<std::string>{"dangling.json", "later.json", "link.json", "report.json", "sub"}));

  // A loop of links is an error, and nothing is written.
  ASSERT_EQ(::symlink("loop-b", fx.path("loop-a").c_str()), 0);
  ASSERT_EQ(::symlink("loop-a", fx.path("loop-b").c_str()), 0);
  auto loop = writeOutputFile(fx.path("loop-a"), "x");
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().message, "resolve " + fx.path("loop-a") + ": Too many levels of symbolic links");
  EXPECT_NE(refusedOutput(fx.path("loop-a")), "");
}

TEST(OutputFile, FifosDevicesAndOwnDescriptorsAreWrittenInPlace) {
  testsqlite::SqliteFixture fx;
  const std::string bytes(200000, 'j');  // more than a pipe holds at once

  // A FIFO with a reader gets every byte and stays a FIFO.
  const std::string fifo = fx.path("report.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  auto reader = std::async(std::launch::async, [&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    std::string s = readAllFrom(fd);
    ::close(fd);
    return s;
  });
  // Written once the reader has it open.
  Status written = fail("not written");
  for (int i = 0; i < 500 && !written; ++i) {
    written = writeOutputFile(fifo, bytes);
    if (!written) ::usleep(10000);
  }
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(reader.get(), bytes);
  EXPECT_EQ(typeOf(fifo), S_IFIFO);

  // Without a reader it fails at once instead of waiting for one.
  auto unread = writeOutputFile(fifo, "x");
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().message, "open " + fifo + ": no process reads the fifo");

  // One of the process's own descriptors, by /dev/fd and /proc/self/fd,
  // through a link as well: written as it stands, a pipe here.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::symlink(("/dev/fd/" + std::to_string(p[1])).c_str(), fx.path("to-pipe").c_str()), 0);
  for (const std::string& path : {"/dev/fd/" + std::to_string(p[1]), "/proc/self/fd/" + std::to_string(p[1]),
                                  fx.path("to-pipe")}) {
    auto t = resolveOutput(path);
    ASSERT_TRUE(t) << path;
    EXPECT_EQ(t->kind, OutputTarget::Descriptor) << path;
    EXPECT_EQ(t->fd, p[1]) << path;
    ASSERT_TRUE(writeOutputFile(path, "fd\n")) << path;
  }
  ::close(p[1]);
  EXPECT_EQ(readAllFrom(p[0]), "fd\nfd\nfd\n");
  ::close(p[0]);
  EXPECT_EQ(typeOf(fx.path("to-pipe")), S_IFLNK);

  // A device that takes nothing: the failed write is an error and the
  // device stays. A node the test makes where it may; else /dev/full itself.
  std::string full = deviceNode(fx, "full", 7);
  if (full.empty()) full = "/dev/full";
  auto onFull = writeOutputFile(full, bytes);
  ASSERT_FALSE(onFull);
  EXPECT_EQ(onFull.error().message, "write " + full + ": No space left on device");
  EXPECT_EQ(typeOf(full), S_IFCHR);
  if (const std::string null = deviceNode(fx, "null", 3); !null.empty()) {
    EXPECT_TRUE(writeOutputFile(null, bytes));
    EXPECT_EQ(typeOf(null), S_IFCHR);
  }
}

TEST(OutputFile, DirectoriesAreRefused) {
  testsqlite::SqliteFixture fx;
  ASSERT_EQ(::mkdir(fx.path("dir").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("dir", fx.path("to-dir").c_str()), 0);
  for (const std::string& path : {fx.path("dir"), fx.path("dir/"), fx.path("to-dir"), fx.path("dir/.")}) {
    EXPECT_NE(refusedOutput(path), "") << path;
    EXPECT_FALSE(writeOutputFile(path, "x")) << path;
  }
  EXPECT_EQ(refusedOutput(fx.path("dir")), fx.path("dir") + " is a directory");
  EXPECT_TRUE(testsqlite::listDir(fx.path("dir")).empty());
  // A file that does not exist yet, or in a directory that does not: not
  // refused here; writing it says what is wrong.
  EXPECT_EQ(refusedOutput(fx.path("new.json")), "");
  EXPECT_EQ(refusedOutput(fx.path("missing/new.json")), "");
}
