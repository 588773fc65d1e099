/*
 * Builds SQL scripts that create and fill a database in the layout of Sonarr, Radarr, Lidarr,
 * Readarr or Prowlarr, in a current layout and, for Sonarr and Radarr, in older ones too. Nothing
 * here runs the SQL; the public functions only hand out text. Each script is joined in a fixed
 * order: the migration table, the shared tables where the application has them, the application's
 * own schema, then its rows. That order matters, because the schema parts insert into VersionInfo
 * and the rows need every table to exist. Each script is built on the first call of its function
 * and kept in a local static, so later calls return the same string.
 */
#include "real_fixtures.hpp"

#include <initializer_list>

#include "gen_sources/real_tables.hpp"

namespace realdb {
namespace {

namespace real = sourcetables::real;
using sourcetables::nullable;
using sourcetables::retyped;
using sourcetables::Table;
using sourcetables::with;
using sourcetables::without;

// A table or index of the real layouts as one statement of a script.
std::string create(const Table& t) { return sourcetables::quotedCreateSQL(t) + ";\n"; }
// Takes a statement that is already SQL text, such as the index constants, and gives it the same
// ending as the table overload. The semicolon is what separates it from the statement appended
// next, since the callers join the results with plain string concatenation.
std::string create(const std::string& index) { return index + ";\n"; }

// The migration record every one of the applications keeps.
std::string versionInfo() { return create(real::versionInfo()) + create(real::kVersionIndex); }

// Root folders, tags and quality definitions as every release but Prowlarr
// keeps them, and the settings table.
std::string rootFoldersAndTags() {
  // Each index follows its own table, because SQLite refuses to create an index on a table that
  // does not exist yet. An application schema that is joined after this part must not create any
  // of these tables again. The row scripts fill RootFolders and QualityDefinitions, and Tags in
  // most cases, while Config stays empty in all of them.
  return create(real::rootFolders()) + create(real::kRootFoldersPathIndex) + create(real::tags()) +
         create(real::kTagsLabelIndex) + create(real::qualityDefinitions()) + create(real::kQualityDefinitionsIndex) +
         R"sql(CREATE TABLE "Config" ("Id" INTEGER PRIMARY KEY AUTOINCREMENT, "Key" TEXT NOT NULL, "Value" TEXT NOT NULL);
)sql";
}

// The current releases' tables below are the generator's (real_tables.hpp),
// changed where these sources need it: most media and file tables take NULL
// in columns the application fills, so that a row can hold the NULL of a
// damaged or hand-edited file, and some carry columns of the application's
// that the generator leaves out. Tables the generator does not write are
// spelled out here.

// ---- Sonarr v4 -------------------------------------------------------------------

constexpr const char* kSonarrEpisodes = R"sql(
CREATE TABLE "Episodes" ("Id" INTEGER PRIMARY KEY AUTOINCREMENT, "SeriesId" INTEGER NOT NULL,
  "SeasonNumber" INTEGER NOT NULL, "EpisodeNumber" INTEGER NOT NULL, "Title" TEXT, "Overview" TEXT,
  "EpisodeFileId" INTEGER, "AirDate" TEXT, "Monitored" INTEGER, "TvdbId" INTEGER);
)sql";

// Starts from the generator's tables, adapts copies of them and returns the statements as one
// text. The text ends by inserting into VersionInfo, so it only works after versionInfo() has been
// run. The profile table needs its defaults because kSonarrRows inserts profiles without naming
// FormatItems or the two score columns: a profile stored that way gets an empty list and two
// zeros, and 1 as its minimum upgrade score.
std::string sonarrSchema() {
  // Profiles inserted without their format columns take the defaults.
  const Table profiles = with(retyped(real::formatQualityProfiles(), {{"FormatItems", "TEXT NOT NULL DEFAULT '[]'"},
                                                                      {"MinFormatScore", "INTEGER NOT NULL DEFAULT 0"},
                                                                      {"CutoffFormatScore", "INTEGER NOT NULL DEFAULT 0"}}),
                              {{"MinUpgradeFormatScore", "INTEGER NOT NULL DEFAULT 1"}});
  // The rows need the relaxed columns: series 4 has NULL in Monitored and series 5 has NULL in
  // TvdbId, which NOT NULL columns would reject. The insert in kSonarrRows names none of the
  // columns added here, so they are declared without NOT NULL and hold NULL in each of its series.
  const Table series = with(nullable(real::series()),
                            {{"AirTime", "TEXT"}, {"MonitorNewItems", "INTEGER"}, {"UseSceneNumbering", "INTEGER"},
                             {"LastAired", "DATETIME"}, {"Seasons", "TEXT"}, {"Actors", "TEXT"}, {"Ratings", "TEXT"},
                             {"Genres", "TEXT"}, {"AddOptions", "TEXT"}, {"OriginalLanguage", "INTEGER"}});
  // Blocklist entry 5 has NULL in SeriesId, SourceTitle, Quality and Date at once, so those
  // columns have to accept it. IndexerFlags is not named by the insert and stays NULL.
  const Table blocklist = with(nullable(real::seriesBlocklist()), {{"IndexerFlags", "INTEGER"}});
  // The journal mode is stored in a database file, so one built from this script is still in WAL
  // mode when it is opened again. SQLite cannot switch to WAL inside a transaction, so the whole
  // script must not be wrapped in one. The tables come before the VersionInfo rows only by
  // convention, but VersionInfo itself must already exist. The highest version recorded is 217.
  return "PRAGMA journal_mode = WAL;\n" + create(profiles) + create(series) + kSonarrEpisodes +
         create(nullable(real::episodeFiles())) + create(blocklist) +
         R"sql(INSERT INTO VersionInfo VALUES (1, '2019-01-12 10:00:00', 'InitialSetup'),
  (216, '2024-05-01 09:12:44', 'clean_alt_titles'), (217, '2024-09-30 17:03:10', 'add_mal_and_anilist_ids');
)sql";
}

// Profile 1 has cutoff 1002, which is the id of the group holding qualities 15 and 3 and not a
// quality itself; profile 2 allows quality 99, which has no definition. Series 2 lies under both
// /tv and /tv/anime/, so the longer root is the closer match. Series 3 in /tvshows begins with the
// text /tv but is not inside that folder, which only a comparison at a path separator shows. File
// 3 names series 77 and blocklist entry 2 names series 42, and neither series exists. Changing an
// id or path here can remove one of these cases.
constexpr const char* kSonarrRows = R"sql(
INSERT INTO QualityDefinitions (Quality, Title) VALUES (0, 'Unknown'), (1, 'SDTV'), (3, 'WEBDL-1080p'),
  (4, 'HDTV-720p'), (7, 'Bluray-1080p'), (9, 'HDTV-1080p'), (15, 'WEBRip-1080p');
INSERT INTO QualityProfiles (Id, Name, Cutoff, Items, UpgradeAllowed) VALUES (1, 'HD-1080p', 1002, '[
  {
    "quality": 1,
    "items": [],
    "allowed": false
  },
  {
    "quality": 9,
    "items": [],
    "allowed": true
  },
  {
    "id": 1002,
    "name": "WEB 1080p",
    "items": [
      {
        "quality": 15,
        "items": [],
        "allowed": true
      },
      {
        "quality": 3,
        "items": [],
        "allowed": true
      }
    ],
    "allowed": true
  },
  {
    "quality": 7,
    "items": [],
    "allowed": true
  }
]', 1),
(2, 'SD', 1, '[
  {
    "quality": 1,
    "items": [],
    "allowed": true
  },
  {
    "quality": 99,
    "items": [],
    "allowed": true
  }
]', 0);
INSERT INTO RootFolders (Id, Path) VALUES (1, '/tv'), (2, '/tv/anime/'), (3, '/data/media/tv');
INSERT INTO Tags (Id, Label) VALUES (1, 'hd'), (2, 'anime');
INSERT INTO Series (Id, TvdbId, Title, TitleSlug, CleanTitle, SortTitle, Status, Overview, Images, Path, Monitored,
  QualityProfileId, SeasonFolder, Runtime, SeriesType, Year, Added, Tags) VALUES
(1, 81189, 'Breaking Bad', 'breaking-bad', 'breakingbad', 'breaking bad', 1, 'A chemistry teacher.', '[
  {
    "coverType": "poster",
    "remoteUrl": "https://artworks.thetvdb.com/banners/posters/81189-10.jpg"
  }
]', '/tv/Breaking Bad', 1, 1, 1, 47, 0, 2008, '2024-03-05 18:22:41.1234567Z', '[
  1
]'),
(2, 78857, 'Naruto', 'naruto', 'naruto', NULL, 1, NULL, NULL, '/tv/anime/Naruto', 0, 2, 1, 23, 2, 2002,
  '2024-03-06 08:00:00Z', '[
  1,
  2
]'),
(3, 121361, 'Game of Thrones', 'game-of-thrones', 'gameofthrones', 'game of thrones', 1, NULL, '[]',
  '/tvshows/Game of Thrones', 1, 1, 1, 60, 0, 2011, '2024-03-07 08:00:00Z', '[]'),
(4, 999001, 'Unmonitored Null', NULL, NULL, NULL, 0, NULL, NULL, '/tv/Unmonitored Null', NULL, 1, 1, 0, 0, 0,
  NULL, NULL),
(5, NULL, 'No Tvdb', NULL, NULL, NULL, 0, NULL, NULL, '/tv/No Tvdb', 1, 1, 1, 0, 0, 0, NULL, NULL);
INSERT INTO Episodes (Id, SeriesId, SeasonNumber, EpisodeNumber, Title, EpisodeFileId, Monitored) VALUES
  (1, 1, 1, 1, 'Pilot', 1, 1), (2, 2, 1, 1, 'Enter: Naruto Uzumaki!', 2, 1);
INSERT INTO EpisodeFiles (Id, SeriesId, Quality, Size, DateAdded, SeasonNumber, SceneName, ReleaseGroup,
  RelativePath, Languages) VALUES
(1, 1, '{
  "quality": 3,
  "revision": {
    "version": 1,
    "real": 0,
    "isRepack": false
  }
}', 1500000000, '2024-03-05 18:30:00Z', 1, 'Breaking.Bad.S01E01.1080p.WEB-DL', 'NTb',
  'Season 01/Breaking Bad - S01E01 - Pilot.mkv', '[
  1
]'),
(2, 2, '{
  "quality": 4,
  "revision": {
    "version": 2,
    "real": 0,
    "isRepack": true
  }
}', 350000000, '2024-03-06 09:00:00Z', 1, NULL, NULL, 'Season 1/Naruto - 001.mkv', '[]'),
(3, 77, NULL, NULL, NULL, 2, NULL, NULL, 'Season 02/Orphan.mkv', '[]'),
(4, 1, NULL, 10, NULL, NULL, NULL, NULL, 'Specials/No Season.mkv', '[]');
INSERT INTO Blocklist (Id, SeriesId, EpisodeIds, SourceTitle, Quality, Date, Size, Protocol, Indexer, Message,
  TorrentInfoHash) VALUES
(1, 1, '[
  1
]', 'Breaking.Bad.S01E01.1080p.WEB-DL-BAD', '{
  "quality": 3,
  "revision": {
    "version": 1,
    "real": 0,
    "isRepack": false
  }
}', '2024-03-05 19:00:00Z', 1600000000, 2, 'Nyaa', 'Manually blocklisted', 'c0ffee0123456789abcdef0123456789abcdef01'),
(2, 42, '[]', 'Deleted.Show.S01E01.720p', NULL, '2024-03-06 19:00:00Z', NULL, 1, 'NZBgeek', NULL, NULL),
(3, 2, '[]', 'Naruto.001.480p', NULL, NULL, 0, 0, NULL, NULL, NULL),
(4, 2, '[]', 'Naruto.002.480p', NULL, NULL, NULL, NULL, NULL, NULL, NULL),
(5, NULL, '[]', NULL, NULL, NULL, NULL, 2, NULL, NULL, NULL);
)sql";

// ---- Radarr v5 -------------------------------------------------------------------

std::string radarrSchema() {
  // The single profile in kRadarrRows gives values for Name, Cutoff and Items but leaves out
  // FormatItems, the scores and Language. Unlike the Sonarr table, this one gets no defaults
  // spelled out here, so the columns left out have to accept NULL for the insert to succeed.
  const Table profiles = with(nullable(real::formatQualityProfiles(), {"Name", "Cutoff", "Items"}),
                              {{"Language", "INTEGER"}, {"MinUpgradeFormatScore", "INTEGER"}});
  // Metadata row 4 has NULL for TmdbId, Runtime and Year, and row 3 has NULL for Images. The
  // insert also leaves out the added columns, Recommendations among them. The layout in
  // kRadarrV4Schema keeps NOT NULL on TmdbId, Images, Runtime and Recommendations, so rows moved
  // from here to that script would need values for them.
  const Table metadata = with(nullable(real::movieMetadata()),
                              {{"CleanOriginalTitle", "TEXT"}, {"PhysicalRelease", "DATETIME"}, {"DigitalRelease", "DATETIME"},
                               {"SecondaryYear", "INTEGER"}, {"Recommendations", "TEXT"}, {"YouTubeTrailerId", "TEXT"},
                               {"Website", "TEXT"}, {"CollectionTitle", "TEXT"}});
  // Movies, files and blocklist entries are relaxed as well: movie 3 has no MovieFileId, file 2
  // has neither quality, size nor date, and blocklist entries 2 and 3 have no quality or date. As
  // in the Sonarr script, the WAL switch has to run outside a transaction and the final insert
  // needs the VersionInfo table. The highest version recorded is 242.
  return "PRAGMA journal_mode = WAL;\n" + create(profiles) + create(metadata) + create(nullable(real::movies())) +
         create(nullable(real::movieFiles())) + create(nullable(real::movieBlocklist())) +
         R"sql(INSERT INTO VersionInfo VALUES (1, '2020-01-01 00:00:00', 'InitialSetup'),
  (241, '2024-08-01 00:00:00', 'quality_profile_min_upgrade_format_score'), (242, '2024-10-01 00:00:00', 'remove_blocklist_language');
)sql";
}

// A movie reaches its title through MovieMetadataId: movie 1 points to metadata 1, The Matrix.
// Movie 4 points to metadata 99, which does not exist, and movie 5 to metadata 4, which exists but
// has no TmdbId. Movie 3 lies outside both root folders, uses profile 7, which is not defined, and
// has NULL in MovieFileId although file 2 names it as its movie. File 3 belongs to the absent
// movie 50. Blocklist entry 3 has the absent movie 99 and protocol 5. Sizes such as 30000000000 do
// not fit in 32 bits, so they must be read as 64-bit values.
constexpr const char* kRadarrRows = R"sql(
INSERT INTO QualityDefinitions (Quality, Title) VALUES (3, 'WEBDL-1080p'), (6, 'Bluray-720p'), (7, 'Bluray-1080p'),
  (15, 'WEBRip-1080p'), (19, 'Bluray-2160p');
INSERT INTO QualityProfiles (Id, Name, Cutoff, Items, UpgradeAllowed) VALUES (1, 'HD-1080p', 7, '[
  {
    "quality": 6,
    "items": [],
    "allowed": false
  },
  {
    "id": 1001,
    "name": "WEB 1080p",
    "items": [
      {
        "quality": 15,
        "items": [],
        "allowed": true
      },
      {
        "quality": 3,
        "items": [],
        "allowed": true
      }
    ],
    "allowed": true
  },
  {
    "quality": 7,
    "items": [],
    "allowed": true
  }
]', 1);
INSERT INTO RootFolders (Id, Path) VALUES (1, '/movies'), (2, '/data/movies4k');
INSERT INTO Tags (Id, Label) VALUES (1, 'classic'), (2, '4k');
INSERT INTO MovieMetadata (Id, TmdbId, ImdbId, Images, Title, SortTitle, CleanTitle, Status, Runtime, Year,
  Overview) VALUES
(1, 603, 'tt0133093', '[
  {
    "coverType": "poster",
    "remoteUrl": "https://image.tmdb.org/t/p/original/matrix.jpg"
  }
]', 'The Matrix', 'matrix', 'thematrix', 3, 136, 1999, 'A hacker learns the truth.'),
(2, 27205, 'tt1375666', '[]', 'Inception', NULL, 'inception', 3, 148, 2010, NULL),
(3, 155, 'tt0468569', NULL, 'The Dark Knight', 'dark knight', 'thedarkknight', 3, NULL, 2008, NULL),
(4, NULL, NULL, NULL, 'No Tmdb', NULL, NULL, 0, NULL, NULL, NULL);
INSERT INTO Movies (Id, Path, Monitored, QualityProfileId, Added, Tags, MovieFileId, MinimumAvailability,
  MovieMetadataId) VALUES
(1, '/movies/The Matrix (1999)', 1, 1, '2024-01-02 03:04:05Z', '[
  1
]', 1, 3, 1),
(2, '/data/movies4k/Inception (2010)', 0, 1, '2024-01-03 03:04:05Z', '[
  2
]', 0, 3, 2),
(3, '/elsewhere/The Dark Knight (2008)', 1, 7, '2024-01-04 03:04:05Z', NULL, NULL, 3, 3),
(4, '/movies/Lost Metadata', 1, 1, NULL, '[]', 0, 3, 99),
(5, '/movies/No Tmdb', 1, 1, NULL, '[]', 0, 3, 4);
INSERT INTO MovieFiles (Id, MovieId, Quality, Size, DateAdded, SceneName, RelativePath, Languages) VALUES
(1, 1, '{
  "quality": 7,
  "revision": {
    "version": 1,
    "real": 0,
    "isRepack": false
  }
}', 8500000000, '2024-01-02 04:00:00Z', 'The.Matrix.1999.1080p.BluRay', 'The Matrix (1999) Bluray-1080p.mkv', '[
  1
]'),
(2, 3, NULL, NULL, NULL, NULL, 'The Dark Knight (2008).mkv', '[]'),
(3, 50, NULL, 5, NULL, NULL, 'Orphan.mkv', '[]');
INSERT INTO Blocklist (Id, MovieId, SourceTitle, Quality, Date, Size, Protocol, Indexer, Message,
  TorrentInfoHash) VALUES
(1, 2, 'Inception.2010.1080p.WEB-DL', '{
  "quality": 3,
  "revision": {
    "version": 1,
    "real": 0,
    "isRepack": false
  }
}', '2024-02-01 10:00:00Z', 2000000000, 1, 'NZBgeek', 'Failed download', NULL),
(2, 1, 'The.Matrix.1999.2160p', NULL, NULL, 30000000000, 2, 'Torrent', NULL, 'deadbeef'),
(3, 99, 'Removed.Movie.2001.720p', NULL, NULL, NULL, 5, NULL, NULL, NULL);
)sql";

// ---- Lidarr v2 -------------------------------------------------------------------

std::string lidarrSchema() {
  // Lidarr's root folders here are the plain ones of the other applications.
  const Table profiles = nullable(real::formatQualityProfiles(), {"Name", "Cutoff", "Items"});
  // Album 4 has NULL for both ForeignAlbumId and AlbumType, and album 3 has no ReleaseDate, so
  // these columns must not be NOT NULL. The two added columns are not named by the insert and stay
  // NULL.
  const Table albums = with(nullable(real::albums()), {{"Disambiguation", "TEXT"}, {"LastSearchTime", "DATETIME"}});
  // Each track file in kLidarrRows has a Path, while files 2 and 3 have NULL for Quality and
  // DateAdded. Path holds the full path of the file here, not one relative to the artist's folder
  // as RelativePath is for series and movies.
  const Table trackFiles = with(nullable(real::trackFiles(), {"Path"}), {{"IndexerFlags", "INTEGER"}});
  // SortName has to be added to Artists because the insert in kLidarrRows writes to it; without
  // the column that statement fails. ArtistMetadata accepts a missing Name for row 12. The path
  // index comes after the TrackFiles table it is built on. RootFolders is not created here, since
  // rootFoldersAndTags() has already done so and a second CREATE TABLE of the same name would stop
  // the script. The highest version recorded is 80.
  return "PRAGMA journal_mode = WAL;\n" + create(profiles) +
         create(nullable(real::artistMetadata(), {"ForeignArtistId"})) +
         create(with(nullable(real::artists()), {{"SortName", "TEXT"}})) + create(albums) + create(trackFiles) +
         create(real::kTrackFilesPathIndex) +
         R"sql(INSERT INTO VersionInfo VALUES (1, '2018-01-01 00:00:00', 'initial_setup'), (80, '2024-06-01 00:00:00', 'add_indexer_flags');
)sql";
}

// Artists and albums meet through ArtistMetadataId, not through the artist's own id. File 1
// belongs to album 1, whose metadata id 10 is that of artist 1, Radiohead; using 10 as an artist
// id would find nothing. Album 3 points to metadata 77, which does not exist, so file 3 leads to
// no artist. Artist 3 has metadata without a name, and artist 2 lives outside the only root
// folder. Release dates come with a space or a T between date and time. The text holds non-ASCII
// letters, so this source must stay in UTF-8.
constexpr const char* kLidarrRows = R"sql(
INSERT INTO QualityDefinitions (Quality, Title) VALUES (1, 'MP3-192'), (4, 'MP3-320'), (6, 'FLAC'), (7, 'ALAC');
INSERT INTO QualityProfiles (Id, Name, Cutoff, Items, UpgradeAllowed) VALUES (1, 'Lossless', 1005, '[
  {
    "quality": 4,
    "items": [],
    "allowed": false
  },
  {
    "id": 1005,
    "name": "Lossless",
    "items": [
      {
        "quality": 6,
        "items": [],
        "allowed": true
      },
      {
        "quality": 7,
        "items": [],
        "allowed": true
      }
    ],
    "allowed": true
  }
]', 1);
INSERT INTO RootFolders (Id, Path) VALUES (1, '/music');
INSERT INTO Tags (Id, Label) VALUES (1, 'flac');
INSERT INTO ArtistMetadata (Id, ForeignArtistId, Name, Overview, Status, Images) VALUES
(10, 'a74b1b7f-71a5-4011-9441-d0b5e4122711', 'Radiohead', 'English rock band.', 0, '[
  {
    "url": "https://assets.fanart.tv/radiohead.jpg",
    "coverType": "poster",
    "extension": ".jpg"
  }
]'),
(11, '87c5dedd-371d-4a53-9f7f-80522fb7f3cb', 'Björk', NULL, 1, NULL),
(12, 'ffffffff-0000-0000-0000-000000000000', NULL, NULL, 0, NULL);
INSERT INTO Artists (Id, CleanName, Path, Monitored, SortName, QualityProfileId, Tags, Added, MetadataProfileId,
  ArtistMetadataId) VALUES
(1, 'radiohead', '/music/Radiohead', 1, 'radiohead', 1, '[
  1
]', '2024-01-01 00:00:00Z', 1, 10),
(2, 'bjork', '/other/Björk', 0, 'bjork', 1, '[]', '2024-01-02 00:00:00Z', 1, 11),
(3, 'nameless', '/music/Nameless', 1, NULL, 1, '[]', NULL, 1, 12);
INSERT INTO Albums (Id, ForeignAlbumId, Title, Monitored, ReleaseDate, AlbumType, ArtistMetadataId, AnyReleaseOk)
VALUES
(1, 'b1392450-e666-3926-a536-22c65f834433', 'OK Computer', 1, '1997-05-21 00:00:00Z', 'Album', 10, 1),
(2, '5d3c3f17-0a35-33bf-a3d5-7a73c0fc0b50', 'Homogenic', 0, '1997-09-22T00:00:00Z', 'Album', 11, 1),
(3, 'c0000000-0000-0000-0000-000000000003', 'Lost Artist Single', 1, NULL, 'Single', 77, 1),
(4, NULL, 'No Foreign Id', 1, '2001-01-01 00:00:00Z', NULL, 10, 1);
INSERT INTO TrackFiles (Id, AlbumId, Quality, Size, DateAdded, Path) VALUES
(1, 1, '{
  "quality": 6,
  "revision": {
    "version": 1,
    "real": 0,
    "isRepack": false
  }
}', 41000000, '2024-01-01 01:00:00Z', '/music/Radiohead/OK Computer (1997)/01 - Airbag.flac'),
(2, 2, NULL, NULL, NULL, '/other/Björk/Homogenic (1997)/01 - Hunter.flac'),
(3, 3, NULL, 7, NULL, '/music/Unknown/single.mp3');
)sql";

// ---- Readarr ---------------------------------------------------------------------

std::string readarrSchema() {
  // The one profile in kReadarrRows leaves out the format columns, which therefore have to accept
  // NULL. It supplies the three columns named here, and its cutoff 3 is a plain quality, as the
  // profile has no groups.
  const Table profiles = nullable(real::formatQualityProfiles(), {"Name", "Cutoff", "Items"});
  // All three metadata rows give ForeignAuthorId and Name. They also write TitleSlug, SortName and
  // Status, which the generator's table has to supply, as they are not among the columns added
  // here. The added ones are left NULL by the insert.
  const Table authorMetadata = with(nullable(real::authorMetadata(), {"ForeignAuthorId", "Name"}),
                                    {{"Disambiguation", "TEXT"}, {"Gender", "INTEGER"}, {"Hometown", "TEXT"},
                                     {"Born", "DATETIME"}, {"Died", "DATETIME"}});
  // The calls work from the inside out: the NOT NULL rules are relaxed first, then Part and
  // PartCount are taken out, then IndexerFlags is added. The rows in kReadarrRows may name neither
  // of the removed columns. Files 2 and 3 have NULL for Quality and DateAdded, while each file has
  // a full Path.
  const Table bookFiles =
      with(without(nullable(real::bookFiles(), {"Path"}), {"Part", "PartCount"}), {{"IndexerFlags", "INTEGER"}});
  // Authors gets a SortName column that kReadarrRows does not fill, so it is NULL for both
  // authors; their sort names are in AuthorMetadata. Books is relaxed for book 4, which has no
  // ForeignBookId, and book 5, which has no Title. Editions is relaxed for those without an ISBN,
  // overview or images. The highest version recorded is 40.
  return "PRAGMA journal_mode = WAL;\n" + create(profiles) + create(authorMetadata) +
         create(with(nullable(real::authors()), {{"SortName", "TEXT"}})) + create(nullable(real::books())) +
         create(nullable(real::editions())) + create(bookFiles) +
         R"sql(INSERT INTO VersionInfo VALUES (1, '2020-05-01 00:00:00', 'initial_setup'), (40, '2024-01-01 00:00:00', 'add_indexer_flags');
)sql";
}

// A file leads to its author in several steps: file 1 names edition 2, that edition names book 1,
// the book names author metadata 1, and author 1 has that metadata id. File 3 breaks the chain at
// edition 42, which does not exist. Book 1 has two editions of which only the second is monitored,
// book 2 has two with none monitored, and books 4 and 5 have no edition at all. Book 3 belongs to
// metadata 3, which no row in Authors uses. Two single quotes in a row stand for one quote inside
// an SQL string.
constexpr const char* kReadarrRows = R"sql(
INSERT INTO QualityDefinitions (Quality, Title) VALUES (1, 'PDF'), (2, 'MOBI'), (3, 'EPUB'), (4, 'AZW3');
INSERT INTO QualityProfiles (Id, Name, Cutoff, Items, UpgradeAllowed) VALUES (1, 'eBook', 3, '[
  {
    "quality": 1,
    "items": [],
    "allowed": false
  },
  {
    "quality": 2,
    "items": [],
    "allowed": true
  },
  {
    "quality": 3,
    "items": [],
    "allowed": true
  }
]', 1);
INSERT INTO RootFolders (Id, Path) VALUES (1, '/books');
INSERT INTO Tags (Id, Label) VALUES (1, 'scifi');
INSERT INTO AuthorMetadata (Id, ForeignAuthorId, TitleSlug, Name, SortName, Status) VALUES
  (1, '58', 'frank-herbert', 'Frank Herbert', 'frank herbert', 0),
  (2, '1077326', 'j-k-rowling', 'J.K. Rowling', 'j.k. rowling', 0),
  (3, '999', 'nobody', 'Nobody Added', 'nobody', 0);
INSERT INTO Authors (Id, CleanName, Path, Monitored, QualityProfileId, Tags, MetadataProfileId, AuthorMetadataId)
VALUES (1, 'frankherbert', '/books/Frank Herbert', 1, 1, '[
  1
]', 1, 1), (2, 'jkrowling', '/books/J.K. Rowling', 1, 1, '[]', 1, 2);
INSERT INTO Books (Id, AuthorMetadataId, ForeignBookId, TitleSlug, Title, ReleaseDate, Monitored, AnyEditionOk)
VALUES
(1, 1, '234225', 'dune', 'Dune', '1965-08-01 00:00:00Z', 1, 1),
(2, 2, '9780747532699', 'harry-potter-1', 'Harry Potter and the Philosopher''s Stone', NULL, 0, 1),
(3, 3, '4444', 'orphan', 'Orphan Book', NULL, 1, 1),
(4, 1, NULL, 'no-editions', 'Children of Dune', NULL, 1, 1),
(5, 1, '5555', 'untitled', NULL, NULL, 1, 1);
INSERT INTO Editions (Id, BookId, ForeignEditionId, Isbn13, Title, Overview, Images, Monitored) VALUES
(1, 1, '1', '9780441013593', 'Dune (first)', 'The first edition.', '[]', 0),
(2, 1, '2', '9780593099322', 'Dune (deluxe)', 'The monitored edition.', '[
  {
    "url": "https://images.gr-assets.com/dune.jpg",
    "coverType": "cover",
    "extension": ".jpg"
  }
]', 1),
(3, 2, '3', '9780747532699', 'Philosopher''s Stone', 'First of seven.', NULL, 0),
(4, 2, '4', NULL, 'Philosopher''s Stone (audio)', 'The audio one.', '[]', 0),
(5, 3, '5', NULL, 'Orphan Book', NULL, NULL, 1);
INSERT INTO BookFiles (Id, EditionId, Quality, Size, DateAdded, Path) VALUES
(1, 2, '{
  "quality": 3,
  "revision": {
    "version": 1,
    "real": 0,
    "isRepack": false
  }
}', 1200000, '2024-01-05 00:00:00Z', '/books/Frank Herbert/Dune (1965)/Dune - Frank Herbert.epub'),
(2, 3, NULL, NULL, NULL, '/books/J.K. Rowling/Philosopher''s Stone/hp1.mobi'),
(3, 42, NULL, 9, NULL, '/books/lost.epub');
)sql";

// ---- Prowlarr --------------------------------------------------------------------

std::string prowlarrSchema() {
  // Name and Implementation are given for each indexer, while Added is NULL for indexers 3, 4 and
  // 5. The rows also set Priority themselves, so the default of 25 only takes effect for an insert
  // that leaves the column out.
  const Table indexers =
      retyped(nullable(real::indexers(), {"Name", "Implementation"}), {{"Priority", "INTEGER NOT NULL DEFAULT 25"}});
  // The unique index makes an insert fail when two indexers have the same Name, so a new row needs
  // a name of its own. Tags is created here because prowlarr() does not use rootFoldersAndTags();
  // using both would create the table twice. AppSyncProfiles gets no rows, although each indexer
  // names profile 1. The highest version recorded is 43.
  return "PRAGMA journal_mode = WAL;\n" + create(indexers) +
         R"sql(CREATE UNIQUE INDEX "IX_Indexers_Name" ON "Indexers" ("Name" ASC);
)sql" + create(real::tags()) +
         R"sql(CREATE TABLE "AppSyncProfiles" ("Id" INTEGER PRIMARY KEY AUTOINCREMENT, "Name" TEXT NOT NULL,
  "EnableRss" INTEGER, "EnableInteractiveSearch" INTEGER, "EnableAutomaticSearch" INTEGER, "MinimumSeeders" INTEGER);
INSERT INTO VersionInfo VALUES (1, '2021-01-01 00:00:00', 'InitialSetup'), (43, '2024-07-01 00:00:00', 'add_indexer_flags');
)sql";
}

// The cases differ mainly in the shape of the Settings JSON. Indexer 1 has its address and key at
// the top level, indexer 6 has its key under extraFieldData with the name written in lower case,
// and indexer 2 has no key anywhere. Indexer 4 has a path but no baseUrl, and indexer 5 has both
// url and baseUrl with different values, so the order in which a reader tries them decides the
// result. Indexer 3 is the only one with Enable set to 0. Some addresses end in a slash and others
// do not.
constexpr const char* kProwlarrRows = R"sql(
INSERT INTO Indexers (Id, Name, Implementation, Settings, ConfigContract, Enable, Priority, Added, AppProfileId, Tags)
VALUES
(1, 'NZBgeek', 'Newznab', '{
  "baseUrl": "https://api.nzbgeek.info",
  "apiPath": "/api",
  "apiKey": "geek-secret-key",
  "vipExpiration": "",
  "baseSettings": {
    "limitsUnit": 0
  }
}', 'NewznabSettings', 1, 25, '2024-01-01 00:00:00Z', 1, '[]'),
(2, '1337x', 'Cardigann', '{
  "definitionFile": "1337x",
  "extraFieldData": {
    "sort": 2,
    "type": 1
  },
  "baseUrl": "https://1337x.to/",
  "baseSettings": {
    "limitsUnit": 0
  },
  "torrentBaseSettings": {}
}', 'CardigannSettings', 1, 10, '2024-01-02 00:00:00Z', 1, '[]'),
(3, 'Old Indexer', 'Torznab', '{
  "baseUrl": "https://old.example",
  "apiKey": "old-key"
}', 'TorznabSettings', 0, 25, NULL, 1, '[]'),
(4, 'No Url', 'Torznab', '{
  "apiPath": "/api",
  "apiKey": "nourl-key"
}', 'TorznabSettings', 1, 25, NULL, 1, '[]'),
(5, 'Both Keys', 'Torznab', '{
  "url": "https://url.example",
  "baseUrl": "https://baseurl.example"
}', 'TorznabSettings', 1, 30, NULL, 1, '[]'),
(6, 'YamlKey', 'Cardigann', '{
  "definitionFile": "yamlkey",
  "extraFieldData": {
    "username": "me",
    "apikey": "yaml-secret-key"
  },
  "baseUrl": "https://yaml.example/",
  "baseSettings": {
    "limitsUnit": 0
  }
}', 'CardigannSettings', 1, 25, '2024-01-03 00:00:00Z', 1, '[]');
)sql";

// ---- Radarr v3 (schema 195): before MovieMetadata, Blocklist and QualityProfiles ----

constexpr const char* kRadarrV3Schema = R"sql(
CREATE TABLE "Profiles" ("Id" INTEGER PRIMARY KEY AUTOINCREMENT, "Name" TEXT NOT NULL, "Cutoff" INTEGER NOT NULL,
  "Items" TEXT NOT NULL, "Language" INTEGER, "FormatItems" TEXT NOT NULL, "UpgradeAllowed" INTEGER,
  "MinFormatScore" INTEGER NOT NULL DEFAULT 0, "CutoffFormatScore" INTEGER NOT NULL DEFAULT 0);
CREATE UNIQUE INDEX "IX_Profiles_Name" ON "Profiles" ("Name" ASC);
CREATE TABLE "Movies" ("Id" INTEGER PRIMARY KEY AUTOINCREMENT, "ImdbId" TEXT, "Title" TEXT, "TitleSlug" TEXT,
  "SortTitle" TEXT, "CleanTitle" TEXT, "Status" INTEGER, "Overview" TEXT, "Images" TEXT, "Path" TEXT,
  "Monitored" INTEGER, "ProfileId" INTEGER, "LastInfoSync" DATETIME, "Runtime" INTEGER, "InCinemas" DATETIME,
  "Year" INTEGER, "Added" DATETIME, "Ratings" TEXT, "Genres" TEXT, "Tags" TEXT, "Certification" TEXT,
  "AddOptions" TEXT, "MovieFileId" INTEGER, "TmdbId" INTEGER, "Website" TEXT, "PhysicalRelease" DATETIME,
  "YouTubeTrailerId" TEXT, "Studio" TEXT, "MinimumAvailability" INTEGER, "SecondaryYear" INTEGER,
  "OriginalTitle" TEXT, "DigitalRelease" DATETIME, "Collection" TEXT, "Recommendations" TEXT,
  "OriginalLanguage" INTEGER);
CREATE TABLE "MovieFiles" ("Id" INTEGER PRIMARY KEY AUTOINCREMENT, "MovieId" INTEGER, "Quality" TEXT,
  "Size" INTEGER, "DateAdded" DATETIME, "SceneName" TEXT, "MediaInfo" TEXT, "ReleaseGroup" TEXT,
  "RelativePath" TEXT, "Edition" TEXT, "Languages" TEXT, "IndexerFlags" INTEGER, "OriginalFilePath" TEXT);
CREATE TABLE "Blacklist" ("Id" INTEGER PRIMARY KEY AUTOINCREMENT, "SourceTitle" TEXT, "Quality" TEXT,
  "Date" DATETIME, "PublishedDate" DATETIME, "Size" INTEGER, "Protocol" INTEGER, "Indexer" TEXT, "Message" TEXT,
  "TorrentInfoHash" TEXT, "MovieId" INTEGER, "Languages" TEXT, "IndexerFlags" INTEGER);
INSERT INTO VersionInfo VALUES (1, '2019-01-01 00:00:00', 'InitialSetup'),
  (194, '2021-05-01 00:00:00', 'add_bypass_to_delay_profile'), (195, '2021-06-01 00:00:00', 'update_notifiarr');
)sql";

// In this layout a movie row holds its own title, ids and images, so no join is needed to read
// them. The profile has id 4, not 1, and both movies refer to it through ProfileId. FormatItems
// must be given because the column is NOT NULL without a default. The poster is stored under url
// instead of remoteUrl, and the revision of file 1 has no isRepack entry. Movie 2 has MovieFileId
// 0 and no file. The blacklist entry has quality 6, which is not among the three definitions, and
// no tags are inserted.
constexpr const char* kRadarrV3Rows = R"sql(
INSERT INTO QualityDefinitions (Quality, Title) VALUES (7, 'Bluray-1080p'), (9, 'HDTV-1080p'), (3, 'WEBDL-1080p');
INSERT INTO Profiles (Id, Name, Cutoff, Items, Language, FormatItems, UpgradeAllowed) VALUES (4, 'Old HD', 7, '[
  {
    "quality": 9,
    "items": [],
    "allowed": true
  },
  {
    "quality": 7,
    "items": [],
    "allowed": true
  }
]', 1, '[]', 1);
INSERT INTO RootFolders (Id, Path) VALUES (1, '/films');
INSERT INTO Movies (Id, ImdbId, Title, TitleSlug, SortTitle, Status, Overview, Images, Path, Monitored, ProfileId,
  Runtime, Year, Tags, MovieFileId, TmdbId, MinimumAvailability) VALUES
(1, 'tt0083658', 'Blade Runner', 'blade-runner-78', 'blade runner', 2, 'Replicants.', '[
  {
    "coverType": "poster",
    "url": "https://image.tmdb.org/t/p/original/br.jpg"
  }
]', '/films/Blade Runner (1982)', 1, 4, 117, 1982, '[]', 1, 78, 3),
(2, NULL, 'Alien', 'alien-348', NULL, 2, NULL, NULL, '/films/Alien (1979)', 0, 4, 117, 1979, NULL, 0, 348, 3);
INSERT INTO MovieFiles (Id, MovieId, Quality, Size, RelativePath) VALUES
  (1, 1, '{
  "quality": 7,
  "revision": {
    "version": 1,
    "real": 0
  }
}', 9000000000, 'Blade Runner (1982).mkv');
INSERT INTO Blacklist (Id, SourceTitle, Quality, Date, Size, Protocol, Indexer, TorrentInfoHash, MovieId) VALUES
  (1, 'Alien.1979.720p', '{
  "quality": 6,
  "revision": {
    "version": 1,
    "real": 0,
    "isRepack": false
  }
}', '2021-05-02 10:00:00Z', 4000000000, 2, 'Torrent', 'a1a1', 2);
)sql";

// ---- Radarr v4 (schema 229) on a network share: MovieMetadata, still Profiles ---------

constexpr const char* kRadarrV4Schema = R"sql(
CREATE TABLE "Profiles" ("Id" INTEGER PRIMARY KEY AUTOINCREMENT, "Name" TEXT NOT NULL, "Cutoff" INTEGER NOT NULL,
  "Items" TEXT NOT NULL, "Language" INTEGER, "FormatItems" TEXT NOT NULL, "UpgradeAllowed" INTEGER,
  "MinFormatScore" INTEGER NOT NULL DEFAULT 0, "CutoffFormatScore" INTEGER NOT NULL DEFAULT 0);
CREATE UNIQUE INDEX "IX_Profiles_Name" ON "Profiles" ("Name" ASC);
CREATE TABLE "MovieMetadata" ("Id" INTEGER PRIMARY KEY AUTOINCREMENT, "TmdbId" INTEGER NOT NULL, "ImdbId" TEXT,
  "Images" TEXT NOT NULL, "Genres" TEXT, "Title" TEXT NOT NULL, "SortTitle" TEXT, "CleanTitle" TEXT,
  "OriginalTitle" TEXT, "CleanOriginalTitle" TEXT, "OriginalLanguage" INTEGER NOT NULL, "Status" INTEGER NOT NULL,
  "LastInfoSync" DATETIME, "Runtime" INTEGER NOT NULL, "InCinemas" DATETIME, "PhysicalRelease" DATETIME,
  "DigitalRelease" DATETIME, "Year" INTEGER, "SecondaryYear" INTEGER, "Ratings" TEXT, "Recommendations" TEXT NOT NULL,
  "Certification" TEXT, "YouTubeTrailerId" TEXT, "Studio" TEXT, "Overview" TEXT, "Website" TEXT,
  "Popularity" NUMERIC, "CollectionTmdbId" INTEGER, "CollectionTitle" TEXT);
CREATE TABLE "Movies" ("Id" INTEGER PRIMARY KEY AUTOINCREMENT, "Path" TEXT NOT NULL, "Monitored" INTEGER NOT NULL,
  "ProfileId" INTEGER NOT NULL, "Added" DATETIME, "Tags" TEXT, "AddOptions" TEXT, "MovieFileId" INTEGER NOT NULL,
  "MinimumAvailability" INTEGER NOT NULL, "MovieMetadataId" INTEGER NOT NULL);
CREATE TABLE "MovieFiles" ("Id" INTEGER PRIMARY KEY AUTOINCREMENT, "MovieId" INTEGER NOT NULL, "Quality" TEXT NOT NULL,
  "Size" INTEGER NOT NULL, "DateAdded" DATETIME NOT NULL, "SceneName" TEXT, "MediaInfo" TEXT, "ReleaseGroup" TEXT,
  "RelativePath" TEXT, "Edition" TEXT, "Languages" TEXT NOT NULL, "IndexerFlags" INTEGER NOT NULL,
  "OriginalFilePath" TEXT);
CREATE TABLE "Blocklist" ("Id" INTEGER PRIMARY KEY AUTOINCREMENT, "SourceTitle" TEXT NOT NULL, "Quality" TEXT NOT NULL,
  "Date" DATETIME NOT NULL, "PublishedDate" DATETIME, "Size" INTEGER, "Protocol" INTEGER, "Indexer" TEXT,
  "Message" TEXT, "TorrentInfoHash" TEXT, "MovieId" INTEGER, "Languages" TEXT NOT NULL, "IndexerFlags" INTEGER NOT NULL);
INSERT INTO VersionInfo VALUES (1, '2019-01-01 00:00:00', 'InitialSetup'),
  (207, '2022-03-01 00:00:00', 'movie_metadata'),
  (229, '2023-06-01 00:00:00', 'update_restrictions_to_release_profiles');
)sql";

// Backslashes stand for themselves, both in a C++ raw string and in an SQLite string, so a share
// path begins with exactly two and a root may end in one just before the closing quote. Movie 2
// matches the 4k root only when letter case is ignored, and it lies under the other root as well.
// Movie 3 is in movies-old, which begins with the text movie but is a different folder. Quality 31
// is used by profile 1 and file 2 without a definition, as is quality 99 by the blocklist entry.
// Most columns are NOT NULL here, so new rows must fill them.
constexpr const char* kRadarrV4Rows = R"sql(
INSERT INTO QualityDefinitions (Quality, Title) VALUES (3, 'WEBDL-1080p'), (7, 'Bluray-1080p'), (19, 'Bluray-2160p');
INSERT INTO Profiles (Id, Name, Cutoff, Items, Language, FormatItems, UpgradeAllowed) VALUES (1, 'UHD', 19, '[
  {
    "quality": 7,
    "items": [],
    "allowed": true
  },
  {
    "quality": 31,
    "items": [],
    "allowed": true
  },
  {
    "quality": 19,
    "items": [],
    "allowed": true
  }
]', 1, '[]', 1), (2, 'Any', 3, '[
  {
    "quality": 3,
    "items": [],
    "allowed": true
  }
]', 1, '[]', 0);
INSERT INTO RootFolders (Id, Path) VALUES (1, '\\192.168.1.2\video\movie\'), (2, '\\192.168.1.2\video\movie\4k');
INSERT INTO Tags (Id, Label) VALUES (1, 'nas');
INSERT INTO MovieMetadata (Id, TmdbId, ImdbId, Images, Title, SortTitle, OriginalLanguage, Status, Runtime, Year,
  Recommendations) VALUES
(1, 9532, 'tt0195714', '[]', 'Final Destination', 'final destination', 1, 3, 98, 2000, '[]'),
(2, 10681, 'tt0910970', '[]', 'WALL·E', 'wall e', 1, 3, 98, 2008, '[]'),
(3, 680, 'tt0110912', '[]', 'Pulp Fiction', 'pulp fiction', 1, 3, 154, 1994, '[]');
INSERT INTO Movies (Id, Path, Monitored, ProfileId, Added, Tags, MovieFileId, MinimumAvailability, MovieMetadataId)
VALUES
(1, '\\192.168.1.2\video\movie\Final Destination (2000)', 1, 2, '2022-04-01 00:00:00Z', '[
  1
]', 1, 3, 1),
(2, '\\192.168.1.2\VIDEO\Movie\4K\WALL·E (2008)', 1, 1, '2022-04-02 00:00:00Z', '[]', 2, 3, 2),
(3, '\\192.168.1.2\video\movies-old\Pulp Fiction (1994)', 0, 1, '2022-04-03 00:00:00Z', '[]', 0, 3, 3);
INSERT INTO MovieFiles (Id, MovieId, Quality, Size, DateAdded, RelativePath, Languages, IndexerFlags) VALUES
(1, 1, '{
  "quality": 3,
  "revision": {
    "version": 1,
    "real": 0,
    "isRepack": false
  }
}', 2100000000, '2022-04-01 01:00:00Z', 'Final Destination (2000) WEBDL-1080p.mkv', '[]', 0),
(2, 2, '{
  "quality": 31,
  "revision": {
    "version": 2,
    "real": 0,
    "isRepack": false
  }
}', 60000000000, '2022-04-02 01:00:00Z', 'WALL·E (2008) Remux-2160p.mkv', '[]', 0);
INSERT INTO Blocklist (Id, SourceTitle, Quality, Date, Size, Protocol, Indexer, Message, TorrentInfoHash, MovieId,
  Languages, IndexerFlags) VALUES
(1, 'Final.Destination.2000.2160p', '{
  "quality": 99,
  "revision": {
    "version": 1,
    "real": 0,
    "isRepack": false
  }
}', '2022-05-01 00:00:00Z', 30000000000, 1, 'NZBgeek', 'Failed download', NULL, 1, '[]', 0);
)sql";

// ---- Sonarr v3 (schema 150) on Windows: LanguageProfiles, Blacklist, drive letters ----

constexpr const char* kSonarrV3Schema = R"sql(
CREATE TABLE "QualityProfiles" ("Id" INTEGER PRIMARY KEY AUTOINCREMENT, "Name" TEXT NOT NULL, "Cutoff" INTEGER NOT NULL,
  "Items" TEXT NOT NULL, "UpgradeAllowed" INTEGER);
CREATE TABLE "LanguageProfiles" ("Id" INTEGER PRIMARY KEY AUTOINCREMENT, "Name" TEXT NOT NULL, "Languages" TEXT NOT NULL,
  "Cutoff" INTEGER NOT NULL, "UpgradeAllowed" INTEGER);
CREATE TABLE "Series" ("Id" INTEGER PRIMARY KEY AUTOINCREMENT, "TvdbId" INTEGER NOT NULL, "TvRageId" INTEGER NOT NULL,
  "ImdbId" TEXT, "Title" TEXT NOT NULL, "TitleSlug" TEXT NOT NULL, "CleanTitle" TEXT NOT NULL, "SortTitle" TEXT,
  "Status" INTEGER NOT NULL, "Overview" TEXT, "AirTime" TEXT, "Images" TEXT NOT NULL, "Path" TEXT NOT NULL,
  "Monitored" INTEGER NOT NULL, "QualityProfileId" INTEGER NOT NULL, "SeasonFolder" INTEGER NOT NULL,
  "LastInfoSync" DATETIME, "Runtime" INTEGER NOT NULL, "SeriesType" INTEGER NOT NULL, "Network" TEXT,
  "UseSceneNumbering" INTEGER NOT NULL, "FirstAired" DATETIME, "NextAiring" DATETIME, "Year" INTEGER,
  "Seasons" TEXT, "Actors" TEXT, "Ratings" TEXT, "Genres" TEXT, "Certification" TEXT, "Added" DATETIME,
  "AddOptions" TEXT, "TvMazeId" INTEGER NOT NULL DEFAULT 0, "Tags" TEXT, "LanguageProfileId" INTEGER NOT NULL DEFAULT 0);
CREATE TABLE "EpisodeFiles" ("Id" INTEGER PRIMARY KEY AUTOINCREMENT, "SeriesId" INTEGER NOT NULL, "Quality" TEXT NOT NULL,
  "Size" INTEGER NOT NULL, "DateAdded" DATETIME NOT NULL, "SeasonNumber" INTEGER NOT NULL, "SceneName" TEXT,
  "ReleaseGroup" TEXT, "MediaInfo" TEXT, "RelativePath" TEXT, "OriginalFilePath" TEXT,
  "Language" INTEGER NOT NULL DEFAULT 0);
CREATE TABLE "Blacklist" ("Id" INTEGER PRIMARY KEY AUTOINCREMENT, "SeriesId" INTEGER NOT NULL, "EpisodeIds" TEXT NOT NULL,
  "SourceTitle" TEXT NOT NULL, "Quality" TEXT NOT NULL, "Date" DATETIME NOT NULL, "PublishedDate" DATETIME,
  "Size" INTEGER, "Protocol" INTEGER, "Indexer" TEXT, "Message" TEXT, "TorrentInfoHash" TEXT, "Language" INTEGER);
INSERT INTO VersionInfo VALUES (1, '2017-01-01 00:00:00', 'InitialSetup'),
  (128, '2018-10-01 00:00:00', 'rename_quality_profiles_add_upgrade_allowed'),
  (150, '2020-11-01 00:00:00', 'fix_format_tags_double_underscore');
)sql";

constexpr const char* kSonarrV3Rows = R"sql(
INSERT INTO QualityDefinitions (Quality, Title) VALUES (1, 'SDTV'), (4, 'HDTV-720p'), (6, 'Bluray-720p'),
  (7, 'Bluray-1080p');
INSERT INTO QualityProfiles (Id, Name, Cutoff, Items, UpgradeAllowed) VALUES (1, 'HD-720p', 6, '[
  {
    "quality": 4,
    "items": [],
    "allowed": true
  },
  {
    "quality": 6,
    "items": [],
    "allowed": true
  }
]', 1);
INSERT INTO LanguageProfiles (Id, Name, Languages, Cutoff, UpgradeAllowed) VALUES (1, 'English', '[]', 1, 0);
INSERT INTO RootFolders (Id, Path) VALUES (1, 'N:\Series\'), (2, 'Z:\Serien'), (3, 'Z:\Serien\Anime\');
INSERT INTO Tags (Id, Label) VALUES (1, 'deutsch');
INSERT INTO Series (Id, TvdbId, TvRageId, Title, TitleSlug, CleanTitle, SortTitle, Status, Images, Path, Monitored,
  QualityProfileId, SeasonFolder, Runtime, SeriesType, UseSceneNumbering, Year, Tags, LanguageProfileId) VALUES
(1, 121361, 0, 'Game of Thrones', 'game-of-thrones', 'gameofthrones', 'game of thrones', 1, '[]',
  'N:\Series\Game Of Thrones', 1, 1, 1, 60, 0, 0, 2011, '[]', 1),
(2, 81189, 0, 'Breaking Bad', 'breaking-bad', 'breakingbad', 'breaking bad', 1, '[]', 'z:\serien\Breaking Bad', 1, 1,
  1, 47, 0, 0, 2008, '[
  1
]', 1),
(3, 78857, 0, 'Naruto', 'naruto', 'naruto', 'naruto', 1, '[]', 'Z:\Serien\Anime\Naruto', 1, 1, 1, 23, 2, 0, 2002,
  '[]', 1),
(4, 79168, 0, 'Friends', 'friends', 'friends', 'friends', 1, '[]', 'Z:\SerienAlt\Friends', 0, 1, 1, 22, 0, 0, 1994,
  '[]', 1);
INSERT INTO EpisodeFiles (Id, SeriesId, Quality, Size, DateAdded, SeasonNumber, RelativePath) VALUES
(1, 1, '{
  "quality": 6,
  "revision": {
    "version": 1,
    "real": 0,
    "isRepack": false
  }
}', 1200000000, '2020-11-02 00:00:00Z', 1, 'Season 1\Game Of Thrones - S01E01 - Winter Is Coming.mkv'),
(2, 2, '{
  "quality": 20,
  "revision": {
    "version": 1,
    "real": 0,
    "isRepack": false
  }
}', 9000000000, '2020-11-03 00:00:00Z', 1, 'Staffel 1\Breaking Bad - S01E01.mkv'),
(3, 3, '{
  "quality": 4,
  "revision": {
    "version": 1,
    "real": 0,
    "isRepack": false
  }
}', 300000000, '2020-11-04 00:00:00Z', 1, 'Naruto - 001.mkv');
INSERT INTO Blacklist (Id, SeriesId, EpisodeIds, SourceTitle, Quality, Date, Size, Protocol, Indexer, Message,
  TorrentInfoHash) VALUES
(1, 1, '[
  1
]', 'Game.of.Thrones.S01E01.720p.HDTV', '{
  "quality": 4,
  "revision": {
    "version": 1,
    "real": 0,
    "isRepack": false
  }
}', '2020-11-05 00:00:00Z', 900000000, 1, 'NZBgeek', 'Failed download', NULL);
)sql";

// ---- Sonarr v2 (schema 120): Profiles, Series.ProfileId, Blacklist ---------------------

constexpr const char* kSonarrV2Schema = R"sql(
CREATE TABLE "Profiles" ("Id" INTEGER PRIMARY KEY AUTOINCREMENT, "Name" TEXT NOT NULL, "Cutoff" INTEGER NOT NULL,
  "Items" TEXT NOT NULL, "Language" INTEGER);
CREATE TABLE "Series" ("Id" INTEGER PRIMARY KEY AUTOINCREMENT, "TvdbId" INTEGER NOT NULL, "TvRageId" INTEGER NOT NULL,
  "ImdbId" TEXT, "Title" TEXT NOT NULL, "TitleSlug" TEXT NOT NULL, "CleanTitle" TEXT NOT NULL, "Status" INTEGER NOT NULL,
  "Overview" TEXT, "AirTime" TEXT, "Images" TEXT NOT NULL, "Path" TEXT NOT NULL, "Monitored" INTEGER NOT NULL,
  "ProfileId" INTEGER NOT NULL, "SeasonFolder" INTEGER NOT NULL, "LastInfoSync" DATETIME, "Runtime" INTEGER NOT NULL,
  "SeriesType" INTEGER NOT NULL, "Network" TEXT, "UseSceneNumbering" INTEGER NOT NULL, "FirstAired" DATETIME,
  "NextAiring" DATETIME, "Year" INTEGER, "Seasons" TEXT, "Actors" TEXT, "Ratings" TEXT, "Genres" TEXT,
  "Certification" TEXT, "SortTitle" TEXT, "Added" DATETIME, "AddOptions" TEXT, "TvMazeId" INTEGER NOT NULL DEFAULT 0,
  "Tags" TEXT);
CREATE TABLE "EpisodeFiles" ("Id" INTEGER PRIMARY KEY AUTOINCREMENT, "SeriesId" INTEGER NOT NULL, "Quality" TEXT NOT NULL,
  "Size" INTEGER NOT NULL, "DateAdded" DATETIME NOT NULL, "SeasonNumber" INTEGER NOT NULL, "SceneName" TEXT,
  "ReleaseGroup" TEXT, "MediaInfo" TEXT, "RelativePath" TEXT);
CREATE TABLE "Blacklist" ("Id" INTEGER PRIMARY KEY AUTOINCREMENT, "SeriesId" INTEGER NOT NULL, "EpisodeIds" TEXT NOT NULL,
  "SourceTitle" TEXT NOT NULL, "Quality" TEXT NOT NULL, "Date" DATETIME NOT NULL, "PublishedDate" DATETIME,
  "Size" INTEGER, "Protocol" INTEGER, "Indexer" TEXT, "Message" TEXT, "TorrentInfoHash" TEXT);
INSERT INTO VersionInfo VALUES (1, '2014-01-01 00:00:00', 'InitialSetup'), (120, '2018-01-01 00:00:00', 'add_studio');
)sql";

// The profile's items have only quality and allowed, without the nested items list of the later
// layouts, and the table has no UpgradeAllowed column, so a reader has to cope with both being
// absent. Quality 5 is allowed by the profile and used by the file but has no definition. The
// series refers to profile 3 through ProfileId. The blacklist insert leaves out Size, Indexer,
// Message and TorrentInfoHash, which are therefore NULL.
constexpr const char* kSonarrV2Rows = R"sql(
INSERT INTO QualityDefinitions (Quality, Title) VALUES (1, 'SDTV'), (4, 'HDTV-720p');
INSERT INTO Profiles (Id, Name, Cutoff, Items, Language) VALUES (3, 'HD-720p', 4, '[
  {
    "quality": 1,
    "allowed": false
  },
  {
    "quality": 4,
    "allowed": true
  },
  {
    "quality": 5,
    "allowed": true
  }
]', 1);
INSERT INTO RootFolders (Id, Path) VALUES (1, '/srv/tv/');
INSERT INTO Series (Id, TvdbId, TvRageId, Title, TitleSlug, CleanTitle, Status, Images, Path, Monitored, ProfileId,
  SeasonFolder, Runtime, SeriesType, UseSceneNumbering, Year, SortTitle, Tags) VALUES
(1, 73739, 0, 'Lost', 'lost', 'lost', 1, '[]', '/srv/tv/Lost', 1, 3, 1, 42, 0, 0, 2004, 'lost', '[]');
INSERT INTO EpisodeFiles (Id, SeriesId, Quality, Size, DateAdded, SeasonNumber, RelativePath) VALUES
(1, 1, '{
  "quality": 5,
  "revision": {
    "version": 1,
    "real": 0
  }
}', 800000000, '2018-01-02 00:00:00Z', 1, 'Season 1/Lost - S01E01.mkv');
INSERT INTO Blacklist (Id, SeriesId, EpisodeIds, SourceTitle, Quality, Date, Protocol) VALUES
(1, 1, '[]', 'Lost.S01E01.720p.HDTV', '{
  "quality": 4,
  "revision": {
    "version": 1,
    "real": 0
  }
}', '2018-01-03 00:00:00Z', 2);
)sql";

// Joins the parts in the order given and puts nothing between them, so each part has to end its
// last statement with a semicolon. The character constants are converted to strings when the list
// is built. An empty list gives an empty string.
std::string script(std::initializer_list<std::string> parts) {
  std::string s;
  for (const std::string& p : parts) s += p;
  return s;
}

}  // namespace

// The static is initialised once, even when several threads make the first call together, and the
// returned reference stays valid until the program's statics are destroyed. The order of the parts
// is fixed by the SQL: with sonarrSchema() first, its insert into VersionInfo would fail for want
// of the table.
const std::string& sonarrV4() {
  static const std::string s = script({versionInfo(), rootFoldersAndTags(), sonarrSchema(), kSonarrRows});
  return s;
}
// The script is meant for an empty database. It creates Config with a plain CREATE TABLE, so
// running it a second time on the same file fails, as does running it after another script that
// has the shared tables.
const std::string& radarrV5() {
  static const std::string s = script({versionInfo(), rootFoldersAndTags(), radarrSchema(), kRadarrRows});
  return s;
}
// The shared part supplies the RootFolders table that kLidarrRows inserts into, so it cannot be
// dropped even though lidarrSchema() creates the media tables itself.
const std::string& lidarrV2() {
  static const std::string s = script({versionInfo(), rootFoldersAndTags(), lidarrSchema(), kLidarrRows});
  return s;
}
// kReadarrRows fills QualityDefinitions, RootFolders and Tags from the shared part before the
// author tables of readarrSchema(), so both parts have to come before it.
const std::string& readarr() {
  static const std::string s = script({versionInfo(), rootFoldersAndTags(), readarrSchema(), kReadarrRows});
  return s;
}
// Leaves out the shared part, so this database has no RootFolders, QualityDefinitions or Config
// table. A query that expects one of them fails here instead of returning no rows.
const std::string& prowlarr() {
  static const std::string s = script({versionInfo(), prowlarrSchema(), kProwlarrRows});
  return s;
}
// The schema is a fixed text and not built from the generator's tables, so changes to the
// generator reach this script only through the migration table and the shared part. It does not
// set a journal mode either, which leaves the database with the connection's default. The highest
// version recorded is 195.
const std::string& radarrV3() {
  static const std::string s = script({versionInfo(), rootFoldersAndTags(), kRadarrV3Schema, kRadarrV3Rows});
  return s;
}
// Sits between the two other Radarr layouts: titles are already in MovieMetadata and the refused
// releases in Blocklist, as in radarrV5(), but movies still refer to their profile through
// ProfileId, as in radarrV3(). Code that picks table and column names has to decide on each of
// these separately. The highest version recorded is 229.
const std::string& radarrV4() {
  static const std::string s = script({versionInfo(), rootFoldersAndTags(), kRadarrV4Schema, kRadarrV4Rows});
  return s;
}
// The oldest Sonarr layout here, with 120 as its highest version. Its schema declares SortTitle
// after Certification, so rows must name their columns as kSonarrV2Rows does and not rely on the
// order used by the later Series table.
const std::string& sonarrV2() {
  static const std::string s = script({versionInfo(), rootFoldersAndTags(), kSonarrV2Schema, kSonarrV2Rows});
  return s;
}
// Here the profile table is already called QualityProfiles and series use QualityProfileId, as in
// sonarrV4(), but refused releases are still in Blacklist and the profiles have no format columns.
// The name of one table therefore does not tell the name of the other. The highest version
// recorded is 150.
const std::string& sonarrV3() {
  static const std::string s = script({versionInfo(), rootFoldersAndTags(), kSonarrV3Schema, kSonarrV3Rows});
  return s;
}

}  // namespace realdb
