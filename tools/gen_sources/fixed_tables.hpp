// The tables of the fixed source layout: exactly the columns that the
// reader's statements read, per application. The generator writes them for
// -layout fixed and the tests build their source files from them, so both
// stand on one definition of each table.
#pragma once

#include "tables.hpp"

namespace sourcetables {

namespace fixed {

// Every application.
ORVEL_SOURCE_TABLE(qualityProfiles, "QualityProfiles", {kId, {"Name", "TEXT"}, {"Items", "TEXT"}, {"Cutoff", "INTEGER"}})
ORVEL_SOURCE_TABLE(rootFolders, "RootFolders", {kId, {"Path", "TEXT"}})
ORVEL_SOURCE_TABLE(tags, "Tags", {kId, {"Label", "TEXT"}})

// Sonarr and Radarr; the blocklist carries the series by its title.
ORVEL_SOURCE_TABLE(series, "Series",
                  {kId, {"TvdbId", "INTEGER"}, {"Title", "TEXT"}, {"SortTitle", "TEXT"}, {"Year", "INTEGER"},
                   {"Status", "INTEGER"}, {"Monitored", "INTEGER"}, {"QualityProfileId", "INTEGER"},
                   {"RootFolderPath", "TEXT"}, {"Tags", "TEXT"}, {"Overview", "TEXT"}, {"Images", "TEXT"},
                   {"Runtime", "INTEGER"}})
ORVEL_SOURCE_TABLE(episodeFiles, "EpisodeFiles",
                  {kId, {"SeriesId", "INTEGER"}, {"SeasonNumber", "INTEGER"}, {"RelativePath", "TEXT"}, {"Path", "TEXT"},
                   {"Size", "INTEGER"}, {"Quality", "TEXT"}, {"DateAdded", "TEXT"}})
ORVEL_SOURCE_TABLE(movies, "Movies",
                  {kId, {"TmdbId", "INTEGER"}, {"Title", "TEXT"}, {"SortTitle", "TEXT"}, {"Year", "INTEGER"},
                   {"Status", "INTEGER"}, {"Monitored", "INTEGER"}, {"QualityProfileId", "INTEGER"},
                   {"RootFolderPath", "TEXT"}, {"HasFile", "INTEGER"}, {"MovieFileId", "INTEGER"}, {"Overview", "TEXT"},
                   {"Images", "TEXT"}, {"Runtime", "INTEGER"}, {"Tags", "TEXT"}})
ORVEL_SOURCE_TABLE(movieFiles, "MovieFiles",
                  {kId, {"MovieId", "INTEGER"}, {"RelativePath", "TEXT"}, {"Path", "TEXT"}, {"Size", "INTEGER"},
                   {"Quality", "TEXT"}, {"DateAdded", "TEXT"}})
ORVEL_SOURCE_TABLE(blocklist, "Blocklist",
                  {kId, {"SeriesTitle", "TEXT"}, {"SourceTitle", "TEXT"}, {"Quality", "TEXT"}, {"Date", "TEXT"},
                   {"TorrentHash", "TEXT"}, {"Size", "INTEGER"}, {"Protocol", "INTEGER"}, {"Message", "TEXT"}})

// Lidarr.
ORVEL_SOURCE_TABLE(artists, "Artists",
                  {kId, {"ForeignArtistId", "TEXT"}, {"Name", "TEXT"}, {"Status", "TEXT"}, {"Monitored", "INTEGER"},
                   {"QualityProfileId", "INTEGER"}, {"RootFolderPath", "TEXT"}, {"Overview", "TEXT"}, {"Images", "TEXT"}})
ORVEL_SOURCE_TABLE(albums, "Albums",
                  {kId, {"ArtistId", "INTEGER"}, {"ForeignAlbumId", "TEXT"}, {"Title", "TEXT"}, {"Year", "INTEGER"},
                   {"Monitored", "INTEGER"}, {"AlbumType", "TEXT"}})
ORVEL_SOURCE_TABLE(trackFiles, "TrackFiles",
                  {kId, {"ArtistId", "INTEGER"}, {"AlbumId", "INTEGER"}, {"RelativePath", "TEXT"}, {"Path", "TEXT"},
                   {"Size", "INTEGER"}, {"Quality", "TEXT"}, {"DateAdded", "TEXT"}})

// Readarr.
ORVEL_SOURCE_TABLE(authors, "Authors", {kId, {"Name", "TEXT"}})
ORVEL_SOURCE_TABLE(books, "Books",
                  {kId, {"ForeignBookId", "TEXT"}, {"Title", "TEXT"}, {"AuthorId", "INTEGER"}, {"Monitored", "INTEGER"},
                   {"QualityProfileId", "INTEGER"}, {"Overview", "TEXT"}, {"Images", "TEXT"}})
ORVEL_SOURCE_TABLE(bookFiles, "BookFiles",
                  {kId, {"BookId", "INTEGER"}, {"RelativePath", "TEXT"}, {"Path", "TEXT"}, {"Size", "INTEGER"},
                   {"Quality", "TEXT"}, {"DateAdded", "TEXT"}})

// Prowlarr.
ORVEL_SOURCE_TABLE(indexers, "Indexers",
                  {kId, {"Name", "TEXT"}, {"Implementation", "TEXT"}, {"Settings", "TEXT"}, {"Enable", "INTEGER"},
                   {"Priority", "INTEGER"}})

}  // namespace fixed
}  // namespace sourcetables
