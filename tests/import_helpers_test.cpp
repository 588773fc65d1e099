// The value helpers of the media importers as tables of cases, and the
// media lookup and tagging operations against a real target.
#include <gtest/gtest.h>

#include "db/dry_run.hpp"
#include "migrate/import_util.hpp"
#include "migrate/media_lookup.hpp"
#include "migrate_support.hpp"

namespace {

using orvel::Context;
using namespace orvel::migrate;

// The expected values show a test of the opening character, not a parse. White space, Unicode
// kinds included, is trimmed from both ends; a text that then opens with { or [ is kept and
// anything else becomes {}. So "  [1, 2" comes back as "[1, 2", still unclosed, while the valid
// JSON values 42 and true are replaced.
TEST(ImportHelpersTest, SafeJSON) {
  struct Case {
    std::string in, want;
  };
  // The case with a NUL inside is built with an explicit length of 3, because a std::string made
  // from the bare literal would end at the NUL and test "{" instead.
  const Case cases[] = {
      {"", "{}"},
      {"null", "{}"},
      {" null ", "{}"},
      {"NULL", "{}"},
      {"42", "{}"},
      {"\"text\"", "{}"},
      {"plain words", "{}"},
      {"true", "{}"},
      {"{\"a\": 1}", "{\"a\": 1}"},
      {"[1, 2]", "[1, 2]"},
      {" \t\n\v\f\r{\"a\": 1}\r\n ", "{\"a\": 1}"},
      {"\xC2\x85\xC2\xA0\xE1\x9A\x80[]\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80",
       "[]"},
      {"\xE2\x80\x85\xE2\x80\x89{}", "{}"},
      {"  [1, 2", "[1, 2"},
      {"{not json", "{not json"},
      {"\xE2\x80\x8B[]", "{}"},  // a zero-width space is not white space
      {"\xEF\xBB\xBF{}", "{}"},  // nor is a byte order mark
      {"\xFF{}", "{}"},          // invalid UTF-8 is not trimmed
      {"{}\xFF", "{}\xFF"},
      {"[] \xC2", "[] \xC2"},  // a lone lead byte stays
      {std::string("{\0}", 3), std::string("{\0}", 3)},
  };
  // PrintToString escapes control and non-ASCII bytes, so a failing case can be told apart from
  // its neighbours in the output.
  for (const auto& c : cases) EXPECT_EQ(safeJSON(c.in), c.want) << ::testing::PrintToString(c.in);
}

// Trailing slashes are dropped before the last component is taken, so "/tv/Show//" gives "Show". A
// backslash separates only when the path opens with a drive letter and colon or with two
// backslashes: "1:\x" has no letter and "/a\b" is a Unix path, so their backslashes remain part of
// the name. "Z:\" loses its separator and leaves "Z:".
TEST(ImportHelpersTest, BaseName) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},
      {"/", "/"},
      {"///", "/"},
      {"a", "a"},
      {"/tv/Show/S01E01.mkv", "S01E01.mkv"},
      {"/tv/Show/", "Show"},
      {"/tv/Show//", "Show"},
      {"relative/file.mkv", "file.mkv"},
      // Windows hosts' paths: drive letters and UNC shares.
      {"C:\\tv\\file.mkv", "file.mkv"},
      {"z:\\Music\\Band/01.flac", "01.flac"},
      {"Z:\\Music\\", "Music"},
      {"Z:\\", "Z:"},
      {"\\\\nas\\video\\Film (2001)\\film.mkv", "film.mkv"},
      {"1:\\x", "1:\\x"},
      {"/a\\b", "a\\b"},
      {".", "."},
      {"/tv/..", ".."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(baseName(in), want) << in;
}

// The two fields prefer opposite inputs. The path is the full path and falls back to the relative
// one; the name is the relative path, directories included, and falls back to the base name of the
// full path. With both empty the path stays empty but the name is ".", which is what baseName
// gives for an empty text.
TEST(ImportHelpersTest, FileTargetPathAndName) {
  struct Case {
    std::string rel, path, wantPath, wantName;
  };
  const Case cases[] = {
      {"Season 1/S01E01.mkv", "/tv/Show/Season 1/S01E01.mkv", "/tv/Show/Season 1/S01E01.mkv", "Season 1/S01E01.mkv"},
      {"", "/tv/Show/Season 1/S01E02.mkv", "/tv/Show/Season 1/S01E02.mkv", "S01E02.mkv"},
      {"Season 1/S01E03.mkv", "", "Season 1/S01E03.mkv", "Season 1/S01E03.mkv"},
      {"", "", "", "."},
      {"", "/tv/Show/", "/tv/Show/", "Show"},
  };
  for (const auto& c : cases) {
    FileTarget t = fileTarget(c.rel, c.path);
    EXPECT_EQ(t.path, c.wantPath) << c.rel << " | " << c.path;
    EXPECT_EQ(t.fileName, c.wantName) << c.rel << " | " << c.path;
  }
}

TEST(ImportHelpersTest, MapsAndOptionalIntegers) {
  // Key 0 is mapped on purpose: without that entry, the lookup of 0 below would come back empty as
  // an ordinary miss and would not show that 0 is refused before the map is consulted.
  const ProfileMap profiles = IdMap{{0, 50}, {1, 51}, {7, 57}};
  EXPECT_EQ(mapProfileID(profiles, 1), 51);
  EXPECT_EQ(mapProfileID(profiles, 7), 57);
  EXPECT_EQ(mapProfileID(profiles, 0), std::nullopt);  // 0 means "none" even when mapped
  EXPECT_EQ(mapProfileID(profiles, 2), std::nullopt);
  EXPECT_EQ(mapProfileID(std::nullopt, 1), std::nullopt);
  EXPECT_EQ(mapProfileID(IdMap{}, 1), std::nullopt);

  // The empty path is mapped to 9 for the same reason, so that an empty answer for "" can only
  // come from the rule and not from a missing entry. Other paths are matched exactly: a trailing
  // slash or a change of case is a miss.
  const FolderMap folders = PathMap{{"/tv", 3}, {"", 9}};
  EXPECT_EQ(mapFolderID(folders, "/tv"), 3);
  EXPECT_EQ(mapFolderID(folders, "/tv/"), std::nullopt);
  EXPECT_EQ(mapFolderID(folders, "/TV"), std::nullopt);
  EXPECT_EQ(mapFolderID(folders, ""), std::nullopt);
  EXPECT_EQ(mapFolderID(std::nullopt, "/tv"), std::nullopt);

  // Only 0 turns into "no value". Negative numbers pass through unchanged, down to the smallest
  // 64-bit one.
  EXPECT_EQ(zeroIfNil(0), std::nullopt);
  EXPECT_EQ(zeroIfNil(2024), 2024);
  EXPECT_EQ(zeroIfNil(-1), -1);
  EXPECT_EQ(zeroIfNil(INT64_MIN), INT64_MIN);
}

// These texts are compared byte by byte, so spacing counts: the external ID has a space after its
// colon, while the array has none after its commas.
TEST(ImportHelpersTest, JSONTextsTheImportWrites) {
  EXPECT_EQ(numericExternalID("tvdb", 81189), "{\"tvdb\": 81189}");
  EXPECT_EQ(numericExternalID("tmdb", -5), "{\"tmdb\": -5}");
  EXPECT_EQ(jsonString("").value(), "\"\"");
  EXPECT_EQ(jsonString("a\"b\\c\n\x01").value(), "\"a\\\"b\\\\c\\n\\u0001\"");
  EXPECT_EQ(jsonString("\xC3\xBC").value(), "\"\xC3\xBC\"");
  EXPECT_EQ(jsonStringArray({}).value(), "[]");
  EXPECT_EQ(jsonStringArray({"HDTV-720p", "x\"y"}).value(), "[\"HDTV-720p\",\"x\\\"y\"]");
  // Invalid UTF-8 is refused, never altered.
  EXPECT_FALSE(jsonString("bad \xFF").has_value());
  // One unreadable element refuses the whole array; the valid "ok" before it is not returned by
  // itself.
  EXPECT_FALSE(jsonStringArray({"ok", "\xC3"}).has_value());
}

// Elements must be written as plain integers that fit in 64 signed bits. 1.0 and 1e2 are refused
// although their values are whole, and a number in quotes is refused too. A bare null counts as an
// empty list, but a null inside a list is an error.
TEST(ImportHelpersTest, DecodeTagList) {
  struct Case {
    std::string in;
    bool ok;
    std::vector<int64_t> want;
  };
  // The range cases sit on both limits and one step past each. 18446744073709551616 is 2 to the
  // 64th, which would wrap around to 0 in unchecked 64-bit arithmetic and pass for a valid tag.
  const Case cases[] = {
      {"[]", true, {}},
      {"[ ]", true, {}},
      {"null", true, {}},
      {" [1, 3] ", true, {1, 3}},
      {"[2,2]", true, {2, 2}},
      {"[-1, 0]", true, {-1, 0}},
      {"[9223372036854775807, -9223372036854775808]", true, {INT64_MAX, INT64_MIN}},
      {"[9223372036854775808]", false, {}},
      {"[-9223372036854775809]", false, {}},
      {"[18446744073709551616]", false, {}},
      {"[1.0]", false, {}},
      {"[1e2]", false, {}},
      {"[\"1\"]", false, {}},
      {"[null]", false, {}},
      {"[true]", false, {}},
      {"[[1]]", false, {}},
      {"[{}]", false, {}},
      {"{}", false, {}},
      {"{\"a\": 1}", false, {}},
      {"1", false, {}},
      {"\"[1]\"", false, {}},
      {"", false, {}},
      {"[1,]", false, {}},
      {"[1] [2]", false, {}},
      {"[01]", false, {}},
      {"[1", false, {}},
  };
  for (const auto& c : cases) {
    auto got = decodeTagList(c.in);
    EXPECT_EQ(got.has_value(), c.ok) << c.in;
    // The list is read only when decoding succeeded, because dereferencing a failed result is
    // undefined. A case that should have failed has already been reported by the check above.
    if (got && c.ok) {
      EXPECT_EQ(*got, c.want) << c.in;
    }
    if (!got) {
      EXPECT_TRUE(got.error().message.starts_with("decode tag list: ")) << got.error().message;
    }
  }
  // Deep nesting is refused at once, without recursion.
  EXPECT_FALSE(decodeTagList(std::string(100000, '[') + std::string(100000, ']')).has_value());
  EXPECT_FALSE(decodeTagList(std::string(100000, '[')).has_value());
  // The same depth is built from objects, each opening as the value of the last, so the refusal is
  // shown for both kinds of nesting. None of them is closed.
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(decodeTagList(objects).has_value());
  EXPECT_FALSE(decodeTagList("\xEF\xBB\xBF[1]").has_value()) << "a byte-order mark is not JSON";
}

class ImportMediaLookupTest : public ::testing::Test {
 protected:
  // A skip or a fatal failure here keeps gtest from running the test body, so the tests may use
  // target_ without checking it. gtest builds a new fixture object for each test, and with it a
  // new Target.
  void SetUp() override {
    if (testpg::serverURL().empty()) GTEST_SKIP() << "no test PostgreSQL (run through scripts/with-pg.sh)";
    target_ = std::make_unique<testmig::Target>();
    ASSERT_TRUE(target_->ok());
  }
  // The arguments are pasted into the SQL unescaped, so neither may contain a single quote. The
  // new row's id comes back through RETURNING, read as the one number that count yields.
  int64_t insertMedia(const std::string& type, const std::string& extIDs, bool deleted = false) {
    return target_->count("INSERT INTO media (media_type, title, sort_title, external_ids, deleted_at) VALUES ('" + type +
                          "', 't', 't', '" + extIDs + "', " + (deleted ? "now()" : "NULL") + ") RETURNING id");
  }
  std::unique_ptr<testmig::Target> target_;
};

TEST_F(ImportMediaLookupTest, FindMediaByExternalID) {
  const int64_t series = insertMedia("series", R"({"tvdb": 100, "imdb": "tt1"})");
  // This row and the two after it would match by key or number; what rules them out is, in turn,
  // the deletion mark, the media type and the JSON type of the value.
  insertMedia("series", R"({"tvdb": 200})", true);
  insertMedia("movie", R"({"tvdb": 300})");
  insertMedia("album", R"({"musicbrainz": "400"})");
  const int64_t album = insertMedia("album", R"({"musicbrainz": "abc"})");
  insertMedia("other", R"({"isbn": 500})");

  testmig::LogCapture logs;
  auto m = target_->migrator();
  struct Case {
    std::string ext, type;
    std::pair<int64_t, bool> want;
  };
  const Case cases[] = {
      {R"({"tvdb": 100})", "series", {series, true}},  // more keys in the row
      {R"({"tvdb": 100, "imdb": "tt1"})", "series", {series, true}},
      {R"({"tvdb": 100})", "movie", {0, false}},  // another media type
      {R"({"tvdb": 200})", "series", {0, false}},  // soft-deleted
      {R"({"tvdb": 300})", "series", {0, false}},
      {R"({"musicbrainz": 400})", "album", {0, false}},  // number searched, string stored
      {R"({"musicbrainz": "abc"})", "album", {album, true}},
      {R"({"isbn": "500"})", "other", {0, false}},  // string searched, number stored
      {"not json", "series", {0, false}},
      {R"({"tvdb": 100})", "no such type", {0, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(m.findMediaByExternalID(Context::background(), c.ext, c.type), c.want) << c.ext;
  // A miss, an unknown media type and even a text that is not JSON are quiet answers of {0,
  // false}; none of them logs a line.
  EXPECT_TRUE(logs.lines().empty());
}

// Many keys looked up at once find, key by key, what each finds alone:
// numbers equal as numbers, a scalar finds no value of another JSON type or
// nesting, of two rows under one key the first stored, and keys of other
// forms or several names are answered as well.
TEST_F(ImportMediaLookupTest, ManyKeysFindWhatEachFindsAlone) {
  const int64_t first = insertMedia("movie", R"({"tmdb": 10})");
  // 10.0 and 10 are equal as JSON numbers in PostgreSQL, so this row shares its tmdb key with the
  // first one. A search by tmdb alone must give the first row, and adding the imdb name is what
  // singles out this one.
  const int64_t second = insertMedia("movie", R"({"tmdb": 10.0, "imdb": "tt2"})");
  const int64_t text = insertMedia("movie", R"({"tmdb": "20"})");
  const int64_t array = insertMedia("movie", R"({"tmdb": [30]})");
  insertMedia("movie", R"({"tmdb": {"a": 40}})");
  insertMedia("movie", R"([{"tmdb": 50}])");
  insertMedia("movie", R"({"x": {"tmdb": 60}})");
  // A stored JSON null is a value like others here: searching for null finds this row, not the
  // rows that lack the name.
  const int64_t null = insertMedia("movie", R"({"tmdb": null})");
  insertMedia("movie", R"({"tmdb": 70})", true);
  const int64_t imdb = insertMedia("movie", R"({"imdb": "tt9"})");
  insertMedia("series", R"({"tmdb": 80})");
  const int64_t exponent = insertMedia("movie", R"({"tmdb": 1e2})");
  // Fresh statistics let the planner choose from the real row counts instead of defaults.
  target_->exec("ANALYZE media_movie");

  // Each key here is one name with a scalar value. The first is repeated at the end, so a
  // duplicate within one call has to be answered too.
  const std::vector<std::string> simple = {
      R"({"tmdb": 10})",   R"({"tmdb": 10.00})", R"({"tmdb": 20})",    R"({"tmdb": "20"})", R"({"tmdb": 30})",
      R"({"tmdb": 40})",   R"({"tmdb": 50})",    R"({"tmdb": 60})",    R"({"tmdb": null})", R"({"tmdb": 70})",
      R"({"imdb": "tt9"})", R"({"tmdb": 80})",   R"({"tmdb": 100})",   R"({"tmdb": 999})",  R"({"tmdb": 10})"};
  // Keys left out of this map are expected to be missing. For example, 20 as a number is absent
  // because the row stores the text "20", and 70 because its row is deleted.
  const std::map<std::string, int64_t> want = {{R"({"tmdb": 10})", first},     {R"({"tmdb": 10.00})", first},
                                               {R"({"tmdb": "20"})", text},    {R"({"tmdb": null})", null},
                                               {R"({"imdb": "tt9"})", imdb},   {R"({"tmdb": 100})", exponent},
                                               {R"({"tmdb": [30]})", array},       {R"({"tmdb": 10, "imdb": "tt2"})", second}};
  std::vector<std::string> otherForms = simple;
  otherForms.push_back(R"({"tmdb": [30]})");
  otherForms.push_back(R"({"tmdb": 10, "imdb": "tt2"})");
  std::vector<std::string> notJSON = simple;
  notJSON.push_back("not json");

  testmig::LogCapture logs;
  auto m = target_->migrator();
  // The second and third sets extend the simple one, which shows that an unusual or unreadable key
  // does not change the answers for the ordinary keys beside it.
  const std::vector<std::string>* sets[] = {&simple, &otherForms, &notJSON};
  for (const std::vector<std::string>* keys : sets) {
    // Each set gets its own lookup, so no answer can be carried over from the set before.
    orvel::migrate::MediaLookup lookup(*target_->db().Pool, "movie");
    // A key the server cannot read is answered as not there, and said so.
    EXPECT_EQ(lookup.resolve(Context::background(), *keys), keys != &notJSON);
    for (const std::string& key : *keys) {
      const auto alone = m.findMediaByExternalID(Context::background(), key, "movie");
      EXPECT_EQ(lookup.find(Context::background(), key), alone) << key;
      auto it = want.find(key);
      // The single-key answer is also held against the written expectation; otherwise both ways
      // could be wrong alike and still agree. {"tmdb": 999} is not in the map and expects {0,
      // false}; {"tmdb": 100} expects the row stored as 1e2.
      EXPECT_EQ(alone, std::make_pair(it == want.end() ? int64_t{0} : it->second, it != want.end() && it->second != 0))
          << key;
    }
  }
  EXPECT_TRUE(logs.lines().empty());
}

// Inside a dry run's one transaction, a lookup's own transaction is a
// savepoint: the planner settings it made for itself are put back once it
// is done, for every statement after it, whichever way the keys went.
TEST_F(ImportMediaLookupTest, LookupsInADryRunLeaveThePlannerAsItWas) {
  // Ids 1 to 200 are stored, so the large key set below, 1 to 2000, has 200 hits and 1800 misses.
  for (int i = 1; i <= 200; ++i) insertMedia("movie", R"({"tmdb": )" + std::to_string(i) + "}");
  target_->exec("ANALYZE media_movie");
  const Context ctx = Context::background();
  auto run = orvel::db::DryRun::Begin(ctx, target_->db());
  ASSERT_TRUE(run) << run.error().message;
  orvel::db::ConnPool& pool = *target_->db().Pool;
  // A failed query or a missing row yields "no answer", which differs from "on" and so fails the
  // comparison instead of passing unnoticed.
  auto setting = [&](const char* name) {
    auto row = pool.queryRow(ctx, std::string("SELECT current_setting('") + name + "')");
    return row && *row ? std::string((*row)->text(0)) : std::string("no answer");
  };
  // Two keys against 200 rows go by the index, 2 000 by one join.
  std::vector<std::string> few = {R"({"tmdb": 1})", R"({"tmdb": 2})"}, many;
  for (int i = 1; i <= 2000; ++i) many.push_back(R"({"tmdb": )" + std::to_string(i) + "}");
  for (const auto* keys : {&few, &many}) {
    MediaLookup lookup(pool, "movie");
    ASSERT_TRUE(lookup.resolve(ctx, *keys));
    EXPECT_EQ(lookup.find(ctx, R"({"tmdb": 2})").second, true);
    // PostgreSQL has these three on by default. A SET LOCAL made under a savepoint outlives its
    // release and lasts until the outer transaction ends, so a lookup has to restore them itself.
    for (const char* name : {"enable_seqscan", "enable_nestloop", "enable_mergejoin"})
      EXPECT_EQ(setting(name), "on") << name << " after " << keys->size() << " keys";
  }
  // The settings are read before this point, because ending the transaction would discard
  // transaction-local settings and hide a leak.
  ASSERT_TRUE(run->End(ctx));
}

TEST_F(ImportMediaLookupTest, AddTagToMediaAndApplyArrTags) {
  const int64_t media = insertMedia("series", R"({"tvdb": 1})");
  const int64_t t1 = target_->count("INSERT INTO tags (name) VALUES ('one') RETURNING id");
  const int64_t t2 = target_->count("INSERT INTO tags (name) VALUES ('two') RETURNING id");
  const int64_t t3 = target_->count("INSERT INTO tags (name) VALUES ('three') RETURNING id");
  // Keys are the tag ids of the source, values the ids just created in the target.
  const TagMap tagMap = IdMap{{11, t1}, {12, t2}, {13, t3}};
  // string_agg over no rows is NULL, which COALESCE turns into an empty text. Sorting by name
  // makes the result independent of the order of attaching.
  auto tagsOf = [&] {
    return target_->scalar("SELECT COALESCE(string_agg(t.name, ',' ORDER BY t.name), '') FROM media_tags mt JOIN tags t ON "
                           "t.id = mt.tag_id WHERE mt.media_id = " + std::to_string(media) + " AND mt.media_type = 'series'");
  };

  testmig::LogCapture logs;
  auto m = target_->migrator();
  struct Case {
    std::string tags;
    bool absentMap;
    std::string want;
  };
  // In the longest list 99 has no mapping and is passed over, and the second 11 adds nothing,
  // which leaves "one,three". A list that fails to decode attaches nothing, not even its valid
  // elements, and a missing map attaches nothing either.
  const Case cases[] = {
      {"", false, ""},
      {"[]", false, ""},
      {"[ ]", false, ""},
      {"null", false, ""},
      {"[11.5]", false, ""},
      {"[\"11\"]", false, ""},
      {"[11, 1.5]", false, ""},  // one bad element spoils the list
      {"not json", false, ""},
      {"[11, 12]", true, ""},
      {"[11, 99, 13, 11]", false, "one,three"},
      {"[12]", false, "two"},
  };
  for (const auto& c : cases) {
    // Links from the case before would otherwise remain and be counted as this case's result.
    target_->exec("DELETE FROM media_tags");
    m.applyArrTags(Context::background(), "Series", c.tags, media, "series", c.absentMap ? TagMap() : tagMap);
    EXPECT_EQ(tagsOf(), c.want) << c.tags;
  }
  EXPECT_TRUE(logs.lines().empty()) << ::testing::PrintToString(logs.lines());

  // Attaching twice leaves one link and logs nothing.
  target_->exec("DELETE FROM media_tags");
  m.addTagToMedia(Context::background(), media, "series", t1);
  m.addTagToMedia(Context::background(), media, "series", t1);
  EXPECT_EQ(target_->count("SELECT count(*) FROM media_tags"), 1);
  EXPECT_TRUE(logs.lines().empty());

  // A failed attachment is logged with its three attributes, not counted.
  m.addTagToMedia(Context::background(), media, "series", 999999);
  auto lines = logs.lines();
  // This must be fatal, since lines[0] is read next. Only the start of the line is compared, as
  // the text after error= is left open.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("ERROR failed to add tag to media media_id=" + std::to_string(media) +
                                   " tag_id=999999 error="))
      << lines[0];
  EXPECT_EQ(m.report().Errors, 0);
}

}  // namespace
