// The applications' own databases, in the layouts their current releases
// write (and one older one): every read operation's records row by row,
// the layout rules one at a time, and one import per application checked in
// the target. The decoders' parts for these layouts are tested beside the
// other decoder tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "import_rows.hpp"
#include "source/decode.hpp"
#include "source/reader.hpp"
#include "source/layout.hpp"
#include "migrate_support.hpp"
#include "real_fixtures.hpp"
#include "sqlite_fixture.hpp"

namespace {

using namespace orvel::migrate;
using namespace orvel::source;
using orvel::Context;
using testmig::join;
using testmig::show;
using testrows::rowTexts;
using testrows::fileRows;
using testrows::profileRows;
using testrows::tagLinks;
using testsqlite::snapshot;
using testsqlite::SqliteFixture;
using Texts = std::vector<std::string>;

// Handed to the import calls in the second half of the tests; the reader's operations take no
// context.
const Context kCtx = Context::background();

// The operation's records as texts; a failed read fails the test.
template <class Records>
Texts shown(const Records& got) {
  // Works for any result that tests false on failure, has error().message and holds a range of
  // records that show can write. The list is built in the order the reader returned the records,
  // so the comparisons below also check the row order.
  Texts out;
  if (!got) {
    // ADD_FAILURE notes the failure and goes on, which a function returning a value needs because
    // the ASSERT macros can only return void. The caller then compares an empty list, so a failed
    // read reports the read's own message first and the missing rows after it.
    ADD_FAILURE() << got.error().message;
    return out;
  }
  // The fields of a record are separated by "|", and an empty field leaves two bars side by side.
  // A line break inside a stored text appears as a backslash and n, which is why the expected JSON
  // texts are full of "\\n".
  for (const auto& r : *got) out.push_back(show(r));
  return out;
}

// What a profile's items give the importer: allowed names, cutoff quality
// name, cutoff group name.
std::string profileUse(const ArrQualityProfile& p) {
  // Decodes the text exactly as the reader handed it on, so the tests that use this check the
  // reader's rewrite and the decoder together.
  auto items = ParseQualityItems(p.Items);
  // A decoding error becomes part of the compared text instead of ending the test, so the mismatch
  // shows which profile failed and why, next to the profiles that did decode.
  if (!items) return "undecodable: " + items.error().message;
  std::string s;
  // Each name is followed by a comma, the last one too: MOBI and EPUB give "MOBI,EPUB,". A profile
  // that allows nothing leaves the place between the bars empty.
  for (const std::string& name : ExtractAllowedQualities(*items)) s += name + ",";
  // The cutoff id is looked up twice because it may stand for a single quality or for a group.
  // With a group such as "WEB 1080p" both lookups give its name; with a plain quality such as SDTV
  // the group name stays empty, so the text ends in "|SDTV|".
  return p.Name + "|" + s + "|" + FindCutoffName(*items, p.Cutoff) + "|" + FindCutoffGroupName(*items, p.Cutoff);
}

// Reads the profiles once and turns each into its profileUse text, in the reader's order. A failed
// read is reported here and gives an empty list, as in shown.
Texts profileUses(ArrReader& reader) {
  auto profiles = reader.ReadQualityProfiles();
  Texts out;
  if (!profiles) {
    ADD_FAILURE() << profiles.error().message;
    return out;
  }
  for (const auto& p : *profiles) out.push_back(profileUse(p));
  return out;
}

// A file's or blocklist entry's quality as the reader hands it on: the
// bare id written out with its name, the revision as stored.
std::string namedQuality(int64_t id, const char* name, int64_t version = 1, bool repack = false) {
  // Compact JSON without spaces, the form the reader writes after a rewrite; qualityJSON further
  // down builds the spaced form the target returns. For example (4, "HDTV-720p", 2, true) gives id
  // 4, version 2 and isRepack true. "real" is fixed at 0, and isRepack is always written, so a
  // revision stored without it has to be spelled out by hand.
  return "{\"quality\":{\"id\":" + std::to_string(id) + ",\"name\":\"" + name + "\"},\"revision\":{\"version\":" +
         std::to_string(version) + ",\"real\":0,\"isRepack\":" + (repack ? "true" : "false") + "}}";
}

// ---- Reading each application's database ------------------------------------------

TEST(RealLayoutReader, SonarrV4) {
  SqliteFixture fx;
  const std::string path = fx.make("sonarr.db", realdb::sonarrV4());
  // Taken before the reader opens the file, so that the comparison at the end covers opening,
  // reading and closing.
  const auto before = snapshot(path);
  // The file names are compared as well as the content, because SQLite can leave a journal, -wal
  // or -shm file beside a database that it opened for more than plain reading.
  const auto files = fx.list();
  {
    // The reader lives in a block of its own, so it is gone before the source file and the file
    // list are checked again.
    OPEN_READER(reader, path);
    EXPECT_TRUE(reader.isAppDatabase());

    // The root folder comes from matching the series' path. Naruto lies under both "/tv" and
    // "/tv/anime/" and gets the longer one with its trailing slash as stored, while Game of
    // Thrones lies under no root folder and gets an empty one. Tags and images keep the stored
    // indentation.
    EXPECT_EQ(shown(reader.ReadSonarrSeries()),
              (Texts{"1|81189|Breaking Bad|breaking bad|2008|1|true|1|/tv|[\\n  1\\n]|A chemistry teacher.|"
                     "[\\n  {\\n    \"coverType\": \"poster\",\\n    \"remoteUrl\": "
                     "\"https://artworks.thetvdb.com/banners/posters/81189-10.jpg\"\\n  }\\n]|47",
                     "2|78857|Naruto|Naruto|2002|1|false|2|/tv/anime/|[\\n  1,\\n  2\\n]||[]|23",
                     "3|121361|Game of Thrones|game of thrones|2011|1|true|1||[]||[]|60"}));
    // The full path is the series' folder joined with the file's relative path. The third file
    // names series 77, which is not among the series read above: it is still returned, but with an
    // empty full path, and its missing size, quality and date become 0, "{}" and an empty text.
    EXPECT_EQ(shown(reader.ReadEpisodeFiles()),
              (Texts{"1|1|1|Season 01/Breaking Bad - S01E01 - Pilot.mkv|"
                     "/tv/Breaking Bad/Season 01/Breaking Bad - S01E01 - Pilot.mkv|1500000000|" +
                         namedQuality(3, "WEBDL-1080p") + "|2024-03-05 18:30:00Z",
                     "2|2|1|Season 1/Naruto - 001.mkv|/tv/anime/Naruto/Season 1/Naruto - 001.mkv|350000000|" +
                         namedQuality(4, "HDTV-720p", 2, true) + "|2024-03-06 09:00:00Z",
                     "3|77|2|Season 02/Orphan.mkv||0|{}|"}));
    // An entry whose series is gone takes its release name as title, as "Deleted.Show.S01E01.720p"
    // does. Known protocol numbers become "nzb" or "torrent", and one without a name, here 0,
    // passes as its digits. The fifth entry has neither title nor release name and is still
    // returned; the import drops it later.
    EXPECT_EQ(shown(reader.ReadBlocklist()),
              (Texts{"1|Breaking Bad|" + namedQuality(3, "WEBDL-1080p") +
                         "|Breaking.Bad.S01E01.1080p.WEB-DL-BAD|2024-03-05 19:00:00Z|"
                         "c0ffee0123456789abcdef0123456789abcdef01|1600000000|torrent|Manually blocklisted",
                     "2|Deleted.Show.S01E01.720p|{}|Deleted.Show.S01E01.720p|2024-03-06 19:00:00Z||0|nzb|",
                     "3|Naruto|{}|Naruto.001.480p|||0|0|", "4|Naruto|{}|Naruto.002.480p|||0|torrent|",
                     "5||{}||||0|torrent|"}));
    // Paths are returned as stored, with or without a trailing slash, and also when no series lies
    // under them, as with "/data/media/tv".
    EXPECT_EQ(shown(reader.ReadRootFolders()), (Texts{"1|/tv", "2|/tv/anime/", "3|/data/media/tv"}));
    EXPECT_EQ(shown(reader.ReadTags()), (Texts{"1|hd", "2|anime"}));

    // Bare quality ids take their titles; groups stay as they are; an
    // unknown id gets an empty name.
    auto profiles = reader.ReadQualityProfiles();
    // ASSERT rather than EXPECT, because the lines below dereference the result and index into it.
    ASSERT_TRUE(profiles) << profiles.error().message;
    ASSERT_EQ(profiles->size(), 2u);
    // The fixture stores these items indented; after the rewrite the whole text is compact, since
    // it is written out anew. Id 1 has become an object with its title, and id 99, which has no
    // known name, keeps its id with an empty one.
    EXPECT_EQ((*profiles)[1].Items,
              "[{\"quality\":{\"id\":1,\"name\":\"SDTV\"},\"items\":[],\"allowed\":true},"
              "{\"quality\":{\"id\":99,\"name\":\"\"},\"items\":[],\"allowed\":true}]");
    // The second profile allows ids 1 and 99, yet only SDTV comes out: a quality with an empty
    // name does not reach the allowed list.
    EXPECT_EQ(profileUses(reader),
              (Texts{"HD-1080p|HDTV-1080p,WEBRip-1080p,WEBDL-1080p,Bluray-1080p,|WEB 1080p|WEB 1080p", "SD|SDTV,|SDTV|"}));
    // Closed explicitly so that an error on closing fails the test; the reader's destructor at the
    // end of the block has no way to report one.
    EXPECT_TRUE(reader.Close());
  }
  // EXPECT_TRUE on the comparison instead of EXPECT_EQ, which would print both snapshots in full
  // on a mismatch.
  EXPECT_TRUE(snapshot(path) == before) << "the source file changed";
  EXPECT_EQ(fx.list(), files);
}

// The titles and ids come from MovieMetadata here, and whether a movie has a file has to be worked
// out from MovieFileId, since this layout has no HasFile column.
TEST(RealLayoutReader, RadarrV5) {
  SqliteFixture fx;
  const std::string path = fx.make("radarr.db", realdb::radarrV5());
  const auto before = snapshot(path);
  {
    OPEN_READER(reader, path);
    EXPECT_TRUE(reader.isAppDatabase());
    // MovieFileId 1 makes The Matrix a movie with a file, and 0 leaves the other two without one.
    // The Dark Knight reads false although movie file 2 below belongs to it; the import test shows
    // it ending up available all the same. Its profile id 7 is passed on although no such profile
    // is imported later.
    EXPECT_EQ(shown(reader.ReadRadarrMovies()),
              (Texts{"1|603|The Matrix|matrix|1999|3|true|1|/movies|true|1|A hacker learns the truth.|"
                     "[\\n  {\\n    \"coverType\": \"poster\",\\n    \"remoteUrl\": "
                     "\"https://image.tmdb.org/t/p/original/matrix.jpg\"\\n  }\\n]|136",
                     "2|27205|Inception|Inception|2010|3|false|1|/data/movies4k|false|0||[]|148",
                     "3|155|The Dark Knight|dark knight|2008|3|true|7||false|0||[]|0"}));
    // Tags are read for five movies while ReadRadarrMovies above returns three. Code that pairs
    // the two lists must therefore match them by id and not by position.
    EXPECT_EQ(shown(reader.ReadMovieTags()), (Texts{"1|[\\n  1\\n]", "2|[\\n  2\\n]", "3|[]", "4|[]", "5|[]"}));
    // The full path is built from the movie's own folder, so a file under "/elsewhere" gets one
    // although no root folder contains it. The orphan's movie 50 does not exist, which leaves its
    // full path empty.
    EXPECT_EQ(shown(reader.ReadMovieFiles()),
              (Texts{"1|1|The Matrix (1999) Bluray-1080p.mkv|/movies/The Matrix (1999)/The Matrix (1999) "
                     "Bluray-1080p.mkv|8500000000|" +
                         namedQuality(7, "Bluray-1080p") + "|2024-01-02 04:00:00Z",
                     "2|3|The Dark Knight (2008).mkv|/elsewhere/The Dark Knight (2008)/The Dark Knight (2008).mkv|0|{}|",
                     "3|50|Orphan.mkv||5|{}|"}));
    // Protocol 5 has no name and passes as its digits. The removed movie's entry takes its release
    // name as title.
    EXPECT_EQ(shown(reader.ReadBlocklist()),
              (Texts{"1|Inception|" + namedQuality(3, "WEBDL-1080p") +
                         "|Inception.2010.1080p.WEB-DL|2024-02-01 10:00:00Z||2000000000|nzb|Failed download",
                     "2|The Matrix|{}|The.Matrix.1999.2160p||deadbeef|30000000000|torrent|",
                     "3|Removed.Movie.2001.720p|{}|Removed.Movie.2001.720p|||0|5|"}));
    EXPECT_EQ(profileUses(reader), (Texts{"HD-1080p|WEBRip-1080p,WEBDL-1080p,Bluray-1080p,|Bluray-1080p|"}));
  }
  EXPECT_TRUE(snapshot(path) == before) << "the source file changed";
}

// Names and foreign ids come from ArtistMetadata, and albums point to that table too, so the
// artist id on an album has to be found through the shared metadata id.
TEST(RealLayoutReader, LidarrV2) {
  SqliteFixture fx;
  const std::string path = fx.make("lidarr.db", realdb::lidarrV2());
  OPEN_READER(reader, path);
  EXPECT_TRUE(reader.isAppDatabase());
  // The second artist's folder lies outside "/music", so its root folder stays empty. The status
  // is passed on as the stored number, 0 or 1.
  EXPECT_EQ(shown(reader.ReadLidarrArtists()),
            (Texts{"1|a74b1b7f-71a5-4011-9441-d0b5e4122711|Radiohead|0|true|1|/music|English rock band.|"
                   "[\\n  {\\n    \"url\": \"https://assets.fanart.tv/radiohead.jpg\",\\n    \"coverType\": "
                   "\"poster\",\\n    \"extension\": \".jpg\"\\n  }\\n]",
                   "2|87c5dedd-371d-4a53-9f7f-80522fb7f3cb|Björk|1|false|1|||[]"}));
  // The second column is the artist's own id, with 0 for an album whose artist is not found. Album
  // 4 has an empty foreign id: the reader still returns it, and the import counts it as skipped.
  EXPECT_EQ(shown(reader.ReadLidarrAlbums()),
            (Texts{"1|1|b1392450-e666-3926-a536-22c65f834433|OK Computer|1997|true|Album",
                   "2|2|5d3c3f17-0a35-33bf-a3d5-7a73c0fc0b50|Homogenic|1997|false|Album",
                   "3|0|c0000000-0000-0000-0000-000000000003|Lost Artist Single|0|true|Single",
                   "4|1||No Foreign Id|2001|true|"}));
  // These track files store absolute paths, so the relative path stays empty and the full path is
  // taken as it is. File 3 belongs to the album without an artist and therefore reads artist id 0.
  EXPECT_EQ(shown(reader.ReadTrackFiles()),
            (Texts{"1|1|1||/music/Radiohead/OK Computer (1997)/01 - Airbag.flac|41000000|" +
                       namedQuality(6, "FLAC") + "|2024-01-01 01:00:00Z",
                   "2|2|2||/other/Björk/Homogenic (1997)/01 - Hunter.flac|0|{}|",
                   "3|0|3||/music/Unknown/single.mp3|7|{}|"}));
  // The cutoff is a group here, so its name appears twice, and the allowed names are the group's
  // members rather than the group itself.
  EXPECT_EQ(profileUses(reader), (Texts{"Lossless|FLAC,ALAC,|Lossless|Lossless"}));
}

// Books take their author from AuthorMetadata and their description from Editions; a book file
// finds its book by way of its edition.
TEST(RealLayoutReader, Readarr) {
  SqliteFixture fx;
  const std::string path = fx.make("readarr.db", realdb::readarr());
  OPEN_READER(reader, path);
  EXPECT_TRUE(reader.isAppDatabase());
  // The monitored edition describes Dune; the first describes the others.
  EXPECT_EQ(shown(reader.ReadReadarrBooks()),
            (Texts{"1|234225|Dune|1|Frank Herbert|true|1|The monitored edition.|[\\n  {\\n    \"url\": "
                   "\"https://images.gr-assets.com/dune.jpg\",\\n    \"coverType\": \"cover\",\\n    \"extension\": "
                   "\".jpg\"\\n  }\\n]",
                   "2|9780747532699|Harry Potter and the Philosopher's Stone|2|J.K. Rowling|false|1|First of seven.|[]",
                   "3|4444|Orphan Book|0||true|0||[]", "4||Children of Dune|1|Frank Herbert|true|1||[]"}));
  // The second column is the book's id, reached through the edition. The last file leads to no
  // book and gets 0, but it keeps its path and size.
  EXPECT_EQ(shown(reader.ReadBookFiles()),
            (Texts{"1|1||/books/Frank Herbert/Dune (1965)/Dune - Frank Herbert.epub|1200000|" + namedQuality(3, "EPUB") +
                       "|2024-01-05 00:00:00Z",
                   "2|2||/books/J.K. Rowling/Philosopher's Stone/hp1.mobi|0|{}|", "3|0||/books/lost.epub|9|{}|"}));
  EXPECT_EQ(profileUses(reader), (Texts{"eBook|MOBI,EPUB,|EPUB|"}));
}

// Settings are JSON texts inside the row, so this test runs them through ParseIndexerSettings, as
// an importer would see them, instead of comparing the raw text.
TEST(RealLayoutReader, Prowlarr) {
  SqliteFixture fx;
  const std::string path = fx.make("prowlarr.db", realdb::prowlarr());
  OPEN_READER(reader, path);
  EXPECT_TRUE(reader.isAppDatabase());
  auto indexers = reader.ReadProwlarrIndexers();
  ASSERT_TRUE(indexers) << indexers.error().message;
  Texts got;
  for (const auto& i : *indexers) {
    // Parsed from what the reader returns and not from the stored text: the decoder looks for the
    // URL under "url", and the reader has to have put it there.
    const IndexerSettings s = ParseIndexerSettings(i.Settings);
    // url and baseUrl are listed separately because they can differ. "Both Keys" keeps a value of
    // its own in each, while an indexer that stores only "baseUrl" shows the same address twice.
    got.push_back(join(i.ID, i.Name, i.Implementation, i.Enable, i.Priority, s.url, s.baseUrl, s.apiKey));
  }
  // The URL where the fixed layout keeps it, from "baseUrl" when missing.
  EXPECT_EQ(got, (Texts{"1|NZBgeek|Newznab|true|25|https://api.nzbgeek.info|https://api.nzbgeek.info|geek-secret-key",
                        "2|1337x|Cardigann|true|10|https://1337x.to/|https://1337x.to/|",
                        "3|Old Indexer|Torznab|false|25|https://old.example|https://old.example|old-key",
                        "4|No Url|Torznab|true|25|||nourl-key",
                        "5|Both Keys|Torznab|true|30|https://url.example|https://baseurl.example|",
                        "6|YamlKey|Cardigann|true|25|https://yaml.example/|https://yaml.example/|yaml-secret-key"}));
}

// The same operations as for v5 run on the older layout. No MovieMetadata table exists to join,
// and the profiles and the blocklist are read from the tables Profiles and Blacklist.
TEST(RealLayoutReader, RadarrV3KeepsTitlesInMoviesAndProfilesInProfiles) {
  SqliteFixture fx;
  const std::string path = fx.make("radarr3.db", realdb::radarrV3());
  OPEN_READER(reader, path);
  EXPECT_TRUE(reader.isAppDatabase());
  // The profile id 4 comes from the column ProfileId. The result has the same fields in the same
  // places as for v5, so what consumes the records need not know which layout was read.
  EXPECT_EQ(shown(reader.ReadRadarrMovies()),
            (Texts{"1|78|Blade Runner|blade runner|1982|2|true|4|/films|true|1|Replicants.|[\\n  {\\n    "
                   "\"coverType\": \"poster\",\\n    \"url\": \"https://image.tmdb.org/t/p/original/br.jpg\"\\n  }\\n]|117",
                   "2|348|Alien|Alien|1979|2|false|4|/films|false|0||[]|117"}));
  // Written out by hand because this revision has no isRepack, which namedQuality would add. The
  // reader names the quality and passes the revision on as stored, without filling in missing
  // keys.
  EXPECT_EQ(shown(reader.ReadMovieFiles()),
            (Texts{"1|1|Blade Runner (1982).mkv|/films/Blade Runner (1982)/Blade Runner (1982).mkv|9000000000|"
                   "{\"quality\":{\"id\":7,\"name\":\"Bluray-1080p\"},\"revision\":{\"version\":1,\"real\":0}}|"}));
  // The name for id 6 comes from the application's own list, as the file's QualityDefinitions has
  // no row for it.
  EXPECT_EQ(shown(reader.ReadBlocklist()),
            (Texts{"1|Alien|" + namedQuality(6, "Bluray-720p") +
                   "|Alien.1979.720p|2021-05-02 10:00:00Z|a1a1|4000000000|torrent|"}));
  EXPECT_EQ(profileUses(reader), (Texts{"Old HD|HDTV-1080p,Bluray-1080p,|Bluray-1080p|"}));
}

// ---- Layout rules one at a time --------------------------------------------------------

constexpr const char* kVersionInfo = "CREATE TABLE VersionInfo(Version INTEGER, AppliedOn, Description);"
                                     "INSERT INTO VersionInfo VALUES (1, NULL, 'InitialSetup');";

// One layout rule as data: the tables to build, the operation to run on them and the record texts
// it must give.
struct LayoutCase {
  // Used as the SCOPED_TRACE text, so a failure names the rule it broke.
  const char* name;
  std::string sql;  // after VersionInfo
  // A plain function pointer can be stored for operations with different record types because
  // readWith turns each of them into one function that returns texts.
  Texts (*read)(ArrReader&);
  // In the field order of show for the operation's record type, so adding or moving a field there
  // changes these texts as well.
  Texts want;
};

template <auto Op>
Texts readWith(ArrReader& reader) {
  // Op is a pointer to a member function given as template argument. That fixes the operation at
  // compile time and leaves the reader as the only parameter, which is the signature
  // LayoutCase::read needs.
  return shown((reader.*Op)());
}

// Each case builds tables with just the columns its rule is about. The columns left out must fall
// back to their defaults, so every expected text also checks those: 0, an empty text, "[]" for
// lists and "{}" for a quality.
TEST(RealLayoutRules, FieldsFromWhereTheLayoutKeepsThem) {
  // Some results are easy to miss. Movie 4 in the metadata case has no TmdbId in either table and
  // is left out of the result. ReleaseDate '0001-01-01' gives year 1, and 'soon' gives 0. A folder
  // "/tv/Show\" counts as a path with "/", so its file becomes "/tv/Show\/e.mkv". Protocol 2.0 is
  // a number and becomes "torrent", while the text '1' stays "1".
  const LayoutCase cases[] = {
      {"a RootFolderPath of the row's own wins; NULL or empty falls back to the folder match",
       "CREATE TABLE RootFolders(Id, Path); INSERT INTO RootFolders VALUES (1, '/tv'), (2, '/tv/kids');"
       "CREATE TABLE Series(Id, TvdbId, Title, Monitored, Path, RootFolderPath);"
       "INSERT INTO Series VALUES (1, 11, 'Own', 1, '/tv/kids/Own', '/old/root'),"
       " (2, 12, 'Null', 1, '/tv/kids/Null', NULL), (3, 13, 'Empty', 1, '/tv/Empty', '');",
       readWith<&ArrReader::ReadSonarrSeries>,
       {"1|11|Own|Own|0||true|0|/old/root|[]||[]|0", "2|12|Null|Null|0||true|0|/tv/kids|[]||[]|0",
        "3|13|Empty|Empty|0||true|0|/tv|[]||[]|0"}},
      {"a missing column with a default takes the default; no RootFolders table matches nothing",
       "CREATE TABLE Series(Id, TvdbId, Title, Monitored, Path);"
       "INSERT INTO Series VALUES (1, 11, 'Bare', 0, '/tv/Bare');",
       readWith<&ArrReader::ReadSonarrSeries>, {"1|11|Bare|Bare|0||false|0||[]||[]|0"}},
      {"an episode file's own Path wins; without it the series' folder and the relative path",
       "CREATE TABLE Series(Id, Path); INSERT INTO Series VALUES (1, '/tv/Show/'), (2, '/'), (3, ''), (4, NULL);"
       "CREATE TABLE EpisodeFiles(Id, SeriesId, SeasonNumber, RelativePath, Path);"
       "INSERT INTO EpisodeFiles VALUES (1, 1, 1, 'a.mkv', '/abs/a.mkv'), (2, 1, 1, 'S1/b.mkv', NULL),"
       " (3, 2, 1, 'c.mkv', NULL), (4, 3, 1, 'd.mkv', NULL), (5, 4, 1, 'e.mkv', NULL), (6, 1, 1, NULL, NULL),"
       " (7, 1, 1, '', NULL);",
       readWith<&ArrReader::ReadEpisodeFiles>,
       {"1|1|1|a.mkv|/abs/a.mkv|0|{}|", "2|1|1|S1/b.mkv|/tv/Show/S1/b.mkv|0|{}|", "3|2|1|c.mkv|/c.mkv|0|{}|",
        "4|3|1|d.mkv||0|{}|", "5|4|1|e.mkv||0|{}|", "6|1|1|||0|{}|", "7|1|1|||0|{}|"}},
      {"a movie's own HasFile wins over MovieFileId; without either the movie has no file",
       "CREATE TABLE Movies(Id, TmdbId, Title, Monitored, HasFile, MovieFileId);"
       "INSERT INTO Movies VALUES (1, 1, 'A', 1, 0, 5), (2, 2, 'B', 1, NULL, 5), (3, 3, 'C', 1, NULL, NULL);",
       readWith<&ArrReader::ReadRadarrMovies>,
       {"1|1|A|A|0||true|0||false|5||[]|0", "2|2|B|B|0||true|0||true|5||[]|0",
        "3|3|C|C|0||true|0||false|0||[]|0"}},
      {"metadata before the movie's own columns; a movie whose metadata row is missing keeps its own",
       "CREATE TABLE MovieMetadata(Id, TmdbId, Title, Year);"
       "INSERT INTO MovieMetadata VALUES (1, 100, 'Meta Title', 2001), (2, NULL, NULL, NULL);"
       "CREATE TABLE Movies(Id, TmdbId, Title, Monitored, MovieMetadataId);"
       "INSERT INTO Movies VALUES (1, 5, 'Own Title', 1, 1), (2, 6, 'Own Only', 1, 2), (3, 7, 'No Meta', 0, 9),"
       " (4, NULL, 'Nothing', 1, 9);",
       readWith<&ArrReader::ReadRadarrMovies>,
       {"1|100|Meta Title|Meta Title|2001||true|0||false|0||[]|0", "2|6|Own Only|Own Only|0||true|0||false|0||[]|0",
        "3|7|No Meta|No Meta|0||false|0||false|0||[]|0"}},
      {"an album's year from the leading digits of ReleaseDate",
       "CREATE TABLE Albums(Id, Title, Monitored, ReleaseDate);"
       "INSERT INTO Albums VALUES (1, 'A', 1, '1997-05-21 00:00:00Z'), (2, 'B', 1, '2003'), (3, 'C', 1, 'soon'),"
       " (4, 'D', 1, NULL), (5, 'E', 1, '0001-01-01 00:00:00Z');",
       readWith<&ArrReader::ReadLidarrAlbums>,
       {"1|0||A|1997|true|", "2|0||B|2003|true|", "3|0||C|0|true|", "4|0||D|0|true|", "5|0||E|1|true|"}},
      {"an older track file below its artist's folder",
       "CREATE TABLE Artists(Id, Path); INSERT INTO Artists VALUES (1, '/music/Band');"
       "CREATE TABLE TrackFiles(Id, ArtistId, AlbumId, RelativePath);"
       "INSERT INTO TrackFiles VALUES (1, 1, 2, 'Album/01.flac'), (2, 3, 2, 'x.flac');",
       readWith<&ArrReader::ReadTrackFiles>,
       {"1|1|2|Album/01.flac|/music/Band/Album/01.flac|0|{}|", "2|3|2|x.flac||0|{}|"}},
      {"a book without a monitored edition is described by its first; one without editions by nothing",
       "CREATE TABLE Books(Id, Title, Monitored);"
       "INSERT INTO Books VALUES (1, 'Two', 1), (2, 'None', 1);"
       "CREATE TABLE Editions(Id, BookId, Overview, Images, Monitored);"
       "INSERT INTO Editions VALUES (7, 1, 'second', '[2]', 0), (3, 1, 'first', '[1]', NULL);",
       readWith<&ArrReader::ReadReadarrBooks>, {"1||Two|0||true|0|first|[1]", "2||None|0||true|0||[]"}},
      {"a relative path joined with the parent's own separator: a backslash after a drive letter or share",
       "CREATE TABLE Series(Id, Path); INSERT INTO Series VALUES (1, 'N:\\Show'), (2, 'Z:\\'),"
       " (3, '\\\\nas\\tv\\Show\\'), (4, 'C:/Media/Show'), (5, '/tv/Show\\');"
       "CREATE TABLE EpisodeFiles(Id, SeriesId, SeasonNumber, RelativePath);"
       "INSERT INTO EpisodeFiles VALUES (1, 1, 1, 'S1\\a.mkv'), (2, 2, 1, 'b.mkv'), (3, 3, 1, 'S1\\c.mkv'),"
       " (4, 4, 1, 'd.mkv'), (5, 5, 1, 'e.mkv');",
       readWith<&ArrReader::ReadEpisodeFiles>,
       {"1|1|1|S1\\a.mkv|N:\\Show\\S1\\a.mkv|0|{}|", "2|2|1|b.mkv|Z:\\b.mkv|0|{}|",
        "3|3|1|S1\\c.mkv|\\\\nas\\tv\\Show\\S1\\c.mkv|0|{}|", "4|4|1|d.mkv|C:/Media/Show/d.mkv|0|{}|",
        "5|5|1|e.mkv|/tv/Show\\/e.mkv|0|{}|"}},
      {"the older blocklist's own TorrentHash and SeriesTitle win; a protocol stored as text passes as it is",
       "CREATE TABLE Series(Id, Title); INSERT INTO Series VALUES (1, 'Joined');"
       "CREATE TABLE Blocklist(Id, SeriesId, SeriesTitle, SourceTitle, TorrentHash, TorrentInfoHash, Protocol);"
       "INSERT INTO Blocklist VALUES (1, 1, 'Own', 'src', 'own-hash', 'info-hash', 'usenet'),"
       " (2, 1, NULL, 'src', NULL, 'info-hash', 2.0), (3, 2, NULL, NULL, NULL, NULL, '1');",
       readWith<&ArrReader::ReadBlocklist>,
       {"1|Own|{}|src||own-hash|0|usenet|", "2|Joined|{}|src||info-hash|0|torrent|", "3||{}||||0|1|"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, so that the repeated name source.db does not meet the tables of
    // the case before.
    SqliteFixture fx;
    // VersionInfo goes first into every source, because that table is what makes the reader use
    // the application layouts instead of its fixed statements.
    const std::string path = fx.make("source.db", std::string(kVersionInfo) + c.sql);
    OPEN_READER(reader, path);
    // If this fails, the layout rules are not in use and the rows below would say nothing about
    // them. ASSERT leaves the whole test, so the later cases do not run either.
    ASSERT_TRUE(reader.isAppDatabase());
    EXPECT_EQ(c.read(reader), c.want);
  }
}

// Counterpart to the defaults above: a field that is read without a default has to fail the whole
// read when no table offers it, instead of giving empty ids or names.
TEST(RealLayoutRules, FieldReadBareWithoutAnyPlaceFailsTheRead) {
  struct Case {
    const char* sql;
    // Lambdas without captures convert to this pointer type, so they hand the error text back
    // through the reference parameter.
    bool (*fails)(ArrReader&, std::string&);
    const char* message;
  };
  // The message names the row's own table even when a metadata table was looked at as well:
  // ArtistMetadata lacks Name, and the error speaks of Artists.Name. In the last case the table
  // itself is missing, and the read fails too instead of returning an empty list.
  const Case cases[] = {
      {"CREATE TABLE Movies(Id, Title, Monitored);",
       [](ArrReader& r, std::string& m) {
         auto got = r.ReadRadarrMovies();
         if (!got) m = got.error().message;
         return !got;
       },
       "query radarr movies: no such column: Movies.TmdbId"},
      {"CREATE TABLE Artists(Id, Monitored, ArtistMetadataId); CREATE TABLE ArtistMetadata(Id, ForeignArtistId);",
       [](ArrReader& r, std::string& m) {
         auto got = r.ReadLidarrArtists();
         if (!got) m = got.error().message;
         return !got;
       },
       "query lidarr artists: no such column: Artists.Name"},
      {"",
       [](ArrReader& r, std::string& m) {
         auto got = r.ReadEpisodeFiles();
         if (!got) m = got.error().message;
         return !got;
       },
       "query episode files: no such table: EpisodeFiles"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    SqliteFixture fx;
    const std::string path = fx.make("source.db", std::string(kVersionInfo) + c.sql);
    OPEN_READER(reader, path);
    // Stays empty when the read succeeds, in which case both expectations below fail.
    std::string message;
    EXPECT_TRUE(c.fails(reader, message));
    EXPECT_EQ(message, c.message);
  }
}

TEST(RealLayoutRules, WithoutVersionInfoTheFixedStatementsStillFail) {
  SqliteFixture fx;
  // The complete v4 database with that one table removed, so any difference from the SonarrV4 test
  // comes from the missing migration record alone.
  const std::string path = fx.make("sonarr.db", realdb::sonarrV4() + "DROP TABLE VersionInfo;");
  OPEN_READER(reader, path);
  EXPECT_FALSE(reader.isAppDatabase());
  auto series = reader.ReadSonarrSeries();
  ASSERT_FALSE(series);
  // The bare column name shows that the fixed statement ran: the built statements put the table in
  // front, as in "Movies.TmdbId" above.
  EXPECT_EQ(series.error().message, "query sonarr series: no such column: RootFolderPath");
  auto blocklist = reader.ReadBlocklist();
  ASSERT_FALSE(blocklist);
  // The fixed statement asks for a title stored in the blocklist row, while this layout keeps only
  // the SeriesId.
  EXPECT_EQ(blocklist.error().message, "query blocklist: no such column: SeriesTitle");
  // The items are passed on as stored, and the decoder refuses them.
  auto profiles = reader.ReadQualityProfiles();
  ASSERT_TRUE(profiles) << profiles.error().message;
  ASSERT_FALSE(profiles->empty());
  // The line breaks and the bare number 1 prove that the text was not rewritten. With VersionInfo
  // present the same items come out compact and with named qualities.
  EXPECT_TRUE((*profiles)[0].Items.starts_with("[\n  {\n    \"quality\": 1,"));
  // The decoder accepts a quality only as an object, which is why the rewrite in the reader has to
  // happen before decoding.
  EXPECT_FALSE(ParseQualityItems((*profiles)[0].Items));
}

TEST(RealLayoutRules, NotADatabaseIsNoAppDatabaseAndReadsFailAsBefore) {
  SqliteFixture fx;
  // SQLite does not look at a file's header when opening it but at the first statement. Opening
  // this text file therefore succeeds, and the error shows up in the reads.
  const std::string path = fx.writeFile("notes.db", std::string(4096, 'x'));
  OPEN_READER(reader, path);
  // The check for VersionInfo fails on such a file as well, and that counts as "no application
  // database" instead of being reported as an error of its own.
  EXPECT_FALSE(reader.isAppDatabase());
  auto series = reader.ReadSonarrSeries();
  ASSERT_FALSE(series);
  // The fixed statement is tried next and brings SQLite's message to the caller, with the
  // operation's name in front.
  EXPECT_EQ(series.error().message, "query sonarr series: file is not a database");
  auto profiles = reader.ReadQualityProfiles();
  ASSERT_FALSE(profiles);
  EXPECT_EQ(profiles.error().message, "query quality profiles: file is not a database");
}

TEST(RealLayoutRules, ItemsTextsTheRewriteLeavesAlone) {
  struct Case {
    const char* items;
    const char* want;
  };
  // In the first case the definitions below call id 7 "Bluray-1080p", but the stored name "Mine"
  // stays, because an object is not renamed. The last case is the one that is rewritten: the
  // nested item is named too, and the keys keep their spelling "Quality" and "ITEMS".
  const Case cases[] = {
      // Already in the object form: byte for byte.
      {"[{\"quality\": {\"id\": 7, \"name\": \"Mine\"}, \"allowed\": true}]",
       "[{\"quality\": {\"id\": 7, \"name\": \"Mine\"}, \"allowed\": true}]"},
      // Not JSON, not an array, a real number: as stored, for the decoder to refuse.
      {"[{\"quality\": 7,", "[{\"quality\": 7,"},
      {"{\"quality\": 7}", "{\"quality\": 7}"},
      {"[{\"quality\": 7.5}]", "[{\"quality\": 7.5}]"},
      // Keys in another letter case, as the decoder matches them.
      {"[{\"Quality\": 7, \"ITEMS\": [{\"quality\": 1}]}]",
       "[{\"Quality\":{\"id\":7,\"name\":\"Bluray-1080p\"},\"ITEMS\":[{\"quality\":{\"id\":1,\"name\":\"SDTV\"}}]}]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items);
    SqliteFixture fx;
    // sqlText turns the items into an SQL literal, since they are placed directly in the script.
    // The definitions name just ids 1 and 7, the two the rewritten case needs.
    const std::string path = fx.make(
        "source.db", std::string(kVersionInfo) +
                         "CREATE TABLE QualityDefinitions(Quality, Title);"
                         "INSERT INTO QualityDefinitions VALUES (1, 'SDTV'), (7, 'Bluray-1080p');"
                         "CREATE TABLE QualityProfiles(Id, Name, Items, Cutoff);"
                         "INSERT INTO QualityProfiles VALUES (1, 'P', " +
                         testmig::sqlText(c.items) + ", 7);");
    OPEN_READER(reader, path);
    auto profiles = reader.ReadQualityProfiles();
    ASSERT_TRUE(profiles) << profiles.error().message;
    ASSERT_EQ(profiles->size(), 1u);
    // Compared as raw text, spaces included, because a decoded comparison would not notice that an
    // untouched text had been reformatted.
    EXPECT_EQ((*profiles)[0].Items, c.want);
  }
}

TEST(RealLayoutRules, RootFolderIsTheLongestAtASeparatorBoundary) {
  // The root folders in the order given, the path to place, and the root expected, with an empty
  // text for no match.
  struct Case {
    std::vector<std::string> roots;
    const char* path;
    const char* want;
  };
  // A root matches when the path goes on after it at a separator with at least one more character:
  // "/tv" contains "/tv/Show", but not "/tvshows/Show", "/tv" or "/tv/". The order of the roots
  // does not decide between a shorter and a longer one, as the first two cases show, and of "/tv"
  // and "/tv/" the first listed is returned. Letter case counts for paths with "/" and not for
  // drive letters and shares.
  const Case cases[] = {
      {{"/tv", "/tv/anime"}, "/tv/anime/Naruto", "/tv/anime"},
      {{"/tv/anime", "/tv"}, "/tv/anime/Naruto", "/tv/anime"},
      {{"/tv/"}, "/tv/Show", "/tv/"},
      {{"/tv//"}, "/tv/Show", "/tv//"},
      {{"/tv"}, "/tvshows/Show", ""},
      {{"/tv"}, "/tv", ""},
      {{"/tv"}, "/tv/", ""},
      {{"/"}, "/Show", "/"},
      {{""}, "/Show", ""},
      {{"/TV"}, "/tv/Show", ""},
      {{"/tv", "/tv/"}, "/tv/Show", "/tv"},
      {{}, "/tv/Show", ""},
      {{"/tv"}, "", ""},
      // Drive letters and UNC shares: "\\" or "/", letters in either case.
      {{"Z:\\Serien"}, "Z:\\Serien\\Show", "Z:\\Serien"},
      {{"Z:\\Serien\\"}, "z:\\SERIEN\\Show", "Z:\\Serien\\"},
      {{"Z:\\Serien", "Z:\\Serien\\Anime\\"}, "Z:\\Serien\\Anime\\Naruto", "Z:\\Serien\\Anime\\"},
      {{"Z:\\Serien"}, "Z:\\SerienAlt\\Show", ""},
      {{"Z:\\Serien"}, "Z:\\Serien\\", ""},
      {{"Z:\\"}, "Z:\\Show", "Z:\\"},
      {{"Y:\\Serien"}, "Z:\\Serien\\Show", ""},
      {{"Z:/Media"}, "Z:\\Media\\Show", "Z:/Media"},
      {{"\\\\nas\\video\\"}, "\\\\NAS\\Video\\Film (2001)", "\\\\nas\\video\\"},
      {{"\\\\nas\\video"}, "\\\\nas\\videos\\Film", ""},
      // The two kinds never match each other.
      {{"/tv"}, "Z:\\tv\\Show", ""},
      {{"\\\\nas\\tv"}, "/nas/tv/Show", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The result is the root as it was stored and not the matching part of the path:
    // "z:\SERIEN\Show" gives "Z:\Serien\". The caller can therefore use it to find the root
    // folder's own row.
    EXPECT_EQ(layouts::rootFolderOf(c.roots, c.path), c.want);
  }
}

TEST(RealLayoutRules, FileQualityNamedFromDefinitionsThenTheApplicationsOwnList) {
  // Holds a single title, so the cases can tell a name taken from the source's definitions, id 6,
  // from one taken from the application's own list.
  const std::map<int64_t, std::string> titles{{6, "Renamed 720p"}};
  struct Case {
    const char* application;
    const char* quality;
    const char* want;
  };
  // The application matters because the same number means different things: 20 is "Bluray-1080p
  // Remux" for Sonarr and "Bluray-480p" for Radarr. Unlike profile items, an id without a name
  // becomes "Unknown" and not an empty text, and the key has to be spelled "quality".
  // 18446744073709551615 is the largest unsigned 64-bit number and does not fit the int64_t ids,
  // so that text stays as stored, as does one with a byte that is not valid UTF-8.
  const Case cases[] = {
      {"sonarr", "{\"quality\": 6, \"revision\": {\"version\": 2}}",
       "{\"quality\":{\"id\":6,\"name\":\"Renamed 720p\"},\"revision\":{\"version\":2}}"},
      {"sonarr", "{\"quality\": 20}", "{\"quality\":{\"id\":20,\"name\":\"Bluray-1080p Remux\"}}"},
      {"radarr", "{\"quality\": 20}", "{\"quality\":{\"id\":20,\"name\":\"Bluray-480p\"}}"},
      {"lidarr", "{\"quality\": 7}", "{\"quality\":{\"id\":7,\"name\":\"ALAC\"}}"},
      {"readarr", "{\"quality\": 0}", "{\"quality\":{\"id\":0,\"name\":\"Unknown Text\"}}"},
      {"sonarr", "{\"quality\": 11}", "{\"quality\":{\"id\":11,\"name\":\"Unknown\"}}"},
      {"unknown", "{\"quality\": 7}", "{\"quality\":{\"id\":7,\"name\":\"Unknown\"}}"},
      {"radarr", "{\"quality\": -3}", "{\"quality\":{\"id\":-3,\"name\":\"Unknown\"}}"},
      // Anything else as stored.
      {"radarr", "{\"quality\": {\"id\": 7, \"name\": \"Mine\"}}", "{\"quality\": {\"id\": 7, \"name\": \"Mine\"}}"},
      {"radarr", "{}", "{}"},
      {"radarr", "{\"Quality\": 7}", "{\"Quality\": 7}"},
      {"radarr", "{\"quality\": 7.5}", "{\"quality\": 7.5}"},
      {"radarr", "{\"quality\": 18446744073709551615}", "{\"quality\": 18446744073709551615}"},
      {"radarr", "[7]", "[7]"},
      {"radarr", "{\"quality\": 7", "{\"quality\": 7"},
      {"radarr", "{\"quality\": 7, \"x\": \"\xff\"}", "{\"quality\": 7, \"x\": \"\xff\"}"},
  };
  for (const auto& c : cases) {
    // The application is part of the trace because the quality text alone repeats between cases.
    SCOPED_TRACE(std::string(c.application) + " " + c.quality);
    EXPECT_EQ(layouts::withQualityName(c.quality, titles, c.application), c.want);
  }
  // A nesting deeper than the reader rewrites is left as it is.
  const std::string deep = "{\"quality\": 7, \"x\": " + std::string(20000, '[') + std::string(20000, ']') + "}";
  // The brackets are balanced and the quality is a bare 7, so the depth of 20000 arrays is the one
  // thing that keeps this text from being rewritten.
  EXPECT_EQ(layouts::withQualityName(deep, titles, "radarr"), deep);
}

TEST(RealLayoutRules, ProwlarrSettingsCarryTheURLAndKeyWhereTheFixedLayoutHasThem) {
  struct Case {
    const char* settings;
    const char* url;
    const char* apiKey;
  };
  // A value counts only if it is a non-empty text: 5 and "" inside extraFieldData give no key.
  // There the name is matched without regard to letter case, so "APIKey" is found, while "passkey"
  // and "cookie" are not taken as a key. Settings that are not a JSON object give empty fields and
  // no error.
  const Case cases[] = {
      {"{\"baseUrl\": \"https://b\", \"apiKey\": \"k\"}", "https://b", "k"},
      {"{\"url\": \"https://u\", \"baseUrl\": \"https://b\"}", "https://u", ""},
      // YAML-defined indexers: the key inside extraFieldData, unless the settings hold one.
      {"{\"baseUrl\": \"https://b\", \"extraFieldData\": {\"apikey\": \"yaml\"}}", "https://b", "yaml"},
      {"{\"apiKey\": \"own\", \"extraFieldData\": {\"apikey\": \"yaml\"}}", "", "own"},
      {"{\"extraFieldData\": {\"username\": \"u\", \"APIKey\": \"yaml2\"}}", "", "yaml2"},
      {"{\"extraFieldData\": {\"apikey\": 5}}", "", ""},
      {"{\"extraFieldData\": {\"apikey\": \"\"}}", "", ""},
      {"{\"extraFieldData\": {\"passkey\": \"p\", \"cookie\": \"c\"}}", "", ""},
      {"{\"extraFieldData\": \"apikey\"}", "", ""},
      {"{\"baseUrl\": 5}", "", ""},
      {"not json", "", ""},
      {"[\"baseUrl\"]", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    SqliteFixture fx;
    const std::string path =
        fx.make("prowlarr.db", std::string(kVersionInfo) +
                                   "CREATE TABLE Indexers(Id, Name, Implementation, Settings, Enable, Priority);"
                                   "INSERT INTO Indexers VALUES (1, 'I', 'Cardigann', " +
                                   testmig::sqlText(c.settings) + ", 1, 25);");
    OPEN_READER(reader, path);
    auto indexers = reader.ReadProwlarrIndexers();
    ASSERT_TRUE(indexers) << indexers.error().message;
    ASSERT_EQ(indexers->size(), 1u);
    // The reader moves the values, and the decoder reads them from the places it knows. Checking
    // after both steps leaves the exact text the reader writes open.
    const IndexerSettings s = ParseIndexerSettings((*indexers)[0].Settings);
    EXPECT_EQ(s.url, c.url);
    EXPECT_EQ(s.apiKey, c.apiKey);
  }
  // Without VersionInfo the settings pass as stored.
  SqliteFixture fx;
  // The same kind of settings as in the cases above, which would gain a URL and a key if this file
  // had a VersionInfo table.
  const std::string path = fx.make("fixed.db",
                                   "CREATE TABLE Indexers(Id, Name, Implementation, Settings, Enable, Priority);"
                                   "INSERT INTO Indexers VALUES (1, 'I', 'Cardigann', "
                                   "'{\"baseUrl\": \"https://b\", \"extraFieldData\": {\"apikey\": \"y\"}}', 1, 25);");
  OPEN_READER(reader, path);
  auto indexers = reader.ReadProwlarrIndexers();
  ASSERT_TRUE(indexers) << indexers.error().message;
  ASSERT_EQ(indexers->size(), 1u);
  // The raw text is compared here, down to the spaces, since the point is that nothing was added
  // or reformatted.
  EXPECT_EQ((*indexers)[0].Settings, "{\"baseUrl\": \"https://b\", \"extraFieldData\": {\"apikey\": \"y\"}}");
}

TEST(RealLayoutRules, TheLayoutReadIsLoggedOncePerSourceAndEachBuiltStatementAtDebug) {
  SqliteFixture fx;
  // Radarr v4 needs a joined MovieMetadata table and the older ProfileId in one statement, so its
  // SQL shows both kinds of choice.
  const std::string app = fx.make("radarr4.db", realdb::radarrV4());
  // Two tables in the fixed layout and no VersionInfo, for the silent case at the end.
  const std::string fixed = fx.make("fixed.db", std::string(testmig::kRootFoldersTable) + testmig::kTagsTable);
  {
    // Set to Debug because the built statements are logged at that level, and created before the
    // reader so that nothing it logs while opening is missed.
    testmig::LogCapture log(orvel::log::Level::Debug);
    OPEN_READER(reader, app);
    ASSERT_TRUE(reader.ReadRadarrMovies());
    ASSERT_TRUE(reader.ReadMovieFiles());
    ASSERT_TRUE(reader.ReadRootFolders());
    // Three reads have run by now, and there is still one line: the layout is found once for the
    // source and then kept.
    EXPECT_EQ(log.starting("INFO"),
              (Texts{"INFO reading source in its application's layout path=" + app + " application=radarr schema=229"}));
    const Texts built = log.starting("DEBUG built source statement");
    // Two statements for three reads: the root folders are read without a built statement. ASSERT
    // guards the indexing below.
    ASSERT_EQ(built.size(), 2u);
    EXPECT_TRUE(built[0].starts_with("DEBUG built source statement operation=\"query radarr movies\" sql=\"SELECT "));
    // The statement's quoted names, escaped in the log's quoted value.
    EXPECT_NE(built[0].find(R"(LEFT JOIN \"MovieMetadata\" ON \"MovieMetadata\".\"Id\" = \"Movies\".\"MovieMetadataId\")"),
              std::string::npos);
    // This release has MovieMetadata but still names the profile column ProfileId, so the
    // statement has to choose each column by what the file contains and not by one rule for the
    // whole release.
    EXPECT_NE(built[0].find(R"(\"Movies\".\"ProfileId\")"), std::string::npos);
    EXPECT_TRUE(built[1].starts_with("DEBUG built source statement operation=\"query movie files\" sql=\"SELECT "));
  }
  {
    // A second capture in its own block, so the lines of the first source do not count here.
    testmig::LogCapture log(orvel::log::Level::Debug);
    OPEN_READER(reader, fixed);
    ASSERT_TRUE(reader.ReadRootFolders());
    ASSERT_TRUE(reader.ReadTags());
    EXPECT_FALSE(reader.isAppDatabase());
    // Even at Debug level a source in the fixed layout logs nothing, neither the layout nor a
    // statement.
    EXPECT_EQ(log.lines(), Texts{});
  }
}

// ---- Importing each application's database -----------------------------------------

Texts mediaRows(testmig::Target& t) {
  // LEFT JOINs keep media without a profile or root folder, which then show "<NULL>". The type is
  // cast to text so that it sorts by its name, and the id at the end keeps equal titles in a fixed
  // order.
  return rowTexts(t.query(
      "SELECT m.media_type, m.title, m.sort_title, m.year, m.status, m.monitored, m.external_ids::text, m.images::text,"
      " qp.name, rf.path FROM media m LEFT JOIN quality_profiles qp ON qp.id = m.quality_profile_id"
      " LEFT JOIN root_folders rf ON rf.id = m.root_folder_id ORDER BY m.media_type::text, m.title, m.id"));
}
// Sorted by path, so the order in which the folders were imported does not matter.
Texts folderRows(testmig::Target& t) {
  return rowTexts(t.query("SELECT path, media_type FROM root_folders ORDER BY path"));
}
// Sorted by id, so the expected rows follow the order of insertion, which in these tests is the
// order in the source.
Texts blocklistRows(testmig::Target& t) {
  return rowTexts(t.query(
      "SELECT release_title, source_title, quality::text, protocol, torrent_hash, size, message, block_reason"
      " FROM blocklist ORDER BY id"));
}

// The file and blocklist qualities the target holds, in its own JSON form.
std::string qualityJSON(int64_t id, const char* name, int64_t version, bool withRepack = true, bool repack = false) {
  // This is the way PostgreSQL prints jsonb: a space after each colon and comma, and shorter keys
  // first, so "real" comes before "version" and "version" before "isRepack", whatever the source's
  // order was. withRepack is false for sources whose revision has no isRepack, since the import
  // does not add it.
  return "{\"quality\": {\"id\": " + std::to_string(id) + ", \"name\": \"" + name +
         "\"}, \"revision\": {\"real\": 0, \"version\": " + std::to_string(version) +
         (withRepack ? std::string(", \"isRepack\": ") + (repack ? "true" : "false") + "}}" : std::string("}}"));
}

TEST(RealLayoutImport, SonarrV4) {
  REQUIRE_TARGET(target);
  SqliteFixture fx;
  const std::string path = fx.make("sonarr.db", realdb::sonarrV4());
  const auto before = snapshot(path);
  // Created without sources, because importSonarr and importRadarr get the path as an argument.
  // The Lidarr, Readarr and Prowlarr tests pass an ArrSources instead.
  auto migrator = target.migrator();
  ASSERT_TRUE(migrator.importSonarr(kCtx, path, false));

  // The status follows the files: Breaking Bad and Naruto have one and are available, Game of
  // Thrones has none. Monitoring plays no part in it, as Naruto is available and unmonitored. Game
  // of Thrones has no root folder, which is stored as NULL.
  EXPECT_EQ(mediaRows(target),
            (Texts{"series|Breaking Bad|breaking bad|2008|available|t|{\"tvdb\": 81189}|[{\"coverType\": \"poster\", "
                   "\"remoteUrl\": \"https://artworks.thetvdb.com/banners/posters/81189-10.jpg\"}]|HD-1080p|/tv",
                   "series|Game of Thrones|game of thrones|2011|unavailable|t|{\"tvdb\": 121361}|[]|HD-1080p|<NULL>",
                   "series|Naruto|Naruto|2002|available|f|{\"tvdb\": 78857}|[]|SD|/tv/anime/"}));
  // Both the full and the relative path are stored. The reader's third file, the one of the
  // missing series 77, does not arrive, as there is no media row to attach it to.
  EXPECT_EQ(fileRows(target),
            (Texts{"series|Breaking Bad|/tv/Breaking Bad/Season 01/Breaking Bad - S01E01 - Pilot.mkv|"
                   "Season 01/Breaking Bad - S01E01 - Pilot.mkv|1500000000|" +
                       qualityJSON(3, "WEBDL-1080p", 1),
                   "series|Naruto|/tv/anime/Naruto/Season 1/Naruto - 001.mkv|Season 1/Naruto - 001.mkv|350000000|" +
                       qualityJSON(4, "HDTV-720p", 2, true, true)}));
  // Naruto carries tag ids 1 and 2 in the source and so gets two links, found by way of the
  // imported tags and not by the source's numbers.
  EXPECT_EQ(tagLinks(target), (Texts{"Breaking Bad|hd", "Naruto|anime", "Naruto|hd"}));
  // Id 99 of the SD profile has no name and is missing from the allowed list. The group cutoff is
  // stored under the group's name, "WEB 1080p".
  EXPECT_EQ(profileRows(target),
            (Texts{"HD-1080p|{series}|\"WEB 1080p\"|[\"HDTV-1080p\", \"WEBRip-1080p\", \"WEBDL-1080p\", "
                   "\"Bluray-1080p\"]",
                   "SD|{series}|\"SDTV\"|[\"SDTV\"]"}));
  EXPECT_EQ(folderRows(target), (Texts{"/data/media/tv|series", "/tv|series", "/tv/anime/|series"}));
  // What the reader gave as an empty hash, an empty message or size 0 is stored as NULL. The fifth
  // entry, with neither title nor release name, is not imported, which makes four rows out of
  // five.
  EXPECT_EQ(blocklistRows(target),
            (Texts{"Breaking Bad|Breaking.Bad.S01E01.1080p.WEB-DL-BAD|" + qualityJSON(3, "WEBDL-1080p", 1) +
                       "|torrent|c0ffee0123456789abcdef0123456789abcdef01|1600000000|Manually blocklisted|imported",
                   "Deleted.Show.S01E01.720p|Deleted.Show.S01E01.720p|{}|nzb|<NULL>|<NULL>|<NULL>|imported",
                   "Naruto|Naruto.001.480p|{}|0|<NULL>|<NULL>|<NULL>|imported",
                   "Naruto|Naruto.002.480p|{}|torrent|<NULL>|<NULL>|<NULL>|imported"}));

  const Report& r = migrator.report();
  EXPECT_EQ(r.Series.Imported, 3);
  EXPECT_EQ(r.Series.Skipped, 0);
  // Two of the three files: the one without a series is left out without counting as an error, as
  // Errors stays 0 below.
  EXPECT_EQ(r.Files.Imported, 2);
  EXPECT_EQ(r.Profiles.Imported, 2);
  EXPECT_EQ(r.RootFolders.Imported, 3);
  EXPECT_EQ(r.Tags.Imported, 2);
  EXPECT_EQ(r.Blocklist.Imported, 4);
  EXPECT_EQ(r.Errors, 0);
  EXPECT_TRUE(snapshot(path) == before) << "the source file changed";
}

TEST(RealLayoutImport, RadarrV5) {
  REQUIRE_TARGET(target);
  SqliteFixture fx;
  const std::string path = fx.make("radarr.db", realdb::radarrV5());
  auto migrator = target.migrator();
  ASSERT_TRUE(migrator.importRadarr(kCtx, path, false));

  // The Dark Knight is available because a movie file names it, although its own row says that it
  // has none. Its profile id 7 leads to no imported profile and is stored as NULL instead of
  // failing the movie.
  EXPECT_EQ(mediaRows(target),
            (Texts{"movie|Inception|Inception|2010|unavailable|f|{\"tmdb\": 27205}|[]|HD-1080p|/data/movies4k",
                   "movie|The Dark Knight|dark knight|2008|available|t|{\"tmdb\": 155}|[]|<NULL>|<NULL>",
                   "movie|The Matrix|matrix|1999|available|t|{\"tmdb\": 603}|[{\"coverType\": \"poster\", "
                   "\"remoteUrl\": \"https://image.tmdb.org/t/p/original/matrix.jpg\"}]|HD-1080p|/movies"}));
  // An unknown file size stays 0, unlike an unknown size in the blocklist, which becomes NULL.
  EXPECT_EQ(fileRows(target),
            (Texts{"movie|The Dark Knight|/elsewhere/The Dark Knight (2008)/The Dark Knight (2008).mkv|"
                   "The Dark Knight (2008).mkv|0|{}",
                   "movie|The Matrix|/movies/The Matrix (1999)/The Matrix (1999) Bluray-1080p.mkv|"
                   "The Matrix (1999) Bluray-1080p.mkv|8500000000|" +
                   qualityJSON(7, "Bluray-1080p", 1)}));
  EXPECT_EQ(tagLinks(target), (Texts{"Inception|4k", "The Matrix|classic"}));
  EXPECT_EQ(profileRows(target),
            (Texts{"HD-1080p|{movie}|\"Bluray-1080p\"|[\"WEBRip-1080p\", \"WEBDL-1080p\", \"Bluray-1080p\"]"}));
  EXPECT_EQ(folderRows(target), (Texts{"/data/movies4k|movie", "/movies|movie"}));
  // Protocol 5 arrives as the text "5": a number without a name is kept instead of dropping the
  // entry.
  EXPECT_EQ(blocklistRows(target),
            (Texts{"Inception|Inception.2010.1080p.WEB-DL|" + qualityJSON(3, "WEBDL-1080p", 1) +
                       "|nzb|<NULL>|2000000000|Failed download|imported",
                   "The Matrix|The.Matrix.1999.2160p|{}|torrent|deadbeef|30000000000|<NULL>|imported",
                   "Removed.Movie.2001.720p|Removed.Movie.2001.720p|{}|5|<NULL>|<NULL>|<NULL>|imported"}));
  const Report& r = migrator.report();
  EXPECT_EQ(r.Movies.Imported, 3);
  EXPECT_EQ(r.Files.Imported, 2);
  EXPECT_EQ(r.Blocklist.Imported, 3);
  EXPECT_EQ(r.Errors, 0);
}

TEST(RealLayoutImport, LidarrV2) {
  REQUIRE_TARGET(target);
  SqliteFixture fx;
  ArrSources sources;
  // importLidarr takes no path; it finds the database through the sources given to the migrator,
  // so this has to be set before migrator() is called.
  sources.Lidarr = fx.make("lidarr.db", realdb::lidarrV2());
  auto migrator = target.migrator(sources);
  ASSERT_TRUE(migrator.importLidarr(kCtx));

  // Artists become "music" and albums "album", each with a row of its own. Files belong to albums,
  // so Radiohead stays unavailable although OK Computer is available. Year 0 is stored as NULL.
  // Album 4, which has no foreign id, is missing.
  EXPECT_EQ(mediaRows(target),
            (Texts{"album|Homogenic|Homogenic|1997|available|f|{\"musicbrainz\": \"5d3c3f17-0a35-33bf-a3d5-"
                   "7a73c0fc0b50\"}|[]|<NULL>|<NULL>",
                   "album|Lost Artist Single|Lost Artist Single|<NULL>|available|t|{\"musicbrainz\": "
                   "\"c0000000-0000-0000-0000-000000000003\"}|[]|<NULL>|<NULL>",
                   "album|OK Computer|OK Computer|1997|available|t|{\"musicbrainz\": \"b1392450-e666-3926-a536-"
                   "22c65f834433\"}|[]|<NULL>|<NULL>",
                   "music|Björk|Björk|<NULL>|unavailable|f|{\"musicbrainz\": \"87c5dedd-371d-4a53-9f7f-"
                   "80522fb7f3cb\"}|[]|<NULL>|<NULL>",
                   "music|Radiohead|Radiohead|<NULL>|unavailable|t|{\"musicbrainz\": \"a74b1b7f-71a5-4011-9441-"
                   "d0b5e4122711\"}|[{\"url\": \"https://assets.fanart.tv/radiohead.jpg\", \"coverType\": "
                   "\"poster\", \"extension\": \".jpg\"}]|<NULL>|/music"}));
  // Two relations for three albums: Lost Artist Single has no artist, so it is imported without a
  // parent.
  EXPECT_EQ(rowTexts(target.query(
                "SELECT p.title, c.title, r.relation FROM media_relations r JOIN media p ON p.id = r.parent_id"
                " JOIN media c ON c.id = r.child_id ORDER BY 2")),
            (Texts{"Björk|Homogenic|artist_album", "Radiohead|OK Computer|artist_album"}));
  // The source gives absolute paths without a relative one, so the stored relative path is just
  // the file name.
  EXPECT_EQ(fileRows(target),
            (Texts{"album|OK Computer|/music/Radiohead/OK Computer (1997)/01 - Airbag.flac|01 - Airbag.flac|41000000|" +
                       qualityJSON(6, "FLAC", 1),
                   "album|Lost Artist Single|/music/Unknown/single.mp3|single.mp3|7|{}",
                   "album|Homogenic|/other/Björk/Homogenic (1997)/01 - Hunter.flac|01 - Hunter.flac|0|{}"}));
  EXPECT_EQ(profileRows(target), (Texts{"Lossless|{album}|\"Lossless\"|[\"FLAC\", \"ALAC\"]"}));
  EXPECT_EQ(folderRows(target), (Texts{"/music|album"}));
  const Report& r = migrator.report();
  EXPECT_EQ(r.Albums.Imported, 3);
  // The album without a foreign id. It counts as skipped and not as an error.
  EXPECT_EQ(r.Albums.Skipped, 1);
  EXPECT_EQ(r.Files.Imported, 3);
  EXPECT_EQ(r.Errors, 0);
}

TEST(RealLayoutImport, Readarr) {
  REQUIRE_TARGET(target);
  SqliteFixture fx;
  ArrSources sources;
  sources.Readarr = fx.make("readarr.db", realdb::readarr());
  auto migrator = target.migrator(sources);
  ASSERT_TRUE(migrator.importReadarr(kCtx));

  // The title is author and book joined by " - ", or the book's title alone when the author is
  // missing, as for Orphan Book. The 13-digit id 9780747532699 is stored as an ISBN, while 234225
  // and 4444 count as Goodreads ids. A book without any id is still imported, with "{}".
  EXPECT_EQ(mediaRows(target),
            (Texts{"other|Frank Herbert - Children of Dune|Frank Herbert - Children of Dune|<NULL>|unavailable|t|{}|"
                   "[]|<NULL>|<NULL>",
                   "other|Frank Herbert - Dune|Frank Herbert - Dune|<NULL>|available|t|{\"goodreads\": \"234225\"}|"
                   "[{\"url\": \"https://images.gr-assets.com/dune.jpg\", \"coverType\": \"cover\", \"extension\": "
                   "\".jpg\"}]|<NULL>|<NULL>",
                   "other|J.K. Rowling - Harry Potter and the Philosopher's Stone|J.K. Rowling - Harry Potter and the "
                   "Philosopher's Stone|<NULL>|available|f|{\"isbn\": \"9780747532699\"}|[]|<NULL>|<NULL>",
                   "other|Orphan Book|Orphan Book|<NULL>|unavailable|t|{\"goodreads\": \"4444\"}|[]|<NULL>|<NULL>"}));
  // The third book file, which leads to no book, is left out, so two files remain and no error is
  // counted.
  EXPECT_EQ(fileRows(target),
            (Texts{"other|Frank Herbert - Dune|/books/Frank Herbert/Dune (1965)/Dune - Frank Herbert.epub|"
                   "Dune - Frank Herbert.epub|1200000|" +
                       qualityJSON(3, "EPUB", 1),
                   "other|J.K. Rowling - Harry Potter and the Philosopher's Stone|/books/J.K. Rowling/Philosopher's "
                   "Stone/hp1.mobi|hp1.mobi|0|{}"}));
  EXPECT_EQ(profileRows(target), (Texts{"eBook|{other}|\"EPUB\"|[\"MOBI\", \"EPUB\"]"}));
  EXPECT_EQ(folderRows(target), (Texts{"/books|other"}));
  const Report& r = migrator.report();
  EXPECT_EQ(r.Books.Imported, 4);
  EXPECT_EQ(r.Files.Imported, 2);
  EXPECT_EQ(r.Errors, 0);
}

TEST(RealLayoutImport, Prowlarr) {
  REQUIRE_TARGET(target);
  SqliteFixture fx;
  ArrSources sources;
  sources.Prowlarr = fx.make("prowlarr.db", realdb::prowlarr());
  auto migrator = target.migrator(sources);
  ASSERT_TRUE(migrator.importProwlarr(kCtx));

  // "Both Keys" shows that "url" wins over "baseUrl". "No Url" has no address and "Old Indexer" is
  // the disabled one; neither is in the target. A missing key is stored as NULL.
  EXPECT_EQ(rowTexts(target.query("SELECT name, implementation, url, api_key, enabled, priority FROM indexers"
                                  " ORDER BY name")),
            (Texts{"1337x|Cardigann|https://1337x.to/|<NULL>|t|10",
                   "Both Keys|Torznab|https://url.example|<NULL>|t|30",
                   "NZBgeek|Newznab|https://api.nzbgeek.info|geek-secret-key|t|25",
                   "YamlKey|Cardigann|https://yaml.example/|yaml-secret-key|t|25"}));
  const Report& r = migrator.report();
  EXPECT_EQ(r.Indexers.Imported, 4);
  // "Old Indexer" and "No Url"; together with the four imported ones they make up the six indexers
  // the source holds.
  EXPECT_EQ(r.Indexers.Skipped, 2);
  EXPECT_EQ(r.Errors, 0);
}

TEST(RealLayoutImport, RadarrV3) {
  REQUIRE_TARGET(target);
  SqliteFixture fx;
  const std::string path = fx.make("radarr3.db", realdb::radarrV3());
  const auto before = snapshot(path);
  auto migrator = target.migrator();
  ASSERT_TRUE(migrator.importRadarr(kCtx, path, false));
  // Both movies find their profile although the source calls the table Profiles and the column
  // ProfileId: the ids are resolved to the imported profile, whose name is shown here.
  EXPECT_EQ(mediaRows(target),
            (Texts{"movie|Alien|Alien|1979|unavailable|f|{\"tmdb\": 348}|[]|Old HD|/films",
                   "movie|Blade Runner|blade runner|1982|available|t|{\"tmdb\": 78}|[{\"url\": "
                   "\"https://image.tmdb.org/t/p/original/br.jpg\", \"coverType\": \"poster\"}]|Old HD|/films"}));
  EXPECT_EQ(profileRows(target), (Texts{"Old HD|{movie}|\"Bluray-1080p\"|[\"HDTV-1080p\", \"Bluray-1080p\"]"}));
  // The false leaves isRepack out, as the revision stored in this release has none and the import
  // does not add it.
  EXPECT_EQ(fileRows(target),
            (Texts{"movie|Blade Runner|/films/Blade Runner (1982)/Blade Runner (1982).mkv|Blade Runner (1982).mkv|"
                   "9000000000|" +
                   qualityJSON(7, "Bluray-1080p", 1, false)}));
  // Bluray-720p has no QualityDefinitions row here: Radarr's own name for 6.
  EXPECT_EQ(blocklistRows(target), (Texts{"Alien|Alien.1979.720p|" + qualityJSON(6, "Bluray-720p", 1) +
                                          "|torrent|a1a1|4000000000|<NULL>|imported"}));
  const Report& r = migrator.report();
  EXPECT_EQ(r.Profiles.Imported, 1);
  EXPECT_EQ(r.Blocklist.Imported, 1);
  EXPECT_EQ(r.Errors, 0);
  EXPECT_TRUE(snapshot(path) == before) << "the source file changed";
}

TEST(RealLayoutImport, RadarrV4OnANetworkShare) {
  REQUIRE_TARGET(target);
  SqliteFixture fx;
  const std::string path = fx.make("radarr4.db", realdb::radarrV4());
  auto migrator = target.migrator();
  ASSERT_TRUE(migrator.importRadarr(kCtx, path, false));
  // The root folders compare without regard to letter case and at a
  // separator: movies-old lies under no root.
  EXPECT_EQ(mediaRows(target),
            (Texts{"movie|Final Destination|final destination|2000|available|t|{\"tmdb\": 9532}|[]|Any|"
                   "\\\\192.168.1.2\\video\\movie\\",
                   "movie|Pulp Fiction|pulp fiction|1994|unavailable|f|{\"tmdb\": 680}|[]|UHD|<NULL>",
                   "movie|WALL·E|wall e|2008|available|t|{\"tmdb\": 10681}|[]|UHD|\\\\192.168.1.2\\video\\movie\\4k"}));
  // The stored cutoff is a name and not the source's id, so it can be read without the source's
  // quality numbers.
  EXPECT_EQ(profileRows(target),
            (Texts{"Any|{movie}|\"WEBDL-1080p\"|[\"WEBDL-1080p\"]",
                   "UHD|{movie}|\"Bluray-2160p\"|[\"Bluray-1080p\", \"Remux-2160p\", \"Bluray-2160p\"]"}));
  // The path keeps the spelling of the movie's own folder, "VIDEO\Movie\4K", while the root folder
  // found for it above keeps the root's spelling, "4k". Only the comparison ignores letter case;
  // neither text is changed to fit the other.
  EXPECT_EQ(fileRows(target),
            (Texts{"movie|WALL·E|\\\\192.168.1.2\\VIDEO\\Movie\\4K\\WALL·E (2008)\\WALL·E (2008) Remux-2160p.mkv|"
                   "WALL·E (2008) Remux-2160p.mkv|60000000000|" +
                       qualityJSON(31, "Remux-2160p", 2),
                   "movie|Final Destination|\\\\192.168.1.2\\video\\movie\\Final Destination (2000)\\Final "
                   "Destination (2000) WEBDL-1080p.mkv|Final Destination (2000) WEBDL-1080p.mkv|2100000000|" +
                       qualityJSON(3, "WEBDL-1080p", 1)}));
  EXPECT_EQ(tagLinks(target), (Texts{"Final Destination|nas"}));
  // An id no release of Radarr knows keeps its id and is Unknown.
  EXPECT_EQ(blocklistRows(target),
            (Texts{"Final Destination|Final.Destination.2000.2160p|" + qualityJSON(99, "Unknown", 1) +
                   "|nzb|<NULL>|30000000000|Failed download|imported"}));
  const Report& r = migrator.report();
  // Pulp Fiction counts as well: lying under no root folder costs a movie its link and not its
  // import.
  EXPECT_EQ(r.Movies.Imported, 3);
  EXPECT_EQ(r.Files.Imported, 2);
  EXPECT_EQ(r.Profiles.Imported, 2);
  EXPECT_EQ(r.RootFolders.Imported, 2);
  EXPECT_EQ(r.Blocklist.Imported, 1);
  EXPECT_EQ(r.Errors, 0);
}

TEST(RealLayoutImport, SonarrV3OnWindows) {
  REQUIRE_TARGET(target);
  SqliteFixture fx;
  const std::string path = fx.make("sonarr3.db", realdb::sonarrV3());
  auto migrator = target.migrator();
  ASSERT_TRUE(migrator.importSonarr(kCtx, path, false));
  // Naruto lies under both "Z:\Serien" and "Z:\Serien\Anime\" and gets the deeper one. Roots keep
  // their trailing backslash or go without it, as stored. Friends matches no root folder and gets
  // NULL.
  EXPECT_EQ(mediaRows(target),
            (Texts{"series|Breaking Bad|breaking bad|2008|available|t|{\"tvdb\": 81189}|[]|HD-720p|Z:\\Serien",
                   "series|Friends|friends|1994|unavailable|f|{\"tvdb\": 79168}|[]|HD-720p|<NULL>",
                   "series|Game of Thrones|game of thrones|2011|available|t|{\"tvdb\": 121361}|[]|HD-720p|N:\\Series\\",
                   "series|Naruto|naruto|2002|available|t|{\"tvdb\": 78857}|[]|HD-720p|Z:\\Serien\\Anime\\"}));
  // Folder and relative path are joined with a backslash, the separator of a path with a drive
  // letter, so the result is one the same machine could open. Breaking Bad's path starts with
  // "z:\serien" and stays that way, although its root is stored as "Z:\Serien".
  EXPECT_EQ(fileRows(target),
            (Texts{"series|Game of Thrones|N:\\Series\\Game Of Thrones\\Season 1\\Game Of Thrones - S01E01 - Winter Is "
                   "Coming.mkv|Season 1\\Game Of Thrones - S01E01 - Winter Is Coming.mkv|1200000000|" +
                       qualityJSON(6, "Bluray-720p", 1),
                   "series|Naruto|Z:\\Serien\\Anime\\Naruto\\Naruto - 001.mkv|Naruto - 001.mkv|300000000|" +
                       qualityJSON(4, "HDTV-720p", 1),
                   "series|Breaking Bad|z:\\serien\\Breaking Bad\\Staffel 1\\Breaking Bad - S01E01.mkv|Staffel "
                   "1\\Breaking Bad - S01E01.mkv|9000000000|" +
                       qualityJSON(20, "Bluray-1080p Remux", 1)}));
  // The language profile is no quality profile.
  EXPECT_EQ(profileRows(target), (Texts{"HD-720p|{series}|\"Bluray-720p\"|[\"HDTV-720p\", \"Bluray-720p\"]"}));
  EXPECT_EQ(tagLinks(target), (Texts{"Breaking Bad|deutsch"}));
  // The entry is read from the table Blacklist and arrives in the same form as one from a newer
  // Blocklist.
  EXPECT_EQ(blocklistRows(target),
            (Texts{"Game of Thrones|Game.of.Thrones.S01E01.720p.HDTV|" + qualityJSON(4, "HDTV-720p", 1) +
                   "|nzb|<NULL>|900000000|Failed download|imported"}));
  const Report& r = migrator.report();
  EXPECT_EQ(r.Series.Imported, 4);
  EXPECT_EQ(r.Files.Imported, 3);
  EXPECT_EQ(r.Profiles.Imported, 1);
  EXPECT_EQ(r.Blocklist.Imported, 1);
  EXPECT_EQ(r.Errors, 0);
}

TEST(RealLayoutImport, SonarrV2) {
  REQUIRE_TARGET(target);
  SqliteFixture fx;
  const std::string path = fx.make("sonarr2.db", realdb::sonarrV2());
  auto migrator = target.migrator();
  ASSERT_TRUE(migrator.importSonarr(kCtx, path, false));
  // The profile is found through the older ProfileId column, and the root folder keeps its
  // trailing slash.
  EXPECT_EQ(mediaRows(target),
            (Texts{"series|Lost|lost|2004|available|t|{\"tvdb\": 73739}|[]|HD-720p|/srv/tv/"}));
  // WEBDL-720p (5) has no QualityDefinitions row in this file: Sonarr's own name.
  EXPECT_EQ(profileRows(target), (Texts{"HD-720p|{series}|\"HDTV-720p\"|[\"HDTV-720p\", \"WEBDL-720p\"]"}));
  // Joined under "/srv/tv/Lost" with "/". The revision of this release has no isRepack, hence the
  // false, here and in the blocklist below.
  EXPECT_EQ(fileRows(target), (Texts{"series|Lost|/srv/tv/Lost/Season 1/Lost - S01E01.mkv|Season 1/Lost - S01E01.mkv|"
                                     "800000000|" +
                                     qualityJSON(5, "WEBDL-720p", 1, false)}));
  EXPECT_EQ(blocklistRows(target), (Texts{"Lost|Lost.S01E01.720p.HDTV|" + qualityJSON(4, "HDTV-720p", 1, false) +
                                          "|torrent|<NULL>|<NULL>|<NULL>|imported"}));
  EXPECT_EQ(migrator.report().Errors, 0);
}

}  // namespace
