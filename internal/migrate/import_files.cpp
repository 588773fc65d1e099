// The file pass that ends every media import.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "migrate/import_util.hpp"
#include "migrate/migrator.hpp"
#include "util/log.hpp"
#include "util/progress.hpp"

namespace orvel::migrate {
namespace {

// Many files in one statement, so in one transaction: the rows are inserted
// in the order given, each unless its parent has a file at that path
// already (a later row with the same parent and path finds the earlier
// one), and each parent that gained a file is set "available" unless it is
// already. Yields how many rows were inserted. The batch's qualities come
// once each ($6, a file's quality its place there, from 1, in $7): a
// quality is one of a few dozen texts, each converted to jsonb once, where
// that was some 3 us a file; one the server refuses fails the batch as
// before. A batch relayed after the one before ($9: that one's relay key,
// see db::BatchHooks; null for none) waits for that one's lock before its
// first row is made (the batch is joined to the wait), so that the ids of
// its files follow those of the batch before.
constexpr db::Statement kInsertFileBatch{
    "media_files_insert_batch",
    "WITH batch AS ("
    "SELECT * FROM unnest($2::bigint[], $3::text[], $4::text[], $5::bigint[], $7::bigint[]) WITH ORDINALITY"
    " AS b(media_id, path, file_name, file_size, quality, n)), "
    "qualities AS ("
    "SELECT array_agg(q::jsonb ORDER BY i) AS q FROM unnest($6::text[]) WITH ORDINALITY AS u(q, i)), "
    "inserted AS ("
    "INSERT INTO media_files (media_id, media_type, path, file_name, file_size, quality)"
    " SELECT media_id, $1::media_type, path, file_name, file_size, (SELECT q FROM qualities)[quality]"
    " FROM batch CROSS JOIN pg_advisory_lock_shared($8::int4, $9::int4) ORDER BY n"
    " ON CONFLICT (media_id, media_type, path) DO NOTHING RETURNING media_id), "
    "available AS ("
    "UPDATE media SET status = 'available' WHERE media_type = $1::media_type"
    " AND id IN (SELECT media_id FROM inserted) AND status <> 'available') "
    "SELECT count(*) FROM inserted"};

// Of the files of a batch, the ordinals (from 1) of those whose parent has a
// file at that path already. It takes the batch's parents, paths and file
// names as the batch's insert does, and its qualities once each, converted
// as the insert converts them: values the insert would refuse fail this
// statement too, and the batch then goes as a whole, its failures found as
// before. The files of the batch's parents are read in one range of the
// index and matched to the batch's files as a set, where a probe of the
// index for each file costs some 4 us.
constexpr db::Statement kFilesHeld{
    "media_files_held",
    "SELECT n FROM unnest($2::bigint[], $3::text[], $4::text[]) WITH ORDINALITY AS b(media_id, path, file_name, n)"
    " WHERE (SELECT count(q::jsonb) FROM unnest($5::text[]) AS q) >= 0"
    " AND (b.media_id, b.path) IN (SELECT f.media_id, f.path FROM media_files f WHERE f.media_type = $1::media_type"
    " AND f.media_id = ANY ($2::bigint[])) ORDER BY n"};

// Of the files of a batch, how many the transaction $4 (the text of its
// xid8) inserted: rows of the batch's parents and paths whose row version
// that transaction wrote, its id compared as the 32 bits xmin holds.
constexpr db::Statement kCountFileBatch{
    "media_files_count_batch",
    "SELECT count(*) FROM media_files WHERE media_type = $1::media_type"
    " AND (media_id, path) IN (SELECT * FROM unnest($2::bigint[], $3::text[]))"
    " AND xmin::text = ($4::text::numeric % 4294967296)::text"};

// The file of a parent at a path, if the transaction $4 (the text of its
// xid8) inserted it.
constexpr db::Statement kFileOfTransaction{
    "media_files_of_transaction",
    "SELECT id FROM media_files WHERE media_type = $1::media_type AND media_id = $2 AND path = $3"
    " AND xmin::text = ($4::text::numeric % 4294967296)::text"};

// The source table of a file pass and why its file is left out when its
// parent has no target row.
struct FileKind {
  const char* stage;
  const char* table;
  const char* orphan;
};
constexpr FileKind kFileKinds[] = {
    {"episode files", "EpisodeFiles", "series not imported"},
    {"movie files", "MovieFiles", "movie not imported"},
    {"track files", "TrackFiles", "album not imported"},
    {"book files", "BookFiles", "book not imported"},
};

FileKind fileKind(std::string_view stage) {
  for (const FileKind& k : kFileKinds)
    if (stage == k.stage) return k;
  return {"files", "Files", "parent not imported"};
}

}  // namespace

namespace {

// The values of a file batch as the statements take them: one array each,
// in the server's binary form; the batch's qualities once each, and each
// file's place among them (from 1).
struct FileArrays {
  db::ArrayValue parents, paths, names, sizes, qualities, quality;
};

template <class Files>
FileArrays fileArrays(const Files& files) {
  db::BigintArray parents, sizes, quality;
  db::TextArray paths, names, qualities;
  std::unordered_map<std::string_view, int64_t> place;
  for (const auto& f : files) {
    parents.add(f.parent);
    paths.add(f.target.path);
    names.add(f.target.fileName);
    sizes.add(f.size);
    const auto [it, first] = place.try_emplace(f.quality, static_cast<int64_t>(place.size()) + 1);
    if (first) qualities.add(f.quality);
    quality.add(it->second);
  }
  return {parents.take(), paths.take(), names.take(), sizes.take(), qualities.take(), quality.take()};
}

// A file batch's one statement: how many of its files it inserted. It
// touches nothing but the target, so it may run on a thread of its own.
// `after`: the relay key of the batch sent before it, whose statement may
// still run.
Result<int64_t> insertFileBatch(db::ConnPool& pool, const Context& ctx, const Migrator::FilePass& pass,
                                const FileArrays& a, db::BatchFault fault, const db::BatchHooks* hooks = nullptr,
                                std::optional<int32_t> after = std::nullopt) {
  const db::ArrayValue &p = a.parents, &t = a.paths, &n = a.names, &s = a.sizes, &q = a.qualities,
                       &qi = a.quality;
  const db::Param cls = after ? db::Param(db::kRelayLockClass) : db::Param(nullptr);
  const db::Param key = after ? db::Param(*after) : db::Param(nullptr);
  auto row = db::runBatch(
      pool, ctx, kInsertFileBatch, {pass.mediaType, p, t, n, s, q, qi, cls, key}, fault,
      [&](const std::string& xid) { return pool.queryRow(ctx, kCountFileBatch, {pass.mediaType, p, t, xid}); },
      hooks);
  if (!row) return std::unexpected(row.error());
  if (!*row) return fail("no row");
  return (*row)->int64(0);
}

// A value told once by one thread and waited for by others; a later
// telling changes nothing.
template <class T>
class Told {
 public:
  void tell(T value) {
    std::lock_guard lock(mu_);
    if (told_) return;
    value_ = std::move(value);
    told_ = true;
    cv_.notify_all();
  }
  T wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return told_; });
    return value_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool told_ = false;
  T value_{};
};

// Whether a batch committed, once it is known: what the batch after it,
// sent while it still commits, waits for before its own commit.
using BatchOutcome = Told<bool>;

// Where a batch stands for the batch sent after it: its relay key once it
// holds its relay lock, or none once it is done without (its insert ran,
// or never will).
using RelayTurn = Told<std::optional<int32_t>>;

// The statements of one file batch (which of its files the target holds,
// then the insert of the others), run on a thread of its own while the
// caller makes the next batch; their outcome is taken on the caller's
// thread. Relayed, the next batch may ask its own look-up at once; it
// sends its insert once this one holds its relay lock (or is done), the
// insert waiting on the server for this one's to end, and its commit for
// this one's (see db::BatchHooks).
class BatchInFlight {
 public:
  BatchInFlight() = default;
  BatchInFlight(const BatchInFlight&) = delete;
  BatchInFlight& operator=(const BatchInFlight&) = delete;
  ~BatchInFlight() {
    if (worker_.joinable()) worker_.join();
  }
  // run(hooks, turn) runs the statements, the insert with the hooks given
  // once turn() (which yields the relay key to wait for) came back;
  // `before` is the outcome of the batch sent before, still committing, if
  // any, and `after` where it stands; `relay`: the insert takes its relay
  // lock.
  template <class Run>
  void start(Run run, std::shared_ptr<BatchOutcome> before, std::shared_ptr<RelayTurn> after, bool relay) {
    hooks_.executed = [this] { mark(true); };
    if (relay) hooks_.locked = [turn = turn_](int32_t key) { turn->tell(key); };
    if (before) {
      hooks_.mayCommit = [this, before] {
        const bool yes = before->wait();
        if (!yes) withdrawn_ = true;
        return yes;
      };
    }
    worker_ = std::thread([this, run = std::move(run), after = std::move(after)] {
      try {
        outcome_ = run(&hooks_, [&after]() -> std::optional<int32_t> {
          if (!after) return std::nullopt;
          return after->wait();
        });
      } catch (...) {
        thrown_ = std::current_exception();
      }
      committed_->tell(!thrown_ && outcome_.has_value());
      turn_->tell(std::nullopt);
      mark(false);
    });
  }
  // Waits until the insert's result is in or the batch is done.
  void waitExecuted() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return executed_ || done_; });
  }
  bool done() {
    std::lock_guard lock(mu_);
    return done_;
  }
  const std::shared_ptr<BatchOutcome>& outcome() const { return committed_; }
  const std::shared_ptr<RelayTurn>& turn() const { return turn_; }
  // Not committed because the batch before it was not stored: it goes
  // again once that one is settled.
  bool withdrawn() const { return withdrawn_; }
  // Their outcome, once done; what they threw is thrown again here.
  Result<int64_t> finish() {
    worker_.join();
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
    return std::exchange(outcome_, std::unexpected(Error("statement not run")));
  }

 private:
  void mark(bool executed) {
    std::lock_guard lock(mu_);
    if (executed) executed_ = true;
    else done_ = true;
    cv_.notify_all();
  }

  std::thread worker_;
  db::BatchHooks hooks_;
  std::shared_ptr<BatchOutcome> committed_ = std::make_shared<BatchOutcome>();
  std::shared_ptr<RelayTurn> turn_ = std::make_shared<RelayTurn>();
  std::mutex mu_;
  std::condition_variable cv_;
  bool executed_ = false;
  bool done_ = false;
  std::atomic<bool> withdrawn_ = false;
  Result<int64_t> outcome_ = std::unexpected(Error("statement not run"));
  std::exception_ptr thrown_;
};

// Takes the files at the places `held` (ascending) out of the batch; how
// many it took.
template <class File>
size_t takeOut(std::vector<File>& batch, const std::vector<size_t>& held) {
  if (held.empty()) return 0;
  std::vector<File> rest;
  rest.reserve(batch.size() - held.size());
  size_t h = 0;
  for (size_t i = 0; i < batch.size(); ++i) {
    if (h < held.size() && held[h] == i) {
      ++h;
      continue;
    }
    rest.push_back(std::move(batch[i]));
  }
  const size_t taken = batch.size() - rest.size();
  batch = std::move(rest);
  return taken;
}

}  // namespace

Status Migrator::importFileRecords(const Context& ctx, const FilePass& pass, const IdMap& parents, size_t total,
                                   const std::function<Result<size_t>()>& nextChunk,
                                   const std::function<FileRecord(size_t)>& at) {
  Progress progress(pass.source, pass.stage, total);
  std::vector<PendingFile> batch;
  batch.reserve(fileBatchSize_);
  // While a full batch's statements run (which of its files the target
  // holds, then the insert of the others), the next batch is made and sent,
  // on connections of its own: its look-up goes at once, its insert once
  // the one before holds its relay lock, waiting on the server for that
  // one's insert to end, and it commits only once that one did (a batch
  // whose predecessor was not stored is rolled back and goes again after
  // it). Outcomes are settled in order (the files held counted, the
  // others counted or stored again in parts) before anything else goes to
  // the target, so that everything happens in the order it would one batch
  // at a time. Making a batch writes nothing and logs nothing. Inside the
  // run's one transaction (a dry run) every statement goes on its one
  // connection, one after the other.
  struct SentBatch {
    std::vector<PendingFile> files;
    FileArrays values;
    bool valuesMade = false;
    size_t held = 0;  // of the batch sent, the files the target holds
    BatchInFlight run;
  };
  std::deque<std::unique_ptr<SentBatch>> flight;  // oldest first
  const bool overlap = !db_.Pool->holdingOneTransaction();
  // The connections of two batches, and one for the questions a lost one
  // asks; with fewer the batches go one after the other.
  const bool twoInFlight = overlap && db_.Pool->config().maxConns >= 3;
  auto settleOldest = [&] {
    std::unique_ptr<SentBatch> s = std::move(flight.front());
    flight.pop_front();
    Result<int64_t> inserted = s->run.finish();
    if (s->held > 0) leave(fileKind(pass.stage).table, why::kInTarget, static_cast<int64_t>(s->held));
    if (s->files.empty()) return;
    if (!inserted && s->run.withdrawn()) {
      // The batch before it was not stored, and is settled: this one goes
      // again in its place.
      if (stopping(ctx)) return;
      inserted = insertFileBatch(*db_.Pool, ctx, pass, s->values, batchFault_);
    }
    settleFileBatch(ctx, pass, s->files, std::move(inserted));
  };
  // The one sent last is past its wait for the one before it first: a
  // batch not stored is stored again only once nothing after it can commit.
  auto settleAll = [&] {
    if (!flight.empty()) flight.back()->run.waitExecuted();
    while (!flight.empty()) settleOldest();
  };
  // Before the next batch goes out: every batch before the one sent last
  // is settled, and so is that one when it is done (or when batches go one
  // after the other). The next one asks its look-up at once; its insert
  // goes once the one sent last holds its relay lock (or is done), and
  // waits for that lock on the server: the ids of its files follow those
  // of the batch before.
  auto makeRoom = [&] {
    while (flight.size() > 1) settleOldest();
    if (!flight.empty() && (!twoInFlight || flight.back()->run.done())) settleOldest();
  };
  // The insert's values of a full batch that asks the target nothing (its
  // parents all stored by this run), made before the batch sent last is
  // settled; a batch that asks has them made after the answer, with the
  // statements.
  FileArrays values;
  bool valuesMade = false;
  auto store = [&] {
    if (!overlap) {
      storeFiles(ctx, pass, batch);
      batch.clear();
      return;
    }
    if (prepareFileBatch(ctx, pass, batch)) {
      auto sent = std::make_unique<SentBatch>();
      sent->files = std::move(batch);
      sent->values = std::move(values);
      sent->valuesMade = std::exchange(valuesMade, false);
      std::shared_ptr<BatchOutcome> before = flight.empty() ? nullptr : flight.back()->run.outcome();
      std::shared_ptr<RelayTurn> after = flight.empty() ? nullptr : flight.back()->run.turn();
      SentBatch* s = sent.get();
      sent->run.start(
          [this, &ctx, &pass, s](const db::BatchHooks* hooks, const auto& turn) {
            s->held = takeOut(s->files, filesHeld(ctx, pass, s->files));
            if (s->files.empty()) return Result<int64_t>(0);
            if (!s->valuesMade || s->held > 0) s->values = fileArrays(s->files);
            const std::optional<int32_t> key = turn();
            return insertFileBatch(*db_.Pool, ctx, pass, s->values, batchFault_, hooks, key);
          },
          std::move(before), std::move(after), twoInFlight);
      flight.push_back(std::move(sent));
    }
    valuesMade = false;
    batch = std::vector<PendingFile>();
    batch.reserve(fileBatchSize_);
  };
  size_t index = 0;  // of the file in the pass
  try {
    for (;;) {
      auto count = nextChunk();
      if (!count) {
        // What the chunks before it gave is stored first.
        settleAll();
        if (!stopping(ctx)) storeFiles(ctx, pass, batch);
        return std::unexpected(count.error());
      }
      if (*count == 0) break;
      for (size_t i = 0; i < *count; ++i, ++index) {
        progress.tick();
        const FileRecord f = at(i);
        // Neither a path nor a relative path: there is no file to record.
        if (f.path.empty() && f.relativePath.empty()) {
          leave(fileKind(pass.stage).table, why::kNoPath);
          continue;
        }
        auto parent = parents.find(f.parentID);
        if (parent == parents.end()) {
          // A parent in the target that is not this instance's own says so.
          const char* reason = fileKind(pass.stage).orphan;
          if (auto held = elsewhere_.find(&parents); held != elsewhere_.end())
            if (auto it = held->second.find(f.parentID); it != held->second.end()) reason = it->second;
          leave(fileKind(pass.stage).table, reason);
          continue;
        }
        FileTarget target = fileTarget(f.relativePath, f.path);
        target.path = paths_.apply(std::move(target.path));
        countDefaulted(fileKind(pass.stage).table, f.defaulted);
        batch.push_back({index, f.path, parent->second, std::move(target), jsonValue(f.quality, fileKind(pass.stage).table, "Quality", "{}"), f.size});
        if (batch.size() >= fileBatchSize_) {
          if (overlap && !asksTarget(batch)) {
            values = fileArrays(batch);
            valuesMade = true;
          }
          makeRoom();
          // Stopped: the batch being written commits and is settled.
          if (stopping(ctx)) {
            settleAll();
            return {};
          }
          store();
        }
      }
    }
  } catch (...) {
    // The batches sent before are settled: what they stored is counted.
    settleAll();
    throw;
  }
  settleAll();
  if (stopping(ctx)) return {};
  storeFiles(ctx, pass, batch);
  return {};
}


bool Migrator::asksTarget(const std::vector<PendingFile>& batch) const {
  return std::any_of(batch.begin(), batch.end(), [&](const PendingFile& f) { return !newMedia_.contains(f.parent); });
}

std::vector<size_t> Migrator::filesHeld(const Context& ctx, const FilePass& pass,
                                        const std::vector<PendingFile>& batch) const {
  // The files of a parent this run stored are not looked for: such a parent
  // is new, and any file of it that is there already the server finds when
  // the file is sent, as before.
  std::vector<size_t> asked;
  for (size_t i = 0; i < batch.size(); ++i)
    if (!newMedia_.contains(batch[i].parent)) asked.push_back(i);
  if (asked.empty()) return {};
  db::BigintArray parents;
  db::TextArray paths, names, qualities;
  std::unordered_set<std::string_view> seen;
  for (size_t i : asked) {
    const PendingFile& f = batch[i];
    parents.add(f.parent);
    paths.add(f.target.path);
    names.add(f.target.fileName);
    if (seen.insert(f.quality).second) qualities.add(f.quality);
  }
  const db::ArrayValue p = parents.take(), t = paths.take(), n = names.take(), q = qualities.take();
  auto held = db_.Pool->queryRows(ctx, kFilesHeld, {pass.mediaType, p, t, n, q});
  if (!held || held->rows() == 0) return {};
  std::vector<bool> found(batch.size());
  for (size_t r = 0; r < held->rows(); ++r) {
    auto ord = held->int64(r, 0);
    if (!ord || *ord < 1 || static_cast<size_t>(*ord) > asked.size()) return {};
    found[asked[static_cast<size_t>(*ord) - 1]] = true;
  }
  std::vector<size_t> places;
  places.reserve(held->rows());
  for (size_t i = 0; i < found.size(); ++i)
    if (found[i]) places.push_back(i);
  return places;
}

void Migrator::dropFilesHeld(const Context& ctx, const FilePass& pass, std::vector<PendingFile>& batch) {
  if (const size_t taken = takeOut(batch, filesHeld(ctx, pass, batch)); taken > 0)
    leave(fileKind(pass.stage).table, why::kInTarget, static_cast<int64_t>(taken));
}

void Migrator::storeFiles(const Context& ctx, const FilePass& pass, std::vector<PendingFile>& batch) {
  if (!beginFileBatch(ctx, pass, batch)) return;
  settleFileBatch(ctx, pass, batch, insertFileBatch(*db_.Pool, ctx, pass, fileArrays(batch), batchFault_));
}

bool Migrator::prepareFileBatch(const Context& ctx, const FilePass& pass, std::vector<PendingFile>& batch) {
  if (batch.empty()) return false;
  if (beforeFile_ && beforeFile_->stage == pass.stage && batch.back().index >= beforeFile_->file) {
    const std::function<void()> run = std::move(beforeFile_->run);
    beforeFile_.reset();
    run();
  }
  if (batch.size() == 1) {
    storeFilesOneByOne(ctx, pass, batch);
    return false;
  }
  return true;
}

bool Migrator::beginFileBatch(const Context& ctx, const FilePass& pass, std::vector<PendingFile>& batch) {
  if (!prepareFileBatch(ctx, pass, batch)) return false;
  dropFilesHeld(ctx, pass, batch);
  return !batch.empty();
}

void Migrator::settleFileBatch(const Context& ctx, const FilePass& pass, std::vector<PendingFile>& batch,
                               Result<int64_t> inserted) {
  if (inserted) {
    report_.Files.Imported += *inserted;
    // The others found a file of their parent at their path.
    if (const int64_t found = static_cast<int64_t>(batch.size()) - *inserted; found > 0)
      leave(fileKind(pass.stage).table, why::kInTarget, found);
    return;
  }
  // Nothing of the batch was stored: its files go again one by one, so a
  // file that cannot be stored fails alone, with its own error.
  if (db_.Pool->refusal() && stopping(ctx)) return;
  if (batch.size() > kOneByOneAtMost) {
    // Halved until the part that is not stored is small: each half is a
    // batch as any other, stored in the order of its files.
    log::debug("file batch not stored, storing it in halves",
               {{"files", static_cast<int64_t>(batch.size())}, {"error", inserted.error().message}});
    const auto middle = batch.begin() + static_cast<std::ptrdiff_t>(batch.size() / 2);
    std::vector<PendingFile> first(std::make_move_iterator(batch.begin()), std::make_move_iterator(middle));
    std::vector<PendingFile> second(std::make_move_iterator(middle), std::make_move_iterator(batch.end()));
    if (stopping(ctx)) return;
    storeFiles(ctx, pass, first);
    if (stopping(ctx)) return;
    storeFiles(ctx, pass, second);
    return;
  }
  log::debug("file batch not stored, storing its files one by one",
             {{"files", static_cast<int64_t>(batch.size())}, {"error", inserted.error().message}});
  storeFilesOneByOne(ctx, pass, batch);
}

void Migrator::storeFilesOneByOne(const Context& ctx, const FilePass& pass, const std::vector<PendingFile>& batch) {
  // Statements in flight at most; their outcomes are small, so neither side
  // ever waits on a full buffer.
  constexpr size_t kWindow = 64;
  // The tag of a file's status update: the file's place, with this bit.
  constexpr uint64_t kUpdateBit = uint64_t{1} << 63;

  // A file sent again on its own, its outcome known even when the
  // connection is lost once more (see db::runBatch).
  auto storeAgain = [&](const PendingFile& f) {
    return db::runBatch(*db_.Pool, ctx, pass.insert, {f.parent, f.target.path, f.target.fileName, f.size, f.quality},
                        db::BatchFault::None, [&](const std::string& xid) {
                          return db_.Pool->queryRow(ctx, kFileOfTransaction, {pass.mediaType, f.parent, f.target.path, xid});
                        });
  };
  db::Pipeline pipe(*db_.Pool, ctx);
  auto settle = [&](db::Pipeline::Outcome& o) {
    if (o.tag & kUpdateBit) {
      // Setting a parent available once more changes nothing: an update
      // whose outcome went with the connection goes again.
      if (!o.result && (o.lost || o.unsent))
        (void)db_.Pool->exec(ctx, pass.markAvailable, {batch[o.tag & ~kUpdateBit].parent});
      return;
    }
    const PendingFile& f = batch[o.tag];
    Result<std::optional<db::Row>>& r = o.result;
    if (!r && (o.unsent || o.lost)) {
      // The insert's outcome went with the connection, or it never went
      // out. One whose transaction committed has the row that transaction
      // inserted, if any; any other never stored its file, which goes again
      // in its place, after the wait for the target that the stop check
      // makes.
      if (o.lost && o.id && db::transactionCommitted(*db_.Pool, ctx, *o.id))
        r = db_.Pool->queryRow(ctx, kFileOfTransaction, {pass.mediaType, f.parent, f.target.path, *o.id});
      else if (!stopping(ctx))
        r = storeAgain(f);
    }
    std::optional<Error> err;
    if (!r) err = r.error();
    else if (*r) {
      if (auto id = (*r)->int64(0); !id) err = id.error();
    }
    if (err && refused(*err)) return;
    if (err) {
      log::error(pass.failure, {{"path", f.sourcePath}, {"error", err->message}});
      ++report_.Errors;
      leave(fileKind(pass.stage).table, why::kFailed);
      return;
    }
    if (!*r) {  // the parent has a file at that path already
      leave(fileKind(pass.stage).table, why::kInTarget);
      return;
    }
    ++report_.Files.Imported;
    pipe.send(pass.markAvailable, {f.parent}, kUpdateBit | o.tag);
  };

  for (size_t i = 0; i < batch.size(); ++i) {
    if (stopping(ctx)) break;
    const PendingFile& f = batch[i];
    pipe.send(pass.insert, {f.parent, f.target.path, f.target.fileName, f.size, f.quality}, i, true);
    while (pipe.inFlight() >= kWindow)
      if (auto o = pipe.next()) settle(*o);
  }
  while (auto o = pipe.next()) settle(*o);
}

}  // namespace orvel::migrate
