/*
 * Serves a fixed table of embedded files as one flat directory: readDir copies out the names,
 * readFile finds a file's content by path.
 */
#include "db/migrations_fs.hpp"

namespace orvel::db {

Result<std::vector<DirEntry>> EmbeddedFS::readDir(std::string_view dir) const {
  if (dir != dir_) return fail("open " + std::string(dir) + ": file does not exist");
  std::vector<DirEntry> out;
  out.reserve(files_.size());
  for (const auto& f : files_) out.push_back({std::string(f.name), false});
  return out;
}

Result<std::string_view> EmbeddedFS::readFile(std::string_view path) const {
  // With "migrations" as the directory, "migrations2/a.sql" fails here, since the character after
  // the prefix is '2'.
  if (path.size() > dir_.size() && path.substr(0, dir_.size()) == dir_ && path[dir_.size()] == '/') {
    auto name = path.substr(dir_.size() + 1);
    for (const auto& f : files_)
      if (f.name == name) return f.content;
  }
  return fail("open " + std::string(path) + ": file does not exist");
}

}  // namespace orvel::db
