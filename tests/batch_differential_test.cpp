// The batched engine against the one-at-a-time engine (a batch of one): the
// same generated library, with failures planted in it, imported into fresh
// targets gives the same rows (ids aside), the same report and the same log
// lines, in the same order, whatever the batch size: file batches and media
// groups with a failure in them go again one at a time. In the middle of the
// episode files every backend of the target is terminated, as a server
// restart does, at the same point for every batch size: the connections it
// closed are replaced and nothing is lost or counted twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "migrate_support.hpp"
#include "sqlite_fixture.hpp"
#include "util/log.hpp"

namespace {

using orvel::Context;
using orvel::migrate::ArrSources;

struct Outcome {
  std::string report;
  std::vector<std::string> log;
  std::vector<std::string> rows;
  int64_t filesCounted = -1;
  int64_t filesStored = -2;
  int64_t backendsTerminated = 0;
  // Media groups rolled back and stored again one statement at a time.
  int64_t mediaGroupsReplayed = -1;
  // Series stored under the ids 3 and 5.
  int64_t seriesAroundID4 = -1;
};

// The episode file before which the target's backends are terminated.
constexpr size_t kRestartBeforeFile = 290;

// targetSQL runs on the fresh target before the import; the sources are
// read in chunks of chunkRows.
Outcome importWith(size_t batchSize, const ArrSources& sources, const std::string& targetSQL = "",
                   size_t chunkRows = orvel::source::ArrReader::kChunkRows) {
  Outcome o;
  testmig::Target t;
  if (!t.ok()) return o;
  if (!targetSQL.empty()) t.exec(targetSQL);
  auto m = t.migrator(sources);
  m.setBatchSize(batchSize);
  m.setReadChunkRows(chunkRows);
  // Returns once each backend is gone for good, its socket closed.
  m.setBeforeFile("episode files", kRestartBeforeFile, [&] {
    o.backendsTerminated = t.count(
        "SELECT count(*) FILTER (WHERE pg_terminate_backend(pid, 30000)) FROM pg_stat_activity"
        " WHERE datname = current_database() AND pid <> pg_backend_pid() AND backend_type = 'client backend'");
  });
  testmig::LogCapture log(orvel::log::Level::Debug);
  const orvel::migrate::Report& report = m.Run(Context::background());
  o.report = report.String();
  o.filesCounted = report.Files.Imported;
  o.filesStored = t.count("SELECT count(*) FROM media_files");
  m.logLeftOut();
  // The accounting of rows left out is part of the outcome: a group that
  // goes again one statement at a time counts each row once.
  m.logLeftOut();
  o.log.clear();
  o.mediaGroupsReplayed = 0;
  for (std::string& line : log.lines()) {
    if (line.starts_with("DEBUG media batch not stored")) ++o.mediaGroupsReplayed;
    if (!line.starts_with("DEBUG ")) o.log.push_back(std::move(line));
  }
  o.rows = testmig::targetRows(t);
  o.seriesAroundID4 = t.count("SELECT count(*) FROM media WHERE media_type = 'series' AND id IN (3, 5)");
  return o;
}

int64_t linesStarting(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
}

// Failures planted in a generated fixed-layout library, each in rows that
// reach the target: files with qualities the target refuses (JSON with
// \u0000, alone and side by side), paths with a NUL byte, files that repeat the parent and path of
// the file before them; a series, a movie and an album that repeat an
// earlier one's external id a few rows on, a book that repeats the first
// one's foreign id and two books side by side without one; a series and a
// book with images the target refuses, a movie title with a NUL byte; blocklist entries
// with a quality it refuses, a NUL byte, and every optional text empty.
void plantFailures(testsqlite::SqliteFixture& f, const std::string& dir) {
  f.exec(dir + "/sonarr.db",
         "CREATE TEMP TABLE pick AS SELECT Id, row_number() OVER (ORDER BY Id) AS n FROM EpisodeFiles"
         " WHERE SeriesId IN (SELECT Id FROM Series WHERE TvdbId <> 0 AND Title <> '');"
         "UPDATE EpisodeFiles SET Quality = '{\"quality\": \"\\u0000\"}' WHERE Id IN (SELECT Id FROM pick WHERE n IN (5, 300, 301, 302));"
         "UPDATE EpisodeFiles SET Path = Path || char(0) || 'x' WHERE Id IN (SELECT Id FROM pick WHERE n = 77);"
         "UPDATE EpisodeFiles SET (SeriesId, Path) = (SELECT e.SeriesId, e.Path FROM EpisodeFiles e"
         "  WHERE e.Id = (SELECT max(p.Id) FROM pick p WHERE p.Id < EpisodeFiles.Id))"
         " WHERE Id IN (SELECT Id FROM pick WHERE n IN (10, 400, 999));"
         "UPDATE Series SET TvdbId = (SELECT TvdbId FROM Series WHERE TvdbId <> 0 ORDER BY Id LIMIT 1)"
         " WHERE Id = (SELECT Id FROM Series WHERE TvdbId <> 0 ORDER BY Id LIMIT 1 OFFSET 3);"
         "UPDATE Series SET Images = '{\"bad\": \"\\u0000\"}' WHERE Id = (SELECT Id FROM Series WHERE TvdbId <> 0 ORDER BY Id DESC LIMIT 1);"
         "UPDATE Blocklist SET Quality = '{\"q\": \"\\u0000\"}' WHERE Id IN (SELECT Id FROM Blocklist ORDER BY Id LIMIT 2 OFFSET 3);"
         "UPDATE Blocklist SET SourceTitle = 'x' || char(0) WHERE Id = (SELECT Id FROM Blocklist ORDER BY Id LIMIT 1 OFFSET 9);"
         "UPDATE Blocklist SET SourceTitle = '', TorrentHash = '', Message = '', Size = 0"
         " WHERE Id = (SELECT Id FROM Blocklist ORDER BY Id LIMIT 1 OFFSET 11);");
  f.exec(dir + "/radarr.db",
         "UPDATE MovieFiles SET Quality = '[\"\\u0000\"]' WHERE Id IN"
         " (SELECT Id FROM MovieFiles WHERE MovieId IN (SELECT Id FROM Movies) ORDER BY Id LIMIT 2 OFFSET 20);"
         "UPDATE Movies SET TmdbId = (SELECT TmdbId FROM Movies WHERE TmdbId <> 0 ORDER BY Id LIMIT 1)"
         " WHERE Id = (SELECT Id FROM Movies WHERE TmdbId <> 0 ORDER BY Id LIMIT 1 OFFSET 5);"
         "UPDATE Movies SET Title = Title || char(0) WHERE Id = (SELECT Id FROM Movies WHERE TmdbId <> 0 ORDER BY Id LIMIT 1 OFFSET 30);");
  f.exec(dir + "/lidarr.db",
         "UPDATE TrackFiles SET Path = char(0) || Path WHERE Id IN"
         " (SELECT Id FROM TrackFiles WHERE AlbumId IN (SELECT Id FROM Albums) ORDER BY Id LIMIT 1 OFFSET 600);"
         "UPDATE Albums SET ForeignAlbumId = (SELECT ForeignAlbumId FROM Albums ORDER BY Id LIMIT 1)"
         " WHERE Id = (SELECT Id FROM Albums ORDER BY Id LIMIT 1 OFFSET 2);");
  f.exec(dir + "/readarr.db",
         "UPDATE BookFiles SET Quality = '{\"q\": \"\\u0000\"}' WHERE Id IN"
         " (SELECT Id FROM BookFiles WHERE BookId IN (SELECT Id FROM Books) ORDER BY Id LIMIT 1 OFFSET 3);"
         "UPDATE Books SET Images = '[\"\\u0000\"]' WHERE Id = (SELECT Id FROM Books WHERE Title <> '' ORDER BY Id DESC LIMIT 1);"
         "UPDATE Books SET ForeignBookId = '' WHERE Id IN (SELECT Id FROM Books WHERE Title <> '' ORDER BY Id LIMIT 2 OFFSET 1);"
         "UPDATE Books SET ForeignBookId = (SELECT ForeignBookId FROM Books WHERE Title <> '' ORDER BY Id LIMIT 1)"
         " WHERE Id = (SELECT Id FROM Books WHERE Title <> '' AND Id NOT IN (SELECT BookId FROM BookFiles WHERE Quality = '{\"q\": \"\\u0000\"}')"
         "  ORDER BY Id LIMIT 1 OFFSET 4);");
}

struct Case {
  const char* layout;
  bool planted;
  // The media passes with a row that fails: each fails at most one group.
  int64_t mediaPassesFailing;
};

class BatchDifferential : public ::testing::TestWithParam<Case> {};

TEST_P(BatchDifferential, BatchedEngineStoresLogsAndCountsAsOneAtATime) {
  REQUIRE_PG();
  const Case c = GetParam();
  testsqlite::SqliteFixture files;
  const std::string dir = files.path("src");
  const auto generated = testmig::generateLibrary(dir, c.layout);
  ASSERT_TRUE(generated) << generated.error();
  const ArrSources& sources = *generated;
  if (c.planted) plantFailures(files, dir);

  const Outcome single = importWith(1, sources);
  ASSERT_FALSE(single.rows.empty());
  EXPECT_GE(single.backendsTerminated, 1) << "the import had no connection open at the restart";
  EXPECT_EQ(single.filesCounted, single.filesStored);
  EXPECT_GT(linesStarting(single.rows, "media_files "), 1000) << "the library holds too few files to batch";
  if (c.planted) {
    // The planted failures reach the log, each file alone.
    EXPECT_EQ(linesStarting(single.log, "ERROR failed to import episode file path="), 5);
    EXPECT_EQ(linesStarting(single.log, "ERROR failed to import movie file path="), 2);
    EXPECT_EQ(linesStarting(single.log, "ERROR failed to import track file path="), 1);
    EXPECT_EQ(linesStarting(single.log, "ERROR failed to import book file path="), 1);
    EXPECT_EQ(linesStarting(single.log, "ERROR failed to import series title="), 1);
    EXPECT_EQ(linesStarting(single.log, "ERROR failed to import movie title="), 1);
    EXPECT_EQ(linesStarting(single.log, "ERROR failed to import book title="), 1);
    EXPECT_EQ(linesStarting(single.log, "ERROR failed to import blocklist entry title="), 3);
  }
  EXPECT_EQ(single.mediaGroupsReplayed, 0);
  // A batch or group may take rows of two chunks of the source.
  struct Run {
    size_t batch;
    size_t chunkRows;
  };
  constexpr size_t kChunk = orvel::source::ArrReader::kChunkRows;
  for (const Run run : {Run{2, kChunk}, Run{7, kChunk}, Run{orvel::migrate::Migrator::kDefaultBatchSize, kChunk},
                        Run{100000, kChunk}, Run{7, 3}, Run{orvel::migrate::Migrator::kDefaultBatchSize, 101}}) {
    const size_t batch = run.batch;
    SCOPED_TRACE("batch of " + std::to_string(batch) + ", chunks of " + std::to_string(run.chunkRows));
    const Outcome batched = importWith(batch, sources, "", run.chunkRows);
    // A group goes again only for a row that fails (a group of one is
    // stored one statement at a time from the start).
    EXPECT_LE(batched.mediaGroupsReplayed, c.mediaPassesFailing);
    EXPECT_GE(batched.backendsTerminated, 1) << "the import had no connection open at the restart";
    EXPECT_EQ(batched.filesCounted, batched.filesStored);
    EXPECT_EQ(batched.report, single.report);
    EXPECT_EQ(batched.log, single.log);
    EXPECT_EQ(batched.rows.size(), single.rows.size());
    EXPECT_TRUE(batched.rows == single.rows) << "the targets differ";
    for (size_t i = 0; i < std::min(batched.rows.size(), single.rows.size()); ++i) {
      if (batched.rows[i] != single.rows[i]) {
        ADD_FAILURE() << "first difference:\n  batched: " << batched.rows[i] << "\n  single:  " << single.rows[i];
        break;
      }
    }
  }
}

// What the target itself refuses inside a group: a media row that already
// holds an id the first series pass draws (that series' insert finds its
// row taken), a tag refused for one movie and a relation refused for one
// album. A refused tag is logged, a refused relation is not; either fails
// the group's transaction, and the group goes again one statement at a
// time. The ids logged with a refused tag are those of rows the batched
// engine stored after a group went again, so they are left out.
const char* const kTargetRefusals = R"sql(
INSERT INTO media (id, media_type, title, sort_title, external_ids)
  VALUES (4, 'series', 'Planted', 'Planted', '{"planted": 4}');
CREATE FUNCTION refuse_planted_tag() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF EXISTS (SELECT 1 FROM media WHERE id = NEW.media_id AND media_type = NEW.media_type
             AND title = 'Refused Tag') THEN
    RAISE EXCEPTION 'tag refused';
  END IF;
  RETURN NEW;
END $$;
CREATE TRIGGER refuse_planted_tag BEFORE INSERT ON media_tags FOR EACH ROW EXECUTE FUNCTION refuse_planted_tag();
CREATE FUNCTION refuse_planted_relation() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF EXISTS (SELECT 1 FROM media WHERE id = NEW.child_id AND title = 'Refused Relation') THEN
    RAISE EXCEPTION 'relation refused';
  END IF;
  RETURN NEW;
END $$;
CREATE TRIGGER refuse_planted_relation BEFORE INSERT ON media_relations FOR EACH ROW
  EXECUTE FUNCTION refuse_planted_relation();
)sql";

int64_t rowsWith(const std::vector<std::string>& rows, const std::string& prefix, const std::string& text) {
  return std::count_if(rows.begin(), rows.end(), [&](const std::string& r) {
    return r.starts_with(prefix) && r.find(text) != std::string::npos;
  });
}

std::vector<std::string> withoutMediaIDs(std::vector<std::string> lines) {
  static const std::regex id("media_id=[0-9]+");
  for (std::string& l : lines) l = std::regex_replace(l, id, "media_id=<id>");
  return lines;
}

TEST(BatchDifferentialTarget, RowsTheTargetRefusesInsideAGroupFailAsOneAtATime) {
  REQUIRE_PG();
  testsqlite::SqliteFixture files;
  const std::string dir = files.path("src");
  const auto generated = testmig::generateLibrary(dir, "fixed");
  ASSERT_TRUE(generated) << generated.error();
  const ArrSources& sources = *generated;
  files.exec(dir + "/radarr.db",
             "UPDATE Movies SET Title = 'Refused Tag', Tags = (SELECT '[' || min(Id) || ']' FROM Tags)"
             " WHERE Id = (SELECT Id FROM Movies WHERE TmdbId <> 0 ORDER BY Id LIMIT 1 OFFSET 10);");
  files.exec(dir + "/lidarr.db",
             "UPDATE Albums SET Title = 'Refused Relation' WHERE Id ="
             " (SELECT Id FROM Albums WHERE ArtistId IN (SELECT Id FROM Artists) ORDER BY Id LIMIT 1 OFFSET 10);");

  const Outcome single = importWith(1, sources, kTargetRefusals);
  ASSERT_FALSE(single.rows.empty());
  EXPECT_EQ(single.seriesAroundID4, 2) << "no series insert drew the planted row's id";
  EXPECT_GE(linesStarting(single.log, "ERROR failed to add tag to media media_id="), 1);
  // The album is stored without its relation.
  EXPECT_EQ(rowsWith(single.rows, "media ", "\"title\": \"Refused Relation\""), 1);
  EXPECT_EQ(rowsWith(single.rows, "media_relations ", "Refused Relation"), 0);
  for (size_t batch : {size_t{2}, size_t{7}, orvel::migrate::Migrator::kDefaultBatchSize, size_t{100000}}) {
    SCOPED_TRACE("batch of " + std::to_string(batch));
    const Outcome batched = importWith(batch, sources, kTargetRefusals);
    // The series pass fails no group: its ids are drawn as one statement
    // per row draws them, and the same series meets the planted row.
    EXPECT_EQ(batched.seriesAroundID4, 2);
    EXPECT_LE(batched.mediaGroupsReplayed, 2);
    EXPECT_GE(batched.mediaGroupsReplayed, 1);
    EXPECT_EQ(batched.report, single.report);
    EXPECT_EQ(withoutMediaIDs(batched.log), withoutMediaIDs(single.log));
    EXPECT_TRUE(batched.rows == single.rows) << "the targets differ";
    for (size_t i = 0; i < std::min(batched.rows.size(), single.rows.size()); ++i) {
      if (batched.rows[i] != single.rows[i]) {
        ADD_FAILURE() << "first difference:\n  batched: " << batched.rows[i] << "\n  single:  " << single.rows[i];
        break;
      }
    }
  }
}

// Files go in batches of fileBatchSize(), one transaction each, and a batch
// with a file the target refuses goes again in halves: only the part of at
// most kOneByOneAtMost files around it goes one file at a time.
TEST(FileBatches, LargeBatchesAndABadFileCostsFewTransactions) {
  REQUIRE_PG();
  using orvel::migrate::Migrator;
  testsqlite::SqliteFixture files;
  const std::string dir = files.path("src");
  const auto generated = testmig::generateLibrary(dir, "fixed");
  ASSERT_TRUE(generated) << generated.error();
  ArrSources sources;
  sources.Sonarr = generated->Sonarr;
  for (const bool planted : {false, true}) {
    SCOPED_TRACE(planted ? "one bad file" : "clean");
    if (planted)
      files.exec(sources.Sonarr,
                 "UPDATE EpisodeFiles SET Quality = '{\"quality\": \"\\u0000\"}' WHERE Id = (SELECT Id FROM EpisodeFiles"
                 " WHERE SeriesId IN (SELECT Id FROM Series WHERE TvdbId <> 0 AND Title <> '') ORDER BY Id LIMIT 1 OFFSET 4)");
    testmig::Target t;
    ASSERT_TRUE(t.ok());
    auto m = t.migrator(sources);
    testmig::LogCapture log;
    const orvel::migrate::Report& report = m.Run(Context::background());
    const int64_t stored = t.count("SELECT count(*) FROM media_files");
    ASSERT_GT(stored, static_cast<int64_t>(Migrator::kDefaultFileBatchSize));
    EXPECT_EQ(report.Files.Imported, stored);
    EXPECT_EQ(report.Errors, planted ? 1 : 0);
    EXPECT_EQ(linesStarting(log.lines(), "ERROR failed to import episode file path="), planted ? 1 : 0);
    const int64_t batches = (stored + static_cast<int64_t>(Migrator::kDefaultFileBatchSize) - 1) /
                            static_cast<int64_t>(Migrator::kDefaultFileBatchSize);
    const int64_t transactions = t.count("SELECT count(DISTINCT xmin::text) FROM media_files");
    if (!planted) EXPECT_EQ(transactions, batches);
    // The halves of the batch that held it, and its part stored one by one.
    else EXPECT_LT(transactions, batches + 16 + static_cast<int64_t>(Migrator::kOneByOneAtMost));
  }
}

// Files in batches of 100 against one file at a time: paths and names with
// quotes, backslashes, braces, commas, "NULL", characters above 0x7f (at
// the end of a text and before a quote too), paths of 4 000 bytes, and 41
// qualities (one with a character above 0x7f before an escaped quote), are
// stored alike; a quality the target refuses, a path it cannot read as
// UTF-8 and one with a NUL byte fail their own file only, the same way.
TEST(FileBatches, OddTextsAndManyQualitiesAreStoredAsOneAtATime) {
  REQUIRE_PG();
  testsqlite::SqliteFixture files;
  const std::string odd =
      "CASE (CASE WHEN i <= 100 THEN i % 7 ELSE i % 10 END)"
      " WHEN 0 THEN 'with \"quotes\"' WHEN 1 THEN 'back\\slash' WHEN 2 THEN '{braces},commas' WHEN 3 THEN 'NULL'"
      " WHEN 4 THEN 'caf\xc3\xa9 c\xc3\xb3" "digo' WHEN 5 THEN printf('%.*c', 2000, 'L') WHEN 6 THEN 'plain'"
      " WHEN 7 THEN 'caf\xc3\xa9' WHEN 8 THEN 'caf\xc3\xa9 \"x\"' ELSE 'end\\' END";
  const std::string name = "'e' || i || ' ' || " + odd + " || '.mkv'";
  ArrSources sources;
  sources.Sonarr = files.make(
      "sonarr.db",
      testmig::sonarrSchema() +
          "INSERT INTO Series (Id, TvdbId, Title, Monitored) VALUES (1, 101, 'S1', 1), (2, 102, 'S2', 1),"
          " (3, 103, 'S3', 1);\n"
          "INSERT INTO EpisodeFiles (Id, SeriesId, SeasonNumber, RelativePath, Path, Size, Quality)"
          " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
          " SELECT i, 1 + i % 3, 1, " + name + ", '/tv/S' || (1 + i % 3) || '/' || " + odd + " || '/' || " + name +
          ", i * 10, CASE WHEN i > 100 AND i % 10 = 3 THEN '{\"quality\": {\"id\": 99, \"name\": \"\xc3\x9c\\\"x\"}}'"
          " ELSE '{\"quality\": {\"id\": ' || (i % 40) || ', \"name\": \"Q' || (i % 40) || '\"}}' END FROM n;\n"
          "UPDATE EpisodeFiles SET Quality = '{\"quality\": \"\\u0000\"}' WHERE Id = 250;\n"
          "UPDATE EpisodeFiles SET Path = Path || CAST(x'ff' AS TEXT) WHERE Id = 260;\n"
          "UPDATE EpisodeFiles SET Path = Path || char(0) || 'x' WHERE Id = 270;\n");
  const Outcome one = importWith(1, sources);
  const Outcome batched = importWith(100, sources);
  EXPECT_EQ(one.filesStored, 297);
  EXPECT_EQ(one.filesCounted, 297);
  EXPECT_EQ(linesStarting(one.log, "ERROR failed to import episode file path="), 3);
  EXPECT_EQ(batched.report, one.report);
  EXPECT_EQ(batched.log, one.log);
  EXPECT_EQ(batched.rows, one.rows);
  EXPECT_EQ(batched.filesStored, one.filesStored);
  EXPECT_EQ(batched.filesCounted, one.filesCounted);
  testmig::Target t;
  ASSERT_TRUE(t.ok());
  auto m = t.migrator(sources);
  m.setBatchSize(100);
  m.Run(Context::background());
  // The first two batches, each stored whole, in one transaction.
  EXPECT_EQ(t.count("SELECT count(DISTINCT xmin::text) FROM media_files WHERE file_size <= 2000"), 2);
  EXPECT_EQ(t.count("SELECT count(DISTINCT quality) FROM media_files"), 41);
  EXPECT_EQ(t.count("SELECT count(*) FROM media_files WHERE quality = '{\"quality\": {\"id\": 99, \"name\": \"\xc3\x9c\\\"x\"}}'"), 20);
  EXPECT_EQ(t.count("SELECT count(*) FROM media_files WHERE file_size = 1180 AND quality = '{\"quality\": {\"id\": 38, \"name\": \"Q38\"}}'"
                    " AND path = '/tv/S2/caf\xc3\xa9 \"x\"/e118 caf\xc3\xa9 \"x\".mkv' AND file_name = 'e118 caf\xc3\xa9 \"x\".mkv'"),
            1);
  EXPECT_EQ(t.count("SELECT count(*) FROM media_files WHERE length(path) > 4000"), 34);
}

INSTANTIATE_TEST_SUITE_P(Layouts, BatchDifferential,
                         ::testing::Values(Case{"fixed", true, 3}, Case{"real", false, 0}),
                         [](const auto& info) { return std::string(info.param.layout) + (info.param.planted ? "_planted" : ""); });

}  // namespace
