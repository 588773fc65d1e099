// An application's main database on PostgreSQL, read over raw libpq.
//
// The applications run the same FluentMigrator migrations on PostgreSQL as
// on SQLite, so the tables and columns are the same; what differs is the
// engine's: quoted upper camel case identifiers in schema public, the types
// FluentMigrator's Postgres generator gives (boolean, integer, bigint,
// text, timestamptz after the applications' "timestamp columns to with
// timezone" migrations, double precision, real), a catalogue in
// information_schema, and no fixed row order. This backend turns each of
// those into what the SQLite file holds, so that the reader hands out the
// same records: booleans as 1 and 0, date-times as the applications' UTC
// text ("2024-03-05 18:22:41.123456Z"), rows in id order.
//
// Every read runs inside one REPEATABLE READ READ ONLY transaction, begun
// when the backend opens, so that all tables come from one snapshot while
// the application goes on writing. Each statement runs once, its rows
// streamed to the client one at a time and kept in a spool for the reader's
// second pass over them (PgCursor); a statement that fails (a missing
// column, a table the role may not read) is rolled back to a savepoint, so
// the transaction and its snapshot stay usable for the reads after it.
#include "source/backend_postgres.hpp"

#include <fcntl.h>
#include <libpq-fe.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/conn.hpp"
#include "db/conninfo.hpp"
#include "util/log.hpp"
#include "util/temp_file.hpp"

namespace orvel::source {
namespace {

// Type oids of the values converted by kind (pg_type.dat).
constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;
constexpr Oid kOidOid = 26;
constexpr Oid kFloat4Oid = 700;
constexpr Oid kFloat8Oid = 701;

// The session every source connection runs in: read-only, date-times
// rendered in UTC, and without the server's statement_timeout: one
// statement gives a whole table, and where its rows cannot be kept for the
// second pass, the second one lasts as long as the import of that table.
constexpr const char* kSessionSQL =
    "SET default_transaction_read_only = on; SET TimeZone = 'UTC'; SET DateStyle = 'ISO, YMD'; "
    "SET statement_timeout = 0; BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";

// Every table (and view) of the schema that unqualified names resolve to:
// whether it is a table, whether the role may read it, and its columns in
// order (none for one the role may not see into). One statement for the
// whole catalogue, which does not change inside the snapshot.
constexpr const char* kCatalogueSQL =
    "SELECT c.relname, c.relkind IN ('r', 'p'), has_table_privilege(c.oid, 'SELECT'), col.column_name, "
    "col.data_type FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "LEFT JOIN information_schema.columns col ON col.table_schema = n.nspname AND col.table_name = c.relname "
    "WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p', 'v', 'm', 'f') "
    "ORDER BY c.relname, col.ordinal_position";

struct ResultClear {
  void operator()(PGresult* r) const noexcept { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ResultClear>;

struct ConnFinish {
  void operator()(PGconn* c) const noexcept { PQfinish(c); }
};
using PgConn = std::unique_ptr<PGconn, ConnFinish>;

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Server notices belong in the log's own format, at DEBUG.
void noticeToDebug(void*, const PGresult* res) {
  const char* msg = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
  log::debug("source server notice", {{"message", msg != nullptr ? msg : ""}});
}

bool parseInteger(std::string_view text, int64_t& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out, 10);
  return ec == std::errc() && ptr == end;
}

class PgBackend;

// The rows of one statement's first pass, kept for a second: in memory up
// to kSpoolMemory bytes, then in an unnamed file of the tool's own in
// $TMPDIR (mode 0600, unlinked at once, so that nothing stays behind
// whatever ends the process), written and read back through buffers of
// kSpoolBuffer bytes. A row is its size, then each column's length (-1 for
// NULL) and bytes.
class RowSpool {
 public:
  RowSpool() = default;
  RowSpool(const RowSpool&) = delete;
  RowSpool& operator=(const RowSpool&) = delete;
  ~RowSpool() { release(); }

  // The bytes kept so far: where the next row goes.
  uint64_t size() const { return fileSize_ + write_.size(); }
  Status append(const PGresult* row, int columns);
  // Reading from the row that starts at byte `from`.
  Status startReading(uint64_t from);
  // The next row: true, or false past the last.
  Result<bool> next();
  bool isNull(int col) const { return lengths_[col] < 0; }
  std::string_view text(int col) const {
    return lengths_[col] < 0 ? std::string_view() : std::string_view(read_.data() + starts_[col], lengths_[col]);
  }
  void release();

 private:
  Status flush();
  // read_ holds at least `need` bytes from readAt_: false when the spool
  // ends before.
  Result<bool> fill(size_t need);

  std::string write_;         // rows not in the file yet
  int fd_ = -1;
  uint64_t fileSize_ = 0;
  std::string read_;          // rows read back, from readAt_ on
  size_t readAt_ = 0;
  uint64_t fileAt_ = 0;       // the file's next byte to read
  bool fromMemory_ = false;   // the rows read are those of write_, never written out
  std::vector<int32_t> lengths_;
  std::vector<size_t> starts_;
};

// The rows of one statement, run as a stream: the server sends them as it
// makes them, and the client takes them one at a time (libpq's single-row
// mode), so that the server's work and the client's overlap and no batch
// waits for a round trip. Each row is kept in a spool as it is taken: a
// rewind reads the rows again from there, not from the server, which runs
// the statement once. The statement runs inside a savepoint, rolled back
// when it fails, so that the transaction and its snapshot stay usable.
// While the stream runs the connection is busy: another statement first
// takes the rest of the stream into the spool (cut), and this cursor's rows
// then come from there. Where the spool cannot be kept ($TMPDIR missing,
// read-only or full) the rows are not kept: the statement runs again,
// over the same snapshot and in the same order, for the rows wanted next
// (those handed out already in this pass skipped).
class PgCursor final : public RowCursor {
 public:
  PgCursor(PgBackend* backend, std::string sql) : backend_(backend), sql_(std::move(sql)) {}
  ~PgCursor() override;

  Status open();
  int columns() const override { return static_cast<int>(types_.size()); }
  Result<bool> next() override;
  Value at(int col) const override;
  Status rewind() override;

  // Takes the rest of the stream into the spool, so that the connection
  // can run another statement.
  void cut();

 private:
  // The stream's next result: a row (true), its end (false), or its error;
  // the savepoint is released or rolled back at the end.
  Result<bool> take();
  // Takes every result left of the stream.
  void drain();
  // From now on without the spool: the rows after those handed out come
  // from the statement run again.
  void stopKeeping(const Error& why);
  // Runs the statement again and passes over the rows handed out already.
  Status restart();

  PgBackend* backend_;
  std::string sql_;
  std::vector<Oid> types_;      // of the columns
  PgResult row_;                // the current row while it comes from the stream
  RowSpool spool_;
  bool streaming_ = false;      // the statement's results are still coming
  bool fromSpool_ = false;      // the rows handed out come from the spool
  bool pending_ = false;        // row_ is the first row, taken by open, not handed out yet
  bool discard_ = false;        // the rows taken are not kept (the cursor goes)
  bool keeping_ = true;         // the rows taken go to the spool
  bool restart_ = false;        // the next row comes from the statement run again
  int64_t handed_ = 0;          // rows handed out in this pass
  std::optional<Error> failed_; // the error that ended the stream or the spool
};

class PgBackend final : public Backend {
 public:
  PgBackend(PgConn conn, std::string shown) : conn_(std::move(conn)), shown_(std::move(shown)) {}

  // The server's message, with the user name and password left out.
  std::string errorOf(const PGresult* res) const {
    const char* primary = res != nullptr ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    std::string msg = primary != nullptr ? primary : trimmed(PQerrorMessage(conn_.get()));
    if (msg.empty()) msg = "the server ended the connection";
    return db::hideCredentials(std::move(msg), PQuser(conn_.get()), PQpass(conn_.get()));
  }

  // Runs sql (one or more statements without parameters) and returns the
  // last result, or the server's error.
  Result<PgResult> exec(const std::string& sql, ExecStatusType want) {
    settle();
    PgResult res(PQexec(conn_.get(), sql.c_str()));
    if (PQresultStatus(res.get()) != want) return fail(errorOf(res.get()));
    return res;
  }

  // Runs sql as the stream of `cursor`, inside a savepoint, its rows to be
  // taken one at a time (nextResult): the connection is the cursor's until
  // it calls endStream.
  Status sendStream(PgCursor* cursor, const std::string& sql) {
    if (auto saved = exec("SAVEPOINT orvel_source", PGRES_COMMAND_OK); !saved) return std::unexpected(saved.error());
    if (PQsendQuery(conn_.get(), sql.c_str()) != 1) {
      std::string cause = errorOf(nullptr);
      (void)exec("ROLLBACK TO SAVEPOINT orvel_source; RELEASE SAVEPOINT orvel_source", PGRES_COMMAND_OK);
      return fail(cause);
    }
    if (PQsetSingleRowMode(conn_.get()) != 1) {
      while (PGresult* r = PQgetResult(conn_.get())) PQclear(r);
      return fail("the server ended the connection");
    }
    streaming_ = cursor;
    return {};
  }
  // The next result of the running stream; null past its last.
  PgResult nextResult() { return PgResult(PQgetResult(conn_.get())); }
  // The stream's results are all taken: its savepoint is released, or
  // rolled back when the statement failed.
  Status endStream(PgCursor* cursor, bool failed) {
    if (streaming_ == cursor) streaming_ = nullptr;
    if (failed) {
      (void)exec("ROLLBACK TO SAVEPOINT orvel_source; RELEASE SAVEPOINT orvel_source", PGRES_COMMAND_OK);
      return {};
    }
    if (auto released = exec("RELEASE SAVEPOINT orvel_source", PGRES_COMMAND_OK); !released) {
      return std::unexpected(released.error());
    }
    return {};
  }

  Result<std::unique_ptr<RowCursor>> query(const std::string& sql) override {
    auto cursor = std::make_unique<PgCursor>(this, sql);
    if (auto opened = cursor->open(); !opened) return std::unexpected(opened.error());
    return std::unique_ptr<RowCursor>(std::move(cursor));
  }

  Result<std::vector<std::string>> tableNames() override {
    if (auto loaded = catalogue(); !loaded) return std::unexpected(loaded.error());
    std::vector<std::string> names;
    for (const auto& [name, table] : tables_) {
      if (table.isTable) names.push_back(name);
    }
    return names;
  }

  Result<std::vector<ColumnInfo>> columns(std::string_view table) override {
    if (auto loaded = catalogue(); !loaded) return std::unexpected(loaded.error());
    auto it = tables_.find(std::string(table));
    if (it == tables_.end()) return std::vector<ColumnInfo>();
    if (!it->second.readable) {
      return fail("permission denied for table " + std::string(table) +
                  ": the source's role may not read it; grant it SELECT on the application's tables");
    }
    return it->second.columns;
  }

  std::string columnValue(std::string_view qualified, std::string_view type) const override {
    const std::string q(qualified);
    if (type == "boolean") return "(" + q + ")::integer";
    // The applications' own text of a UTC date-time: seconds, then the
    // fraction without its trailing zeros (and without the point when
    // nothing is left of it), then "Z".
    // The server's own text of a timestamp without zone is exactly that
    // (ISO DateStyle, the fraction's trailing zeros left out).
    if (type == "timestamp with time zone") return "((" + q + " AT TIME ZONE 'UTC')::text || 'Z')";
    if (type == "timestamp without time zone") return "(" + q + "::text || 'Z')";
    return q;
  }

  // Every source as text, so that the sources of one field may have
  // different types (an integer status with a text default); the reader
  // converts texts by the same rules as the values themselves.
  std::string coalesce(const std::vector<std::string>& sources, std::string_view fallback) const override {
    std::string e = "COALESCE(";
    for (const std::string& s : sources) e += "(" + s + ")::text, ";
    e += "(" + std::string(fallback) + ")::text)";
    return e;
  }

  // A pattern of single characters and classes followed by '*' (a prefix
  // test, as every pattern of the layouts is) becomes a test of each
  // character in turn: far cheaper than a regular expression, which the
  // server runs over the whole text. Any other pattern becomes an anchored
  // regular expression.
  std::string glob(const std::string& expr, std::string_view pattern) const override {
    if (auto prefix = prefixTest(expr, pattern)) return *prefix;
    std::string re = "^";
    for (size_t i = 0; i < pattern.size(); ++i) {
      const char c = pattern[i];
      if (c == '*') {
        re += ".*";
      } else if (c == '?') {
        re += '.';
      } else if (c == '[') {
        const size_t close = pattern.find(']', i + 2);
        if (close == std::string_view::npos) {
          re += "\\[";
        } else {
          re += pattern.substr(i, close - i + 1);
          i = close;
        }
      } else if (std::string_view("\\^$.|+(){}").find(c) != std::string_view::npos) {
        re += '\\';
        re += c;
      } else if (c == '\'') {
        re += "''";
      } else {
        re += c;
      }
    }
    re += '$';
    return "(" + expr + " ~ '" + re + "')";
  }

  // pattern as character tests when it is ASCII characters and ranges
  // ("[A-Za-z]") then one '*'.
  static std::optional<std::string> prefixTest(const std::string& expr, std::string_view pattern) {
    if (!pattern.ends_with('*')) return std::nullopt;
    pattern.remove_suffix(1);
    std::vector<std::string> tests;
    for (size_t i = 0, pos = 1; i < pattern.size(); ++i, ++pos) {
      const std::string ch = "substr(" + expr + ", " + std::to_string(pos) + ", 1)";
      const char c = pattern[i];
      if (c == '*' || c == '?' || c == ']' || static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
      if (c != '[') {
        tests.push_back(ch + " = '" + (c == '\'' ? std::string("''") : std::string(1, c)) + "'");
        continue;
      }
      const size_t close = pattern.find(']', i + 1);
      if (close == std::string_view::npos || close == i + 1 || pattern[i + 1] == '^') return std::nullopt;
      std::vector<std::string> ranges;
      for (size_t j = i + 1; j < close; ++j) {
        const unsigned char lo = pattern[j];
        unsigned char hi = lo;
        if (j + 2 < close && pattern[j + 1] == '-') {
          hi = pattern[j + 2];
          j += 2;
        }
        if (lo >= 0x80 || hi >= 0x80) return std::nullopt;
        ranges.push_back("ascii(" + ch + ") BETWEEN " + std::to_string(lo) + " AND " + std::to_string(hi));
      }
      std::string any = "(";
      for (size_t k = 0; k < ranges.size(); ++k) any += (k > 0 ? " OR " : "") + ranges[k];
      tests.push_back(any + ")");
      i = close;
    }
    if (tests.empty()) return "(" + expr + " IS NOT NULL)";
    std::string all = "(";
    for (size_t k = 0; k < tests.size(); ++k) all += (k > 0 ? " AND " : "") + tests[k];
    return all + ")";
  }

  std::string text(const std::string& expr) const override { return "(" + expr + ")::text"; }
  std::string isText(const std::string&) const override { return ""; }
  std::string orderBy(const std::string& idColumn) const override { return "ORDER BY " + idColumn; }

 private:
  struct Table {
    bool isTable = false;
    bool readable = false;
    std::vector<ColumnInfo> columns;
  };

  // Loads the catalogue at its first use.
  Status catalogue() {
    if (catalogued_) return {};
    auto res = exec(kCatalogueSQL, PGRES_TUPLES_OK);
    if (!res) return std::unexpected(res.error());
    PGresult* r = res->get();
    for (int i = 0; i < PQntuples(r); ++i) {
      Table& t = tables_[PQgetvalue(r, i, 0)];
      t.isTable = std::string_view(PQgetvalue(r, i, 1)) == "t";
      t.readable = std::string_view(PQgetvalue(r, i, 2)) == "t";
      if (!PQgetisnull(r, i, 3)) t.columns.push_back({PQgetvalue(r, i, 3), PQgetvalue(r, i, 4)});
    }
    catalogued_ = true;
    return {};
  }

  // Frees the connection for a statement: a stream that runs is cut.
  void settle() {
    if (streaming_ != nullptr) streaming_->cut();
  }

  PgConn conn_;
  std::string shown_;
  PgCursor* streaming_ = nullptr;  // the cursor whose stream runs on the connection
  bool catalogued_ = false;
  std::map<std::string, Table> tables_;
};

// ---- RowSpool ------------------------------------------------------------------

// Rows kept in memory before the spool goes to a file, and the size of its
// buffers for writing and reading the file.
constexpr size_t kSpoolMemory = size_t{1} << 20;
constexpr size_t kSpoolBuffer = size_t{256} << 10;

// An unnamed file of the tool's own in $TMPDIR, mode 0600: O_TMPFILE where
// the file system has it, else a named one unlinked as soon as it is made
// (no signal in between).
Result<int> unnamedTempFile() {
  const std::string dir = tempDirectory();
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd >= 0) return fd;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return fail("keep the rows read in " + dir + ": " + std::strerror(errno));
  }
  std::string name = dir + (dir.ends_with('/') ? "" : "/") + "orvel-migrate-XXXXXX";
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &before);
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  const int created = errno;
  if (fd >= 0) ::unlink(name.c_str());
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (fd < 0) return fail("keep the rows read in " + dir + ": " + std::strerror(created));
  return fd;
}

void putInt(std::string& out, uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}

Status RowSpool::append(const PGresult* row, int columns) {
  const size_t at = write_.size();
  putInt(write_, 0);  // the row's size, set below
  for (int col = 0; col < columns; ++col) {
    if (PQgetisnull(row, 0, col)) {
      putInt(write_, static_cast<uint32_t>(-1));
      continue;
    }
    const int len = PQgetlength(row, 0, col);
    putInt(write_, static_cast<uint32_t>(len));
    write_.append(PQgetvalue(row, 0, col), static_cast<size_t>(len));
  }
  const uint32_t bytes = static_cast<uint32_t>(write_.size() - at - 4);
  std::memcpy(write_.data() + at, &bytes, 4);
  if (write_.size() >= (fd_ >= 0 ? kSpoolBuffer : kSpoolMemory)) return flush();
  return {};
}

Status RowSpool::flush() {
  if (write_.empty()) return {};
  if (fd_ < 0) {
    auto fd = unnamedTempFile();
    if (!fd) return std::unexpected(fd.error());
    fd_ = *fd;
  }
  for (size_t done = 0; done < write_.size();) {
    const ssize_t n = ::pwrite(fd_, write_.data() + done, write_.size() - done, static_cast<off_t>(fileSize_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("keep the rows read in " + tempDirectory() + ": " + std::strerror(n < 0 ? errno : ENOSPC));
    done += static_cast<size_t>(n);
    fileSize_ += static_cast<uint64_t>(n);
  }
  write_.clear();
  return {};
}

Status RowSpool::startReading(uint64_t from) {
  lengths_.clear();
  starts_.clear();
  if (fd_ < 0) {
    // Never written out: the rows are read where they are.
    if (!fromMemory_) read_ = std::move(write_);
    write_.clear();
    fromMemory_ = true;
    readAt_ = static_cast<size_t>(from);
    return {};
  }
  if (auto flushed = flush(); !flushed) return flushed;
  read_.clear();
  readAt_ = 0;
  fileAt_ = from;
  return {};
}

Result<bool> RowSpool::fill(size_t need) {
  while (read_.size() - readAt_ < need) {
    if (fromMemory_ || fileAt_ >= fileSize_) return false;
    read_.erase(0, readAt_);
    readAt_ = 0;
    const size_t want = std::max(kSpoolBuffer, need - read_.size());
    const size_t take = static_cast<size_t>(std::min<uint64_t>(want, fileSize_ - fileAt_));
    const size_t had = read_.size();
    read_.resize(had + take);
    size_t got = 0;
    while (got < take) {
      const ssize_t n = ::pread(fd_, read_.data() + had + got, take - got, static_cast<off_t>(fileAt_ + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail("read back the rows kept: " + std::string(n < 0 ? std::strerror(errno) : "the file ended"));
      got += static_cast<size_t>(n);
    }
    fileAt_ += take;
  }
  return true;
}

Result<bool> RowSpool::next() {
  auto head = fill(4);
  if (!head) return std::unexpected(head.error());
  if (!*head) {
    if (read_.size() > readAt_) return fail("read back the rows kept: a row is cut short");
    return false;
  }
  uint32_t bytes = 0;
  std::memcpy(&bytes, read_.data() + readAt_, 4);
  readAt_ += 4;
  auto body = fill(bytes);
  if (!body) return std::unexpected(body.error());
  if (!*body) return fail("read back the rows kept: a row is cut short");
  const size_t end = readAt_ + bytes;
  lengths_.clear();
  starts_.clear();
  for (size_t at = readAt_; at < end;) {
    int32_t len = 0;
    std::memcpy(&len, read_.data() + at, 4);
    at += 4;
    lengths_.push_back(len);
    starts_.push_back(at);
    if (len > 0) at += static_cast<size_t>(len);
  }
  readAt_ = end;
  return true;
}

void RowSpool::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  fileSize_ = 0;
  fileAt_ = 0;
  fromMemory_ = false;
  std::string().swap(write_);
  std::string().swap(read_);
  readAt_ = 0;
  lengths_.clear();
  starts_.clear();
}

// ---- PgCursor ------------------------------------------------------------------

// A column's text as the value of its type: booleans and integers as
// integers, floats as reals, bytea as a blob, the rest as texts.
Value valueOf(Oid type, std::string_view text) {
  Value v;
  switch (type) {
    case kBoolOid:
      v.kind = Value::Kind::Integer;
      v.integer = text == "t" ? 1 : 0;
      return v;
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid:
    case kOidOid:
      if (parseInteger(text, v.integer)) {
        v.kind = Value::Kind::Integer;
        return v;
      }
      break;
    case kFloat4Oid:
    case kFloat8Oid: {
      // strtod reads the server's "NaN", "Infinity" and "-Infinity" too.
      const std::string s(text);
      char* end = nullptr;
      v.real = std::strtod(s.c_str(), &end);
      if (end != s.c_str() && *end == '\0') {
        v.kind = Value::Kind::Real;
        return v;
      }
      break;
    }
    case kByteaOid:
      v.kind = Value::Kind::Blob;
      v.text = text;  // the server's hex form; no source field reads a bytea column
      return v;
    default:
      break;
  }
  v.kind = Value::Kind::Text;
  v.text = text;
  return v;
}

PgCursor::~PgCursor() {
  if (streaming_) {
    discard_ = true;
    drain();
  }
}

Status PgCursor::open() {
  if (auto sent = backend_->sendStream(this, sql_); !sent) return sent;
  streaming_ = true;
  // The first result gives the columns, and the statement's error when it
  // fails at once; its row, if it is one, is handed out by the first next.
  auto first = take();
  if (!first) return std::unexpected(first.error());
  pending_ = *first;
  return {};
}

Result<bool> PgCursor::take() {
  PgResult res = backend_->nextResult();
  const ExecStatusType status = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
  if (types_.empty() && (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK)) {
    for (int col = 0; col < PQnfields(res.get()); ++col) types_.push_back(PQftype(res.get(), col));
  }
  if (status == PGRES_SINGLE_TUPLE) {
    row_ = std::move(res);
    if (keeping_ && !discard_) {
      if (auto kept = spool_.append(row_.get(), columns()); !kept) stopKeeping(kept.error());
    }
    if (failed_) return std::unexpected(*failed_);
    return true;
  }
  std::optional<Error> error;
  if (status != PGRES_TUPLES_OK) error = Error(backend_->errorOf(res.get()));
  // The results up to the stream's end (null) belong to it.
  while (res) res = backend_->nextResult();
  streaming_ = false;
  row_.reset();
  if (auto ended = backend_->endStream(this, error.has_value()); !ended && !error) error = ended.error();
  if (error && !failed_) failed_ = *error;
  if (failed_) return std::unexpected(*failed_);
  return false;
}

void PgCursor::drain() {
  while (streaming_) {
    auto more = take();
    if (!more && !streaming_) break;
  }
}

void PgCursor::stopKeeping(const Error& why) {
  if (keeping_) log::debug("source rows not kept for a second pass: the statement runs again", {{"cause", why.message}});
  keeping_ = false;
  fromSpool_ = false;
  spool_.release();
}

Status PgCursor::restart() {
  restart_ = false;
  row_.reset();
  if (auto sent = backend_->sendStream(this, sql_); !sent) return sent;
  streaming_ = true;
  const bool discard = discard_;
  discard_ = true;  // nothing of this run is kept
  for (int64_t i = 0; i < handed_; ++i) {
    auto more = take();
    if (!more) {
      discard_ = discard;
      return std::unexpected(more.error());
    }
    if (!*more) {
      discard_ = discard;
      return fail("the statement ran again gave fewer rows");
    }
  }
  discard_ = discard;
  return {};
}

void PgCursor::cut() {
  if (!streaming_) return;
  // Every row taken so far is in the spool, the current one last (or the
  // first, still to be handed out): the rows after it are read from there
  // from now on, and the current row stays readable.
  const uint64_t from = spool_.size();
  PgResult current = std::move(row_);
  if (!keeping_) discard_ = true;
  drain();
  discard_ = false;
  row_ = std::move(current);
  if (failed_) return;
  if (keeping_) {
    if (auto reading = spool_.startReading(from); reading) {
      fromSpool_ = true;
      return;
    } else {
      stopKeeping(reading.error());
    }
  }
  restart_ = true;
}

Result<bool> PgCursor::next() {
  if (failed_) return std::unexpected(*failed_);
  if (pending_) {
    pending_ = false;
    ++handed_;
    return true;
  }
  if (fromSpool_) {
    row_.reset();
    auto more = spool_.next();
    if (more) {
      if (*more) ++handed_;
      return more;
    }
    stopKeeping(more.error());
    restart_ = true;
  }
  if (restart_) {
    if (auto again = restart(); !again) {
      if (!failed_) failed_ = again.error();
      return std::unexpected(*failed_);
    }
  }
  if (!streaming_) return false;
  auto more = take();
  if (more && *more) ++handed_;
  return more;
}

Value PgCursor::at(int col) const {
  if (fromSpool_ && !row_) {
    if (spool_.isNull(col)) return Value();
    return valueOf(types_[col], spool_.text(col));
  }
  PGresult* res = row_.get();
  if (res == nullptr || PQgetisnull(res, 0, col)) return Value();
  return valueOf(types_[col],
                 std::string_view(PQgetvalue(res, 0, col), static_cast<size_t>(PQgetlength(res, 0, col))));
}

// The rows again, from the spool: the server is not asked again (unless
// the spool could not be kept).
Status PgCursor::rewind() {
  if (streaming_) drain();
  if (failed_) return std::unexpected(*failed_);
  pending_ = false;
  row_.reset();
  handed_ = 0;
  if (keeping_) {
    if (auto reading = spool_.startReading(0); reading) {
      fromSpool_ = true;
      return {};
    } else {
      stopKeeping(reading.error());
    }
  }
  restart_ = true;
  return {};
}

}  // namespace

Result<std::unique_ptr<Backend>> OpenPostgresBackend(const std::string& conninfo, const std::string& shown) {
  // Keywords before dbname are defaults that the connection string may
  // override; libpq expands dbname as the whole string.
  const char* keys[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
  const char* values[] = {"10", "migrate", conninfo.c_str(), nullptr};
  PgConn conn(PQconnectdbParams(keys, values, /*expand_dbname=*/1));
  if (!conn) return fail("connect postgres " + shown + ": out of memory");
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    return fail("connect postgres " + shown + ": " +
                db::hideCredentials(trimmed(PQerrorMessage(conn.get())), PQuser(conn.get()), PQpass(conn.get())));
  }
  PQsetNoticeReceiver(conn.get(), noticeToDebug, nullptr);
  // The snapshot's transaction stays open, idle while the import writes
  // what was read: the server's timeouts on idle sessions and long
  // transactions, as far as its version has them, are turned off for it.
  std::string session;
  for (std::string_view name : db::wire::sessionTimeouts(PQserverVersion(conn.get())))
    session.append("SET ").append(name).append(" = 0; ");
  session += kSessionSQL;
  auto backend = std::make_unique<PgBackend>(std::move(conn), shown);
  if (auto begun = backend->exec(session, PGRES_COMMAND_OK); !begun) {
    return failWrap("begin snapshot postgres " + shown, begun.error());
  }
  // The snapshot is taken by the transaction's first statement: now, so
  // that every read sees the database as it was when the source opened.
  if (auto first = backend->exec("SELECT 1", PGRES_TUPLES_OK); !first) {
    return failWrap("begin snapshot postgres " + shown, first.error());
  }
  return std::unique_ptr<Backend>(std::move(backend));
}

}  // namespace orvel::source
