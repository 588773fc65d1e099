#include "migrate/media_lookup.hpp"

#include <algorithm>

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
