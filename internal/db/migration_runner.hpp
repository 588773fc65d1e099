// The migration runner: brings the target schema up to the embedded files.
#pragma once

#include "db/migrations_fs.hpp"
#include "db/pool.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace orvel::db {

// Applies, in name order, every .sql file of the tree's "migrations"
// directory that schema_migrations does not record, each in a transaction
// together with its tracking row.
Status RunMigrations(ConnPool& pool, const Context& ctx, const EmbeddedFS& fs);

}  // namespace orvel::db
