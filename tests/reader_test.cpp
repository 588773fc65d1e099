#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "source/reader.hpp"
#include "migrate_support.hpp"
#include "real_fixtures.hpp"
#include "sqlite_fixture.hpp"

using orvel::source::ArrReader;
using testsqlite::SqliteFixture;
using testsqlite::snapshot;

namespace {

using namespace orvel::migrate;
using namespace orvel::source;
using testmig::show;

using Shown = orvel::Result<std::vector<std::string>>;

// Runs one read operation and returns its records as text.
template <auto Op>
Shown readShown(ArrReader& reader) {
  auto got = (reader.*Op)();
  if (!got) return std::unexpected(got.error());
  std::vector<std::string> rows;
  for (const auto& r : *got) rows.push_back(show(r));
  return rows;
}

// Every read operation with its failure message.
struct Operation {
  const char* message;
  Shown (*read)(ArrReader&);
};
const Operation kOperations[] = {
    {"query sonarr series", readShown<&ArrReader::ReadSonarrSeries>},
    {"query episode files", readShown<&ArrReader::ReadEpisodeFiles>},
    {"query radarr movies", readShown<&ArrReader::ReadRadarrMovies>},
    {"query movie files", readShown<&ArrReader::ReadMovieFiles>},
    {"query lidarr artists", readShown<&ArrReader::ReadLidarrArtists>},
    {"query lidarr albums", readShown<&ArrReader::ReadLidarrAlbums>},
    {"query track files", readShown<&ArrReader::ReadTrackFiles>},
    {"query readarr books", readShown<&ArrReader::ReadReadarrBooks>},
    {"query book files", readShown<&ArrReader::ReadBookFiles>},
    {"query prowlarr indexers", readShown<&ArrReader::ReadProwlarrIndexers>},
    {"query quality profiles", readShown<&ArrReader::ReadQualityProfiles>},
    {"query root folders", readShown<&ArrReader::ReadRootFolders>},
    {"query tags", readShown<&ArrReader::ReadTags>},
    {"query blocklist", readShown<&ArrReader::ReadBlocklist>},
    {"query movie tags", readShown<&ArrReader::ReadMovieTags>},
};

// The table each operation reads first.
const char* const kFirstTable[] = {"Series", "EpisodeFiles", "Movies", "MovieFiles", "Artists",
                                   "Albums", "TrackFiles", "Books", "BookFiles", "Indexers",
                                   "QualityProfiles", "RootFolders", "Tags", "Blocklist", "Movies"};

std::vector<std::string> tagLabels(ArrReader& reader) {
  auto tags = reader.ReadTags();
  if (!tags) {
    ADD_FAILURE() << tags.error().message;
    return {};
  }
  std::vector<std::string> labels;
  for (const auto& t : *tags) labels.push_back(t.Label);
  return labels;
}

// The second connection of a test: the application that owns the file.
class Writer {
 public:
  explicit Writer(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "open writer " << path << ": " << sqlite3_errmsg(db_);
    }
  }
  ~Writer() { sqlite3_close(db_); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      ADD_FAILURE() << "writer: " << (err ? err : sqlite3_errmsg(db_));
    }
    sqlite3_free(err);
  }

 private:
  sqlite3* db_ = nullptr;
};

constexpr const char* kTagsSQL =
    "CREATE TABLE Tags(Id INTEGER PRIMARY KEY, Label TEXT);"
    "INSERT INTO Tags VALUES (1, 'first'), (2, 'second');";

}  // namespace

// ---- Defaults for NULL and rows left out, per operation ------------------------

struct DefaultsCase {
  const char* name;
  std::size_t op;  // index into kOperations
  std::string sql;
  std::vector<std::string> want;
};

TEST(ReaderRows, NullDefaultsAndDroppedRowsPerOperation) {
  const DefaultsCase cases[] = {
      {"series", 0,
       "CREATE TABLE Series(Id, TvdbId, Title, SortTitle, Year, Status, Monitored, QualityProfileId,"
       " RootFolderPath, Tags, Overview, Images, Runtime);"
       "INSERT INTO Series VALUES (1, 101, 'Show', 'show sort', 2020, 'continuing', 1, 3, '/tv', '[1,2]',"
       " 'about', '[{\"coverType\":\"poster\"}]', 45);"
       "INSERT INTO Series(Id, TvdbId, Title, Monitored) VALUES (2, 102, 'Bare', 0);"
       "INSERT INTO Series(Id, TvdbId, Title, Monitored) VALUES (NULL, 103, 'no id', 1), (4, NULL, 'no tvdb', 1),"
       " (5, 105, NULL, 1), (6, 106, 'no monitored', NULL), (7, 107, 'monitored 2', 2);",
       {"1|101|Show|show sort|2020|continuing|true|3|/tv|[1,2]|about|[{\"coverType\":\"poster\"}]|45",
        "2|102|Bare|Bare|0||false|0||[]||[]|0"}},
      {"episode files", 1,
       "CREATE TABLE EpisodeFiles(Id, SeriesId, SeasonNumber, RelativePath, Path, Size, Quality, DateAdded);"
       "INSERT INTO EpisodeFiles VALUES (1, 10, 2, 'S02E01.mkv', '/tv/Show/S02E01.mkv', 1234,"
       " '{\"quality\":7}', '2024-03-05 18:22:41Z');"
       "INSERT INTO EpisodeFiles(Id, SeriesId, SeasonNumber) VALUES (2, 10, 0), (NULL, 10, 1), (4, NULL, 1),"
       " (5, 10, NULL);",
       {"1|10|2|S02E01.mkv|/tv/Show/S02E01.mkv|1234|{\"quality\":7}|2024-03-05 18:22:41Z", "2|10|0|||0|{}|"}},
      {"movies", 2,
       "CREATE TABLE Movies(Id, TmdbId, Title, SortTitle, Year, Status, Monitored, QualityProfileId,"
       " RootFolderPath, HasFile, MovieFileId, Overview, Images, Runtime, Tags);"
       "INSERT INTO Movies VALUES (1, 603, 'The Matrix', 'matrix', 1999, 'released', 1, 4, '/movies', 1, 9,"
       " 'about', '[\"img\"]', 136, '[5]');"
       "INSERT INTO Movies(Id, TmdbId, Title, Monitored) VALUES (2, 604, 'Bare', 0), (NULL, 605, 'no id', 1),"
       " (4, NULL, 'no tmdb', 1), (5, 606, NULL, 1), (6, 607, 'no monitored', NULL);",
       {"1|603|The Matrix|matrix|1999|released|true|4|/movies|true|9|about|[\"img\"]|136",
        "2|604|Bare|Bare|0||false|0||false|0||[]|0"}},
      {"movie files", 3,
       "CREATE TABLE MovieFiles(Id, MovieId, RelativePath, Path, Size, Quality, DateAdded);"
       "INSERT INTO MovieFiles VALUES (1, 20, 'm.mkv', '/movies/M/m.mkv', 99, '{\"q\":1}', '2024-01-01');"
       "INSERT INTO MovieFiles(Id, MovieId) VALUES (2, 21), (NULL, 22), (4, NULL);",
       {"1|20|m.mkv|/movies/M/m.mkv|99|{\"q\":1}|2024-01-01", "2|21|||0|{}|"}},
      {"artists", 4,
       "CREATE TABLE Artists(Id, ForeignArtistId, Name, Status, Monitored, QualityProfileId, RootFolderPath,"
       " Overview, Images);"
       "INSERT INTO Artists VALUES (1, 'mbid-1', 'Band', 'active', 1, 2, '/music', 'about', '[]x');"
       "INSERT INTO Artists(Id, Name, Monitored) VALUES (2, 'Bare', 0), (NULL, 'no id', 1), (4, NULL, 1),"
       " (5, 'no monitored', NULL);",
       {"1|mbid-1|Band|active|true|2|/music|about|[]x", "2||Bare||false|0|||[]"}},
      {"albums", 5,
       "CREATE TABLE Albums(Id, ArtistId, ForeignAlbumId, Title, Year, Monitored, AlbumType);"
       "INSERT INTO Albums VALUES (1, 7, 'mbid-a', 'Record', 1977, 1, 'Album');"
       "INSERT INTO Albums(Id, Title, Monitored) VALUES (2, 'Bare', 0), (NULL, 'no id', 1), (4, NULL, 1),"
       " (5, 'no monitored', NULL);",
       {"1|7|mbid-a|Record|1977|true|Album", "2|0||Bare|0|false|"}},
      {"track files", 6,
       "CREATE TABLE TrackFiles(Id, ArtistId, AlbumId, RelativePath, Path, Size, Quality, DateAdded);"
       "INSERT INTO TrackFiles VALUES (1, 7, 8, '01.flac', '/music/B/R/01.flac', 5, '{}x', 'yesterday');"
       "INSERT INTO TrackFiles(Id) VALUES (2), (NULL);",
       {"1|7|8|01.flac|/music/B/R/01.flac|5|{}x|yesterday", "2|0|0|||0|{}|"}},
      {"books", 7,
       "CREATE TABLE Authors(Id, Name);"
       "INSERT INTO Authors VALUES (5, 'Frank Herbert'), (6, NULL);"
       "CREATE TABLE Books(Id, ForeignBookId, Title, AuthorId, Monitored, QualityProfileId, Overview, Images);"
       "INSERT INTO Books VALUES (1, 'gr-1', 'Dune', 5, 1, 2, 'about', '[\"cover\"]');"
       "INSERT INTO Books(Id, Title, AuthorId, Monitored) VALUES (2, 'Bare', NULL, 0), (3, 'Orphan', 99, 1),"
       " (4, 'Nameless author', 6, 1), (NULL, 'no id', 5, 1), (6, NULL, 5, 1), (7, 'no monitored', 5, NULL);",
       {"1|gr-1|Dune|5|Frank Herbert|true|2|about|[\"cover\"]", "2||Bare|0||false|0||[]",
        "3||Orphan|99||true|0||[]", "4||Nameless author|6||true|0||[]"}},
      {"book files", 8,
       "CREATE TABLE BookFiles(Id, BookId, RelativePath, Path, Size, Quality, DateAdded);"
       "INSERT INTO BookFiles VALUES (1, 3, 'dune.epub', '/books/dune.epub', 77, '{\"q\":2}', 'today');"
       "INSERT INTO BookFiles(Id) VALUES (2), (NULL);",
       {"1|3|dune.epub|/books/dune.epub|77|{\"q\":2}|today", "2|0|||0|{}|"}},
      {"indexers", 9,
       "CREATE TABLE Indexers(Id, Name, Implementation, Settings, Enable, Priority);"
       "INSERT INTO Indexers VALUES (1, 'NZB', 'Newznab', '{\"url\":\"u\"}', 0, 25);"
       "INSERT INTO Indexers(Id, Name) VALUES (2, 'Bare'), (NULL, 'no id'), (4, NULL);",
       {"1|NZB|Newznab|{\"url\":\"u\"}|false|25", "2|Bare||{}|true|0"}},
      {"quality profiles", 10,
       "CREATE TABLE QualityProfiles(Id, Name, Items, Cutoff);"
       "INSERT INTO QualityProfiles VALUES (1, 'HD', '[{\"allowed\":true}]', 7);"
       "INSERT INTO QualityProfiles(Id, Name) VALUES (2, 'Bare'), (NULL, 'no id'), (4, NULL);",
       {"1|HD|[{\"allowed\":true}]|7", "2|Bare|[]|0"}},
      {"root folders", 11,
       "CREATE TABLE RootFolders(Id, Path);"
       "INSERT INTO RootFolders VALUES (1, '/tv'), (NULL, '/no-id'), (3, NULL), (4, '');",
       {"1|/tv", "4|"}},
      {"tags", 12,
       "CREATE TABLE Tags(Id, Label);"
       "INSERT INTO Tags VALUES (1, 'anime'), (NULL, 'no id'), (3, NULL), (4, '');",
       {"1|anime", "4|"}},
      {"blocklist", 13,
       "CREATE TABLE Blocklist(Id, SeriesTitle, SourceTitle, Quality, Date, TorrentHash, Size, Protocol, Message);"
       "INSERT INTO Blocklist VALUES (1, 'Show', 'Show.S01E01.720p', '{\"q\":1}', '2024-01-01', 'abc', 100,"
       " 'usenet', 'failed');"
       "INSERT INTO Blocklist(Id, SourceTitle) VALUES (2, 'Only.Source');"
       "INSERT INTO Blocklist(Id, Protocol) VALUES (3, 1), (4, 2), (5, NULL), (NULL, 1);",
       {"1|Show|{\"q\":1}|Show.S01E01.720p|2024-01-01|abc|100|usenet|failed",
        "2|Only.Source|{}|Only.Source|||0|torrent|", "3||{}||||0|1|", "4||{}||||0|2|",
        "5||{}||||0|torrent|"}},
      {"movie tags", 14,
       "CREATE TABLE Movies(Id, Tags);"
       "INSERT INTO Movies VALUES (1, '[1,2]'), (2, NULL), (NULL, '[3]'), (4, 5);",
       {"1|[1,2]", "2|[]", "4|5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SqliteFixture fx;
    const std::string path = fx.make("source.db", c.sql);
    const auto before = snapshot(path);
    const auto files = fx.list();
    {
      OPEN_READER(reader, path);
      const Operation& op = kOperations[c.op];
      auto got = op.read(reader);
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, c.want);
      // The same unchanged table read again gives the same list.
      auto again = op.read(reader);
      ASSERT_TRUE(again) << again.error().message;
      EXPECT_EQ(*again, *got);
      // Every other kind of read, most of them failing here, writes nothing either.
      for (const auto& other : kOperations) (void)other.read(reader);
      EXPECT_TRUE(reader.Close());
    }
    EXPECT_TRUE(snapshot(path) == before) << "the source file changed";
    EXPECT_EQ(fx.list(), files);
  }
}

// ---- Conversions ------------------------------------------------------------

TEST(ReaderConversion, IntegerFields) {
  SqliteFixture fx;
  // Columns without a declared type keep every value's storage class.
  const std::string path = fx.make("conv.db",
                                   "CREATE TABLE Tags(Id, Label);"
                                   "INSERT INTO Tags VALUES"
                                   " (7, 'integer'), ('8', 'text'), ('+9', 'plus sign'), ('-10', 'minus sign'),"
                                   " ('0011', 'leading zeros'), ('9223372036854775807', 'max'),"
                                   " ('-9223372036854775808', 'min'), (12.0, 'whole real'),"
                                   " (-9223372036854775808.0, 'min real'), (-0.0, 'negative zero real'),"
                                   " (' 13', 'leading blank'), ('14 ', 'trailing blank'), ('', 'empty text'),"
                                   " ('9223372036854775808', 'above max'), ('-9223372036854775809', 'below min'),"
                                   " (15.5, 'fraction'), (9223372036854775808.0, 'real above max'),"
                                   " (1e300, 'huge real'), (9e999, 'infinity'), (X'3136', 'blob'),"
                                   " ('0x11', 'hex'), ('1e3', 'exponent'), ('+-5', 'two signs'),"
                                   " ('-', 'sign only'), ('+', 'plus only'), ('1_000', 'underscore'),"
                                   " ('17' || char(0), 'NUL byte'), (NULL, 'null');");
  OPEN_READER(reader, path);
  auto tags = reader.ReadTags();
  ASSERT_TRUE(tags) << tags.error().message;
  std::vector<std::pair<std::string, int64_t>> got;
  for (const auto& t : *tags) got.emplace_back(t.Label, t.ID);
  const std::vector<std::pair<std::string, int64_t>> want = {
      {"integer", 7},
      {"text", 8},
      {"plus sign", 9},
      {"minus sign", -10},
      {"leading zeros", 11},
      {"max", std::numeric_limits<int64_t>::max()},
      {"min", std::numeric_limits<int64_t>::min()},
      {"whole real", 12},
      {"min real", std::numeric_limits<int64_t>::min()},
      {"negative zero real", 0},
  };
  EXPECT_EQ(got, want);
}

TEST(ReaderConversion, TextFields) {
  SqliteFixture fx;
  const std::string path = fx.make("conv.db",
                                   "CREATE TABLE Tags(Id INTEGER, Label);"
                                   "INSERT INTO Tags VALUES"
                                   " (1, 'plain'), (2, X'616263'), (3, 42), (4, -7), (5, 1.5), (6, 3.0),"
                                   " (7, 1e20), (8, 0.1), (9, 'a' || char(0) || 'b'), (10, X'00FF00'),"
                                   " (11, ''), (12, X''), (13, NULL), (14, 9e999), (15, 9223372036854775807),"
                                   " (16, 0.30000000000000004), (17, -2.5e-7), (18, 'caf\xC3\xA9');");
  OPEN_READER(reader, path);
  auto tags = reader.ReadTags();
  ASSERT_TRUE(tags) << tags.error().message;
  std::vector<std::pair<int64_t, std::string>> got;
  for (const auto& t : *tags) got.emplace_back(t.ID, t.Label);
  const std::vector<std::pair<int64_t, std::string>> want = {
      {1, "plain"},
      {2, "abc"},
      {3, "42"},
      {4, "-7"},
      {5, "1.5"},
      {6, "3.0"},
      {7, "1e+20"},
      {8, "0.1"},
      {9, std::string("a\0b", 3)},
      {10, std::string("\0\xFF\0", 3)},
      {11, ""},
      {12, ""},
      {14, "Inf"},
      {15, "9223372036854775807"},
      {16, "0.30000000000000004"},
      {17, "-2.5e-07"},
      {18, "caf\xC3\xA9"},
  };
  EXPECT_EQ(got, want);
}

TEST(ReaderConversion, BooleanFields) {
  SqliteFixture fx;
  const std::string path = fx.make("conv.db",
                                   "CREATE TABLE Albums(Id INTEGER, ArtistId, ForeignAlbumId, Title, Year,"
                                   " Monitored, AlbumType);"
                                   "INSERT INTO Albums(Id, Title, Monitored) VALUES"
                                   " (1, 'int 1', 1), (2, 'text 1', '1'), (3, 't', 't'), (4, 'T', 'T'),"
                                   " (5, 'TRUE', 'TRUE'), (6, 'true', 'true'), (7, 'True', 'True'),"
                                   " (8, 'int 0', 0), (9, 'text 0', '0'), (10, 'f', 'f'), (11, 'F', 'F'),"
                                   " (12, 'FALSE', 'FALSE'), (13, 'false', 'false'), (14, 'False', 'False'),"
                                   " (15, 'int 2', 2), (16, 'int -1', -1), (17, 'yes', 'yes'),"
                                   " (18, 'tRUE', 'tRUE'), (19, 'TRUE blank', 'TRUE '), (20, 'blank 1', ' 1'),"
                                   " (21, 'real 1', 1.0), (22, 'real 0', 0.0), (23, 'blob', X'31'),"
                                   " (24, 'null', NULL), (25, 'empty', ''), (26, '01', '01');");
  OPEN_READER(reader, path);
  auto albums = reader.ReadLidarrAlbums();
  ASSERT_TRUE(albums) << albums.error().message;
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& a : *albums) got.emplace_back(a.Title, a.Monitored);
  const std::vector<std::pair<std::string, bool>> want = {
      {"int 1", true},   {"text 1", true},  {"t", true},     {"T", true},      {"TRUE", true},
      {"true", true},    {"True", true},    {"int 0", false}, {"text 0", false}, {"f", false},
      {"F", false},      {"FALSE", false},  {"false", false}, {"False", false},
  };
  EXPECT_EQ(got, want);
}

// A value that does not convert in a column with a default (the columns
// the statements give one for NULL, but for those that name the row or its
// parent) takes that default and is named in the record; in any other
// column it still leaves the row out.
template <auto Op>
std::vector<std::string> defaultedShown(ArrReader& reader) {
  std::vector<std::string> rows;
  auto got = (reader.*Op)();
  if (!got) return {"failed: " + got.error().message};
  for (const auto& r : *got) {
    std::string row = show(r) + " <-";
    for (const DefaultedValue& d : r.Defaulted) row += std::string(" ") + d.column + " " + d.reason + ";";
    rows.push_back(row);
  }
  rows.push_back("dropped " + std::to_string(reader.droppedByLastRead()));
  return rows;
}

TEST(ReaderConversion, ValueThatDoesNotConvertTakesItsColumnsDefault) {
  struct Case {
    const char* name;
    std::string sql;
    std::vector<std::string> (*read)(ArrReader&);
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"series", "CREATE TABLE Series(Id, TvdbId, Title, SortTitle, Year, Status, Monitored, QualityProfileId,"
                 " RootFolderPath, Tags, Overview, Images, Runtime);"
                 "INSERT INTO Series(Id, TvdbId, Title, Year, Monitored, QualityProfileId, Runtime) VALUES"
                 " (1, 101, 'Words', 'nineteen', 1, 'hd', 1.5), (2, 102, 'Half', 1999.5, 0, 3, 45),"
                 " ('x', 103, 'Text id', 2000, 1, 3, 45), (4, 'x', 'Text tvdb', 2000, 1, 3, 45),"
                 " (5, 105, 'Monitored 2', 2000, 2, 3, 45);",
       defaultedShown<&ArrReader::ReadSonarrSeries>,
       {"1|101|Words|Words|0||true|0||[]||[]|0 <- Year not an integer; QualityProfileId not an integer; Runtime "
        "not an integer;",
        "2|102|Half|Half|0||false|3||[]||[]|45 <- Year not an integer;", "dropped 3"}},
      {"movies", "CREATE TABLE Movies(Id, TmdbId, Title, SortTitle, Year, Status, Monitored, QualityProfileId,"
                 " RootFolderPath, HasFile, MovieFileId, Overview, Images, Runtime);"
                 "INSERT INTO Movies(Id, TmdbId, Title, Monitored, HasFile, MovieFileId) VALUES"
                 " (1, 603, 'Maybe', 1, 'maybe', 'nine'), (2, 604, 'Monitored yes', 'yes', 1, 9);",
       defaultedShown<&ArrReader::ReadRadarrMovies>,
       {"1|603|Maybe|Maybe|0||true|0||false|0||[]|0 <- HasFile not a boolean; MovieFileId not an integer;",
        "dropped 1"}},
      {"episode files", "CREATE TABLE EpisodeFiles(Id, SeriesId, SeasonNumber, RelativePath, Path, Size, Quality,"
                        " DateAdded);"
                        "INSERT INTO EpisodeFiles(Id, SeriesId, SeasonNumber, Size) VALUES (1, 10, 1, 'big'),"
                        " (2, 'ten', 1, 5), (3, 10, 'one', 5);",
       defaultedShown<&ArrReader::ReadEpisodeFiles>, {"1|10|1|||0|{}| <- Size not an integer;", "dropped 2"}},
      {"track files", "CREATE TABLE TrackFiles(Id, ArtistId, AlbumId, RelativePath, Path, Size, Quality, DateAdded);"
                      "INSERT INTO TrackFiles(Id, ArtistId, AlbumId, Size) VALUES (1, 7, 8, 'big'), (2, 7, 'eight', 5),"
                      " (3, 'seven', 8, 5);",
       defaultedShown<&ArrReader::ReadTrackFiles>, {"1|7|8|||0|{}| <- Size not an integer;", "dropped 2"}},
      {"indexers", "CREATE TABLE Indexers(Id, Name, Implementation, Settings, Enable, Priority);"
                   "INSERT INTO Indexers VALUES (1, 'NZB', 'Newznab', '{}', 'yes', 'high');",
       defaultedShown<&ArrReader::ReadProwlarrIndexers>,
       {"1|NZB|Newznab|{}|true|0 <- Enable not a boolean; Priority not an integer;", "dropped 0"}},
      {"quality profiles", "CREATE TABLE QualityProfiles(Id, Name, Items, Cutoff);"
                           "INSERT INTO QualityProfiles VALUES (1, 'HD', '[]', 'best');",
       defaultedShown<&ArrReader::ReadQualityProfiles>, {"1|HD|[]|0 <- Cutoff not an integer;", "dropped 0"}},
      {"blocklist", "CREATE TABLE Blocklist(Id, SeriesTitle, SourceTitle, Quality, Date, TorrentHash, Size, Protocol,"
                    " Message);"
                    "INSERT INTO Blocklist(Id, SourceTitle, Size) VALUES (1, 'Show.S01E01', 'big');",
       defaultedShown<&ArrReader::ReadBlocklist>,
       {"1|Show.S01E01|{}|Show.S01E01|||0|torrent| <- Size not an integer;", "dropped 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SqliteFixture fx;
    OPEN_READER(reader, fx.make("source.db", c.sql));
    EXPECT_EQ(c.read(reader), c.want);
  }
}

// ---- Opening ----------------------------------------------------------------

TEST(ReaderOpen, MissingFileFailsAndCreatesNothing) {
  SqliteFixture fx;
  for (const std::string name : {"missing.db", "no-such-dir/missing.db"}) {
    const std::string path = fx.path(name);
    auto reader = ArrReader::NewArrReader(path);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().message, "ping sqlite " + path +
                                          ": unable to open database file: no such file; give the path of the "
                                          "application's database file");
    EXPECT_TRUE(fx.list().empty());
  }
  auto empty = ArrReader::NewArrReader("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "ping sqlite : unable to open database file");
}

TEST(ReaderOpen, PathWithNulByteCannotBeSetUp) {
  SqliteFixture fx;
  const std::string path = fx.make("a.db", kTagsSQL) + std::string("\0x", 2);
  auto reader = ArrReader::NewArrReader(path);
  ASSERT_FALSE(reader);
  EXPECT_TRUE(reader.error().message.starts_with("open sqlite ")) << reader.error().message;
}

TEST(ReaderOpen, NotADatabaseOpensAndEveryReadFails) {
  SqliteFixture fx;
  const std::string path = fx.writeFile("notes.db", std::string(8192, 'x'));
  const auto before = snapshot(path);
  {
    OPEN_READER(reader, path);
    for (const auto& op : kOperations) {
      auto got = op.read(reader);
      ASSERT_FALSE(got) << op.message;
      EXPECT_EQ(got.error().message, std::string(op.message) + ": file is not a database");
    }
  }
  EXPECT_TRUE(snapshot(path) == before);
  EXPECT_EQ(fx.list(), std::vector<std::string>{"notes.db"});
}

TEST(ReaderOpen, EmptyDatabaseEveryReadFailsOnMissingTable) {
  SqliteFixture fx;
  const std::string path = fx.make("empty.db", "");
  OPEN_READER(reader, path);
  for (std::size_t i = 0; i < std::size(kOperations); ++i) {
    auto got = kOperations[i].read(reader);
    ASSERT_FALSE(got) << kOperations[i].message;
    EXPECT_EQ(got.error().message, std::string(kOperations[i].message) + ": no such table: " + kFirstTable[i]);
  }
}

TEST(ReaderOpen, MissingColumnFailsTheWholeRead) {
  SqliteFixture fx;
  // The blocklist of a current Sonarr has no SeriesTitle column.
  const std::string path =
      fx.make("sonarr.db",
              "CREATE TABLE Blocklist(Id, SourceTitle, Quality, Date, TorrentHash, Size, Protocol, Message);"
              "INSERT INTO Blocklist(Id, SourceTitle) VALUES (1, 'Show.S01E01'), (2, 'Show.S01E02');"
              "CREATE TABLE Movies(Id, Title);");
  OPEN_READER(reader, path);
  auto blocklist = reader.ReadBlocklist();
  ASSERT_FALSE(blocklist);
  EXPECT_EQ(blocklist.error().message, "query blocklist: no such column: SeriesTitle");
  auto movieTags = reader.ReadMovieTags();
  ASSERT_FALSE(movieTags);
  EXPECT_EQ(movieTags.error().message, "query movie tags: no such column: Tags");
}

TEST(ReaderOpen, CloseReleasesOnceAndLaterReadsFail) {
  SqliteFixture fx;
  const std::string path = fx.make("a.db", kTagsSQL);
  OPEN_READER(reader, path);
  EXPECT_TRUE(reader.Close());
  EXPECT_TRUE(reader.Close());
  auto tags = reader.ReadTags();
  ASSERT_FALSE(tags);
  EXPECT_EQ(tags.error().message, "query tags: the reader is closed");
}

TEST(ReaderOpen, PathIsAFileNameNeverAURI) {
  for (const bool wal : {false, true}) {
    SCOPED_TRACE(wal ? "WAL mode" : "rollback journal");
    SqliteFixture fx;
    const std::vector<std::string> names = {"a?b#c%41d.db", "%3F.db", "x?mode=rwc", "with blank #1.db"};
    for (const auto& name : names) {
      fx.make(name, std::string(wal ? "PRAGMA journal_mode=WAL;" : "") +
                        "CREATE TABLE Tags(Id INTEGER PRIMARY KEY, Label TEXT);"
                        "INSERT INTO Tags VALUES (1, '" + name + "');");
    }
    // Decoys carrying what a URI reading of the names would open.
    fx.make("a", "CREATE TABLE Tags(Id, Label); INSERT INTO Tags VALUES (1, 'decoy');");
    fx.make("?.db", "CREATE TABLE Tags(Id, Label); INSERT INTO Tags VALUES (1, 'decoy');");
    const auto files = fx.list();
    for (const auto& name : names) {
      SCOPED_TRACE(name);
      const auto before = snapshot(fx.path(name));
      {
        OPEN_READER(reader, fx.path(name));
        EXPECT_EQ(tagLabels(reader), std::vector<std::string>{name});
      }
      EXPECT_TRUE(snapshot(fx.path(name)) == before);
    }
    EXPECT_EQ(fx.list(), files);
  }
}

TEST(ReaderOpen, RelativeNamesThatLookSpecial) {
  SqliteFixture fx;
  fx.make("file:rel.db", "CREATE TABLE Tags(Id, Label); INSERT INTO Tags VALUES (1, 'file:rel.db');");
  fx.make(":memory:", "CREATE TABLE Tags(Id, Label); INSERT INTO Tags VALUES (1, ':memory:');");
  fx.make("file:wal.db",
          "PRAGMA journal_mode=WAL; CREATE TABLE Tags(Id, Label); INSERT INTO Tags VALUES (1, 'file:wal.db');");
  const auto files = fx.list();

  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(fx.dir());
  struct Restore {
    std::filesystem::path dir;
    ~Restore() { std::filesystem::current_path(dir); }
  } restore{cwd};

  for (const std::string name : {"file:rel.db", ":memory:", "file:wal.db"}) {
    SCOPED_TRACE(name);
    OPEN_READER(reader, name);
    EXPECT_EQ(tagLabels(reader), std::vector<std::string>{name});
  }
  EXPECT_EQ(fx.list(), files);
}

TEST(ReaderOpen, ReadOnlyFileInReadOnlyDirectory) {
  SqliteFixture fx;
  std::filesystem::create_directory(fx.path("ro"));
  const std::string path = fx.make("ro/source.db", kTagsSQL);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(fx.path("ro").c_str(), 0555), 0);
  const auto before = snapshot(path);
  {
    OPEN_READER(reader, path);
    EXPECT_EQ(tagLabels(reader), (std::vector<std::string>{"first", "second"}));
  }
  EXPECT_TRUE(snapshot(path) == before);
  EXPECT_EQ(testsqlite::listDir(fx.path("ro")), std::vector<std::string>{"source.db"});
}

TEST(ReaderOpen, UnreadableFileFailsThePing) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  SqliteFixture fx;
  const std::string path = fx.make("secret.db", kTagsSQL);
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  auto reader = ArrReader::NewArrReader(path);
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error().message, "ping sqlite " + path + ": unable to open database file: permission denied; run as a user that may read the file");
}

// ---- WAL mode ---------------------------------------------------------------

namespace {
bool headerSaysWal(const std::string& path) {
  const auto snap = snapshot(path);
  return snap.bytes.size() >= 20 && snap.bytes[18] == 2 && snap.bytes[19] == 2;
}
}  // namespace

TEST(ReaderWal, WalSourceWithoutCompanionsCreatesNoFile) {
  SqliteFixture fx;
  const std::string path = fx.make("wal.db", std::string("PRAGMA journal_mode=WAL;") + kTagsSQL);
  ASSERT_TRUE(headerSaysWal(path));
  ASSERT_EQ(fx.list(), std::vector<std::string>{"wal.db"});
  const auto before = snapshot(path);
  {
    OPEN_READER(reader, path);
    EXPECT_EQ(tagLabels(reader), (std::vector<std::string>{"first", "second"}));
    for (const auto& op : kOperations) (void)op.read(reader);
    EXPECT_EQ(fx.list(), std::vector<std::string>{"wal.db"});
  }
  EXPECT_TRUE(snapshot(path) == before);
  EXPECT_EQ(fx.list(), std::vector<std::string>{"wal.db"});
}

TEST(ReaderWal, RunningApplicationsCommittedWalContentIsRead) {
  SqliteFixture fx;
  const std::string path = fx.make("app.db", kTagsSQL);
  Writer app(path);
  app.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
           "INSERT INTO Tags VALUES (3, 'in the wal'); UPDATE Tags SET Label = 'changed' WHERE Id = 1;");
  const std::vector<std::string> files = {"app.db", "app.db-shm", "app.db-wal"};
  ASSERT_EQ(fx.list(), files);
  const auto before = snapshot(path);
  {
    OPEN_READER(reader, path);
    EXPECT_EQ(tagLabels(reader), (std::vector<std::string>{"changed", "second", "in the wal"}));
    // A transaction still open in the application is not seen, and does not block the read.
    app.exec("BEGIN; INSERT INTO Tags VALUES (4, 'uncommitted');");
    EXPECT_EQ(tagLabels(reader), (std::vector<std::string>{"changed", "second", "in the wal"}));
    app.exec("ROLLBACK;");
    for (const auto& op : kOperations) (void)op.read(reader);
  }
  EXPECT_TRUE(snapshot(path) == before) << "the database file changed";
  EXPECT_EQ(fx.list(), files);
}

// ---- Engine failures while reading -------------------------------------------

TEST(ReaderFailure, LockHeldBeyondBusyTimeoutFailsTheRead) {
  SqliteFixture fx;
  const std::string path = fx.make("locked.db", kTagsSQL);
  OPEN_READER(reader, path);
  {
    Writer app(path);
    app.exec("BEGIN EXCLUSIVE;");
    const auto start = std::chrono::steady_clock::now();
    auto tags = reader.ReadTags();
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(tags);
    EXPECT_EQ(tags.error().message, "query tags: database is locked: the application holds the file locked; stop the application, then run again");
    // The busy timeout of 5000 ms was waited out before giving up.
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
    app.exec("ROLLBACK;");
  }
  EXPECT_EQ(tagLabels(reader), (std::vector<std::string>{"first", "second"}));
}

TEST(ReaderFailure, DamagedPagePartWayFailsTheRead) {
  SqliteFixture fx;
  const std::string path =
      fx.make("damaged.db",
              "PRAGMA page_size=4096;"
              "CREATE TABLE Tags(Id INTEGER PRIMARY KEY, Label TEXT);"
              "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 2000)"
              " INSERT INTO Tags SELECT x, printf('%0500d', x) FROM n;");
  {
    OPEN_READER(reader, path);
    ASSERT_EQ(tagLabels(reader).size(), 2000u);
  }
  const auto size = std::filesystem::file_size(path);
  const auto pages = size / 4096;
  ASSERT_GT(pages, 100u);
  {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string garbage(4096, '\xAB');
    ASSERT_EQ(::pwrite(fd, garbage.data(), garbage.size(), static_cast<off_t>((pages / 2) * 4096)),
              static_cast<ssize_t>(garbage.size()));
    ::close(fd);
  }
  OPEN_READER(reader, path);
  auto tags = reader.ReadTags();
  ASSERT_FALSE(tags) << "read " << tags->size() << " rows";
  EXPECT_EQ(tags.error().message, "query tags: database disk image is malformed");
}

// ---- One consistent snapshot, or a loud failure -----------------------------

TEST(ReaderOpen, OperatorMistakesSayWhatToDo) {
  SqliteFixture fx;
  std::filesystem::create_directory(fx.path("config"));
  struct Case {
    std::string path, cause;
  };
  const Case cases[] = {
      {fx.path("config"),
       "unable to open database file: it is a directory; give the path of the application's database file in it "
       "(such as sonarr.db)"},
      {fx.path("config/sonarr.db"),
       "unable to open database file: no such file; give the path of the application's database file"},
  };
  for (const auto& c : cases) {
    auto reader = ArrReader::NewArrReader(c.path);
    ASSERT_FALSE(reader) << c.path;
    EXPECT_EQ(reader.error().message, "ping sqlite " + c.path + ": " + c.cause);
  }
  EXPECT_EQ(testsqlite::listDir(fx.path("config")), std::vector<std::string>{});
}

TEST(ReaderOpen, HotJournalOfACrashedWriterSaysWhatToDo) {
  SqliteFixture fx;
  const std::string path = fx.make("crashed.db",
                                   "CREATE TABLE Tags(Id INTEGER PRIMARY KEY, Label TEXT);"
                                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                                   " INSERT INTO Tags SELECT i, printf('%0200d', i) FROM n;");
  // A writer that dies in the middle of a transaction larger than its cache.
  const pid_t pid = ::fork();
  if (pid == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA cache_size=5; BEGIN; UPDATE Tags SET Label = Label || 'x';", nullptr, nullptr, nullptr);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(std::filesystem::exists(path + "-journal"));
  OPEN_READER(reader, path);
  auto tags = reader.ReadTags();
  ASSERT_FALSE(tags);
  EXPECT_EQ(tags.error().message, "query tags: attempt to write a readonly database: a writer that crashed left a "
                                  "hot journal (" + path + "-journal) that only a writer can roll back; start the "
                                  "application once and stop it, then run again");
}

TEST(ReaderWal, LinkedSourceReadsTheWalBesideTheDatabase) {
  SqliteFixture fx;
  const std::string path = fx.make("app.db", kTagsSQL);
  Writer app(path);
  app.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; INSERT INTO Tags VALUES (3, 'in the wal');");
  std::filesystem::create_directory(fx.path("links"));
  const std::string link = fx.path("links/sonarr.db");
  std::filesystem::create_symlink(path, link);
  OPEN_READER(reader, link);
  EXPECT_EQ(tagLabels(reader), (std::vector<std::string>{"first", "second", "in the wal"}));
  EXPECT_EQ(testsqlite::listDir(fx.path("links")), std::vector<std::string>{"sonarr.db"});
}

TEST(ReaderWal, EveryTableComesFromOneSnapshot) {
  SqliteFixture fx;
  const std::string path =
      fx.make("app.db", std::string(kTagsSQL) + "CREATE TABLE RootFolders(Id INTEGER PRIMARY KEY, Path TEXT);"
                                                "INSERT INTO RootFolders VALUES (1, '/tv');");
  Writer app(path);
  // The application runs: its -wal and -shm are there.
  app.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; INSERT INTO Tags VALUES (3, 'third');");
  ASSERT_EQ(fx.list(), (std::vector<std::string>{"app.db", "app.db-shm", "app.db-wal"}));
  OPEN_READER(reader, path);
  EXPECT_EQ(tagLabels(reader), (std::vector<std::string>{"first", "second", "third"}));
  // The application commits while the import goes on.
  app.exec("INSERT INTO Tags VALUES (4, 'later'); INSERT INTO RootFolders VALUES (2, '/later');");
  auto folders = reader.ReadRootFolders();
  ASSERT_TRUE(folders) << folders.error().message;
  EXPECT_EQ(folders->size(), 1u);
  EXPECT_EQ(tagLabels(reader), (std::vector<std::string>{"first", "second", "third"}));
}

TEST(ReaderWal, SourceReadWithoutLocksThatChangesFailsLoudly) {
  SqliteFixture fx;
  const std::string path = fx.make("wal.db", std::string("PRAGMA journal_mode=WAL;") + kTagsSQL);
  ASSERT_EQ(fx.list(), std::vector<std::string>{"wal.db"});
  OPEN_READER(reader, path);
  EXPECT_EQ(tagLabels(reader), (std::vector<std::string>{"first", "second"}));
  {
    // The application starts, writes and checkpoints into the file.
    Writer app(path);
    app.exec("INSERT INTO Tags VALUES (3, 'third'); PRAGMA wal_checkpoint(TRUNCATE);");
  }
  auto tags = reader.ReadTags();
  ASSERT_FALSE(tags);
  EXPECT_EQ(tags.error().message,
            "query tags: the file changed while it was read (its application is running): stop the application, "
            "then run again");
}

// ---- Chunked reads ------------------------------------------------------------

namespace {

// A streamed read taken chunk by chunk: its records as text, the size of
// each chunk, its total and its rows left out.
struct Streamed {
  std::vector<std::string> rows;
  std::vector<size_t> chunks;
  size_t total = 0;
  int64_t dropped = 0;
};

// With ahead, each chunk after the first is read while the one before it
// is looked at.
template <class Record>
orvel::Result<Streamed> takeChunks(orvel::Result<ArrReader::Rows<Record>> rows, bool ahead = false) {
  if (!rows) return std::unexpected(rows.error());
  if (ahead) rows->readAhead();
  Streamed s;
  s.total = rows->total();
  s.dropped = rows->dropped();
  for (;;) {
    auto chunk = rows->next();
    if (!chunk) return std::unexpected(chunk.error());
    if (chunk->empty()) break;
    s.chunks.push_back(chunk->size());
    for (const Record& r : *chunk) s.rows.push_back(show(r));
  }
  return s;
}

// Every streamed operation: its chunks of n records, and its whole read.
// Opened ahead, the rows are opened on a thread of their own while the
// reader's tags are read, then taken.
struct StreamedOperation {
  const char* name;
  orvel::Result<Streamed> (*stream)(ArrReader&, size_t n, bool ahead, bool openedAhead);
  Shown (*whole)(ArrReader&);
};
template <auto Op>
orvel::Result<Streamed> streamOp(ArrReader& reader, size_t n, bool ahead, bool openedAhead) {
  if (!openedAhead) return takeChunks((reader.*Op)(n), ahead);
  auto opening = reader.openAhead(Op, n);
  (void)reader.ReadTags();  // the file may have none
  return takeChunks(opening.take(), ahead);
}
const StreamedOperation kStreamed[] = {
    {"series", streamOp<&ArrReader::StreamSonarrSeries>, readShown<&ArrReader::ReadSonarrSeries>},
    {"episode files", streamOp<&ArrReader::StreamEpisodeFiles>, readShown<&ArrReader::ReadEpisodeFiles>},
    {"movies", streamOp<&ArrReader::StreamRadarrMovies>, readShown<&ArrReader::ReadRadarrMovies>},
    {"movie files", streamOp<&ArrReader::StreamMovieFiles>, readShown<&ArrReader::ReadMovieFiles>},
    {"artists", streamOp<&ArrReader::StreamLidarrArtists>, readShown<&ArrReader::ReadLidarrArtists>},
    {"albums", streamOp<&ArrReader::StreamLidarrAlbums>, readShown<&ArrReader::ReadLidarrAlbums>},
    {"track files", streamOp<&ArrReader::StreamTrackFiles>, readShown<&ArrReader::ReadTrackFiles>},
    {"books", streamOp<&ArrReader::StreamReadarrBooks>, readShown<&ArrReader::ReadReadarrBooks>},
    {"book files", streamOp<&ArrReader::StreamBookFiles>, readShown<&ArrReader::ReadBookFiles>},
    {"blocklist", streamOp<&ArrReader::StreamBlocklist>, readShown<&ArrReader::ReadBlocklist>},
};

// Fixed-layout episode files, a few of them unreadable, among many rows.
std::string manyEpisodeFiles(int n, int pathLength) {
  return std::string(testmig::kEpisodeFilesTable) +
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) + ")"
         " INSERT INTO EpisodeFiles (Id, SeriesId, SeasonNumber, RelativePath, Path, Size, Quality)"
         " SELECT i, CASE WHEN i % 7 = 3 THEN NULL ELSE 1 + i % 3 END, 1, 'e' || i || '.mkv', '/tv/' ||"
         " printf('%.*c', " + std::to_string(pathLength) + ", 'p') || '/e' || i || '.mkv', i, '{}' FROM n;";
}

}  // namespace

TEST(ReaderChunks, ChunksOfEveryStreamedTableAddUpToItsWholeRead) {
  struct Case {
    const char* name;
    std::string sql;
  };
  const Case cases[] = {
      {"fixed layout, rows left out", manyEpisodeFiles(23, 10)},
      {"sonarr v4", realdb::sonarrV4()},
      {"sonarr v3", realdb::sonarrV3()},
      {"sonarr v2", realdb::sonarrV2()},
      {"radarr v5", realdb::radarrV5()},
      {"radarr v4", realdb::radarrV4()},
      {"radarr v3", realdb::radarrV3()},
      {"lidarr v2", realdb::lidarrV2()},
      {"readarr", realdb::readarr()},
  };
  int compared = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SqliteFixture fx;
    const std::string path = fx.make("source.db", c.sql);
    OPEN_READER(reader, path);
    for (const StreamedOperation& op : kStreamed) {
      SCOPED_TRACE(op.name);
      auto whole = op.whole(reader);
      if (!whole) continue;  // a table this file does not have
      const int64_t dropped = reader.droppedByLastRead();
      for (size_t n : {size_t{1}, size_t{2}, size_t{3}, ArrReader::kChunkRows}) {
        for (const auto& [ahead, opened] :
             std::initializer_list<std::pair<bool, bool>>{{false, false}, {true, false}, {true, true}, {false, true}}) {
          SCOPED_TRACE("chunks of " + std::to_string(n) + (ahead ? ", read ahead" : "") +
                       (opened ? ", opened ahead" : ""));
          testmig::LogCapture log(orvel::log::Level::Debug);
          auto streamed = op.stream(reader, n, ahead, opened);
          ASSERT_TRUE(streamed) << streamed.error().message;
          EXPECT_EQ(streamed->rows, *whole);
          EXPECT_EQ(streamed->total, whole->size());
          EXPECT_EQ(streamed->dropped, dropped);
          // Every chunk full but the last.
          for (size_t i = 0; i < streamed->chunks.size(); ++i) {
            if (i + 1 < streamed->chunks.size()) {
              EXPECT_EQ(streamed->chunks[i], n);
            } else {
              EXPECT_LE(streamed->chunks[i], n);
            }
          }
          // A statement built for the file is logged once, however many chunks it gives.
          EXPECT_EQ(log.starting("DEBUG built source statement").size(), reader.isAppDatabase() ? 1u : 0u);
          ++compared;
        }
      }
    }
  }
  EXPECT_GE(compared, 4 * 4 * 20);  // operations the files have, each at four chunk sizes, four ways
  // The fixed-layout case: 23 files, 3 of them without a series id.
  SqliteFixture fx;
  OPEN_READER(reader, fx.make("fixed.db", manyEpisodeFiles(23, 10)));
  auto streamed = takeChunks(reader.StreamEpisodeFiles(5));
  ASSERT_TRUE(streamed) << streamed.error().message;
  EXPECT_EQ(streamed->total, 20u);
  EXPECT_EQ(streamed->dropped, 3);
  EXPECT_EQ(streamed->chunks, (std::vector<size_t>{5, 5, 5, 5}));
}

TEST(ReaderChunks, TableThatCannotBeReadWholeFailsBeforeAnyChunk) {
  SqliteFixture fx;
  const std::string path = fx.make("damaged.db", "PRAGMA page_size=4096;" + manyEpisodeFiles(3000, 200));
  const auto pages = std::filesystem::file_size(path) / 4096;
  ASSERT_GT(pages, 100u);
  {
    // A leaf page near the end of the table: far past the first chunks.
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string garbage(4096, '\xFF');
    ASSERT_EQ(::pwrite(fd, garbage.data(), garbage.size(), static_cast<off_t>((pages * 9 / 10) * 4096)),
              static_cast<ssize_t>(garbage.size()));
    ::close(fd);
  }
  OPEN_READER(reader, path);
  auto files = reader.StreamEpisodeFiles(10);
  ASSERT_FALSE(files) << "the stream opened with " << files->total() << " records";
  EXPECT_EQ(files.error().message, "query episode files: database disk image is malformed");
}

TEST(ReaderWal, ChunkedReadKeepsItsSnapshotWhileTheApplicationCommits) {
  SqliteFixture fx;
  const std::string path = fx.make("app.db", manyEpisodeFiles(30, 10));
  Writer app(path);
  app.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
           "INSERT INTO EpisodeFiles (Id, SeriesId, SeasonNumber) VALUES (100, 1, 1);");
  OPEN_READER(reader, path);
  auto files = reader.StreamEpisodeFiles(4);
  ASSERT_TRUE(files) << files.error().message;
  auto first = files->next();
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_EQ(first->size(), 4u);
  // The application commits between two chunks, and checkpoints into the file.
  app.exec("INSERT INTO EpisodeFiles (Id, SeriesId, SeasonNumber) VALUES (101, 1, 1);"
           "DELETE FROM EpisodeFiles WHERE Id = 100; PRAGMA wal_checkpoint(PASSIVE);");
  size_t read = first->size();
  int64_t last = 0;
  for (;;) {
    auto chunk = files->next();
    ASSERT_TRUE(chunk) << chunk.error().message;
    if (chunk->empty()) break;
    read += chunk->size();
    last = chunk->back().ID;
  }
  EXPECT_EQ(read, files->total());
  EXPECT_EQ(read, 27u);  // 26 readable of the first 30, and 100
  EXPECT_EQ(last, 100);
}

// Read ahead or not: a chunk read ahead before the change is not handed out.
TEST(ReaderWal, ChunkedReadWithoutLocksThatChangesFailsAtTheNextChunk) {
  for (bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "read ahead" : "read when asked");
    SqliteFixture fx;
    const std::string path = fx.make("wal.db", "PRAGMA journal_mode=WAL;" + manyEpisodeFiles(30, 10));
    ASSERT_EQ(fx.list(), std::vector<std::string>{"wal.db"});
    OPEN_READER(reader, path);
    auto files = reader.StreamEpisodeFiles(4);
    ASSERT_TRUE(files) << files.error().message;
    if (ahead) files->readAhead();
    auto first = files->next();
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->size(), 4u);
    {
      // The application starts, writes and checkpoints into the file.
      Writer app(path);
      app.exec("INSERT INTO EpisodeFiles (Id, SeriesId, SeasonNumber) VALUES (101, 1, 1);"
               "PRAGMA wal_checkpoint(TRUNCATE);");
    }
    auto second = files->next();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message,
              "query episode files: the file changed while it was read (its application is running): stop the "
              "application, then run again");
    // The stream ends there.
    auto after = files->next();
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->empty());
  }
}

// ---- Rows opened ahead -------------------------------------------------------

// Rows opened on a thread of their own give what the operation gives when
// it is called at the point they are taken: its error (a table that cannot
// be read whole, a file that changed before they were taken), and its log
// lines, written then, after the lines the caller wrote meanwhile. Rows
// that are never taken write nothing.
TEST(ReaderAhead, OpenedRowsHoldTheirOutcomeAndLinesUntilTaken) {
  constexpr auto kFiles = &ArrReader::StreamEpisodeFiles;
  // A damaged leaf page near the end of the file table.
  {
    SqliteFixture fx;
    const std::string path = fx.make("damaged.db", "PRAGMA page_size=4096;" + manyEpisodeFiles(3000, 200));
    const auto pages = std::filesystem::file_size(path) / 4096;
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string garbage(4096, '\xFF');
    ASSERT_EQ(::pwrite(fd, garbage.data(), garbage.size(), static_cast<off_t>((pages * 9 / 10) * 4096)),
              static_cast<ssize_t>(garbage.size()));
    ::close(fd);
    OPEN_READER(reader, path);
    ASSERT_FALSE(reader.isAppDatabase());  // known: the rows are opened on their own thread
    auto opening = reader.openAhead(kFiles, 10);
    auto files = opening.take();
    ASSERT_FALSE(files) << "the stream opened with " << files->total() << " records";
    EXPECT_EQ(files.error().message, "query episode files: database disk image is malformed");
  }
  // A file read without locks that changes after its rows were opened.
  {
    SqliteFixture fx;
    const std::string path = fx.make("wal.db", "PRAGMA journal_mode=WAL;" + manyEpisodeFiles(30, 10));
    ASSERT_EQ(fx.list(), std::vector<std::string>{"wal.db"});
    OPEN_READER(reader, path);
    ASSERT_FALSE(reader.isAppDatabase());
    auto opening = reader.openAhead(kFiles, 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
      Writer app(path);
      app.exec("INSERT INTO EpisodeFiles (Id, SeriesId, SeasonNumber) VALUES (101, 1, 1);"
               "PRAGMA wal_checkpoint(TRUNCATE);");
    }
    auto files = opening.take();
    ASSERT_FALSE(files) << "the stream opened with " << files->total() << " records";
    EXPECT_EQ(files.error().message,
              "query episode files: the file changed while it was read (its application is running): stop the "
              "application, then run again");
  }
  // The lines of a statement built for the file, and of none never taken.
  SqliteFixture fx;
  OPEN_READER(reader, fx.make("sonarr.db", realdb::sonarrV4()));
  ASSERT_TRUE(reader.isAppDatabase());
  testmig::LogCapture log(orvel::log::Level::Debug);
  {
    auto dropped = reader.openAhead(kFiles, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  auto opening = reader.openAhead(kFiles, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  orvel::log::info("meanwhile");
  auto files = opening.take();
  ASSERT_TRUE(files) << files.error().message;
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "INFO meanwhile");
  EXPECT_EQ(lines[1].rfind("DEBUG built source statement operation=\"query episode files\"", 0), 0u) << lines[1];
  // The rows are those of the operation called now.
  auto now = takeChunks(reader.StreamEpisodeFiles(2));
  auto taken = takeChunks(std::move(files));
  ASSERT_TRUE(now) << now.error().message;
  ASSERT_TRUE(taken) << taken.error().message;
  EXPECT_EQ(taken->rows, now->rows);
  EXPECT_EQ(taken->chunks, now->chunks);
  EXPECT_EQ(taken->total, now->total);
}
