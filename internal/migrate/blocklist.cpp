// The blocklist of a Sonarr or Radarr source, appended to the target's
// blocklist. Every entry is a new row: the table has no natural key.
#include "migrate/migrator.hpp"
#include "util/log.hpp"

namespace orvel::migrate {
namespace {

constexpr db::Statement kInsertBlocklistEntry{
    "blocklist_insert_entry",
    "INSERT INTO blocklist (release_title, source_title, quality, protocol, torrent_hash, size, message, block_reason) "
    "VALUES ($1, $2, $3::jsonb, $4, $5, $6, $7, 'imported')"};

// An empty text is stored as NULL; a text of blanks is not empty.
db::Param textOrNull(const std::string& s) {
  if (s.empty()) return db::Param(std::nullopt);
  return db::Param(s);
}

}  // namespace

void Migrator::importBlocklistFromReader(const Context& ctx, ArrReader& reader) {
  auto entries = reader.ReadBlocklist();
  if (!entries) {
    log::error("failed to read blocklist", {{"error", entries.error().message}});
    return;
  }
  leaveUnreadable(reader, "Blocklist");
  for (const ArrBlocklistEntry& e : *entries) {
    if (stopping(ctx)) break;
    if (e.Title.empty()) {
      leave("Blocklist", why::kNoTitle);
      continue;
    }
    const std::string quality = safeJSON(e.Quality);
    const std::string protocol = e.Protocol.empty() ? std::string("torrent") : e.Protocol;
    const std::optional<int64_t> size = e.Size > 0 ? std::optional<int64_t>(e.Size) : std::nullopt;
    auto s = db_.Pool->exec(ctx, kInsertBlocklistEntry,
                            {e.Title, textOrNull(e.SourceTitle), quality, protocol, textOrNull(e.TorrentHash), size,
                             textOrNull(e.Message)});
    if (!s) {
      log::error("failed to import blocklist entry", {{"title", e.Title}, {"error", s.error().message}});
      leave("Blocklist", why::kFailed);
      continue;
    }
    ++report_.Blocklist.Imported;
  }
}

}  // namespace orvel::migrate
