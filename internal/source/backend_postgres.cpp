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
// the application goes on writing. Each statement runs as a cursor fetched
// in batches; a statement that fails (a missing column, a table the role
// may not read) is rolled back to a savepoint, so the transaction and its
// snapshot stay usable for the reads after it.
#include "source/backend_postgres.hpp"

#include <libpq-fe.h>

#include <charconv>
#include <map>
#include <optional>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "db/conninfo.hpp"
#include "util/log.hpp"

namespace orvel::source {
namespace {

// Rows fetched from a cursor at a time.
constexpr int kFetchRows = 4096;

// Type oids of the values converted by kind (pg_type.dat).
constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;
constexpr Oid kOidOid = 26;
constexpr Oid kFloat4Oid = 700;
constexpr Oid kFloat8Oid = 701;

// The session every source connection runs in: read-only, and date-times
// rendered in UTC.
constexpr const char* kSessionSQL =
    "SET default_transaction_read_only = on; SET TimeZone = 'UTC'; SET DateStyle = 'ISO, YMD'; "
    "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";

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

// A cursor over one statement, fetched kFetchRows at a time.
class PgCursor final : public RowCursor {
 public:
  PgCursor(PgBackend* backend, std::string name, std::string sql)
      : backend_(backend), name_(std::move(name)), sql_(std::move(sql)) {}
  ~PgCursor() override;

  Status open();
  int columns() const override { return batch_ ? PQnfields(batch_.get()) : 0; }
  Result<bool> next() override;
  Value at(int col) const override;
  Status rewind() override;

 private:
  Status fetch();

  PgBackend* backend_;
  std::string name_;
  std::string sql_;
  PgResult batch_;
  int row_ = -1;
  bool open_ = false;
  bool last_ = false;  // the batch held is the statement's last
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
    PgResult res(PQexec(conn_.get(), sql.c_str()));
    if (PQresultStatus(res.get()) != want) return fail(errorOf(res.get()));
    return res;
  }

  // Runs sql inside a savepoint; when it fails, the transaction is rolled
  // back to the savepoint and goes on.
  Status execGuarded(const std::string& sql) {
    PgResult res(PQexec(conn_.get(), ("SAVEPOINT orvel_source; " + sql + "; RELEASE SAVEPOINT orvel_source").c_str()));
    if (PQresultStatus(res.get()) == PGRES_COMMAND_OK) return {};
    std::string cause = errorOf(res.get());
    PgResult undo(PQexec(conn_.get(), "ROLLBACK TO SAVEPOINT orvel_source; RELEASE SAVEPOINT orvel_source"));
    return fail(cause);
  }

  Result<std::unique_ptr<RowCursor>> query(const std::string& sql) override {
    auto cursor = std::make_unique<PgCursor>(this, "orvel_cursor_" + std::to_string(++cursors_), sql);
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

  PgConn conn_;
  std::string shown_;
  int cursors_ = 0;
  bool catalogued_ = false;
  std::map<std::string, Table> tables_;
};

PgCursor::~PgCursor() {
  if (open_) (void)backend_->exec("CLOSE " + name_, PGRES_COMMAND_OK);
}

Status PgCursor::open() {
  if (auto declared = backend_->execGuarded("DECLARE " + name_ + " SCROLL CURSOR FOR " + sql_); !declared) {
    return declared;
  }
  open_ = true;
  return fetch();
}

Status PgCursor::fetch() {
  auto res = backend_->exec("FETCH FORWARD " + std::to_string(kFetchRows) + " FROM " + name_, PGRES_TUPLES_OK);
  if (!res) return std::unexpected(res.error());
  batch_ = std::move(*res);
  row_ = -1;
  last_ = PQntuples(batch_.get()) < kFetchRows;
  return {};
}

Result<bool> PgCursor::next() {
  if (!batch_) return false;
  if (row_ + 1 < PQntuples(batch_.get())) {
    ++row_;
    return true;
  }
  if (last_) return false;
  if (auto fetched = fetch(); !fetched) return std::unexpected(fetched.error());
  if (PQntuples(batch_.get()) == 0) return false;
  row_ = 0;
  return true;
}

Value PgCursor::at(int col) const {
  Value v;
  PGresult* res = batch_.get();
  if (res == nullptr || row_ < 0 || PQgetisnull(res, row_, col)) return v;
  const std::string_view text(PQgetvalue(res, row_, col), static_cast<size_t>(PQgetlength(res, row_, col)));
  switch (PQftype(res, col)) {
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

// A scroll cursor goes back without running its statement again.
Status PgCursor::rewind() {
  if (!open_) return open();
  if (auto moved = backend_->exec("MOVE ABSOLUTE 0 IN " + name_, PGRES_COMMAND_OK); !moved) {
    return std::unexpected(moved.error());
  }
  batch_.reset();
  return fetch();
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
  auto backend = std::make_unique<PgBackend>(std::move(conn), shown);
  if (auto session = backend->exec(kSessionSQL, PGRES_COMMAND_OK); !session) {
    return failWrap("begin snapshot postgres " + shown, session.error());
  }
  // The snapshot is taken by the transaction's first statement: now, so
  // that every read sees the database as it was when the source opened.
  if (auto first = backend->exec("SELECT 1", PGRES_TUPLES_OK); !first) {
    return failWrap("begin snapshot postgres " + shown, first.error());
  }
  return std::unique_ptr<Backend>(std::move(backend));
}

}  // namespace orvel::source
