#include "db/migration_runner.hpp"

#include <algorithm>
#include <string>

#include "util/log.hpp"

namespace orvel::db {
namespace {

// A version recorded in the target that this program does not carry, and
// that sorts before the newest it does carry, was applied by another
// release of it: the schema may hold more than this release knows. It is
// not undone; the operator is told.
void warnUnknownVersions(ConnPool& pool, const Context& ctx, const std::vector<DirEntry>& entries) {
  ArrayText known;
  for (const DirEntry& e : entries)
    if (!e.isDir && e.name.ends_with(".sql")) known.add(e.name);
  const std::string list = known.take();
  auto row = pool.queryRow(ctx, std::string("SELECT string_agg(version, E'\\n' ORDER BY version) FROM schema_migrations "
                                            "WHERE version <> ALL($1::text[])"),
                           {list});
  if (!row || !*row || (*row)->isNull(0)) return;
  const std::string_view versions = (*row)->text(0);
  size_t start = 0;
  while (start <= versions.size()) {
    const size_t end = std::min(versions.find('\n', start), versions.size());
    log::warn("the target records a migration this release does not have: a newer release ran on it; run that "
              "release, or check that this one still suits the schema",
              {{"version", versions.substr(start, end - start)}});
    start = end + 1;
  }
}

// A version recorded in the target that sorts after the newest this
// program carries was applied by a newer media manager: its schema holds
// more than this release knows (a column it requires, a table it moved),
// and an import into it would fail row by row or store rows it reads
// wrongly. Nothing is written to such a target.
Status refuseNewerSchema(ConnPool& pool, const Context& ctx, const std::vector<DirEntry>& entries) {
  std::string newest;
  for (const DirEntry& e : entries)
    if (!e.isDir && e.name.ends_with(".sql")) newest = e.name;
  auto row = pool.queryRow(ctx, std::string("SELECT string_agg(version, ', ' ORDER BY version COLLATE \"C\") "
                                            "FROM schema_migrations WHERE version COLLATE \"C\" > $1"),
                           {newest});
  if (!row) return failWrap("check migrations table", row.error());
  if (!*row || (*row)->isNull(0)) return {};
  return fail("the target's schema was migrated by a newer release of the media manager: schema_migrations records " +
              std::string((*row)->text(0)) +
              ", which this release does not carry; use a release of this tool that knows them");
}

}  // namespace

Status RunMigrations(ConnPool& pool, const Context& ctx, const EmbeddedFS& fs) {
  // The schema and its tracking table live in the connection's current
  // schema (the first of its search_path that exists: "$user" for a role
  // that owns a schema of its name, or what the database or role sets),
  // where the unqualified names below create and find them.
  Context c = ctx.withTimeout(std::chrono::seconds(30));
  // Asked of the catalogue itself: information_schema's view costs a fresh
  // session some milliseconds of planning (enough for a small
  // statement_timeout to cancel it), and shows only tables the role has a
  // right on.
  auto count = pool.queryRow(c, std::string(
      "SELECT COUNT(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
      "WHERE n.nspname = current_schema() AND c.relname = 'schema_migrations'"));
  if (!count) return failWrap("check migrations table", count.error());
  auto n = (*count)->int64(0);
  if (!n) return failWrap("check migrations table", n.error());
  auto entries = fs.readDir("migrations");
  if (!entries) return failWrap("read migrations directory", entries.error());
  std::sort(entries->begin(), entries->end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  if (*n == 0) {
    if (auto s = pool.exec(c, std::string("CREATE TABLE schema_migrations (version TEXT PRIMARY KEY, applied_at TIMESTAMPTZ NOT NULL DEFAULT NOW())")); !s)
      return failWrap("create schema_migrations table", s.error());
    log::info("created schema_migrations table");
  } else if (auto s = refuseNewerSchema(pool, c, *entries); !s) {
    return s;
  }
  for (const DirEntry& e : *entries) {
    if (e.isDir) continue;
    if (!e.name.ends_with(".sql")) continue;
    const std::string& version = e.name;
    auto applied = pool.queryRow(c, std::string("SELECT EXISTS(SELECT 1 FROM schema_migrations WHERE version = $1)"), {version});
    if (!applied) return failWrap("check migration " + version, applied.error());
    auto yes = (*applied)->boolean(0);
    if (!yes) return failWrap("check migration " + version, yes.error());
    if (*yes) continue;
    auto text = fs.readFile("migrations/" + version);
    if (!text) return failWrap("read migration " + version, text.error());
    auto tx = pool.begin(c);
    if (!tx) return failWrap("begin transaction for " + version, tx.error());
    if (auto s = tx->execSimple(c, std::string(*text)); !s) {
      tx->rollback(c);
      return failWrap("execute migration " + version, s.error());
    }
    if (auto s = tx->exec(c, std::string("INSERT INTO schema_migrations (version) VALUES ($1)"), {version}); !s) {
      tx->rollback(c);
      return failWrap("record migration " + version, s.error());
    }
    if (auto s = tx->commit(c); !s) return failWrap("commit migration " + version, s.error());
    log::info("applied migration", {{"file", version}});
  }
  warnUnknownVersions(pool, c, *entries);
  return {};
}

}  // namespace orvel::db
