// Why source rows were not imported: one count per source, source table and
// reason. With the rows imported,
// the counts of one source table add up to the rows read from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::migrate {

// The reasons. Each record that is read and not imported has exactly one.
namespace why {
inline constexpr const char* kInTarget = "already in the target";
// A file whose parent is in the target but was not inserted by the
// instance being imported (an anime instance adopts only its own rows).
inline constexpr const char* kOtherInstance = "media of another instance";
// A book file whose book the target held before this instance stored it.
inline constexpr const char* kBookInTarget = "book already in the target";
inline constexpr const char* kFailed = "failed to import";  // an ERROR line names the record
inline constexpr const char* kNoIDOrTitle = "no id or title";
inline constexpr const char* kNoTitle = "no title";
inline constexpr const char* kDisabled = "disabled";
inline constexpr const char* kNoURL = "no url";
inline constexpr const char* kNoAllowedQualities = "no allowed qualities";
inline constexpr const char* kNoPath = "no path";
inline constexpr const char* kNoLabel = "no label";
// The reader leaves out a row with a column it cannot convert that names
// the row or says where it belongs (a NULL id, a text where a series id is
// required); other columns take their default (source::takeDefault).
inline constexpr const char* kUnreadable = "unreadable value";
// A value larger than the reader loads (see rows::kMaxValueBytes).
inline constexpr const char* kTooLarge = "value too large";
}  // namespace why

// Why a value of a row that was kept was replaced by its column's default.
// The reader's own ("not an integer", "not a boolean") come with the
// values it replaced (source::DefaultedValue).
namespace replaced {
inline constexpr const char* kInvalidJSON = "invalid json";
// A tag list that is JSON but not an array of tag ids.
inline constexpr const char* kNotATagList = "not a tag list";
}  // namespace replaced

struct LeftOutCount {
  std::string source;  // the option's name without the dash, e.g. "sonarr-anime"
  std::string kind;    // the source table, e.g. "EpisodeFiles"
  std::string reason;
  int64_t count = 0;
};

// Values of rows that were imported, replaced by their column's default.
struct ReplacedCount {
  std::string source;
  std::string kind;
  std::string column;  // e.g. "Year"
  std::string reason;
  int64_t count = 0;
};

class LeftOut {
 public:
  // The tables of a source keep the order they first came up in; the
  // reasons of a table are in alphabetical order, which does not depend on
  // how the rows were grouped into statements.
  void add(std::string_view source, std::string_view kind, std::string_view reason, int64_t n = 1) {
    size_t at = counts_.size();
    bool sameTable = false;
    for (size_t i = 0; i < counts_.size(); ++i) {
      LeftOutCount& c = counts_[i];
      if (c.source != source || c.kind != kind) {
        if (sameTable) break;
        continue;
      }
      if (c.reason == reason) {
        c.count += n;
        return;
      }
      sameTable = true;
      at = i + 1;
      if (reason < c.reason) {
        at = i;
        break;
      }
    }
    counts_.insert(counts_.begin() + static_cast<std::ptrdiff_t>(at),
                   {std::string(source), std::string(kind), std::string(reason), n});
  }
  const std::vector<LeftOutCount>& counts() const { return counts_; }

  // One count per source, table, column and reason, in the order they
  // first came up.
  void replace(std::string_view source, std::string_view kind, std::string_view column, std::string_view reason,
               int64_t n = 1) {
    for (ReplacedCount& c : replaced_) {
      if (c.source == source && c.kind == kind && c.column == column && c.reason == reason) {
        c.count += n;
        return;
      }
    }
    replaced_.push_back({std::string(source), std::string(kind), std::string(column), std::string(reason), n});
  }
  const std::vector<ReplacedCount>& replaced() const { return replaced_; }

 private:
  std::vector<LeftOutCount> counts_;
  std::vector<ReplacedCount> replaced_;
};

}  // namespace orvel::migrate
