// The migration runner: brings the target schema up to the embedded files.
#pragma once

#include <optional>

#include "db/migrations_fs.hpp"
#include "db/pool.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace orvel::db {

// Applies, in name order, every .sql file of the tree's "migrations"
// directory that schema_migrations does not record, each in a transaction
// together with its tracking row. trackingTableThere: whether
// schema_migrations is in the current schema, when the caller asked it
// already; looked for here otherwise.
Status RunMigrations(ConnPool& pool, const Context& ctx, const EmbeddedFS& fs,
                     std::optional<bool> trackingTableThere = std::nullopt);

}  // namespace orvel::db
