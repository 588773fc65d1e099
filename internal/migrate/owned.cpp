// What each source instance inserted in the target, as the ledger records
// it (db/ledger.hpp): a row that an instance finds and inserted itself is
// its own, in whichever run it was inserted.
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "db/ledger.hpp"
#include "migrate/migrator.hpp"
#include "util/log.hpp"

namespace orvel::migrate {
namespace {

// The rows of one instance and type, a page at a time in the order of its
// index: every statement stays short, as a small statement_timeout asks.
constexpr db::Statement kOwnedRows{
    "ledger_owned_rows",
    "SELECT source_id, media_id, settled::int FROM orvel_migrate_imported_media WHERE instance = $1 AND "
    "media_type = $2 AND (source_id, media_id) > ($3, $4) ORDER BY source_id, media_id LIMIT $5"};

constexpr db::Statement kRowsOfSource{
    "ledger_rows_of_source",
    "SELECT media_id FROM orvel_migrate_imported_media WHERE instance = $1 AND "
    "media_type = $2 AND source_id = $3"};

// The instance's unsettled rows in one range of media ids, from the first
// one after $2 (found once, at the head of the index of unsettled rows): how
// many were settled and the highest id among them. Each statement stays
// short, whatever the statistics its plan is made from.
constexpr db::Statement kSettle{
    "ledger_settle",
    "WITH settled AS (UPDATE orvel_migrate_imported_media SET settled = true WHERE instance = $1 AND NOT settled AND "
    "media_id BETWEEN (SELECT media_id FROM orvel_migrate_imported_media WHERE instance = $1 AND NOT settled AND "
    "media_id > $2 ORDER BY media_id LIMIT 1) AND (SELECT media_id FROM orvel_migrate_imported_media WHERE instance = "
    "$1 AND NOT settled AND media_id > $2 ORDER BY media_id LIMIT 1) + $3 - 1 RETURNING media_id) SELECT count(*), "
    "COALESCE(max(media_id), 0) FROM settled"};

constexpr const char* kBeforeEveryID = "-9223372036854775808";

// A page of the ledger read is this many batches: a few thousand rows from
// its index are still a short statement, and a second run of a large
// instance reads its ledger in tens of statements instead of hundreds.
constexpr size_t kBatchesPerLedgerPage = 8;

// The statement named `name` made by make(), once: later calls find it.
// The statements live for the whole process: a prepared statement's name
// and text must not move.
const db::Statement& keptStatement(std::string name, const std::function<std::string()>& make) {
  struct Made {
    std::string name, sql;
    db::Statement st;
  };
  static std::deque<Made> made;
  static std::map<std::string, const db::Statement*, std::less<>> byName;
  if (auto it = byName.find(name); it != byName.end()) return *it->second;
  Made& m = made.emplace_back();
  m.name = std::move(name);
  m.sql = make();
  m.st = db::Statement{m.name.c_str(), m.sql.c_str()};
  byName.emplace(m.name, &m.st);
  return m.st;
}

}  // namespace

const db::Statement& recordedInsert(const db::Statement& insert, size_t params) {
  return keptStatement(std::string(insert.name) + "_recorded", [&] {
    auto p = [&](size_t k) { return "$" + std::to_string(params + k); };
    return std::string("WITH ins AS (") + insert.sql +
           "), recorded AS (INSERT INTO orvel_migrate_imported_media (media_id, media_type, instance, source_id) "
           "SELECT id, " + p(1) + "::text, " + p(2) + "::text, " + p(3) + "::bigint FROM ins) SELECT id FROM ins";
  });
}

const db::Statement& recordedInsertMany(const db::Statement& insertMany, size_t params) {
  // Every many-rows media insert ends with its outcomes: the ledger's rows
  // go in before them, one for each row the insert stored.
  static constexpr std::string_view kOutcomes = " SELECT b.n, ins.id FROM b LEFT JOIN ins ON ins.id = b.id ORDER BY b.n";
  const std::string_view sql = insertMany.sql;
  if (!sql.starts_with("WITH ") || !sql.ends_with(kOutcomes)) return insertMany;
  return keptStatement(std::string(insertMany.name) + "_recorded", [&] {
    auto p = [&](size_t k) { return "$" + std::to_string(params + k); };
    return std::string(sql.substr(0, sql.size() - kOutcomes.size())) +
           ", recorded AS (INSERT INTO orvel_migrate_imported_media (media_id, media_type, instance, source_id) "
           "SELECT ins.id, " + p(1) + "::text, " + p(2) + "::text, s.source_id FROM ins JOIN b ON b.id = ins.id "
           "JOIN unnest(" + p(3) + "::bigint[]) WITH ORDINALITY AS s(source_id, n) ON s.n = b.n ORDER BY b.n)" +
           std::string(kOutcomes);
  });
}

void Migrator::loadOwned(const Context& ctx, const std::string& mediaType) {
  ownedType_ = mediaType;
  owned_.clear();
  unsettled_.clear();
  const size_t pageRows = batchSize() * kBatchesPerLedgerPage;
  const std::string page = std::to_string(pageRows);
  std::string afterSource = kBeforeEveryID, afterMedia = kBeforeEveryID;
  for (;;) {
    const std::vector<db::Param> params = {source_, mediaType, afterSource, afterMedia, page};
    auto rows = db_.Pool->queryRows(ctx, kOwnedRows, params);
    if (!rows && !stopping(ctx)) rows = db_.Pool->queryRows(ctx, kOwnedRows, params);
    if (!rows) {
      if (stop_) return;
      // Without it, what this instance inserted before is taken as another's.
      log::error("failed to read the import ledger", {{"error", rows.error().message}});
      ++report_.Errors;
      return;
    }
    for (size_t r = 0; r < rows->rows(); ++r) {
      auto source = rows->int64(r, 0);
      auto media = rows->int64(r, 1);
      auto settled = rows->int64(r, 2);
      if (!source || !media || !settled) continue;
      owned_.emplace(*source, *media);
      if (*settled == 0) unsettled_[*source] = *media;
      afterSource = std::to_string(*source);
      afterMedia = std::to_string(*media);
    }
    if (rows->rows() < pageRows) return;
  }
}

Result<std::optional<int64_t>> Migrator::storedNow(const Context& ctx, int64_t sourceID) {
  auto rows = db_.Pool->queryRows(ctx, kRowsOfSource, {source_, ownedType_, sourceID});
  if (!rows) return std::unexpected(rows.error());
  for (size_t r = 0; r < rows->rows(); ++r) {
    auto id = rows->int64(r, 0);
    if (!id) return std::unexpected(id.error());
    if (!owns(sourceID, *id)) return std::optional<int64_t>(*id);
  }
  return std::optional<int64_t>();
}

bool Migrator::owns(int64_t sourceID, int64_t mediaID) const {
  auto [from, to] = owned_.equal_range(sourceID);
  for (auto it = from; it != to; ++it)
    if (it->second == mediaID) return true;
  return false;
}

std::optional<int64_t> Migrator::adoptable(const MediaItem& item) const {
  if (auto it = unsettled_.find(item.sourceID); it != unsettled_.end()) return it->second;
  return std::nullopt;
}

void Migrator::settleOwned(const Context& ctx) {
  const std::string page = std::to_string(batchSize());
  std::string after = kBeforeEveryID;
  auto failed = [](const Error& why) { log::warn("failed to settle the import ledger", {{"error", why.message}}); };
  // Every page in one transaction: the statements stay short, and the
  // instance's rows are settled all at once, with one commit.
  auto tx = db_.Pool->begin(ctx);
  if (!tx) return failed(tx.error());
  for (;;) {
    auto row = tx->queryRow(ctx, kSettle, {source_, after, page});
    Result<int64_t> settled = fail("no row");
    Result<int64_t> last = fail("no row");
    if (row && *row) {
      settled = (**row).int64(0);
      last = (**row).int64(1);
    }
    if (!row || !settled || !last) return failed(!row ? row.error() : !settled ? settled.error() : last.error());
    if (*settled == 0) break;
    after = std::to_string(*last);
  }
  if (auto s = tx->commit(ctx); !s) failed(s.error());
}

}  // namespace orvel::migrate
