// A generated library written both as SQLite files and as PostgreSQL
// databases on the test cluster (gen_sources -postgres), for the tests of
// the PostgreSQL source backend. The databases are dropped when it goes.
#pragma once

#include <string>

#include "migrate/migrator.hpp"

namespace testmig {

class PgLibrary {
 public:
  // Generates the scale-1 real-layout library of seed 7 (as
  // generateLibrary does) into dir and into seven databases of the test
  // cluster; ok() tells whether that worked, error() why not.
  explicit PgLibrary(const std::string& dir, const std::string& scale = "1");
  ~PgLibrary();
  PgLibrary(const PgLibrary&) = delete;
  PgLibrary& operator=(const PgLibrary&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // The SQLite files.
  const orvel::migrate::ArrSources& files() const { return files_; }
  // The same sources as postgres:// URLs of their databases.
  const orvel::migrate::ArrSources& databases() const { return databases_; }
  // The URL of one database by its file's name ("sonarr", "radarr-anime").
  std::string url(const std::string& source) const;

 private:
  std::string prefix_;
  std::string error_;
  orvel::migrate::ArrSources files_;
  orvel::migrate::ArrSources databases_;
};

}  // namespace testmig
