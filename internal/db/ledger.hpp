// The tool's own record in the target: one row per media row that a run of
// this tool inserted, naming the source instance (e.g. "sonarr-anime") and
// the source row it stands for. A later run reads it to know which of the
// rows it finds it inserted itself: a run that was stopped between a media
// row and its files completes them the next time. It is a table of its own
// beside the media manager's tables, in the same schema as the media table
// whose rows it names (the connection's current schema), so that a role that
// may create tables only in its own schema keeps it, and it goes and comes
// back with that schema.
#pragma once

#include "db/pool.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace orvel::db {

// The table, named unqualified in every statement: the current schema is the
// first of the search path, where the name is found.
inline constexpr const char* kLedgerTable = "orvel_migrate_imported_media";
// Where earlier releases kept the ledgers of every schema of the database, a
// column naming each row's schema.
inline constexpr const char* kEarlierLedger = "orvel_migrate.imported_media";

// Creates the table when the current schema lacks it, taking into it the
// rows an earlier release's ledger holds for this schema; changes nothing on
// a target that has it.
Status EnsureLedger(ConnPool& pool, const Context& ctx);

}  // namespace orvel::db
