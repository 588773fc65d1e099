#include "migrate/media_lookup.hpp"

#include <algorithm>
#include <string_view>

#include "util/log.hpp"

namespace orvel::migrate {
namespace {

constexpr db::Statement kFindMediaByExternalID{
    "media_find_by_external_ids",
    "SELECT id FROM media WHERE external_ids @> $1::jsonb AND media_type = $2 AND deleted_at IS NULL LIMIT 1"};

// Each key of $2 in order, with the media it finds (NULL for none).
constexpr db::Statement kFindMediaByExternalIDs{
    "media_find_by_external_ids_many",
    "SELECT k.n, (SELECT id FROM media WHERE external_ids @> k.key::jsonb AND media_type = $1 AND deleted_at IS NULL"
    " LIMIT 1) FROM unnest($2::text[]) WITH ORDINALITY AS k(key, n) ORDER BY k.n"};

// Each key of $2 in order, with the media it finds (NULL for none), by one
// pass over the partition joined by hash to the keys, instead of an index
// probe per key. A key that is an object of the one name $3 with a value
// that is neither object nor array is contained in a row's external ids
// exactly when the row's value under that name equals it (numbers equal as
// numbers); the third column says whether the key is such a one. Of several
// rows that match a key, the first in the partition's storage order, the
// one the probe's LIMIT 1 finds first too.
constexpr db::Statement kFindMediaByExternalIDsJoined{
    "media_find_by_external_ids_joined",
    "WITH k AS (SELECT u.n, u.key::jsonb AS key FROM unnest($2::text[]) WITH ORDINALITY AS u(key, n)) "
    "SELECT DISTINCT ON (k.n) k.n, m.id, CASE WHEN jsonb_typeof(k.key) = 'object' THEN (k.key - $3::text) = '{}'::jsonb"
    " AND jsonb_typeof(k.key -> $3::text) NOT IN ('object', 'array') END IS TRUE"
    " FROM k LEFT JOIN media m ON m.media_type = $1 AND m.deleted_at IS NULL"
    " AND m.external_ids -> $3::text = k.key -> $3::text ORDER BY k.n, m.ctid"};

// The rows the partition of media that holds $1 had when it was last
// analysed; -1 when it never was, or held none then.
constexpr db::Statement kPartitionRows{
    "media_partition_rows",
    "SELECT COALESCE((SELECT CASE WHEN relpages > 0 THEN reltuples::bigint ELSE -1 END FROM pg_class"
    " WHERE oid = to_regclass('media_' || $1)), -1)"};

// A join pays where the partition holds fewer rows than this many per key:
// the pass over a row costs some 0.5 us, a probe some 25 to 60 us a key.
constexpr int64_t kJoinedRowsPerKey = 64;

// The name of a key made as {"name": value}, or empty.
std::string_view keyName(std::string_view key) {
  if (!key.starts_with("{\"")) return {};
  const size_t end = key.find('"', 2);
  if (end == std::string_view::npos || end == 2) return {};
  const std::string_view name = key.substr(2, end - 2);
  if (name.find('\\') != std::string_view::npos) return {};
  return name;
}

// New entries of a GIN index wait in a pending list that every lookup
// through the index reads whole; this moves them into the index proper,
// for the one partition of media that holds the pass's type.
constexpr db::Statement kFlushPendingList{
    "media_external_ids_flush_pending",
    "SELECT gin_clean_pending_list(h.inhrelid::regclass) FROM pg_inherits h"
    " JOIN pg_index x ON x.indexrelid = h.inhrelid"
    " WHERE h.inhparent = 'idx_media_external_ids'::regclass AND x.indrelid = to_regclass('media_' || $1)"};

// A partition's planner statistics are refreshed when the rows the pass
// stored have doubled since the last time, from this many on.
constexpr int64_t kFirstAnalyze = 250;

}  // namespace

void analyzePartition(db::ConnPool& pool, const Context& ctx, const std::string& mediaType) {
  // The partition's name is made of a media type of this program's own.
  const std::string partition = "media_" + mediaType;
  for (char c : partition)
    if (!(c == '_' || (c >= 'a' && c <= 'z'))) return;
  // Only the columns the import's own statements look rows up by: the
  // others (the titles' text-search index above all) cost most of the time
  // and change none of its plans; the server's own upkeep analyses them.
  if (auto s = pool.exec(ctx, "ANALYZE " + partition + " (id, media_type, status, deleted_at, external_ids)"); !s)
    log::debug("refresh planner statistics", {{"error", s.error().message}});
}

std::pair<int64_t, bool> MediaLookup::findOne(const Context& ctx, const std::string& key) {
  auto row = pool_.queryRow(ctx, kFindMediaByExternalID, {key, mediaType_});
  if (!row) unanswered_ = true;
  if (!row || !*row) return {0, false};
  auto id = (*row)->int64(0);
  if (!id) {
    unanswered_ = true;
    return {0, false};
  }
  return {*id, true};
}

void MediaLookup::flushPending(const Context& ctx) {
  if (!storedSinceFlush_) return;
  storedSinceFlush_ = false;
  // Only the speed of lookups depends on it.
  if (auto s = pool_.exec(ctx, kFlushPendingList, {mediaType_}); !s)
    log::debug("flush pending index entries", {{"error", s.error().message}});
}

bool MediaLookup::resolve(const Context& ctx, const std::vector<std::string>& keys) {
  resolved_.clear();
  unanswered_ = false;
  if (keys.empty()) return true;
  flushPending(ctx);
  // Without statistics of the rows the pass added, the planner takes the
  // growing partition for a few rows and scans it whole for every key.
  if (storedCount_ - analyzedCount_ >= std::max(kFirstAnalyze, analyzedCount_)) {
    analyzedCount_ = storedCount_;
    analyzePartition(pool_, ctx, mediaType_);
  }
  if (keys.size() == 1) {
    auto [id, found] = findOne(ctx, keys.front());
    resolved_[keys.front()] = found ? std::optional<int64_t>(id) : std::nullopt;
    return !unanswered_;
  }
  if (joinPays(ctx, keys.size()) && resolveJoined(ctx, keys)) return true;
  resolved_.clear();
  db::ArrayText list;
  for (const std::string& k : keys) list.add(k);
  const std::string text = list.take();
  // The planner prices each key's LIMIT 1 as a short scan of the partition
  // (it cannot know how rare a key is) and then reads half of it per key:
  // the lookups go through the GIN index instead. Nothing else runs in
  // this read-only transaction.
  auto lookUp = [&]() -> Result<db::Rows> {
    auto tx = pool_.begin(ctx);
    if (!tx) return std::unexpected(tx.error());
    if (auto s = tx->execSimple(ctx, "SET LOCAL enable_seqscan = off"); !s) return std::unexpected(s.error());
    auto rows = tx->queryRows(ctx, kFindMediaByExternalIDs, {mediaType_, text});
    if (!rows) return rows;
    if (auto s = endPlannerSettings(ctx, *tx, "RESET enable_seqscan"); !s) return std::unexpected(s.error());
    if (auto s = tx->commit(ctx); !s) return std::unexpected(s.error());
    return rows;
  };
  auto rows = lookUp();
  if (!rows || rows->rows() != keys.size()) {
    // A key the server cannot read fails the whole statement; each is then
    // looked up on its own, as a single lookup would.
    if (!rows) log::debug("media lookup by many keys", {{"error", rows.error().message}});
    for (const std::string& k : keys) {
      auto [id, found] = findOne(ctx, k);
      resolved_[k] = found ? std::optional<int64_t>(id) : std::nullopt;
    }
    return !unanswered_;
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    std::optional<int64_t> id;
    if (!rows->isNull(i, 1)) {
      if (auto v = rows->int64(i, 1)) id = *v;
    }
    resolved_.try_emplace(keys[i], id);
  }
  return true;
}

bool MediaLookup::joinPays(const Context& ctx, size_t keys) {
  if (!partitionRows_) {
    auto row = pool_.queryRow(ctx, kPartitionRows, {mediaType_});
    Result<int64_t> n = fail("no row");
    if (row && *row) n = (**row).int64(0);
    // Unknown (never analysed, or not read): each key by the index.
    partitionRows_ = n ? *n : -1;
    storedAtCount_ = storedCount_;
  }
  if (*partitionRows_ < 0) return false;
  const int64_t rows = *partitionRows_ + (storedCount_ - storedAtCount_);
  return rows <= static_cast<int64_t>(keys) * kJoinedRowsPerKey;
}

bool MediaLookup::resolveJoined(const Context& ctx, const std::vector<std::string>& keys) {
  // The keys by name, in order; one statement for each name.
  std::vector<std::pair<std::string_view, std::vector<size_t>>> byName;
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string_view name = keyName(keys[i]);
    if (name.empty()) return false;
    auto it = std::find_if(byName.begin(), byName.end(), [&](const auto& g) { return g.first == name; });
    if (it == byName.end()) it = byName.insert(byName.end(), {name, {}});
    it->second.push_back(i);
  }
  auto tx = pool_.begin(ctx);
  if (!tx) return false;
  // Only the hash join reads the partition once; nothing else runs in this
  // read-only transaction.
  if (auto s = tx->execSimple(ctx, "SET LOCAL enable_nestloop = off; SET LOCAL enable_mergejoin = off"); !s) return false;
  for (const auto& [name, indexes] : byName) {
    db::ArrayText list;
    for (size_t i : indexes) list.add(keys[i]);
    const std::string text = list.take();
    auto rows = tx->queryRows(ctx, kFindMediaByExternalIDsJoined, {mediaType_, text, std::string(name)});
    if (!rows) {
      log::debug("media lookup by many keys", {{"error", rows.error().message}});
      return false;
    }
    if (rows->rows() != indexes.size()) return false;
    for (size_t r = 0; r < rows->rows(); ++r) {
      if (rows->text(r, 2) != "t") return false;
      std::optional<int64_t> id;
      if (!rows->isNull(r, 1)) {
        auto v = rows->int64(r, 1);
        if (!v) return false;
        id = *v;
      }
      resolved_.try_emplace(keys[indexes[r]], id);
    }
  }
  if (auto s = endPlannerSettings(ctx, *tx, "RESET enable_nestloop; RESET enable_mergejoin"); !s) return false;
  return static_cast<bool>(tx->commit(ctx));
}

Status MediaLookup::endPlannerSettings(const Context& ctx, db::Tx& tx, const char* reset) {
  // Inside the one transaction of a dry run this transaction is a
  // savepoint, and what SET LOCAL set would last past its release, for
  // every statement after it.
  if (!pool_.holdingOneTransaction()) return {};
  return tx.execSimple(ctx, reset);
}

std::pair<int64_t, bool> MediaLookup::find(const Context& ctx, const std::string& key) {
  if (auto it = tentative_.find(key); it != tentative_.end()) return {it->second, true};
  if (auto it = stored_.find(key); it != stored_.end()) return {it->second, true};
  if (auto it = resolved_.find(key); it != resolved_.end()) {
    if (it->second) return {*it->second, true};
    return {0, false};
  }
  return findOne(ctx, key);
}

void MediaLookup::remember(const std::string& key, int64_t id) {
  storedSinceFlush_ = true;
  ++storedCount_;
  if (holding_) tentative_[key] = id;
  else stored_[key] = id;
}

void MediaLookup::keep() {
  holding_ = false;
  for (auto& [k, id] : tentative_) stored_[k] = id;
  tentative_.clear();
}

void MediaLookup::drop() {
  holding_ = false;
  tentative_.clear();
}

}  // namespace orvel::migrate
