// The tables of the real source layouts, as current releases of the
// applications write them (Sonarr v4, Radarr v5, Lidarr v2, Readarr,
// Prowlarr): the columns the reader never selects included, with their
// NOT NULL constraints, and their indexes. The generator writes them for
// -layout real; the tests build their real-layout sources from them and say,
// beside each source, where its tables differ (columns that take NULL so that
// a row can hold one, columns of the application's that the generator leaves
// out).
#pragma once

#include <string>

#include "tables.hpp"

namespace sourcetables {
namespace real {

// ---- Every application ---------------------------------------------------------

// The migration framework's record of applied schema versions.
ORVEL_SOURCE_TABLE(versionInfo, "VersionInfo", {{"Version", "INTEGER NOT NULL"}, {"AppliedOn", "DATETIME"}, {"Description", "TEXT"}})
ORVEL_SOURCE_TABLE(qualityDefinitions, "QualityDefinitions",
                 {kId, {"Quality", "INTEGER NOT NULL"}, {"Title", "TEXT NOT NULL"}, {"MinSize", "NUMERIC"}, {"MaxSize", "NUMERIC"},
                  {"PreferredSize", "NUMERIC"}})
// Sonarr and Radarr: profiles with custom-format scores.
ORVEL_SOURCE_TABLE(formatQualityProfiles, "QualityProfiles",
                 {kId, {"Name", "TEXT NOT NULL"}, {"Cutoff", "INTEGER NOT NULL"}, {"Items", "TEXT NOT NULL"}, {"UpgradeAllowed", "INTEGER"},
                  {"FormatItems", "TEXT NOT NULL"}, {"MinFormatScore", "INTEGER NOT NULL"}, {"CutoffFormatScore", "INTEGER NOT NULL"}})
// Lidarr and Readarr.
ORVEL_SOURCE_TABLE(qualityProfiles, "QualityProfiles",
                 {kId, {"Name", "TEXT NOT NULL"}, {"Cutoff", "INTEGER NOT NULL"}, {"Items", "TEXT NOT NULL"}, {"UpgradeAllowed", "INTEGER"}})
ORVEL_SOURCE_TABLE(rootFolders, "RootFolders", {kId, {"Path", "TEXT NOT NULL"}})
ORVEL_SOURCE_TABLE(tags, "Tags", {kId, {"Label", "TEXT NOT NULL"}})

inline const std::string kVersionIndex = R"(CREATE UNIQUE INDEX "UC_Version" ON "VersionInfo" ("Version" ASC))";
// Serves both shapes of the profile table above, with and without format scores, because both are
// named QualityProfiles and have a Name column. For the same reason a source can hold only one of
// the two. A second profile with the same name makes the statement fail, or is refused once the
// index exists.
inline const std::string kQualityProfilesNameIndex =
    R"(CREATE UNIQUE INDEX "IX_QualityProfiles_Name" ON "QualityProfiles" ("Name" ASC))";
// Allows one definition per quality number. The key is the number, not the title, so two
// definitions may share a Title but not a Quality. The statement has no IF NOT EXISTS, as with the
// others here, so running it twice on one source is an error, and so is running it before the
// table exists.
inline const std::string kQualityDefinitionsIndex =
    R"(CREATE UNIQUE INDEX "IX_QualityDefinitions_Quality" ON "QualityDefinitions" ("Quality" ASC))";
// Also fits the wider root folder table of Lidarr below, which has the same table name and the
// same Path column. The index compares the stored text and knows nothing of paths: /movies and
// /movies/ are two different values and may stand side by side, while /movies twice is refused.
inline const std::string kRootFoldersPathIndex = R"(CREATE UNIQUE INDEX "IX_RootFolders_Path" ON "RootFolders" ("Path" ASC))";
// A label may occur once per source, so a generator that adds a fixed label to a chosen set must
// keep that label out of the set it chooses from. The Radarr writer does so with anime, which it
// appends itself. In these raw strings a closing parenthesis directly followed by a double quote
// ends the text, so a statement can't contain that pair.
inline const std::string kTagsLabelIndex = R"(CREATE UNIQUE INDEX "IX_Tags_Label" ON "Tags" ("Label" ASC))";

// ---- Sonarr v4 -------------------------------------------------------------------

ORVEL_SOURCE_TABLE(series, "Series",
                 {kId, {"TvdbId", "INTEGER NOT NULL"}, {"TvRageId", "INTEGER NOT NULL"}, {"TvMazeId", "INTEGER NOT NULL"},
                  {"ImdbId", "TEXT"}, {"Title", "TEXT NOT NULL"}, {"TitleSlug", "TEXT NOT NULL"},
                  {"CleanTitle", "TEXT NOT NULL"}, {"SortTitle", "TEXT"}, {"Status", "INTEGER NOT NULL"},
                  {"Overview", "TEXT"}, {"Images", "TEXT"}, {"Path", "TEXT NOT NULL"},
                  {"Monitored", "INTEGER NOT NULL"}, {"SeasonFolder", "INTEGER NOT NULL"},
                  {"Runtime", "INTEGER NOT NULL"}, {"SeriesType", "INTEGER NOT NULL"}, {"Network", "TEXT"},
                  {"Certification", "TEXT"}, {"Year", "INTEGER NOT NULL"}, {"QualityProfileId", "INTEGER NOT NULL"},
                  {"Tags", "TEXT"}, {"Added", "DATETIME"}, {"LastInfoSync", "DATETIME"}, {"FirstAired", "DATETIME"}})
ORVEL_SOURCE_TABLE(episodeFiles, "EpisodeFiles",
                 {kId, {"SeriesId", "INTEGER NOT NULL"}, {"SeasonNumber", "INTEGER NOT NULL"},
                  {"RelativePath", "TEXT"}, {"Size", "INTEGER NOT NULL"}, {"DateAdded", "DATETIME NOT NULL"},
                  {"SceneName", "TEXT"}, {"ReleaseGroup", "TEXT"}, {"Quality", "TEXT NOT NULL"},
                  {"MediaInfo", "TEXT"}, {"Languages", "TEXT NOT NULL"}, {"OriginalFilePath", "TEXT"},
                  {"IndexerFlags", "INTEGER NOT NULL"}, {"ReleaseType", "INTEGER NOT NULL"}})
ORVEL_SOURCE_TABLE(seriesBlocklist, "Blocklist",
                 {kId, {"SeriesId", "INTEGER NOT NULL"}, {"EpisodeIds", "TEXT NOT NULL"}, {"SourceTitle", "TEXT NOT NULL"},
                  {"Quality", "TEXT NOT NULL"}, {"Date", "DATETIME NOT NULL"}, {"PublishedDate", "DATETIME"},
                  {"Size", "INTEGER"}, {"Protocol", "INTEGER"}, {"Indexer", "TEXT"}, {"Message", "TEXT"},
                  {"TorrentInfoHash", "TEXT"}, {"Languages", "TEXT NOT NULL"}, {"ReleaseType", "INTEGER"}})

inline const std::string kSeriesTvdbIdIndex = R"(CREATE UNIQUE INDEX "IX_Series_TvdbId" ON "Series" ("TvdbId" ASC))";
// Not unique, unlike the index on the series themselves, because a series normally has many
// episode files. The index speeds up finding the files of one series but checks nothing about the
// series: the column has no foreign key, so a file may carry the id of a series that doesn't
// exist.
inline const std::string kEpisodeFilesSeriesIdIndex =
    R"(CREATE INDEX "IX_EpisodeFiles_SeriesId" ON "EpisodeFiles" ("SeriesId" ASC))";

// ---- Radarr v5 -------------------------------------------------------------------

ORVEL_SOURCE_TABLE(movies, "Movies",
                 {kId, {"Path", "TEXT NOT NULL"}, {"Monitored", "INTEGER NOT NULL"}, {"QualityProfileId", "INTEGER NOT NULL"},
                  {"Added", "DATETIME"}, {"Tags", "TEXT"}, {"AddOptions", "TEXT"}, {"MovieFileId", "INTEGER NOT NULL"},
                  {"MinimumAvailability", "INTEGER NOT NULL"}, {"MovieMetadataId", "INTEGER NOT NULL"},
                  {"LastSearchTime", "DATETIME"}})
ORVEL_SOURCE_TABLE(movieMetadata, "MovieMetadata",
                 {kId, {"TmdbId", "INTEGER NOT NULL"}, {"ImdbId", "TEXT"}, {"Images", "TEXT NOT NULL"},
                  {"Genres", "TEXT"}, {"Title", "TEXT NOT NULL"}, {"SortTitle", "TEXT"}, {"CleanTitle", "TEXT"},
                  {"OriginalTitle", "TEXT"}, {"OriginalLanguage", "INTEGER NOT NULL"}, {"Status", "INTEGER NOT NULL"},
                  {"LastInfoSync", "DATETIME"}, {"Runtime", "INTEGER NOT NULL"}, {"InCinemas", "DATETIME"},
                  {"Year", "INTEGER"}, {"Ratings", "TEXT"}, {"Certification", "TEXT"}, {"Studio", "TEXT"},
                  {"Overview", "TEXT"}, {"Popularity", "NUMERIC"}, {"CollectionTmdbId", "INTEGER"}})
ORVEL_SOURCE_TABLE(movieFiles, "MovieFiles",
                 {kId, {"MovieId", "INTEGER NOT NULL"}, {"RelativePath", "TEXT"}, {"Size", "INTEGER NOT NULL"},
                  {"DateAdded", "DATETIME NOT NULL"}, {"SceneName", "TEXT"}, {"MediaInfo", "TEXT"},
                  {"ReleaseGroup", "TEXT"}, {"Quality", "TEXT NOT NULL"}, {"Languages", "TEXT NOT NULL"},
                  {"OriginalFilePath", "TEXT"}, {"Edition", "TEXT"}, {"IndexerFlags", "INTEGER NOT NULL"}})
ORVEL_SOURCE_TABLE(movieBlocklist, "Blocklist",
                 {kId, {"MovieId", "INTEGER NOT NULL"}, {"SourceTitle", "TEXT NOT NULL"}, {"Quality", "TEXT NOT NULL"},
                  {"Date", "DATETIME NOT NULL"}, {"PublishedDate", "DATETIME"}, {"Size", "INTEGER"},
                  {"Protocol", "INTEGER"}, {"Indexer", "TEXT"}, {"Message", "TEXT"}, {"TorrentInfoHash", "TEXT"},
                  {"Languages", "TEXT NOT NULL"}, {"IndexerFlags", "INTEGER NOT NULL"}})

inline const std::string kMovieMetadataTmdbIdIndex =
    R"(CREATE UNIQUE INDEX "IX_MovieMetadata_TmdbId" ON "MovieMetadata" ("TmdbId" ASC))";
// At most one movie may use a metadata row. The reverse isn't demanded: a metadata row may have no
// movie, since the index is on Movies and not on MovieMetadata. Movies with metadata ids 1 and 3
// therefore pass while row 2 belongs to a list entry. The Radarr writer meets the rule because its
// metadata ids rise with every movie.
inline const std::string kMoviesMovieMetadataIdIndex =
    R"(CREATE UNIQUE INDEX "IX_Movies_MovieMetadataId" ON "Movies" ("MovieMetadataId" ASC))";
// Plain, so several files may name the same movie, although the Radarr writer gives a movie one at
// most. Files whose movie is gone pass as well, since an index doesn't look into another table:
// with 100 movies, a file for movie 101 is stored like the rest. Making this index unique would
// change which sources can be built.
inline const std::string kMovieFilesMovieIdIndex = R"(CREATE INDEX "IX_MovieFiles_MovieId" ON "MovieFiles" ("MovieId" ASC))";

// ---- Lidarr v2 -------------------------------------------------------------------

// Lidarr's root folders carry the defaults for the artists added under them.
ORVEL_SOURCE_TABLE(musicRootFolders, "RootFolders",
                 {kId, {"Path", "TEXT NOT NULL"}, {"Name", "TEXT"}, {"DefaultMetadataProfileId", "INTEGER NOT NULL"},
                  {"DefaultQualityProfileId", "INTEGER NOT NULL"}, {"DefaultMonitorOption", "INTEGER NOT NULL"},
                  {"DefaultTags", "TEXT"}, {"DefaultNewItemMonitorOption", "INTEGER NOT NULL"}})
ORVEL_SOURCE_TABLE(artists, "Artists",
                 {kId, {"CleanName", "TEXT"}, {"Path", "TEXT NOT NULL"}, {"Monitored", "INTEGER NOT NULL"},
                  {"QualityProfileId", "INTEGER"}, {"MetadataProfileId", "INTEGER NOT NULL"}, {"Tags", "TEXT"},
                  {"Added", "DATETIME"}, {"AddOptions", "TEXT"}, {"LastInfoSync", "DATETIME"},
                  {"ArtistMetadataId", "INTEGER NOT NULL"}, {"MonitorNewItems", "INTEGER NOT NULL"}})
ORVEL_SOURCE_TABLE(artistMetadata, "ArtistMetadata",
                 {kId, {"ForeignArtistId", "TEXT NOT NULL"}, {"Name", "TEXT NOT NULL"}, {"Overview", "TEXT"},
                  {"Disambiguation", "TEXT"}, {"Type", "TEXT"}, {"Status", "INTEGER NOT NULL"},
                  {"Images", "TEXT NOT NULL"}, {"Links", "TEXT"}, {"Genres", "TEXT"}, {"Ratings", "TEXT"},
                  {"Aliases", "TEXT NOT NULL"}, {"OldForeignArtistIds", "TEXT NOT NULL"}})
ORVEL_SOURCE_TABLE(albums, "Albums",
                 {kId, {"ForeignAlbumId", "TEXT NOT NULL"}, {"Title", "TEXT NOT NULL"}, {"Overview", "TEXT"},
                  {"Images", "TEXT NOT NULL"}, {"Monitored", "INTEGER NOT NULL"}, {"ReleaseDate", "DATETIME"},
                  {"AlbumType", "TEXT NOT NULL"}, {"Ratings", "TEXT"}, {"CleanTitle", "TEXT NOT NULL"},
                  {"ArtistMetadataId", "INTEGER NOT NULL"}, {"Genres", "TEXT"}, {"Added", "DATETIME"},
                  {"LastInfoSync", "DATETIME"}, {"SecondaryTypes", "TEXT"}, {"AnyReleaseOk", "INTEGER NOT NULL"},
                  {"Links", "TEXT"}, {"OldForeignAlbumIds", "TEXT NOT NULL"}, {"AddOptions", "TEXT"}})
ORVEL_SOURCE_TABLE(trackFiles, "TrackFiles",
                 {kId, {"AlbumId", "INTEGER NOT NULL"}, {"Path", "TEXT NOT NULL"}, {"Size", "INTEGER NOT NULL"},
                  {"DateAdded", "DATETIME NOT NULL"}, {"Quality", "TEXT NOT NULL"}, {"MediaInfo", "TEXT"},
                  {"ReleaseGroup", "TEXT"}, {"SceneName", "TEXT"}, {"Modified", "DATETIME NOT NULL"}})

inline const std::string kArtistMetadataForeignIdIndex =
    R"(CREATE UNIQUE INDEX "IX_ArtistMetadata_ForeignArtistId" ON "ArtistMetadata" ("ForeignArtistId" ASC))";
// Not unique, because an artist has many albums. The column refers to the artist's metadata and
// not to the row in Artists; Artists has an ArtistMetadataId of its own, and that shared value
// connects an album with its artist. Comparing this column with the Id of Artists gives the right
// rows only where the two ids happen to be equal.
inline const std::string kAlbumsArtistMetadataIdIndex =
    R"(CREATE INDEX "IX_Albums_ArtistMetadataId" ON "Albums" ("ArtistMetadataId" ASC))";
// TrackFiles has no column for a relative path, so Path is the one place that tells where a file
// lies, and it may appear once in the whole table, not just once per album. Whoever writes the
// rows has to keep the paths apart, for example when two tracks of an album would get the same
// file name.
inline const std::string kTrackFilesPathIndex = R"(CREATE UNIQUE INDEX "IX_TrackFiles_Path" ON "TrackFiles" ("Path" ASC))";
// A second index on the same table, for finding the files of one album; the index on Path can't
// help there. It is plain because an album usually has several tracks and so several files. As
// with the other reference columns, nothing here checks that the album exists.
inline const std::string kTrackFilesAlbumIdIndex = R"(CREATE INDEX "IX_TrackFiles_AlbumId" ON "TrackFiles" ("AlbumId" ASC))";

// ---- Readarr ---------------------------------------------------------------------

ORVEL_SOURCE_TABLE(authors, "Authors",
                 {kId, {"CleanName", "TEXT"}, {"Path", "TEXT NOT NULL"}, {"Monitored", "INTEGER NOT NULL"},
                  {"QualityProfileId", "INTEGER"}, {"MetadataProfileId", "INTEGER NOT NULL"}, {"Tags", "TEXT"},
                  {"Added", "DATETIME"}, {"AddOptions", "TEXT"}, {"LastInfoSync", "DATETIME"},
                  {"AuthorMetadataId", "INTEGER NOT NULL"}, {"MonitorNewItems", "INTEGER NOT NULL"}})
ORVEL_SOURCE_TABLE(authorMetadata, "AuthorMetadata",
                 {kId, {"ForeignAuthorId", "TEXT NOT NULL"}, {"TitleSlug", "TEXT NOT NULL"}, {"Name", "TEXT NOT NULL"},
                  {"SortName", "TEXT"}, {"NameLastFirst", "TEXT"}, {"SortNameLastFirst", "TEXT"},
                  {"Overview", "TEXT"}, {"Status", "INTEGER NOT NULL"}, {"Images", "TEXT NOT NULL"},
                  {"Links", "TEXT"}, {"Genres", "TEXT"}, {"Ratings", "TEXT"}, {"Aliases", "TEXT NOT NULL"}})
ORVEL_SOURCE_TABLE(books, "Books",
                 {kId, {"AuthorMetadataId", "INTEGER NOT NULL"}, {"ForeignBookId", "TEXT"}, {"TitleSlug", "TEXT"},
                  {"Title", "TEXT NOT NULL"}, {"ReleaseDate", "DATETIME"}, {"Links", "TEXT"}, {"Genres", "TEXT"},
                  {"RelatedBooks", "TEXT"}, {"Ratings", "TEXT"}, {"CleanTitle", "TEXT"}, {"Monitored", "INTEGER NOT NULL"},
                  {"AnyEditionOk", "INTEGER NOT NULL"}, {"LastInfoSync", "DATETIME"}, {"Added", "DATETIME"},
                  {"AddOptions", "TEXT"}, {"LastSearchTime", "DATETIME"}})
ORVEL_SOURCE_TABLE(editions, "Editions",
                 {kId, {"BookId", "INTEGER NOT NULL"}, {"ForeignEditionId", "TEXT NOT NULL"}, {"Isbn13", "TEXT"},
                  {"Asin", "TEXT"}, {"Title", "TEXT NOT NULL"}, {"TitleSlug", "TEXT"}, {"Language", "TEXT"},
                  {"Overview", "TEXT"}, {"Format", "TEXT"}, {"IsEbook", "INTEGER NOT NULL"}, {"Disambiguation", "TEXT"},
                  {"Publisher", "TEXT"}, {"PageCount", "INTEGER NOT NULL"}, {"ReleaseDate", "DATETIME"},
                  {"Images", "TEXT NOT NULL"}, {"Links", "TEXT"}, {"Ratings", "TEXT"}, {"Monitored", "INTEGER NOT NULL"},
                  {"ManualAdd", "INTEGER NOT NULL"}})
ORVEL_SOURCE_TABLE(bookFiles, "BookFiles",
                 {kId, {"EditionId", "INTEGER NOT NULL"}, {"CalibreId", "INTEGER NOT NULL"}, {"Path", "TEXT NOT NULL"},
                  {"Size", "INTEGER NOT NULL"}, {"Modified", "DATETIME NOT NULL"}, {"DateAdded", "DATETIME NOT NULL"},
                  {"SceneName", "TEXT"}, {"ReleaseGroup", "TEXT"}, {"Quality", "TEXT NOT NULL"}, {"MediaInfo", "TEXT"},
                  {"Part", "INTEGER NOT NULL"}, {"PartCount", "INTEGER NOT NULL"}})

inline const std::string kAuthorMetadataForeignIdIndex =
    R"(CREATE UNIQUE INDEX "IX_AuthorMetadata_ForeignAuthorId" ON "AuthorMetadata" ("ForeignAuthorId" ASC))";
// Many books may share an author, so repeats are allowed. The value is the id of an AuthorMetadata
// row, which Authors refers to as well. It need not exist: the Readarr writer at scale 1 has
// authors 1 to 40 and gives some books an id from 41 to 44, and those rows go in without
// complaint.
inline const std::string kBooksAuthorMetadataIdIndex =
    R"(CREATE INDEX "IX_Books_AuthorMetadataId" ON "Books" ("AuthorMetadataId" ASC))";
// Must stay plain, because a book can own more than one edition. When the Readarr writer gives a
// book the editions 2 and 3, both rows carry the same BookId, and a unique index would refuse the
// second. Which of them is in use is told by the Monitored column, not by this index.
inline const std::string kEditionsBookIdIndex = R"(CREATE INDEX "IX_Editions_BookId" ON "Editions" ("BookId" ASC))";
// The path is the key here, not the edition: an EPUB and a PDF of one book share an EditionId and
// differ in their extension, so both fit. Two books with the same title by one author would end up
// at the same path, which is why the Readarr writer passes its paths through UniquePaths before it
// inserts them.
inline const std::string kBookFilesPathIndex = R"(CREATE UNIQUE INDEX "IX_BookFiles_Path" ON "BookFiles" ("Path" ASC))";

// ---- Prowlarr --------------------------------------------------------------------

ORVEL_SOURCE_TABLE(indexers, "Indexers",
                 {kId, {"Name", "TEXT NOT NULL"}, {"Implementation", "TEXT NOT NULL"}, {"Settings", "TEXT"},
                  {"ConfigContract", "TEXT"}, {"Enable", "INTEGER"}, {"Priority", "INTEGER NOT NULL"},
                  {"Added", "DATETIME NOT NULL"}, {"Redirect", "INTEGER NOT NULL"}, {"AppProfileId", "INTEGER NOT NULL"},
                  {"Tags", "TEXT"}, {"DownloadClientId", "INTEGER NOT NULL"}})

}  // namespace real
}  // namespace sourcetables
