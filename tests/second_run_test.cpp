// A second run over a target that holds the library already: a file batch
// sends only the files the target lacks, and a media group only the tags
// and relations it lacks, while the report, the log and the target come
// out as with the one-at-a-time engine, which sends every file and tag and
// lets the server find them. A file found there counts as one the server
// found; a file whose quality the server cannot read fails as before, found
// there or not.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "migrate_support.hpp"
#include "sqlite_fixture.hpp"

namespace {

using orvel::Context;
using orvel::migrate::ArrSources;

// Every row offered to the tables a second run could add to, counted
// before the server looks for a conflict.
const char* const kCountOffered = R"sql(
CREATE TABLE offered (tbl text NOT NULL);
CREATE FUNCTION count_offered() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO offered VALUES (TG_TABLE_NAME);
  RETURN NEW;
END $$;
CREATE TRIGGER count_offered BEFORE INSERT ON media_files FOR EACH ROW EXECUTE FUNCTION count_offered();
CREATE TRIGGER count_offered BEFORE INSERT ON media_tags FOR EACH ROW EXECUTE FUNCTION count_offered();
CREATE TRIGGER count_offered BEFORE INSERT ON media_relations FOR EACH ROW EXECUTE FUNCTION count_offered();
)sql";

const std::vector<std::string> kTables = {"media_files", "media_tags", "media_relations"};

struct SecondRun {
  std::string report;
  std::vector<std::string> log;  // without DEBUG lines
  std::map<std::string, int64_t> offered, added;
  // What the target holds in the end, without ids and times.
  std::vector<std::string> files, media;
};

SecondRun importTwice(size_t batch, const ArrSources& first, const ArrSources& second) {
  SecondRun o;
  testmig::Target t;
  if (!t.ok()) return o;
  {
    auto m = t.migrator(first);
    m.setBatchSize(batch);
    m.Run(Context::background());
  }
  t.exec(kCountOffered);
  std::map<std::string, int64_t> before;
  for (const std::string& table : kTables) before[table] = t.count("SELECT count(*) FROM " + table);
  testmig::LogCapture log(orvel::log::Level::Debug);
  auto m = t.migrator(second);
  m.setBatchSize(batch);
  o.report = m.Run(Context::background()).String();
  m.logLeftOut();
  for (std::string& line : log.lines())
    if (!line.starts_with("DEBUG ")) o.log.push_back(std::move(line));
  for (const std::string& table : kTables) {
    o.offered[table] = t.count("SELECT count(*) FROM offered WHERE tbl = '" + table + "'");
    o.added[table] = t.count("SELECT count(*) FROM " + table) - before[table];
  }
  for (const auto& r : t.query("SELECT concat_ws('|', m.title, f.path, f.file_name, f.file_size, f.quality)"
                               " FROM media_files f JOIN media m ON m.id = f.media_id AND m.media_type = f.media_type"
                               " ORDER BY 1"))
    o.files.push_back(r.at(0).value_or("<NULL>"));
  for (const auto& r : t.query("SELECT concat_ws('|', media_type, title, status, external_ids,"
                               " (SELECT string_agg(g.name, ',' ORDER BY g.name) FROM media_tags x JOIN tags g"
                               "  ON g.id = x.tag_id WHERE x.media_id = m.id AND x.media_type = m.media_type))"
                               " FROM media m ORDER BY 1"))
    o.media.push_back(r.at(0).value_or("<NULL>"));
  return o;
}

TEST(SecondRun, SendsOnlyWhatTheTargetLacksAndCountsTheRestAsFound) {
  REQUIRE_PG();
  testsqlite::SqliteFixture files;
  const auto first = testmig::generateLibrary(files.path("first"), "real");
  ASSERT_TRUE(first) << first.error();
  // The same library again, one of whose stored episode files now has a
  // quality the server cannot read.
  const auto second = testmig::generateLibrary(files.path("second"), "real");
  ASSERT_TRUE(second) << second.error();
  files.exec(second->Sonarr,
             "UPDATE EpisodeFiles SET Quality = '{\"quality\": \"\\u0000\"}' WHERE Id ="
             " (SELECT Id FROM EpisodeFiles ORDER BY Id LIMIT 1 OFFSET 40)");

  const SecondRun single = importTwice(1, *first, *second);
  ASSERT_FALSE(single.files.empty());
  // The one-at-a-time engine offers every file again.
  EXPECT_GT(single.offered.at("media_files"), single.added.at("media_files") + 1000);
  EXPECT_GT(single.offered.at("media_tags"), single.added.at("media_tags"));
  EXPECT_EQ(testmig::countedErrorLines(single.log), 1);

  constexpr size_t kBatch = orvel::migrate::Migrator::kDefaultBatchSize;
  const SecondRun batched = importTwice(kBatch, *first, *second);
  EXPECT_EQ(batched.report, single.report);
  EXPECT_EQ(batched.log, single.log);
  EXPECT_TRUE(batched.files == single.files) << "the files differ";
  EXPECT_TRUE(batched.media == single.media) << "the media or their tags differ";
  for (const std::string& table : kTables) EXPECT_EQ(batched.added.at(table), single.added.at(table)) << table;
  // Only the batch with the unreadable quality goes whole, and again one
  // file at a time; every other file the target holds stays here.
  EXPECT_LE(batched.offered.at("media_files"), batched.added.at("media_files") + 2 * kBatch);
  EXPECT_EQ(batched.offered.at("media_tags"), batched.added.at("media_tags"));
  EXPECT_EQ(batched.offered.at("media_relations"), batched.added.at("media_relations"));
}

// A second run over a target that lacks some of the files of parents it
// holds: each batch sends only those, the others found there, and a file
// that the source holds twice, the second time a few batches later, is
// stored once and then found, whatever the batch size.
TEST(SecondRun, StoresTheFilesTheTargetLacksAmongThoseItHolds) {
  REQUIRE_PG();
  testsqlite::SqliteFixture files;
  const auto first = testmig::generateLibrary(files.path("first"), "real");
  ASSERT_TRUE(first) << first.error();
  const auto second = testmig::generateLibrary(files.path("second"), "real");
  ASSERT_TRUE(second) << second.error();
  // The first run stores two files of three.
  files.exec(first->Sonarr, "DELETE FROM EpisodeFiles WHERE Id % 3 = 0");
  files.exec(first->Lidarr, "DELETE FROM TrackFiles WHERE Id % 3 = 1");
  // The second reads a few files twice: some the target lacks, some it holds.
  constexpr int64_t kRepeated = 8;
  files.exec(second->Sonarr,
             "CREATE TEMP TABLE again AS SELECT * FROM EpisodeFiles WHERE Id IN (3, 4, 6, 7, 30, 31, 60, 61);"
             " UPDATE again SET Id = Id + (SELECT max(Id) FROM EpisodeFiles);"
             " INSERT INTO EpisodeFiles SELECT * FROM again");

  const SecondRun single = importTwice(1, *first, *second);
  ASSERT_FALSE(single.files.empty());
  ASSERT_GT(single.added.at("media_files"), 100);
  for (size_t batch : {size_t{7}, orvel::migrate::Migrator::kDefaultBatchSize}) {
    SCOPED_TRACE("batch " + std::to_string(batch));
    const SecondRun batched = importTwice(batch, *first, *second);
    EXPECT_EQ(batched.report, single.report);
    EXPECT_EQ(batched.log, single.log);
    EXPECT_TRUE(batched.files == single.files) << "the files differ";
    EXPECT_TRUE(batched.media == single.media) << "the media or their tags differ";
    for (const std::string& table : kTables) EXPECT_EQ(batched.added.at(table), single.added.at(table)) << table;
    // The files held are not sent; a file read twice may be sent twice.
    EXPECT_LE(batched.offered.at("media_files"), batched.added.at("media_files") + kRepeated);
  }
}

}  // namespace
