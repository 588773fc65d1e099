#include "db/ledger.hpp"

#include <string>

namespace orvel::db {

// media_schema, media_id: the media row (media.id of the media table in the
// current schema of the run that inserted it: one database may hold the
// media manager in several schemas, each with ids of its own); media_type: its type; instance: the
// source option that inserted it; source_id: the id of the source row it
// stands for. settled: the instance's import went to its end after the row
// was inserted (rows that are inserted on every run, books without a
// foreign id, are adopted by the next run only while unsettled).
Status EnsureLedger(ConnPool& pool, const Context& ctx) {
  auto exists = pool.queryRow(ctx, std::string("SELECT to_regclass('orvel_migrate.imported_media') IS NOT NULL"));
  if (!exists) return failWrap("check the import ledger", exists.error());
  auto yes = (*exists)->boolean(0);
  if (!yes) return failWrap("check the import ledger", yes.error());
  if (*yes) return {};
  // CREATE SCHEMA asks for the right to create schemas in the database
  // even when the schema is there: a role without it (one that owns only a
  // schema of its own) uses the schema its database's owner made for it.
  auto schema = pool.queryRow(ctx, std::string("SELECT to_regnamespace('orvel_migrate') IS NOT NULL"));
  if (!schema) return failWrap("check the import ledger", schema.error());
  auto schemaThere = (*schema)->boolean(0);
  if (!schemaThere) return failWrap("check the import ledger", schemaThere.error());
  auto tx = pool.begin(ctx);
  if (!tx) return failWrap("create the import ledger", tx.error());
  if (!*schemaThere) {
    if (auto s = tx->execSimple(ctx, "CREATE SCHEMA IF NOT EXISTS orvel_migrate"); !s) {
      tx->rollback(ctx);
      if (s.error().sqlstate == "42501")
        return fail("create the import ledger: this role may not create the schema orvel_migrate in the target "
                    "database: have the database's owner create it for the role (CREATE SCHEMA orvel_migrate "
                    "AUTHORIZATION followed by the role's name), then run again");
      return failWrap("create the import ledger", s.error());
    }
  }
  if (auto s = tx->execSimple(ctx,
                              "CREATE TABLE IF NOT EXISTS orvel_migrate.imported_media ("
                              " media_schema TEXT NOT NULL DEFAULT current_schema(),"
                              " media_id BIGINT NOT NULL,"
                              " media_type TEXT NOT NULL,"
                              " instance TEXT NOT NULL,"
                              " source_id BIGINT NOT NULL,"
                              " settled BOOLEAN NOT NULL DEFAULT false,"
                              " inserted_at TIMESTAMPTZ NOT NULL DEFAULT now(),"
                              " PRIMARY KEY (media_schema, media_id));"
                              "CREATE INDEX IF NOT EXISTS imported_media_instance"
                              " ON orvel_migrate.imported_media (media_schema, instance, media_type, source_id)");
      !s) {
    tx->rollback(ctx);
    return failWrap("create the import ledger", s.error());
  }
  if (auto s = tx->commit(ctx); !s) return failWrap("create the import ledger", s.error());
  return {};
}

}  // namespace orvel::db
