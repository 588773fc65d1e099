// Statement parameters, fixed statements and the owners of query results.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

struct pg_result;

namespace orvel::db {

struct ArrayValue;

// One statement parameter, sent as text (or, an array made by ArrayBinary,
// in the server's binary form); a null pointer is SQL NULL.
// Texts are referenced, not copied: the string must outlive the call.
class Param {
 public:
  Param(std::nullopt_t) {}
  Param(std::nullptr_t) {}
  Param(const std::string& s) : ptr_(s.c_str()), len_(s.size()) {}
  Param(const char* s) : ptr_(s), len_(s ? std::strlen(s) : 0) {}
  Param(bool b) : ptr_(b ? "true" : "false"), len_(b ? 4 : 5) {}
  Param(int v) : Param(static_cast<int64_t>(v)) {}
  Param(int64_t v);
  Param(std::optional<int64_t> v) : Param(std::nullopt) {
    if (v) *this = Param(*v);
  }
  Param(const std::optional<std::string>& s) {
    if (s) *this = Param(*s);
  }
  Param(const ArrayValue& a);
  Param(const Param& o) { *this = o; }
  Param& operator=(const Param& o);

  const char* value() const { return ptr_; }
  size_t size() const { return len_; }
  bool isNull() const { return ptr_ == nullptr; }
  // Whether the value is in the server's binary form.
  bool binary() const { return binary_; }
  // A text holding a NUL byte cannot travel as a text parameter, nor as a
  // text element of a binary array.
  bool hasNul() const { return binary_ ? nul_ : ptr_ && std::memchr(ptr_, '\0', len_) != nullptr; }

 private:
  const char* ptr_ = nullptr;
  size_t len_ = 0;
  bool binary_ = false;
  bool nul_ = false;
  char buf_[24] = {};
};

// The parameters of one statement, in order: a braced list written at the
// call, or a list gathered at run time. Like Param, it refers to them:
// they must outlive the call.
class Params {
 public:
  Params() = default;
  Params(std::initializer_list<Param> list) : list_(list) {}
  Params(const std::vector<Param>& list) : data_(list.data()), size_(list.size()) {}

  const Param* begin() const { return data_ ? data_ : list_.begin(); }
  const Param* end() const { return begin() + size(); }
  size_t size() const { return data_ ? size_ : list_.size(); }

 private:
  std::initializer_list<Param> list_;
  const Param* data_ = nullptr;
  size_t size_ = 0;
};

// The text form of a one-dimensional array parameter, e.g. {1,2} or
// {"a","b \"c\""}, for statements that take many rows at once
// ($1::bigint[], unnest). Elements are added in order.
class ArrayText {
 public:
  void add(std::string_view text);
  void add(int64_t v);
  void addNull();
  // The finished literal; the builder is empty afterwards.
  std::string take();
  size_t size() const { return n_; }

 private:
  void separate();
  std::string text_ = "{";
  size_t n_ = 0;
};

// A finished array parameter: its bytes, in the server's binary form or as
// the text literal ArrayText makes.
struct ArrayValue {
  std::string bytes;
  bool binary = false;
  // Whether a text element holds a NUL byte (binary form only).
  bool nul = false;
};

// A one-dimensional array parameter in the server's binary form, for the
// statements that take many rows at once: neither side quotes or parses the
// elements. Its elements are bigints (T = int64_t) or texts (T =
// std::string_view), and the statement's cast of the parameter must name
// that type exactly ($1::bigint[], $1::text[]): the server refuses an array
// of any other. Elements are added in order.
//
// A text the server cannot read in the client's encoding fails the
// statement as it would in the text literal, with the same message, save
// where the bytes the message shows could differ from those of the
// literal: so an array with a text that holds a byte above 0x7f with the
// text's end, a quote or a backslash within the three bytes after it goes
// as the text literal ArrayText makes instead.
template <class T>
class ArrayBinary {
 public:
  ArrayBinary();
  void add(T v);
  void addNull();
  // The finished parameter; the builder is empty afterwards.
  ArrayValue take();
  size_t size() const { return n_; }

 private:
  void reset();
  std::string bytes_;
  size_t n_ = 0;
  bool nul_ = false;
  bool hasNull_ = false;
  bool asText_ = false;
};

using BigintArray = ArrayBinary<int64_t>;
using TextArray = ArrayBinary<std::string_view>;

// A fixed statement, prepared once on each connection that runs it.
struct Statement {
  const char* name;
  const char* sql;
};

// The owner of one result; "rows" of a single-row query.
class PgResult {
 public:
  explicit PgResult(pg_result* r) : r_(r) {}
  PgResult(PgResult&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  PgResult& operator=(PgResult&& o) noexcept;
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;
  ~PgResult();
  pg_result* get() const { return r_; }

 private:
  pg_result* r_;
};

// The first row of a query result.
class Row {
 public:
  explicit Row(PgResult r) : r_(std::move(r)) {}
  bool isNull(int col) const;
  std::string_view text(int col) const;
  Result<int64_t> int64(int col) const;
  Result<bool> boolean(int col) const;

 private:
  PgResult r_;
};

// Every row of a query result.
class Rows {
 public:
  explicit Rows(PgResult r) : r_(std::move(r)) {}
  size_t rows() const;
  bool isNull(size_t row, int col) const;
  std::string_view text(size_t row, int col) const;
  Result<int64_t> int64(size_t row, int col) const;

 private:
  PgResult r_;
};

}  // namespace orvel::db
