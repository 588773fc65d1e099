// The blocklist of a Sonarr or Radarr source, appended to the target's
// blocklist. Every entry is a new row: the table has no natural key.
#include <functional>

#include "migrate/migrator.hpp"
#include "util/log.hpp"

namespace orvel::migrate {
namespace {

constexpr db::Statement kInsertBlocklistEntry{
    "blocklist_insert_entry",
    "INSERT INTO blocklist (release_title, source_title, quality, protocol, torrent_hash, size, message, block_reason) "
    "VALUES ($1, $2, $3::jsonb, $4, $5, $6, $7, 'imported')"};

// Many entries in one statement, so in one transaction, in the order given.
constexpr db::Statement kInsertBlocklistEntries{
    "blocklist_insert_entries",
    "INSERT INTO blocklist (release_title, source_title, quality, protocol, torrent_hash, size, message, block_reason) "
    "SELECT t, s, q::jsonb, p, h, z, m, 'imported' FROM unnest($1::text[], $2::text[], $3::text[], $4::text[], "
    "$5::text[], $6::bigint[], $7::text[]) WITH ORDINALITY AS b(t, s, q, p, h, z, m, n) ORDER BY n"};

// An empty text is stored as NULL; a text of blanks is not empty.
db::Param textOrNull(const std::string& s) {
  if (s.empty()) return db::Param(std::nullopt);
  return db::Param(s);
}

}  // namespace

void Migrator::importBlocklistFromReader(const Context& ctx, source::ArrReader& reader) {
  auto entries = reader.StreamBlocklist(readChunkRows_);
  if (!entries) {
    log::error("failed to read blocklist", {{"error", entries.error().message}});
    return;
  }
  leaveDropped("Blocklist", entries->dropped(), entries->tooLarge());
  // An entry as it is stored; a batch may take entries of two chunks.
  struct Entry {
    source::ArrBlocklistEntry e;
    std::string quality;
    std::string protocol;
    std::optional<int64_t> size;
  };
  std::vector<Entry> batch;
  auto one = [&](const Entry& x) {
    const source::ArrBlocklistEntry& e = x.e;
    auto s = db_.Pool->exec(ctx, kInsertBlocklistEntry,
                            {e.Title, textOrNull(e.SourceTitle), x.quality, x.protocol, textOrNull(e.TorrentHash),
                             x.size, textOrNull(e.Message)});
    if (!s && refused(s.error())) return;
    if (!s) {
      log::error("failed to import blocklist entry", {{"title", e.Title}, {"error", s.error().message}});
      leave("Blocklist", why::kFailed);
      return;
    }
    ++report_.Blocklist.Imported;
  };
  // A batch goes in one statement; one that is not stored goes again in
  // halves while it is large, then one entry at a time, so an entry that
  // cannot be stored fails alone.
  std::function<void(size_t, size_t)> storeRange = [&](size_t from, size_t to) {
    if (to - from > 1) {
      db::ArrayText titles, sources, qualities, protocols, hashes, sizes, messages;
      auto textOrNullTo = [](db::ArrayText& a, const std::string& s) {
        if (s.empty()) a.addNull();
        else a.add(s);
      };
      for (size_t i = from; i < to; ++i) {
        const Entry& x = batch[i];
        titles.add(x.e.Title);
        textOrNullTo(sources, x.e.SourceTitle);
        qualities.add(x.quality);
        protocols.add(x.protocol);
        textOrNullTo(hashes, x.e.TorrentHash);
        if (x.size) sizes.add(*x.size);
        else sizes.addNull();
        textOrNullTo(messages, x.e.Message);
      }
      const std::string t = titles.take(), so = sources.take(), q = qualities.take(), p = protocols.take(),
                        h = hashes.take(), z = sizes.take(), m = messages.take();
      auto s = db::runBatch(*db_.Pool, ctx, kInsertBlocklistEntries, {t, so, q, p, h, z, m}, batchFault_);
      if (s) {
        report_.Blocklist.Imported += static_cast<int64_t>(to - from);
        return;
      }
      if (to - from > kOneByOneAtMost) {
        log::debug("blocklist batch not stored, storing it in halves",
                   {{"entries", static_cast<int64_t>(to - from)}, {"error", s.error().message}});
        const size_t middle = from + (to - from) / 2;
        if (stopping(ctx)) return;
        storeRange(from, middle);
        if (stopping(ctx)) return;
        storeRange(middle, to);
        return;
      }
      log::debug("blocklist batch not stored, storing its entries one by one",
                 {{"entries", static_cast<int64_t>(to - from)}, {"error", s.error().message}});
    }
    for (size_t i = from; i < to; ++i) {
      if (i > from && stopping(ctx)) break;
      one(batch[i]);
    }
  };
  auto store = [&] {
    storeRange(0, batch.size());
    batch.clear();
  };
  for (;;) {
    auto chunk = entries->next();
    if (!chunk) {
      // What the chunks before it gave is stored first.
      if (!batch.empty() && !stopping(ctx)) store();
      log::error("failed to read blocklist", {{"error", chunk.error().message}});
      return;
    }
    if (chunk->empty()) break;
    for (source::ArrBlocklistEntry& e : *chunk) {
      if (e.Title.empty()) {
        leave("Blocklist", why::kNoTitle);
        continue;
      }
      countDefaulted("Blocklist", e.Defaulted);
      const std::optional<int64_t> size = e.Size > 0 ? std::optional<int64_t>(e.Size) : std::nullopt;
      std::string quality = jsonValue(e.Quality, "Blocklist", "Quality", "{}");
      std::string protocol = e.Protocol.empty() ? std::string("torrent") : e.Protocol;
      batch.push_back({std::move(e), std::move(quality), std::move(protocol), size});
      if (batch.size() >= fileBatchSize_) {
        if (stopping(ctx)) return;
        store();
      }
    }
  }
  if (!batch.empty() && !stopping(ctx)) store();
}

}  // namespace orvel::migrate
