// The columns of each record whose stored value, when it does not convert,
// gives way to the column's default: the columns the statements give a
// default for NULL, other than those that say which row it is or where it
// belongs (the parent ids ArtistId, AlbumId, BookId and AuthorId).
#include <initializer_list>

#include "source/records.hpp"

namespace orvel::source {
namespace {

constexpr const char* kNotAnInteger = "not an integer";
constexpr const char* kNotABoolean = "not a boolean";

// Ties the address of one int64_t field to its column name and fallback. The pointer reaches into
// the caller's record, so an entry is good only for the call that builds it; value stays 0 unless
// an entry says otherwise.
struct IntegerDefault {
  int64_t* field;
  const char* column;
  int64_t value = 0;
};

struct BooleanDefault {
  bool* field;
  const char* column;
  bool value = false;
};

// Finds the column by comparing addresses, not names: given &r.Year it sets Year to 0 and returns
// {"Year", "not an integer"}. Without a match nothing is written, and nullopt makes
// Cursor::advance drop the row. The result holds bare pointers, which last because the column
// names and reasons are string literals.
std::optional<DefaultedValue> take(const void* at, std::initializer_list<IntegerDefault> integers,
                                   std::initializer_list<BooleanDefault> booleans = {}) {
  for (const IntegerDefault& d : integers) {
    if (d.field != at) continue;
    *d.field = d.value;
    return DefaultedValue{d.column, kNotAnInteger};
  }
  for (const BooleanDefault& d : booleans) {
    if (d.field != at) continue;
    *d.field = d.value;
    return DefaultedValue{d.column, kNotABoolean};
  }
  return std::nullopt;
}

}  // namespace

// TVDBID and Monitored are not listed, so a value there that does not convert costs the whole row.
std::optional<DefaultedValue> takeDefault(SonarrSeries& r, const void* at) {
  return take(at, {{&r.Year, "Year"}, {&r.QualityProfileID, "QualityProfileId"}, {&r.Runtime, "Runtime"}});
}

std::optional<DefaultedValue> takeDefault(EpisodeFile& r, const void* at) { return take(at, {{&r.Size, "Size"}}); }

// HasFile and MovieFileID give way separately: a MovieFileID defaulted to 0 can stand beside a
// HasFile that is true.
std::optional<DefaultedValue> takeDefault(RadarrMovie& r, const void* at) {
  return take(at,
              {{&r.Year, "Year"},
               {&r.QualityProfileID, "QualityProfileId"},
               {&r.MovieFileID, "MovieFileId"},
               {&r.Runtime, "Runtime"}},
              {{&r.HasFile, "HasFile", false}});
}

std::optional<DefaultedValue> takeDefault(MovieFile& r, const void* at) { return take(at, {{&r.Size, "Size"}}); }

std::optional<DefaultedValue> takeDefault(LidarrArtist& r, const void* at) {
  return take(at, {{&r.QualityProfileID, "QualityProfileId"}});
}

std::optional<DefaultedValue> takeDefault(LidarrAlbum& r, const void* at) {
  return take(at, {{&r.Year, "Year"}});
}

std::optional<DefaultedValue> takeDefault(TrackFile& r, const void* at) {
  return take(at, {{&r.Size, "Size"}});
}

std::optional<DefaultedValue> takeDefault(ReadarrBook& r, const void* at) {
  return take(at, {{&r.QualityProfileID, "QualityProfileId"}});
}

std::optional<DefaultedValue> takeDefault(BookFile& r, const void* at) {
  return take(at, {{&r.Size, "Size"}});
}

// Enable falls back to true, so the entry has to override BooleanDefault's false.
std::optional<DefaultedValue> takeDefault(ProwlarrIndexer& r, const void* at) {
  return take(at, {{&r.Priority, "Priority"}}, {{&r.Enable, "Enable", true}});
}

std::optional<DefaultedValue> takeDefault(ArrQualityProfile& r, const void* at) {
  return take(at, {{&r.Cutoff, "Cutoff"}});
}

std::optional<DefaultedValue> takeDefault(ArrBlocklistEntry& r, const void* at) {
  return take(at, {{&r.Size, "Size"}});
}

}  // namespace orvel::source
