// The supporting records every media source carries: quality profiles,
// root folders and tags, each handed back as a map from source to target id.
#include "source/decode.hpp"
#include "migrate/import_util.hpp"
#include "migrate/media_lookup.hpp"
#include "migrate/migrator.hpp"
#include "util/log.hpp"

namespace orvel::migrate {
namespace {

// The conflict clause names no column, so a clash on any unique constraint stores nothing and
// returns no id instead of an error. $2 is a PostgreSQL array literal, while $3 and $4 arrive as
// JSON texts.
constexpr db::Statement kInsertQualityProfile{
    "shared_insert_quality_profile",
    "INSERT INTO quality_profiles (name, media_types, cutoff_quality, allowed_qualities) VALUES ($1, $2, $3, $4) "
    "ON CONFLICT DO NOTHING RETURNING id"};
constexpr db::Statement kFindQualityProfile{"shared_find_quality_profile",
                                            "SELECT id FROM quality_profiles WHERE name = $1"};

// A folder whose path is already stored keeps its own media_type: the conflict is on the path
// alone, and the look-up below ignores the type as well.
constexpr db::Statement kInsertRootFolder{
    "shared_insert_root_folder",
    "INSERT INTO root_folders (path, media_type) VALUES ($1, $2) ON CONFLICT (path) DO NOTHING RETURNING id"};
constexpr db::Statement kFindRootFolder{"shared_find_root_folder", "SELECT id FROM root_folders WHERE path = $1"};

constexpr db::Statement kInsertTag{"shared_insert_tag",
                                   "INSERT INTO tags (name) VALUES ($1) ON CONFLICT (name) DO NOTHING RETURNING id"};
// The colour applies only to a tag this statement creates; an existing tag of that name keeps its
// own.
constexpr db::Statement kInsertColouredTag{
    "shared_insert_coloured_tag",
    "INSERT INTO tags (name, color) VALUES ($1, '#ef4444') ON CONFLICT (name) DO NOTHING RETURNING id"};
constexpr db::Statement kFindTag{"shared_find_tag", "SELECT id FROM tags WHERE name = $1"};

// The id of the first row of a one-column lookup: the id, no row, or a failure.
InsertResult lookupID(db::DB& database, const Context& ctx, const db::Statement& st, const std::string& key) {
  auto row = database.Pool->queryRow(ctx, st, {key});
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<int64_t>();
  auto id = (*row)->int64(0);
  if (!id) return std::unexpected(id.error());
  return std::optional<int64_t>(*id);
}

}  // namespace

// Inside a group the query has to run on the group's transaction, since rows inserted there are
// invisible to other pool connections until commit. A failure already recorded for the group is
// returned without querying again. A new failure abandons the group, because PostgreSQL refuses
// further statements in a transaction after an error.
InsertResult Migrator::lookUpID(const Context& ctx, const db::Statement& st, const std::string& key) {
  if (!inGroup_) return lookupID(db_, ctx, st, key);
  if (txFailure_) return std::unexpected(*txFailure_);
  auto tx = groupTx(ctx);
  if (!tx) return std::unexpected(tx.error());
  auto row = (*tx)->queryRow(ctx, st, {key});
  if (!row) return std::unexpected(abandonGroup(row.error()));
  // Finding no row is a successful, empty answer and leaves the group intact.
  if (!*row) return std::optional<int64_t>();
  auto id = (*row)->int64(0);
  if (!id) return std::unexpected(abandonGroup(id.error()));
  return std::optional<int64_t>(*id);
}

// Builds the map from source profile id to target id. A profile that is skipped, fails, or cannot
// be found again has no entry, so code using the map must expect missing ids.
Result<ProfileMap> Migrator::importQualityProfiles(const Context& ctx, source::ArrReader& reader, const std::string& mediaType) {
  auto profiles = reader.ReadQualityProfiles();
  if (!profiles) return std::unexpected(profiles.error());
  leaveUnreadable(reader, "QualityProfiles");

  IdMap profileMap;
  // A one-element array literal: "movie" becomes {movie}.
  const std::string mediaTypes = "{" + mediaType + "}";
  for (const source::ArrQualityProfile& p : *profiles) {
    // Stopping is not an error here: the map filled so far is returned as a success, and the
    // importers test stop_ once importSharedEntities returns.
    if (stopping(ctx)) break;
    // A text that does not decode acts as a profile without qualities.
    std::vector<source::QualityItem> tree;
    if (auto items = source::ParseQualityItems(p.Items)) tree = std::move(*items);
    std::vector<std::string> allowed = source::ExtractAllowedQualities(tree);
    const std::string cutoffName = source::FindCutoffName(tree, p.Cutoff);
    // An item text that failed to parse left the tree empty, so it is skipped here too rather than
    // stored as a profile allowing nothing.
    if (allowed.empty()) {
      leave("QualityProfiles", why::kNoAllowedQualities);
      continue;
    }
    countDefaulted("QualityProfiles", p.Defaulted);

    // A name that cannot be written as JSON fails the profile like a failed insert.
    InsertResult inserted = [&]() -> InsertResult {
      auto cutoff = jsonString(cutoffName);
      if (!cutoff) return std::unexpected(cutoff.error());
      auto allowedJSON = jsonStringArray(allowed);
      if (!allowedJSON) return std::unexpected(allowedJSON.error());
      return insertReturningID(ctx, kInsertQualityProfile, {p.Name, mediaTypes, *cutoff, *allowedJSON});
    }();
    if (!inserted && refused(inserted.error())) continue;
    if (!inserted) {
      log::error("failed to import quality profile", {{"name", p.Name}, {"error", inserted.error().message}});
      leave("QualityProfiles", why::kFailed);
      continue;
    }
    // The result has three outcomes: an error, handled above; an id for a new row; or success
    // without an id, meaning the row already exists.
    if (*inserted) {
      ++report_.Profiles.Imported;
      profileMap[p.ID] = **inserted;
      continue;
    }
    // The existing profile is left unchanged and counted as left out, but its id is still mapped
    // so that imported media can refer to it.
    leave("QualityProfiles", why::kInTarget);
    auto found = lookUpID(ctx, kFindQualityProfile, p.Name);
    if (found && *found) profileMap[p.ID] = **found;
  }
  return ProfileMap(std::move(profileMap));
}

// The map is keyed by the path as the source writes it. If the path mapping turns /movies into
// /data/movies, the insert and the look-up use /data/movies while the key stays /movies, which is
// what the media rows carry.
Result<FolderMap> Migrator::importRootFolders(const Context& ctx, source::ArrReader& reader, const std::string& mediaType) {
  auto folders = reader.ReadRootFolders();
  if (!folders) return std::unexpected(folders.error());
  leaveUnreadable(reader, "RootFolders");

  PathMap folderMap;
  for (const source::ArrRootFolder& f : *folders) {
    if (stopping(ctx)) break;
    if (f.Path.empty()) {
      leave("RootFolders", why::kNoPath);
      continue;
    }
    // Media find their folder by the source's path; the target keeps the
    // path the folder has on this host.
    const std::string path = paths_.apply(f.Path);
    auto inserted = insertReturningID(ctx, kInsertRootFolder, {path, mediaType});
    if (!inserted) {
      leave("RootFolders", why::kFailed);
      continue;
    }
    if (*inserted) {
      ++report_.RootFolders.Imported;
      folderMap[f.Path] = **inserted;
      continue;
    }
    leave("RootFolders", why::kInTarget);
    auto found = lookUpID(ctx, kFindRootFolder, path);
    if (found && *found) folderMap[f.Path] = **found;
  }
  return FolderMap(std::move(folderMap));
}

// Source tags sharing a label end up on one target tag. If ids 3 and 7 both read "kids", 3 inserts
// the row, 7 meets the conflict and finds it by name, and both map to the same id.
Result<TagMap> Migrator::importTags(const Context& ctx, source::ArrReader& reader) {
  auto tags = reader.ReadTags();
  if (!tags) return std::unexpected(tags.error());
  leaveUnreadable(reader, "Tags");

  IdMap tagMap;
  for (const source::ArrTag& t : *tags) {
    if (stopping(ctx)) break;
    if (t.Label.empty()) {
      leave("Tags", why::kNoLabel);
      continue;
    }
    auto inserted = insertReturningID(ctx, kInsertTag, {t.Label});
    if (!inserted) {
      leave("Tags", why::kFailed);
      continue;
    }
    if (*inserted) {
      ++report_.Tags.Imported;
      tagMap[t.ID] = **inserted;
      continue;
    }
    leave("Tags", why::kInTarget);
    auto found = lookUpID(ctx, kFindTag, t.Label);
    if (found && *found) tagMap[t.ID] = **found;
  }
  return TagMap(std::move(tagMap));
}

// Looks up, inserts, then looks up again. The look-ups go straight to the pool, so a tag inserted
// in a still open group would not be seen; the importers call this after the shared records are
// done. An error in the first look-up is not returned, as the insert gets its own chance.
Result<int64_t> Migrator::ensureTag(const Context& ctx, const std::string& name) {
  if (auto found = lookupID(db_, ctx, kFindTag, name); found && *found) return **found;

  auto inserted = insertReturningID(ctx, kInsertColouredTag, {name});
  if (!inserted) return failWrap("ensure tag " + name, inserted.error());
  if (*inserted) {
    ++report_.Tags.Imported;
    return **inserted;
  }
  // Created by another writer since the lookup: find it again.
  auto found = lookupID(db_, ctx, kFindTag, name);
  if (!found) return failWrap("ensure tag " + name, found.error());
  if (!*found) return failWrap("ensure tag " + name, Error("no rows in result set"));
  ++report_.Tags.Imported;
  return **found;
}

// Returns 0 when the tag cannot be had. Callers tag media only for an id above 0, so the import
// goes on untagged.
int64_t Migrator::animeTag(const Context& ctx) {
  auto id = ensureTag(ctx, "anime");
  return id ? *id : 0;
}

// A kind that cannot be read is logged and counted as an error, and its map stays empty; the other
// kinds are still imported and the caller receives no failure.
Migrator::SharedMaps Migrator::importSharedEntities(const Context& ctx, source::ArrReader& reader,
                                                   const std::string& mediaType, const std::string& app) {
  SharedMaps maps;
  // Only tables read under a different name than the one asked for are recorded.
  for (const char* table : {"QualityProfiles", "Blocklist"})
    if (std::string read = reader.tableRead(table); read != table) tablesRead_.emplace_back(table, std::move(read));
  auto failed = [&](const char* what, const Error& e) {
    log::error("failed to import " + app + " " + what, {{"error", e.message}});
    ++report_.Errors;
  };
  auto importAll = [&] {
    // This may run a second time after a rollback, and ids collected in the first run would then
    // point at rows that no longer exist.
    maps = SharedMaps{};
    if (auto profiles = importQualityProfiles(ctx, reader, mediaType)) maps.profiles = std::move(*profiles);
    else failed("quality profiles", profiles.error());
    if (auto folders = importRootFolders(ctx, reader, mediaType)) maps.folders = std::move(*folders);
    else failed("root folders", folders.error());
    if (auto tags = importTags(ctx, reader)) maps.tags = std::move(*tags);
    else failed("tags", tags.error());
  };
  // All three in one transaction, their look-ups by name in it too; when
  // it is not stored, everything it did is undone and each row goes again
  // in a transaction of its own, as one statement at a time stores them.
  MediaLookup none(*db_.Pool, mediaType);
  // With a batch size of 1 the transaction is skipped and the imports run directly below. The
  // callback ignores its range and does all three kinds in one call, so a false result means
  // repeating all of them.
  if (batchSize_ > 1 &&
      visitInTransaction(ctx, none, 0, 3, [&](size_t, size_t) { importAll(); }, "profiles, root folders and tags"))
    return maps;
  importAll();
  return maps;
}

}  // namespace orvel::migrate
