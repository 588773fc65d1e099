// The source backend for an application's main database on PostgreSQL.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "source/backend.hpp"
#include "util/error.hpp"

namespace orvel::source {

// Connects to the database that conninfo (a URL or keyword/value string,
// taken as given, with libpq's PGPASSWORD, ~/.pgpass, sslmode and PG*
// variables) names, on a connection of its own, read-only
// (default_transaction_read_only), and begins the one REPEATABLE READ READ
// ONLY transaction that every read runs in. Messages name the database as
// `shown` and never carry the user name or password.
Result<std::unique_ptr<Backend>> OpenPostgresBackend(const std::string& conninfo, const std::string& shown);

}  // namespace orvel::source
