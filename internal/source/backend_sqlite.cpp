// An application's SQLite database file, read over the sqlite3 C API: each
// statement prepared and stepped, its values handed out in their own
// storage classes, none over rows::kMaxValueBytes ever loaded; the
// catalogue from sqlite_master and pragma_table_info.
#include "source/backend_sqlite.hpp"

#include "source/rows.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace orvel::source {
namespace {

constexpr const char* kTableNamesSQL = "SELECT name FROM sqlite_master WHERE type = 'table'";
constexpr const char* kTableColumnsSQL = "SELECT name, type FROM pragma_table_info(?1)";

struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

std::string_view bytesOf(const void* data, int size) {
  if (data == nullptr || size <= 0) return {};
  return {static_cast<const char*>(data), static_cast<size_t>(size)};
}

// The rows of one statement. The connection refuses to load a text or
// blob over its length limit (rows::kMaxValueBytes): the step that would
// load one fails with SQLITE_TOOBIG before a byte of it is copied. That row
// is handed out as tooLarge(), and the statement goes on from the row after
// it, run again with the rows before it skipped by an OFFSET (which SQLite
// checks before it computes a row's values). Only a statement whose rows all
// pass the engine's filter under the limit is gone on with so (its count
// taken under the limit says so, and bounds the rows); any other, and one
// whose SQL takes no OFFSET, is read again without the limit from its start,
// its large values then loaded and left to the caller's own check.
class SqliteCursor final : public RowCursor {
 public:
  SqliteCursor(sqlite3* db, std::string sql, Statement stmt)
      : db_(db), sql_(std::move(sql)), first_(std::move(stmt)) {}

  int columns() const override { return sqlite3_column_count(first_.get()); }

  Result<bool> next() override {
    tooLarge_ = false;
    for (;;) {
      const int rc = step();
      if (rc == SQLITE_ROW) {
        ++position_;
        return true;
      }
      if (rc == SQLITE_DONE) return false;
      if (rc != SQLITE_TOOBIG || unlimited_) return fail(sqlite3_errmsg(db_));
      auto skipped = skipRefused();
      if (!skipped) return std::unexpected(skipped.error());
      if (*skipped) return true;
      // Read again without the limit: the rows already handed out are
      // stepped past.
      unlimited_ = true;
      rest_.reset();
      sqlite3_reset(first_.get());
      for (int64_t n = 0; n < position_; ++n) {
        const int again = step();
        if (again == SQLITE_ROW) continue;
        if (again == SQLITE_DONE) return fail("the statement's rows changed while it was read again");
        return fail(sqlite3_errmsg(db_));
      }
    }
  }

  bool tooLarge() const override { return tooLarge_; }

  Value at(int col) const override {
    Value v;
    if (tooLarge_) return v;
    sqlite3_stmt* s = current();
    switch (sqlite3_column_type(s, col)) {
      case SQLITE_INTEGER:
        v.kind = Value::Kind::Integer;
        v.integer = sqlite3_column_int64(s, col);
        break;
      case SQLITE_FLOAT:
        v.kind = Value::Kind::Real;
        v.real = sqlite3_column_double(s, col);
        break;
      case SQLITE_TEXT: {
        // sqlite3_column_text first, then sqlite3_column_bytes: the length
        // counts every byte of the value, NUL bytes included.
        const unsigned char* data = sqlite3_column_text(s, col);
        v.kind = Value::Kind::Text;
        v.text = bytesOf(data, sqlite3_column_bytes(s, col));
        break;
      }
      case SQLITE_BLOB: {
        const void* data = sqlite3_column_blob(s, col);
        v.kind = Value::Kind::Blob;
        v.text = bytesOf(data, sqlite3_column_bytes(s, col));
        break;
      }
      default:
        break;
    }
    return v;
  }

  Status rewind() override {
    rest_.reset();
    sqlite3_reset(first_.get());
    position_ = 0;
    tooLarge_ = false;
    return {};
  }

 private:
  sqlite3_stmt* current() const { return rest_ ? rest_.get() : first_.get(); }

  // One step of the current statement, without the length limit once the
  // statement is read so.
  int step() {
    if (!unlimited_) return sqlite3_step(current());
    const int limit = sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, std::numeric_limits<int>::max());
    const int rc = sqlite3_step(current());
    sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, limit);
    return rc;
  }

  // After SQLITE_TOOBIG: true when the refused row is skipped (counted in
  // position_, the statement run again from the row after it), false when
  // the statement has to be read without the limit instead.
  Result<bool> skipRefused() {
    if (!rows_) {
      auto counted = prepare("SELECT count(*) FROM (" + sql_ + ")");
      if (!counted) return false;
      const int rc = sqlite3_step(counted->get());
      if (rc != SQLITE_ROW) return false;
      rows_ = sqlite3_column_int64(counted->get(), 0);
    }
    if (position_ >= *rows_) return false;
    ++position_;
    rest_.reset();
    auto rest = prepare(sql_ + " LIMIT -1 OFFSET " + std::to_string(position_));
    if (!rest) return false;
    rest_ = std::move(*rest);
    tooLarge_ = true;
    return true;
  }

  Result<Statement> prepare(const std::string& sql) const {
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr);
    Statement stmt(raw);
    if (prepared != SQLITE_OK) return fail(sqlite3_errmsg(db_));
    return stmt;
  }

  sqlite3* db_;
  std::string sql_;
  Statement first_;
  Statement rest_;              // the statement from the row after a refused one
  int64_t position_ = 0;        // rows stepped past since the start, the refused ones included
  std::optional<int64_t> rows_;  // the statement's rows, once a row was refused
  bool tooLarge_ = false;       // the current row holds a value over the limit
  bool unlimited_ = false;      // read without the limit
};

// Prepares sql, binding param to ?1 when given.
Result<Statement> prepare(sqlite3* db, const char* sql, const std::string* param) {
  if (db == nullptr) return fail("the reader is closed");
  sqlite3_stmt* raw = nullptr;
  const int prepared = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  Statement stmt(raw);
  if (prepared != SQLITE_OK) return fail(sqlite3_errmsg(db));
  if (param != nullptr && sqlite3_bind_text(stmt.get(), 1, param->data(), static_cast<int>(param->size()),
                                            SQLITE_TRANSIENT) != SQLITE_OK) {
    return fail(sqlite3_errmsg(db));
  }
  return stmt;
}

// Each row's texts of columns 0 and 1 (empty for NULL); the engine's error
// when a step fails.
Result<std::vector<std::pair<std::string, std::string>>> texts(sqlite3* db, Statement stmt) {
  std::vector<std::pair<std::string, std::string>> out;
  for (;;) {
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) return out;
    if (rc != SQLITE_ROW) return fail(sqlite3_errmsg(db));
    auto text = [&](int col) {
      if (col >= sqlite3_column_count(stmt.get()) || sqlite3_column_type(stmt.get(), col) == SQLITE_NULL) return std::string();
      const unsigned char* data = sqlite3_column_text(stmt.get(), col);
      return std::string(bytesOf(data, sqlite3_column_bytes(stmt.get(), col)));
    };
    out.emplace_back(text(0), text(1));
  }
}

}  // namespace

SqliteBackend::SqliteBackend(sqlite3* db) : db_(db) {
  if (db_ == nullptr) return;
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  // A text or blob over the limit is never loaded (see SqliteCursor).
  sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, rows::kMaxValueBytes);
}

SqliteBackend::~SqliteBackend() { (void)close(); }

Status SqliteBackend::close() {
  if (db_ == nullptr) return {};
  sqlite3* db = std::exchange(db_, nullptr);
  if (sqlite3_close(db) != SQLITE_OK) {
    std::string cause = sqlite3_errmsg(db);
    sqlite3_close_v2(db);  // released as soon as nothing uses it any more
    return fail(cause);
  }
  return {};
}

Result<std::unique_ptr<RowCursor>> SqliteBackend::query(const std::string& sql) {
  auto stmt = prepare(db_, sql.c_str(), nullptr);
  if (!stmt) return std::unexpected(stmt.error());
  return std::unique_ptr<RowCursor>(new SqliteCursor(db_, sql, std::move(*stmt)));
}

Result<std::vector<std::string>> SqliteBackend::tableNames() {
  auto stmt = prepare(db_, kTableNamesSQL, nullptr);
  if (!stmt) return std::unexpected(stmt.error());
  auto rows = texts(db_, std::move(*stmt));
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> names;
  for (auto& r : *rows) names.push_back(std::move(r.first));
  return names;
}

Result<std::vector<ColumnInfo>> SqliteBackend::columns(std::string_view table) {
  const std::string name(table);
  auto stmt = prepare(db_, kTableColumnsSQL, &name);
  if (!stmt) return std::unexpected(stmt.error());
  auto rows = texts(db_, std::move(*stmt));
  if (!rows) return std::unexpected(rows.error());
  std::vector<ColumnInfo> cols;
  for (auto& r : *rows) cols.push_back({std::move(r.first), std::move(r.second)});
  return cols;
}

// ---- What both engines share -----------------------------------------------------

std::string Backend::coalesce(const std::vector<std::string>& sources, std::string_view fallback) const {
  std::string e = "COALESCE(";
  for (const std::string& s : sources) e += s + ", ";
  e += fallback;
  e += ')';
  return e;
}

std::string Backend::glob(const std::string& expr, std::string_view pattern) const {
  std::string literal;
  for (char c : pattern) {
    if (c == '\'') literal += '\'';
    literal += c;
  }
  return expr + " GLOB '" + literal + "'";
}

std::string quoted(std::string_view name) {
  std::string q = "\"";
  for (char c : name) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + '"';
}

std::string quoted(std::string_view table, std::string_view column) { return quoted(table) + "." + quoted(column); }

}  // namespace orvel::source
