// The find-or-insert skeleton every media pass runs: items in groups, each
// group's lookups resolved at once and its writes in one transaction.
#include <algorithm>

#include "migrate/migrator.hpp"
#include "util/log.hpp"

namespace orvel::migrate {

void Migrator::findOrInsertMedia(const Context& ctx, const MediaPass& pass, MediaLookup& lookup, Progress& progress,
                                 size_t count) {
  std::vector<MediaItem> items;
  std::vector<std::string> keys;
  for (size_t begin = 0; begin < count; begin += batchSize_) {
    if (stopping(ctx)) return;
    const size_t end = std::min(count, begin + batchSize_);
    items.clear();
    keys.clear();
    for (size_t i = begin; i < end; ++i) {
      items.push_back(pass.item(i));
      const MediaItem& item = items.back();
      if (!item.skip && item.key && item.lookUp) keys.push_back(*item.key);
    }
    lookup.resolve(ctx, keys);
    for (size_t i = begin; i < end; ++i) progress.tick();
    auto storeGroup = [&](size_t from, size_t to) {
      for (size_t i = from; i < to && !txFailure_; ++i) storeMedia(ctx, pass, lookup, i, items[i - begin]);
    };
    if (end - begin > 1 && visitInTransaction(ctx, lookup, begin, end, storeGroup)) continue;
    for (size_t i = begin; i < end; ++i) {
      if (i > begin && stopping(ctx)) return;
      storeMedia(ctx, pass, lookup, i, items[i - begin]);
    }
  }
}

void Migrator::mediaFailed(const MediaPass& pass, const MediaItem& item, const Error& why) {
  log::error(pass.failure, {{pass.field, item.label}, {"error", why.message}});
  ++report_.Errors;
  leave(pass.kind, why::kFailed);
}

void Migrator::storeMedia(const Context& ctx, const MediaPass& pass, MediaLookup& lookup, size_t i,
                          const MediaItem& item) {
  if (item.skip) {
    if (pass.count) ++pass.count->Skipped;
    leave(pass.kind, item.skip);
    return;
  }
  if (!item.key) {
    mediaFailed(pass, item, item.key.error());
    return;
  }
  if (item.lookUp) {
    if (auto [foundID, found] = lookup.find(ctx, *item.key); found) {
      if (pass.count) ++pass.count->Skipped;
      leave(pass.kind, why::kInTarget);
      if (pass.found) pass.found(i, foundID);
      return;
    }
  }

  const MediaValues values = pass.values(i, *item.key);
  const std::vector<db::Param> params(values.begin(), values.end());
  const InsertResult inserted = insertReturningID(ctx, pass.insert, params);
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
  if (item.lookUp) lookup.remember(*item.key, mediaID);
  mapTo(*pass.map, item.sourceID, mediaID);
  if (pass.inserted) pass.inserted(i, mediaID);
  if (pass.count) ++pass.count->Imported;
  noteMediaInserted(ctx);
}

}  // namespace orvel::migrate
