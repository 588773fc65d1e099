// The built program run on all seven sources at once, then again on the same
// sources: the report, the target's rows and the log, each as a whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "import_rows.hpp"
#include "migrate_support.hpp"
#include "pg_support.hpp"
#include "proc_support.hpp"
#include "sqlite_fixture.hpp"
#include "util/log.hpp"

namespace {

using testrows::rowTexts;
using testrows::fileRows;
using testrows::profileRows;
using testrows::tagLinks;
using testsqlite::SqliteFixture;
using Texts = std::vector<std::string>;

// Two indexers, one with Enable 1 and one with 0. The first run must import Indexer A and count
// Indexer Off as skipped with reason "disabled". The url and apiKey inside Settings have to come
// out in the target's own url and api_key columns.
const char* const kProwlarrRows = R"sql(
INSERT INTO Indexers (Id, Name, Implementation, Settings, Enable, Priority) VALUES
  (1, 'Indexer A', 'Torznab', '{"url": "https://a.example", "apiKey": "key-a"}', 1, 25),
  (2, 'Indexer Off', 'Newznab', '{"url": "https://off.example"}', 0, 1);
)sql";

// Show A has all its fields and one file. Show B has the gaps: no SortTitle, year 0, unmonitored,
// no file. The expected rows give Show B its title as sort title, a NULL year and status
// unavailable. Changing a value here means changing the report numbers and row lists in the test.
const char* const kSonarrRows = R"sql(
INSERT INTO QualityProfiles (Id, Name, Items, Cutoff) VALUES
  (1, 'HD-TV', '[{"quality": {"id": 4, "name": "HDTV-720p"}, "items": [], "allowed": true}]', 4);
INSERT INTO RootFolders (Id, Path) VALUES (1, '/tv');
INSERT INTO Tags (Id, Label) VALUES (1, 'hd');
INSERT INTO Series (Id, TvdbId, Title, SortTitle, Year, Status, Monitored, QualityProfileId, RootFolderPath, Tags,
                    Overview, Images, Runtime) VALUES
  (1, 100, 'Show A', 'show a', 2020, 0, 1, 1, '/tv', '[1]', NULL, '[]', 30),
  (2, 200, 'Show B', NULL, 0, 0, 0, 1, '/tv', '[]', NULL, NULL, NULL);
INSERT INTO EpisodeFiles (Id, SeriesId, SeasonNumber, RelativePath, Path, Size, Quality, DateAdded) VALUES
  (1, 1, 1, 'Season 1/S01E01.mkv', '/tv/Show A/Season 1/S01E01.mkv', 100, '{"quality": {"id": 4}}', NULL);
INSERT INTO Blocklist (Id, SeriesTitle, SourceTitle, Quality, Date, TorrentHash, Size, Protocol, Message) VALUES
  (1, 'Show A', 'Show.A.S01E02.720p', '{}', NULL, 'abc', 10, 2, NULL);
)sql";

// Overlaps kSonarrRows on purpose: Show A has the same TvdbId 100 and the tag the same label,
// while Anime C is new. The row ids repeat too, so an id means something only within its own
// source. Of the two files, c.mkv is imported with Anime C, but a.mkv is left out because Show A
// already came from the other instance.
const char* const kSonarrAnimeRows = R"sql(
INSERT INTO QualityProfiles (Id, Name, Items, Cutoff) VALUES
  (1, 'Anime', '[{"quality": {"id": 7, "name": "Bluray-1080p"}, "items": [], "allowed": true}]', 7);
INSERT INTO RootFolders (Id, Path) VALUES (1, '/anime');
INSERT INTO Tags (Id, Label) VALUES (1, 'hd');
INSERT INTO Series (Id, TvdbId, Title, SortTitle, Year, Status, Monitored, QualityProfileId, RootFolderPath, Tags,
                    Overview, Images, Runtime) VALUES
  (1, 100, 'Show A', NULL, 2020, 0, 1, 1, '/anime', '[1]', NULL, NULL, NULL),
  (2, 300, 'Anime C', NULL, 2021, 0, 1, 1, '/anime', '[1]', NULL, NULL, NULL);
INSERT INTO EpisodeFiles (Id, SeriesId, SeasonNumber, RelativePath, Path, Size, Quality, DateAdded) VALUES
  (1, 1, 1, 'a.mkv', '/anime/Show A/a.mkv', 1, '{}', NULL),
  (2, 2, 1, 'c.mkv', '/anime/Anime C/c.mkv', 2, '{}', NULL);
)sql";

// Movie X is the TmdbId that kRadarrAnimeRows repeats. The blocklist entry has no SeriesTitle and
// Size 0; the target is expected to hold the SourceTitle as release title and a NULL size.
const char* const kRadarrRows = R"sql(
INSERT INTO QualityProfiles (Id, Name, Items, Cutoff) VALUES
  (1, 'Movies HD', '[{"quality": {"id": 7, "name": "Bluray-1080p"}, "items": [], "allowed": true}]', 7);
INSERT INTO RootFolders (Id, Path) VALUES (1, '/movies');
INSERT INTO Movies (Id, TmdbId, Title, SortTitle, Year, Status, Monitored, QualityProfileId, RootFolderPath, HasFile,
                    MovieFileId, Overview, Images, Runtime, Tags) VALUES
  (1, 10, 'Movie X', NULL, 2019, 0, 1, 1, '/movies', 1, 1, NULL, '[]', 120, '[]');
INSERT INTO MovieFiles (Id, MovieId, RelativePath, Path, Size, Quality, DateAdded) VALUES
  (1, 1, 'Movie X (2019).mkv', '/movies/Movie X (2019)/Movie X (2019).mkv', 5000, '{}', NULL);
INSERT INTO Blocklist (Id, SeriesTitle, SourceTitle, Quality, Date, TorrentHash, Size, Protocol, Message) VALUES
  (1, NULL, 'Movie.X.2019.CAM', '{}', NULL, NULL, 0, 1, 'bad quality');
)sql";

// Repeats Movie X and the /movies folder, so both count as already in the target, and adds Anime
// Movie. With no QualityProfiles rows and QualityProfileId 0, Anime Movie must end up without a
// profile, while Movie X keeps "Movies HD" from the first Radarr source.
const char* const kRadarrAnimeRows = R"sql(
INSERT INTO RootFolders (Id, Path) VALUES (1, '/movies');
INSERT INTO Movies (Id, TmdbId, Title, SortTitle, Year, Status, Monitored, QualityProfileId, RootFolderPath, HasFile,
                    MovieFileId, Overview, Images, Runtime, Tags) VALUES
  (1, 10, 'Movie X', NULL, 2019, 0, 1, 0, '/movies', 1, 0, NULL, NULL, NULL, NULL),
  (2, 20, 'Anime Movie', NULL, 2022, 0, 1, 0, '/movies', 0, 0, NULL, NULL, NULL, NULL);
)sql";

// One artist with two albums, of which Album One has a file and Album Two has none and year 0. The
// artist becomes a media row linked to both albums, yet the printed report has no line for it, so
// it shows up only in the media and relation checks.
const char* const kLidarrRows = R"sql(
INSERT INTO QualityProfiles (Id, Name, Items, Cutoff) VALUES
  (1, 'Lossless', '[{"quality": {"id": 1, "name": "FLAC"}, "items": [], "allowed": true}]', 1);
INSERT INTO RootFolders (Id, Path) VALUES (1, '/music');
INSERT INTO Artists (Id, ForeignArtistId, Name, Monitored, RootFolderPath) VALUES
  (1, 'mb-artist-1', 'Artist One', 1, '/music');
INSERT INTO Albums (Id, ArtistId, ForeignAlbumId, Title, Year, Monitored) VALUES
  (1, 1, 'mb-album-1', 'Album One', 2001, 1), (2, 1, 'mb-album-2', 'Album Two', 0, 1);
INSERT INTO TrackFiles (Id, AlbumId, RelativePath, Path, Size, Quality) VALUES
  (1, 1, '01.flac', '/music/Artist One/Album One/01.flac', 10, '{}');
)sql";

// The profile's single quality is not allowed, so the profile must be left out. Pride has a
// foreign id, which the target stores as its isbn. Untracked has none, so a later run has nothing
// to recognise it by and adds it again with its file. The hd tag is already there from the Sonarr
// source.
const char* const kReadarrRows = R"sql(
INSERT INTO QualityProfiles (Id, Name, Items, Cutoff) VALUES
  (1, 'Nothing', '[{"quality": {"id": 1, "name": "EPUB"}, "items": [], "allowed": false}]', 1);
INSERT INTO RootFolders (Id, Path) VALUES (1, '/books');
INSERT INTO Tags (Id, Label) VALUES (1, 'hd');
INSERT INTO Authors (Id, Name) VALUES (1, 'Jane Austen');
INSERT INTO Books (Id, ForeignBookId, Title, AuthorId, Monitored) VALUES
  (1, '0-306-40615-2', 'Pride', 1, 1), (2, NULL, 'Untracked', 1, 1);
INSERT INTO BookFiles (Id, BookId, RelativePath, Path, Size, Quality) VALUES
  (1, 1, 'Pride.epub', '/books/Pride.epub', 1, '{}'), (2, 2, 'u.epub', '/books/u.epub', 1, '{}');
)sql";

// Takes the 16 numbers in the order they are printed: two each for indexers, series, movies,
// albums and books, then one each for files, profiles, root folders, tags, blocklist and errors.
// The labels and spacing are compared byte for byte with the program's standard output.
std::string reportText(const std::vector<int64_t>& v) {
  // at() throws on a list that is too short instead of reading past its end.
  auto n = [&](size_t i) { return std::to_string(v.at(i)); };
  return "\nMigration Report:\n"
         "  Indexers:     " + n(0) + " imported, " + n(1) + " skipped\n"
         "  Series:       " + n(2) + " imported, " + n(3) + " deduplicated\n"
         "  Movies:       " + n(4) + " imported, " + n(5) + " deduplicated\n"
         "  Albums:       " + n(6) + " imported, " + n(7) + " deduplicated\n"
         "  Books:        " + n(8) + " imported, " + n(9) + " deduplicated\n"
         "  Files:        " + n(10) + " imported\n"
         "  Profiles:     " + n(11) + " imported\n"
         "  Root Folders: " + n(12) + " imported\n"
         "  Tags:         " + n(13) + " imported\n"
         "  Blocklist:    " + n(14) + " imported\n"
         "  Errors:       " + n(15) + "\n\n";
}

// Quotes a value by the logger's own rule, so the expected lines stay right when the temporary
// path contains characters that need quoting.
std::string attr(const std::string& v) { return orvel::log::needsQuoting(v) ? orvel::log::quote(v) : v; }

// Paths of the seven source databases. The test fills in each one before calling args() or
// startLines(), which read them as they are at that moment.
struct Sources {
  std::string prowlarr, sonarr, sonarrAnime, radarr, radarrAnime, lidarr, readarr;

  std::vector<std::string> args(const std::string& url) const {
    // Given in another order than the one they are visited in.
    return {"-readarr", readarr, "-lidarr",  lidarr,   "-radarr-anime", radarrAnime, "-radarr",       radarr,
            "-sonarr-anime", sonarrAnime, "-sonarr", sonarr, "-prowlarr",    prowlarr,    "-database-url", url};
  }
  // The order here is the order of visiting, which decides who wins a duplicate: sonarr comes
  // before sonarr-anime, so Show A keeps its profile and folder from sonarr. checkLog compares the
  // sequence exactly.
  Texts startLines() const {
    return {
        "INFO importing prowlarr indexers path=" + attr(prowlarr),
        "INFO importing sonarr series path=" + attr(sonarr),
        "INFO importing sonarr-anime series path=" + attr(sonarrAnime),
        "INFO importing radarr movies path=" + attr(radarr),
        "INFO importing radarr-anime movies path=" + attr(radarrAnime),
        "INFO importing lidarr path=" + attr(lidarr),
        "INFO importing readarr path=" + attr(readarr),
    };
  }
};

// Checks one run's log: from "starting arr data migration" on, exactly the
// seven start messages in the order of visiting, the closing line and then
// the lines that account for the rows left out (exactly `leftOut` when
// given), and no warning or error anywhere but a failed reset of a sequence
// whose table no import writes (an empty table).
void checkLog(const Sources& sources, const std::string& stderrText, const std::string& completeLine,
              const std::optional<Texts>& leftOut = std::nullopt) {
  const Texts lines = testproc::logBodies(stderrText);
  // rfind with position 0 can match only at the start of the line, so it works as a prefix test.
  // The trailing space keeps a longer sequence name from matching.
  auto resetOfUnwrittenTable = [](const std::string& l) {
    return l.rfind("ERROR failed to reset sequence sequence=download_queue_id_seq ", 0) == 0 ||
           l.rfind("ERROR failed to reset sequence sequence=requests_id_seq ", 0) == 0;
  };
  // Looks at the whole log, including lines before the start message that the comparison below
  // does not see.
  for (const auto& l : lines) {
    if (l.rfind("ERROR", 0) == 0 || l.rfind("WARN", 0) == 0) {
      EXPECT_TRUE(resetOfUnwrittenTable(l)) << "unexpected: " << l;
    }
  }

  // ASSERT_NE returns from checkLog alone; the calling test goes on with its other checks.
  auto begin = std::find(lines.begin(), lines.end(), "INFO starting arr data migration");
  ASSERT_NE(begin, lines.end()) << stderrText;
  Texts run, after;
  // Splits the log at the closing line. Lines go into `run` until its last element is
  // completeLine; from then on `run` no longer grows and the rest goes into `after`. If the
  // closing line never appears, everything lands in `run` and the comparison with `expected`
  // fails. Tolerated reset errors are dropped first, so they may stand on either side.
  for (auto it = begin; it != lines.end(); ++it) {
    if (resetOfUnwrittenTable(*it)) continue;
    if (run.empty() || run.back() != completeLine) run.push_back(*it);
    else after.push_back(*it);
  }
  Texts expected = {"INFO starting arr data migration"};
  for (const auto& l : sources.startLines()) expected.push_back(l);
  expected.push_back(completeLine);
  EXPECT_EQ(run, expected);
  if (leftOut) {
    EXPECT_EQ(after, *leftOut);
  } else {
    // Without an exact list the accounting lines must still exist and have the right form; their
    // sources, reasons and counts are not compared.
    EXPECT_FALSE(after.empty());
    for (const auto& l : after) EXPECT_TRUE(l.starts_with("INFO rows not imported source=")) << l;
  }
}

// The left joins keep media that have no profile or folder; those columns then read <NULL>, as for
// the albums and books.
Texts mediaRows(const testpg::TestDatabase& t) {
  return rowTexts(t.query(
      "SELECT m.media_type, m.title, m.sort_title, m.year, m.status, m.monitored, m.external_ids::text, qp.name,"
      " rf.path FROM media m"
      " LEFT JOIN quality_profiles qp ON qp.id = m.quality_profile_id"
      " LEFT JOIN root_folders rf ON rf.id = m.root_folder_id ORDER BY m.media_type::text, m.title, m.id"));
}
Texts relationRows(const testpg::TestDatabase& t) {
  return rowTexts(t.query(
      "SELECT p.title, c.title, r.relation FROM media_relations r JOIN media p ON p.id = r.parent_id"
      " JOIN media c ON c.id = r.child_id ORDER BY 2"));
}
// Puts folders, tags and indexers into one list, with a prefix telling them apart. The colour is
// read for the anime tag alone; other tags get "-", so a change of their colour does not fail the
// test.
Texts supportRows(const testpg::TestDatabase& t) {
  Texts rows;
  for (auto&& r : rowTexts(t.query("SELECT path, media_type FROM root_folders ORDER BY path"))) rows.push_back("folder " + r);
  for (auto&& r : rowTexts(t.query("SELECT name, color FROM tags WHERE name = 'anime' UNION ALL"
                                   " SELECT name, '-' FROM tags WHERE name <> 'anime' ORDER BY 1")))
    rows.push_back("tag " + r);
  for (auto&& r : rowTexts(t.query("SELECT name, implementation, url, api_key, enabled, priority FROM indexers"
                                   " ORDER BY name")))
    rows.push_back("indexer " + r);
  return rows;
}
// Ordered by id, that is by insertion, so the entries of a second run follow those of the first.
Texts blocklistRows(const testpg::TestDatabase& t) {
  return rowTexts(t.query(
      "SELECT release_title, source_title, quality::text, protocol, torrent_hash, size, message, block_reason,"
      " media_id FROM blocklist ORDER BY id"));
}

// Runs the program twice against one target. The first run is checked against literal rows; the
// second against the same lists plus the rows that are expected to be added again. The second half
// therefore depends on the state the first run left, and the order of the two cannot change.
TEST(RunAllSources, TwoRunsOfTheProgramOverEverySource) {
  REQUIRE_PG();
  testpg::TestDatabase target;
  SqliteFixture files;
  Sources sources;
  sources.prowlarr = files.make("prowlarr.db", testmig::kIndexersTable + kProwlarrRows);
  sources.sonarr = files.make("sonarr.db", testmig::sonarrSchema() + kSonarrRows);
  sources.sonarrAnime = files.make("sonarr-anime.db", testmig::sonarrSchema() + kSonarrAnimeRows);
  sources.radarr = files.make("radarr.db", testmig::radarrSchema() + kRadarrRows);
  sources.radarrAnime = files.make("radarr-anime.db", testmig::radarrSchema() + kRadarrAnimeRows);
  sources.lidarr = files.make("lidarr.db", testmig::lidarrSchema() + kLidarrRows);
  sources.readarr = files.make("readarr.db", testmig::readarrSchema() + kReadarrRows);
  // Taken after the databases are built and before the program first opens them. The closing loop
  // goes through the paths in the same order, because it matches snapshots by position.
  std::vector<testsqlite::FileSnapshot> before;
  for (const auto* p : {&sources.prowlarr, &sources.sonarr, &sources.sonarrAnime, &sources.radarr,
                        &sources.radarrAnime, &sources.lidarr, &sources.readarr})
    before.push_back(testsqlite::snapshot(*p));

  testproc::Options opts;
  // DATABASE_URL is given no value here; the target is named by -database-url in args().
  opts.env["DATABASE_URL"] = std::nullopt;
  const auto first = testproc::run(testproc::migrateBinary(), sources.args(target.url()), opts);
  ASSERT_EQ(first.status, 0) << first.err;

  // indexers, series, movies, albums, books (imported, deduplicated), files,
  // profiles, root folders, tags, blocklist, errors.
  EXPECT_EQ(first.out, reportText({1, 1, 3, 1, 2, 1, 2, 0, 2, 0, 6, 4, 5, 2, 2, 0})) << first.out;
  // These lines explain the gaps in the report. For files, the sources hold 7 rows: 1 + 2 from the
  // Sonarr pair, 1 from radarr, 1 from lidarr and 2 from readarr. One is media of another
  // instance, which leaves the 6 imported.
  checkLog(sources, first.err, "INFO migration complete series=3 movies=2 albums=2 books=2 files=6 errors=0",
           Texts{
               "INFO rows not imported source=prowlarr kind=Indexers reason=disabled count=1",
               "INFO rows not imported source=sonarr-anime kind=Tags reason=\"already in the target\" count=1",
               "INFO rows not imported source=sonarr-anime kind=Series reason=\"already in the target\" count=1",
               "INFO rows not imported source=sonarr-anime kind=EpisodeFiles reason=\"media of another instance\" count=1",
               "INFO rows not imported source=radarr-anime kind=RootFolders reason=\"already in the target\" count=1",
               "INFO rows not imported source=radarr-anime kind=Movies reason=\"already in the target\" count=1",
               "INFO rows not imported source=readarr kind=QualityProfiles reason=\"no allowed qualities\" count=1",
               "INFO rows not imported source=readarr kind=Tags reason=\"already in the target\" count=1",
           });

  const Texts media = {
      "series|Anime C|Anime C|2021|available|t|{\"tvdb\": 300}|Anime|/anime",
      "series|Show A|show a|2020|available|t|{\"tvdb\": 100}|HD-TV|/tv",
      "series|Show B|Show B|<NULL>|unavailable|f|{\"tvdb\": 200}|HD-TV|/tv",
      "movie|Anime Movie|Anime Movie|2022|unavailable|t|{\"tmdb\": 20}|<NULL>|/movies",
      "movie|Movie X|Movie X|2019|available|t|{\"tmdb\": 10}|Movies HD|/movies",
      "music|Artist One|Artist One|<NULL>|unavailable|t|{\"musicbrainz\": \"mb-artist-1\"}|<NULL>|/music",
      "album|Album One|Album One|2001|available|t|{\"musicbrainz\": \"mb-album-1\"}|<NULL>|<NULL>",
      "album|Album Two|Album Two|<NULL>|unavailable|t|{\"musicbrainz\": \"mb-album-2\"}|<NULL>|<NULL>",
      "other|Jane Austen - Pride|Jane Austen - Pride|<NULL>|available|t|{\"isbn\": \"0-306-40615-2\"}|<NULL>|<NULL>",
      "other|Jane Austen - Untracked|Jane Austen - Untracked|<NULL>|available|t|{}|<NULL>|<NULL>",
  };
  // The list above is grouped for reading, while the query orders by type and title. Sorting the
  // joined texts gives the same order for these titles; a title that is the beginning of another
  // could sort differently, since "|" comes after letters and spaces.
  Texts sortedMedia = media;
  std::sort(sortedMedia.begin(), sortedMedia.end());
  EXPECT_EQ(mediaRows(target), sortedMedia);

  const Texts mediaFiles = {
      "album|Album One|/music/Artist One/Album One/01.flac|01.flac|10|{}",
      "movie|Movie X|/movies/Movie X (2019)/Movie X (2019).mkv|Movie X (2019).mkv|5000|{}",
      "other|Jane Austen - Pride|/books/Pride.epub|Pride.epub|1|{}",
      "other|Jane Austen - Untracked|/books/u.epub|u.epub|1|{}",
      "series|Anime C|/anime/Anime C/c.mkv|c.mkv|2|{}",
      "series|Show A|/tv/Show A/Season 1/S01E01.mkv|Season 1/S01E01.mkv|100|{\"quality\": {\"id\": 4}}",
  };
  EXPECT_EQ(fileRows(target), mediaFiles);

  // A duplicate still receives the anime tag: Show A and Movie X were first imported from the
  // plain instances, yet both are linked to it. Show B is in neither anime source and has no tags,
  // so it is absent.
  const Texts links = {"Anime C|anime", "Anime C|hd", "Anime Movie|anime", "Movie X|anime", "Show A|anime",
                       "Show A|hd"};
  EXPECT_EQ(tagLinks(target), links);
  const Texts relations = {"Artist One|Album One|artist_album", "Artist One|Album Two|artist_album"};
  EXPECT_EQ(relationRows(target), relations);
  const Texts support = {
      "folder /anime|series", "folder /books|other",  "folder /movies|movie",
      "folder /music|album",  "folder /tv|series",    "tag anime|#ef4444",
      "tag hd|-",             "indexer Indexer A|Torznab|https://a.example|key-a|t|25",
  };
  EXPECT_EQ(supportRows(target), support);
  const Texts profiles = {
      "Anime|{series}|\"Bluray-1080p\"|[\"Bluray-1080p\"]",
      "HD-TV|{series}|\"HDTV-720p\"|[\"HDTV-720p\"]",
      "Lossless|{album}|\"FLAC\"|[\"FLAC\"]",
      "Movies HD|{movie}|\"Bluray-1080p\"|[\"Bluray-1080p\"]",
  };
  EXPECT_EQ(profileRows(target), profiles);
  // media_id stays NULL even for the entry that names Show A, which is in the target.
  const Texts blocklist = {
      "Show A|Show.A.S01E02.720p|{}|2|abc|10|<NULL>|imported|<NULL>",
      "Movie.X.2019.CAM|Movie.X.2019.CAM|{}|1|<NULL>|<NULL>|bad quality|imported|<NULL>",
  };
  EXPECT_EQ(blocklistRows(target), blocklist);
  // The next media id drawn follows the highest one.
  EXPECT_EQ(target.scalar("SELECT last_value = (SELECT MAX(id) FROM media) FROM media_id_seq"), "t");

  // The same sources again: media, files, folders, tags and indexers are
  // recognised; profiles and blocklist entries are added again, and so is the
  // book without a foreign id, with its file.
  const auto second = testproc::run(testproc::migrateBinary(), sources.args(target.url()), opts);
  ASSERT_EQ(second.status, 0) << second.err;
  // Skipped counts now cover all the source rows: 2 + 2 series make 4, 1 + 2 movies make 3. The
  // indexers make 2, one disabled and one already there. Books split into 1 added and 1 recognised
  // by its isbn.
  EXPECT_EQ(second.out, reportText({0, 2, 0, 4, 0, 3, 0, 2, 1, 1, 1, 4, 0, 0, 2, 0})) << second.out;
  checkLog(sources, second.err,
           "INFO migration complete series=0 movies=0 albums=0 books=1 files=1 errors=0");

  Texts media2 = media;
  media2.push_back("other|Jane Austen - Untracked|Jane Austen - Untracked|<NULL>|available|t|{}|<NULL>|<NULL>");
  std::sort(media2.begin(), media2.end());
  EXPECT_EQ(mediaRows(target), media2);
  Texts files2 = mediaFiles;
  // Position 4 is just after the first Untracked file and before the series rows, which keeps the
  // list in the query's order.
  files2.insert(files2.begin() + 4, "other|Jane Austen - Untracked|/books/u.epub|u.epub|1|{}");
  EXPECT_EQ(fileRows(target), files2);
  EXPECT_EQ(tagLinks(target), links);
  EXPECT_EQ(relationRows(target), relations);
  EXPECT_EQ(supportRows(target), support);
  Texts profiles2;
  // Each profile is doubled in place, since equal names stand next to each other in the result.
  for (const auto& p : profiles) profiles2.insert(profiles2.end(), {p, p});
  EXPECT_EQ(profileRows(target), profiles2);
  Texts blocklist2 = blocklist;
  // Appended as a whole rather than doubled in place, because blocklistRows orders by id.
  blocklist2.insert(blocklist2.end(), blocklist.begin(), blocklist.end());
  EXPECT_EQ(blocklistRows(target), blocklist2);
  EXPECT_EQ(target.scalar("SELECT last_value = (SELECT MAX(id) FROM media) FROM media_id_seq"), "t");

  // The sources were only read.
  size_t i = 0;
  for (const auto* p : {&sources.prowlarr, &sources.sonarr, &sources.sonarrAnime, &sources.radarr,
                        &sources.radarrAnime, &sources.lidarr, &sources.readarr})
    EXPECT_TRUE(testsqlite::snapshot(*p) == before.at(i++)) << *p;
}

}  // namespace
