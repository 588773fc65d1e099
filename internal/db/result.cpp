#include "db/result.hpp"

#include <libpq-fe.h>

#include <charconv>

namespace orvel::db {

Param::Param(int64_t v) {
  auto res = std::to_chars(buf_, buf_ + sizeof buf_ - 1, v);
  *res.ptr = '\0';
  ptr_ = buf_;
  len_ = static_cast<size_t>(res.ptr - buf_);
}

Param& Param::operator=(const Param& o) {
  if (this == &o) return *this;
  std::memcpy(buf_, o.buf_, sizeof buf_);
  len_ = o.len_;
  ptr_ = (o.ptr_ == o.buf_) ? buf_ : o.ptr_;
  return *this;
}

void ArrayText::separate() {
  if (n_++ > 0) text_ += ',';
}

void ArrayText::add(std::string_view text) {
  separate();
  text_ += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') text_ += '\\';
    text_ += c;
  }
  text_ += '"';
}

void ArrayText::add(int64_t v) {
  separate();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  text_.append(buf, res.ptr);
}

void ArrayText::addNull() {
  separate();
  text_ += "NULL";
}

std::string ArrayText::take() {
  std::string out = std::move(text_);
  out += '}';
  text_ = "{";
  n_ = 0;
  return out;
}

PgResult& PgResult::operator=(PgResult&& o) noexcept {
  if (this != &o) {
    if (r_) PQclear(r_);
    r_ = o.r_;
    o.r_ = nullptr;
  }
  return *this;
}

PgResult::~PgResult() {
  if (r_) PQclear(r_);
}

bool Row::isNull(int col) const { return PQgetisnull(r_.get(), 0, col) != 0; }

std::string_view Row::text(int col) const {
  return std::string_view(PQgetvalue(r_.get(), 0, col), static_cast<size_t>(PQgetlength(r_.get(), 0, col)));
}

Result<int64_t> Row::int64(int col) const {
  if (col >= PQnfields(r_.get())) return fail("no column " + std::to_string(col));
  if (isNull(col)) return fail("cannot read NULL as an integer");
  auto t = text(col);
  int64_t v = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), v);
  if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return fail("cannot read \"" + std::string(t) + "\" as an integer");
  return v;
}

namespace {

Result<int64_t> readInt64(std::string_view t) {
  int64_t v = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), v);
  if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return fail("cannot read \"" + std::string(t) + "\" as an integer");
  return v;
}

}  // namespace

size_t Rows::rows() const { return static_cast<size_t>(PQntuples(r_.get())); }

bool Rows::isNull(size_t row, int col) const { return PQgetisnull(r_.get(), static_cast<int>(row), col) != 0; }

std::string_view Rows::text(size_t row, int col) const {
  const int r = static_cast<int>(row);
  return std::string_view(PQgetvalue(r_.get(), r, col), static_cast<size_t>(PQgetlength(r_.get(), r, col)));
}

Result<int64_t> Rows::int64(size_t row, int col) const {
  if (row >= rows()) return fail("no row " + std::to_string(row));
  if (col >= PQnfields(r_.get())) return fail("no column " + std::to_string(col));
  if (isNull(row, col)) return fail("cannot read NULL as an integer");
  return readInt64(text(row, col));
}

Result<bool> Row::boolean(int col) const {
  if (col >= PQnfields(r_.get())) return fail("no column " + std::to_string(col));
  if (isNull(col)) return fail("cannot read NULL as a boolean");
  auto t = text(col);
  if (t == "t") return true;
  if (t == "f") return false;
  return fail("cannot read \"" + std::string(t) + "\" as a boolean");
}

}  // namespace orvel::db
