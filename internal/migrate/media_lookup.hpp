// Media lookups by external identifiers for one media pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/db.hpp"
#include "util/context.hpp"

namespace orvel::migrate {

// The keys of a chunk of source items are resolved against the target
// before its first group is written, each as the single lookup finds it
// (its predicate, and of several rows the first in storage order, which is
// what its LIMIT 1 meets first): where the partition is small against the
// keys, by one hash join per key name over the partition, else by one
// index probe per key, in one statement. A key that repeats inside the pass
// finds what the pass itself stored under it, as a lookup after that
// insert would. What the pass stores inside a transaction is held apart
// until the transaction's outcome is known.
// ANALYZE of the one partition of media that holds mediaType, of the
// columns the import looks its rows up by; a failure (only plans depend on
// it) is logged at DEBUG.
void analyzePartition(db::ConnPool& pool, const Context& ctx, const std::string& mediaType);

class MediaLookup {
 public:
  MediaLookup(db::ConnPool& pool, std::string mediaType) : pool_(pool), mediaType_(std::move(mediaType)) {}
  const std::string& mediaType() const { return mediaType_; }

  // Looks the keys up in the target, replacing what the last call found.
  // One key goes by the single lookup. False when a key's lookup failed
  // (that key is then taken as not there).
  bool resolve(const Context& ctx, const std::vector<std::string>& keys);
  // (target media id, found): what this pass stored under the key, else
  // what resolve found, else the single lookup.
  std::pair<int64_t, bool> find(const Context& ctx, const std::string& key);
  // The pass stored a media row under the key.
  void remember(const std::string& key, int64_t id);

  // Between hold() and keep() or drop(), what is remembered is tentative:
  // keep() makes it the pass's own, drop() forgets it.
  void hold() { holding_ = true; }
  void keep();
  void drop();

 private:
  std::pair<int64_t, bool> findOne(const Context& ctx, const std::string& key);
  void flushPending(const Context& ctx);
  // Whether one pass over the partition, joined to the keys, costs less
  // than probing its index for each of this many keys.
  bool joinPays(const Context& ctx, size_t keys);
  // The keys by that join; false, with resolved_ partly filled, where it
  // cannot answer them all (a key of another form, a failed statement).
  bool resolveJoined(const Context& ctx, const std::vector<std::string>& keys);
  // Puts back the planner settings a lookup's transaction set for itself.
  Status endPlannerSettings(const Context& ctx, db::Tx& tx, const char* reset);

  db::ConnPool& pool_;
  std::string mediaType_;
  std::unordered_map<std::string, std::optional<int64_t>> resolved_;
  std::unordered_map<std::string, int64_t> stored_;
  std::unordered_map<std::string, int64_t> tentative_;
  bool holding_ = false;
  bool unanswered_ = false;  // a lookup of the last resolve failed
  // A pass starts with what earlier passes and runs left pending.
  bool storedSinceFlush_ = true;
  // Rows this pass stored, and how many of them the partition's planner
  // statistics have seen.
  int64_t storedCount_ = 0;
  int64_t analyzedCount_ = 0;
  // The partition's rows as last analysed, read at the first lookup of
  // many keys, and storedCount_ then.
  std::optional<int64_t> partitionRows_;
  int64_t storedAtCount_ = 0;
};

}  // namespace orvel::migrate
