#include "migrate/migrator.hpp"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "source/application_check.hpp"
#include "source/locate.hpp"
#include "util/interrupt.hpp"
#include "util/log.hpp"
#include "util/progress.hpp"

namespace orvel::migrate {

Migrator::Migrator(db::DB& database, ArrSources sources) : db_(database), sources_(std::move(sources)) {}

std::string Report::String() const {
  auto n = [](int64_t v) { return std::to_string(v); };
  std::string s;
  s += "Migration Report:\n";
  s += "  Indexers:     " + n(Indexers.Imported) + " imported, " + n(Indexers.Skipped) + " skipped\n";
  s += "  Series:       " + n(Series.Imported) + " imported, " + n(Series.Skipped) + " deduplicated\n";
  s += "  Movies:       " + n(Movies.Imported) + " imported, " + n(Movies.Skipped) + " deduplicated\n";
  s += "  Albums:       " + n(Albums.Imported) + " imported, " + n(Albums.Skipped) + " deduplicated\n";
  s += "  Books:        " + n(Books.Imported) + " imported, " + n(Books.Skipped) + " deduplicated\n";
  s += "  Files:        " + n(Files.Imported) + " imported\n";
  s += "  Profiles:     " + n(Profiles.Imported) + " imported\n";
  s += "  Root Folders: " + n(RootFolders.Imported) + " imported\n";
  s += "  Tags:         " + n(Tags.Imported) + " imported\n";
  s += "  Blocklist:    " + n(Blocklist.Imported) + " imported\n";
  s += "  Errors:       " + n(Errors) + "\n";
  return s;
}

Report& Migrator::Run(const Context& ctx) {
  log::info("starting arr data migration");
  const ArrSources& given = sources_;
  if (given.Prowlarr.empty() && given.Sonarr.empty() && given.SonarrAnime.empty() && given.Radarr.empty() &&
      given.RadarrAnime.empty() && given.Lidarr.empty() && given.Readarr.empty())
    log::warn("no source given: nothing is imported, only the target's schema was brought up to date");
  (void)stopping(ctx);
  // Each option names its database in one of four forms (source/locate.hpp);
  // while its step runs, the importer opens the file that was found there.
  auto visit = [&](std::string& path, const char* name, const char* app, const char* start, const char* failure,
                   auto&& step) {
    if (path.empty() || stopping(ctx)) return;
    source_ = name;
    tablesRead_.clear();
    log::info(start, {{"path", source::shownSource(path)}});
    Status s;
    try {
      s = openLocated(app, path, step);
    } catch (const std::bad_alloc&) {
      // What the source holds does not fit in memory (a huge value, a
      // lowered address-space limit): that source fails, and what was
      // allocated for it is given back as its importer unwinds.
      s = fail("out of memory while importing this source");
    }
    // A source cut short by the stop fails no further: the stop was logged.
    if (stop_) return;
    settleOwned(ctx);
    if (!s) {
      log::error(failure, {{"error", s.error().message}});
      ++report_.Errors;
    }
  };
  visit(sources_.Prowlarr, "prowlarr", "prowlarr", "importing prowlarr indexers", "failed to import prowlarr", [&] { return importProwlarr(ctx); });
  visit(sources_.Sonarr, "sonarr", "sonarr", "importing sonarr series", "failed to import sonarr",
        [&] { return importSonarr(ctx, sources_.Sonarr, false); });
  visit(sources_.SonarrAnime, "sonarr-anime", "sonarr", "importing sonarr-anime series", "failed to import sonarr-anime",
        [&] { return importSonarr(ctx, sources_.SonarrAnime, true); });
  visit(sources_.Radarr, "radarr", "radarr", "importing radarr movies", "failed to import radarr",
        [&] { return importRadarr(ctx, sources_.Radarr, false); });
  visit(sources_.RadarrAnime, "radarr-anime", "radarr", "importing radarr-anime movies", "failed to import radarr-anime",
        [&] { return importRadarr(ctx, sources_.RadarrAnime, true); });
  visit(sources_.Lidarr, "lidarr", "lidarr", "importing lidarr", "failed to import lidarr", [&] { return importLidarr(ctx); });
  visit(sources_.Readarr, "readarr", "readarr", "importing readarr", "failed to import readarr", [&] { return importReadarr(ctx); });

  source_.clear();
  if (!stop_) resetSequences(ctx);
  log::info(stop_ ? "migration stopped" : "migration complete", {{"series", report_.Series.Imported},
                                   {"movies", report_.Movies.Imported},
                                   {"albums", report_.Albums.Imported},
                                   {"books", report_.Books.Imported},
                                   {"files", report_.Files.Imported},
                                   {"errors", report_.Errors}});
  return report_;
}

Status Migrator::openLocated(const char* app, std::string& value, const std::function<Status()>& step) {
  auto located = source::locate(app, value);
  if (!located) return std::unexpected(located.error());
  // The importer opens what was found (openSource); a PostgreSQL source's
  // value stands for it by its shown name meanwhile, never by its
  // connection string.
  const std::string given =
      std::exchange(value, located->kind == source::Location::Postgres ? located->shown : located->path);
  located_ = &*located;
  Status s = step();
  located_ = nullptr;
  value = given;
  // A backup's database is read from a temporary copy: messages name the zip.
  if (!s && located->copy) {
    std::string message = s.error().message;
    for (size_t at = message.find(located->path); at != std::string::npos;
         at = message.find(located->path, at + located->described.size()))
      message.replace(at, located->path.size(), located->described);
    return fail(message, s.error().sqlstate);
  }
  return s;
}

Result<source::ArrReader> Migrator::openSource(const std::string& path, std::string_view app) const {
  if (located_ != nullptr) return source::openApplication(*located_, app);
  return source::openApplication(path, app);
}

bool Migrator::stopping(const Context& ctx) {
  if (stop_) return true;
  if (const int sig = interrupt::requested()) {
    stop_ = sig;
    if (db_.Pool->holdingOneTransaction())
      log::warn("interrupted, stopping: the dry run is rolled back, nothing of it is kept",
                {{"signal", interrupt::name(sig)}});
    else
      log::warn("interrupted, stopping: what was written stays, and a second run completes the import",
                {{"signal", interrupt::name(sig)}});
    return true;
  }
  // The whole target refuses writes (its disk full, read-only, the role
  // without the right): every later row would fail the same way.
  if (auto refused = db_.Pool->refusal()) {
    stop_ = 0;
    ++report_.Errors;
    log::error(db::refusalAdvice(*refused), {{"error", refused->message}});
    return true;
  }
  if (auto held = db_.KeepLock(ctx); !held) {
    stop_ = 0;
    ++report_.Errors;
    if (db_.Pool->holdingOneTransaction())
      log::error("lost the target database, stopping: the dry run's transaction is lost with it",
                 {{"error", held.error().message}});
    else
      log::error("lost the target database, stopping: what was written stays, and a second run completes the import",
                 {{"error", held.error().message}});
    return true;
  }
  return false;
}

void Migrator::logLeftOut() const {
  for (const LeftOutCount& c : leftOut_.counts())
    log::info("rows not imported",
              {{"source", c.source}, {"kind", c.kind}, {"reason", c.reason}, {"count", c.count}});
  for (const ReplacedCount& c : leftOut_.replaced())
    log::info("values replaced by their default", {{"source", c.source},
                                                   {"kind", c.kind},
                                                   {"column", c.column},
                                                   {"reason", c.reason},
                                                   {"count", c.count}});
}

std::string Migrator::jsonValue(const std::string& s, std::string_view kind, std::string_view column,
                                const char* fallback) {
  const std::string_view text = safeJSONView(s);
  // Texts repeat across rows (a file's quality above all): the short ones
  // are checked once, and the answer kept for a bounded number of them.
  constexpr size_t kKeptLength = 1024, kKeptTexts = 1024;
  bool valid;
  if (text.size() > kKeptLength) {
    valid = nlohmann::json::accept(text.begin(), text.end());
  } else if (auto it = jsonChecked_.find(text); it != jsonChecked_.end()) {
    valid = it->second;
  } else {
    valid = nlohmann::json::accept(text.begin(), text.end());
    if (jsonChecked_.size() >= kKeptTexts) jsonChecked_.clear();
    jsonChecked_.emplace(text, valid);
  }
  if (valid) return std::string(text);
  replaceValue(kind, column, replaced::kInvalidJSON);
  return fallback;
}

void Migrator::resetSequences(const Context& ctx) {
  static const std::pair<const char*, const char*> kSequences[] = {
      {"media_id_seq", "media"},         {"media_files_id_seq", "media_files"},
      {"media_relations_id_seq", "media_relations"}, {"download_queue_id_seq", "download_queue"},
      {"blocklist_id_seq", "blocklist"}, {"requests_id_seq", "requests"},
  };
  // A sequence is only ever moved forward, to the table's highest id when
  // that id could still be drawn from it. One that stands past it (rows
  // deleted since they were drawn) keeps its place: ids it handed out may
  // still be named elsewhere (download_history.media_id has no foreign
  // key), and drawing them again would point those at new rows. A table
  // without rows keeps its sequence as it is. The sequence read is the one
  // set (its tableoid), in one statement, and both names resolve through the
  // search path as every statement of the import. The six statements go out
  // together; each succeeds or fails on its own.
  std::vector<std::string> sqls;
  for (const auto& [sequence, table] : kSequences)
    sqls.push_back(std::string("SELECT t.m IS NULL, CASE WHEN t.m >= CASE WHEN s.is_called THEN s.last_value + 1 "
                               "ELSE s.last_value END THEN setval(s.tableoid::regclass, t.m) END IS NOT NULL "
                               "FROM (SELECT MAX(id) AS m FROM ") +
                   table + ") t, " + sequence + " s");
  auto rows = db_.Pool->queryRowEach(ctx, sqls);
  for (size_t i = 0; i < std::size(kSequences); ++i) {
    const char* sequence = kSequences[i].first;
    auto& row = rows[i];
    Status s;
    bool empty = false, moved = false;
    if (!row) {
      s = std::unexpected(row.error());
    } else if (!*row) {
      s = fail("no row");
    } else if (auto isEmpty = (**row).boolean(0); !isEmpty) {
      s = std::unexpected(isEmpty.error());
    } else if (auto set = (**row).boolean(1); !set) {
      s = std::unexpected(set.error());
    } else {
      empty = *isEmpty;
      moved = *set;
    }
    if (!s) {
      log::error("failed to reset sequence", {{"sequence", sequence}, {"error", s.error().message}});
      continue;
    }
    if (empty) log::debug("sequence left unchanged, table is empty", {{"sequence", sequence}});
    else if (moved) log::debug("reset sequence", {{"sequence", sequence}});
    else log::debug("sequence left unchanged, it stands past the table's highest id", {{"sequence", sequence}});
  }
}

void Migrator::noteMediaInserted(const Context&) { ++mediaSinceAnalyze_; }

void Migrator::refreshStatistics(const Context& ctx, const char* mediaType) {
  if (mediaSinceAnalyze_ == 0) return;
  mediaSinceAnalyze_ = 0;
  analyzePartition(*db_.Pool, ctx, mediaType);
}

Error Migrator::abandonGroup(Error why) {
  if (!txFailure_) txFailure_ = why;
  return why;
}

Result<db::Lease> Migrator::leaseForStatement(const Context& ctx) {
  // No connection could be had (the target restarting): nothing went out,
  // and the statement goes once the target takes connections again. The
  // stop check waits for the target when the lock's connection was lost;
  // one that still looks open while the server shuts down is seen lost a
  // moment later, so connecting is tried again for as long as a lost
  // target is waited for.
  const auto until = std::chrono::steady_clock::now() + db::kReconnectWindow;
  for (;;) {
    auto l = db_.Pool->acquire(ctx);
    if (l || stopping(ctx) || std::chrono::steady_clock::now() >= until) return l;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

Result<db::Tx*> Migrator::groupTx(const Context& ctx) {
  if (tx_) return &*tx_;
  auto tx = db_.Pool->beginKnown(ctx);
  if (!tx) {
    txNotBegun_ = true;
    return std::unexpected(abandonGroup(tx.error()));
  }
  tx_.emplace(std::move(*tx));
  return &*tx_;
}

InsertResult Migrator::insertReturningID(const Context& ctx, const db::Statement& st, db::Params params) {
  if (inGroup_ && txFailure_) return std::unexpected(*txFailure_);
  Result<std::optional<db::Row>> row = std::unexpected(Error("statement not run"));
  if (inGroup_) {
    auto tx = groupTx(ctx);
    if (!tx) return std::unexpected(tx.error());
    row = (*tx)->queryRow(ctx, st, params);
  } else if (auto l = leaseForStatement(ctx); !l) {
    row = std::unexpected(l.error());
  } else {
    row = l->queryRow(ctx, st, params);
  }
  if (!row) return std::unexpected(inGroup_ ? abandonGroup(row.error()) : row.error());
  if (!*row) return std::optional<int64_t>();
  auto id = (*row)->int64(0);
  if (!id) return std::unexpected(inGroup_ ? abandonGroup(id.error()) : id.error());
  return std::optional<int64_t>(*id);
}

Status Migrator::writeExec(const Context& ctx, const db::Statement& st, db::Params params) {
  if (inGroup_ && txFailure_) return std::unexpected(*txFailure_);
  if (!inGroup_) {
    auto l = leaseForStatement(ctx);
    if (!l) return std::unexpected(l.error());
    return l->exec(ctx, st, params);
  }
  auto tx = groupTx(ctx);
  if (!tx) return std::unexpected(tx.error());
  // Its outcome is read with the group's next statement or its commit: a
  // failure fails the group there.
  auto s = (*tx)->execQueued(ctx, st, params);
  if (!s) abandonGroup(s.error());
  return s;
}

void Migrator::mapTo(IdMap& map, int64_t key, int64_t id) {
  if (inGroup_) {
    auto it = map.find(key);
    undo_.push_back({&map, key, it == map.end() ? std::nullopt : std::optional<int64_t>(it->second)});
  }
  map[key] = id;
}

bool Migrator::visitInTransaction(const Context& ctx, MediaLookup& lookup, size_t begin, size_t end,
                                  const std::function<void(size_t, size_t)>& visitGroup, std::string_view what,
                                  bool halves) {
  const Report before = report_;
  const LeftOut leftOutBefore = leftOut_;
  const int64_t mediaBefore = mediaSinceAnalyze_;
  // Everything the group did, undone after its rollback.
  auto undoGroup = [&] {
    lookup.drop();
    report_ = before;
    leftOut_ = leftOutBefore;
    mediaSinceAnalyze_ = mediaBefore;
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
      if (it->before) (*it->map)[it->key] = *it->before;
      else it->map->erase(it->key);
    }
    undo_.clear();
    txFailure_.reset();
  };
  Status outcome;
  {
    log::Hold held;
    lookup.hold();
    inGroup_ = true;
    tx_.reset();
    txNotBegun_ = false;
    txFailure_.reset();
    undo_.clear();
    try {
      visitGroup(begin, end);
    } catch (const std::bad_alloc&) {
      // The source fails (see Run): nothing of the group stands, in the
      // target or in the counts, and none of its log lines is written.
      held.discard();
      inGroup_ = false;
      holdWrites_ = false;
      heldTags_.clear();
      heldRelations_.clear();
      if (tx_) tx_->rollback(ctx);
      tx_.reset();
      undoGroup();
      throw;
    }
    inGroup_ = false;
    // A group that wrote nothing has no transaction to commit. The one
    // begun at its first statement knows its id: when the answer to its
    // commit is lost with the connection, the server says whether it
    // committed, and a group that did stands as visited.
    outcome = txFailure_ ? Status(std::unexpected(*txFailure_)) : tx_ ? tx_->commit(ctx, batchFault_) : Status();
    if (outcome) {
      held.release();
      lookup.keep();
      undo_.clear();
      tx_.reset();
      return true;
    }
    held.discard();
  }
  if (tx_) tx_->rollback(ctx);
  tx_.reset();
  undoGroup();
  if (txNotBegun_)
    log::debug(std::string(what) + " not begun, storing its items one by one", {{"error", outcome.error().message}});
  else if (halves)
    log::debug(std::string(what) + " rolled back, storing it in halves",
               {{"items", static_cast<int64_t>(end - begin)}, {"error", outcome.error().message}});
  else
    log::debug(std::string(what) + " not stored, storing its items one by one",
               {{"items", static_cast<int64_t>(end - begin)}, {"error", outcome.error().message}});
  return false;
}

}  // namespace orvel::migrate
