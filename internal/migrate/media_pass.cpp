// The find-or-insert skeleton every media pass runs: items in groups, each
// group's lookups resolved at once and its writes in one transaction.
#include <algorithm>
#include <chrono>
#include <iterator>
#include <span>
#include <thread>
#include <string_view>
#include <unordered_set>

#include "migrate/migrator.hpp"
#include "util/log.hpp"

namespace orvel::migrate {

void Migrator::findOrInsertMedia(const Context& ctx, const MediaPass& pass, MediaLookup& lookup, Progress& progress,
                                 size_t count) {
  // The keys of the whole chunk are looked up at once, before its first
  // group: what a group stores the lookup remembers, and a later group
  // finds it there first, as it would in the target.
  std::vector<MediaItem> chunkItems;
  chunkItems.reserve(count);
  std::vector<std::string> keys;
  for (size_t i = 0; i < count; ++i) {
    chunkItems.push_back(pass.item(i));
    const MediaItem& item = chunkItems.back();
    if (!item.skip && item.key && item.lookUp) keys.push_back(*item.key);
  }
  if (stopping(ctx)) return;
  // A key whose lookup failed (the target restarting) would be taken as
  // new and its item stored twice: the keys are looked up again once the
  // stop check has waited for the target.
  if (!lookup.resolve(ctx, keys)) {
    if (stopping(ctx)) return;
    (void)lookup.resolve(ctx, keys);
  }
  std::vector<MediaItem> items;
  for (size_t begin = 0; begin < count; begin += mediaGroupSize_) {
    if (begin > 0 && stopping(ctx)) return;
    const size_t end = std::min(count, begin + mediaGroupSize_);
    items.assign(std::make_move_iterator(chunkItems.begin() + static_cast<std::ptrdiff_t>(begin)),
                 std::make_move_iterator(chunkItems.begin() + static_cast<std::ptrdiff_t>(end)));
    for (size_t i = begin; i < end; ++i) progress.tick();
    if (!storeItems(ctx, pass, lookup, begin, end, items)) return;
  }
}

bool Migrator::storeItems(const Context& ctx, const MediaPass& pass, MediaLookup& lookup, size_t begin, size_t end,
                          std::span<const MediaItem> items) {
  const bool halves = end - begin > kOneByOneAtMost;
  auto inTransaction = [&](size_t from, size_t to) { storeGroup(ctx, pass, lookup, from, to, items); };
  if (end - begin > 1 && visitInTransaction(ctx, lookup, begin, end, inTransaction, "media batch", halves)) return true;
  // A group the whole target refused is not tried row by row.
  if (db_.Pool->refusal() && stopping(ctx)) return false;
  if (halves && !txNotBegun_) {
    // Each half a group as any other, stored in the order of its items, so
    // that a row that cannot be stored goes alone with a few dozen others
    // around it.
    const size_t middle = begin + (end - begin) / 2;
    if (stopping(ctx)) return false;
    if (!storeItems(ctx, pass, lookup, begin, middle, items.first(middle - begin))) return false;
    if (stopping(ctx)) return false;
    return storeItems(ctx, pass, lookup, middle, end, items.subspan(middle - begin));
  }
  for (size_t i = begin; i < end; ++i) {
    if (i > begin && stopping(ctx)) return false;
    storeMedia(ctx, pass, lookup, i, items[i - begin]);
  }
  return true;
}

void Migrator::mediaFailed(const MediaPass& pass, const MediaItem& item, const Error& why) {
  if (refused(why)) return;
  log::error(pass.failure, {{pass.field, item.label}, {"error", why.message}});
  ++report_.Errors;
  leave(pass.kind, why::kFailed);
}

bool Migrator::settleWithoutInsert(const Context& ctx, const MediaPass& pass, MediaLookup& lookup, size_t i,
                                   const MediaItem& item) {
  if (item.skip) {
    if (pass.count) ++pass.count->Skipped;
    leave(pass.kind, item.skip);
    return true;
  }
  if (!item.key) {
    mediaFailed(pass, item, item.key.error());
    return true;
  }
  if (!item.lookUp) {
    auto earlier = adoptable(item);
    if (!earlier) return false;
    adopt(ctx, pass, i, item, *earlier);
    return true;
  }
  auto [foundID, found] = lookup.find(ctx, *item.key);
  if (!found) return false;
  if (owns(item.sourceID, foundID)) {
    adopt(ctx, pass, i, item, foundID);
    return true;
  }
  if (pass.count) ++pass.count->Skipped;
  leave(pass.kind, why::kInTarget);
  if (pass.notOwned) elsewhere_[pass.map][item.sourceID] = pass.notOwned;
  if (pass.found) pass.found(i, foundID);
  return true;
}

void Migrator::adopt(const Context&, const MediaPass& pass, size_t i, const MediaItem& item, int64_t mediaID) {
  // Stored by an earlier run of this instance: counted as found, and
  // mapped, tagged and related as if stored now, so that what a stop cut
  // off after the row (its tags, its files) is completed.
  if (pass.count) ++pass.count->Skipped;
  leave(pass.kind, why::kInTarget);
  mapTo(*pass.map, item.sourceID, mediaID);
  if (pass.inserted) pass.inserted(i, mediaID);
}

void Migrator::settleInsert(const Context& ctx, const MediaPass& pass, MediaLookup& lookup, size_t i,
                            const MediaItem& item, const InsertResult& inserted) {
  if (!inserted) {
    mediaFailed(pass, item, inserted.error());
    return;
  }
  if (!*inserted) {
    if (pass.count) ++pass.count->Skipped;
    leave(pass.kind, why::kInTarget);
    return;
  }
  const int64_t mediaID = **inserted;
  newMedia_.insert(mediaID);
  if (item.lookUp) lookup.remember(*item.key, mediaID);
  mapTo(*pass.map, item.sourceID, mediaID);
  if (pass.inserted) pass.inserted(i, mediaID);
  if (pass.count) ++pass.count->Imported;
  noteMediaInserted(ctx);
}

void Migrator::storeMedia(const Context& ctx, const MediaPass& pass, MediaLookup& lookup, size_t i,
                          const MediaItem& item) {
  if (settleWithoutInsert(ctx, pass, lookup, i, item)) return;
  const MediaValues values = pass.values(i, *item.key);
  std::vector<db::Param> params(values.begin(), values.end());
  // The ledger's row goes in the same statement as the media row.
  const std::string sourceID = std::to_string(item.sourceID);
  params.push_back(ownedType_);
  params.push_back(source_);
  params.push_back(sourceID);
  const db::Statement& insert = recordedInsert(pass.insert, values.size());
  InsertResult inserted = insertReturningID(ctx, insert, params);
  // No answer from the server (its connection was lost, or the server
  // ended it): the row may have been stored. Once the target is back, the ledger row that came in the
  // same statement tells; a row not stored is inserted again.
  auto unanswered = [](const Error& e) {
    // No server error, a connection failure (08), or the server shutting
    // down or restarting under it (57P).
    return e.sqlstate.empty() || e.sqlstate.starts_with("08") || e.sqlstate.starts_with("57P");
  };
  if (!inserted && unanswered(inserted.error()) && !stopping(ctx)) {
    // Asked until the target answers, as long as a lost target is waited for.
    auto stored = storedNow(ctx, item.sourceID);
    const auto until = std::chrono::steady_clock::now() + db::kReconnectWindow;
    while (!stored && unanswered(stored.error()) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      if (stopping(ctx)) return;
      stored = storedNow(ctx, item.sourceID);
    }
    if (stored && *stored)
      inserted = InsertResult(std::optional<int64_t>(**stored));
    else if (stored)
      inserted = insertReturningID(ctx, insert, params);
  }
  if (!inserted && stop_) return;  // the next run finds out
  settleInsert(ctx, pass, lookup, i, item, inserted);
}

void Migrator::storeGroup(const Context& ctx, const MediaPass& pass, MediaLookup& lookup, size_t begin, size_t end,
                          std::span<const MediaItem> items) {
  holdWrites_ = true;
  heldTags_.clear();
  heldRelations_.clear();
  // The items since the last insert, in order, and those of them to insert.
  std::vector<size_t> settle, planned;
  std::unordered_set<std::string_view> plannedKeys;
  auto flush = [&] {
    insertPlanned(ctx, pass, lookup, begin, items, settle, planned);
    settle.clear();
    planned.clear();
    plannedKeys.clear();
  };
  // Whether item i is one to insert, as the lookup stands.
  auto toInsert = [&](const MediaItem& item) {
    if (item.skip || !item.key) return false;
    if (!item.lookUp) return !adoptable(item);
    return !lookup.find(ctx, *item.key).second;
  };
  for (size_t i = begin; i < end && !txFailure_; ++i) {
    const MediaItem& item = items[i - begin];
    bool insert = toInsert(item);
    // One statement per row, this item would find the row planned before
    // it under its key: that row is stored first.
    if (insert && item.lookUp && plannedKeys.contains(*item.key)) {
      flush();
      if (txFailure_) break;
      insert = toInsert(item);
    }
    settle.push_back(i);
    if (insert) {
      planned.push_back(i);
      if (item.lookUp) plannedKeys.insert(*item.key);
    }
  }
  if (!txFailure_) flush();
  holdWrites_ = false;
  if (!txFailure_) writeHeld(ctx);
  heldTags_.clear();
  heldRelations_.clear();
}

void Migrator::insertPlanned(const Context& ctx, const MediaPass& pass, MediaLookup& lookup, size_t begin,
                             std::span<const MediaItem> items, const std::vector<size_t>& settle,
                             const std::vector<size_t>& planned) {
  // The outcome of each planned item, by its place in `planned`.
  std::vector<std::optional<int64_t>> ids(planned.size());
  if (!planned.empty()) {
    // Each column as one array in the server's binary form, and the source
    // ids of the rows for the ledger's rows, which the same statement
    // writes for the rows it stores.
    std::vector<db::TextArray> columns;
    db::BigintArray sources;
    for (size_t i : planned) {
      const MediaItem& item = items[i - begin];
      const MediaValues values = pass.values(i, *item.key);
      if (columns.empty()) columns.resize(values.size());
      if (values.size() != columns.size()) {
        abandonGroup(Error("media batch: rows of different lengths"));
        return;
      }
      for (size_t c = 0; c < values.size(); ++c) {
        if (values[c])
          columns[c].add(*values[c]);
        else
          columns[c].addNull();
      }
      sources.add(item.sourceID);
    }
    const db::Statement& insert = recordedInsertMany(pass.insertMany, columns.size());
    if (&insert == &pass.insertMany) {
      abandonGroup(Error("media batch: the insert cannot record its rows in the ledger"));
      return;
    }
    std::vector<db::ArrayValue> arrays;
    arrays.reserve(columns.size() + 1);
    for (db::TextArray& c : columns) arrays.push_back(c.take());
    arrays.push_back(sources.take());
    std::vector<db::Param> params(arrays.begin(), arrays.end() - 1);
    params.push_back(ownedType_);
    params.push_back(source_);
    params.push_back(arrays.back());
    auto tx = groupTx(ctx);
    if (!tx) return;
    auto rows = (*tx)->queryRows(ctx, insert, params);
    if (!rows) {
      abandonGroup(rows.error());
      return;
    }
    if (rows->rows() != planned.size()) {
      abandonGroup(Error("media batch: " + std::to_string(rows->rows()) + " outcomes for " +
                         std::to_string(planned.size()) + " rows"));
      return;
    }
    for (size_t r = 0; r < rows->rows(); ++r) {
      auto n = rows->int64(r, 0);
      if (!n || *n != static_cast<int64_t>(r + 1)) {
        abandonGroup(n ? Error("media batch: outcomes out of order") : n.error());
        return;
      }
      if (rows->isNull(r, 1)) continue;
      auto id = rows->int64(r, 1);
      if (!id) {
        abandonGroup(id.error());
        return;
      }
      ids[r] = *id;
    }
  }
  size_t next = 0;
  for (size_t i : settle) {
    const MediaItem& item = items[i - begin];
    if (next < planned.size() && planned[next] == i) {
      settleInsert(ctx, pass, lookup, i, item, InsertResult(ids[next]));
      ++next;
    } else if (!settleWithoutInsert(ctx, pass, lookup, i, item)) {
      abandonGroup(Error("media batch: an item to insert was not planned"));
      return;
    }
  }
}

}  // namespace orvel::migrate
