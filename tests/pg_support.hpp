// A fresh PostgreSQL database per test, on the throwaway cluster that the
// test command starts (ORVEL_TEST_PG_URL). The database is dropped when the
// object goes away, unless ORVEL_KEEP_TEST_DB is set.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testpg {

// The server's connection string, or empty when no test cluster runs.
std::string serverURL();
// The connection string of the server with another database name.
std::string urlFor(const std::string& dbname);

// Runs sql on the database at url; returns the rows as texts ("" for NULL
// when nullMark is empty). Fails the current test on error.
using Rows = std::vector<std::vector<std::optional<std::string>>>;
Rows query(const std::string& url, const std::string& sql);
// As query, but returns the error message instead of failing (empty on success).
std::string tryExec(const std::string& url, const std::string& sql);

class TestDatabase {
 public:
  TestDatabase();
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& name() const { return name_; }
  const std::string& url() const { return url_; }

  Rows query(const std::string& sql) const { return testpg::query(url_, sql); }
  // The single value of a one-row, one-column query ("<NULL>" for NULL).
  std::string scalar(const std::string& sql) const;
  int64_t count(const std::string& sql) const { return std::stoll(scalar(sql)); }
  std::string tryExec(const std::string& sql) const { return testpg::tryExec(url_, sql); }

 private:
  std::string name_;
  std::string url_;
};

}  // namespace testpg

// Skips the test when no test cluster is running.
#define REQUIRE_PG()                                              \
  do {                                                            \
    if (testpg::serverURL().empty()) GTEST_SKIP() << "no test PostgreSQL (run through scripts/with-pg.sh)"; \
  } while (0)
