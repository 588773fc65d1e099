#include "db/migration_runner.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "util/log.hpp"

namespace orvel::db {
namespace {

// What schema_migrations records, asked in one statement before anything
// is applied: the versions that sort after the newest this program carries
// (a newer media manager migrated the target: its schema holds more than
// this release knows, a column it requires, a table it moved, and an import
// into it would fail row by row or store rows it reads wrongly), the
// versions of this program's files it records (applied already), and those
// it records that this program does not carry at all (another release of
// it ran on the target). Applying this program's files records only their
// own versions, so the last two still hold once they are applied.
struct Recorded {
  std::string newer;  // comma-separated, in byte order; empty when none
  std::unordered_set<std::string> applied;
  std::vector<std::string> unknown;  // in the database's order
};

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

Result<Recorded> readRecorded(ConnPool& pool, const Context& ctx, const std::vector<DirEntry>& entries) {
  ArrayText known;
  std::string newest;
  for (const DirEntry& e : entries) {
    if (e.isDir || !e.name.ends_with(".sql")) continue;
    known.add(e.name);
    newest = e.name;
  }
  auto row = pool.queryRow(
      ctx, std::string("SELECT (SELECT string_agg(version, ', ' ORDER BY version COLLATE \"C\") FROM schema_migrations "
                       "WHERE version COLLATE \"C\" > $1), "
                       "(SELECT string_agg(version, E'\\n') FROM schema_migrations WHERE version = ANY($2::text[])), "
                       "(SELECT string_agg(version, E'\\n' ORDER BY version) FROM schema_migrations "
                       "WHERE version <> ALL($2::text[]))"),
      {newest, known.take()});
  if (!row) return std::unexpected(row.error());
  if (!*row) return fail("no result");
  Recorded r;
  if (!(*row)->isNull(0)) r.newer = std::string((*row)->text(0));
  if (!(*row)->isNull(1))
    for (std::string_view v : lines((*row)->text(1))) r.applied.emplace(v);
  if (!(*row)->isNull(2))
    for (std::string_view v : lines((*row)->text(2))) r.unknown.emplace_back(v);
  return r;
}

}  // namespace

Status RunMigrations(ConnPool& pool, const Context& ctx, const EmbeddedFS& fs, std::optional<bool> trackingTableThere) {
  // The schema and its tracking table live in the connection's current
  // schema (the first of its search_path that exists: "$user" for a role
  // that owns a schema of its name, or what the database or role sets),
  // where the unqualified names below create and find them.
  Context c = ctx.withTimeout(std::chrono::seconds(30));
  // Asked of the catalogue itself: information_schema's view costs a fresh
  // session some milliseconds of planning (enough for a small
  // statement_timeout to cancel it), and shows only tables the role has a
  // right on.
  if (!trackingTableThere) {
    auto count = pool.queryRow(c, std::string(
        "SELECT COUNT(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
        "WHERE n.nspname = current_schema() AND c.relname = 'schema_migrations'"));
    if (!count) return failWrap("check migrations table", count.error());
    auto n = (*count)->int64(0);
    if (!n) return failWrap("check migrations table", n.error());
    trackingTableThere = *n != 0;
  }
  auto entries = fs.readDir("migrations");
  if (!entries) return failWrap("read migrations directory", entries.error());
  std::sort(entries->begin(), entries->end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  Recorded recorded;
  if (!*trackingTableThere) {
    if (auto s = pool.exec(c, std::string("CREATE TABLE schema_migrations (version TEXT PRIMARY KEY, applied_at TIMESTAMPTZ NOT NULL DEFAULT NOW())")); !s)
      return failWrap("create schema_migrations table", s.error());
    log::info("created schema_migrations table");
  } else {
    auto r = readRecorded(pool, c, *entries);
    if (!r) return failWrap("check migrations table", r.error());
    // Nothing is written to a target a newer release migrated.
    if (!r->newer.empty())
      return fail("the target's schema was migrated by a newer release of the media manager: schema_migrations "
                  "records " + r->newer + ", which this release does not carry; use a release of this tool that knows them");
    recorded = std::move(*r);
  }
  for (const DirEntry& e : *entries) {
    if (e.isDir) continue;
    if (!e.name.ends_with(".sql")) continue;
    const std::string& version = e.name;
    if (recorded.applied.contains(version)) continue;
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
  // A version recorded that this program does not carry, and that sorts
  // before the newest it does carry, was applied by another release of it:
  // the schema may hold more than this release knows. It is not undone; the
  // operator is told.
  for (const std::string& version : recorded.unknown)
    log::warn("the target records a migration this release does not have: a newer release ran on it; run that "
              "release, or check that this one still suits the schema",
              {{"version", version}});
  return {};
}

}  // namespace orvel::db
