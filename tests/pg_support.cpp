/*
 * Gives tests their own databases on a shared server and runs SQL on them through libpq. Each
 * statement opens and closes a connection of its own, so session settings, temporary tables and
 * open transactions do not carry over to the next call. query() reports errors as test failures,
 * while tryExec() hands them back as text, which lets the destructor drop its database without
 * failing a test.
 */
#include "pg_support.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>

namespace testpg {

std::string serverURL() {
  const char* u = std::getenv("ORVEL_TEST_PG_URL");
  return u ? u : "";
}

std::string urlFor(const std::string& dbname) {
  std::string u = serverURL();
  auto q = u.find('?');
  // Looks for the last slash before the parameters, so that one inside them is not taken:
  // ".../postgres?host=/tmp" becomes ".../name?host=/tmp".
  auto slash = u.rfind('/', q == std::string::npos ? u.size() : q);
  return u.substr(0, slash + 1) + dbname + (q == std::string::npos ? "" : u.substr(q));
}

namespace {
struct Conn {
  PGconn* c;
  explicit Conn(const std::string& url) : c(PQconnectdb(url.c_str())) {}
  // libpq wants PQfinish even after a failed connection attempt.
  ~Conn() { PQfinish(c); }
};
}  // namespace

Rows query(const std::string& url, const std::string& sql) {
  Conn conn(url);
  Rows rows;
  if (PQstatus(conn.c) != CONNECTION_OK) {
    ADD_FAILURE() << "connect " << url << ": " << PQerrorMessage(conn.c);
    return rows;
  }
  PQsetNoticeProcessor(conn.c, [](void*, const char*) {}, nullptr);
  PGresult* r = PQexec(conn.c, sql.c_str());
  auto st = PQresultStatus(r);
  if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
    ADD_FAILURE() << "query failed: " << sql << "\n" << PQresultErrorMessage(r);
  } else {
    // A command without a result set has no tuples and gives empty rows, the same value as after
    // an error.
    for (int i = 0; i < PQntuples(r); ++i) {
      std::vector<std::optional<std::string>> row;
      for (int j = 0; j < PQnfields(r); ++j) {
        if (PQgetisnull(r, i, j)) row.emplace_back(std::nullopt);
        else row.emplace_back(std::string(PQgetvalue(r, i, j), PQgetlength(r, i, j)));
      }
      rows.push_back(std::move(row));
    }
  }
  PQclear(r);
  return rows;
}

std::string tryExec(const std::string& url, const std::string& sql) {
  Conn conn(url);
  if (PQstatus(conn.c) != CONNECTION_OK) return PQerrorMessage(conn.c);
  PQsetNoticeProcessor(conn.c, [](void*, const char*) {}, nullptr);
  PGresult* r = PQexec(conn.c, sql.c_str());
  auto st = PQresultStatus(r);
  std::string err;
  if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) err = PQresultErrorMessage(r);
  PQclear(r);
  return err;
}

TestDatabase::TestDatabase() {
  static std::atomic<int> seq{0};
  std::random_device rd;
  // The process id separates parallel test programs, the counter the objects within one, and the
  // random number guards against leftovers of an earlier process with the same id.
  name_ = "t_" + std::to_string(getpid()) + "_" + std::to_string(seq++) + "_" + std::to_string(rd() % 100000);
  url_ = urlFor(name_);
  testpg::query(serverURL(), "CREATE DATABASE " + name_);
}

TestDatabase::~TestDatabase() {
  if (std::getenv("ORVEL_KEEP_TEST_DB")) return;
  testpg::tryExec(serverURL(), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
}

// Any shape but one row with one column fails the test and gives "". count() passes the text to
// std::stoll, which throws on that and on "<NULL>".
std::string TestDatabase::scalar(const std::string& sql) const {
  Rows rows = query(sql);
  if (rows.size() != 1 || rows[0].size() != 1) {
    ADD_FAILURE() << "expected one value from: " << sql << " (got " << rows.size() << " rows)";
    return "";
  }
  return rows[0][0] ? *rows[0][0] : "<NULL>";
}

}  // namespace testpg
