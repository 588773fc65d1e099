// The music import from a Lidarr source: artists (written, never counted),
// albums with their artist relation, track files, and what a second run of
// the same source leaves alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import_rows.hpp"
#include "migrate/migrator.hpp"
#include "migrate_support.hpp"
#include "sqlite_fixture.hpp"

namespace {

using orvel::Context;
using orvel::migrate::Report;
using testmig::LogCapture;
using testmig::Target;
using testrows::rowTexts;
using testsqlite::SqliteFixture;
using Texts = std::vector<std::string>;

using testmig::kAlbumsTable;
using testmig::kArtistsTable;
using testmig::kTrackFilesTable;
using testmig::lidarrSchema;

// Artists: title, sort title, status, monitored, ids, metadata, images,
// root folder path, year, overview, quality profile.
Texts artistRows(const Target& target) {
  // The left join keeps artists without a folder, their path shown as <NULL>; an inner join would
  // hide them. Ordering by id puts rows stored before the import first.
  return rowTexts(target.query(
      "SELECT m.title, m.sort_title, m.status, m.monitored, m.external_ids::text, m.metadata::text, m.images::text,"
      " rf.path, m.year, m.overview, m.quality_profile_id FROM media m"
      " LEFT JOIN root_folders rf ON rf.id = m.root_folder_id WHERE m.media_type = 'music' ORDER BY m.id"));
}

// Albums: title, sort title, year, status, monitored, ids, metadata, images,
// root folder, quality profile.
Texts albumRows(const Target& target) {
  // There is no filter on deleted_at, so a soft-deleted album is listed beside the live ones and a
  // change to it would show.
  return rowTexts(target.query(
      "SELECT title, sort_title, year, status, monitored, external_ids::text, metadata::text, images::text,"
      " root_folder_id, quality_profile_id FROM media WHERE media_type = 'album' ORDER BY id"));
}

// Both joins check the media type, so a relation with its ends swapped, or one to another kind of
// media, shows up as a missing row.
Texts relationRows(const Target& target) {
  return rowTexts(target.query(
      "SELECT p.title, c.title, r.relation, r.position, r.season FROM media_relations r"
      " JOIN media p ON p.id = r.parent_id AND p.media_type = 'music'"
      " JOIN media c ON c.id = r.child_id AND c.media_type = 'album' ORDER BY r.id"));
}

Texts trackFileRows(const Target& target) {
  return rowTexts(target.query(
      "SELECT m.title, f.media_type, f.path, f.file_name, f.file_size, f.quality::text FROM media_files f"
      " JOIN media m ON m.id = f.media_id AND m.media_type = 'album' ORDER BY f.id"));
}

// The source of the main scenario: the comment after each row says what
// becomes of it.
const char* const kLidarrRows = R"sql(
INSERT INTO QualityProfiles (Id, Name, Items, Cutoff) VALUES
  (1, 'Lossless', '[{"quality": {"id": 1, "name": "FLAC"}, "items": [], "allowed": true}]', 1);
INSERT INTO RootFolders (Id, Path) VALUES (1, '/music');
INSERT INTO Tags (Id, Label) VALUES (1, 'rock');

INSERT INTO Artists (Id, ForeignArtistId, Name, Status, Monitored, QualityProfileId, RootFolderPath, Overview, Images) VALUES
  (1, 'mb-artist-1', 'Artist One', 'continuing', 1, 1, '/music', 'An overview',
      '[{"url": "https://img.example/1.jpg", "coverType": "poster"}]'),  -- inserted
  (2, 'mb-artist-1', 'Artist One Again', NULL, 0, 1, '/music', NULL, NULL), -- found: the row of artist 1
  (3, NULL, 'No Foreign Id', NULL, 1, NULL, '/music', NULL, NULL),          -- passed over
  (4, 'mb-artist-stored', 'Renamed Stored Artist', NULL, 1, NULL, '/music', NULL, NULL), -- found: the stored row
  (5, 'mb-artist-5', 'Artist Five', NULL, 0, NULL, '/elsewhere', NULL, 'not json'),     -- inserted, no folder
  (6, 'mb-artist-6', 'Broken Artist', NULL, 1, NULL, '', NULL, '["\u0000"]');   -- insert fails

INSERT INTO Albums (Id, ArtistId, ForeignAlbumId, Title, Year, Monitored, AlbumType) VALUES
  (10, 1, 'mb-album-10', 'Album Ten', 2001, 1, 'Album'),        -- inserted, related to Artist One
  (11, 2, 'mb-album-11', 'Album Eleven', 0, 0, NULL),           -- inserted, year NULL, related to Artist One
  (12, 3, 'mb-album-12', 'Album Twelve', 1999, 1, NULL),        -- inserted, its artist was passed over
  (13, 4, 'mb-album-stored', 'Stored Again', 2010, 1, NULL),    -- found: the stored album, no relation
  (14, 1, 'mb-album-10', 'Album Ten Copy', 2001, 1, NULL),      -- found: the row of album 10
  (15, 1, NULL, 'No Foreign Album', 2000, 1, NULL),             -- skipped
  (16, 0, 'mb-album-16', 'No Artist', 2002, 1, NULL),           -- inserted, no relation
  (17, 6, 'mb-album-17', 'Broken Artist Album', 2003, 1, NULL), -- inserted, its artist failed
  (18, 4, 'mb-album-deleted', 'Deleted Before', 2004, 1, NULL), -- inserted (the stored one is deleted),
                                                                -- related to the stored artist
  (19, 1, 'mb-album-19', CAST(X'426164FF' AS TEXT), 2005, 1, NULL); -- insert fails: title not UTF-8

INSERT INTO TrackFiles (Id, ArtistId, AlbumId, RelativePath, Path, Size, Quality, DateAdded) VALUES
  (1, 1, 10, 'CD1/01 - Intro.flac', '/music/Artist One/Album Ten/CD1/01 - Intro.flac', 1000,
      '{"quality": {"id": 6}}', '2024-01-01'),
  (2, 1, 10, NULL, '/music/Artist One/Album Ten/02.flac', 2000, NULL, NULL),
  (3, 4, 13, '01.mp3', '/music/Stored/01.mp3', 300, '{}', NULL),            -- on the adopted album
  (4, 1, 15, 'x.flac', '/music/x.flac', 1, '{}', NULL),                     -- album skipped: no trace
  (5, 3, 12, 'rel.flac', NULL, 5, '  [1, 2]  ', NULL),                       -- stored under its relative path
  (6, 0, 16, NULL, NULL, 0, 'null', NULL),                                   -- no path: left out
  (7, 1, 11, 'bad.flac', '/music/Artist One/Album Eleven/bad.flac', 7, '{"bad": "\u0000"}', NULL), -- insert fails
  (8, 1, 99, 'ghost.flac', '/ghost.flac', 1, '{}', NULL),                   -- unknown album: no trace
  (9, 1, 10, 'again.flac', '/music/Artist One/Album Ten/CD1/01 - Intro.flac', 9, '{}', NULL), -- same path: no row
  (10, 1, 14, 'copy.flac', '/music/copy.flac', 1, '{}', NULL);              -- album 14 maps to album 10's row
)sql";

// Must run before the import, so that the source finds these rows. The stored artist and album
// differ from their source rows in title and monitored flag, which makes an overwrite visible, and
// the album's second id, discogs, has to survive the match on musicbrainz.
void storeExistingRows(const Target& target) {
  target.exec(
      "INSERT INTO media (media_type, title, sort_title, status, monitored, external_ids) VALUES"
      " ('music', 'Stored Artist', 'Stored Artist', 'unavailable', false, '{\"musicbrainz\": \"mb-artist-stored\"}'),"
      " ('album', 'Stored Album', 'Stored Album', 'unavailable', false,"
      "  '{\"musicbrainz\": \"mb-album-stored\", \"discogs\": \"d-1\"}')");
  // A row with deleted_at set is no match: source album 18 carries the same id and still gets a
  // row of its own.
  target.exec(
      "INSERT INTO media (media_type, title, sort_title, status, external_ids, deleted_at) VALUES"
      " ('album', 'Deleted Album', 'Deleted Album', 'unavailable', '{\"musicbrainz\": \"mb-album-deleted\"}', NOW())");
}

// The expected report goes through the same String() as the real one, so a comparison checks the
// counts and not the wording. Counters without a parameter keep the default of a new Report.
std::string reportOf(int64_t albumsImported, int64_t albumsSkipped, int64_t files, int64_t profiles,
                     int64_t folders, int64_t tags, int64_t errors) {
  Report r;
  r.Albums = {albumsImported, albumsSkipped};
  r.Files.Imported = files;
  r.Profiles.Imported = profiles;
  r.RootFolders.Imported = folders;
  r.Tags.Imported = tags;
  r.Errors = errors;
  return r.String();
}

// The order of the source rows matters here: artist 2 finds the row that artist 1 made, and album
// 14 and track file 9 depend on an earlier row in the same way.
TEST(ImportMusic, ArtistsAlbumsRelationsAndTrackFiles) {
  REQUIRE_TARGET(target);
  storeExistingRows(target);
  SqliteFixture files;
  const std::string source = files.make("lidarr.db", lidarrSchema() + kLidarrRows);

  LogCapture log;
  auto migrator = target.migrator(testmig::sourcesFor("lidarr", source));
  auto status = migrator.importLidarr(Context::background());
  // Three records fail in this run and the call still succeeds: a failed record is logged and
  // counted, and the import goes on with the next one.
  ASSERT_TRUE(status.has_value()) << status.error().message;

  // Artists are not counted; albums 10, 11, 12, 16, 17, 18 are new, 13, 14, 15
  // skipped; artist 6, album 19 and track file 7 failed.
  EXPECT_EQ(migrator.report().String(), reportOf(6, 3, 5, 1, 1, 1, 3));

  // The folder and the profile are stored for media type album, although it is an artist row that
  // gets the folder. The id read here is compared with Artist One's root_folder_id further down.
  const std::string folder = target.scalar("SELECT id FROM root_folders WHERE path = '/music'");
  EXPECT_EQ(target.scalar("SELECT media_type FROM root_folders WHERE path = '/music'"), "album");
  EXPECT_EQ(target.scalar("SELECT media_types::text FROM quality_profiles WHERE name = 'Lossless'"), "{album}");

  // Not everything is carried over: Artist One has an overview, quality profile 1 and status
  // continuing in the source, and is stored with NULL, NULL and unavailable. Folders are matched
  // by path, so /elsewhere, which is no root folder of the source, gives NULL. Images that do not
  // parse become {}. The stored artist keeps its title and monitored flag.
  EXPECT_EQ(artistRows(target),
            (Texts{
                "Stored Artist|Stored Artist|unavailable|f|{\"musicbrainz\": \"mb-artist-stored\"}|{}|[]|<NULL>|<NULL>|"
                "<NULL>|<NULL>",
                "Artist One|Artist One|unavailable|t|{\"musicbrainz\": \"mb-artist-1\"}|{}|"
                "[{\"url\": \"https://img.example/1.jpg\", \"coverType\": \"poster\"}]|/music|<NULL>|<NULL>|<NULL>",
                "Artist Five|Artist Five|unavailable|f|{\"musicbrainz\": \"mb-artist-5\"}|{}|{}|<NULL>|<NULL>|<NULL>|"
                "<NULL>",
            }));

  // Status follows the track files: the stored album turns available because file 3 lands on it,
  // while its title and monitored flag stay. Album Eleven stays unavailable because its one file
  // fails. A source year of 0 becomes NULL. The discogs key stands before musicbrainz because
  // jsonb orders keys by length first, not by insertion.
  EXPECT_EQ(albumRows(target),
            (Texts{
                "Stored Album|Stored Album|<NULL>|available|f|{\"discogs\": \"d-1\", \"musicbrainz\": "
                "\"mb-album-stored\"}|{}|[]|<NULL>|<NULL>",
                "Deleted Album|Deleted Album|<NULL>|unavailable|f|{\"musicbrainz\": \"mb-album-deleted\"}|{}|[]|<NULL>|"
                "<NULL>",
                "Album Ten|Album Ten|2001|available|t|{\"musicbrainz\": \"mb-album-10\"}|{}|[]|<NULL>|<NULL>",
                "Album Eleven|Album Eleven|<NULL>|unavailable|f|{\"musicbrainz\": \"mb-album-11\"}|{}|[]|<NULL>|<NULL>",
                "Album Twelve|Album Twelve|1999|available|t|{\"musicbrainz\": \"mb-album-12\"}|{}|[]|<NULL>|<NULL>",
                "No Artist|No Artist|2002|unavailable|t|{\"musicbrainz\": \"mb-album-16\"}|{}|[]|<NULL>|<NULL>",
                "Broken Artist Album|Broken Artist Album|2003|unavailable|t|{\"musicbrainz\": \"mb-album-17\"}|{}|[]|"
                "<NULL>|<NULL>",
                "Deleted Before|Deleted Before|2004|unavailable|t|{\"musicbrainz\": \"mb-album-deleted\"}|{}|[]|<NULL>|"
                "<NULL>",
            }));

  // Only albums inserted in this call are related, to the artist's target
  // row whether that row was inserted or found.
  EXPECT_EQ(relationRows(target), (Texts{
                                      "Artist One|Album Ten|artist_album|<NULL>|<NULL>",
                                      "Artist One|Album Eleven|artist_album|<NULL>|<NULL>",
                                      "Stored Artist|Deleted Before|artist_album|<NULL>|<NULL>",
                                  }));

  // Of the ten source files, 1, 2, 3, 5 and 10 are stored. The file name is the relative path,
  // folders included; without one it is the last part of the path, as in 02.flac, and without a
  // path the relative one serves as both. A NULL quality becomes {}. Size 1000 on the first row
  // shows that file 9, with the same path and size 9, did not overwrite it.
  EXPECT_EQ(trackFileRows(target),
            (Texts{
                "Album Ten|album|/music/Artist One/Album Ten/CD1/01 - Intro.flac|CD1/01 - Intro.flac|1000|"
                "{\"quality\": {\"id\": 6}}",
                "Album Ten|album|/music/Artist One/Album Ten/02.flac|02.flac|2000|{}",
                "Stored Album|album|/music/Stored/01.mp3|01.mp3|300|{}",
                "Album Twelve|album|rel.flac|rel.flac|5|[1, 2]",
                "Album Ten|album|/music/copy.flac|copy.flac|1|{}",
            }));
  EXPECT_EQ(target.scalar("SELECT root_folder_id FROM media WHERE title = 'Artist One'"), folder);

  // Failures come in the order artists, albums, track files, one line each. With a start of 0,
  // rfind can match at the beginning only, so this is a prefix test and the reason after error=
  // stays open. The title X'426164FF' is Bad plus the byte FF, which the log shows as \xff.
  const Texts lines = log.lines();
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0].rfind("ERROR failed to import artist name=\"Broken Artist\" error=", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("ERROR failed to import album title=\"Bad\\xff\" error=", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("ERROR failed to import track file path=\"/music/Artist One/Album Eleven/bad.flac\" error=",
                           0),
            0u)
      << lines[2];
  // Albums that were found are in the map as well as inserted ones, which is how track file 3
  // reaches the stored album and file 10 the row of album 10. Albums 15 and 19 have no entry, so
  // their files would have no media row to belong to.
  EXPECT_EQ(migrator.lidarrAlbumMap.size(), 8u);  // 10, 11, 12, 13, 14, 16, 17, 18

  // The same source again: nothing new but another copy of the profile; the
  // three failures repeat.
  const Texts artists = artistRows(target), albums = albumRows(target), trackFiles = trackFileRows(target);
  log.clear();
  // A new migrator has counts and maps of its own, so matches in this run have to come from rows
  // in the target.
  auto again = target.migrator(testmig::sourcesFor("lidarr", source));
  status = again.importLidarr(Context::background());
  ASSERT_TRUE(status.has_value()) << status.error().message;
  // The nine skipped albums are 10 to 18: 15 has no foreign id and the others find a row. Album 18
  // now finds the live row that the first run inserted. The folder and the tag are matched and
  // therefore not counted.
  EXPECT_EQ(again.report().String(), reportOf(0, 9, 0, 1, 0, 0, 3));
  EXPECT_EQ(artistRows(target), artists);
  EXPECT_EQ(albumRows(target), albums);
  EXPECT_EQ(trackFileRows(target), trackFiles);
  EXPECT_EQ(relationRows(target).size(), 3u);
  EXPECT_EQ(target.count("SELECT count(*) FROM quality_profiles WHERE name = 'Lossless'"), 2);
  EXPECT_EQ(log.lines().size(), 3u) << ::testing::PrintToString(log.lines());
}

// The source has no artist rows, so ArtistId 1 and 2 lead nowhere. That is no error: the albums go
// in without a relation, and no artist is made up for them. Album 2 counts as skipped because
// album 1 already took the id mb-a.
TEST(ImportMusic, SourceWithAlbumsOnly) {
  REQUIRE_TARGET(target);
  SqliteFixture files;
  const std::string source = files.make("lidarr.db", lidarrSchema() + R"sql(
INSERT INTO Albums (Id, ArtistId, ForeignAlbumId, Title, Year, Monitored) VALUES
  (1, 1, 'mb-a', 'First', 2020, 1), (2, 2, 'mb-a', 'Same Id', 2021, 1), (3, 0, 'mb-b', 'Second', NULL, 0);
INSERT INTO TrackFiles (Id, AlbumId, RelativePath, Path, Size, Quality) VALUES
  (1, 2, 'a.flac', '/m/a.flac', 1, '{}'), (2, 2, 'b.flac', '/m/b.flac', 2, '{}');
)sql");

  LogCapture log;
  auto migrator = target.migrator(testmig::sourcesFor("lidarr", source));
  auto status = migrator.importLidarr(Context::background());
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(migrator.report().String(), reportOf(2, 1, 2, 0, 0, 0, 0));
  EXPECT_EQ(target.count("SELECT count(*) FROM media WHERE media_type = 'music'"), 0);
  EXPECT_EQ(target.count("SELECT count(*) FROM media_relations"), 0);
  // The second album with the same id was mapped to the first: its files land there.
  EXPECT_EQ(trackFileRows(target), (Texts{"First|album|/m/a.flac|a.flac|1|{}", "First|album|/m/b.flac|b.flac|2|{}"}));
  // Both files name source album 2, yet First becomes available, so the status is set on the row
  // the album was mapped to.
  EXPECT_EQ(target.scalar("SELECT status FROM media WHERE title = 'First'"), "available");
  EXPECT_EQ(target.scalar("SELECT status FROM media WHERE title = 'Second'"), "unavailable");
  EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
}

// A bad id costs its own record and what hangs on it; the good artist and album beside it are
// stored and related.
TEST(ImportMusic, IdentifiersThatAreNotUtf8FailTheirRecord) {
  REQUIRE_TARGET(target);
  SqliteFixture files;
  // Casting a blob to TEXT keeps its bytes, which is how SQLite can hold text that is not UTF-8:
  // X'6D62FF31' is mb, the byte FF and then 1. The names and titles are plain ASCII, so the id is
  // what makes these rows fail.
  const std::string source = files.make("lidarr.db", lidarrSchema() + R"sql(
INSERT INTO Artists (Id, ForeignArtistId, Name, Monitored) VALUES
  (1, CAST(X'6D62FF31' AS TEXT), 'Bad Id Artist', 1), (2, 'mb-good', 'Good Artist', 1);
INSERT INTO Albums (Id, ArtistId, ForeignAlbumId, Title, Year, Monitored) VALUES
  (1, 2, CAST(X'6D62FE32' AS TEXT), 'Bad Id Album', 2000, 1), (2, 2, 'mb-good-album', 'Good Album', 2000, 1);
INSERT INTO TrackFiles (Id, AlbumId, RelativePath, Path, Size, Quality) VALUES (1, 1, 'a.flac', '/m/a.flac', 1, '{}');
)sql");

  LogCapture log;
  auto migrator = target.migrator(testmig::sourcesFor("lidarr", source));
  auto status = migrator.importLidarr(Context::background());
  ASSERT_TRUE(status.has_value()) << status.error().message;
  // The two errors are artist 1 and album 1. The track file of the failed album is left out
  // without adding to the errors or the log.
  EXPECT_EQ(migrator.report().String(), reportOf(1, 0, 0, 0, 0, 0, 2));
  EXPECT_EQ(target.count("SELECT count(*) FROM media"), 2);  // Good Artist, Good Album
  EXPECT_EQ(relationRows(target), (Texts{"Good Artist|Good Album|artist_album|<NULL>|<NULL>"}));
  const Texts lines = log.lines();
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0].rfind("ERROR failed to import artist name=\"Bad Id Artist\" error=", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("ERROR failed to import album title=\"Bad Id Album\" error=", 0), 0u) << lines[1];
  // The prefixes above would accept a failure for some other reason, so the encoding has to be
  // named too.
  for (const auto& line : lines) EXPECT_NE(line.find("UTF-8"), std::string::npos) << line;
}

// Missing shared tables or TrackFiles cost an error each and the rest goes on, while Artists and
// Albums are required. The test ends with a source file that does not exist.
TEST(ImportMusic, MissingTables) {
  REQUIRE_PG();
  // Each case adds just the rows whose tables are in its schema, since an insert needs its table.
  // The artist's RootFolderPath equals the path in folderRow, so the artist gets a folder when the
  // folder step has run.
  const std::string artistRow =
      "INSERT INTO Artists (Id, ForeignArtistId, Name, Monitored, RootFolderPath) VALUES (1, 'mb-1', 'A', 1, '/music');\n";
  const std::string albumRow =
      "INSERT INTO Albums (Id, ArtistId, ForeignAlbumId, Title, Monitored) VALUES (1, 1, 'mb-al', 'Al', 1);\n";
  const std::string folderRow = "INSERT INTO RootFolders (Id, Path) VALUES (1, '/music');\n";
  struct Case {
    std::string name;
    std::string schema;
    std::string error;  // prefix of the returned error; empty for success
    Texts logPrefixes;
    // Stays 0 for a refused source: that failure is handed back as the returned error and is
    // neither counted nor logged.
    int64_t errors;
    int64_t artists, albums, folders;
  };
  // In the first case three missing tables give three errors and three log lines, in the order
  // profiles, folders, tags. In the last case the folder, the artist and the album are already
  // stored when reading the track files fails, and they stay.
  const Case cases[] = {
      {"no shared tables",
       std::string(kArtistsTable) + kAlbumsTable + kTrackFilesTable + artistRow + albumRow,
       "",
       {"ERROR failed to import lidarr quality profiles error=\"query quality profiles: ",
        "ERROR failed to import lidarr root folders error=\"query root folders: ",
        "ERROR failed to import lidarr tags error=\"query tags: "},
       3, 1, 1, 0},
      // Without a main table the source fails before anything of it is written.
      {"no artists", testmig::sharedTables() + kAlbumsTable + kTrackFilesTable + folderRow + albumRow,
       "check lidarr db: the file has no Artists table: it is not a Lidarr database; give each option its own "
       "application's database",
       {}, 0, 0, 0, 0},
      {"no albums", testmig::sharedTables() + kArtistsTable + kTrackFilesTable + folderRow + artistRow,
       "check lidarr db: the file has Artists and no Albums table: it is not a whole Lidarr database", {}, 0, 0, 0, 0},
      {"no track files", testmig::sharedTables() + kArtistsTable + kAlbumsTable + folderRow + artistRow + albumRow,
       "", {"ERROR failed to read track files error=\"query track files: "}, 1, 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a target of its own, because the counts below run over whole tables.
    Target target;
    ASSERT_TRUE(target.ok());
    SqliteFixture files;
    const std::string source = files.make("lidarr.db", c.schema);
    LogCapture log;
    auto migrator = target.migrator(testmig::sourcesFor("lidarr", source));
    auto status = migrator.importLidarr(Context::background());
    if (c.error.empty()) {
      EXPECT_TRUE(status.has_value()) << status.error().message;
    } else {
      // An ASSERT, because error() may be read only when there is no value. It ends the whole
      // test, later cases included.
      ASSERT_FALSE(status.has_value());
      EXPECT_EQ(status.error().message.rfind(c.error, 0), 0u) << status.error().message;
    }
    EXPECT_EQ(migrator.report().Errors, c.errors);
    const Texts lines = log.lines();
    // The sizes must agree first, as the loop uses the line's position to index logPrefixes.
    ASSERT_EQ(lines.size(), c.logPrefixes.size()) << ::testing::PrintToString(lines);
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(c.logPrefixes[i], 0), 0u) << lines[i];
    EXPECT_EQ(target.count("SELECT count(*) FROM media WHERE media_type = 'music'"), c.artists);
    EXPECT_EQ(target.count("SELECT count(*) FROM media WHERE media_type = 'album'"), c.albums);
    EXPECT_EQ(target.count("SELECT count(*) FROM root_folders"), c.folders);
    // Without the folder step's map the artist has no folder.
    EXPECT_EQ(target.count("SELECT count(*) FROM media WHERE root_folder_id IS NOT NULL"), c.folders ? c.artists : 0);
  }

  // No source is made at this path. The import has to fail on opening it and not take it for an
  // empty database. The message is checked up to the path and its colon; the reason behind it
  // stays open.
  Target target;
  ASSERT_TRUE(target.ok());
  SqliteFixture files;
  auto migrator = target.migrator(testmig::sourcesFor("lidarr", files.path("absent.db")));
  auto status = migrator.importLidarr(Context::background());
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message.rfind("open lidarr db: ping sqlite " + files.path("absent.db") + ": ", 0), 0u)
      << status.error().message;
}

}  // namespace
