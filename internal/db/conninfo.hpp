// Connection strings and the pool settings that travel with them.
#pragma once

#include <chrono>
#include <string>

#include "util/error.hpp"

namespace orvel::db {

// The pool's settings are fixed: the pool keys of a connection string are
// accepted and dropped, never read, so these are the values every run uses.
struct PoolConfig {
  std::string conninfo;  // handed to libpq, pool keys removed
  int maxConns = 10;
  int minConns = 2;
  std::chrono::seconds maxConnLifetime{3600};
  std::chrono::seconds maxConnIdleTime{1800};
  std::chrono::seconds healthCheckPeriod{30};
};

// Parses a URL or keyword/value connection string: the pool keys
// (pool_max_conns, pool_min_conns, pool_max_conn_lifetime,
// pool_max_conn_idle_time, pool_health_check_period) are accepted and
// removed; libpq checks the rest. The error never repeats the string.
Result<PoolConfig> ParseConfig(const std::string& databaseURL);

// A connection's message with the password, wherever it shows, and the
// quoted user name ("role \"x\" does not exist") replaced by ***.
std::string hideCredentials(std::string message, const char* user, const char* password);

}  // namespace orvel::db
