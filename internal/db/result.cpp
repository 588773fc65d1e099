#include "db/result.hpp"

#include <libpq-fe.h>

#include <charconv>
#include <type_traits>

namespace orvel::db {

Param::Param(int64_t v) {
  auto res = std::to_chars(buf_, buf_ + sizeof buf_ - 1, v);
  *res.ptr = '\0';
  ptr_ = buf_;
  len_ = static_cast<size_t>(res.ptr - buf_);
}

Param::Param(const ArrayValue& a)
    : ptr_(a.bytes.c_str()), len_(a.bytes.size()), binary_(a.binary), nul_(a.binary && a.nul) {}

Param& Param::operator=(const Param& o) {
  if (this == &o) return *this;
  std::memcpy(buf_, o.buf_, sizeof buf_);
  len_ = o.len_;
  binary_ = o.binary_;
  nul_ = o.nul_;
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

namespace {

// The array's header: one dimension, whether it holds a NULL, the element
// type's oid, the number of elements and the first index (1).
constexpr size_t kArrayHeader = 20;
constexpr size_t kFlagsAt = 4, kCountAt = 12;
constexpr uint32_t kBigintOid = 20, kTextOid = 25;

void put32(std::string& out, uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(b, 4);
}

void set32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
}

uint32_t get32(std::string_view in, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(in[at + i]);
  return v;
}

template <class T>
constexpr uint32_t elementOid() {
  return std::is_same_v<T, int64_t> ? kBigintOid : kTextOid;
}

// Whether a text the server may fail to read could be shown otherwise in
// its message than in the text literal: a byte above 0x7f whose next three
// bytes (as many as a character in any encoding holds after its first) run
// past the text's end or hold a character the literal escapes.
bool shownOtherwiseThanAsLiteral(std::string_view t) {
  size_t i = 0;
  // Eight bytes at a time while they are ASCII.
  for (; i + 8 <= t.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, t.data() + i, 8);
    if (w & 0x8080808080808080ULL) break;
  }
  for (; i < t.size(); ++i) {
    if (static_cast<unsigned char>(t[i]) < 0x80) continue;
    if (i + 3 >= t.size()) return true;
    for (size_t k = 1; k <= 3; ++k)
      if (t[i + k] == '"' || t[i + k] == '\\') return true;
  }
  return false;
}

}  // namespace

template <class T>
ArrayBinary<T>::ArrayBinary() {
  reset();
}

template <class T>
void ArrayBinary<T>::reset() {
  bytes_.clear();
  put32(bytes_, 1);
  put32(bytes_, 0);
  put32(bytes_, elementOid<T>());
  put32(bytes_, 0);
  put32(bytes_, 1);
  n_ = 0;
  nul_ = false;
  asText_ = false;
  hasNull_ = false;
}

template <class T>
void ArrayBinary<T>::add(T v) {
  ++n_;
  if constexpr (std::is_same_v<T, int64_t>) {
    const auto u = static_cast<uint64_t>(v);
    put32(bytes_, 8);
    put32(bytes_, static_cast<uint32_t>(u >> 32));
    put32(bytes_, static_cast<uint32_t>(u));
  } else {
    if (!nul_ && std::memchr(v.data(), '\0', v.size()) != nullptr) nul_ = true;
    if (!asText_ && shownOtherwiseThanAsLiteral(v)) asText_ = true;
    put32(bytes_, static_cast<uint32_t>(v.size()));
    bytes_.append(v);
  }
}

template <class T>
void ArrayBinary<T>::addNull() {
  ++n_;
  hasNull_ = true;
  put32(bytes_, 0xffffffffu);
}

template <class T>
ArrayValue ArrayBinary<T>::take() {
  ArrayValue out;
  if (asText_) {
    ArrayText text;
    for (size_t at = kArrayHeader; at < bytes_.size();) {
      const uint32_t len = get32(bytes_, at);
      at += 4;
      if (len == 0xffffffffu) {
        text.addNull();
        continue;
      }
      text.add(std::string_view(bytes_).substr(at, len));
      at += len;
    }
    out.bytes = text.take();
  } else {
    set32(bytes_, kFlagsAt, hasNull_ ? 1 : 0);
    set32(bytes_, kCountAt, static_cast<uint32_t>(n_));
    out.bytes = std::move(bytes_);
    out.binary = true;
    out.nul = nul_;
  }
  reset();
  return out;
}

template class ArrayBinary<int64_t>;
template class ArrayBinary<std::string_view>;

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
