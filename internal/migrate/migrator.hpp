// The import engine: visits the sources in a fixed order, imports each,
// resets the target's identity sequences and keeps the report.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/batch.hpp"
#include "db/db.hpp"
#include "migrate/import_util.hpp"
#include "migrate/media_lookup.hpp"
#include "migrate/left_out.hpp"
#include "migrate/path_map.hpp"
#include "source/reader.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/progress.hpp"

namespace orvel::source {
struct Location;
}  // namespace orvel::source

namespace orvel::migrate {

struct ArrSources {
  std::string Sonarr;
  std::string Radarr;
  std::string SonarrAnime;
  std::string RadarrAnime;
  std::string Lidarr;
  std::string Readarr;
  std::string Prowlarr;
};

struct ImportCount {
  int64_t Imported = 0;
  int64_t Skipped = 0;
};

struct Report {
  ImportCount Indexers;
  ImportCount Series;
  ImportCount Movies;
  ImportCount Albums;
  ImportCount Books;
  ImportCount Files;
  ImportCount Profiles;
  ImportCount RootFolders;
  ImportCount Tags;
  ImportCount Blocklist;
  int64_t Errors = 0;
  // Lidarr's artists: the twelve lines have no line for them, the JSON
  // report has.
  ImportCount Artists;

  // The twelve-line report, each line ended by a line break.
  std::string String() const;
};

using IdMap = std::unordered_map<int64_t, int64_t>;
using PathMap = std::unordered_map<std::string, int64_t>;
// An absent map (nullopt) finds nothing.
using ProfileMap = std::optional<IdMap>;
using FolderMap = std::optional<PathMap>;
using TagMap = std::optional<IdMap>;

// A statement parameter as a media pass holds it: a text, or nullopt for NULL.
using MediaValue = std::optional<std::string>;
inline MediaValue mediaValue(const std::string& s) { return s; }
inline MediaValue mediaValue(const char* s) { return std::string(s); }
inline MediaValue mediaValue(bool b) { return std::string(b ? "true" : "false"); }
inline MediaValue mediaValue(std::optional<int64_t> n) {
  if (!n) return std::nullopt;
  return std::to_string(*n);
}

// An insert-returning statement: the new id, no row (already there), or a failure.
using InsertResult = Result<std::optional<int64_t>>;

class Migrator {
 public:
  Migrator(db::DB& database, ArrSources sources);

  // Imports every given source; failures are logged and counted, never returned.
  Report& Run(const Context& ctx);
  // Finds the database of application `app` that a source option's value
  // names (a SQLite file, data folder, backup zip or PostgreSQL URL) and
  // runs step with `value` set to the file found, put back afterwards; a
  // backup's temporary copy is removed when it returns. The error when the
  // database cannot be found, or the step's, naming a copy by its zip.
  Status openLocated(const char* app, std::string& value, const std::function<Status()>& step);
  // The reader an importer begins with: on the database openLocated found
  // while it runs, else on path (source::openApplication).
  Result<source::ArrReader> openSource(const std::string& path, std::string_view app) const;

  // Why the run stopped before its end: a signal (SIGINT, SIGTERM), or 0
  // when the target was lost. nullopt for a run that went to its end.
  std::optional<int> stoppedBy() const { return stop_; }
  // At each statement boundary: whether the run must stop, because a
  // signal came or the run lock cannot be kept (the target was lost, or
  // another run took it). Logged once, when first seen.
  bool stopping(const Context& ctx);
  // What an importer returns when it stops for that reason; Run neither
  // logs nor counts it.
  static Status stopped() { return fail("run stopped"); }
  // Whether a failure is the whole target's (db/refusal.hpp): the row it
  // met is neither logged nor counted, the run stops at its next check
  // with one ERROR for it, and the next run stores the row.
  static bool refused(const Error& e) { return db::refusesEveryWrite(e.sqlstate); }
  const Report& report() const { return report_; }

  // Why source rows were not imported, per source, table and reason.
  const LeftOut& leftOut() const { return leftOut_; }
  // Logs the counts of leftOut() at INFO, one line each.
  void logLeftOut() const;
  // Counts one record of the source being imported as not imported.
  void leave(std::string_view kind, std::string_view reason, int64_t n = 1) {
    for (const auto& [table, read] : tablesRead_)
      if (kind == table) kind = read;
    leftOut_.add(source_, kind, reason, n);
  }
  // Counts one value of a row of the source being imported that was
  // replaced by its column's default, the row itself imported.
  void replaceValue(std::string_view kind, std::string_view column, std::string_view reason, int64_t n = 1) {
    for (const auto& [table, read] : tablesRead_)
      if (kind == table) kind = read;
    leftOut_.replace(source_, kind, column, reason, n);
  }
  // A JSON text of a source row as it is stored: safeJSON's text when the
  // target can read it, else `fallback` (the column's default), counted as
  // replaced under kind and column.
  std::string jsonValue(const std::string& s, std::string_view kind, std::string_view column, const char* fallback);
  // Counts the values of a row that the reader replaced by their column's
  // default, for a row that is stored.
  void countDefaulted(std::string_view kind, const std::vector<source::DefaultedValue>& values) {
    for (const source::DefaultedValue& v : values) replaceValue(kind, v.column, v.reason);
  }
  // Counts the rows that the reader's latest read of table `kind` left out.
  void leaveUnreadable(const source::ArrReader& reader, std::string_view kind) {
    leaveDropped(kind, reader.droppedByLastRead(), reader.tooLargeByLastRead());
  }
  // Counts the rows a read left out: `dropped` in all, `tooLarge` of them
  // for a value too large to load, the others as unreadable.
  void leaveDropped(std::string_view kind, int64_t dropped, int64_t tooLarge) {
    if (dropped > tooLarge) leave(kind, why::kUnreadable, dropped - tooLarge);
    if (tooLarge > 0) leave(kind, why::kTooLarge, tooLarge);
  }

  // The rewrite of every path written to the target; none by default.
  void setPathMapper(PathMapper mapper) { paths_ = std::move(mapper); }
  const PathMapper& pathMapper() const { return paths_; }

  // ---- shared entities ----
  Result<ProfileMap> importQualityProfiles(const Context& ctx, source::ArrReader& reader, const std::string& mediaType);
  Result<FolderMap> importRootFolders(const Context& ctx, source::ArrReader& reader, const std::string& mediaType);
  Result<TagMap> importTags(const Context& ctx, source::ArrReader& reader);
  Result<int64_t> ensureTag(const Context& ctx, const std::string& name);
  // The tag "anime" that the anime instances put on their media, found or
  // created; 0 when it can be neither (the media then go without it).
  int64_t animeTag(const Context& ctx);

  // The three steps above in their order, for the source named `app` (e.g.
  // "sonarr"): a step whose table cannot be listed is logged as "failed to
  // import <app> quality profiles" (root folders, tags), counted in Errors,
  // and leaves its map absent.
  struct SharedMaps {
    ProfileMap profiles;
    FolderMap folders;
    TagMap tags;
  };
  SharedMaps importSharedEntities(const Context& ctx, source::ArrReader& reader, const std::string& mediaType,
                                  const std::string& app);
  // The id of the first row of a look-up by one key (nullopt for none);
  // inside a group's transaction it runs there, and sees what the group
  // stored.
  InsertResult lookUpID(const Context& ctx, const db::Statement& st, const std::string& key);

  // ---- media lookup and tagging ----
  // (target media id, found)
  std::pair<int64_t, bool> findMediaByExternalID(const Context& ctx, const std::string& extIDs, const std::string& mediaType);
  // Inside a media group's transaction the tag (and the relation) is held
  // and written with the group's others in one statement.
  void addTagToMedia(const Context& ctx, int64_t mediaID, const std::string& mediaType, int64_t tagID);
  // Relates two media rows, e.g. "artist_album"; a relation already there
  // is kept. Its outcome is not looked at: a missing relation is not worth
  // failing a media row for.
  void relateMedia(const Context& ctx, int64_t parentID, int64_t childID, const char* relation);
  // A tag list that does not decode gives the row no tags, counted as a
  // value of `kind`'s Tags replaced by its default.
  void applyArrTags(const Context& ctx, std::string_view kind, const std::string& tagsJSON, int64_t mediaID,
                    const std::string& mediaType, const TagMap& tagMap);

  // ---- importers ----
  Status importProwlarr(const Context& ctx);
  Status importSonarr(const Context& ctx, const std::string& dbPath, bool isAnime);
  Status importRadarr(const Context& ctx, const std::string& dbPath, bool isAnime);
  Status importLidarr(const Context& ctx);
  Status importReadarr(const Context& ctx);
  void importBlocklistFromReader(const Context& ctx, source::ArrReader& reader);
  void resetSequences(const Context& ctx);

  // Runs an insert-returning statement: the new id, or nullopt for no row.
  // Inside a media pass's transaction it runs there.
  InsertResult insertReturningID(const Context& ctx, const db::Statement& st, db::Params params);
  // A statement of a media pass whose rows are not looked at; inside the
  // pass's transaction it is sent there without waiting, and its failure
  // fails the group at its next statement or its commit.
  Status writeExec(const Context& ctx, const db::Statement& st, db::Params params);

  // The planner of a fresh target knows nothing of the rows an import adds,
  // and would plan the status updates of the file passes as scans of whole
  // partitions. After a media pass that inserted rows, the one partition of
  // media that holds its type is analysed once (and during the pass each
  // time its rows have doubled, see MediaLookup).
  void noteMediaInserted(const Context& ctx);
  void refreshStatistics(const Context& ctx, const char* mediaType);

  // ---- the find-or-insert skeleton of the media passes ----
  // One source item of a media pass, as the pass sees it before it writes.
  struct MediaItem {
    // Why the item is left out before anything is looked up (counted as
    // skipped), e.g. why::kNoIDOrTitle; nullptr for an item that goes on.
    const char* skip = nullptr;
    // The external ids the item is stored and recognised by; a failure to
    // make them is logged as the item's import failure.
    Result<std::string> key = std::string();
    // Whether the key finds the item in the target, or among the rows the
    // pass stored before it.
    bool lookUp = true;
    int64_t sourceID = 0;
    // Logged with a failure, as the value of MediaPass::field.
    std::string_view label;
  };
  // The values of a new media row, in the order of the insert's parameters.
  using MediaValues = std::vector<MediaValue>;
  // What a media pass does with its items. An item is skipped, fails, is
  // found (counted as skipped, left out as already in the target, then
  // `found`), or is inserted: the insert fails (an ERROR line with `field`),
  // finds its row taken (skipped), or stores a new row, which the pass
  // remembers under its key, maps from the source id in `map`, hands to
  // `inserted` and counts as imported.
  struct MediaPass {
    const char* kind;               // the source table, e.g. "Series"
    ImportCount* count;             // nullptr: rows stored but not counted
    IdMap* map;                     // source id -> target id of the rows stored or found
    const db::Statement& insert;    // one row from `values`, ON CONFLICT DO NOTHING RETURNING id
    // Many rows: each of `values` as a text array ($1 the first values of
    // every row, ...), the rows inserted in their order with ids drawn in
    // that order, ON CONFLICT DO NOTHING; yields each row's ordinal (from 1)
    // with its new id, NULL for a row not stored, in order.
    const db::Statement& insertMany;
    const char* failure;            // e.g. "failed to import series"
    const char* field;              // e.g. "title"
    std::function<MediaItem(size_t)> item = {};
    // Asked only of an item to insert, with its key.
    std::function<MediaValues(size_t, const std::string&)> values = {};
    std::function<void(size_t, int64_t)> found = {};     // may be empty
    std::function<void(size_t, int64_t)> inserted = {};  // may be empty
    // Whether the pass adopts only the rows its own source instance
    // inserted: a row found that another instance (or the media manager)
    // holds is handed to `found` but not mapped, and the files of its item
    // are left out for this reason, e.g. "media of another instance".
    // nullptr: every row found is adopted by `found`.
    const char* notOwned = nullptr;
  };
  // Imports items [0, count) of a pass. The lookup keys of all of them are
  // resolved first (see MediaLookup); then items go in groups of
  // mediaGroupSize(): a group's items are stored in order inside one
  // transaction, with its log lines held back. Should any statement in it fail, or the commit, the
  // transaction is rolled back, the group's counts, map entries, lookups
  // and log lines are undone, and the group is stored again: in halves,
  // each a group of its own, while it holds more than kOneByOneAtMost
  // items, then one autocommitted statement at a time, so each failure
  // stands alone (one whose transaction could not begin goes one statement
  // at a time at once). A
  // group whose connection is lost while its commit is answered, and that
  // the server says committed, stands as stored, its log lines released. A
  // group of one is stored that way directly. Inside the transaction the
  // group's new rows go in multi-row statements (see storeGroup), its tags
  // and relations in one statement each, without those the target holds
  // already. A group that finds every item (a second run) writes nothing
  // and begins no transaction. A stop (see stopping) is
  // seen between groups, between halves, and between the items stored one
  // at a time: the
  // importer returns stopped() when stop_ is set afterwards.
  // The lookup and the progress line belong to the caller: a pass whose
  // items come in chunks calls this once per chunk, with the same lookup
  // and progress, and `item` and the hooks indexing into that chunk.
  void findOrInsertMedia(const Context& ctx, const MediaPass& pass, MediaLookup& lookup, Progress& progress,
                         size_t count);
  // A media pass over the rows of one read, chunk by chunk, with one
  // lookup and one progress line: `chunk` is the chunk the pass's `item`
  // and hooks index into. The rows the reader left out are counted under
  // pass.kind first. The reader's error when a chunk cannot be read: the
  // items of the chunks before it stay stored.
  template <class R>
  Status findOrInsertMediaRows(const Context& ctx, const MediaPass& pass, MediaLookup& lookup, const char* source,
                               const char* stage, source::ArrReader::Rows<R>& rows, std::span<R>& chunk) {
    leaveDropped(pass.kind, rows.dropped(), rows.tooLarge());
    loadOwned(ctx, lookup.mediaType());
    Progress progress(source, stage, rows.total());
    // The next chunk is read while this one is stored.
    rows.readAhead();
    struct EndAhead {
      source::ArrReader::Rows<R>& rows;
      ~EndAhead() { rows.endReadAhead(); }
    } endAhead{rows};
    while (!stop_) {
      auto next = rows.next();
      if (!next) return std::unexpected(next.error());
      if (next->empty()) break;
      chunk = *next;
      findOrInsertMedia(ctx, pass, lookup, progress, chunk.size());
    }
    return {};
  }
  // Sets map[key] = id, undone with the group when its transaction fails.
  void mapTo(IdMap& map, int64_t key, int64_t id);

  // The file pass every media importer ends with: each file whose parent
  // is in `parents` becomes a media_files row; a new row sets its parent
  // "available"; a failed insert is logged with the record's Path and
  // counted. Files go in batches of fileBatchSize(), each one statement and
  // one transaction; a batch that is not stored goes again in halves while
  // it holds more than kOneByOneAtMost files, then one file at a time,
  // pipelined, with outcomes handled in file order. A batch whose
  // connection is lost after the server committed it is counted as stored
  // (see db::runBatch). Sent one at a time, each file learns its
  // transaction's id first: one whose outcome went with the connection is
  // counted from what its committed transaction stored, or, when it never
  // ran or was rolled back, sent again in its place. A batch of one is
  // the one-at-a-time engine itself.
  struct FileRecord {
    int64_t parentID;
    const std::string& relativePath;
    const std::string& path;
    int64_t size;
    const std::string& quality;
    const std::vector<source::DefaultedValue>& defaulted;
  };
  struct FilePass {
    const char* source;             // for the progress line, e.g. "sonarr"
    const char* stage;              // e.g. "episode files"
    const db::Statement& insert;    // $1 parent id, $2 path, $3 file name, $4 size, $5 quality
    const db::Statement& markAvailable;  // $1 parent id
    const char* failure;            // e.g. "failed to import episode file"
    const char* mediaType;          // of the parents and their files, e.g. "series"
  };
  // The files of one read, chunk by chunk (their rows left out by the
  // reader counted under `table` first); a batch may take files of two
  // chunks. The reader's error when a chunk cannot be read: the files of
  // the chunks before it stay stored.
  template <class F>
  Status importFiles(const Context& ctx, const FilePass& pass, const IdMap& parents, source::ArrReader::Rows<F>& files,
                     int64_t F::*parent, std::string_view table) {
    leaveDropped(table, files.dropped(), files.tooLarge());
    std::span<F> chunk;
    // The source is read ahead of the writes: the next chunk while this
    // one is stored.
    files.readAhead();
    struct EndAhead {
      source::ArrReader::Rows<F>& rows;
      ~EndAhead() { rows.endReadAhead(); }
    } endAhead{files};
    return importFileRecords(
        ctx, pass, parents, files.total(),
        [&]() -> Result<size_t> {
          auto next = files.next();
          if (!next) return std::unexpected(next.error());
          chunk = *next;
          return chunk.size();
        },
        [&](size_t i) {
          const F& f = chunk[i];
          return FileRecord{f.*parent, f.RelativePath, f.Path, f.Size, f.Quality, f.Defaulted};
        });
  }
  // The file pass over `total` files that come in chunks: nextChunk reads
  // the next one and says how many files it holds (0 at the end), and
  // at(i) is the i-th file of the chunk read last.
  Status importFileRecords(const Context& ctx, const FilePass& pass, const IdMap& parents, size_t total,
                           const std::function<Result<size_t>()>& nextChunk,
                           const std::function<FileRecord(size_t)>& at);

  // Source rows read per chunk by the passes that stream a table (at least 1).
  size_t readChunkRows() const { return readChunkRows_; }
  void setReadChunkRows(size_t n) { readChunkRows_ = n < 1 ? 1 : n; }

  // Rows per batch of the passes that write many rows (at least 1):
  // indexers take batchSize() rows, media groups mediaGroupSize(), file
  // passes and blocklists fileBatchSize(). Setting the one sets the others
  // to the same size.
  size_t batchSize() const { return batchSize_; }
  size_t fileBatchSize() const { return fileBatchSize_; }
  size_t mediaGroupSize() const { return mediaGroupSize_; }
  void setBatchSize(size_t n) { batchSize_ = fileBatchSize_ = mediaGroupSize_ = n < 1 ? 1 : n; }
  static constexpr size_t kDefaultBatchSize = 250;
  // A media group's commit, its transaction's beginning and its tags'
  // statement cost the same for 250 rows as for 1 000, and a group that is
  // rolled back goes again in halves.
  static constexpr size_t kDefaultMediaGroupSize = 1000;
  static constexpr size_t kDefaultFileBatchSize = 1000;
  // A batch of files or blocklist entries, or a media group, that is not
  // stored goes again in halves while it holds more than this, then one row
  // at a time.
  static constexpr size_t kOneByOneAtMost = 64;
  // A fault for tests, set on every batch of files and blocklist entries
  // and on the commit of every media group.
  void setBatchFault(db::BatchFault f) { batchFault_ = f; }
  // For tests: `run` is called once, between statements, just before the
  // first statement that carries file number `file` or a later one (in the
  // pass's source order, from 0) of the file pass named `stage` (e.g.
  // "episode files") goes to the server, whatever batch holds it.
  void setBeforeFile(std::string stage, size_t file, std::function<void()> run) {
    beforeFile_ = BeforeFile{std::move(stage), file, std::move(run)};
  }

 private:
  // A file of a pass, with the values it is stored with.
  struct PendingFile {
    size_t index;            // in the pass's source order, from 0
    std::string sourcePath;  // the record's own Path, for the log
    int64_t parent;
    FileTarget target;
    std::string quality;
    int64_t size;
  };
  // Stores a batch of files; the batch is used up.
  void storeFiles(const Context& ctx, const FilePass& pass, std::vector<PendingFile>& batch);
  // What storeFiles does before the batch's statement: prepareFileBatch,
  // then the files the target holds taken out. False when nothing is left
  // to send as a batch (a batch of one is stored here, one file at a time).
  bool beginFileBatch(const Context& ctx, const FilePass& pass, std::vector<PendingFile>& batch);
  // The test hook, and a batch of one stored one file at a time (false
  // then, and for an empty batch).
  bool prepareFileBatch(const Context& ctx, const FilePass& pass, std::vector<PendingFile>& batch);
  // The batch's outcome counted, or, when it was not stored, the batch
  // stored again in halves or one file at a time.
  void settleFileBatch(const Context& ctx, const FilePass& pass, std::vector<PendingFile>& batch,
                       Result<int64_t> inserted);
  // Takes out of the batch the files whose parent has a file at that path
  // in the target already, in one statement, and counts each as one whose
  // insert found it there; leaves the batch as it is when that cannot be
  // learnt.
  void dropFilesHeld(const Context& ctx, const FilePass& pass, std::vector<PendingFile>& batch);
  // Of the batch's files, the places (ascending) of those whose parent has
  // a file at that path in the target already, in one statement; none when
  // that cannot be learnt. It reads nothing the file pass changes and
  // counts nothing, so it may run on a thread of its own.
  std::vector<size_t> filesHeld(const Context& ctx, const FilePass& pass, const std::vector<PendingFile>& batch) const;
  // Whether filesHeld would ask the target about any file of the batch.
  bool asksTarget(const std::vector<PendingFile>& batch) const;
  void storeFilesOneByOne(const Context& ctx, const FilePass& pass, const std::vector<PendingFile>& batch);
  // Runs visitGroup(begin, end) inside one transaction, begun at its first
  // statement (a group that writes nothing begins none); false when the
  // group was rolled back and everything it did undone (the DEBUG line that
  // says so names it `what`, and says that it goes again in halves when
  // `halves`, else one item at a time; txNotBegun_ then tells a group whose
  // transaction could not begin).
  bool visitInTransaction(const Context& ctx, MediaLookup& lookup, size_t begin, size_t end,
                          const std::function<void(size_t, size_t)>& visitGroup,
                          std::string_view what = "media batch", bool halves = false);
  // Items [begin, end) of a media pass, items[i - begin] being item i: in
  // one group (see findOrInsertMedia), which, when it is rolled back, goes
  // again in halves while it holds more than kOneByOneAtMost items, then one
  // statement at a time. False when the pass must stop.
  bool storeItems(const Context& ctx, const MediaPass& pass, MediaLookup& lookup, size_t begin, size_t end,
                  std::span<const MediaItem> items);
  // One item of a media pass, one statement at a time.
  void storeMedia(const Context& ctx, const MediaPass& pass, MediaLookup& lookup, size_t i, const MediaItem& item);
  // An item that is skipped, fails before its insert or is found is dealt
  // with here (true); false for an item to insert.
  bool settleWithoutInsert(const Context& ctx, const MediaPass& pass, MediaLookup& lookup, size_t i,
                           const MediaItem& item);
  void settleInsert(const Context& ctx, const MediaPass& pass, MediaLookup& lookup, size_t i, const MediaItem& item,
                    const InsertResult& inserted);
  void mediaFailed(const MediaPass& pass, const MediaItem& item, const Error& why);
  // Items [begin, end) of a group inside its transaction (items[i - begin]
  // being item i), their new rows
  // in multi-row statements, with the outcomes one statement per row
  // would have had.
  void storeGroup(const Context& ctx, const MediaPass& pass, MediaLookup& lookup, size_t begin, size_t end,
                  std::span<const MediaItem> items);
  // Inserts the planned items of a group, then settles every item of
  // `settle` in order.
  void insertPlanned(const Context& ctx, const MediaPass& pass, MediaLookup& lookup, size_t begin,
                     std::span<const MediaItem> items, const std::vector<size_t>& settle,
                     const std::vector<size_t>& planned);
  // Writes the tags and relations held for the group, one statement each.
  void writeHeld(const Context& ctx);
  // The rows of the pass's media type that the source being imported
  // inserted in earlier runs, read from the ledger (db/ledger.hpp).
  void loadOwned(const Context& ctx, const std::string& mediaType);
  // Whether the source being imported inserted media row mediaID for its
  // row sourceID.
  bool owns(int64_t sourceID, int64_t mediaID) const;
  // For an item that is inserted without a lookup: the row a run of this
  // instance inserted for it that did not reach its end, to adopt instead.
  std::optional<int64_t> adoptable(const MediaItem& item) const;
  // The row the ledger holds for this instance's source row that was not
  // there when the pass began (so this run stored it), if any.
  Result<std::optional<int64_t>> storedNow(const Context& ctx, int64_t sourceID);
  // Adopts a row found that this instance inserted, as if just inserted.
  void adopt(const Context& ctx, const MediaPass& pass, size_t i, const MediaItem& item, int64_t mediaID);
  // The rows stored by a group, recorded in the ledger inside its transaction.
  // After a source went to its end: its unsettled ledger rows are settled,
  // all in one transaction (none when it fails).
  void settleOwned(const Context& ctx);
  // A statement failed inside the group's transaction: the group goes again.
  Error abandonGroup(Error why);
  // A connection for one autocommitted statement; when none can be had, a
  // second try after the wait for the target that stopping() makes.
  Result<db::Lease> leaseForStatement(const Context& ctx);

  // While a media group is visited: its transaction, begun at the group's
  // first statement (a group that writes nothing has none), and whether
  // that begin failed.
  bool inGroup_ = false;
  std::optional<db::Tx> tx_;
  bool txNotBegun_ = false;
  // The group's transaction, begun when first asked for; a failure to begin
  // fails the group.
  Result<db::Tx*> groupTx(const Context& ctx);
  std::optional<Error> txFailure_;
  struct MapUndo {
    IdMap* map;
    int64_t key;
    std::optional<int64_t> before;
  };
  std::vector<MapUndo> undo_;
  // While a group's rows go in multi-row statements: its tags and
  // relations, written once its rows are stored.
  bool holdWrites_ = false;
  struct HeldTag {
    int64_t mediaID;
    std::string mediaType;
    int64_t tagID;
  };
  std::vector<HeldTag> heldTags_;
  struct HeldRelation {
    int64_t parentID;
    int64_t childID;
    const char* relation;
  };
  std::vector<HeldRelation> heldRelations_;

  db::DB& db_;
  ArrSources sources_;
  Report report_;
  std::optional<int> stop_;
  size_t batchSize_ = kDefaultBatchSize;
  // JSON texts jsonValue checked, and whether the target can read each;
  // looked up by a view of the text.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::unordered_map<std::string, bool, TextHash, std::equal_to<>> jsonChecked_;
  size_t fileBatchSize_ = kDefaultFileBatchSize;
  size_t mediaGroupSize_ = kDefaultMediaGroupSize;
  size_t readChunkRows_ = source::ArrReader::kChunkRows;
  db::BatchFault batchFault_ = db::BatchFault::None;
  struct BeforeFile {
    std::string stage;
    size_t file;
    std::function<void()> run;
  };
  std::optional<BeforeFile> beforeFile_;
  LeftOut leftOut_;
  std::string source_;  // the source being imported, e.g. "sonarr-anime"
  const source::Location* located_ = nullptr;  // where openLocated found it, while its step runs
  // The tables of the source whose rows are read under another name.
  std::vector<std::pair<std::string, std::string>> tablesRead_;
  PathMapper paths_;
  int64_t mediaSinceAnalyze_ = 0;
  // The ledger's rows of the source being imported, for the pass's media
  // type: source id -> media id, and the unsettled ones apart.
  std::string ownedType_;
  std::unordered_multimap<int64_t, int64_t> owned_;
  std::unordered_map<int64_t, int64_t> unsettled_;
  // Per parent map: the source ids whose row was found but is not the
  // pass's own, with the reason their files are left out.
  std::unordered_map<const IdMap*, std::unordered_map<int64_t, const char*>> elsewhere_;
  // The ids of the media rows this run stored (one sequence draws the ids
  // of every type): their files are sent without asking the target first.
  std::unordered_set<int64_t> newMedia_;

 public:
  IdMap sonarrSeriesMap;
  IdMap sonarrAnimeSeriesMap;
  IdMap radarrMovieMap;
  IdMap radarrAnimeMovieMap;
  IdMap lidarrAlbumMap;
  IdMap readarrBookMap;

  Report& report() { return report_; }
};

inline Migrator NewMigrator(db::DB& database, ArrSources sources) { return Migrator(database, std::move(sources)); }

// The single-row media insert `insert`, whose values are its first
// `params` parameters, with the ledger's row (db/ledger.hpp) written in
// the same statement: three more parameters, the media type, the source
// instance and the source row's id.
const db::Statement& recordedInsert(const db::Statement& insert, size_t params);
// The many-rows media insert `insertMany` (see MediaPass), whose arrays are
// its first `params` parameters, with the ledger's rows of the rows it
// stores written in the same statement: three more parameters, the media
// type, the source instance and the source rows' ids, one for each row
// given. A statement that does not end with its outcomes as the passes'
// inserts do is given back as it is, and its rows are not recorded.
const db::Statement& recordedInsertMany(const db::Statement& insertMany, size_t params);

// ---- value helpers ----
std::optional<int64_t> mapProfileID(const ProfileMap& profileMap, int64_t arrID);
std::optional<int64_t> mapFolderID(const FolderMap& folderMap, const std::string& path);
std::optional<int64_t> zeroIfNil(int64_t n);
// "{}" unless the text, stripped of Unicode white space, starts with '{' or '['.
std::string safeJSON(const std::string& s);
// safeJSON's text without a copy: a part of s, or "{}".
std::string_view safeJSONView(const std::string& s);
// The last element of a "/"-separated path: "." for "", "/" for slashes only.
// A drive-letter or UNC path, as Windows hosts store it, is separated by
// backslashes or slashes.
std::string baseName(const std::string& path);
// A source tag list: a JSON array of 64-bit integers, or null (empty).
Result<std::vector<int64_t>> decodeTagList(const std::string& tagsJSON);
// Ten or thirteen bytes once hyphens and blanks are removed.
bool isISBN(const std::string& s);

}  // namespace orvel::migrate
