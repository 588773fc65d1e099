// Indexer import: the enabled Prowlarr indexers that have a URL become rows
// of the target's indexers table; names already there are left alone.
#include <optional>
#include <string>
#include <vector>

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

// Many indexers in one statement, so in one transaction, as kInsertIndexer
// row by row and in the order given (a later row with the name of an
// earlier one finds it). Yields how many rows were inserted.
constexpr db::Statement kInsertIndexers{
    "prowlarr_insert_indexers",
    "WITH b AS (SELECT * FROM unnest($1::text[], $2::text[], $3::text[], $4::text[], $5::text[]) WITH ORDINALITY"
    " AS u(name, implementation, url, api_key, priority, n)), "
    "ins AS (INSERT INTO indexers (name, implementation, url, api_key, enabled, priority)"
    " SELECT name, implementation, url, api_key, true, priority::integer FROM b ORDER BY n"
    " ON CONFLICT (name) DO NOTHING RETURNING id) "
    "SELECT count(*) FROM ins"};

// Of the indexers named in $1, how many the transaction $2 (the text of its
// xid8) inserted, its id compared as the 32 bits xmin holds.
constexpr db::Statement kCountIndexers{
    "prowlarr_count_indexers",
    "SELECT count(*) FROM indexers WHERE name = ANY ($1::text[])"
    " AND xmin::text = ($2::text::numeric % 4294967296)::text"};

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

  // An indexer as it is stored.
  struct Pending {
    const source::ProwlarrIndexer* indexer;
    std::string implementation;
    std::string url;
    std::optional<std::string> apiKey;
  };
  std::vector<Pending> batch;
  auto one = [&](const Pending& p) {
    InsertResult inserted = insertReturningID(
        ctx, kInsertIndexer, {p.indexer->Name, p.implementation, p.url, p.apiKey, p.indexer->Priority});
    if (!inserted && refused(inserted.error())) return;
    if (!inserted) {
      log::error("failed to import indexer",
                 {{"name", p.indexer->Name}, {"error", withoutSecret(inserted.error().message, p.apiKey.value_or(""))}});
      ++report_.Errors;
      leave("Indexers", why::kFailed);
      return;
    }
    if (*inserted) {
      ++report_.Indexers.Imported;
    } else {
      ++report_.Indexers.Skipped;
      leave("Indexers", why::kInTarget);
    }
  };
  // A batch goes in one statement; one that is not stored goes again one
  // indexer at a time, so an indexer that cannot be stored fails alone.
  auto store = [&] {
    if (batch.size() > 1) {
      db::ArrayText names, implementations, urls, keys, priorities;
      for (const Pending& p : batch) {
        names.add(p.indexer->Name);
        implementations.add(p.implementation);
        urls.add(p.url);
        if (p.apiKey) keys.add(*p.apiKey);
        else keys.addNull();
        priorities.add(p.indexer->Priority);
      }
      const std::string n = names.take(), i = implementations.take(), u = urls.take(), k = keys.take(),
                        pr = priorities.take();
      auto row = db::runBatch(*db_.Pool, ctx, kInsertIndexers, {n, i, u, k, pr}, batchFault_,
                              [&](const std::string& xid) { return db_.Pool->queryRow(ctx, kCountIndexers, {n, xid}); });
      Result<int64_t> inserted = !row ? Result<int64_t>(std::unexpected(row.error()))
                                 : !*row ? Result<int64_t>(fail("no row"))
                                         : (*row)->int64(0);
      if (inserted) {
        report_.Indexers.Imported += *inserted;
        // The others found an indexer of their name.
        if (const int64_t found = static_cast<int64_t>(batch.size()) - *inserted; found > 0) {
          report_.Indexers.Skipped += found;
          leave("Indexers", why::kInTarget, found);
        }
        batch.clear();
        return;
      }
      std::string why = inserted.error().message;
      for (const Pending& p : batch)
        if (p.apiKey) why = withoutSecret(std::move(why), *p.apiKey);
      log::debug("indexer batch not stored, storing its indexers one by one",
                 {{"indexers", static_cast<int64_t>(batch.size())}, {"error", why}});
      if (db_.Pool->refusal() && stopping(ctx)) {
        batch.clear();
        return;
      }
    }
    for (size_t i = 0; i < batch.size(); ++i) {
      if (i > 0 && stopping(ctx)) break;
      one(batch[i]);
    }
    batch.clear();
  };

  for (const source::ProwlarrIndexer& indexer : *indexers) {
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
    countDefaulted("Indexers", indexer.Defaulted);
    const std::string implementation = indexer.Implementation.empty() ? kDefaultImplementation : indexer.Implementation;
    std::optional<std::string> apiKey =
        settings.apiKey.empty() ? std::nullopt : std::optional<std::string>(settings.apiKey);
    batch.push_back({&indexer, implementation, settings.url, std::move(apiKey)});
    if (batch.size() >= batchSize_) {
      if (stopping(ctx)) return stopped();
      store();
    }
  }
  if (!batch.empty()) {
    if (stopping(ctx)) return stopped();
    store();
  }
  if (stop_) return stopped();

  return {};
}

}  // namespace orvel::migrate
