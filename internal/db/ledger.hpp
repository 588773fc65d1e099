// The tool's own record in the target: one row per media row that a run of
// this tool inserted, naming the source instance (e.g. "sonarr-anime") and
// the source row it stands for. It lives in a schema of its own, apart from
// the media manager's tables, so that a later run knows which of the rows
// it finds it inserted itself: a run that was stopped between a media row
// and its files completes them the next time.
#pragma once

#include "db/pool.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace orvel::db {

// The schema and table, as named in every statement.
inline constexpr const char* kLedgerSchema = "orvel_migrate";
inline constexpr const char* kLedgerTable = "orvel_migrate.imported_media";

// Creates the schema and the table when they are missing; changes nothing
// on a target that has them.
Status EnsureLedger(ConnPool& pool, const Context& ctx);

}  // namespace orvel::db
