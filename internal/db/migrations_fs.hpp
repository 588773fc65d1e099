// A read-only file tree compiled into the program: one directory of files.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace orvel::db {

struct EmbeddedFile {
  std::string_view name;
  std::string_view content;
};

struct DirEntry {
  std::string name;
  bool isDir;
};

class EmbeddedFS {
 public:
  EmbeddedFS(std::string_view dir, std::span<const EmbeddedFile> files) : dir_(dir), files_(files) {}

  // The entries of a directory; the tree has one, named at construction.
  Result<std::vector<DirEntry>> readDir(std::string_view dir) const;
  // A file by its path inside the tree, e.g. "migrations/001_init.sql".
  Result<std::string_view> readFile(std::string_view path) const;

 private:
  std::string_view dir_;
  std::span<const EmbeddedFile> files_;
};

// The migration files, directory "migrations".
extern const EmbeddedFS MigrationsFS;

}  // namespace orvel::db
