#include "db/ledger.hpp"

#include <string>

#include "util/log.hpp"

namespace orvel::db {
namespace {

// Asked in the catalogue, which every role may read: an unqualified name
// would be found in any schema of the search path, and a qualified one in a
// schema the role may not use fails.
Result<bool> tableThere(ConnPool& pool, const Context& ctx, const char* schemaExpr, const char* table) {
  auto row = pool.queryRow(ctx, "SELECT EXISTS (SELECT 1 FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                                "WHERE n.nspname = " + std::string(schemaExpr) + " AND c.relname = $1)",
                           {table});
  if (!row) return std::unexpected(row.error());
  if (!*row) return fail("no result");
  return (*row)->boolean(0);
}

// The rows an earlier release recorded for the current schema, copied in
// the transaction that creates the table: the ledger is whole from its
// first statement, and the earlier one is left as it was.
constexpr Statement kTakeOver{
    "ledger_take_over",
    "WITH copied AS (INSERT INTO orvel_migrate_imported_media (media_id, media_type, instance, source_id, settled, "
    "inserted_at) SELECT media_id, media_type, instance, source_id, settled, inserted_at FROM "
    "orvel_migrate.imported_media WHERE media_schema = current_schema() RETURNING 1) SELECT count(*) FROM copied"};

}  // namespace

// media_id: the media row (media.id of the media table beside it);
// media_type: its type; instance: the source option that inserted it;
// source_id: the id of the source row it stands for. settled: the
// instance's import went to its end after the row was inserted (rows that
// are inserted on every run, books without a foreign id, are adopted by the
// next run only while unsettled).
Status EnsureLedger(ConnPool& pool, const Context& ctx) {
  auto exists = tableThere(pool, ctx, "current_schema()", kLedgerTable);
  if (!exists) return failWrap("check the import ledger", exists.error());
  if (*exists) return {};
  auto earlier = tableThere(pool, ctx, "'orvel_migrate'", "imported_media");
  if (!earlier) return failWrap("check the import ledger", earlier.error());
  auto tx = pool.begin(ctx);
  if (!tx) return failWrap("create the import ledger", tx.error());
  if (auto s = tx->execSimple(ctx,
                              "CREATE TABLE orvel_migrate_imported_media ("
                              " media_id BIGINT PRIMARY KEY,"
                              " media_type TEXT NOT NULL,"
                              " instance TEXT NOT NULL,"
                              " source_id BIGINT NOT NULL,"
                              " settled BOOLEAN NOT NULL DEFAULT false,"
                              " inserted_at TIMESTAMPTZ NOT NULL DEFAULT now());"
                              "CREATE INDEX orvel_migrate_imported_media_instance"
                              " ON orvel_migrate_imported_media (instance, media_type, source_id, media_id);"
                              "CREATE INDEX orvel_migrate_imported_media_unsettled"
                              " ON orvel_migrate_imported_media (instance, media_id) WHERE NOT settled");
      !s) {
    tx->rollback(ctx);
    return failWrap("create the import ledger", s.error());
  }
  int64_t taken = 0;
  if (*earlier) {
    auto row = tx->queryRow(ctx, kTakeOver);
    if (!row) {
      tx->rollback(ctx);
      if (row.error().sqlstate == "42501")
        return fail(std::string("create the import ledger: this role may not read the ledger of an earlier release, ") +
                    kEarlierLedger + ", whose rows of this schema the run needs: grant it USAGE on the schema "
                    "orvel_migrate and SELECT on that table, then run again: " + row.error().message);
      return failWrap("create the import ledger: read the ledger of an earlier release", row.error());
    }
    if (*row) {
      auto n = (**row).int64(0);
      if (n) taken = *n;
    }
  }
  if (auto s = tx->commit(ctx); !s) return failWrap("create the import ledger", s.error());
  if (*earlier)
    log::info("took the import ledger of an earlier release into the current schema",
              {{"from", kEarlierLedger}, {"rows", taken}});
  return {};
}

}  // namespace orvel::db
