/*
 * Builds and alters SQLite files from SQL text under one temporary directory, and reads file and
 * directory state back for comparison. make() and writeFile() resolve names below that directory,
 * while exec() takes a full path such as make() returns. SQL errors are reported through
 * ADD_FAILURE, which does not throw, so the test carries on and make() still returns the path. The
 * destructor deletes the whole tree, so paths must not outlive the fixture.
 */
#include "sqlite_fixture.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace testsqlite {

bool FileSnapshot::operator==(const FileSnapshot& other) const {
  // Nanoseconds count too: a rewrite with the same bytes within the same second still makes the
  // snapshots differ.
  return exists == other.exists && size == other.size && bytes == other.bytes &&
         mtime.tv_sec == other.mtime.tv_sec && mtime.tv_nsec == other.mtime.tv_nsec;
}

FileSnapshot snapshot(const std::string& path) {
  FileSnapshot snap;
  struct stat st {};
  // A path that stat cannot reach gives the default snapshot, so two snapshots of a missing file
  // compare equal.
  if (::stat(path.c_str(), &st) != 0) return snap;
  snap.exists = true;
  snap.mtime = st.st_mtim;
  snap.size = st.st_size;
  std::ifstream in(path, std::ios::binary);
  snap.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return snap;
}

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error code makes a directory that cannot be opened an empty list instead of an exception.
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

SqliteFixture::SqliteFixture() {
  std::string pattern = (fs::temp_directory_path() / "orvel-sqlite-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << pattern << " failed";
  }
  dir_ = pattern;
}

SqliteFixture::~SqliteFixture() {
  if (dir_.empty()) return;
  std::error_code ec;
  // Tests may leave read-only directories behind; give the owner its rights back.
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(dir_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code ignored;
    // The iterator yields a directory before descending into it, so its rights are back in time.
    // Symlinks are left out because fs::permissions would follow them and change something outside
    // the tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(dir_, ec);
}

std::string SqliteFixture::path(const std::string& name) const { return dir_ + "/" + name; }

std::string SqliteFixture::make(const std::string& name, const std::string& sql) {
  const std::string file = path(name);
  if (fs::exists(file)) {
    ADD_FAILURE() << "make " << file << ": the file exists already";
    return file;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "create " << file << ": " << (db ? sqlite3_errmsg(db) : "out of memory");
    // SQLite can hand out a handle even when opening fails, and closing a null one does nothing.
    sqlite3_close(db);
    return file;
  }
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    ADD_FAILURE() << "build " << file << ": " << (err ? err : sqlite3_errmsg(db));
  }
  sqlite3_free(err);
  if (sqlite3_close(db) != SQLITE_OK) ADD_FAILURE() << "close " << file << ": " << sqlite3_errmsg(db);
  return file;
}

void SqliteFixture::exec(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a wrong path fails the test instead of leaving a new empty
  // database.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "open " << file << ": " << (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return;
  }
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    ADD_FAILURE() << "exec on " << file << ": " << (err ? err : sqlite3_errmsg(db));
  }
  sqlite3_free(err);
  sqlite3_close(db);
}

std::string SqliteFixture::writeFile(const std::string& name, const std::string& bytes) {
  const std::string file = path(name);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "write " << file << " failed";
  return file;
}

}  // namespace testsqlite
