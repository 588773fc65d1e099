/*
 * Checks the command-line options of the migrate tool, first through direct calls to the parser,
 * then by running the built binary. Argument lists go through parse() into a ParseOutcome, whose
 * kind says how parsing ended and whose values, lists and message hold the results compared here.
 * The usage listing and the choice of the database URL are checked as plain functions on strings.
 * The last test starts the real program to see that the same outcomes reach its exit status and
 * standard error.
 */
#include <gtest/gtest.h>

#include "cli/options.hpp"
#include "proc_support.hpp"

using orvel::cli::ParseOutcome;

namespace {

// Builds the option table anew on each call, so no value from one parse can show up in the next.
// The arguments start after the program name.
ParseOutcome parse(std::vector<std::string> args) { return orvel::cli::parseOptions(orvel::cli::migrateOptions(), args); }

}  // namespace

TEST(Options, ParsesLikeTheToolDocuments) {
  struct Case {
    std::vector<std::string> args;
    ParseOutcome::Kind kind;
    // An empty option means that no value is looked up, as in the Help and Error rows. The message
    // is compared in every row, so an Ok or Help row also requires that it be empty.
    std::string option, value, message;
  };
  // A row checks one option, so a command line that matters for two options appears twice, as
  // "-dry-run -sonarr /a.db" does. Only the first "=" splits name from value: "--sonarr=/a=b.db"
  // gives "/a=b.db".
  const Case cases[] = {
      {{}, ParseOutcome::Ok, "sonarr", "", ""},
      {{"-sonarr", "/a.db"}, ParseOutcome::Ok, "sonarr", "/a.db", ""},
      {{"--sonarr", "/a.db"}, ParseOutcome::Ok, "sonarr", "/a.db", ""},
      {{"-sonarr=/a.db"}, ParseOutcome::Ok, "sonarr", "/a.db", ""},
      {{"--sonarr=/a=b.db"}, ParseOutcome::Ok, "sonarr", "/a=b.db", ""},
      {{"-sonarr="}, ParseOutcome::Ok, "sonarr", "", ""},
      {{"-sonarr", "/a.db", "-sonarr", "/b.db"}, ParseOutcome::Ok, "sonarr", "/b.db", ""},
      {{"-sonarr", "-radarr"}, ParseOutcome::Ok, "sonarr", "-radarr", ""},  // a value may start with a dash
      {{"stop", "-sonarr", "/a.db"}, ParseOutcome::Ok, "sonarr", "", ""},  // parsing stops at a non-option
      {{"-radarr", "/r.db", "x", "-sonarr", "/a.db"}, ParseOutcome::Ok, "radarr", "/r.db", ""},
      {{"--", "-sonarr", "/a.db"}, ParseOutcome::Ok, "sonarr", "", ""},
      {{"-", "-sonarr", "/a.db"}, ParseOutcome::Ok, "sonarr", "", ""},
      {{"-sonarr-anime", "/x.db"}, ParseOutcome::Ok, "sonarr-anime", "/x.db", ""},
      {{"-database-url", "postgres://h/db"}, ParseOutcome::Ok, "database-url", "postgres://h/db", ""},
      {{"-dry-run", "-sonarr", "/a.db"}, ParseOutcome::Ok, "dry-run", "true", ""},  // a switch takes no value
      {{"-dry-run", "-sonarr", "/a.db"}, ParseOutcome::Ok, "sonarr", "/a.db", ""},
      {{"--dry-run=false"}, ParseOutcome::Ok, "dry-run", "false", ""},
      {{"-dry-run=1"}, ParseOutcome::Ok, "dry-run", "true", ""},
      {{"-sonarr", "/a.db"}, ParseOutcome::Ok, "dry-run", "", ""},
      {{"-dry-run=maybe"}, ParseOutcome::Error, "", "", "invalid boolean value \"maybe\" for -dry-run: parse error"},
      {{"-version"}, ParseOutcome::Ok, "version", "true", ""},
      {{"--version", "-sonarr", "/a.db"}, ParseOutcome::Ok, "version", "true", ""},
      {{"-sonarr", "/a.db"}, ParseOutcome::Ok, "version", "", ""},
      {{"-h"}, ParseOutcome::Help, "", "", ""},
      {{"--help"}, ParseOutcome::Help, "", "", ""},
      {{"-help=1"}, ParseOutcome::Help, "", "", ""},
      {{"-sonarr", "/a.db", "-h"}, ParseOutcome::Help, "", "", ""},
      {{"-bogus"}, ParseOutcome::Error, "", "", "flag provided but not defined: -bogus"},
      {{"-sr"}, ParseOutcome::Error, "", "", "flag provided but not defined: -sr"},  // no bundling
      {{"-sonarr"}, ParseOutcome::Error, "", "", "flag needs an argument: -sonarr"},
      {{"---sonarr", "x"}, ParseOutcome::Error, "", "", "bad flag syntax: ---sonarr"},
      {{"-=x"}, ParseOutcome::Error, "", "", "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    std::string label;
    // Brackets keep argument boundaries visible in a failure: {"-sonarr", "/a.db"} is shown as
    // [-sonarr][/a.db].
    for (const auto& a : c.args) label += "[" + a + "]";
    ParseOutcome o = parse(c.args);
    EXPECT_EQ(o.kind, c.kind) << label;
    EXPECT_EQ(o.message, c.message) << label;
    if (!c.option.empty()) {
      // at() throws for a missing key, so an option that was not given must still have an entry,
      // with "" as its value. The row with no arguments relies on this.
      EXPECT_EQ(o.values.at(c.option), c.value) << label;
    }
  }
}

TEST(Options, PathMapKeepsEveryValueInOrder) {
  // Mixes both dash styles, the "=" form and the separate form, with another option in between, to
  // show that order survives all of them. Values stay unsplit here: "x=y=z" arrives as one string.
  ParseOutcome o = parse({"-path-map", "/a=/b", "-report-json", "/r.json", "--path-map=Z:\\=/z", "-path-map", "x=y=z"});
  ASSERT_EQ(o.kind, ParseOutcome::Ok) << o.message;
  EXPECT_EQ(o.lists["path-map"], (std::vector<std::string>{"/a=/b", "Z:\\=/z", "x=y=z"}));
  EXPECT_EQ(o.values["report-json"], "/r.json");
  EXPECT_TRUE(parse({}).lists["path-map"].empty());
  EXPECT_EQ(parse({"-path-map"}).message, "flag needs an argument: -path-map");
}

TEST(Options, ListingIsSortedWithUsageTexts) {
  std::string u = orvel::cli::usageText("migrate", orvel::cli::migrateOptions());
  // The whole text is compared, so a new or reworded option must be changed here too, at its
  // sorted place. Switches show no type word after their name, and -path-map shows FROM=TO where
  // the others show "string".
  EXPECT_EQ(u,
            "Usage of migrate:\n"
            "  -database-url string\n    \tPostgreSQL connection string (or set DATABASE_URL env)\n"
            "  -dry-run\n    \tRun the whole import and roll it back at the end: nothing is kept\n"
            "  -lidarr string\n    \tLidarr database: SQLite file, data folder, backup zip or postgres:// URL\n"
            "  -path-map FROM=TO\n    \tStore paths that start with FROM with TO in its place (repeatable)\n"
            "  -prowlarr string\n    \tProwlarr database: SQLite file, data folder, backup zip or postgres:// URL\n"
            "  -radarr string\n    \tRadarr database: SQLite file, data folder, backup zip or postgres:// URL\n"
            "  -radarr-anime string\n    \tRadarr-anime database: SQLite file, data folder, backup zip or postgres:// URL\n"
            "  -readarr string\n    \tReadarr database: SQLite file, data folder, backup zip or postgres:// URL\n"
            "  -report-json string\n    \tAlso write the run's report as JSON to this file\n"
            "  -sonarr string\n    \tSonarr database: SQLite file, data folder, backup zip or postgres:// URL\n"
            "  -sonarr-anime string\n    \tSonarr-anime database: SQLite file, data folder, backup zip or postgres:// URL\n"
            "  -version\n    \tPrint the version and exit\n");
}

TEST(Options, ConnectionStringPrecedence) {
  using orvel::cli::settleDatabaseURL;
  EXPECT_EQ(settleDatabaseURL("opt", "env", "def"), "opt");
  // An empty string counts as not given at either level, and a null pointer stands for an
  // environment variable that is not set, as getenv reports it.
  EXPECT_EQ(settleDatabaseURL("", "env", "def"), "env");
  EXPECT_EQ(settleDatabaseURL("", "", "def"), "def");
  EXPECT_EQ(settleDatabaseURL("", nullptr, "def"), "def");
}

TEST(Options, BinaryExitStatusesAndStreams) {
  struct Case {
    std::vector<std::string> args;
    int status;
    // Only the beginning of standard error is fixed, as the option listing follows it. For an
    // error, the message line must come before the usage text.
    std::string errStarts;
  };
  const Case cases[] = {
      {{"-h"}, 0, "Usage of "},
      {{"--help"}, 0, "Usage of "},
      {{"-nope"}, 2, "flag provided but not defined: -nope\nUsage of "},
      {{"-lidarr"}, 2, "flag needs an argument: -lidarr\nUsage of "},
  };
  for (const auto& c : cases) {
    auto o = testproc::run(testproc::migrateBinary(), c.args);
    EXPECT_EQ(o.status, c.status) << c.args[0];
    // Standard output stays empty even when help was asked for with status 0; the usage text goes
    // to standard error.
    EXPECT_EQ(o.out, "") << c.args[0];
    // If the output is shorter than the expected start, substr returns what there is and the
    // comparison fails without throwing.
    EXPECT_EQ(o.err.substr(0, c.errStarts.size()), c.errStarts) << c.args[0];
    EXPECT_NE(o.err.find("  -sonarr-anime string\n    \tSonarr-anime database: SQLite file, data folder, backup zip or postgres:// URL\n"), std::string::npos);
    EXPECT_EQ(o.err.find("INFO"), std::string::npos) << "nothing runs after an option error or help";
  }
}
