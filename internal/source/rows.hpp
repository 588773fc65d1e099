// Row reading for the source reader: one statement stepped through, each
// result row turned into a record through a list of field converters (one
// per column, in column order), either run to its end at once or handed
// out in chunks (ArrReader::Rows). Shared by the fixed statements and by the
// statements built for the layouts the applications themselves write.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "source/backend.hpp"
#include "source/records.hpp"
#include "util/error.hpp"

namespace orvel::source::rows {

// Column conversions, the same for every backend; false when the value
// does not convert (NULL included).
bool convertInteger(const Value& v, int64_t& out);
bool convertText(const Value& v, std::string& out);
bool convertBoolean(const Value& v, bool& out);

// The largest text or blob value a row may hold: a row with a larger one is
// left out. SQLite never loads such a value (backend_sqlite.cpp); from
// PostgreSQL it arrives with its row and is dropped before it is copied.
inline constexpr int kMaxValueBytes = 64 << 20;

// The field that one result column fills, by its type. An optional text
// takes any value, NULL as none.
template <class Record>
using Field = std::variant<int64_t Record::*, std::string Record::*, bool Record::*,
                           std::optional<std::string> Record::*>;

// Whether convertText would take the value: anything but NULL.
inline bool convertsToText(const Value& v) { return v.kind != Value::Kind::Null; }

template <class Record>
bool convertColumn(const Value& value, const Field<Record>& field, Record& record) {
  return std::visit(
      [&](auto member) -> bool {
        auto& target = record.*member;
        using T = std::remove_reference_t<decltype(target)>;
        if constexpr (std::is_same_v<T, int64_t>) {
          return convertInteger(value, target);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return convertText(value, target);
        } else if constexpr (std::is_same_v<T, bool>) {
          return convertBoolean(value, target);
        } else {
          if (value.kind == Value::Kind::Null) {
            target.reset();
            return true;
          }
          if (!target) target.emplace();
          return convertText(value, *target);
        }
      },
      field);
}

// Whether convertColumn would convert the value into the field, without
// copying a text.
template <class Record>
bool convertsColumn(const Value& value, const Field<Record>& field) {
  return std::visit(
      [&](auto member) -> bool {
        using T = std::remove_reference_t<decltype(std::declval<Record&>().*member)>;
        if constexpr (std::is_same_v<T, int64_t>) {
          int64_t out = 0;
          return convertInteger(value, out);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return convertsToText(value);
        } else if constexpr (std::is_same_v<T, bool>) {
          bool out = false;
          return convertBoolean(value, out);
        } else {
          return true;
        }
      },
      field);
}

// How many rows the latest readAll on this thread left out because a column
// did not convert.
inline thread_local int64_t lastDropped = 0;
// Of those, how many held a value larger than kMaxValueBytes.
inline thread_local int64_t lastTooLarge = 0;

// One prepared statement stepped row by row, each row turned into a Row
// through its fields; a statement that cannot be prepared, or a step that
// fails at any row, fails with context in front of the engine's error.
template <class Row>
class Cursor {
 public:
  enum class Step { Converted, Dropped, TooLarge, Done };

  static Result<Cursor> prepare(Backend* db, std::string_view context, const std::string& sql,
                                std::vector<Field<Row>> fields) {
    if (db == nullptr) return failWrap(context, Error("the reader is closed"));
    auto rows = db->query(sql);
    if (!rows) return failWrap(context, rows.error());
    if ((*rows)->columns() != static_cast<int>(fields.size())) {
      return failWrap(context, Error("statement yields " + std::to_string((*rows)->columns()) + " columns, " +
                                     std::to_string(fields.size()) + " expected"));
    }
    return Cursor(std::string(context), std::move(*rows), std::move(fields));
  }

  // The next row into row: Converted, Dropped when one of its columns does
  // not convert (row is then left in an unspecified state), or Done. A
  // column whose value may give way to its default (takeDefault) takes it,
  // named in the row's Defaulted, and the row is converted.
  Result<Step> step(Row& row) { return advance<true>(row); }

  // The next row's outcome as step gives it, without the row: no text is
  // copied (scratch takes only the defaults a column gives way to).
  Result<Step> skip(Row& scratch) { return advance<false>(scratch); }

  // Back before the first row, to be stepped through again.
  Status rewind() {
    if (auto again = rows_->rewind(); !again) return failWrap(context_, again.error());
    return {};
  }

 private:
  Cursor(std::string context, std::unique_ptr<RowCursor> rows, std::vector<Field<Row>> fields)
      : context_(std::move(context)), rows_(std::move(rows)), fields_(std::move(fields)), values_(fields_.size()) {}

  // step, or with kConvert false skip: each column's value is taken once.
  template <bool kConvert>
  Result<Step> advance(Row& row) {
    auto more = rows_->next();
    if (!more) return failWrap(context_, more.error());
    if (!*more) return Step::Done;
    if (rows_->tooLarge()) return Step::TooLarge;
    for (size_t c = 0; c < fields_.size(); ++c) {
      const Value& v = values_[c] = rows_->at(static_cast<int>(c));
      if ((v.kind == Value::Kind::Text || v.kind == Value::Kind::Blob) && v.text.size() > size_t{kMaxValueBytes})
        return Step::TooLarge;
    }
    constexpr bool kDefaults = requires { takeDefault(row, nullptr); };
    if constexpr (kDefaults && kConvert) row.Defaulted.clear();
    for (size_t c = 0; c < fields_.size(); ++c) {
      const Field<Row>& field = fields_[c];
      if constexpr (kConvert) {
        if (convertColumn(values_[c], field, row)) continue;
      } else {
        if (convertsColumn(values_[c], field)) continue;
      }
      if constexpr (kDefaults) {
        const void* at = std::visit([&](auto member) -> const void* { return &(row.*member); }, field);
        if (auto taken = takeDefault(row, at)) {
          if constexpr (kConvert) row.Defaulted.push_back(*taken);
          continue;
        }
      }
      return Step::Dropped;
    }
    return Step::Converted;
  }

  std::string context_;
  std::unique_ptr<RowCursor> rows_;
  std::vector<Field<Row>> fields_;
  std::vector<Value> values_;  // the current row's, while it is converted
};

// A read operation over one statement for ArrReader::Rows: rows of type Row
// turned into the operation's records by finish (the record itself when
// none is given). The fields set every member of Row: a record is read
// over in place (Source::readOver). A Row that is the Record is stepped
// into the record itself and finish, if any, changes it there; any other
// Row is stepped into a row kept for the next one, and finish sets the
// record from it.
template <class Row, class Record = Row>
class StatementSource final : public Source<Record> {
 public:
  static constexpr bool kInPlace = std::is_same_v<Row, Record>;
  using Finish = std::conditional_t<kInPlace, std::function<void(Record&)>, std::function<void(const Row&, Record&)>>;
  using Counted = typename Source<Record>::Counted;

  static Result<std::unique_ptr<Source<Record>>> prepare(Backend* db, std::string_view context, const std::string& sql,
                                                         std::vector<Field<Row>> fields, Finish finish = {}) {
    auto cursor = Cursor<Row>::prepare(db, context, sql, std::move(fields));
    if (!cursor) return std::unexpected(cursor.error());
    return std::unique_ptr<Source<Record>>(new StatementSource(std::move(*cursor), std::move(finish)));
  }

  Result<Counted> count(const typename Source<Record>::Between& between) override {
    Counted counted;
    Row scratch{};
    for (size_t row = 1;; ++row) {
      if (between && row % Source<Record>::kRowsBetween == 0) {
        if (auto go = between(); !go) {
          (void)cursor_.rewind();
          return std::unexpected(go.error());
        }
      }
      auto step = cursor_.skip(scratch);
      if (!step) {
        (void)cursor_.rewind();
        return std::unexpected(step.error());
      }
      if (*step == Cursor<Row>::Step::Done) break;
      if (*step == Cursor<Row>::Step::Converted) ++counted.records;
      else ++counted.dropped;
      if (*step == Cursor<Row>::Step::TooLarge) ++counted.tooLarge;
    }
    if (auto again = cursor_.rewind(); !again) return std::unexpected(again.error());
    return counted;
  }

  Result<bool> readOver(std::vector<Record>& out, size_t& used, size_t n, int64_t& dropped) override {
    for (size_t got = 0; got < n;) {
      if (used == out.size()) out.emplace_back();
      Record& record = out[used];
      Row* row = nullptr;
      if constexpr (kInPlace) row = &record;
      else row = &row_;
      auto step = cursor_.step(*row);
      if (!step) return std::unexpected(step.error());
      if (*step == Cursor<Row>::Step::Done) return false;
      if (*step == Cursor<Row>::Step::Dropped || *step == Cursor<Row>::Step::TooLarge) {
        ++dropped;
        continue;
      }
      if constexpr (kInPlace) {
        if (finish_) finish_(record);
      } else {
        finish_(row_, record);
      }
      ++used;
      ++got;
    }
    return true;
  }

 private:
  StatementSource(Cursor<Row> cursor, Finish finish) : cursor_(std::move(cursor)), finish_(std::move(finish)) {}

  Cursor<Row> cursor_;
  Finish finish_;
  Row row_{};  // the row a record is set from, when Row is not the Record
};

// Runs sql and returns every row whose columns all convert into fields, in
// the order the engine yields them, and counts the others in lastDropped.
template <class Record>
Result<std::vector<Record>> readAll(Backend* db, std::string_view context, const std::string& sql,
                                    std::initializer_list<Field<Record>> fields) {
  lastDropped = 0;
  lastTooLarge = 0;
  auto cursor = Cursor<Record>::prepare(db, context, sql, std::vector<Field<Record>>(fields));
  if (!cursor) return std::unexpected(cursor.error());
  std::vector<Record> records;
  for (;;) {
    Record record{};
    auto step = cursor->step(record);
    if (!step) return std::unexpected(step.error());
    if (*step == Cursor<Record>::Step::Done) break;
    if (*step == Cursor<Record>::Step::Converted) records.push_back(std::move(record));
    else ++lastDropped;
    if (*step == Cursor<Record>::Step::TooLarge) ++lastTooLarge;
  }
  return records;
}

}  // namespace orvel::source::rows
