// Source databases for tests: SQLite files built from SQL text inside a
// temporary directory that lives as long as the fixture.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

namespace testsqlite {

// A file's bytes and modification time, or its absence.
struct FileSnapshot {
  bool exists = false;
  std::string bytes;
  timespec mtime{};
  off_t size = 0;

  bool operator==(const FileSnapshot& other) const;
};

FileSnapshot snapshot(const std::string& path);

// The names in a directory (not "." and ".."), sorted.
std::vector<std::string> listDir(const std::string& dir);

class SqliteFixture {
 public:
  // Creates a fresh temporary directory.
  SqliteFixture();
  // Removes the directory and everything in it (permissions restored first).
  ~SqliteFixture();
  SqliteFixture(const SqliteFixture&) = delete;
  SqliteFixture& operator=(const SqliteFixture&) = delete;

  const std::string& dir() const { return dir_; }
  // dir() + "/" + name; the file need not exist.
  std::string path(const std::string& name) const;

  // Builds the new database file `name` (it must not exist yet) from the SQL
  // script and returns its path. The file is closed when this returns, in
  // the journal mode that the script leaves it in. Fails the current test
  // when the script does not run.
  std::string make(const std::string& name, const std::string& sql);
  // Runs the SQL script on the database file at path.
  void exec(const std::string& path, const std::string& sql);
  // Writes bytes to the file `name` (created or replaced) and returns its path.
  std::string writeFile(const std::string& name, const std::string& bytes);
  // The names in dir(), sorted.
  std::vector<std::string> list() const { return listDir(dir_); }

 private:
  std::string dir_;
};

}  // namespace testsqlite
