// The indexer import from a Prowlarr source: which indexers land in the
// target, how each is counted, and that API keys stay out of the log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "migrate/migrator.hpp"
#include "import_rows.hpp"
#include "migrate_support.hpp"
#include "sqlite_fixture.hpp"

namespace {

using orvel::Context;
using testmig::LogCapture;
using testrows::rowTexts;
using testmig::Target;
using testsqlite::SqliteFixture;

using testmig::kIndexersTable;

// Twelve source rows are sorted into three outcomes, 4 imported, 6 skipped and 2 failed, so each
// row is counted exactly once.
TEST(ImportIndexers, EachIndexerIsImportedSkippedOrFailed) {
  REQUIRE_TARGET(target);
  // Every column here differs from the source row of the same name, so the final table shows that
  // a skipped indexer leaves the stored one untouched.
  target.exec(
      "INSERT INTO indexers (name, implementation, url, api_key, priority) "
      "VALUES ('Existing', 'newznab', 'https://old.example', 'old-key', 7)");

  SqliteFixture files;
  const std::string source = files.make("prowlarr.db", std::string(kIndexersTable) + R"sql(
INSERT INTO Indexers (Id, Name, Implementation, Settings, Enable, Priority) VALUES
  (1, 'Disabled',     'Newznab',   '{"url": "https://disabled.example", "apiKey": "secret-disabled"}', 0, 1),
  (2, 'NullEnable',   'Torznab',   '{"url": "https://null.example", "apiKey": "secret-null-enable"}', NULL, 10),
  (3, 'NoURL',        'Newznab',   '{"baseUrl": "https://base.example", "apiKey": "secret-no-url"}', 1, 1),
  (4, 'URLNotText',   'Newznab',   '{"url": 42}', 1, 1),
  (5, 'NotJSON',      'Newznab',   'url=https://x.example', 1, 1),
  (6, 'EmptyImpl',    '',          '{"url": "https://empty-impl.example", "apiKey": ""}', 1, 25),
  (7, 'NullEnable',   'Other',     '{"url": "https://duplicate.example", "apiKey": "secret-duplicate"}', 1, 3),
  (8, 'Existing',     'Torznab',   '{"url": "https://new.example", "apiKey": "secret-existing"}', 1, 50),
  (9, 'HugePriority', 'Newznab',   '{"url": "https://huge.example", "apiKey": "secret-huge"}', 1, 99999999999),
  (10, 'NulKey',      'Newznab',   '{"url": "https://nul.example", "apiKey": "secret\u0000nul"}', 1, 1),
  (11, 'NoKey',       'Cardigann', '{"url": "https://no-key.example"}', 1, 0),
  (12, 'NullImpl',    NULL,        '{"url": "https://null-impl.example", "apiKey": "secret-null-impl"}', 1, 2);
)sql");

  LogCapture log;
  auto migrator = target.migrator(testmig::sourcesFor("prowlarr", source));
  auto status = migrator.importProwlarr(Context::background());
  // The import as a whole succeeds although two rows fail: a row's failure is counted and logged,
  // and the others still go in.
  ASSERT_TRUE(status.has_value()) << status.error().message;

  const auto& report = migrator.report();
  EXPECT_EQ(report.Indexers.Imported, 4);  // NullEnable, EmptyImpl, NoKey, NullImpl
  EXPECT_EQ(report.Indexers.Skipped, 6);   // Disabled, NoURL, URLNotText, NotJSON, the second NullEnable, Existing
  EXPECT_EQ(report.Errors, 2);             // HugePriority, NulKey
  EXPECT_EQ(report.Series.Imported + report.Movies.Imported + report.Files.Imported + report.Tags.Imported, 0);

  // An empty or NULL implementation is stored as "torznab", while other names keep their spelling.
  // An empty API key and an absent one both end up as NULL.
  EXPECT_EQ(rowTexts(target.query("SELECT name, implementation, url, COALESCE(api_key, '<NULL>'), enabled, priority "
                                  "FROM indexers ORDER BY name")),
            (std::vector<std::string>{
                "EmptyImpl|torznab|https://empty-impl.example|<NULL>|t|25",
                "Existing|newznab|https://old.example|old-key|t|7",
                "NoKey|Cardigann|https://no-key.example|<NULL>|t|0",
                "NullEnable|Torznab|https://null.example|secret-null-enable|t|10",
                "NullImpl|torznab|https://null-impl.example|secret-null-impl|t|2",
            }));

  const auto lines = log.lines();
  // Only the two failures log; the six skipped indexers are visible in the count alone.
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0].rfind("ERROR failed to import indexer name=HugePriority error=", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("out of range"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].rfind("ERROR failed to import indexer name=NulKey error=", 0), 0u) << lines[1];
  for (const auto& line : lines) {
    // Both failing rows have keys that begin with "secret", and the word appears in neither their
    // names nor their URLs, so finding it would mean a key was written out. The next check does
    // the same for the URLs through their "example" domain.
    EXPECT_EQ(line.find("secret"), std::string::npos) << "an API key reached the log: " << line;
    EXPECT_EQ(line.find("example"), std::string::npos) << line;
  }
}

// The indexers of a source go in batches, each one statement and one
// transaction, with the counts one statement per indexer gives: a name
// already in the target, or earlier in the batch, is skipped.
TEST(ImportIndexers, IndexersOfABatchShareOneTransaction) {
  // Only the server is required here, because each case below creates a target of its own.
  REQUIRE_PG();
  SqliteFixture files;
  const std::string source = files.make("prowlarr.db", std::string(kIndexersTable) + R"sql(
INSERT INTO Indexers (Id, Name, Implementation, Settings, Enable, Priority) VALUES
  (1, 'One',      'Newznab', '{"url": "https://one.example", "apiKey": "k1"}', 1, 1),
  (2, 'Existing', 'Torznab', '{"url": "https://new.example"}', 1, 2),
  (3, 'Two',      '',        '{"url": "https://two.example"}', 1, 3),
  (4, 'One',      'Other',   '{"url": "https://again.example"}', 1, 4),
  (5, 'Three',    'Newznab', '{"url": "https://three.example", "apiKey": "k3"}', 1, 5),
  (6, 'Off',      'Newznab', '{"url": "https://off.example"}', 0, 6),
  (7, 'Four',     'Newznab', '{"url": "https://four.example"}', 1, 7);
)sql");
  struct Case {
    size_t batch;
    int64_t transactions;  // of the four indexers stored
  };
  // With batches of 2 there are 3 transactions, not 4, because the disabled indexer takes no place
  // in a batch: One and Existing, Two and the second One, then Three and Four. Were Off counted,
  // Three and Four would be split. One per batch gives 4 transactions, and the default size takes
  // all in one.
  for (const Case c : {Case{1, 4}, Case{2, 3}, Case{orvel::migrate::Migrator::kDefaultBatchSize, 1}}) {
    SCOPED_TRACE("batch of " + std::to_string(c.batch));
    // A fresh target for each size is needed, since indexers left by the previous round would be
    // skipped as already present.
    Target target;
    ASSERT_TRUE(target.ok());
    target.exec("INSERT INTO indexers (name, implementation, url, priority) VALUES ('Existing', 'newznab', 'https://old.example', 9)");
    LogCapture log;
    auto migrator = target.migrator(testmig::sourcesFor("prowlarr", source));
    migrator.setBatchSize(c.batch);
    auto status = migrator.importProwlarr(Context::background());
    ASSERT_TRUE(status.has_value()) << status.error().message;
    EXPECT_EQ(migrator.report().Indexers.Imported, 4);
    EXPECT_EQ(migrator.report().Indexers.Skipped, 3);  // Existing, the second One, Off
    EXPECT_EQ(migrator.report().Errors, 0);
    // Ordering by id also checks that the rows were inserted in the order of the source, whatever
    // the batch size.
    EXPECT_EQ(rowTexts(target.query("SELECT name, implementation, url, COALESCE(api_key, '<NULL>'), priority "
                                    "FROM indexers ORDER BY id")),
              (std::vector<std::string>{
                  "Existing|newznab|https://old.example|<NULL>|9",
                  "One|Newznab|https://one.example|k1|1",
                  "Two|torznab|https://two.example|<NULL>|3",
                  "Three|Newznab|https://three.example|k3|5",
                  "Four|Newznab|https://four.example|<NULL>|7",
              }));
    // xmin is the id of the transaction that inserted a row, so its distinct values count the
    // transactions. It is cast to text because DISTINCT in an aggregate needs an ordering, which
    // the xid type lacks. Existing was put there by the test and is left out.
    EXPECT_EQ(target.count("SELECT count(DISTINCT xmin::text) FROM indexers WHERE name <> 'Existing'"), c.transactions);
    EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
  }
}

TEST(ImportIndexers, EmptyTableChangesNothing) {
  REQUIRE_TARGET(target);
  SqliteFixture files;
  const std::string source = files.make("prowlarr.db", kIndexersTable);

  LogCapture log;
  auto migrator = target.migrator(testmig::sourcesFor("prowlarr", source));
  auto status = migrator.importProwlarr(Context::background());
  ASSERT_TRUE(status.has_value()) << status.error().message;
  // Comparing with the text of an untouched report covers all the counters it prints at once.
  EXPECT_EQ(migrator.report().String(), orvel::migrate::Report{}.String());
  EXPECT_EQ(target.count("SELECT count(*) FROM indexers"), 0);
  EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
}

TEST(ImportIndexers, SourceThatCannotBeReadFailsAsAWhole) {
  REQUIRE_TARGET(target);
  SqliteFixture files;
  // This only names a path; nothing is created there, which the last check of the test relies on.
  const std::string missing = files.path("missing.db");
  // This is a valid SQLite file, so opening it works and the failure has to come from the check
  // for the Indexers table.
  const std::string noTable = files.make("other.db", "CREATE TABLE Unrelated (Id INTEGER);");

  struct Case {
    std::string path;
    std::string prefix;
  };
  const Case cases[] = {
      {missing, "open prowlarr db: ping sqlite " + missing + ": "},
      {noTable, "check prowlarr db: the file has no Indexers table: it is not a Prowlarr database"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    auto migrator = target.migrator(testmig::sourcesFor("prowlarr", c.path));
    auto status = migrator.importProwlarr(Context::background());
    ASSERT_FALSE(status.has_value()) << c.path;
    EXPECT_EQ(status.error().message.rfind(c.prefix, 0), 0u) << status.error().message;
    // The message must go on after the prefix, so that the reason follows the step that failed.
    EXPECT_GT(status.error().message.size(), c.prefix.size()) << "the cause is missing";
    EXPECT_EQ(migrator.report().String(), orvel::migrate::Report{}.String());
    EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
  }
  // SQLite creates an absent file when it is opened in its default read-write-create mode, so a
  // mistyped source path could leave an empty database behind.
  EXPECT_FALSE(testsqlite::snapshot(missing).exists) << "opening a missing source created a file";
}

}  // namespace
