// Read-only access to one *arr application's SQLite database. Each read
// operation gives one source table as plain records: as a complete list, or
// for the large tables also in chunks of a fixed size (ArrReader::Rows), so
// that the records held at once do not grow with the library.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "source/records.hpp"
#include "util/error.hpp"

namespace orvel::source {

class Backend;
class SqliteBackend;

// One source database, opened read-only. Move-only. The reader closes itself
// when it goes away (or is assigned over), so its owner need not call Close
// on every path; a release that fails there is dropped, as a read-only
// connection holds nothing that could be lost by it.
class ArrReader {
  // The connection in turns, one thread at a time (reader.cpp).
  class Turns;

 public:
  // Opens dbPath read-only: "open sqlite <path>: <cause>" when no handle can
  // be set up, "ping sqlite <path>: <cause>" when the file cannot be opened.
  // Never creates or writes a file.
  // A value for which isConnectionString (locate.hpp) holds is opened as
  // OpenPostgres does, shown without its user name and password.
  static Result<ArrReader> NewArrReader(const std::string& dbPath);
  // As above, its log lines naming the file `shown` (a backup's copy by the
  // zip entry it came from).
  static Result<ArrReader> NewArrReader(const std::string& dbPath, const std::string& shown);

  // Opens the application's main database on PostgreSQL that conninfo (a
  // URL or keyword/value string) names: a connection of its own, read-only,
  // in one REPEATABLE READ READ ONLY transaction for the reader's life
  // (backend_postgres.hpp). Log lines and messages name the database as
  // `shown`, never with the user name or password: "connect postgres
  // <shown>: <cause>" when it cannot connect. The reads give the same
  // records as the application's SQLite file holding the same rows.
  static Result<ArrReader> OpenPostgres(const std::string& conninfo, const std::string& shown);

  ArrReader(ArrReader&& other) noexcept;
  ArrReader& operator=(ArrReader&& other) noexcept;
  ArrReader(const ArrReader&) = delete;
  ArrReader& operator=(const ArrReader&) = delete;
  ~ArrReader();

  // Releases the connection; the engine's error if that fails, no error when
  // the reader holds none. For a caller that wants to see that error.
  Status Close();

  // Whether the file is one of the applications' own databases: it holds
  // their migration record table VersionInfo. Such a file is read from the
  // layout it really has (the tables and columns it holds), and its
  // application and schema version are logged once at INFO; any other file
  // is read through the fixed statements. Found out once, at the first read
  // or call; false while the file's schema cannot be read.
  bool isAppDatabase() const;

  // On one of the applications' own databases every operation gives the
  // same records, defaults and dropped rows, each field read from where the
  // file keeps it and meaning what the fixed layout means by it
  // (layout.hpp): profile items and file and blocklist qualities
  // name each quality as {"id": N, "name": <title>}, relative paths are
  // joined with the parent's own separator, indexer settings carry "url"
  // and "apiKey".
  Result<std::vector<SonarrSeries>> ReadSonarrSeries();
  Result<std::vector<EpisodeFile>> ReadEpisodeFiles();
  Result<std::vector<RadarrMovie>> ReadRadarrMovies();
  Result<std::vector<MovieFile>> ReadMovieFiles();
  Result<std::vector<LidarrArtist>> ReadLidarrArtists();
  Result<std::vector<LidarrAlbum>> ReadLidarrAlbums();
  Result<std::vector<TrackFile>> ReadTrackFiles();
  Result<std::vector<ReadarrBook>> ReadReadarrBooks();
  Result<std::vector<BookFile>> ReadBookFiles();
  Result<std::vector<ProwlarrIndexer>> ReadProwlarrIndexers();
  Result<std::vector<ArrQualityProfile>> ReadQualityProfiles();
  Result<std::vector<ArrRootFolder>> ReadRootFolders();
  Result<std::vector<ArrTag>> ReadTags();
  Result<std::vector<ArrBlocklistEntry>> ReadBlocklist();

  // The rows of one read operation, in the order its statement yields them,
  // handed out in chunks of at most chunkRows records. Opening it steps
  // through the statement once without keeping rows, so that it knows its
  // total and its rows left out, and so that a table that cannot be read
  // whole fails there, before any chunk is handed out; the chunks are then
  // read again from the same statement, inside the reader's one read
  // transaction (the same snapshot). A file read without locks is checked
  // for a change after that first pass and after every chunk. Move-only;
  // its reader must stay where it is, open, for as long as it is read.
  template <class Record>
  class Rows {
   public:
    Rows(Rows&&) noexcept = default;
    Rows& operator=(Rows&& other) noexcept;
    ~Rows();

    // The records in all, and the rows left out because one of their
    // columns did not convert.
    size_t total() const { return total_; }
    int64_t dropped() const { return dropped_; }
    // Of those, the rows left out because a value was larger than
    // rows::kMaxValueBytes (never loaded from SQLite, never copied).
    int64_t tooLarge() const { return tooLarge_; }

    // The next chunk, empty once every record was handed out; the records
    // are the caller's to move from until the next call, which reads over
    // them. Fails with the
    // operation's message, as the whole read does.
    Result<std::span<Record>> next();

    // From the next chunk on, while the caller works on a chunk the one
    // after it is read on a thread of its own, into a second buffer. Each
    // chunk is still handed out by next(), in order, checked for a change of
    // the file when it is handed out, and a read that fails fails that
    // next(). Only for a caller that reads nothing else of the reader's
    // until the last chunk was handed out or the rows are gone.
    void readAhead() {
      if (!ahead_) ahead_ = std::make_unique<Ahead>();
    }
    // Waits for a read ahead under way and reads no more ahead: the reader
    // may be read otherwise again.
    void endReadAhead() { ahead_.reset(); }

   private:
    friend class ArrReader;
    Rows(const ArrReader* reader, std::string_view context, std::unique_ptr<rows::Source<Record>> source,
         size_t chunkRows, size_t total, int64_t dropped, int64_t tooLarge);
    // Reads the first chunk now, for the first next() to hand out (with
    // its outcome, a failure included): for rows opened ahead.
    void prime();
    // Waits for a read ahead and lets go of the statement.
    void release() noexcept;
    // The read of the chunk after the one handed out, on its own thread.
    // What it throws (memory that runs out) is thrown again by the next()
    // that hands the chunk out, on the caller's thread.
    struct Ahead {
      std::thread worker;
      std::vector<Record> chunk;
      size_t used = 0;  // of chunk, the records read
      Result<bool> more = false;
      std::exception_ptr thrown;
      ~Ahead() {
        if (worker.joinable()) worker.join();
      }
    };
    void startAhead();

    const ArrReader* reader_;
    std::shared_ptr<Turns> turns_;  // the reader's, for the statement's last use
    std::string context_;
    std::unique_ptr<rows::Source<Record>> source_;
    size_t chunkRows_;
    size_t total_;
    int64_t dropped_;
    int64_t tooLarge_;
    size_t handedOut_ = 0;
    bool done_ = false;
    // The records handed out last, chunk_'s first used_; those past them
    // are kept for their storage, read over by the next chunk.
    std::vector<Record> chunk_;
    size_t used_ = 0;
    bool primed_ = false;          // chunk_ holds the first chunk, read by prime
    Result<bool> primedMore_ = false;
    std::unique_ptr<Ahead> ahead_;
  };
  static constexpr size_t kChunkRows = 2000;

  // A chunked read (one of the Stream operations below) opened on a thread
  // of its own while its caller goes on with other work: the statement
  // prepared and stepped through once, and its first chunk read. take()
  // hands out what the operation gives, its error included, with the log
  // lines it wrote meanwhile written then, as if it were called at that
  // point; a file read without locks is checked for a change then, as the
  // operation itself checks it. The opening gives way to every other use of
  // the reader, which stays usable meanwhile, and reads the same snapshot
  // (the same connection). One that is dropped before take() stops early and
  // writes nothing. Before the reader knows its file's layout (its first
  // read), the operation is left for take() to run. The reader must stay
  // where it is, open, until the opening is taken or gone.
  template <class Record>
  class Opening {
   public:
    Opening(Opening&& other) noexcept;
    Opening& operator=(Opening&& other) noexcept;
    ~Opening();

    // The opened rows, or the operation's error; once.
    Result<Rows<Record>> take();

   private:
    friend class ArrReader;
    struct Work;
    explicit Opening(std::unique_ptr<Work> work);
    std::unique_ptr<Work> work_;
  };
  template <class Record>
  Opening<Record> openAhead(Result<Rows<Record>> (ArrReader::*open)(size_t), size_t chunkRows = kChunkRows);

  // The large tables in chunks; each gives what its Read operation above
  // gives, and ReadX() is StreamX() read whole.
  Result<Rows<SonarrSeries>> StreamSonarrSeries(size_t chunkRows = kChunkRows);
  Result<Rows<EpisodeFile>> StreamEpisodeFiles(size_t chunkRows = kChunkRows);
  Result<Rows<RadarrMovie>> StreamRadarrMovies(size_t chunkRows = kChunkRows);
  Result<Rows<MovieFile>> StreamMovieFiles(size_t chunkRows = kChunkRows);
  Result<Rows<LidarrArtist>> StreamLidarrArtists(size_t chunkRows = kChunkRows);
  Result<Rows<LidarrAlbum>> StreamLidarrAlbums(size_t chunkRows = kChunkRows);
  Result<Rows<TrackFile>> StreamTrackFiles(size_t chunkRows = kChunkRows);
  Result<Rows<ReadarrBook>> StreamReadarrBooks(size_t chunkRows = kChunkRows);
  Result<Rows<BookFile>> StreamBookFiles(size_t chunkRows = kChunkRows);
  Result<Rows<ArrBlocklistEntry>> StreamBlocklist(size_t chunkRows = kChunkRows);

  // How many rows the latest read operation left out because one of their
  // columns did not convert (a NULL or a text where a number is required).
  int64_t droppedByLastRead() const;
  // Of those, the rows with a value too large to load.
  int64_t tooLargeByLastRead() const;

  // The names of the file's tables, for telling which application wrote it.
  Result<std::vector<std::string>> TableNames();

  // The source table a read operation named after `table` takes its rows
  // from ("Blacklist" for "Blocklist" in a release that keeps the older
  // name); `table` itself when that cannot be told.
  std::string tableRead(std::string_view table) const;

  // Movie id -> its tag list text (COALESCE(Tags, '[]')), for attaching
  // source tags to movies; fails when the table has no Tags column.
  Result<std::vector<std::pair<int64_t, std::string>>> ReadMovieTags();

 private:
  ArrReader(std::unique_ptr<Backend> db, SqliteBackend* sqlite, std::string path);
  // Close for the destructor and move assignment, which have no caller to
  // hand its error to.
  void releaseQuietly() noexcept;

  // What tells a file read without locks (immutable) from one changed
  // meanwhile by its application.
  struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modifiedNs = 0;
    uint32_t changeCounter = 0;  // the header's file change counter
    bool operator==(const FileState&) const = default;
  };
  static std::optional<FileState> fileState(const std::string& path);
  // The outcome of one read operation, unless the file was read without
  // locks and changed while it was read; and with what the operator can do
  // about a lock held by the application or a hot journal.
  template <class T>
  Result<T> checked(std::string_view context, Result<T> read) const;
  // checked in two: what the engine's last error says about a lock or a
  // hot journal, told right after the read that failed (in the same turn
  // of the connection), and the check for a change of the file, at any
  // time after. unchanged(context, annotated(read)) is checked(context, read).
  template <class T>
  Result<T> annotated(Result<T> read) const;
  template <class T>
  Result<T> unchanged(std::string_view context, Result<T> read) const;
  // A chunked read over the source that open prepares, once its first pass
  // went through; both in one turn of the connection.
  template <class Record>
  Result<Rows<Record>> stream(std::string_view context, const std::function<rows::Opened<Record>()>& open,
                              size_t chunkRows) const;
  // A chunked read taken whole, its rows left out counted for
  // droppedByLastRead.
  template <class Record>
  static Result<std::vector<Record>> whole(Result<Rows<Record>> rows);
  // isAppDatabase for a read operation: when the schema cannot be read, the
  // engine's error behind the operation's message.
  Result<bool> appLayout(std::string_view context) const;
  // This thread's turn of the connection, until the lock goes (none for a
  // reader moved from).
  std::unique_lock<Turns> lockTurn() const;
  // The clause that reads a table in the order of its ids where the
  // engine has no order of its own; "" on SQLite.
  std::string orderedBy(std::string_view table) const;

  std::unique_ptr<Backend> db_;
  std::shared_ptr<Turns> turns_;          // who uses db_ now
  SqliteBackend* sqlite_ = nullptr;       // db_ when the source is a SQLite file
  std::string path_;                      // the source as log lines and messages show it
  std::string resolved_;                  // the file itself, links resolved
  std::optional<FileState> immutable_;    // read without locks: the file as it was opened
  // What the first read found the file to be: whether it holds
  // VersionInfo, and then its application.
  mutable std::optional<bool> appDatabase_;
  mutable std::string application_;
};

}  // namespace orvel::source
