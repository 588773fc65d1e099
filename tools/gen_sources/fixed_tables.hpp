// The tables of the fixed source layout: exactly the columns that the
// reader's statements read, per application. The generator writes them for
// -layout fixed and the tests build their source files from them, so both
// stand on one definition of each table.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sourcetables {

struct Column {
  std::string name;
  std::string type;
};

struct Table {
  std::string name;
  std::vector<Column> columns;  // the Id column first
};

inline const Column kId{"Id", "INTEGER PRIMARY KEY AUTOINCREMENT"};

// "CREATE TABLE Name (Id INTEGER PRIMARY KEY AUTOINCREMENT, Col TYPE, ...);\n"
inline std::string createSQL(const Table& t) {
  std::string sql = "CREATE TABLE " + t.name + " (";
  for (size_t i = 0; i < t.columns.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += t.columns[i].name + " " + t.columns[i].type;
  }
  return sql + ");\n";
}

// The table without one of its columns.
inline Table without(Table t, std::string_view column) {
  std::erase_if(t.columns, [&](const Column& c) { return c.name == column; });
  return t;
}

namespace fixed {

// Each table is built on first use, so that other static data may use it.
#define ORVEL_FIXED_TABLE(fn, ...)              \
  inline const Table& fn() {                    \
    static const Table t{__VA_ARGS__};          \
    return t;                                   \
  }

// Every application.
ORVEL_FIXED_TABLE(qualityProfiles, "QualityProfiles", {kId, {"Name", "TEXT"}, {"Items", "TEXT"}, {"Cutoff", "INTEGER"}})
ORVEL_FIXED_TABLE(rootFolders, "RootFolders", {kId, {"Path", "TEXT"}})
ORVEL_FIXED_TABLE(tags, "Tags", {kId, {"Label", "TEXT"}})

// Sonarr and Radarr; the blocklist carries the series by its title.
ORVEL_FIXED_TABLE(series, "Series",
                  {kId, {"TvdbId", "INTEGER"}, {"Title", "TEXT"}, {"SortTitle", "TEXT"}, {"Year", "INTEGER"},
                   {"Status", "INTEGER"}, {"Monitored", "INTEGER"}, {"QualityProfileId", "INTEGER"},
                   {"RootFolderPath", "TEXT"}, {"Tags", "TEXT"}, {"Overview", "TEXT"}, {"Images", "TEXT"},
                   {"Runtime", "INTEGER"}})
ORVEL_FIXED_TABLE(episodeFiles, "EpisodeFiles",
                  {kId, {"SeriesId", "INTEGER"}, {"SeasonNumber", "INTEGER"}, {"RelativePath", "TEXT"}, {"Path", "TEXT"},
                   {"Size", "INTEGER"}, {"Quality", "TEXT"}, {"DateAdded", "TEXT"}})
ORVEL_FIXED_TABLE(movies, "Movies",
                  {kId, {"TmdbId", "INTEGER"}, {"Title", "TEXT"}, {"SortTitle", "TEXT"}, {"Year", "INTEGER"},
                   {"Status", "INTEGER"}, {"Monitored", "INTEGER"}, {"QualityProfileId", "INTEGER"},
                   {"RootFolderPath", "TEXT"}, {"HasFile", "INTEGER"}, {"MovieFileId", "INTEGER"}, {"Overview", "TEXT"},
                   {"Images", "TEXT"}, {"Runtime", "INTEGER"}, {"Tags", "TEXT"}})
ORVEL_FIXED_TABLE(movieFiles, "MovieFiles",
                  {kId, {"MovieId", "INTEGER"}, {"RelativePath", "TEXT"}, {"Path", "TEXT"}, {"Size", "INTEGER"},
                   {"Quality", "TEXT"}, {"DateAdded", "TEXT"}})
ORVEL_FIXED_TABLE(blocklist, "Blocklist",
                  {kId, {"SeriesTitle", "TEXT"}, {"SourceTitle", "TEXT"}, {"Quality", "TEXT"}, {"Date", "TEXT"},
                   {"TorrentHash", "TEXT"}, {"Size", "INTEGER"}, {"Protocol", "INTEGER"}, {"Message", "TEXT"}})

// Lidarr.
ORVEL_FIXED_TABLE(artists, "Artists",
                  {kId, {"ForeignArtistId", "TEXT"}, {"Name", "TEXT"}, {"Status", "TEXT"}, {"Monitored", "INTEGER"},
                   {"QualityProfileId", "INTEGER"}, {"RootFolderPath", "TEXT"}, {"Overview", "TEXT"}, {"Images", "TEXT"}})
ORVEL_FIXED_TABLE(albums, "Albums",
                  {kId, {"ArtistId", "INTEGER"}, {"ForeignAlbumId", "TEXT"}, {"Title", "TEXT"}, {"Year", "INTEGER"},
                   {"Monitored", "INTEGER"}, {"AlbumType", "TEXT"}})
ORVEL_FIXED_TABLE(trackFiles, "TrackFiles",
                  {kId, {"ArtistId", "INTEGER"}, {"AlbumId", "INTEGER"}, {"RelativePath", "TEXT"}, {"Path", "TEXT"},
                   {"Size", "INTEGER"}, {"Quality", "TEXT"}, {"DateAdded", "TEXT"}})

// Readarr.
ORVEL_FIXED_TABLE(authors, "Authors", {kId, {"Name", "TEXT"}})
ORVEL_FIXED_TABLE(books, "Books",
                  {kId, {"ForeignBookId", "TEXT"}, {"Title", "TEXT"}, {"AuthorId", "INTEGER"}, {"Monitored", "INTEGER"},
                   {"QualityProfileId", "INTEGER"}, {"Overview", "TEXT"}, {"Images", "TEXT"}})
ORVEL_FIXED_TABLE(bookFiles, "BookFiles",
                  {kId, {"BookId", "INTEGER"}, {"RelativePath", "TEXT"}, {"Path", "TEXT"}, {"Size", "INTEGER"},
                   {"Quality", "TEXT"}, {"DateAdded", "TEXT"}})

// Prowlarr.
ORVEL_FIXED_TABLE(indexers, "Indexers",
                  {kId, {"Name", "TEXT"}, {"Implementation", "TEXT"}, {"Settings", "TEXT"}, {"Enable", "INTEGER"},
                   {"Priority", "INTEGER"}})

#undef ORVEL_FIXED_TABLE

}  // namespace fixed
}  // namespace sourcetables
