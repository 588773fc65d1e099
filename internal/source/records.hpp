// What a read of an *arr application's database hands out: one plain
// record per source row, and the chunked source a read steps through. The
// records name the fields of the fixed layout; the readers of every
// backend and layout fill them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace orvel::source {

// A value of a row that did not convert and gave way to its column's
// default, the row itself kept (see takeDefault).
struct DefaultedValue {
  const char* column;  // the source column, e.g. "Year"
  const char* reason;  // "not an integer", "not a boolean"
};

struct SonarrSeries {
  int64_t ID = 0;
  int64_t TVDBID = 0;
  std::string Title;
  std::string SortTitle;
  int64_t Year = 0;
  std::string Status;
  bool Monitored = false;
  int64_t QualityProfileID = 0;
  std::string RootFolderPath;
  std::string Tags;
  std::string Overview;
  std::string Images;
  int64_t Runtime = 0;
  std::vector<DefaultedValue> Defaulted;  // the values of the row that took their default
};

struct EpisodeFile {
  int64_t ID = 0;
  int64_t SeriesID = 0;
  int64_t SeasonNumber = 0;
  std::string RelativePath;
  std::string Path;
  int64_t Size = 0;
  std::string Quality;
  std::string DateAdded;
  std::vector<DefaultedValue> Defaulted;  // the values of the row that took their default
};

struct RadarrMovie {
  int64_t ID = 0;
  int64_t TMDBID = 0;
  std::string Title;
  std::string SortTitle;
  int64_t Year = 0;
  std::string Status;
  bool Monitored = false;
  int64_t QualityProfileID = 0;
  std::string RootFolderPath;
  bool HasFile = false;
  int64_t MovieFileID = 0;
  std::string Overview;
  std::string Images;
  int64_t Runtime = 0;
  std::vector<DefaultedValue> Defaulted;  // the values of the row that took their default
};

struct MovieFile {
  int64_t ID = 0;
  int64_t MovieID = 0;
  std::string RelativePath;
  std::string Path;
  int64_t Size = 0;
  std::string Quality;
  std::string DateAdded;
  std::vector<DefaultedValue> Defaulted;  // the values of the row that took their default
};

struct LidarrArtist {
  int64_t ID = 0;
  std::string ForeignArtistID;
  std::string Name;
  std::string Status;
  bool Monitored = false;
  int64_t QualityProfileID = 0;
  std::string RootFolderPath;
  std::string Overview;
  std::string Images;
  std::vector<DefaultedValue> Defaulted;  // the values of the row that took their default
};

struct LidarrAlbum {
  int64_t ID = 0;
  int64_t ArtistID = 0;
  std::string ForeignAlbumID;
  std::string Title;
  int64_t Year = 0;
  bool Monitored = false;
  std::string AlbumType;
  std::vector<DefaultedValue> Defaulted;  // the values of the row that took their default
};

struct TrackFile {
  int64_t ID = 0;
  int64_t ArtistID = 0;
  int64_t AlbumID = 0;
  std::string RelativePath;
  std::string Path;
  int64_t Size = 0;
  std::string Quality;
  std::string DateAdded;
  std::vector<DefaultedValue> Defaulted;  // the values of the row that took their default
};

struct ReadarrBook {
  int64_t ID = 0;
  std::string ForeignBookID;
  std::string Title;
  int64_t AuthorID = 0;
  std::string AuthorName;
  bool Monitored = false;
  int64_t QualityProfileID = 0;
  std::string Overview;
  std::string Images;
  std::vector<DefaultedValue> Defaulted;  // the values of the row that took their default
};

struct BookFile {
  int64_t ID = 0;
  int64_t BookID = 0;
  std::string RelativePath;
  std::string Path;
  int64_t Size = 0;
  std::string Quality;
  std::string DateAdded;
  std::vector<DefaultedValue> Defaulted;  // the values of the row that took their default
};

struct ProwlarrIndexer {
  int64_t ID = 0;
  std::string Name;
  std::string Implementation;
  std::string Settings;
  bool Enable = true;
  int64_t Priority = 0;
  std::vector<DefaultedValue> Defaulted;  // the values of the row that took their default
};

struct ArrQualityProfile {
  int64_t ID = 0;
  std::string Name;
  std::string Items;
  int64_t Cutoff = 0;
  std::vector<DefaultedValue> Defaulted;  // the values of the row that took their default
};

struct ArrRootFolder {
  int64_t ID = 0;
  std::string Path;
};

struct ArrTag {
  int64_t ID = 0;
  std::string Label;
};

struct ArrBlocklistEntry {
  int64_t ID = 0;
  std::string Title;
  std::string Quality;
  std::string SourceTitle;
  std::string Date;
  std::string TorrentHash;
  int64_t Size = 0;
  std::string Protocol;
  std::string Message;
  std::vector<DefaultedValue> Defaulted;  // the values of the row that took their default
};

// The columns that keep their row when a stored value does not convert:
// those the statements give a default for NULL, other than the ones that
// say which row it is or where it belongs (a number, say, where a year is
// kept). When `field` (the address of one of r's fields) is such a
// column's, the field is set to the column's default and the column is
// named with why; no value for a column whose value must convert, the row
// then left out.
std::optional<DefaultedValue> takeDefault(SonarrSeries& r, const void* field);
std::optional<DefaultedValue> takeDefault(EpisodeFile& r, const void* field);
std::optional<DefaultedValue> takeDefault(RadarrMovie& r, const void* field);
std::optional<DefaultedValue> takeDefault(MovieFile& r, const void* field);
std::optional<DefaultedValue> takeDefault(LidarrArtist& r, const void* field);
std::optional<DefaultedValue> takeDefault(LidarrAlbum& r, const void* field);
std::optional<DefaultedValue> takeDefault(TrackFile& r, const void* field);
std::optional<DefaultedValue> takeDefault(ReadarrBook& r, const void* field);
std::optional<DefaultedValue> takeDefault(BookFile& r, const void* field);
std::optional<DefaultedValue> takeDefault(ProwlarrIndexer& r, const void* field);
std::optional<DefaultedValue> takeDefault(ArrQualityProfile& r, const void* field);
std::optional<DefaultedValue> takeDefault(ArrBlocklistEntry& r, const void* field);

namespace rows {

// What a chunked read steps through: one prepared statement whose rows
// become records (rows.hpp).
template <class Record>
class Source {
 public:
  struct Counted {
    size_t records = 0;
    int64_t dropped = 0;  // rows with a column that does not convert, or too large
    int64_t tooLarge = 0;  // of those, rows with a value over kMaxValueBytes
  };
  // Called between rows of a count now and then (every kRowsBetween rows);
  // its error ends the count with that error.
  using Between = std::function<Status()>;
  static constexpr size_t kRowsBetween = 128;
  virtual ~Source() = default;
  // Steps through every row without keeping any, then goes back before the
  // first.
  virtual Result<Counted> count(const Between& between = {}) = 0;
  // Reads up to n records into out from out[used] on, used counting them:
  // a record already there is read over, every field of it set and its
  // storage kept, so that a buffer read again and again allocates nothing
  // per row; out grows when it holds no more, and may be left holding
  // records past used that are none of the read's. Counts the rows left out
  // in dropped; false once the statement has yielded its last row.
  virtual Result<bool> readOver(std::vector<Record>& out, size_t& used, size_t n, int64_t& dropped) = 0;
  // Appends up to n records to out, as readOver does.
  Result<bool> read(std::vector<Record>& out, size_t n, int64_t& dropped) {
    size_t used = out.size();
    auto more = readOver(out, used, n, dropped);
    out.resize(used);
    return more;
  }
};

// A read operation's prepared source, or why it could not be prepared.
template <class Record>
using Opened = Result<std::unique_ptr<Source<Record>>>;

}  // namespace rows

}  // namespace orvel::source
