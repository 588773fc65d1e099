// Series and movie import, with their files, tags and blocklists, from
// Sonarr and Radarr sources built here into a real, migrated target.
#include <gtest/gtest.h>

#include "migrate_support.hpp"
#include "sqlite_fixture.hpp"

namespace {

using orvel::Context;
using orvel::source::ArrReader;
using orvel::migrate::ArrSources;
using testmig::allowedItems;
using testmig::sqlText;

const Context kCtx = Context::background();

// tvdb, title and rest are pasted into the statement as SQL, so the caller supplies the quotes and
// may pass NULL or an expression such as 'nul' || char(0). rest must hold exactly ten values in
// the order named below, or SQLite rejects the whole script.
std::string seriesRow(int64_t id, const std::string& tvdb, const std::string& title, const std::string& rest) {
  // rest: SortTitle, Year, Status, Monitored, QualityProfileId, RootFolderPath, Tags, Overview, Images, Runtime
  return "INSERT INTO Series (Id, TvdbId, Title, SortTitle, Year, Status, Monitored, QualityProfileId, RootFolderPath,"
         " Tags, Overview, Images, Runtime) VALUES (" +
         std::to_string(id) + ", " + tvdb + ", " + title + ", " + rest + ");\n";
}

// Sets just the columns a test needs for matching and tagging; those not named are left to the
// table's defaults. title is plain text and is quoted by sqlText, while tags is an SQL literal
// that carries its own quotes, as in "'[1]'".
std::string shortSeries(int64_t id, int64_t tvdb, const std::string& title, const std::string& tags = "'[]'") {
  return "INSERT INTO Series (Id, TvdbId, Title, Monitored, Tags) VALUES (" + std::to_string(id) + ", " +
         std::to_string(tvdb) + ", " + sqlText(title) + ", 1, " + tags + ");\n";
}

// rel, path, size and quality are SQL text, which lets a row hold NULL, an empty string or a NUL
// character. Season and date are fixed, since these tests check neither.
std::string episodeFile(int64_t id, int64_t seriesID, const std::string& rel, const std::string& path,
                        const std::string& size = "100", const std::string& quality = "'{}'") {
  return "INSERT INTO EpisodeFiles (Id, SeriesId, SeasonNumber, RelativePath, Path, Size, Quality, DateAdded) VALUES (" +
         std::to_string(id) + ", " + std::to_string(seriesID) + ", 1, " + rel + ", " + path + ", " + size + ", " + quality +
         ", '2024-03-05 18:22:41Z');\n";
}

// Works as seriesRow does, but rest holds twelve values and Tags comes last instead of in the
// middle. HasFile is the seventh value and can make a movie available without any MovieFiles row.
std::string movieRow(int64_t id, const std::string& tmdb, const std::string& title, const std::string& rest) {
  // rest: SortTitle, Year, Status, Monitored, QualityProfileId, RootFolderPath, HasFile, MovieFileId, Overview,
  // Images, Runtime, Tags
  return "INSERT INTO Movies (Id, TmdbId, Title, SortTitle, Year, Status, Monitored, QualityProfileId, RootFolderPath,"
         " HasFile, MovieFileId, Overview, Images, Runtime, Tags) VALUES (" +
         std::to_string(id) + ", " + tmdb + ", " + title + ", " + rest + ");\n";
}

// HasFile is fixed at 0, so a movie built here can become available only through a file that the
// import inserts.
std::string shortMovie(int64_t id, int64_t tmdb, const std::string& title, const std::string& tags = "'[]'") {
  return "INSERT INTO Movies (Id, TmdbId, Title, Monitored, HasFile, Tags) VALUES (" + std::to_string(id) + ", " +
         std::to_string(tmdb) + ", " + sqlText(title) + ", 1, 0, " + tags + ");\n";
}

// The same contract as episodeFile, without a season: the text arguments are SQL, and the defaults
// give a size of 100 and an empty JSON object as quality.
std::string movieFile(int64_t id, int64_t movieID, const std::string& rel, const std::string& path,
                      const std::string& size = "100", const std::string& quality = "'{}'") {
  return "INSERT INTO MovieFiles (Id, MovieId, RelativePath, Path, Size, Quality, DateAdded) VALUES (" +
         std::to_string(id) + ", " + std::to_string(movieID) + ", " + rel + ", " + path + ", " + size + ", " + quality +
         ", '2024-03-05 18:22:41Z');\n";
}

// values must hold eight SQL values in the column order below. Id is not named, so SQLite numbers
// the entries in the order they are written, and one script can add several without clashes.
std::string blocklistRow(const std::string& values) {
  return "INSERT INTO Blocklist (SeriesTitle, SourceTitle, Quality, Date, TorrentHash, Size, Protocol, Message) VALUES (" +
         values + ");\n";
}

// "title=status" of every media row of a type, by id.
std::string statuses(testmig::Target& t, const std::string& type) {
  // string_agg gives NULL when no row matches, and COALESCE turns that into an empty string. Rows
  // with deleted_at set are included, so a test sees that a deleted row was left alone.
  return t.scalar("SELECT COALESCE(string_agg(title || '=' || status, ',' ORDER BY id), '') FROM media WHERE media_type = '" +
                  type + "'");
}

// The tag names of one media row, sorted.
std::string tagsOf(testmig::Target& t, const std::string& type, const std::string& title) {
  // The join compares the media type as well as the id, so a link stored under the wrong type
  // would not show up here. A row without tags gives an empty string.
  return t.scalar(
      "SELECT COALESCE(string_agg(tg.name, ',' ORDER BY tg.name), '') FROM media m JOIN media_tags mt ON mt.media_id = m.id "
      "AND mt.media_type = m.media_type JOIN tags tg ON tg.id = mt.tag_id WHERE m.media_type = '" + type +
      "' AND m.title = " + sqlText(title));
}

// count() serves here to read one integer: the query selects the id itself. Deleted rows are
// excluded, so the id is that of the live row with this title.
int64_t mediaID(testmig::Target& t, const std::string& type, const std::string& title) {
  return t.count("SELECT id FROM media WHERE media_type = '" + type + "' AND title = " + sqlText(title) +
                 " AND deleted_at IS NULL");
}

// ---------------------------------------------------------------- series

TEST(ImportSeriesTest, NewSeriesWithEveryColumnTheirFilesTagsAndBlocklist) {
  REQUIRE_TARGET(target);
  testsqlite::SqliteFixture src;
  const std::string sql =
      testmig::sonarrSchema() +
      "INSERT INTO QualityProfiles VALUES (1, 'HD', " + sqlText(allowedItems({"HDTV-720p"})) + ", 1),"
      " (2, 'Nothing allowed', '[]', 0);\n"
      "INSERT INTO RootFolders VALUES (1, '/tv');\n"
      "INSERT INTO Tags VALUES (1, 'kids'), (2, '4k');\n" +
      seriesRow(1, "81189", "'Breaking Bad'",
                "'breaking bad', 2008, 1, 1, 1, '/tv', '[1, 2, 9]', 'Chemistry.', '[{\"coverType\": \"poster\"}]', 45") +
      seriesRow(2, "2", "'No Year'", "'', 0, 0, 0, 2, '/tv/', '[]', NULL, 'not json', 0") +
      seriesRow(3, "3", "'Nulls'", "NULL, NULL, NULL, 1, NULL, NULL, NULL, NULL, NULL, NULL") +
      seriesRow(4, "0", "'No TVDB id'", "NULL, 2001, 0, 1, 1, '/tv', '[1]', NULL, '[]', 0") +
      seriesRow(5, "5", "''", "NULL, 2001, 0, 1, 1, '/tv', '[1]', NULL, '[]', 0") +
      seriesRow(6, "6", "'Broken images'", "NULL, 2001, 0, 1, 1, '/tv', '[1]', NULL, '  [{\"coverType\": \"\\u0000\"}]', 0") +
      seriesRow(7, "7", "'Without files'", "NULL, 1999, 0, 1, 0, NULL, NULL, NULL, '  {\"a\": 1}  ', 0") +
      seriesRow(8, "8", "'nul' || char(0) || 'title'", "NULL, 1999, 0, 1, 0, NULL, NULL, NULL, '[]', 0") +
      episodeFile(1, 1, "'Season 1/S01E01.mkv'", "'/tv/Breaking Bad/Season 1/S01E01.mkv'", "1000",
                  "'{\"quality\": 7}'") +
      episodeFile(2, 1, "''", "'/tv/Breaking Bad/Season 1/S01E02.mkv'", "2000", "NULL") +
      episodeFile(3, 2, "'S01E01.mkv'", "''", "0", "'null'") +
      episodeFile(4, 3, "''", "''", "NULL", "' {\"q\": 1} '") +
      episodeFile(5, 4, "'skipped.mkv'", "'/tv/skipped.mkv'") +
      episodeFile(6, 6, "'failed.mkv'", "'/tv/failed.mkv'") +
      episodeFile(7, 99, "'unknown.mkv'", "'/tv/unknown.mkv'") +
      episodeFile(8, 1, "'Season 1/S01E01.mkv'", "'/tv/Breaking Bad/Season 1/S01E01.mkv'") +
      episodeFile(9, 1, "'Season 1/S01E09.mkv'", "'/tv/Breaking Bad/Season 1/S01E09.mkv'", "1", "'{\"bad\": \"\\u0000\"}'") +
      episodeFile(10, 2, "'x.mkv'", "'/tv/nul' || char(0)") +
      blocklistRow("'Breaking Bad', 'Breaking.Bad.S01E01', '{}', '', 'hash', 5, 2, 'fake'");
  const std::string path = src.make("sonarr.db", sql);
  // Taken before the import and compared at the end, to show that reading the source leaves it as
  // it was.
  const auto before = testsqlite::snapshot(path);

  testmig::LogCapture logs;
  auto m = target.migrator();
  auto s = m.importSonarr(kCtx, path, false);
  // Single records that the target refuses do not fail the call: it still returns a value, and the
  // losses show in the report and the log.
  ASSERT_TRUE(s.has_value()) << s.error().message;

  const auto& r = m.report();
  // Series 1, 2, 3 and 7. An unusable id or title counts as skipped (4 and 5), while a refused
  // insert counts as an error (6 and 8).
  EXPECT_EQ(r.Series.Imported, 4);
  EXPECT_EQ(r.Series.Skipped, 2);
  // Files 1, 2 and 3. A file without a path, one whose series was not stored and one whose path is
  // already present are passed over without counting as errors.
  EXPECT_EQ(r.Files.Imported, 3);
  // The profile 'Nothing allowed' has an empty item list and is neither imported nor counted as an
  // error.
  EXPECT_EQ(r.Profiles.Imported, 1);
  EXPECT_EQ(r.RootFolders.Imported, 1);
  EXPECT_EQ(r.Tags.Imported, 2);
  EXPECT_EQ(r.Blocklist.Imported, 1);
  // Two series (6 and 8) and two episode files (9 and 10).
  EXPECT_EQ(r.Errors, 4);

  // The target gives out its own ids, so the expected references are looked up by name and path
  // and not taken from the source's ids.
  const std::string profile = target.scalar("SELECT id FROM quality_profiles WHERE name = 'HD'");
  const std::string folder = target.scalar("SELECT id FROM root_folders WHERE path = '/tv'");
  testpg::Rows rows = target.query(
      "SELECT title, sort_title, year, monitored, external_ids::text, metadata::text, images::text,"
      " quality_profile_id, root_folder_id, overview, deleted_at FROM media WHERE media_type = 'series' ORDER BY id");
  using Row = std::vector<std::optional<std::string>>;
  // Stands for SQL NULL in an expected row, which is distinct from an empty string.
  const auto N = std::nullopt;
  // Ordered by id, the rows come out in the source's order with the skipped and refused ones
  // missing: 1, 2, 3, 7.
  ASSERT_EQ(rows.size(), 4u);
  // The profile and folder references point at the rows imported just before. The source's
  // overview 'Chemistry.' is not carried over: the column stays NULL and metadata stays an empty
  // object.
  EXPECT_EQ(rows[0], (Row{"Breaking Bad", "breaking bad", "2008", "t", "{\"tvdb\": 81189}", "{}",
                          "[{\"coverType\": \"poster\"}]", profile, folder, N, N}));
  // An empty sort title falls back to the title, and year 0 becomes NULL. Profile 2 was not
  // imported, and '/tv/' does not equal '/tv', so both references stay NULL: folders match on the
  // exact path. Images that are not JSON become {}.
  EXPECT_EQ(rows[1], (Row{"No Year", "No Year", N, "f", "{\"tvdb\": 2}", "{}", "{}", N, N, N, N}));
  // NULL images become an empty array, unlike the unparsable text of the row before, which becomes
  // an empty object. A NULL sort title falls back just as an empty one does.
  EXPECT_EQ(rows[2], (Row{"Nulls", "Nulls", N, "t", "{\"tvdb\": 3}", "{}", "[]", N, N, N, N}));
  // Images need not be an array: a JSON object is kept, without the blanks around it.
  EXPECT_EQ(rows[3], (Row{"Without files", "Without files", "1999", "t", "{\"tvdb\": 7}", "{}",
                          "{\"a\": 1}", N, N, N, N}));
  // A series becomes available only through an inserted file: Nulls' one
  // file has no path and is left out.
  EXPECT_EQ(statuses(target, "series"), "Breaking Bad=available,No Year=available,Nulls=unavailable,Without files=unavailable");
  // The title with the NUL is refused whole; it must not arrive cut short as 'nul'.
  EXPECT_EQ(target.count("SELECT count(*) FROM media WHERE title LIKE 'nul%'"), 0);

  // Source tags: mapped ids only.
  EXPECT_EQ(tagsOf(target, "series", "Breaking Bad"), "4k,kids");
  // Both links belong to Breaking Bad. Its list [1, 2, 9] names a 9 that has no row in Tags, and
  // that id is dropped without an error.
  EXPECT_EQ(target.count("SELECT count(*) FROM media_tags"), 2);

  // Files: path and name derivation, sanitised quality.
  testpg::Rows files = target.query(
      "SELECT m.title, f.path, f.file_name, f.file_size, f.quality::text, f.media_type FROM media_files f JOIN media m ON "
      "m.id = f.media_id AND m.media_type = f.media_type ORDER BY f.id");
  ASSERT_EQ(files.size(), 3u);
  // The file name is the whole relative path, season folder included, when the source has one.
  EXPECT_EQ(files[0], (Row{"Breaking Bad", "/tv/Breaking Bad/Season 1/S01E01.mkv", "Season 1/S01E01.mkv", "1000",
                           "{\"quality\": 7}", "series"}));
  // With an empty RelativePath the name is the last component of the path. A NULL quality becomes
  // an empty object.
  EXPECT_EQ(files[1],
            (Row{"Breaking Bad", "/tv/Breaking Bad/Season 1/S01E02.mkv", "S01E02.mkv", "2000", "{}", "series"}));
  // With an empty Path the relative path stands in for it as it is, without the series' root
  // folder in front. The JSON value null also becomes an empty object.
  EXPECT_EQ(files[2], (Row{"No Year", "S01E01.mkv", "S01E01.mkv", "0", "{}", "series"}));

  // All series are stored before the files, so the series errors come first, each kind in the
  // order of its source ids.
  auto errors = logs.starting("ERROR");
  ASSERT_EQ(errors.size(), 4u) << ::testing::PrintToString(logs.lines());
  EXPECT_TRUE(errors[0].starts_with("ERROR failed to import series title=\"Broken images\" error=")) << errors[0];
  // The text after the NUL is still there, so the title is read by its length and not as a C
  // string that ends at the first zero byte. The log writes the byte as \x00.
  EXPECT_TRUE(errors[1].starts_with("ERROR failed to import series title=\"nul\\x00title\" error=")) << errors[1];
  EXPECT_TRUE(errors[2].starts_with("ERROR failed to import episode file path=\"/tv/Breaking Bad/Season 1/S01E09.mkv\" error="))
      << errors[2];
  EXPECT_TRUE(errors[3].starts_with("ERROR failed to import episode file path=\"/tv/nul\\x00\" error=")) << errors[3];
  // Nothing else is logged: the skipped series, the files without a stored series, the repeated
  // path and the empty profile all pass silently at this capture level.
  EXPECT_EQ(logs.lines().size(), 4u) << ::testing::PrintToString(logs.lines());

  EXPECT_EQ(target.count("SELECT count(*) FROM blocklist"), 1);
  // The map goes from source id to target id and holds just the series that have a row in the
  // target. Files and their series meet through it, which is why files 5, 6 and 7 had nowhere to
  // go.
  EXPECT_EQ(m.sonarrSeriesMap.size(), 4u);
  EXPECT_TRUE(m.sonarrAnimeSeriesMap.empty());
  EXPECT_EQ(testsqlite::snapshot(path), before);
}

// A source series is matched to a target row by its TVDB id, among series that are not deleted.
// The adopted row is kept as it is apart from its files and the status they bring.
TEST(ImportSeriesTest, ExistingSeriesAreAdoptedAndASecondRunAddsNothing) {
  REQUIRE_TARGET(target);
  // One row that must match and two that must not: id 100 is a live series, id 300 belongs to a
  // movie, and id 200 to a deleted series. Source series 2 and 3 must therefore become new rows.
  target.exec(
      "INSERT INTO media (media_type, title, sort_title, external_ids) VALUES"
      " ('series', 'Kept title', 'kept', '{\"tvdb\": 100, \"imdb\": \"tt9\"}'),"
      " ('movie', 'A movie', 'a movie', '{\"tvdb\": 300}');"
      "INSERT INTO media (media_type, title, sort_title, external_ids, deleted_at) VALUES"
      " ('series', 'Deleted', 'deleted', '{\"tvdb\": 200}', now());");
  const int64_t kept = mediaID(target, "series", "Kept title");
  testsqlite::SqliteFixture src;
  const std::string path = src.make(
      "sonarr.db", testmig::sonarrSchema() + "INSERT INTO Tags VALUES (1, 'kids');\n" +
                       shortSeries(1, 100, "Adopted", "'[1]'") + shortSeries(2, 200, "Was deleted") +
                       shortSeries(3, 300, "Same id as a movie") +
                       episodeFile(1, 1, "'a.mkv'", "'/tv/Adopted/a.mkv'") +
                       episodeFile(2, 1, "'b.mkv'", "'/tv/Adopted/b.mkv'") +
                       episodeFile(3, 2, "'c.mkv'", "'/tv/Deleted/c.mkv'") +
                       blocklistRow("'Adopted', 'Adopted.S01', '{}', '', '', 0, 1, ''") +
                       blocklistRow("NULL, 'Other.S02', '{}', '', '', 0, 1, ''"));

  testmig::LogCapture logs;
  auto m = target.migrator();
  ASSERT_TRUE(m.importSonarr(kCtx, path, false).has_value());
  // Series 2 and 3 are inserted; series 1 finds TVDB id 100 and counts as skipped, though its
  // files are still imported.
  EXPECT_EQ(m.report().Series.Imported, 2);
  EXPECT_EQ(m.report().Series.Skipped, 1);
  EXPECT_EQ(m.report().Files.Imported, 3);
  // The entry with a NULL SeriesTitle counts too, since its SourceTitle can stand in for the
  // title.
  EXPECT_EQ(m.report().Blocklist.Imported, 2);
  EXPECT_EQ(m.report().Errors, 0);
  // The map leads from source id 1 to the row that was already there, which is how the files of an
  // adopted series find their place.
  EXPECT_EQ(m.sonarrSeriesMap.at(1), kept);
  // The adopted row keeps its title and gets no source tags, but its files.
  EXPECT_EQ(statuses(target, "series"), "Kept title=available,Deleted=unavailable,Was deleted=available,Same id as a movie=unavailable");
  EXPECT_EQ(target.count("SELECT count(*) FROM media_files WHERE media_id = " + std::to_string(kept)), 2);
  // The tag 'kids' itself is imported, but the only series that carries it is the adopted one, so
  // no link is made.
  EXPECT_EQ(target.count("SELECT count(*) FROM media_tags"), 0);
  EXPECT_TRUE(logs.lines().empty()) << ::testing::PrintToString(logs.lines());

  // A second run finds every series, inserts no file and updates no status.
  target.exec("UPDATE media SET status = 'unavailable'");
  // A new migrator starts with empty counts and maps, so whatever it recognises it must find in
  // the target database.
  auto m2 = target.migrator();
  ASSERT_TRUE(m2.importSonarr(kCtx, path, false).has_value());
  EXPECT_EQ(m2.report().Series.Imported, 0);
  // All three now match: 100 the kept row, 200 and 300 the rows of the first run.
  EXPECT_EQ(m2.report().Series.Skipped, 3);
  EXPECT_EQ(m2.report().Files.Imported, 0);
  EXPECT_EQ(m2.report().Tags.Imported, 0);
  // Blocklist entries are not compared with what is there, so each run adds both again: 2 after
  // the first, 4 after the second.
  EXPECT_EQ(m2.report().Blocklist.Imported, 2);
  EXPECT_EQ(m2.report().Errors, 0);
  // The statuses were reset before this run. As every file path was already present, no file was
  // inserted, and so no series was set back to available.
  EXPECT_EQ(target.count("SELECT count(*) FROM media WHERE status <> 'unavailable'"), 0);
  // The kept and the deleted series from the setup plus the two that the first run inserted.
  EXPECT_EQ(target.count("SELECT count(*) FROM media WHERE media_type = 'series'"), 4);
  EXPECT_EQ(target.count("SELECT count(*) FROM media_files"), 3);
  EXPECT_EQ(target.count("SELECT count(*) FROM blocklist"), 4);
}

// Run imports the normal instance first and the anime instance after it, so a series that both
// hold is already in the target when the anime copy comes up.
TEST(ImportSeriesTest, AnimeInstanceInTheSameRunTagsAndDeduplicates) {
  REQUIRE_TARGET(target);
  testsqlite::SqliteFixture src;
  const std::string normal =
      src.make("sonarr.db", testmig::sonarrSchema() + shortSeries(1, 1, "Shared") +
                                episodeFile(1, 1, "'s.mkv'", "'/tv/Shared/s.mkv'"));
  // Series 10 shares TVDB id 1 with the normal instance's series, under another title; series 11
  // is found only here. File ids start at 1 again, because the two sources number their records
  // independently.
  const std::string anime = src.make(
      "anime.db", testmig::sonarrSchema() + "INSERT INTO Tags VALUES (1, 'subbed');\n" +
                      shortSeries(10, 1, "Shared anime", "'[1]'") + shortSeries(11, 2, "New anime", "'[1]'") +
                      episodeFile(1, 10, "'a.mkv'", "'/anime/Shared/a.mkv'") +
                      episodeFile(2, 11, "'n.mkv'", "'/anime/New/n.mkv'"));

  // The deduplication message is logged at debug level, which the capture must let through.
  testmig::LogCapture logs(orvel::log::Level::Debug);
  ArrSources sources;
  sources.Sonarr = normal;
  sources.SonarrAnime = anime;
  auto m = target.migrator(sources);
  const auto& r = m.Run(kCtx);
  EXPECT_EQ(r.Series.Imported, 2);
  // "Shared anime" is skipped because TVDB id 1 is taken; no second row is made and the first
  // title stays.
  EXPECT_EQ(r.Series.Skipped, 1);
  // One file from each instance. '/anime/Shared/a.mkv' belongs to the deduplicated series and is
  // left out, unlike the files of a series adopted by a normal import.
  EXPECT_EQ(r.Files.Imported, 2);
  EXPECT_EQ(r.Tags.Imported, 2);  // "anime" and "subbed"
  EXPECT_EQ(r.Errors, 0);

  // The shared row gains the tag "anime" but not the source tag "subbed"; a series that the anime
  // instance inserts gets both.
  EXPECT_EQ(tagsOf(target, "series", "Shared"), "anime");
  EXPECT_EQ(tagsOf(target, "series", "New anime"), "anime,subbed");
  EXPECT_EQ(target.scalar("SELECT color FROM tags WHERE name = 'anime'"), "#ef4444");
  EXPECT_EQ(target.scalar("SELECT string_agg(path, ',' ORDER BY id) FROM media_files"), "/tv/Shared/s.mkv,/anime/New/n.mkv");
  EXPECT_EQ(m.sonarrSeriesMap.size(), 1u);
  // Each instance has its own map, as source ids of the two may collide. Series 10 is missing from
  // the anime map, in line with its file being left out.
  EXPECT_EQ(m.sonarrAnimeSeriesMap.size(), 1u);
  EXPECT_EQ(m.sonarrAnimeSeriesMap.at(11), mediaID(target, "series", "New anime"));

  auto lines = logs.lines();
  // Gives the index of the first line with the prefix, or -1 if there is none, so that comparing
  // two indexes checks the order of events.
  auto at = [&](const std::string& prefix) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].starts_with(prefix)) return static_cast<int>(i);
    return -1;
  };
  const int startNormal = at("INFO importing sonarr series path=");
  const int startAnime = at("INFO importing sonarr-anime series path=");
  const int dedup = at("DEBUG anime dedup: series already exists title=\"Shared anime\" tvdb=1");
  ASSERT_GE(startNormal, 0) << ::testing::PrintToString(lines);
  EXPECT_GT(startAnime, startNormal);
  EXPECT_GT(dedup, startAnime) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[dedup], "DEBUG anime dedup: series already exists title=\"Shared anime\" tvdb=1");
  EXPECT_TRUE(logs.starting("ERROR failed to import").empty()) << ::testing::PrintToString(lines);
}

TEST(ImportSeriesTest, AnimeTagThatCannotBeCreatedIsLeftOutSilently) {
  REQUIRE_TARGET(target);
  // The trigger refuses the insert of the one name 'anime' and lets other tags through, so the
  // failure hits just the tag that the importer adds on its own.
  target.exec(
      "CREATE FUNCTION refuse_anime() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
      " IF NEW.name = 'anime' THEN RAISE EXCEPTION 'not today'; END IF; RETURN NEW; END $$;"
      "CREATE TRIGGER refuse_anime BEFORE INSERT ON tags FOR EACH ROW EXECUTE FUNCTION refuse_anime();");
  testsqlite::SqliteFixture src;
  const std::string anime = src.make("anime.db", testmig::sonarrSchema() + "INSERT INTO Tags VALUES (1, 'subbed');\n" +
                                                     shortSeries(1, 5, "Only source tags", "'[1]'"));
  testmig::LogCapture logs;
  auto m = target.migrator();
  // The third argument marks the source as an anime instance. The importer is called directly,
  // without Run, and still tries to add the anime tag.
  ASSERT_TRUE(m.importSonarr(kCtx, anime, true).has_value());
  EXPECT_EQ(m.report().Series.Imported, 1);
  // Just "subbed" is counted. The refused tag leaves the series import intact and shows neither in
  // the error count nor in the log.
  EXPECT_EQ(m.report().Tags.Imported, 1);
  EXPECT_EQ(m.report().Errors, 0);
  EXPECT_EQ(tagsOf(target, "series", "Only source tags"), "subbed");
  EXPECT_TRUE(logs.lines().empty()) << ::testing::PrintToString(logs.lines());
}

TEST(ImportSeriesTest, UnreadableEpisodeFilesSkipTheBlocklist) {
  REQUIRE_TARGET(target);
  testsqlite::SqliteFixture src;
  // The database has series and a readable blocklist but no EpisodeFiles table, so any missing
  // blocklist entry comes from the failed file step and not from the blocklist itself.
  const std::string path = src.make("sonarr.db", testmig::sharedTables() + testmig::kSeriesTable +
                                                     testmig::kBlocklistTable + shortSeries(1, 1, "Alone") +
                                                     blocklistRow("'Alone', 'Alone.S01', '{}', '', '', 0, 1, ''"));
  testmig::LogCapture logs;
  auto m = target.migrator();
  // The failed file query ends the rest of this source's import, yet the call returns a value, and
  // the series stored before it stay.
  ASSERT_TRUE(m.importSonarr(kCtx, path, false).has_value());
  EXPECT_EQ(m.report().Series.Imported, 1);
  EXPECT_EQ(m.report().Errors, 1);
  EXPECT_EQ(m.report().Blocklist.Imported, 0);
  EXPECT_EQ(target.count("SELECT count(*) FROM blocklist"), 0);
  auto lines = logs.lines();
  // One line only: the blocklist that was passed over is not reported on its own.
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("ERROR failed to read episode files error=\"query episode files: ")) << lines[0];
}

// Three depths of failure: a file that cannot be opened and one without the main table make the
// call return an error, while missing supporting tables are counted and the import goes on.
TEST(ImportSeriesTest, SourceFailures) {
  REQUIRE_TARGET(target);
  testsqlite::SqliteFixture src;
  testmig::LogCapture logs;

  // The file cannot be opened: nothing else happens.
  auto m = target.migrator();
  // A path with no file behind it must give an error and not be taken for an empty database.
  auto missing = m.importSonarr(kCtx, src.path("missing.db"), false);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message.starts_with("open sonarr db: ping sqlite " + src.path("missing.db") + ": "))
      << missing.error().message;
  // A failure of the whole source travels in the return value and is not added to the error count.
  EXPECT_EQ(m.report().Errors, 0);

  // No Series table: the source fails before any of its records is written.
  const std::string noSeries = src.make(
      "noseries.db", testmig::sharedTables() + "INSERT INTO QualityProfiles VALUES (1, 'HD', " +
                         sqlText(allowedItems({"HDTV-720p"})) + ", 1);\nINSERT INTO Tags VALUES (1, 'kids');\n");
  // The anime flag is set here, yet the message speaks of the sonarr db all the same.
  auto failed = m.importSonarr(kCtx, noSeries, true);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message,
            "check sonarr db: the file has no Series table: it is not a Sonarr database; give each option its own "
            "application's database");
  // The source does hold a profile and a tag. Both counts at zero show that the table check runs
  // before the supporting records are imported.
  EXPECT_EQ(m.report().Profiles.Imported, 0);
  EXPECT_EQ(m.report().Tags.Imported, 0);
  EXPECT_EQ(m.report().Errors, 0);
  EXPECT_TRUE(logs.lines().empty()) << ::testing::PrintToString(logs.lines());

  // No supporting tables: three counted failures, and the series still come in.
  const std::string bare = src.make("bare.db", std::string(testmig::kSeriesTable) + testmig::kEpisodeFilesTable +
                                                   testmig::kBlocklistTable +
                                                   seriesRow(1, "9", "'Bare'", "NULL, 2000, 1, 1, 1, '/tv', '[1]', NULL, '[]', 0"));
  // A new migrator, so that the counts below belong to this source alone.
  auto m2 = target.migrator();
  ASSERT_TRUE(m2.importSonarr(kCtx, bare, false).has_value());
  EXPECT_EQ(m2.report().Series.Imported, 1);
  EXPECT_EQ(m2.report().Errors, 3);
  auto lines = logs.lines();
  // The capture was still empty before this import, so the three lines are all from it. Their
  // order is the order of the steps: profiles, root folders, tags.
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("ERROR failed to import sonarr quality profiles error=\"query quality profiles: "))
      << lines[0];
  EXPECT_TRUE(lines[1].starts_with("ERROR failed to import sonarr root folders error=\"query root folders: ")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("ERROR failed to import sonarr tags error=\"query tags: ")) << lines[2];
  // The series names profile 1 and folder '/tv', but with neither table readable there is nothing
  // to map them to, and the references become NULL instead of failing the insert.
  EXPECT_EQ(target.scalar("SELECT quality_profile_id IS NULL AND root_folder_id IS NULL FROM media WHERE title = 'Bare'"),
            "t");
  EXPECT_EQ(tagsOf(target, "series", "Bare"), "");
}

// ---------------------------------------------------------------- movies

TEST(ImportMovieTest, NewMoviesWithEveryColumnFilesAndSourceTags) {
  REQUIRE_TARGET(target);
  testsqlite::SqliteFixture src;
  // Movies 1 to 3 can be stored; 4 has TMDB id 0, 5 an empty title, and 6 and 7 hold values
  // PostgreSQL refuses. Files 1 to 3 can be stored, 4 has no path, 5 and 6 belong to movies that
  // are not stored, 7 repeats the path of 2, and 8 has a quality that cannot be stored.
  const std::string sql =
      testmig::radarrSchema() +
      "INSERT INTO QualityProfiles VALUES (1, 'HD', " + sqlText(allowedItems({"Bluray-1080p"})) + ", 1);\n"
      "INSERT INTO RootFolders VALUES (1, '/movies');\n"
      "INSERT INTO Tags VALUES (1, 'kids'), (2, '4k');\n" +
      movieRow(1, "603", "'The Matrix'",
               "'matrix', 1999, 1, 1, 1, '/movies', 1, 0, 'Red pill.', '[{\"coverType\": \"poster\"}]', 136, '[2, 1, 7]'") +
      movieRow(2, "2", "'Gets a file'", "'', 0, 0, 0, 9, '/Movies', 0, 0, NULL, '42', 0, '[]'") +
      movieRow(3, "3", "'No file'", "NULL, NULL, NULL, 1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL") +
      movieRow(4, "0", "'No TMDB id'", "NULL, 2001, 0, 1, 1, '/movies', 1, 0, NULL, '[]', 0, '[1]'") +
      movieRow(5, "5", "''", "NULL, 2001, 0, 1, 1, '/movies', 1, 0, NULL, '[]', 0, '[1]'") +
      movieRow(6, "6", "'Broken images'", "NULL, 2001, 0, 1, 1, '/movies', 0, 0, NULL, '[\"\\u0000\"]', 0, '[1]'") +
      movieRow(7, "7", "'nul' || char(0)", "NULL, 2001, 0, 1, 1, '/movies', 0, 0, NULL, '[]', 0, '[1]'") +
      movieFile(1, 2, "'Gets a file (2020).mkv'", "'/movies/Gets a file/Gets a file (2020).mkv'", "700",
                "'{\"quality\": 7}'") +
      movieFile(2, 2, "''", "'/movies/Gets a file/extra.mkv'", "NULL", "'plain'") +
      movieFile(3, 2, "'only-relative.mkv'", "''") +
      movieFile(4, 2, "''", "''") +
      movieFile(5, 4, "'skipped.mkv'", "'/movies/skipped.mkv'") +
      movieFile(6, 6, "'failed.mkv'", "'/movies/failed.mkv'") +
      movieFile(7, 2, "''", "'/movies/Gets a file/extra.mkv'") +
      movieFile(8, 2, "'bad.mkv'", "''", "1", "'[\"\\u0000\"]'") +
      blocklistRow("NULL, 'The.Matrix.1999', '{}', '', '', 0, 2, ''");
  const std::string path = src.make("radarr.db", sql);

  testmig::LogCapture logs;
  auto m = target.migrator();
  ASSERT_TRUE(m.importRadarr(kCtx, path, false).has_value());
  const auto& r = m.report();
  EXPECT_EQ(r.Movies.Imported, 3);
  EXPECT_EQ(r.Movies.Skipped, 2);
  EXPECT_EQ(r.Files.Imported, 3);
  // Movies 6 and 7 and file 8. Movies 4 and 5 count as skipped, and files 4 to 7 are not counted
  // at all.
  EXPECT_EQ(r.Errors, 3);
  EXPECT_EQ(r.Blocklist.Imported, 1);

  const std::string profile = target.scalar("SELECT id FROM quality_profiles WHERE name = 'HD'");
  const std::string folder = target.scalar("SELECT id FROM root_folders WHERE path = '/movies'");
  testpg::Rows rows = target.query(
      "SELECT title, sort_title, year, status, monitored, external_ids::text, metadata::text, images::text,"
      " quality_profile_id, root_folder_id, overview FROM media WHERE media_type = 'movie' ORDER BY id");
  using Row = std::vector<std::optional<std::string>>;
  const auto N = std::nullopt;
  ASSERT_EQ(rows.size(), 3u);
  // Available through HasFile = 1 alone: the source has no MovieFiles row for this movie.
  EXPECT_EQ(rows[0], (Row{"The Matrix", "matrix", "1999", "available", "t", "{\"tmdb\": 603}", "{}",
                          "[{\"coverType\": \"poster\"}]", profile, folder, N}));
  // HasFile is 0, so the movie becomes available through its inserted files. Profile 9 does not
  // exist and '/Movies' differs from '/movies' in case, so both references are NULL. The images
  // value 42 is valid JSON but neither object nor array, and becomes {}.
  EXPECT_EQ(rows[1], (Row{"Gets a file", "Gets a file", N, "available", "f", "{\"tmdb\": 2}", "{}", "{}", N, N, N}));
  // A NULL HasFile counts as no file, and a NULL MonitoredFolder path or profile gives a NULL
  // reference.
  EXPECT_EQ(rows[2], (Row{"No file", "No file", N, "unavailable", "t", "{\"tmdb\": 3}", "{}", "[]", N, N, N}));
  EXPECT_EQ(target.count("SELECT count(*) FROM media WHERE title LIKE 'nul%'"), 0);

  EXPECT_EQ(tagsOf(target, "movie", "The Matrix"), "4k,kids");
  // Both belong to The Matrix: of its list [2, 1, 7], the 7 has no row in Tags and is dropped.
  EXPECT_EQ(target.count("SELECT count(*) FROM media_tags"), 2);

  testpg::Rows files =
      target.query("SELECT path, file_name, file_size, quality::text, media_type FROM media_files ORDER BY id");
  // File 4 has no path at all and is left out.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], (Row{"/movies/Gets a file/Gets a file (2020).mkv", "Gets a file (2020).mkv", "700",
                           "{\"quality\": 7}", "movie"}));
  // A NULL size is stored as 0, and a quality that is not JSON as an empty object. File 7 has the
  // same path and adds no second row.
  EXPECT_EQ(files[1], (Row{"/movies/Gets a file/extra.mkv", "extra.mkv", "0", "{}", "movie"}));
  EXPECT_EQ(files[2], (Row{"only-relative.mkv", "only-relative.mkv", "100", "{}", "movie"}));

  auto errors = logs.starting("ERROR");
  ASSERT_EQ(errors.size(), 3u) << ::testing::PrintToString(logs.lines());
  EXPECT_TRUE(errors[0].starts_with("ERROR failed to import movie title=\"Broken images\" error=")) << errors[0];
  EXPECT_TRUE(errors[1].starts_with("ERROR failed to import movie title=\"nul\\x00\" error=")) << errors[1];
  // The path attribute is the record's own, empty here.
  EXPECT_TRUE(errors[2].starts_with("ERROR failed to import movie file path=\"\" error=")) << errors[2];
  // Skipped movies and files leave no line of their own, so the three errors are the whole log.
  EXPECT_EQ(logs.lines().size(), 3u);
  EXPECT_EQ(m.radarrMovieMap.size(), 3u);
}

TEST(ImportMovieTest, ExistingMoviesAreAdoptedAndASecondRunAddsNothing) {
  REQUIRE_TARGET(target);
  // The movie counterpart of the series case: TMDB id 100 must match, while id 300 on a series and
  // id 200 on a deleted movie must not. Kept starts as unavailable so that a change of status can
  // be seen.
  target.exec(
      "INSERT INTO media (media_type, title, sort_title, status, external_ids) VALUES"
      " ('movie', 'Kept', 'kept', 'unavailable', '{\"tmdb\": 100, \"imdb\": \"tt1\"}'),"
      " ('series', 'A series', 'a series', 'unavailable', '{\"tmdb\": 300}');"
      "INSERT INTO media (media_type, title, sort_title, external_ids, deleted_at) VALUES"
      " ('movie', 'Deleted', 'deleted', '{\"tmdb\": 200}', now());");
  const int64_t kept = mediaID(target, "movie", "Kept");
  testsqlite::SqliteFixture src;
  const std::string path =
      src.make("radarr.db", testmig::radarrSchema() + "INSERT INTO Tags VALUES (1, 'kids');\n" +
                                shortMovie(1, 100, "Adopted", "'[1]'") + shortMovie(2, 200, "Was deleted") +
                                shortMovie(3, 300, "Same id as a series") +
                                movieFile(1, 1, "'kept.mkv'", "'/movies/Kept/kept.mkv'"));

  auto m = target.migrator();
  ASSERT_TRUE(m.importRadarr(kCtx, path, false).has_value());
  // Movies 2 and 3 become new rows; movie 1 is matched to Kept and counts as skipped.
  EXPECT_EQ(m.report().Movies.Imported, 2);
  EXPECT_EQ(m.report().Movies.Skipped, 1);
  EXPECT_EQ(m.report().Files.Imported, 1);
  EXPECT_EQ(m.report().Errors, 0);
  EXPECT_EQ(m.radarrMovieMap.at(1), kept);
  // Only Kept has a file to import. The two new movies have HasFile 0 and no file, so they stay
  // unavailable.
  EXPECT_EQ(statuses(target, "movie"), "Kept=available,Deleted=unavailable,Was deleted=unavailable,Same id as a series=unavailable");
  EXPECT_EQ(target.count("SELECT count(*) FROM media_files WHERE media_id = " + std::to_string(kept)), 1);
  EXPECT_EQ(target.count("SELECT count(*) FROM media_tags"), 0);

  target.exec("UPDATE media SET status = 'unavailable'");
  auto m2 = target.migrator();
  ASSERT_TRUE(m2.importRadarr(kCtx, path, false).has_value());
  EXPECT_EQ(m2.report().Movies.Imported, 0);
  // The two rows added by the first run are now matched along with Kept.
  EXPECT_EQ(m2.report().Movies.Skipped, 3);
  EXPECT_EQ(m2.report().Files.Imported, 0);
  EXPECT_EQ(m2.report().Errors, 0);
  // The only file was already stored, so nothing sets Kept back to available after the reset.
  EXPECT_EQ(target.count("SELECT count(*) FROM media WHERE status <> 'unavailable'"), 0);
  EXPECT_EQ(target.count("SELECT count(*) FROM media WHERE media_type = 'movie'"), 4);
}

// Movies go in large groups; a movie the target refuses fails its group,
// which goes again in halves: only the part of at most kOneByOneAtMost
// movies around it goes one statement at a time, and every other movie
// keeps its place in the source's order among the ids.
TEST(ImportMovieTest, ARefusedMovieInALargeGroupCostsFewTransactions) {
  REQUIRE_TARGET(target);
  using orvel::migrate::Migrator;
  // The refused movie sits well inside the list, with many good movies on both sides of it whose
  // order can be checked.
  constexpr int64_t kMovies = 1200, kBad = 500;
  testsqlite::SqliteFixture src;
  // The recursive query writes the movies inside SQLite: row i gets TMDB id 1000 + i and title 'M'
  // followed by i. Row 500 also gets a trailing NUL, which PostgreSQL refuses.
  const std::string path = src.make(
      "radarr.db", testmig::radarrSchema() +
                       "INSERT INTO Movies (Id, TmdbId, Title, Monitored, HasFile, Tags) WITH RECURSIVE n(i) AS"
                       " (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kMovies) + ")"
                       " SELECT i, 1000 + i, 'M' || i || CASE i WHEN " + std::to_string(kBad) +
                       " THEN char(0) ELSE '' END, 1, 0, '[]' FROM n;\n");
  testmig::LogCapture logs(orvel::log::Level::Debug);
  auto m = target.migrator();
  ASSERT_TRUE(m.importRadarr(kCtx, path, false).has_value());
  EXPECT_EQ(m.report().Movies.Imported, kMovies - 1);
  EXPECT_EQ(m.report().Errors, 1);
  EXPECT_EQ(logs.starting("ERROR failed to import movie title=").size(), 1u);
  const auto oneByOne = logs.starting("DEBUG media batch not stored, storing its items one by one");
  // Just one part may fall back to single statements; a second such line would mean that good
  // movies elsewhere were also stored one by one.
  ASSERT_EQ(oneByOne.size(), 1u);
  const auto items = oneByOne.front().find("items=");
  ASSERT_NE(items, std::string::npos) << oneByOne.front();
  // "items=" is six characters long, so the number starts at items + 6; stoll stops at the first
  // character that is not a digit.
  EXPECT_LE(std::stoll(oneByOne.front().substr(items + 6)), static_cast<int64_t>(Migrator::kOneByOneAtMost));
  // The halves that were stored whole, and the part stored one by one.
  const int64_t groups = (kMovies + static_cast<int64_t>(Migrator::kDefaultMediaGroupSize) - 1) /
                         static_cast<int64_t>(Migrator::kDefaultMediaGroupSize);
  // xmin holds the id of the transaction that wrote a row, so the distinct values count the
  // transactions that left movies behind. Storing every movie on its own would give 1199 of them.
  EXPECT_LT(target.count("SELECT count(DISTINCT xmin::text) FROM media WHERE media_type = 'movie'"),
            groups + 16 + static_cast<int64_t>(Migrator::kOneByOneAtMost));
  // Compares each row's rank by id with its rank by the number in its title. M501 is 500th in
  // both, since M500 is missing; a movie stored out of turn would have two different ranks.
  EXPECT_EQ(target.count("SELECT count(*) FROM (SELECT row_number() OVER (ORDER BY id) AS r, row_number() OVER"
                         " (ORDER BY substr(title, 2)::int) AS s FROM media WHERE media_type = 'movie') x WHERE r <> s"),
            0);
}

TEST(ImportMovieTest, AnimeInstanceInTheSameRunTagsAndDeduplicates) {
  REQUIRE_TARGET(target);
  testsqlite::SqliteFixture src;
  const std::string normal = src.make("radarr.db", testmig::radarrSchema() + shortMovie(1, 1, "Shared") +
                                                       movieFile(1, 1, "'s.mkv'", "'/movies/Shared/s.mkv'"));
  // Movie 10 repeats TMDB id 1 of the normal instance and movie 11 is new, with one file each.
  const std::string anime = src.make(
      "anime.db", testmig::radarrSchema() + "INSERT INTO Tags VALUES (1, 'subbed');\n" +
                      shortMovie(10, 1, "Shared anime", "'[1]'") + shortMovie(11, 2, "New anime", "'[1]'") +
                      movieFile(1, 10, "'a.mkv'", "'/anime/Shared/a.mkv'") +
                      movieFile(2, 11, "'n.mkv'", "'/anime/New/n.mkv'"));

  testmig::LogCapture logs(orvel::log::Level::Debug);
  ArrSources sources;
  sources.Radarr = normal;
  sources.RadarrAnime = anime;
  auto m = target.migrator(sources);
  const auto& r = m.Run(kCtx);
  EXPECT_EQ(r.Movies.Imported, 2);
  EXPECT_EQ(r.Movies.Skipped, 1);
  // '/anime/Shared/a.mkv' is left out with its deduplicated movie; the shared row keeps just the
  // normal instance's file.
  EXPECT_EQ(r.Files.Imported, 2);
  EXPECT_EQ(r.Tags.Imported, 2);
  EXPECT_EQ(r.Errors, 0);
  // As with series, the existing row gains "anime" but none of the anime instance's own tags.
  EXPECT_EQ(tagsOf(target, "movie", "Shared"), "anime");
  EXPECT_EQ(tagsOf(target, "movie", "New anime"), "anime,subbed");
  EXPECT_EQ(target.scalar("SELECT string_agg(path, ',' ORDER BY id) FROM media_files"),
            "/movies/Shared/s.mkv,/anime/New/n.mkv");
  // Holds movie 11 alone; the deduplicated movie 10 gets no entry.
  EXPECT_EQ(m.radarrAnimeMovieMap.size(), 1u);
  EXPECT_EQ(logs.starting("DEBUG anime dedup: movie already exists").size(), 1u);
  EXPECT_EQ(logs.starting("DEBUG anime dedup: movie already exists")[0],
            "DEBUG anime dedup: movie already exists title=\"Shared anime\" tmdb=1");
  EXPECT_EQ(logs.starting("INFO importing radarr-anime movies path=").size(), 1u);
}

// Two differences in layout are met in different ways: a Movies table without Tags is read as
// movies without tags, while a Blocklist without SeriesTitle cannot be read at all.
TEST(ImportMovieTest, WithoutTagsColumnMoviesGetNoSourceTags) {
  REQUIRE_TARGET(target);
  testsqlite::SqliteFixture src;
  // As current Radarr files: no SeriesTitle in the blocklist.
  const std::string path = src.make(
      "radarr.db",
      testmig::sharedTables() + testmig::kMoviesTableNoTags + testmig::kMovieFilesTable +
          "CREATE TABLE Blocklist (Id INTEGER PRIMARY KEY AUTOINCREMENT, MovieId INTEGER, SourceTitle TEXT, Quality TEXT,"
          " Date TEXT, Size INTEGER, Protocol INTEGER, Indexer TEXT, Message TEXT, TorrentInfoHash TEXT);\n"
          "INSERT INTO Blocklist (MovieId, SourceTitle) VALUES (1, 'Untagged.2020');\n"
          "INSERT INTO Tags VALUES (1, 'kids');\n"
          "INSERT INTO Movies (Id, TmdbId, Title, Monitored) VALUES (1, 42, 'Untagged', 1);\n");
  testmig::LogCapture logs;
  auto m = target.migrator();
  ASSERT_TRUE(m.importRadarr(kCtx, path, false).has_value());
  EXPECT_EQ(m.report().Movies.Imported, 1);
  // The tag 'kids' is imported from its own table even though no movie can refer to it.
  EXPECT_EQ(m.report().Tags.Imported, 1);
  // An unreadable blocklist is logged but not counted, unlike unreadable movie or episode files,
  // which add one error.
  EXPECT_EQ(m.report().Errors, 0);
  EXPECT_EQ(target.count("SELECT count(*) FROM media_tags"), 0);
  EXPECT_EQ(target.count("SELECT count(*) FROM blocklist"), 0);
  auto lines = logs.lines();
  // The blocklist error is the only line, so the absent Tags column causes no message.
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("ERROR failed to read blocklist error=\"query blocklist: ")) << lines[0];
}

TEST(ImportMovieTest, SourceFailuresAndUnreadableMovieFiles) {
  REQUIRE_TARGET(target);
  testsqlite::SqliteFixture src;
  testmig::LogCapture logs;
  // One migrator serves all three sources here. The two that fail outright add nothing to its
  // report, so the counts at the end come from the last source alone.
  auto m = target.migrator();

  auto missing = m.importRadarr(kCtx, src.path("missing.db"), false);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message.starts_with("open radarr db: ping sqlite ")) << missing.error().message;

  // Has the supporting tables but no Movies table, which is enough to reject the file before
  // anything is imported.
  const std::string noMovies = src.make("nomovies.db", testmig::sharedTables());
  auto failed = m.importRadarr(kCtx, noMovies, false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().message.starts_with("check radarr db: the file has no Movies table: ")) << failed.error().message;
  EXPECT_TRUE(logs.lines().empty()) << ::testing::PrintToString(logs.lines());

  const std::string noFiles = src.make("nofiles.db", testmig::sharedTables() + testmig::kMoviesTable +
                                                         testmig::kBlocklistTable + shortMovie(1, 1, "Alone") +
                                                         blocklistRow("'Alone', 'Alone.2020', '{}', '', '', 0, 1, ''"));
  ASSERT_TRUE(m.importRadarr(kCtx, noFiles, false).has_value());
  EXPECT_EQ(m.report().Movies.Imported, 1);
  EXPECT_EQ(m.report().Errors, 1);
  // The blocklist is readable and holds an entry, but it comes after the movie files and is passed
  // over once they fail.
  EXPECT_EQ(target.count("SELECT count(*) FROM blocklist"), 0);
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("ERROR failed to read movie files error=\"query movie files: ")) << lines[0];
}

// ---------------------------------------------------------------- blocklist

TEST(ImportBlocklistTest, EntriesWithTheirFallbacksAndNulls) {
  REQUIRE_TARGET(target);
  testsqlite::SqliteFixture src;
  // Holds nothing but a Blocklist table. importSonarr would reject it for want of a Series table,
  // so the test opens the reader itself and calls the blocklist step directly.
  const std::string path = src.make(
      "sonarr.db",
      std::string(testmig::kBlocklistTable) +
          blocklistRow("'Show', 'Show.S01E01.720p', '{\"quality\": 4}', '2024-01-01', 'abc', 1, 2, 'bad release'") +
          blocklistRow("NULL, 'Fallback.Title', NULL, NULL, NULL, 0, NULL, NULL") +
          blocklistRow("'Blanks', '   ', 'plain', '', '', -5, '', ''") +
          blocklistRow("NULL, NULL, '{}', '', 'h', 9, 2, 'm'") +
          blocklistRow("'Bad quality', '', '{\"bad\": \"\\u0000\"}', '', '', 1, 2, ''") +
          blocklistRow("'Usenet', 'Usenet.Title', '  [1]  ', '', '', 123456789012, 1, 'x'") +
          blocklistRow("'nul' || char(0), '', '{}', '', '', 1, 2, ''"));

  testmig::LogCapture logs;
  auto m = target.migrator();
  auto reader = ArrReader::NewArrReader(path);
  ASSERT_TRUE(reader.has_value());
  m.importBlocklistFromReader(kCtx, *reader);
  // Entries 1, 2, 3 and 6. Entry 4 has neither title and is dropped; 5 and 7 are refused by the
  // target. None of these three shows in Skipped or Errors.
  EXPECT_EQ(m.report().Blocklist.Imported, 4);
  EXPECT_EQ(m.report().Blocklist.Skipped, 0);
  EXPECT_EQ(m.report().Errors, 0);

  using Row = std::vector<std::optional<std::string>>;
  const auto N = std::nullopt;
  testpg::Rows rows = target.query(
      "SELECT release_title, source_title, quality::text, protocol, torrent_hash, size::text, message, block_reason,"
      " indexer, media_id::text, media_type::text, auto_expires_at::text FROM blocklist ORDER BY id");
  ASSERT_EQ(rows.size(), 4u);
  // The protocol number is stored as text, and the reason is always "imported". Indexer, media
  // reference and expiry stay NULL.
  EXPECT_EQ(rows[0], (Row{"Show", "Show.S01E01.720p", "{\"quality\": 4}", "2", "abc", "1", "bad release", "imported", N, N,
                          N, N}));
  // Without a series title the source title serves as both. A NULL protocol becomes "torrent", a
  // NULL quality an empty object, and size 0 becomes NULL.
  EXPECT_EQ(rows[1], (Row{"Fallback.Title", "Fallback.Title", "{}", "torrent", N, N, N, "imported", N, N, N, N}));
  // A blank source title is kept as it is, because the series title is present. Empty protocol,
  // hash and message act like NULL, and the negative size becomes NULL.
  EXPECT_EQ(rows[2], (Row{"Blanks", "   ", "{}", "torrent", N, N, N, "imported", N, N, N, N}));
  // The size is above 4294967295, so it must pass through as a 64-bit value. The quality array is
  // kept without its surrounding blanks.
  EXPECT_EQ(rows[3], (Row{"Usenet", "Usenet.Title", "[1]", "1", N, "123456789012", "x", "imported", N, N, N, N}));

  auto lines = logs.lines();
  // The two refused entries are logged; the one without any title is dropped silently.
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("ERROR failed to import blocklist entry title=\"Bad quality\" error=")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("ERROR failed to import blocklist entry title=\"nul\\x00\" error=")) << lines[1];

  // No natural key: a second pass appends every entry again.
  m.importBlocklistFromReader(kCtx, *reader);
  // The same migrator keeps counting, so the total is 4 from each pass.
  EXPECT_EQ(m.report().Blocklist.Imported, 8);
  EXPECT_EQ(target.count("SELECT count(*) FROM blocklist"), 8);
  EXPECT_EQ(m.report().Errors, 0);
}

TEST(ImportBlocklistTest, EmptyOrUnreadableBlocklist) {
  REQUIRE_TARGET(target);
  testsqlite::SqliteFixture src;
  // A Blocklist table without rows is a normal case, while none.db lacks the table itself, and
  // only the latter is an error.
  const std::string empty = src.make("empty.db", testmig::kBlocklistTable);
  const std::string none = src.make("none.db", "CREATE TABLE VersionInfo (Version INTEGER);");
  testmig::LogCapture logs;
  auto m = target.migrator();
  {
    auto reader = ArrReader::NewArrReader(empty);
    ASSERT_TRUE(reader.has_value());
    m.importBlocklistFromReader(kCtx, *reader);
    // Checked before the second source is opened, so that its lines cannot be mistaken for those
    // of the empty one.
    EXPECT_TRUE(logs.lines().empty());
  }
  {
    auto reader = ArrReader::NewArrReader(none);
    ASSERT_TRUE(reader.has_value());
    m.importBlocklistFromReader(kCtx, *reader);
  }
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 2u);
  // none.db has a VersionInfo table without rows and is reported as an unknown application with
  // schema 0. empty.db has no such table and logged no line of this kind.
  EXPECT_EQ(lines[0], "INFO reading source in its application's layout path=" + none + " application=unknown schema=0");
  EXPECT_TRUE(lines[1].starts_with("ERROR failed to read blocklist error=\"query blocklist: ")) << lines[1];
  EXPECT_EQ(m.report().Blocklist.Imported, 0);
  // The failed read shows in the log only; the report stays as it was.
  EXPECT_EQ(m.report().Errors, 0);
  EXPECT_EQ(target.count("SELECT count(*) FROM blocklist"), 0);
}

}  // namespace
