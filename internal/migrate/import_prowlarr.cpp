// Indexer import: the enabled Prowlarr indexers that have a URL become rows
// of the target's indexers table; names already there are left alone.
#include <optional>
#include <string>

#include "source/decode.hpp"
#include "migrate/migrator.hpp"
#include "source/application_check.hpp"
#include "util/log.hpp"

namespace orvel::migrate {

namespace {

constexpr db::Statement kInsertIndexer{
    "prowlarr_insert_indexer",
    "INSERT INTO indexers (name, implementation, url, api_key, enabled, priority) "
    "VALUES ($1, $2, $3, $4, true, $5) ON CONFLICT (name) DO NOTHING RETURNING id"};

constexpr const char* kDefaultImplementation = "torznab";

// An API key never reaches the log: should a server message ever quote it,
// every occurrence is masked.
std::string withoutSecret(std::string message, const std::string& secret) {
  if (secret.empty()) return message;
  static constexpr std::string_view kMask = "[redacted]";
  for (size_t at = message.find(secret); at != std::string::npos; at = message.find(secret, at + kMask.size())) {
    message.replace(at, secret.size(), kMask);
  }
  return message;
}

}  // namespace

Status Migrator::importProwlarr(const Context& ctx) {
  auto reader = openSource(sources_.Prowlarr, "prowlarr");
  if (!reader) return std::unexpected(reader.error());

  auto indexers = reader->ReadProwlarrIndexers();
  if (!indexers) return failWrap("read prowlarr indexers", indexers.error());
  leaveUnreadable(*reader, "Indexers");

  for (const source::ProwlarrIndexer& indexer : *indexers) {
    if (stopping(ctx)) return stopped();
    if (!indexer.Enable) {
      ++report_.Indexers.Skipped;
      leave("Indexers", why::kDisabled);
      continue;
    }
    const source::IndexerSettings settings = source::ParseIndexerSettings(indexer.Settings);
    if (settings.url.empty()) {
      ++report_.Indexers.Skipped;
      leave("Indexers", why::kNoURL);
      continue;
    }
    const std::string implementation = indexer.Implementation.empty() ? kDefaultImplementation : indexer.Implementation;
    const std::optional<std::string> apiKey =
        settings.apiKey.empty() ? std::nullopt : std::optional<std::string>(settings.apiKey);

    InsertResult inserted = insertReturningID(ctx, kInsertIndexer,
                                              {indexer.Name, implementation, settings.url, apiKey, indexer.Priority});
    if (!inserted && refused(inserted.error())) continue;
    if (!inserted) {
      log::error("failed to import indexer",
                 {{"name", indexer.Name}, {"error", withoutSecret(inserted.error().message, settings.apiKey)}});
      ++report_.Errors;
      leave("Indexers", why::kFailed);
      continue;
    }
    if (*inserted) {
      ++report_.Indexers.Imported;
    } else {
      ++report_.Indexers.Skipped;
      leave("Indexers", why::kInTarget);
    }
  }

  return {};
}

}  // namespace orvel::migrate
