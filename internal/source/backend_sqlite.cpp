// An application's SQLite database file, read over the sqlite3 C API: each
// statement prepared and stepped, its values handed out in their own
// storage classes; the catalogue from sqlite_master and pragma_table_info.
#include "source/backend_sqlite.hpp"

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

class SqliteCursor final : public RowCursor {
 public:
  SqliteCursor(sqlite3* db, Statement stmt) : db_(db), stmt_(std::move(stmt)) {}

  int columns() const override { return sqlite3_column_count(stmt_.get()); }

  Result<bool> next() override {
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(sqlite3_errmsg(db_));
  }

  Value at(int col) const override {
    Value v;
    sqlite3_stmt* s = stmt_.get();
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
    sqlite3_reset(stmt_.get());
    return {};
  }

 private:
  sqlite3* db_;
  Statement stmt_;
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
  if (db_ != nullptr) sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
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
  return std::unique_ptr<RowCursor>(new SqliteCursor(db_, std::move(*stmt)));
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
