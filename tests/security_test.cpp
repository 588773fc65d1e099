// Secrets and injection: the target's password shows in no log line, error
// or usage text whatever fails; an indexer's API key shows in no log line;
// every value from a source reaches SQL as a bound parameter and lands
// verbatim, with nothing else happening.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "migrate_support.hpp"
#include "pg_support.hpp"
#include "proc_support.hpp"
#include "scratch_pg.hpp"
#include "source_forms.hpp"
#include "sqlite_fixture.hpp"

namespace {

using orvel::Context;
using testmig::sqlText;
using testsqlite::SqliteFixture;
using Texts = std::vector<std::string>;

// DATABASE_URL gets an entry in the options on each call, an empty optional when the caller passes
// none, so a test states by its arguments whether the URL travels by option or by variable.
testproc::Outcome runMigrate(const std::vector<std::string>& args, std::optional<std::string> databaseURL = {}) {
  testproc::Options opts;
  opts.env["DATABASE_URL"] = databaseURL;
  opts.timeoutSeconds = 60;
  return testproc::run(testproc::migrateBinary(), args, opts);
}

// Whether any of the secret's spellings shows in the text.
::testing::AssertionResult hides(const std::string& text, const Texts& spellings) {
  // The search is a plain, case-sensitive substring match, so a spelling that an encoder could
  // produce has to be listed on its own. An empty spelling would be found in any text and fail the
  // check.
  for (const auto& s : spellings)
    if (text.find(s) != std::string::npos)
      return ::testing::AssertionFailure() << "\"" << s << "\" shows in:\n" << text.substr(0, 3000);
  return ::testing::AssertionSuccess();
}

// Letters, digits and hyphens need no percent-encoding in a URL and no quoting in a keyword/value
// string, so the same text serves both forms and can be searched for as it is.
constexpr const char* kSecret = "Zq7-S3cret-Pa55";

struct URLCase {
  std::string name;
  std::string url;
  Texts spellings;  // how the password could show
};

// Each connection string is tried in four ways: by option and by variable, where the run must get
// as far as connecting and exit with 1, then beside an unknown option and beside an option lacking
// its value, where the command line itself is refused with 2.
TEST(Security, PasswordShowsNowhereWhateverFails) {
  const std::string pw = kSecret;
  // The cases fail at different stages: some strings cannot be parsed, others parse and then meet
  // a port that refuses. The bare password is enough as a spelling even where more follows it:
  // both "Zq7-S3cret-Pa55%40x" and its decoded form "Zq7-S3cret-Pa55@x" contain it.
  const std::vector<URLCase> cases = {
      {"bad port", "postgres://app:" + pw + "@127.0.0.1:notaport/db?sslmode=disable", {pw}},
      {"bad bracket", "postgres://app:" + pw + "@[127.0.0.1/db", {pw}},
      {"bad query key", "postgres://app:" + pw + "@127.0.0.1:5432/db?no_such_key=1", {pw}},
      {"bad percent escape", "postgres://app:" + pw + "%zz@127.0.0.1:5432/db", {pw}},
      {"escaped password", "postgres://app:" + pw + "%40x@127.0.0.1:1/db?sslmode=disable", {pw}},
      {"keyword unterminated", "host=127.0.0.1 port=1 password='" + pw, {pw}},
      {"keyword bad option", "host=127.0.0.1 password=" + pw + " no_such_key=1", {pw}},
      {"keyword bad port", "host=127.0.0.1 password=" + pw + " port=abc", {pw}},
      {"unreachable host", "postgres://app:" + pw + "@127.0.0.1:1/db?sslmode=disable", {pw}},
      {"unreachable host, keyword form", "host=127.0.0.1 port=1 user=app password=" + pw + " connect_timeout=2", {pw}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto viaOption = runMigrate({"-database-url", c.url});
    EXPECT_EQ(viaOption.status, 1) << viaOption.err;
    // This prefix shows that the run got past its options and failed on the connection, so the
    // search for the password covers the message that was built from the URL.
    EXPECT_NE(viaOption.err.find("ERROR failed to connect to database error="), std::string::npos) << viaOption.err;
    EXPECT_TRUE(hides(viaOption.err + viaOption.out, c.spellings));
    EXPECT_EQ(viaOption.out, "");

    const auto viaEnv = runMigrate({}, c.url);
    EXPECT_EQ(viaEnv.status, 1) << viaEnv.err;
    EXPECT_TRUE(hides(viaEnv.err + viaEnv.out, c.spellings));

    // An option error prints the usage text; the password stays out of it.
    const auto usage = runMigrate({"-database-url", c.url, "-no-such-option"});
    EXPECT_EQ(usage.status, 2) << usage.err;
    // The description of the option proves that the usage text was printed, so the check after it
    // really covers that text and not just a short error.
    EXPECT_NE(usage.err.find("PostgreSQL connection string (or set DATABASE_URL env)"), std::string::npos);
    EXPECT_TRUE(hides(usage.err + usage.out, c.spellings));
    // The URL is joined to its option with "=" here, and the error comes from a later option, so
    // the other way of passing a value is covered too.
    const auto missingValue = runMigrate({"-database-url=" + c.url, "-sonarr"});
    EXPECT_EQ(missingValue.status, 2);
    EXPECT_TRUE(hides(missingValue.err + missingValue.out, c.spellings));
  }
  // Asking for help succeeds although neither URL can be used. The option and the variable carry
  // different URLs with the same password, so one search covers both.
  const auto help = runMigrate({"-database-url", cases[0].url, "-h"}, cases[1].url);
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(hides(help.err + help.out, {pw}));
}

// User names and passwords holding the characters that a URL gives a
// meaning, unencoded, against a real server (trust authentication, so the
// server answers with the user name it does not know): no piece of either
// shows; where libpq would read pieces of them as host, port or database
// the message says in words what must be percent-encoded.
TEST(Security, UnencodedCharactersInCredentialsShowNowhere) {
  REQUIRE_PG();
  const std::string server = testpg::serverURL();
  const size_t at = server.find('@'), slash = server.find('/', at);
  const std::string hostPort = server.substr(at + 1, slash - at - 1);
  struct Case {
    std::string user, password;
    bool misplaced;  // libpq would read pieces of them as host, port or database
  };
  std::vector<Case> cases;
  // Each of the five characters goes once into the password and once into the user name, which
  // makes ten cases. libpq ends the user part at the first '@' or '/': in
  // "ghostUSER:SECRETa/TAILb@host" the slash comes first, so "ghostUSER" is read as a host and
  // "SECRETa" as its port. The other three characters do not end that part, so the server is
  // reached.
  for (const char c : std::string("/@:?#")) {
    const bool misplaced = c == '/' || c == '@';
    cases.push_back({"ghostUSER", std::string("SECRETa") + c + "TAILb", misplaced});
    cases.push_back({std::string("ghostUSER") + c + "more", "SECRETa", misplaced});
  }
  // With no password the colon is left out as well, so the URL has the plain form of user, '@' and
  // host.
  cases.push_back({"ghostUSER", "", false});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user + " / " + c.password);
    const std::string url = "postgres://" + c.user + (c.password.empty() ? "" : ":" + c.password) + "@" + hostPort +
                            "/postgres?sslmode=disable";
    const auto r = runMigrate({"-database-url", url});
    EXPECT_EQ(r.status, 1) << r.err;
    // The pieces are looked for one by one because a special character can split a credential, and
    // a message quoting only "TAILb" would pass a search for the whole. As "more" is also an
    // ordinary word, no message of these runs may use it.
    EXPECT_TRUE(hides(r.err + r.out, {"SECRETa", "TAILb", "ghostUSER", "more"}));
    if (c.misplaced) {
      EXPECT_NE(r.err.find("must be percent-encoded (%2F, %40, %3A, %3F, %23)"), std::string::npos) << r.err;
    } else {
      // The server's own message names the role, and the name must come out as three asterisks.
      // The backslashes are part of the expected text, since the log line escapes quotes inside
      // its quoted error value.
      EXPECT_NE(r.err.find("role \\\"***\\\" does not exist"), std::string::npos) << r.err;
    }
  }
}

// A server that asks for the password (scram-sha-256) and refuses a wrong one.
TEST(Security, RefusedPasswordShowsNowhere) {
  REQUIRE_SCRATCH_PG();
  // This test needs a cluster of its own: a server with trust authentication accepts a connection
  // without looking at the password, so it could not refuse a wrong one.
  testscratch::Cluster cluster({.scramOverTcp = true});
  ASSERT_TRUE(cluster.ok()) << cluster.error();
  ASSERT_EQ(cluster.exec("CREATE ROLE app LOGIN PASSWORD 'Right-0ne-Pa55'"), "");
  // As owner of the database, app may create objects in it, which lets the last run of this test
  // complete under that role without separate grants.
  ASSERT_EQ(cluster.exec("CREATE DATABASE appdb OWNER app"), "");

  const std::string wrong = kSecret;
  const auto refused = runMigrate({"-database-url", cluster.url("app", wrong, "appdb")});
  EXPECT_EQ(refused.status, 1) << refused.err;
  // This is the server's wording, so the wrong password did travel to it and was refused there. A
  // failure before that point would not test what is wanted here.
  EXPECT_NE(refused.err.find("password authentication failed"), std::string::npos) << refused.err;
  EXPECT_TRUE(hides(refused.err + refused.out, {wrong, "Right-0ne-Pa55"}));
  const auto refusedEnv = runMigrate({}, "host=127.0.0.1 port=" + std::to_string(cluster.port()) +
                                             " user=app dbname=appdb password=" + wrong);
  EXPECT_EQ(refusedEnv.status, 1) << refusedEnv.err;
  EXPECT_TRUE(hides(refusedEnv.err + refusedEnv.out, {wrong}));

  // The right password: the run completes, with a source that fails, and the
  // password is still nowhere.
  SqliteFixture files;
  // A SQLite database starts with a fixed header, which 4096 times 'j' does not have, so opening
  // this source fails while the target works. The run then still exits with 0 and reports the
  // failure only in its error count.
  const std::string junk = files.writeFile("junk.db", std::string(4096, 'j'));
  const auto ok = runMigrate({"-database-url", cluster.url("app", "Right-0ne-Pa55", "appdb"), "-sonarr", junk});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.out.find("  Errors:       1\n"), std::string::npos) << ok.out;
  EXPECT_TRUE(hides(ok.err + ok.out, {"Right-0ne-Pa55"}));
}

// Indexers whose inserts fail, each carrying an API key: no log line (at any
// level) and no error shows a key; the one that lands keeps its key verbatim.
// A source's own credentials, whatever form names it and however it
// fails: an unreachable URL, one libpq cannot read, a keyword/value string,
// a data folder whose config.xml holds them, a backup of such an install.
// They show nowhere: not in the log, the report or the JSON report. Each
// source fails alone with one ERROR, the others import, and the start line
// names the connection string without user name and password.
TEST(Security, SourceCredentialsShowNowhere) {
  REQUIRE_PG();
  testpg::TestDatabase target;
  SqliteFixture fx;
  const std::string pw = kSecret;
  const std::string user = "Us3r-Al1ce";
  // Port 1 makes the connection fail, and no element names a main database, so the "lidarr-main"
  // in the message expected below has to be a default made from the application's name.
  const std::string config = "<Config><PostgresHost>127.0.0.1</PostgresHost><PostgresPort>1</PostgresPort><PostgresUser>" +
                             user + "</PostgresUser><PostgresPassword>" + pw + "</PostgresPassword></Config>";
  const std::string folder = fx.path("radarr-data");
  // The empty database path leaves the .db file out of the folder, and out of the zip below, so
  // the PostgreSQL settings in config.xml are the only lead to the data.
  testforms::makeDataFolder(folder, "radarr", "", config);
  testforms::makeBackupZip(fx.path("lidarr_backup.zip"), "lidarr", "", config);
  const std::string sonarr = fx.make("sonarr.db", testmig::sonarrSchema());
  const std::string report = fx.path("report.json");
  // Five sources carry the credentials, each in a different form, and a sixth is a readable Sonarr
  // file with an empty schema. In the prowlarr URL the unknown key "bogus" is what keeps libpq
  // from reading it.
  auto run = runMigrate({"-sonarr-anime", "postgres://" + user + ":" + pw + "@127.0.0.1:1/sonarr-main?connect_timeout=2",
                         "-prowlarr", "postgresql://127.0.0.1:1/indexers?password=" + pw + "&user=" + user + "&bogus=1",
                         "-readarr", "host=127.0.0.1 port=1 user=" + user + " password='" + pw + "' dbname=readarr-main connect_timeout=2",
                         "-radarr", folder, "-lidarr", fx.path("lidarr_backup.zip"), "-sonarr", sonarr, "-report-json", report},
                        target.url());
  EXPECT_EQ(run.status, 0) << run.err;
  // User name and password both contain a hyphen. If either were written back percent-encoded,
  // "%2D" would give it away where a search for the plain text finds nothing.
  EXPECT_TRUE(hides(run.err + run.out + testforms::readBytes(report), {pw, user, "%2D"}));
  const auto log = testproc::logBodies(run.err);
  // Whole lines are compared, so anything left over at the end would fail. The remaining keywords
  // are expected in alphabetical order, not in the order given above, so the string is rebuilt
  // from its parts.
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "INFO importing readarr path=\"connect_timeout=2 dbname=readarr-main host=127.0.0.1 port=1\""),
            log.end())
      << run.err;
  // Only the start of the line is compared, because the reason that libpq gives follows the colon
  // and its wording is not fixed here.
  EXPECT_NE(run.err.find("ERROR failed to import readarr error=\"open readarr db: connect postgres connect_timeout=2 "
                         "dbname=readarr-main host=127.0.0.1 port=1: "),
            std::string::npos)
      << run.err;
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "INFO importing sonarr-anime series path=\"postgres://127.0.0.1:1/sonarr-main?connect_timeout=2\""),
            log.end())
      << run.err;
  // When the URL cannot be taken apart, just its scheme remains, and fixed words stand in for the
  // rest.
  EXPECT_NE(std::find(log.begin(), log.end(), "INFO importing prowlarr indexers path=\"postgresql://(a URL libpq cannot read)\""),
            log.end())
      << run.err;
  EXPECT_NE(run.err.find("ERROR failed to import lidarr error=\"backup zip " + fx.path("lidarr_backup.zip") +
                         ": holds no lidarr.db: it is the backup of an install that keeps its database in PostgreSQL, "
                         "database \\\"lidarr-main\\\" on 127.0.0.1:1"),
            std::string::npos)
      << run.err;
  // One error each for sonarr-anime, prowlarr, readarr, radarr and lidarr. The plain sonarr source
  // must add none, and the printed summary must give the same number as the log.
  EXPECT_EQ(testmig::countedErrorLines(log), 5) << run.err;
  EXPECT_NE(run.out.find("  Errors:       5\n"), std::string::npos) << run.out;
}

// A data folder whose application takes its PostgreSQL settings from the
// environment, as the application would: its radarr.db (a Sonarr file) is
// not read, the database the variables name is, and their user name and
// password show nowhere, the variables by name only.
TEST(Security, DataFolderCredentialsFromTheEnvironmentShowNowhere) {
  REQUIRE_PG();
  testpg::TestDatabase target;
  SqliteFixture fx;
  const std::string pw = kSecret;
  const std::string user = "Us3r-Al1ce";
  const std::string sonarr = fx.make("sonarr.db", testmig::sonarrSchema());
  const std::string folder = fx.path("radarr-data");
  // The config holds no PostgreSQL elements, so the variables alone can lead away from radarr.db.
  // That file is a valid database, so reading it by mistake would not give the connection error
  // expected below.
  testforms::makeDataFolder(folder, "radarr", sonarr, testforms::configXml("radarr"));
  const std::string report = fx.path("report.json");
  testproc::Options opts;
  opts.env["DATABASE_URL"] = target.url();
  opts.env["RADARR__POSTGRES__HOST"] = "127.0.0.1";
  // The mixed case is deliberate input: the variable must be recognised all the same, and the
  // message must repeat its name as it is spelled here.
  opts.env["Radarr__Postgres__Port"] = "1";
  opts.env["RADARR__POSTGRES__USER"] = user;
  opts.env["RADARR__POSTGRES__PASSWORD"] = pw;
  // This is libpq's own variable. It limits each connection attempt to two seconds, which the
  // application's settings used here do not do.
  opts.env["PGCONNECT_TIMEOUT"] = "2";
  opts.timeoutSeconds = 60;
  auto run = testproc::run(testproc::migrateBinary(), {"-radarr", folder, "-sonarr", sonarr, "-report-json", report}, opts);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(hides(run.err + run.out + testforms::readBytes(report), {pw, user}));
  EXPECT_NE(run.err.find("ERROR failed to import radarr error=\"open radarr db: connect postgres database \\\"radarr-main\\\" "
                         "on 127.0.0.1:1 named by " + folder + "/config.xml and the environment (RADARR__POSTGRES__HOST, "
                         "Radarr__Postgres__Port, RADARR__POSTGRES__USER, RADARR__POSTGRES__PASSWORD): "),
            std::string::npos)
      << run.err;
  EXPECT_EQ(testmig::countedErrorLines(testproc::logBodies(run.err)), 1) << run.err;
  EXPECT_NE(run.out.find("  Errors:       1\n"), std::string::npos) << run.out;
}

TEST(Security, IndexerAPIKeyShowsInNoLogLine) {
  REQUIRE_PG();
  testmig::Target t;
  ASSERT_TRUE(t.ok());
  SqliteFixture files;
  // Four rows fail for different reasons: a priority beyond the 32-bit range, an implementation
  // with the byte FF, which UTF-8 does not allow, a NUL inside the key, which PostgreSQL text
  // cannot hold, and a name with the byte FF. The fifth is valid and shows that one bad row does
  // not stop the rest.
  const std::string prowlarr = files.make(
      "prowlarr.db",
      "CREATE TABLE Indexers (Id INTEGER PRIMARY KEY, Name TEXT, Implementation TEXT, Settings TEXT, Enable INTEGER,"
      " Priority INTEGER);\n"
      "INSERT INTO Indexers VALUES"
      " (1, 'ix-priority', 'Torznab', '{\"url\": \"https://a.example\", \"apiKey\": \"KEY-aaaa-1111\"}', 1, 99999999999),"
      " (2, 'ix-encoding', CAST(X'546F727AFF' AS TEXT), '{\"url\": \"https://b.example\", \"apiKey\": \"KEY-bbbb-2222\"}', 1, 1),"
      " (3, 'ix-nul', 'Torznab', '{\"url\": \"https://c.example\", \"apiKey\": \"KEY-cccc-3333\\u0000\"}', 1, 1),"
      " (4, CAST(X'69782D6261642DFF' AS TEXT), 'Torznab', '{\"url\": \"https://d.example\", \"apiKey\": \"KEY-dddd-4444\"}', 1, 1),"
      " (5, 'ix-ok', 'Torznab', '{\"url\": \"https://e.example\", \"apiKey\": \"KEY-eeee-5555\"}', 1, 1);\n");
  orvel::migrate::ArrSources sources;
  sources.Prowlarr = prowlarr;
  // Capturing from the Debug level up brings the most detailed lines into the search as well.
  testmig::LogCapture capture(orvel::log::Level::Debug);
  auto m = t.migrator(sources);
  const auto report = m.Run(Context::background());
  const auto lines = capture.lines();

  int64_t failed = 0;
  for (const auto& l : lines) {
    failed += l.starts_with("ERROR failed to import indexer name=") ? 1 : 0;
    // All five keys start with "KEY-", so this one search also catches a key that is cut short
    // after its prefix.
    EXPECT_EQ(l.find("KEY-"), std::string::npos) << l;
  }
  EXPECT_EQ(failed, 4);
  EXPECT_EQ(report.Errors, 4);
  EXPECT_EQ(report.Indexers.Imported, 1);
  EXPECT_EQ(t.scalar("SELECT api_key FROM indexers WHERE name = 'ix-ok'"), "KEY-eeee-5555");

  // The program's own standard error, at its default level, likewise.
  testpg::TestDatabase target;
  // The same source goes into a fresh database through the real program, because the capture above
  // sees only the log of this process.
  const auto o = runMigrate({"-database-url", target.url(), "-prowlarr", prowlarr});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("  Errors:       4\n"), std::string::npos) << o.out;
  EXPECT_TRUE(hides(o.err + o.out, {"KEY-"}));
}

// ---- injection ----------------------------------------------------------------

const Texts kEvil = {
    "'); DROP TABLE media; --",          // 0
    "Robert'); DROP TABLE media_files;--",  // 1
    "$1",                                 // 2
    "$2::jsonb); SELECT pg_sleep(5); --",  // 3
    "a\"b'c;d\\e",                        // 4
    "\\'; DELETE FROM tags; --",          // 5
    "%s %d %w %n",                        // 6
    "' OR '1'='1",                        // 7
};

// A SQL NULL becomes the text "<NULL>". The queries below join columns with ||, which gives NULL
// as soon as one part is NULL, so a single missing value turns the whole row into "<NULL>" and the
// comparison fails.
Texts column(testmig::Target& t, const std::string& sql) {
  Texts out;
  for (const auto& r : t.query(sql)) out.push_back(r.at(0).value_or("<NULL>"));
  return out;
}

// This sorts by byte value, while the rows it is compared with are ordered by the server. Both
// orders must agree for the texts in use, so check that when adding one.
Texts sorted(Texts v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The hostile texts are spread over names, titles, paths, tags, hashes and JSON values of two
// source files. After the run each column must hold its text unchanged and the set of tables must
// be the same as before.
TEST(Security, HostileTextsReachSQLOnlyAsParameters) {
  REQUIRE_PG();
  testmig::Target t;
  ASSERT_TRUE(t.ok());
  const auto& e = kEvil;
  SqliteFixture files;
  const std::string folder = "/tv/" + e[6] + "'; DROP TABLE root_folders; --";
  // The profile's Cutoff of 2 must resolve to the second of these names, which is why "$1" is
  // expected as cutoff_quality below.
  const std::string items = testmig::allowedItems({e[1], e[2]}, 1);
  // The fixture's script is put together as text, so each value passes through sqlText to arrive
  // in the source as data. Only then does the test concern what the migration does with it.
  const std::string sonarrSQL =
      testmig::sonarrSchema() +
      "INSERT INTO QualityProfiles (Id, Name, Items, Cutoff) VALUES (1, " + sqlText(e[0]) + ", " + sqlText(items) + ", 2);\n"
      "INSERT INTO RootFolders (Id, Path) VALUES (1, " + sqlText(folder) + ");\n"
      "INSERT INTO Tags (Id, Label) VALUES (1, " + sqlText(e[2]) + "), (2, " + sqlText(e[4]) + "), (3, " + sqlText(e[5]) + ");\n"
      "INSERT INTO Series (Id, TvdbId, Title, SortTitle, Monitored, QualityProfileId, RootFolderPath, Tags, Images) VALUES"
      " (1, 1, " + sqlText(e[0]) + ", " + sqlText(e[3]) + ", 1, 1, " + sqlText(folder) + ", '[1, 2, 3]', '[]'),"
      " (2, 2, " + sqlText(e[7]) + ", NULL, 1, 1, " + sqlText(folder) + ", '[2]', " +
      sqlText("[{\"url\": \"" + std::string("'); DROP TABLE media; --") + "\"}]") + ");\n"
      "INSERT INTO EpisodeFiles (Id, SeriesId, SeasonNumber, RelativePath, Path, Size, Quality) VALUES"
      " (1, 1, 1, " + sqlText(e[3]) + ", " + sqlText(folder + "/" + e[1] + ".mkv") + ", 5, " +
      sqlText("{\"quality\": {\"name\": \"" + e[7] + "\"}}") + ");\n"
      "INSERT INTO Blocklist (Id, SeriesTitle, SourceTitle, Quality, TorrentHash, Size, Protocol, Message) VALUES"
      " (1, " + sqlText(e[0]) + ", " + sqlText(e[5]) + ", '{}', " + sqlText(e[2]) + ", 1, " + sqlText(e[6]) + ", " +
      sqlText(e[3]) + ");\n";
  // The source file's own name is hostile too.
  const std::string sonarr = files.make("sonarr'; DROP TABLE media; --.db", sonarrSQL);
  const std::string prowlarr = files.make(
      "prowlarr $1.db",
      "CREATE TABLE Indexers (Id INTEGER PRIMARY KEY, Name TEXT, Implementation TEXT, Settings TEXT, Enable INTEGER,"
      " Priority INTEGER);\n"
      "INSERT INTO Indexers VALUES (1, " + sqlText(e[0]) + ", " + sqlText(e[4]) + ", " +
      sqlText("{\"url\": \"https://x.example/?q=');DROP TABLE indexers;--\", \"apiKey\": \"" + e[2] + "\"}") + ", 1, 1);\n");

  const std::string tablesSQL =
      "SELECT string_agg(table_name, ',' ORDER BY table_name) FROM information_schema.tables"
      " WHERE table_schema = 'public'";
  const std::string tablesBefore = t.scalar(tablesSQL);
  orvel::migrate::ArrSources sources;
  sources.Sonarr = sonarr;
  // The same file serves as both sources, so its rows are read twice. Series are found again on
  // the second pass, whereas profiles and blocklist entries are expected twice below.
  sources.SonarrAnime = sonarr;
  sources.Prowlarr = prowlarr;
  testmig::LogCapture capture;
  auto m = t.migrator(sources);
  const auto report = m.Run(Context::background());
  const auto lines = capture.lines();

  for (const auto& l : lines) {
    if (l.starts_with("ERROR ")) {
      // Lines about resetting a sequence are tolerated here. They do not count as import errors,
      // as the total checked next must still be 0.
      EXPECT_TRUE(l.starts_with("ERROR failed to reset sequence")) << l;
    }
  }
  EXPECT_EQ(report.Errors, 0);
  EXPECT_EQ(t.scalar(tablesSQL), tablesBefore);

  // The second series has a NULL SortTitle, so its title is expected in both places.
  EXPECT_EQ(column(t, "SELECT title || '|' || sort_title FROM media ORDER BY id"),
            (Texts{e[0] + "|" + e[3], e[7] + "|" + e[7]}));
  EXPECT_EQ(column(t, "SELECT images::text FROM media ORDER BY id"),
            (Texts{"[]", "[{\"url\": \"'); DROP TABLE media; --\"}]"}));
  EXPECT_EQ(column(t, "SELECT name || '|' || cutoff_quality::text || '|' || allowed_qualities::text"
                      " FROM quality_profiles ORDER BY id"),
            (Texts{e[0] + "|\"$1\"|[\"Robert'); DROP TABLE media_files;--\", \"$1\"]",
                   e[0] + "|\"$1\"|[\"Robert'); DROP TABLE media_files;--\", \"$1\"]"}));
  EXPECT_EQ(column(t, "SELECT path FROM root_folders"), (Texts{folder}));
  EXPECT_EQ(column(t, "SELECT name FROM tags ORDER BY name"), sorted({e[2], e[4], e[5], "anime"}));
  // Six rows: the first series has its three tags and "anime", the second has tag 2, which is
  // e[4], and "anime".
  EXPECT_EQ(column(t, "SELECT m.title || '|' || g.name FROM media_tags mt JOIN media m ON m.id = mt.media_id"
                      " JOIN tags g ON g.id = mt.tag_id ORDER BY 1"),
            sorted({e[0] + "|" + e[2], e[0] + "|" + e[4], e[0] + "|" + e[5], e[0] + "|anime", e[7] + "|" + e[4],
                    e[7] + "|anime"}));
  EXPECT_EQ(column(t, "SELECT path || '|' || file_name || '|' || quality::text FROM media_files"),
            (Texts{folder + "/" + e[1] + ".mkv|" + e[3] + "|{\"quality\": {\"name\": \"" + e[7] + "\"}}"}));
  EXPECT_EQ(column(t, "SELECT release_title || '|' || source_title || '|' || torrent_hash || '|' || protocol || '|' ||"
                      " message FROM blocklist ORDER BY id"),
            (Texts{e[0] + "|" + e[5] + "|" + e[2] + "|" + e[6] + "|" + e[3],
                   e[0] + "|" + e[5] + "|" + e[2] + "|" + e[6] + "|" + e[3]}));
  EXPECT_EQ(column(t, "SELECT name || '|' || implementation || '|' || url || '|' || api_key FROM indexers"),
            (Texts{e[0] + "|" + e[4] + "|https://x.example/?q=');DROP TABLE indexers;--|" + e[2]}));
  // The anime pass found both series again and tagged them; nothing was duplicated.
  EXPECT_EQ(report.Series.Imported, 2);
  // The first pass imports two series and the anime pass skips the same two.
  EXPECT_EQ(report.Series.Skipped, 2);
  EXPECT_EQ(report.Files.Imported, 1);
  EXPECT_EQ(t.count("SELECT count(*) FROM media"), 2);
}

}  // namespace
