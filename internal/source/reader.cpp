// Read-only access to one *arr SQLite database over the sqlite3 C API.
//
// Every read operation runs one fixed statement and turns each result row
// into a record through a short list of field converters (one per column,
// in column order); the large tables can also be handed out in chunks from
// that one statement (Rows). A row whose column does not convert is left out; a
// statement that cannot be prepared, or a step that fails at any row, fails
// the operation with its own message around the engine's error.
//
// A file that holds the migration record table VersionInfo is one of the
// applications' own databases, whose layout differs from the fixed one
// (titles kept in metadata tables, paths relative to their parent's): its
// reads go through the statements built in layout.cpp instead.
#include "source/reader.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "db/conninfo.hpp"
#include "source/backend_postgres.hpp"
#include "source/backend_sqlite.hpp"
#include "source/layout.hpp"
#include "source/locate.hpp"
#include "source/rows.hpp"
#include "util/log.hpp"

namespace orvel::source {
namespace {

// ---- Statements -----------------------------------------------------------

constexpr const char* kSonarrSeriesSQL =
    "SELECT Id, TvdbId, Title, COALESCE(SortTitle, Title), COALESCE(Year, 0), COALESCE(Status, ''), "
    "Monitored, COALESCE(QualityProfileId, 0), COALESCE(RootFolderPath, ''), COALESCE(Tags, '[]'), "
    "COALESCE(Overview, ''), COALESCE(Images, '[]'), COALESCE(Runtime, 0) FROM Series";

constexpr const char* kEpisodeFilesSQL =
    "SELECT Id, SeriesId, SeasonNumber, COALESCE(RelativePath, ''), COALESCE(Path, ''), "
    "COALESCE(Size, 0), COALESCE(Quality, '{}'), COALESCE(DateAdded, '') FROM EpisodeFiles";

constexpr const char* kRadarrMoviesSQL =
    "SELECT Id, TmdbId, Title, COALESCE(SortTitle, Title), COALESCE(Year, 0), COALESCE(Status, ''), "
    "Monitored, COALESCE(QualityProfileId, 0), COALESCE(RootFolderPath, ''), COALESCE(HasFile, 0), "
    "COALESCE(MovieFileId, 0), COALESCE(Overview, ''), COALESCE(Images, '[]'), COALESCE(Runtime, 0) "
    "FROM Movies";

constexpr const char* kMovieFilesSQL =
    "SELECT Id, MovieId, COALESCE(RelativePath, ''), COALESCE(Path, ''), COALESCE(Size, 0), "
    "COALESCE(Quality, '{}'), COALESCE(DateAdded, '') FROM MovieFiles";

constexpr const char* kLidarrArtistsSQL =
    "SELECT Id, COALESCE(ForeignArtistId, ''), Name, COALESCE(Status, ''), Monitored, "
    "COALESCE(QualityProfileId, 0), COALESCE(RootFolderPath, ''), COALESCE(Overview, ''), "
    "COALESCE(Images, '[]') FROM Artists";

constexpr const char* kLidarrAlbumsSQL =
    "SELECT Id, COALESCE(ArtistId, 0), COALESCE(ForeignAlbumId, ''), Title, COALESCE(Year, 0), "
    "Monitored, COALESCE(AlbumType, '') FROM Albums";

constexpr const char* kTrackFilesSQL =
    "SELECT Id, COALESCE(ArtistId, 0), COALESCE(AlbumId, 0), COALESCE(RelativePath, ''), "
    "COALESCE(Path, ''), COALESCE(Size, 0), COALESCE(Quality, '{}'), COALESCE(DateAdded, '') "
    "FROM TrackFiles";

constexpr const char* kReadarrBooksSQL =
    "SELECT b.Id, COALESCE(b.ForeignBookId, ''), b.Title, COALESCE(b.AuthorId, 0), "
    "COALESCE(a.Name, ''), b.Monitored, COALESCE(b.QualityProfileId, 0), COALESCE(b.Overview, ''), "
    "COALESCE(b.Images, '[]') FROM Books b LEFT JOIN Authors a ON b.AuthorId = a.Id";

constexpr const char* kBookFilesSQL =
    "SELECT Id, COALESCE(BookId, 0), COALESCE(RelativePath, ''), COALESCE(Path, ''), "
    "COALESCE(Size, 0), COALESCE(Quality, '{}'), COALESCE(DateAdded, '') FROM BookFiles";

constexpr const char* kProwlarrIndexersSQL =
    "SELECT Id, Name, COALESCE(Implementation, ''), COALESCE(Settings, '{}'), COALESCE(Enable, 1), "
    "COALESCE(Priority, 0) FROM Indexers";

constexpr const char* kQualityProfilesSQL =
    "SELECT Id, Name, COALESCE(Items, '[]'), COALESCE(Cutoff, 0) FROM QualityProfiles";

// Read from every source, the applications' own databases included: the
// names quoted, as both backends read them.
constexpr const char* kRootFoldersSQL = R"(SELECT "Id", "Path" FROM "RootFolders")";
constexpr const char* kTagsSQL = R"(SELECT "Id", "Label" FROM "Tags")";

constexpr const char* kBlocklistSQL =
    "SELECT Id, COALESCE(SeriesTitle, COALESCE(SourceTitle, '')), COALESCE(Quality, '{}'), "
    "COALESCE(SourceTitle, ''), COALESCE(Date, ''), COALESCE(TorrentHash, ''), COALESCE(Size, 0), "
    "COALESCE(Protocol, 'torrent'), COALESCE(Message, '') FROM Blocklist";

constexpr const char* kMovieTagsSQL = R"(SELECT "Id", COALESCE("Tags", '[]') FROM "Movies")";

constexpr int kBusyTimeoutMs = 5000;

// The chunk size of a read taken whole: one chunk holds every record.
constexpr size_t kWhole = std::numeric_limits<size_t>::max();

}  // namespace

// ---- Column conversions ---------------------------------------------------

namespace rows {
namespace {

// A decimal integer with an optional sign and nothing else around it,
// within the signed 64-bit range.
bool parseDecimal(std::string_view text, int64_t& out) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  }
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  if (ec != std::errc() || ptr != end) return false;
  out = value;
  return true;
}

}  // namespace

bool convertInteger(const Value& v, int64_t& out) {
  switch (v.kind) {
    case Value::Kind::Integer:
      out = v.integer;
      return true;
    case Value::Kind::Text:
      return parseDecimal(v.text, out);
    case Value::Kind::Real: {
      // A real converts only when it is a whole number that fits 64 bits.
      const double d = v.real;
      if (!std::isfinite(d) || d != std::trunc(d) || d < -0x1p63 || d >= 0x1p63) return false;
      out = static_cast<int64_t>(d);
      return true;
    }
    default:  // NULL, BLOB
      return false;
  }
}

namespace {

// A real as text: the shortest decimal form that reads back as the same
// double (std::to_chars without a precision), with ".0" added to a whole
// number so that it still reads as a real, the way SQLite itself prints
// one: 1.5 -> "1.5", 3.0 -> "3.0", 1e20 -> "1e+20", 0.1 -> "0.1".
std::string realText(double d) {
  if (std::isinf(d)) return d < 0 ? "-Inf" : "Inf";
  std::array<char, 64> buf{};
  auto [ptr, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), d);
  if (ec != std::errc()) return {};
  std::string text(buf.data(), ptr);
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

bool convertText(const Value& v, std::string& out) {
  switch (v.kind) {
    case Value::Kind::Text:
    case Value::Kind::Blob:
      out.assign(v.text);
      return true;
    case Value::Kind::Integer:
      out = std::to_string(v.integer);
      return true;
    case Value::Kind::Real:
      out = realText(v.real);
      return true;
    default:  // NULL
      return false;
  }
}

bool convertBoolean(const Value& v, bool& out) {
  switch (v.kind) {
    case Value::Kind::Integer: {
      if (v.integer != 0 && v.integer != 1) return false;
      out = v.integer == 1;
      return true;
    }
    case Value::Kind::Text: {
      const std::string_view t = v.text;
      if (t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True") {
        out = true;
        return true;
      }
      if (t == "0" || t == "f" || t == "F" || t == "FALSE" || t == "false" || t == "False") {
        out = false;
        return true;
      }
      return false;
    }
    default:  // NULL, REAL, BLOB
      return false;
  }
}

}  // namespace rows

namespace {

using rows::readAll;

// ---- Opening --------------------------------------------------------------

// Whether the file's header says the database is in WAL mode (the file
// format's write and read version bytes, 18 and 19, set to 2). Read with
// plain POSIX calls so that nothing of SQLite touches the file yet; a file
// that cannot be read, or that is no SQLite database, is not in WAL mode.
bool headerSaysWal(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  std::array<unsigned char, 20> header{};
  std::size_t got = 0;
  while (got < header.size()) {
    const ssize_t n = ::read(fd, header.data() + got, header.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  static constexpr char kMagic[] = "SQLite format 3";  // 16 bytes with its NUL
  if (got < header.size() || std::memcmp(header.data(), kMagic, sizeof kMagic) != 0) return false;
  return header[18] == 2 || header[19] == 2;
}

// The size of the file at path, or -1 when there is none.
off_t fileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return st.st_size;
}

// How a file is opened. A rollback-journal file, or a WAL file whose -wal
// holds commits (its application runs, or ended without writing them
// back), is read through SQLite's locking read-only path inside one read
// transaction: every table comes from one snapshot (a WAL reader's own
// snapshot; a rollback-journal file keeps its shared lock for the whole
// read). That path needs the -shm index beside a -wal, and creates it when
// the directory allows. A WAL file without a -wal, or with an empty one
// and no -shm, has nothing beyond the main file: it is read as immutable
// (no locks, no file created), and checked after every read for a change
// by an application that started meanwhile.
enum class OpenMode { Locking, Immutable };

Result<OpenMode> openMode(const std::string& path) {
  if (!headerSaysWal(path)) return OpenMode::Locking;
  const off_t wal = fileSize(path + "-wal");
  const bool shm = fileSize(path + "-shm") >= 0;
  if (wal < 0 || (wal == 0 && !shm)) return OpenMode::Immutable;
  if (shm) return OpenMode::Locking;
  const std::string dir = std::filesystem::path(path).parent_path().string();
  if (::access(dir.empty() ? "." : dir.c_str(), W_OK) == 0) return OpenMode::Locking;
  return fail("its -wal holds changes that SQLite reads only through a -shm index, which this directory cannot hold: "
              "stop the application so that it writes them back, or make the directory writable, then run again");
}

// The cause when the file cannot be opened at all, in words that say what
// to do; empty when it can be.
std::string unopenable(const std::string& given, std::string& resolved) {
  char* real = ::realpath(given.c_str(), nullptr);
  if (real == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR)
      return "unable to open database file: no such file; give the path of the application's database file";
    if (errno == EACCES)
      return "unable to open database file: permission denied on a directory of the path; run as a user that may "
             "read it";
    return std::string("unable to open database file: ") + std::strerror(errno);
  }
  resolved = real;
  std::free(real);
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0) return std::string("unable to open database file: ") + std::strerror(errno);
  if (S_ISDIR(st.st_mode))
    return "unable to open database file: it is a directory; give the path of the application's database file in it "
           "(such as sonarr.db)";
  if (!S_ISREG(st.st_mode)) return "unable to open database file: not a regular file";
  if (::access(resolved.c_str(), R_OK) != 0)
    return "unable to open database file: permission denied; run as a user that may read the file";
  // SQLite reads the -wal beside the file too, and fails on it with the
  // same words as on the file itself.
  const std::string wal = resolved + "-wal";
  if (::access(wal.c_str(), F_OK) == 0 && ::access(wal.c_str(), R_OK) != 0)
    return "unable to open database file: permission denied on its -wal (" + wal +
           "); run as a user that may read the file and its -wal";
  return "";
}

// The engine's message when opening failed, with what the system said:
// "unable to open database file" alone does not tell a limit of open files
// from a missing permission.
std::string openFailure(sqlite3* db) {
  std::string cause = sqlite3_errmsg(db);
  const int e = sqlite3_system_errno(db);
  if (e == EMFILE || e == ENFILE)
    return cause + ": too many open files (" + std::strerror(e) +
           "); raise the limit of open files (ulimit -n) and run again";
  if (e != 0) cause += std::string(": ") + std::strerror(e);
  return cause;
}

// The path as a "file:" URI naming exactly that file: every byte but the
// unreserved ones and "/" percent-encoded, so that "?", "#" and "%" stay
// part of the name. An absolute path gets the empty authority ("file://").
std::string fileURI(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  if (!path.empty() && path.front() == '/') uri += "//";
  for (const unsigned char c : path) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0x0F];
    }
  }
  return uri;
}

}  // namespace

// ---- The connection in turns ------------------------------------------------

namespace {

// Set on the thread that opens rows ahead (ArrReader::Opening): it gives
// way to every other use of the reader's connection, and its count ends as
// soon as the opening is no longer wanted.
thread_local bool tGivesWay = false;
thread_local const std::atomic<bool>* tUnwanted = nullptr;

}  // namespace

// One thread at a time uses the connection (SQLite's connection is opened
// without its own mutex, libpq's is not to be shared): a read operation,
// the read of a chunk, or the end of a statement, each in one turn. A
// thread that gives way takes its turn only when no other thread waits
// for one, and hands it over between the rows of its pass (giveWay) as
// soon as one does.
class ArrReader::Turns {
 public:
  void lock() {
    std::unique_lock held(mu_);
    if (tGivesWay) {
      free_.wait(held, [&] { return !busy_ && waiting_ == 0; });
    } else {
      ++waiting_;
      free_.wait(held, [&] { return !busy_; });
      --waiting_;
    }
    busy_ = true;
  }
  void unlock() {
    {
      std::lock_guard held(mu_);
      busy_ = false;
    }
    free_.notify_all();
  }
  // For the thread whose turn it is, between rows: lets every thread that
  // waits go first, then goes on.
  void giveWay() {
    std::unique_lock held(mu_);
    if (waiting_ == 0) return;
    busy_ = false;
    free_.notify_all();
    free_.wait(held, [&] { return !busy_ && waiting_ == 0; });
    busy_ = true;
  }

 private:
  std::mutex mu_;
  std::condition_variable free_;
  bool busy_ = false;
  int waiting_ = 0;  // threads that do not give way, waiting for a turn
};

// ---- ArrReader --------------------------------------------------------------

Result<ArrReader> ArrReader::NewArrReader(const std::string& dbPath) {
  if (isConnectionString(dbPath)) {
    // libpq's own reading errors may quote the string; these never do.
    auto cfg = db::ParseConfig(dbPath);
    if (!cfg) return fail("connect postgres " + shownSource(dbPath) + ": " + cfg.error().message);
    return OpenPostgres(cfg->conninfo, shownSource(dbPath));
  }
  if (dbPath.find('\0') != std::string::npos) {
    return fail("open sqlite " + dbPath + ": the path holds a NUL byte");
  }
  // An empty name would make SQLite open a private temporary database.
  if (dbPath.empty()) {
    return fail("ping sqlite " + dbPath + ": " + sqlite3_errstr(SQLITE_CANTOPEN));
  }

  // The file itself: a link is followed first, so that the -wal and -shm
  // looked at are the ones beside the database, where SQLite looks.
  std::string resolved;
  if (std::string cause = unopenable(dbPath, resolved); !cause.empty()) {
    return fail("ping sqlite " + dbPath + ": " + cause);
  }
  auto mode = openMode(resolved);
  if (!mode) return failWrap("ping sqlite " + dbPath, mode.error());

  // SQLITE_OPEN_READONLY never creates the file: a missing one fails here.
  std::string name = fileURI(resolved) + (*mode == OpenMode::Immutable ? "?immutable=1" : "?mode=ro");
  const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
  std::optional<FileState> before;
  if (*mode == OpenMode::Immutable) {
    before = fileState(resolved);
    if (!before) return fail("ping sqlite " + dbPath + ": unable to open database file: " + std::strerror(errno));
  }

  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (db == nullptr) {
    return fail("open sqlite " + dbPath + ": " + sqlite3_errstr(rc));
  }
  if (rc != SQLITE_OK) {
    std::string cause = openFailure(db);
    sqlite3_close(db);
    return fail("ping sqlite " + dbPath + ": " + cause);
  }
  if (sqlite3_busy_timeout(db, kBusyTimeoutMs) != SQLITE_OK) {
    std::string cause = std::string(sqlite3_errmsg(db));
    sqlite3_close(db);
    return fail("open sqlite " + dbPath + ": " + cause);
  }
  // One read transaction for the reader's life: it begins with the first
  // read and ends when the connection closes.
  if (*mode == OpenMode::Locking && sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::string cause = std::string(sqlite3_errmsg(db));
    sqlite3_close(db);
    return fail("open sqlite " + dbPath + ": " + cause);
  }
  auto backend = std::make_unique<SqliteBackend>(db);
  SqliteBackend* sqlite = backend.get();
  ArrReader reader(std::move(backend), sqlite, dbPath);
  reader.resolved_ = std::move(resolved);
  reader.immutable_ = before;
  return reader;
}

Result<ArrReader> ArrReader::NewArrReader(const std::string& dbPath, const std::string& shown) {
  auto reader = NewArrReader(dbPath);
  if (reader) reader->path_ = shown;
  return reader;
}

Result<ArrReader> ArrReader::OpenPostgres(const std::string& conninfo, const std::string& shown) {
  auto backend = OpenPostgresBackend(conninfo, shown);
  if (!backend) return std::unexpected(backend.error());
  return ArrReader(std::move(*backend), nullptr, shown);
}

std::unique_lock<ArrReader::Turns> ArrReader::lockTurn() const {
  return turns_ ? std::unique_lock<Turns>(*turns_) : std::unique_lock<Turns>();
}

std::string ArrReader::orderedBy(std::string_view table) const {
  if (db_ == nullptr) return "";
  const std::string clause = db_->orderBy(quoted(table, "Id"));
  return clause.empty() ? "" : " " + clause;
}

std::optional<ArrReader::FileState> ArrReader::fileState(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::array<unsigned char, 28> header{};
  const bool ok = ::fstat(fd, &st) == 0 && ::pread(fd, header.data(), header.size(), 0) >= 0;
  ::close(fd);
  if (!ok) return std::nullopt;
  FileState f;
  f.device = st.st_dev;
  f.inode = st.st_ino;
  f.size = st.st_size;
  f.modifiedNs = int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  f.changeCounter = uint32_t{header[24]} << 24 | uint32_t{header[25]} << 16 | uint32_t{header[26]} << 8 | header[27];
  return f;
}

template <class T>
Result<T> ArrReader::checked(std::string_view context, Result<T> read) const {
  return unchanged(context, annotated(std::move(read)));
}

template <class T>
Result<T> ArrReader::unchanged(std::string_view context, Result<T> read) const {
  if (immutable_) {
    const std::optional<FileState> now = fileState(resolved_);
    // A file that cannot be looked at for want of descriptors has not
    // changed for all that is known: the limit is what to say.
    if (!now && (errno == EMFILE || errno == ENFILE)) {
      return failWrap(context, Error(std::string("unable to open database file: too many open files (") +
                                     std::strerror(errno) + "); raise the limit of open files (ulimit -n) and run again"));
    }
    if (now != immutable_) {
      return failWrap(context, Error("the file changed while it was read (its application is running): stop the "
                                     "application, then run again"));
    }
  }
  return read;
}

template <class T>
Result<T> ArrReader::annotated(Result<T> read) const {
  if (read || sqlite_ == nullptr || sqlite_->handle() == nullptr) return read;
  const int code = sqlite3_extended_errcode(sqlite_->handle());
  if (code == SQLITE_BUSY || code == SQLITE_BUSY_SNAPSHOT || code == SQLITE_LOCKED) {
    return fail(read.error().message + ": the application holds the file locked; stop the application, then run again");
  }
  if (code == SQLITE_READONLY_ROLLBACK) {
    return fail(read.error().message + ": a writer that crashed left a hot journal (" + resolved_ +
                "-journal) that only a writer can roll back; start the application once and stop it, then run again");
  }
  return read;
}

ArrReader::ArrReader(std::unique_ptr<Backend> db, SqliteBackend* sqlite, std::string path)
    : db_(std::move(db)), turns_(std::make_shared<Turns>()), sqlite_(sqlite), path_(std::move(path)) {}

ArrReader::ArrReader(ArrReader&& other) noexcept
    : db_(std::move(other.db_)),
      turns_(std::move(other.turns_)),
      sqlite_(std::exchange(other.sqlite_, nullptr)),
      path_(std::move(other.path_)),
      resolved_(std::move(other.resolved_)),
      immutable_(std::exchange(other.immutable_, std::nullopt)),
      appDatabase_(std::exchange(other.appDatabase_, std::nullopt)),
      application_(std::move(other.application_)) {}

ArrReader& ArrReader::operator=(ArrReader&& other) noexcept {
  if (this != &other) {
    releaseQuietly();
    db_ = std::move(other.db_);
    turns_ = std::move(other.turns_);
    sqlite_ = std::exchange(other.sqlite_, nullptr);
    path_ = std::move(other.path_);
    appDatabase_ = std::exchange(other.appDatabase_, std::nullopt);
    application_ = std::move(other.application_);
    resolved_ = std::move(other.resolved_);
    immutable_ = std::exchange(other.immutable_, std::nullopt);
  }
  return *this;
}

ArrReader::~ArrReader() { releaseQuietly(); }

// A failed release is not reported: nothing was written through the
// connection, and Close already hands the handle to sqlite3_close_v2, which
// frees it as soon as nothing uses it.
void ArrReader::releaseQuietly() noexcept { (void)Close(); }

Status ArrReader::Close() {
  if (db_ == nullptr) return {};
  const auto turn = lockTurn();
  Status closed = sqlite_ != nullptr ? sqlite_->close() : Status{};
  sqlite_ = nullptr;
  db_.reset();  // a PostgreSQL source's connection ends its read-only transaction
  return closed;
}

Result<bool> ArrReader::appLayout(std::string_view context) const {
  if (appDatabase_) return *appDatabase_;
  // A closed reader reads nothing; the fixed path reports that.
  if (db_ == nullptr) return false;
  const auto turn = lockTurn();
  auto layout = layouts::detect(db_.get());
  if (!layout) return checked<bool>(context, failWrap(context, layout.error()));
  appDatabase_ = layout->has_value();
  if (*layout) {
    application_ = (*layout)->application;
    log::info("reading source in its application's layout",
              {{"path", path_}, {"application", application_}, {"schema", (*layout)->schema}});
  }
  return *appDatabase_;
}

bool ArrReader::isAppDatabase() const {
  auto app = appLayout("check layout");
  return app && *app;
}

// ---- Chunked reads ----------------------------------------------------------

template <class Record>
ArrReader::Rows<Record>::Rows(const ArrReader* reader, std::string_view context,
                              std::unique_ptr<rows::Source<Record>> source, size_t chunkRows, size_t total,
                              int64_t dropped, int64_t tooLarge)
    : reader_(reader),
      turns_(reader->turns_),
      context_(context),
      source_(std::move(source)),
      chunkRows_(chunkRows < 1 ? 1 : chunkRows),
      total_(total),
      dropped_(dropped),
      tooLarge_(tooLarge) {}

template <class Record>
ArrReader::Rows<Record>::~Rows() {
  release();
}

template <class Record>
void ArrReader::Rows<Record>::release() noexcept {
  ahead_.reset();
  if (source_ == nullptr) return;
  // Ending the statement uses the connection too.
  std::lock_guard turn(*turns_);
  source_.reset();
}

template <class Record>
ArrReader::Rows<Record>& ArrReader::Rows<Record>::operator=(Rows&& other) noexcept {
  if (this == &other) return *this;
  release();
  reader_ = other.reader_;
  turns_ = std::move(other.turns_);
  context_ = std::move(other.context_);
  source_ = std::move(other.source_);
  chunkRows_ = other.chunkRows_;
  total_ = other.total_;
  dropped_ = other.dropped_;
  tooLarge_ = other.tooLarge_;
  handedOut_ = other.handedOut_;
  done_ = other.done_;
  chunk_ = std::move(other.chunk_);
  used_ = std::exchange(other.used_, 0);
  primed_ = std::exchange(other.primed_, false);
  primedMore_ = std::move(other.primedMore_);
  ahead_ = std::move(other.ahead_);
  return *this;
}

template <class Record>
void ArrReader::Rows<Record>::prime() {
  used_ = 0;
  if (total_ > 0) chunk_.reserve(std::min(chunkRows_, total_));
  // In pieces, each a turn of its own, so that the reader's other users
  // wait for one piece at most; the same records as one read of chunkRows_.
  constexpr size_t kPiece = rows::Source<Record>::kRowsBetween;
  Result<bool> more = true;
  while (more && *more && used_ < chunkRows_) {
    std::lock_guard turn(*turns_);
    int64_t dropped = 0;  // counted by the first pass already
    more = reader_->annotated(source_->readOver(chunk_, used_, std::min(kPiece, chunkRows_ - used_), dropped));
  }
  primedMore_ = std::move(more);
  primed_ = true;
}

template <class Record>
Result<std::span<Record>> ArrReader::Rows<Record>::next() {
  Result<bool> read = false;
  if (primed_) {
    primed_ = false;
    read = std::move(primedMore_);
  } else {
    used_ = 0;
    if (done_) return std::span<Record>();
    if (ahead_ && ahead_->worker.joinable()) {
      ahead_->worker.join();
      if (ahead_->thrown) std::rethrow_exception(std::exchange(ahead_->thrown, nullptr));
      std::swap(chunk_, ahead_->chunk);
      used_ = std::exchange(ahead_->used, 0);
      read = std::move(ahead_->more);
    } else {
      // Sized once: a whole read holds its records without growing into them.
      if (chunk_.capacity() == 0 && total_ > handedOut_) chunk_.reserve(std::min(chunkRows_, total_ - handedOut_));
      std::lock_guard turn(*turns_);
      int64_t dropped = 0;  // counted by the first pass already
      read = reader_->annotated(source_->readOver(chunk_, used_, chunkRows_, dropped));
    }
  }
  auto more = reader_->unchanged(context_, std::move(read));
  if (!more) {
    done_ = true;
    used_ = 0;
    return std::unexpected(more.error());
  }
  done_ = !*more;
  handedOut_ += used_;
  if (!done_ && ahead_) startAhead();
  return std::span<Record>(chunk_.data(), used_);
}

template <class Record>
void ArrReader::Rows<Record>::startAhead() {
  Ahead& a = *ahead_;
  a.used = 0;
  if (a.chunk.capacity() == 0 && total_ > handedOut_) a.chunk.reserve(std::min(chunkRows_, total_ - handedOut_));
  a.worker = std::thread([&a, reader = reader_, turns = turns_.get(), source = source_.get(), n = chunkRows_] {
    int64_t dropped = 0;  // counted by the first pass already
    try {
      std::lock_guard turn(*turns);
      a.more = reader->annotated(source->readOver(a.chunk, a.used, n, dropped));
    } catch (...) {
      a.thrown = std::current_exception();
    }
  });
}

template <class Record>
Result<ArrReader::Rows<Record>> ArrReader::stream(std::string_view context,
                                                  const std::function<rows::Opened<Record>()>& open,
                                                  size_t chunkRows) const {
  const auto turn = lockTurn();
  auto opened = checked(context, open());
  if (!opened) return std::unexpected(opened.error());
  // A pass opened ahead lets the reader's other users go first, row by row,
  // and stops when it is no longer wanted.
  typename rows::Source<Record>::Between between;
  if (tGivesWay) {
    between = [this]() -> Status {
      turns_->giveWay();
      if (tUnwanted != nullptr && tUnwanted->load()) return fail("the rows are no longer wanted");
      return {};
    };
  }
  auto counted = checked(context, (*opened)->count(between));
  if (!counted) return std::unexpected(counted.error());
  return Rows<Record>(this, context, std::move(*opened), chunkRows, counted->records, counted->dropped,
                      counted->tooLarge);
}

// ---- Rows opened ahead ---------------------------------------------------------

template <class Record>
struct ArrReader::Opening<Record>::Work {
  ArrReader* reader;
  Result<Rows<Record>> (ArrReader::*open)(size_t);
  size_t chunkRows;
  std::thread worker;
  std::atomic<bool> unwanted{false};
  // What the thread left, once it is joined.
  std::optional<Result<Rows<Record>>> opened;
  std::vector<std::string> lines;
  std::exception_ptr thrown;

  ~Work() {
    unwanted = true;
    if (worker.joinable()) worker.join();
  }
};

template <class Record>
ArrReader::Opening<Record>::Opening(std::unique_ptr<Work> work) : work_(std::move(work)) {}
template <class Record>
ArrReader::Opening<Record>::Opening(Opening&& other) noexcept = default;
template <class Record>
ArrReader::Opening<Record>& ArrReader::Opening<Record>::operator=(Opening&& other) noexcept = default;
template <class Record>
ArrReader::Opening<Record>::~Opening() = default;

template <class Record>
Result<ArrReader::Rows<Record>> ArrReader::Opening<Record>::take() {
  if (work_ == nullptr) return fail("the rows were taken already");
  const std::unique_ptr<Work> work = std::move(work_);
  if (!work->worker.joinable()) return (work->reader->*work->open)(work->chunkRows);
  work->worker.join();
  log::writeHeld(std::move(work->lines));
  if (work->thrown) std::rethrow_exception(work->thrown);
  Result<Rows<Record>> rows = std::move(*work->opened);
  if (!rows) return rows;
  // The file as it is now, as the operation run now would find it.
  if (auto same = work->reader->unchanged(rows->context_, Result<bool>(true)); !same)
    return std::unexpected(same.error());
  return rows;
}

template <class Record>
ArrReader::Opening<Record> ArrReader::openAhead(Result<Rows<Record>> (ArrReader::*open)(size_t), size_t chunkRows) {
  using Work = typename Opening<Record>::Work;
  auto work = std::make_unique<Work>();
  work->reader = this;
  work->open = open;
  work->chunkRows = chunkRows;
  // Before the layout is known, finding it out logs it: that is left to
  // the operation's own time.
  if (db_ == nullptr || !appDatabase_) return Opening<Record>(std::move(work));
  Work* w = work.get();
  w->worker = std::thread([w] {
    tGivesWay = true;
    tUnwanted = &w->unwanted;
    log::Hold hold;
    try {
      auto rows = (w->reader->*w->open)(w->chunkRows);
      if (rows) rows->prime();
      w->opened.emplace(std::move(rows));
    } catch (...) {
      w->thrown = std::current_exception();
    }
    w->lines = hold.take();
  });
  return Opening<Record>(std::move(work));
}

template <class Record>
Result<std::vector<Record>> ArrReader::whole(Result<Rows<Record>> rows) {
  rows::lastDropped = 0;
  rows::lastTooLarge = 0;
  if (!rows) return std::unexpected(rows.error());
  std::vector<Record> records;
  for (;;) {
    auto chunk = rows->next();
    if (!chunk) return std::unexpected(chunk.error());
    if (chunk->empty()) break;
    if (records.empty()) {
      rows->chunk_.resize(chunk->size());
      records = std::move(rows->chunk_);
    } else {
      records.insert(records.end(), std::make_move_iterator(chunk->begin()), std::make_move_iterator(chunk->end()));
    }
  }
  rows::lastDropped = rows->dropped();
  rows::lastTooLarge = rows->tooLarge();
  return records;
}

Result<ArrReader::Rows<SonarrSeries>> ArrReader::StreamSonarrSeries(size_t chunkRows) {
  constexpr std::string_view kContext = "query sonarr series";
  auto app = appLayout(kContext);
  if (!app) return std::unexpected(app.error());
  if (*app) return stream<SonarrSeries>(kContext, [&] { return layouts::readSonarrSeries(db_.get(), kContext); }, chunkRows);
  using R = SonarrSeries;
  return stream<SonarrSeries>(
      kContext,
      [&] {
        return rows::StatementSource<R>::prepare(db_.get(), kContext, kSonarrSeriesSQL,
                    {&R::ID, &R::TVDBID, &R::Title, &R::SortTitle, &R::Year, &R::Status, &R::Monitored,
                     &R::QualityProfileID, &R::RootFolderPath, &R::Tags, &R::Overview, &R::Images,
                     &R::Runtime});
      },
      chunkRows);
}

Result<std::vector<SonarrSeries>> ArrReader::ReadSonarrSeries() { return whole(StreamSonarrSeries(kWhole)); }

Result<ArrReader::Rows<EpisodeFile>> ArrReader::StreamEpisodeFiles(size_t chunkRows) {
  constexpr std::string_view kContext = "query episode files";
  auto app = appLayout(kContext);
  if (!app) return std::unexpected(app.error());
  if (*app) return stream<EpisodeFile>(kContext, [&] { return layouts::readEpisodeFiles(db_.get(), kContext); }, chunkRows);
  using R = EpisodeFile;
  return stream<EpisodeFile>(
      kContext,
      [&] {
        return rows::StatementSource<R>::prepare(db_.get(), kContext, kEpisodeFilesSQL,
                    {&R::ID, &R::SeriesID, &R::SeasonNumber, &R::RelativePath, &R::Path, &R::Size,
                     &R::Quality, &R::DateAdded});
      },
      chunkRows);
}

Result<std::vector<EpisodeFile>> ArrReader::ReadEpisodeFiles() { return whole(StreamEpisodeFiles(kWhole)); }

Result<ArrReader::Rows<RadarrMovie>> ArrReader::StreamRadarrMovies(size_t chunkRows) {
  constexpr std::string_view kContext = "query radarr movies";
  auto app = appLayout(kContext);
  if (!app) return std::unexpected(app.error());
  if (*app) return stream<RadarrMovie>(kContext, [&] { return layouts::readRadarrMovies(db_.get(), kContext); }, chunkRows);
  using R = RadarrMovie;
  return stream<RadarrMovie>(
      kContext,
      [&] {
        return rows::StatementSource<R>::prepare(db_.get(), kContext, kRadarrMoviesSQL,
                    {&R::ID, &R::TMDBID, &R::Title, &R::SortTitle, &R::Year, &R::Status, &R::Monitored,
                     &R::QualityProfileID, &R::RootFolderPath, &R::HasFile, &R::MovieFileID, &R::Overview,
                     &R::Images, &R::Runtime});
      },
      chunkRows);
}

Result<std::vector<RadarrMovie>> ArrReader::ReadRadarrMovies() { return whole(StreamRadarrMovies(kWhole)); }

Result<ArrReader::Rows<MovieFile>> ArrReader::StreamMovieFiles(size_t chunkRows) {
  constexpr std::string_view kContext = "query movie files";
  auto app = appLayout(kContext);
  if (!app) return std::unexpected(app.error());
  if (*app) return stream<MovieFile>(kContext, [&] { return layouts::readMovieFiles(db_.get(), kContext); }, chunkRows);
  using R = MovieFile;
  return stream<MovieFile>(
      kContext,
      [&] {
        return rows::StatementSource<R>::prepare(db_.get(), kContext, kMovieFilesSQL,
                    {&R::ID, &R::MovieID, &R::RelativePath, &R::Path, &R::Size, &R::Quality, &R::DateAdded});
      },
      chunkRows);
}

Result<std::vector<MovieFile>> ArrReader::ReadMovieFiles() { return whole(StreamMovieFiles(kWhole)); }

Result<ArrReader::Rows<LidarrArtist>> ArrReader::StreamLidarrArtists(size_t chunkRows) {
  constexpr std::string_view kContext = "query lidarr artists";
  auto app = appLayout(kContext);
  if (!app) return std::unexpected(app.error());
  if (*app) return stream<LidarrArtist>(kContext, [&] { return layouts::readLidarrArtists(db_.get(), kContext); }, chunkRows);
  using R = LidarrArtist;
  return stream<LidarrArtist>(
      kContext,
      [&] {
        return rows::StatementSource<R>::prepare(db_.get(), kContext, kLidarrArtistsSQL,
                    {&R::ID, &R::ForeignArtistID, &R::Name, &R::Status, &R::Monitored, &R::QualityProfileID,
                     &R::RootFolderPath, &R::Overview, &R::Images});
      },
      chunkRows);
}

Result<std::vector<LidarrArtist>> ArrReader::ReadLidarrArtists() { return whole(StreamLidarrArtists(kWhole)); }

Result<ArrReader::Rows<LidarrAlbum>> ArrReader::StreamLidarrAlbums(size_t chunkRows) {
  constexpr std::string_view kContext = "query lidarr albums";
  auto app = appLayout(kContext);
  if (!app) return std::unexpected(app.error());
  if (*app) return stream<LidarrAlbum>(kContext, [&] { return layouts::readLidarrAlbums(db_.get(), kContext); }, chunkRows);
  using R = LidarrAlbum;
  return stream<LidarrAlbum>(
      kContext,
      [&] {
        return rows::StatementSource<R>::prepare(db_.get(), kContext, kLidarrAlbumsSQL,
                    {&R::ID, &R::ArtistID, &R::ForeignAlbumID, &R::Title, &R::Year, &R::Monitored,
                     &R::AlbumType});
      },
      chunkRows);
}

Result<std::vector<LidarrAlbum>> ArrReader::ReadLidarrAlbums() { return whole(StreamLidarrAlbums(kWhole)); }

Result<ArrReader::Rows<TrackFile>> ArrReader::StreamTrackFiles(size_t chunkRows) {
  constexpr std::string_view kContext = "query track files";
  auto app = appLayout(kContext);
  if (!app) return std::unexpected(app.error());
  if (*app) return stream<TrackFile>(kContext, [&] { return layouts::readTrackFiles(db_.get(), kContext); }, chunkRows);
  using R = TrackFile;
  return stream<TrackFile>(
      kContext,
      [&] {
        return rows::StatementSource<R>::prepare(db_.get(), kContext, kTrackFilesSQL,
                    {&R::ID, &R::ArtistID, &R::AlbumID, &R::RelativePath, &R::Path, &R::Size, &R::Quality,
                     &R::DateAdded});
      },
      chunkRows);
}

Result<std::vector<TrackFile>> ArrReader::ReadTrackFiles() { return whole(StreamTrackFiles(kWhole)); }

Result<ArrReader::Rows<ReadarrBook>> ArrReader::StreamReadarrBooks(size_t chunkRows) {
  constexpr std::string_view kContext = "query readarr books";
  auto app = appLayout(kContext);
  if (!app) return std::unexpected(app.error());
  if (*app) return stream<ReadarrBook>(kContext, [&] { return layouts::readReadarrBooks(db_.get(), kContext); }, chunkRows);
  using R = ReadarrBook;
  return stream<ReadarrBook>(
      kContext,
      [&] {
        return rows::StatementSource<R>::prepare(db_.get(), kContext, kReadarrBooksSQL,
                    {&R::ID, &R::ForeignBookID, &R::Title, &R::AuthorID, &R::AuthorName, &R::Monitored,
                     &R::QualityProfileID, &R::Overview, &R::Images});
      },
      chunkRows);
}

Result<std::vector<ReadarrBook>> ArrReader::ReadReadarrBooks() { return whole(StreamReadarrBooks(kWhole)); }

Result<ArrReader::Rows<BookFile>> ArrReader::StreamBookFiles(size_t chunkRows) {
  constexpr std::string_view kContext = "query book files";
  auto app = appLayout(kContext);
  if (!app) return std::unexpected(app.error());
  if (*app) return stream<BookFile>(kContext, [&] { return layouts::readBookFiles(db_.get(), kContext); }, chunkRows);
  using R = BookFile;
  return stream<BookFile>(
      kContext,
      [&] {
        return rows::StatementSource<R>::prepare(db_.get(), kContext, kBookFilesSQL,
                    {&R::ID, &R::BookID, &R::RelativePath, &R::Path, &R::Size, &R::Quality, &R::DateAdded});
      },
      chunkRows);
}

Result<std::vector<BookFile>> ArrReader::ReadBookFiles() { return whole(StreamBookFiles(kWhole)); }

Result<std::vector<ProwlarrIndexer>> ArrReader::ReadProwlarrIndexers() {
  constexpr std::string_view kContext = "query prowlarr indexers";
  auto app = appLayout(kContext);
  if (!app) return std::unexpected(app.error());
  const auto turn = lockTurn();
  if (*app) return checked(kContext, layouts::readProwlarrIndexers(db_.get(), kContext));
  using R = ProwlarrIndexer;
  return checked(kContext, readAll<R>(db_.get(), kContext, kProwlarrIndexersSQL,
                    {&R::ID, &R::Name, &R::Implementation, &R::Settings, &R::Enable, &R::Priority}));
}

Result<std::vector<ArrQualityProfile>> ArrReader::ReadQualityProfiles() {
  constexpr std::string_view kContext = "query quality profiles";
  auto app = appLayout(kContext);
  if (!app) return std::unexpected(app.error());
  const auto turn = lockTurn();
  if (*app) return checked(kContext, layouts::readQualityProfiles(db_.get(), kContext, {application_, 0}));
  using R = ArrQualityProfile;
  return checked(kContext, readAll<R>(db_.get(), kContext, kQualityProfilesSQL, {&R::ID, &R::Name, &R::Items, &R::Cutoff}));
}

Result<std::vector<ArrRootFolder>> ArrReader::ReadRootFolders() {
  using R = ArrRootFolder;
  const std::string sql = std::string(kRootFoldersSQL) + orderedBy("RootFolders");
  const auto turn = lockTurn();
  return checked("query root folders", readAll<R>(db_.get(), "query root folders", sql, {&R::ID, &R::Path}));
}

Result<std::vector<ArrTag>> ArrReader::ReadTags() {
  using R = ArrTag;
  const std::string sql = std::string(kTagsSQL) + orderedBy("Tags");
  const auto turn = lockTurn();
  return checked("query tags", readAll<R>(db_.get(), "query tags", sql, {&R::ID, &R::Label}));
}

Result<ArrReader::Rows<ArrBlocklistEntry>> ArrReader::StreamBlocklist(size_t chunkRows) {
  constexpr std::string_view kContext = "query blocklist";
  auto app = appLayout(kContext);
  if (!app) return std::unexpected(app.error());
  if (*app) return stream<ArrBlocklistEntry>(kContext, [&] { return layouts::readBlocklist(db_.get(), kContext, {application_, 0}); }, chunkRows);
  using R = ArrBlocklistEntry;
  return stream<ArrBlocklistEntry>(
      kContext,
      [&] {
        return rows::StatementSource<R>::prepare(db_.get(), kContext, kBlocklistSQL,
                    {&R::ID, &R::Title, &R::Quality, &R::SourceTitle, &R::Date, &R::TorrentHash, &R::Size,
                     &R::Protocol, &R::Message});
      },
      chunkRows);
}

Result<std::vector<ArrBlocklistEntry>> ArrReader::ReadBlocklist() { return whole(StreamBlocklist(kWhole)); }

Result<std::vector<std::pair<int64_t, std::string>>> ArrReader::ReadMovieTags() {
  using R = std::pair<int64_t, std::string>;
  const std::string sql = std::string(kMovieTagsSQL) + orderedBy("Movies");
  const auto turn = lockTurn();
  return checked("query movie tags", readAll<R>(db_.get(), "query movie tags", sql, {&R::first, &R::second}));
}

int64_t ArrReader::droppedByLastRead() const { return rows::lastDropped; }
int64_t ArrReader::tooLargeByLastRead() const { return rows::lastTooLarge; }

Result<std::vector<std::string>> ArrReader::TableNames() {
  constexpr std::string_view kContext = "query table names";
  if (db_ == nullptr) return failWrap(kContext, Error("the reader is closed"));
  const auto turn = lockTurn();
  auto names = db_->tableNames();
  if (!names) return checked(kContext, Result<std::vector<std::string>>(failWrap(kContext, names.error())));
  return checked(kContext, std::move(names));
}

std::string ArrReader::tableRead(std::string_view table) const {
  if (!isAppDatabase()) return std::string(table);
  const auto turn = lockTurn();
  auto name = layouts::tableRead(db_.get(), table);
  return name ? *name : std::string(table);
}

template class ArrReader::Rows<SonarrSeries>;
template class ArrReader::Rows<EpisodeFile>;
template class ArrReader::Rows<RadarrMovie>;
template class ArrReader::Rows<MovieFile>;
template class ArrReader::Rows<LidarrArtist>;
template class ArrReader::Rows<LidarrAlbum>;
template class ArrReader::Rows<TrackFile>;
template class ArrReader::Rows<ReadarrBook>;
template class ArrReader::Rows<BookFile>;
template class ArrReader::Rows<ArrBlocklistEntry>;

#define ORVEL_OPENING(R)                  \
  template class ArrReader::Opening<R>; \
  template ArrReader::Opening<R> ArrReader::openAhead(Result<Rows<R>> (ArrReader::*)(size_t), size_t);
ORVEL_OPENING(SonarrSeries)
ORVEL_OPENING(EpisodeFile)
ORVEL_OPENING(RadarrMovie)
ORVEL_OPENING(MovieFile)
ORVEL_OPENING(LidarrArtist)
ORVEL_OPENING(LidarrAlbum)
ORVEL_OPENING(TrackFile)
ORVEL_OPENING(ReadarrBook)
ORVEL_OPENING(BookFile)
ORVEL_OPENING(ArrBlocklistEntry)
#undef ORVEL_OPENING

}  // namespace orvel::source
