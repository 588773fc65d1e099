// Quality profiles, root folders and tags carried over from a source, and
// the "anime" tag, against a real target and SQLite sources built here.
#include <gtest/gtest.h>

#include <algorithm>

#include "migrate_support.hpp"
#include "sqlite_fixture.hpp"

namespace {

using orvel::Context;
using orvel::source::ArrReader;
using orvel::migrate::IdMap;
using orvel::migrate::PathMap;
using testmig::allowedItems;
using testmig::sqlText;

ArrReader openReader(const std::string& path) {
  auto r = ArrReader::NewArrReader(path);
  if (!r) ADD_FAILURE() << r.error().message;
  return std::move(*r);
}

// Ids arrive as text. value() throws on NULL and stoll on text without a number, so a missing id
// ends the test instead of being compared as 0.
int64_t id(const std::optional<std::string>& v) { return std::stoll(v.value()); }

// The closing semicolon and newline let rows be strung together into one script. Profiles 8 and 9
// below are written by hand because they need char(0) and NULL in place of a quoted text.
std::string profileRow(int64_t id, const std::string& name, const std::string& items, int64_t cutoff) {
  return "INSERT INTO QualityProfiles (Id, Name, Items, Cutoff) VALUES (" + std::to_string(id) + ", " + sqlText(name) +
         ", " + sqlText(items) + ", " + std::to_string(cutoff) + ");\n";
}

// The nine source profiles fall into three groups: 1, 4, 5 and 6 are stored; 2, 3 and 9 yield no
// allowed quality and are passed over in silence; 7 and 8 are refused and logged.
TEST(ImportSharedTest, QualityProfilesCarryAllowedNamesAndCutoff) {
  REQUIRE_PG();
  testmig::Target target;
  ASSERT_TRUE(target.ok());
  testsqlite::SqliteFixture src;

  // The group is not allowed but two of its members are, and the members decide: the stored list
  // is HDTV-720p and Bluray-1080p. The cutoff 7 of profile 1 is the id of a quality inside the
  // group and has to be found there.
  const std::string grouped =
      R"([{"quality": {"id": 1, "name": "SDTV"}, "items": [], "allowed": false},)"
      R"( {"id": 1000, "name": "HD group", "allowed": false, "items": [)"
      R"(   {"quality": {"id": 4, "name": "HDTV-720p"}, "items": [], "allowed": true},)"
      R"(   {"quality": {"id": 7, "name": "Bluray-1080p"}, "items": [], "allowed": true}]}])";
  // These strings hold what SQL or JSON quoting could damage: both kinds of quote, backslashes, a
  // newline, a slash, multi-byte UTF-8 and U+2028. They must come back from the target byte for
  // byte.
  const std::string odd = "Qu\"o'te \\ back \xC3\xBC \xE5\x90\x8D";
  const std::string oddQuality = "a\\b\"c\n/\xE2\x80\xA8";
  const std::string sql = testmig::sharedTables() +
                          profileRow(1, "HD", grouped, 7) +                              // cutoff inside a group
                          profileRow(2, "Nothing", allowedItems({}), 0) +                // allows nothing
                          profileRow(3, "Broken", "[{\"allowed\": 1}]", 0) +             // does not decode
                          profileRow(4, "No cutoff", allowedItems({"WEB-1080p"}), 99) +  // cutoff matches nothing
                          profileRow(5, "HD", allowedItems({"HDTV-720p"}, 4), 4) +       // the same name again
                          profileRow(6, odd, allowedItems({odd, oddQuality}), 1) +       // escaping
                          profileRow(7, "bad \xff name", allowedItems({"SDTV"}), 1) +    // refused by the target
                          "INSERT INTO QualityProfiles VALUES (8, 'nul' || char(0) || 'name', " +
                          sqlText(allowedItems({"SDTV"})) + ", 1);\n" +
                          "INSERT INTO QualityProfiles VALUES (9, 'Null items', NULL, NULL);\n";
  const std::string path = src.make("sonarr.db", sql);

  testmig::LogCapture logs;
  auto m = target.migrator();
  auto reader = openReader(path);
  // The result has two layers: the outer one can hold an error, the inner one is a map that can be
  // absent. Both are checked before **map is read.
  auto map = m.importQualityProfiles(Context::background(), reader, "series");
  ASSERT_TRUE(map.has_value()) << map.error().message;
  ASSERT_TRUE(map->has_value());

  EXPECT_EQ(m.report().Profiles.Imported, 4);
  EXPECT_EQ(m.report().Profiles.Skipped, 0);
  EXPECT_EQ(m.report().Errors, 0);

  // Id order is the source order of the stored profiles 1, 4, 5 and 6, and the indexes 0 to 3
  // below rely on it.
  testpg::Rows rows = target.query(
      "SELECT id, name, media_types::text, cutoff_quality::text, allowed_qualities::text FROM quality_profiles ORDER BY id");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][1], "HD");
  EXPECT_EQ(rows[0][2], "{series}");
  EXPECT_EQ(rows[0][3], "\"Bluray-1080p\"");
  EXPECT_EQ(rows[0][4], "[\"HDTV-720p\", \"Bluray-1080p\"]");
  EXPECT_EQ(rows[1][1], "No cutoff");
  // Cutoff 99 matches no quality of its profile and is stored as an empty JSON string, not as
  // NULL.
  EXPECT_EQ(rows[1][3], "\"\"");
  EXPECT_EQ(rows[1][4], "[\"WEB-1080p\"]");
  EXPECT_EQ(rows[2][1], "HD");
  EXPECT_EQ(rows[2][3], "\"HDTV-720p\"");
  EXPECT_EQ(rows[3][1], odd);
  // The odd values are read through jsonb operators, which undo the JSON escapes, so they can be
  // compared with the C++ strings. The ::text form used above would show them escaped.
  EXPECT_EQ(target.scalar("SELECT jsonb_typeof(cutoff_quality) FROM quality_profiles WHERE id = " + *rows[3][0]), "string");
  EXPECT_EQ(target.scalar("SELECT cutoff_quality #>> '{}' FROM quality_profiles WHERE id = " + *rows[3][0]), odd);
  EXPECT_EQ(target.scalar("SELECT jsonb_array_length(allowed_qualities) FROM quality_profiles WHERE id = " + *rows[3][0]), "2");
  EXPECT_EQ(target.scalar("SELECT allowed_qualities ->> 0 FROM quality_profiles WHERE id = " + *rows[3][0]), odd);
  EXPECT_EQ(target.scalar("SELECT allowed_qualities ->> 1 FROM quality_profiles WHERE id = " + *rows[3][0]), oddQuality);

  // Profiles 1 and 5 share the name HD and still have a row each. Those passed over or refused
  // have no entry.
  const IdMap want = {{1, id(rows[0][0])}, {4, id(rows[1][0])}, {5, id(rows[2][0])}, {6, id(rows[3][0])}};
  EXPECT_EQ(**map, want);

  // The two rows the target refused are logged, not counted.
  auto errors = logs.starting("ERROR");
  ASSERT_EQ(errors.size(), 2u) << ::testing::PrintToString(logs.lines());
  EXPECT_TRUE(errors[0].starts_with("ERROR failed to import quality profile name=\"bad \\xff name\" error=")) << errors[0];
  // The name is logged in full with its zero byte written as \x00, not cut off there.
  EXPECT_TRUE(errors[1].starts_with("ERROR failed to import quality profile name=\"nul\\x00name\" error=")) << errors[1];
  EXPECT_NE(errors[1].find("NUL"), std::string::npos) << errors[1];
  EXPECT_EQ(logs.lines().size(), 2u);
  // The pattern nul% also catches a name cut off at the zero byte, which an exact comparison would
  // miss.
  EXPECT_EQ(target.count("SELECT count(*) FROM quality_profiles WHERE name LIKE 'nul%' OR name LIKE 'bad%'"), 0);

  // Profiles have no natural key: a second pass adds them all again.
  auto again = m.importQualityProfiles(Context::background(), reader, "series");
  ASSERT_TRUE(again && again->has_value());
  // The same migrator runs both passes and its report adds up: 4 + 4.
  EXPECT_EQ(m.report().Profiles.Imported, 8);
  EXPECT_EQ(target.count("SELECT count(*) FROM quality_profiles"), 8);
  EXPECT_EQ((*again)->size(), 4u);
  EXPECT_NE((*again)->at(1), (**map).at(1));
}

// Paths are compared as written, so /tv and /tv/ are two folders. Empty, NULL and zero-byte paths
// are passed over without an error or a log line.
TEST(ImportSharedTest, RootFoldersMatchByExactPath) {
  REQUIRE_PG();
  testmig::Target target;
  ASSERT_TRUE(target.ok());
  // Stored as movie while the import runs for series, so the list of types further down shows that
  // a match leaves the type alone.
  target.exec("INSERT INTO root_folders (path, media_type) VALUES ('/movies', 'movie')");
  const int64_t movies = target.count("SELECT id FROM root_folders WHERE path = '/movies'");
  testsqlite::SqliteFixture src;
  const std::string path = src.make("sonarr.db", testmig::sharedTables() +
                                                     "INSERT INTO RootFolders VALUES (1, '/tv'), (2, '/tv'), (3, '/tv/'),"
                                                     " (4, ''), (5, '/movies'), (6, 'nul' || char(0)), (7, NULL);\n");

  testmig::LogCapture logs;
  auto m = target.migrator();
  auto reader = openReader(path);
  auto map = m.importRootFolders(Context::background(), reader, "series");
  ASSERT_TRUE(map && map->has_value());
  // The two are /tv and /tv/. The second /tv finds the row of the first, and /movies finds the
  // stored one.
  EXPECT_EQ(m.report().RootFolders.Imported, 2);
  EXPECT_EQ(m.report().Errors, 0);
  const int64_t tv = target.count("SELECT id FROM root_folders WHERE path = '/tv'");
  const int64_t tvSlash = target.count("SELECT id FROM root_folders WHERE path = '/tv/'");
  const PathMap want = {{"/tv", tv}, {"/tv/", tvSlash}, {"/movies", movies}};
  EXPECT_EQ(**map, want);
  EXPECT_EQ(target.scalar("SELECT string_agg(path || '=' || media_type, ',' ORDER BY id) FROM root_folders"),
            "/movies=movie,/tv=series,/tv/=series");
  EXPECT_TRUE(logs.lines().empty()) << ::testing::PrintToString(logs.lines());

  // A second run matches every folder and counts nothing.
  auto m2 = target.migrator();
  auto again = m2.importRootFolders(Context::background(), reader, "series");
  ASSERT_TRUE(again && again->has_value());
  EXPECT_EQ(**again, want);
  EXPECT_EQ(m2.report().RootFolders.Imported, 0);
  EXPECT_EQ(target.count("SELECT count(*) FROM root_folders"), 3);
}

// Names are matched with their case, so anime and Anime are two tags. ensureTag gives anime the
// colour #ef4444 and the import gives new tags #6366f1; a tag that is found keeps what it has.
TEST(ImportSharedTest, TagsMatchByNameAndKeepTheirColour) {
  REQUIRE_PG();
  testmig::Target target;
  ASSERT_TRUE(target.ok());
  testsqlite::SqliteFixture src;
  const std::string path = src.make("sonarr.db", testmig::sharedTables() +
                                                     "INSERT INTO Tags VALUES (1, '4k'), (2, '4k'), (3, ''), (4, 'anime'),"
                                                     " (5, 'Anime'), (6, 'nul' || char(0)), (7, NULL);\n");

  testmig::LogCapture logs;
  auto m = target.migrator();
  // Has to come before importTags, so that source tag 4 finds this row instead of adding one.
  auto anime = m.ensureTag(Context::background(), "anime");
  ASSERT_TRUE(anime.has_value()) << anime.error().message;
  EXPECT_GT(*anime, 0);
  EXPECT_EQ(m.report().Tags.Imported, 1);
  auto animeAgain = m.ensureTag(Context::background(), "anime");
  ASSERT_TRUE(animeAgain.has_value());
  EXPECT_EQ(*animeAgain, *anime);
  EXPECT_EQ(m.report().Tags.Imported, 1);

  auto reader = openReader(path);
  auto map = m.importTags(Context::background(), reader);
  ASSERT_TRUE(map && map->has_value());
  // One from ensureTag, plus 4k and Anime. Tags 3, 6 and 7 have no usable name and add nothing.
  EXPECT_EQ(m.report().Tags.Imported, 3);
  EXPECT_EQ(m.report().Errors, 0);
  const int64_t fourK = target.count("SELECT id FROM tags WHERE name = '4k'");
  const int64_t upper = target.count("SELECT id FROM tags WHERE name = 'Anime'");
  const IdMap want = {{1, fourK}, {2, fourK}, {4, *anime}, {5, upper}};
  EXPECT_EQ(**map, want);
  EXPECT_EQ(target.scalar("SELECT string_agg(name || '=' || color, ',' ORDER BY id) FROM tags"),
            "anime=#ef4444,4k=#6366f1,Anime=#6366f1");
  EXPECT_TRUE(logs.lines().empty()) << ::testing::PrintToString(logs.lines());

  auto m2 = target.migrator();
  auto again = m2.importTags(Context::background(), reader);
  ASSERT_TRUE(again && again->has_value());
  EXPECT_EQ(**again, want);
  EXPECT_EQ(m2.report().Tags.Imported, 0);
  EXPECT_EQ(target.count("SELECT count(*) FROM tags"), 3);
}

// Where importQualityProfiles logs a refused row and goes on, ensureTag returns the failure to its
// caller and logs nothing.
TEST(ImportSharedTest, EnsureTagFailsWhenTheTargetRefusesTheTag) {
  REQUIRE_PG();
  testmig::Target target;
  ASSERT_TRUE(target.ok());
  // The trigger raises before a row reaches the table. Its text has to appear in the returned
  // message, behind the prefix that names the tag.
  target.exec(
      "CREATE FUNCTION refuse_tag() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'no tags today'; END $$;"
      "CREATE TRIGGER refuse_tag BEFORE INSERT ON tags FOR EACH ROW EXECUTE FUNCTION refuse_tag();");
  testmig::LogCapture logs;
  auto m = target.migrator();
  auto got = m.ensureTag(Context::background(), "anime");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message.starts_with("ensure tag anime: ")) << got.error().message;
  EXPECT_NE(got.error().message.find("no tags today"), std::string::npos) << got.error().message;
  EXPECT_EQ(m.report().Tags.Imported, 0);
  EXPECT_TRUE(logs.lines().empty());
}

// Called on their own, the three steps return the error without counting it. A whole import such
// as importLidarr is where it becomes a log line and a counted error.
TEST(ImportSharedTest, UnreadableTablesGiveAbsentMapsAndTheReadersError) {
  REQUIRE_PG();
  testmig::Target target;
  ASSERT_TRUE(target.ok());
  testsqlite::SqliteFixture src;
  const std::string empty = src.make("empty.db", "CREATE TABLE VersionInfo (Version INTEGER);");
  const std::string tablesOnly = src.make("tables.db", testmig::sharedTables());

  testmig::LogCapture logs;
  auto m = target.migrator();
  {
    auto reader = openReader(empty);
    auto p = m.importQualityProfiles(Context::background(), reader, "series");
    auto f = m.importRootFolders(Context::background(), reader, "series");
    auto t = m.importTags(Context::background(), reader);
    ASSERT_FALSE(p.has_value());
    ASSERT_FALSE(f.has_value());
    ASSERT_FALSE(t.has_value());
    EXPECT_TRUE(p.error().message.starts_with("query quality profiles: ")) << p.error().message;
    EXPECT_TRUE(f.error().message.starts_with("query root folders: ")) << f.error().message;
    EXPECT_TRUE(t.error().message.starts_with("query tags: ")) << t.error().message;
  }
  {
    // Empty tables give present, empty maps.
    auto reader = openReader(tablesOnly);
    // An empty table differs from an unreadable one: there is no error, the map is present and it
    // has no entries.
    auto p = m.importQualityProfiles(Context::background(), reader, "series");
    auto f = m.importRootFolders(Context::background(), reader, "series");
    auto t = m.importTags(Context::background(), reader);
    ASSERT_TRUE(p && p->has_value() && (*p)->empty());
    ASSERT_TRUE(f && f->has_value() && (*f)->empty());
    ASSERT_TRUE(t && t->has_value() && (*t)->empty());
  }
  EXPECT_EQ(m.report().Errors, 0);
  // Only the line that names the layout read.
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"INFO reading source in its application's layout path=" + empty +
                                                   " application=unknown schema=0"});
}

// The quality profiles, root folders and tags of a source are stored in one
// transaction, a repeated folder path or tag name finding the row stored
// before it there; when the target refuses one of them, everything goes
// again one row at a time, and the maps, rows, counts and log lines are
// those of the one-at-a-time engine (a batch of one).
TEST(ImportSharedTest, SharedRecordsOfASourceGoInOneTransaction) {
  REQUIRE_PG();
  struct Case {
    const char* name;
    std::string extra;     // more source rows
    int64_t transactions;  // that wrote the six rows stored, in a run of the batched engine
  };
  // Six rows are stored from these: two profiles of the same name, two folders and two tags. The
  // maps have seven entries, since tags 1 and 2 both lead to 4k, while the folder map is keyed by
  // path and holds /tv once.
  const std::string rows = profileRow(1, "HD", allowedItems({"HDTV-720p"}), 1) +
                           profileRow(2, "HD", allowedItems({"WEB-1080p"}), 1) +
                           "INSERT INTO RootFolders VALUES (1, '/tv'), (2, '/tv'), (3, '/anime');\n"
                           "INSERT INTO Tags VALUES (1, '4k'), (2, '4k'), (3, 'hdr');\n";
  // In the second case the refused profile undoes the shared transaction, and the six good rows
  // are then stored in one transaction each, hence 6 and not 1.
  const Case cases[] = {
      {"every row stored", "", 1},
      {"a profile the target refuses",
       "INSERT INTO QualityProfiles VALUES (3, 'nul' || char(0) || 'name', " + sqlText(allowedItems({"SDTV"})) +
           ", 1);\n",
       6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsqlite::SqliteFixture src;
    const std::string path = src.make("sonarr.db", testmig::sharedTables() + rows + c.extra);
    // Map entries are kept as names and paths, not target ids, so that runs on two targets can be
    // compared.
    struct Outcome {
      std::vector<std::string> maps, rows, log;
      std::string report;
      int64_t transactions = 0;
    };
    // Each call imports the same source into a target of its own. Ids need not agree between the
    // two, because PostgreSQL sequences do not roll back and an undone batch can leave gaps.
    auto importWith = [&](size_t batchSize) {
      Outcome o;
      testmig::Target target;
      // ASSERT cannot be used in a lambda that returns a value. An empty outcome fails the checks
      // below instead, with 0 transactions.
      if (!target.ok()) return o;
      testmig::LogCapture logs;
      auto m = target.migrator();
      m.setBatchSize(batchSize);
      auto reader = openReader(path);
      const auto maps = m.importSharedEntities(Context::background(), reader, "series", "sonarr");
      auto named = [&](const char* table, int64_t id) {
        return target.scalar("SELECT name FROM " + std::string(table) + " WHERE id = " + std::to_string(id));
      };
      if (maps.profiles)
        for (const auto& [from, to] : *maps.profiles) o.maps.push_back("profile " + std::to_string(from) + " " + named("quality_profiles", to));
      if (maps.folders)
        for (const auto& [from, to] : *maps.folders)
          o.maps.push_back("folder " + from + " " + target.scalar("SELECT path FROM root_folders WHERE id = " + std::to_string(to)));
      if (maps.tags)
        for (const auto& [from, to] : *maps.tags) o.maps.push_back("tag " + std::to_string(from) + " " + named("tags", to));
      std::sort(o.maps.begin(), o.maps.end());
      o.rows = testmig::targetRows(target);
      o.log = logs.lines();
      o.report = m.report().String();
      // xmin is the PostgreSQL system column with the id of the transaction that inserted a row
      // version, so its distinct values count the transactions that stored rows; one that was
      // rolled back leaves none. The cast is needed because DISTINCT has to sort here and the type
      // of xmin has no ordering.
      o.transactions = target.count(
          "SELECT count(DISTINCT xmin::text) FROM (SELECT xmin FROM quality_profiles UNION ALL SELECT xmin FROM "
          "root_folders UNION ALL SELECT xmin FROM tags) x");
      return o;
    };
    const Outcome batched = importWith(orvel::migrate::Migrator::kDefaultBatchSize);
    const Outcome single = importWith(1);
    EXPECT_EQ(batched.transactions, c.transactions);
    // A batch of one gives each stored row its own transaction, in both cases.
    EXPECT_EQ(single.transactions, 6);
    EXPECT_EQ(batched.maps, single.maps);
    EXPECT_EQ(batched.rows, single.rows);
    EXPECT_EQ(batched.log, single.log);
    EXPECT_EQ(batched.report, single.report);
    // Two runs that stored nothing would also agree with each other; the fixed number rules that
    // out.
    EXPECT_EQ(batched.maps.size(), 7u) << ::testing::PrintToString(batched.maps);
  }
}

}  // namespace
