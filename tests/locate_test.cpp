// Where a source option's value finds the application's database: the
// four forms, config.xml as the applications read it, the backup zip's
// private copy, and what a hostile or broken zip gives.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "migrate_support.hpp"
#include "source/app_config.hpp"
#include "source/application_check.hpp"
#include "source/backup_zip.hpp"
#include "source/locate.hpp"
#include "source_forms.hpp"
#include "sqlite_fixture.hpp"
#include "util/interrupt.hpp"
#include "util/temp_file.hpp"

namespace orvel::source {

// Settings as a failed comparison shows them, every field named.
void PrintTo(const PostgresSettings& s, std::ostream* os) {
  *os << "{host=" << ::testing::PrintToString(s.host) << " port=" << s.port << " user=" << ::testing::PrintToString(s.user)
      << " password=" << ::testing::PrintToString(s.password) << " mainDb=" << ::testing::PrintToString(s.mainDb)
      << " variables=" << ::testing::PrintToString(s.variables) << "}";
}

}  // namespace orvel::source

namespace {

using orvel::source::Location;
using orvel::source::PostgresSettings;
using testsqlite::SqliteFixture;

const char* const kApps[] = {"sonarr", "radarr", "lidarr", "readarr", "prowlarr"};

// TMPDIR set to a directory of the test's own while it lives.
class TmpDir {
 public:
  explicit TmpDir(const std::string& dir) : dir_(dir) {
    if (const char* was = std::getenv("TMPDIR")) before_ = was;
    std::filesystem::create_directories(dir);
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TmpDir() {
    if (before_) ::setenv("TMPDIR", before_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  std::vector<std::string> list() const { return testsqlite::listDir(dir_); }

 private:
  std::string dir_;
  std::optional<std::string> before_;
};

std::string makeSonarrDB(SqliteFixture& fx, const std::string& name = "source.db") {
  return fx.make(name,
                 "CREATE TABLE VersionInfo (Version INTEGER, AppliedOn DATETIME, Description TEXT);"
                 "CREATE TABLE Series (Id INTEGER PRIMARY KEY, TvdbId INTEGER, Title TEXT);"
                 "INSERT INTO Series VALUES (1, 81189, 'Breaking Bad');");
}

// libpq's reading of a connection string: every keyword given, with its value.
std::map<std::string, std::string> parsed(const std::string& conninfo) {
  std::map<std::string, std::string> out;
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err);
  EXPECT_NE(opts, nullptr) << (err ? err : "");
  if (err) PQfreemem(err);
  if (!opts) return out;
  for (PQconninfoOption* o = opts; o->keyword; ++o)
    if (o->val) out[o->keyword] = o->val;
  PQconninfoFree(opts);
  return out;
}

TEST(AppConfig, SettingsAsEachApplicationReadsThem) {
  for (const char* app : kApps) {
    SCOPED_TRACE(app);
    auto none = orvel::source::postgresSettings(app, testforms::configXml(app), "config.xml");
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_FALSE(*none);
    auto defaults = orvel::source::postgresSettings(app, testforms::configXml(app, "  <PostgresHost>db</PostgresHost>\n"),
                                                    "config.xml");
    ASSERT_TRUE(defaults && *defaults);
    EXPECT_EQ(**defaults, (PostgresSettings{"db", 5432, "", "", std::string(app) + "-main", {}}));
  }
  struct Case {
    const char* elements;
    std::optional<PostgresSettings> want;
  };
  const Case cases[] = {
      {"<PostgresHost>   </PostgresHost>", std::nullopt},
      {"<PostgresHost/>", std::nullopt},
      {"<PostgresHost>\n  pg.lan \n</PostgresHost><PostgresPort> 6543 </PostgresPort><PostgresUser>arr</PostgresUser>"
       "<PostgresPassword><![CDATA[p&ss w0rd' \\]]></PostgresPassword><PostgresMainDb>tv</PostgresMainDb>",
       PostgresSettings{"pg.lan", 6543, "arr", "p&ss w0rd' \\", "tv", {}}},
      {"<PostgresHost>pg</PostgresHost><PostgresPassword>a&amp;b&lt;c</PostgresPassword>",
       PostgresSettings{"pg", 5432, "", "a&b<c", "sonarr-main", {}}},
      // Two elements of one name: the application takes its default.
      {"<PostgresHost>pg</PostgresHost><PostgresPort>1</PostgresPort><PostgresPort>2</PostgresPort>",
       PostgresSettings{"pg", 5432, "", "", "sonarr-main", {}}},
      // An element anywhere inside <Config> counts.
      {"<Extra><PostgresHost>nested</PostgresHost></Extra>", PostgresSettings{"nested", 5432, "", "", "sonarr-main", {}}},
      {"<PostgresHost>/run/postgresql</PostgresHost>", PostgresSettings{"/run/postgresql", 5432, "", "", "sonarr-main", {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elements);
    auto got = orvel::source::postgresSettings("sonarr", testforms::configXml("sonarr", c.elements), "config.xml");
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(got->has_value(), c.want.has_value());
    if (!c.want) continue;
    EXPECT_EQ(**got, *c.want);
  }
}

// The environment variables the applications read over config.xml: each
// setting on its own, in any letter case, empty texts included, a port of
// 0 not; two spellings at odds, or a port that is no number, fail.
TEST(AppConfig, EnvironmentOverridesAsTheApplicationTakesThem) {
  SqliteFixture fx;
  const std::string pgConfig = fx.path("pg.xml"), sqliteConfig = fx.path("sqlite.xml");
  std::ofstream(pgConfig) << testforms::configXml("sonarr", testforms::postgresElements("pg.lan", "5433", "cfg-user", "cfg-pw", ""));
  std::ofstream(sqliteConfig) << testforms::configXml("sonarr", "<PostgresUser>cfg-user</PostgresUser><PostgresPort>x</PostgresPort>");
  using Env = std::vector<std::string>;
  struct Case {
    std::string what;
    std::optional<std::string> config;
    Env env;
    std::optional<PostgresSettings> want;  // nullopt: SQLite
    std::string error;
  };
  const std::vector<Case> cases = {
      {"config.xml alone", pgConfig, {"PATH=/bin", "RADARR__POSTGRES__HOST=other"},
       PostgresSettings{"pg.lan", 5433, "cfg-user", "cfg-pw", "sonarr-main", {}}, ""},
      {"every setting from the environment", pgConfig,
       {"SONARR__POSTGRES__HOST=env.lan", "SONARR__POSTGRES__PORT= 6543 ", "SONARR__POSTGRES__USER=env-user",
        "SONARR__POSTGRES__PASSWORD=env pw", "SONARR__POSTGRES__MAINDB=tv"},
       PostgresSettings{"env.lan", 6543, "env-user", "env pw", "tv",
                        {"SONARR__POSTGRES__HOST", "SONARR__POSTGRES__PORT", "SONARR__POSTGRES__USER",
                         "SONARR__POSTGRES__PASSWORD", "SONARR__POSTGRES__MAINDB"}},
       ""},
      {"a host in any spelling over a SQLite config.xml", sqliteConfig,
       {"Sonarr__Postgres__Host=env.lan", "sonarr:postgres:port=7000"},
       PostgresSettings{"env.lan", 7000, "cfg-user", "", "sonarr-main", {"Sonarr__Postgres__Host", "sonarr:postgres:port"}},
       ""},
      {"no config.xml", std::nullopt, {"SONARR__POSTGRES__HOST=env.lan", "SONARR__POSTGRES__PORT=0"},
       PostgresSettings{"env.lan", 5432, "", "", "sonarr-main", {"SONARR__POSTGRES__HOST"}}, ""},
      {"a port of 0 leaves config.xml's", pgConfig, {"SONARR__POSTGRES__PORT=0", "SONARR__POSTGRES__PASSWORD="},
       PostgresSettings{"pg.lan", 5433, "cfg-user", "", "sonarr-main", {"SONARR__POSTGRES__PASSWORD"}}, ""},
      {"an empty host is SQLite", pgConfig, {"SONARR__POSTGRES__HOST="}, std::nullopt, ""},
      {"the same value twice", pgConfig, {"SONARR__POSTGRES__HOST=a", "sonarr__postgres__host=a"},
       PostgresSettings{"a", 5433, "cfg-user", "cfg-pw", "sonarr-main", {"SONARR__POSTGRES__HOST"}}, ""},
      {"two values", pgConfig, {"SONARR__POSTGRES__PASSWORD=s3cr3t-1", "Sonarr__Postgres__Password=s3cr3t-2"},
       std::nullopt,
       "environment: SONARR__POSTGRES__PASSWORD and Sonarr__Postgres__Password are both set, to different values, and the "
       "application takes either of them: unset one"},
      {"a port that is no number", pgConfig, {"SONARR__POSTGRES__PORT=54x"}, std::nullopt,
       "environment SONARR__POSTGRES__PORT: \"54x\" is not a port number"},
      {"config.xml's bad port, the environment's good one", sqliteConfig,
       {"SONARR__POSTGRES__HOST=h", "SONARR__POSTGRES__PORT=5"},
       PostgresSettings{"h", 5, "cfg-user", "", "sonarr-main", {"SONARR__POSTGRES__HOST", "SONARR__POSTGRES__PORT"}}, ""},
      {"config.xml's bad port alone", sqliteConfig, {"SONARR__POSTGRES__HOST=h"}, std::nullopt,
       "read " + sqliteConfig + ": PostgresPort \"x\" is not a port number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<const char*> env;
    for (const std::string& e : c.env) env.push_back(e.c_str());
    env.push_back(nullptr);
    auto got = orvel::source::postgresSettingsOf("sonarr", c.config, env.data());
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(got->has_value(), c.want.has_value());
    if (!c.want) continue;
    EXPECT_EQ(**got, *c.want);
  }
}

TEST(AppConfig, BrokenFilesFailWithWhatIsWrong) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "read /x/config.xml: No document element found at offset 0"},
      {"<Config><Port>1</Config>", "read /x/config.xml: Start-end tags mismatch at offset 17"},
      {"<Settings><PostgresHost>h</PostgresHost></Settings>", "read /x/config.xml: no <Config> element"},
      {"<A><Config/><Config/></A>", "read /x/config.xml: more than one <Config> element"},
      {"<Config><PostgresHost>h</PostgresHost><PostgresPort>54x</PostgresPort></Config>",
       "read /x/config.xml: PostgresPort \"54x\" is not a port number"},
      {"<Config><PostgresHost>h</PostgresHost><PostgresPort></PostgresPort></Config>",
       "read /x/config.xml: PostgresPort \"\" is not a port number"},
      {"<Config><PostgresHost>h</PostgresHost><PostgresPort>70000</PostgresPort></Config>",
       "read /x/config.xml: PostgresPort \"70000\" is not a port number"},
  };
  for (const auto& [xml, want] : cases) {
    auto got = orvel::source::postgresSettings("sonarr", xml, "/x/config.xml");
    ASSERT_FALSE(got) << xml;
    EXPECT_EQ(got.error().message, want);
  }
}

TEST(AppConfig, ConnectionStringKeepsEveryValueExactlyAsGiven) {
  const PostgresSettings hostile{"db host,h2", 6000, "us'er\\@:/", "p w='x' \\' @host=evil/?#", "my db' dbname='other?x=1", {}};
  const auto got = parsed(orvel::source::connectionString(hostile));
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"host", hostile.host},
                                                     {"port", "6000,6000"},
                                                     {"user", hostile.user},
                                                     {"password", hostile.password},
                                                     {"dbname", hostile.mainDb}}));
  EXPECT_EQ(parsed(orvel::source::connectionString({"h", 5432, "", "", "sonarr-main", {}})),
            (std::map<std::string, std::string>{{"host", "h"}, {"port", "5432"}, {"dbname", "sonarr-main"}}));
  EXPECT_EQ(orvel::source::describe(hostile), "database \"my db' dbname='other?x=1\" on db host,h2:6000");
}

TEST(Locate, ShownURLHoldsNoUserNameOrPassword) {
  const std::pair<std::string, std::string> cases[] = {
      {"postgres://alice:s3cr3t-pw@db.example:5433/sonarr-main?sslmode=require",
       "postgres://db.example:5433/sonarr-main?sslmode=require"},
      {"postgresql://alice@db.example/sonarr-main", "postgresql://db.example/sonarr-main"},
      {"postgres://db.example/radarr-main?user=alice&password=s3cr3t-pw&connect_timeout=5",
       "postgres://db.example/radarr-main?connect_timeout=5"},
      {"postgres://db.example/x?pass%77ord=s3cr3t-pw&%75ser=alice", "postgres://db.example/x"},
      {"postgres://alice:s3cr3t%2Dpw@[::1]:5432,h2:5433/lidarr-main", "postgres://[::1]:5432,h2:5433/lidarr-main"},
      {"postgres://%2Frun%2Fpostgresql/prowlarr-main", "postgres://%2Frun%2Fpostgresql/prowlarr-main"},
      {"postgres://alice:s3cr3t-pw@/readarr-main?host=/run/postgresql", "postgres://%2Frun%2Fpostgresql/readarr-main"},
      // libpq would misread these credentials as host or port: nothing of them is shown.
      {"postgres://alice:s3cr3t/pw@db.example/sonarr-main", "postgres://(a URL libpq cannot read)"},
      {"postgres://alice:s3cr@3t-pw@db.example/sonarr-main", "postgres://(a URL libpq cannot read)"},
      {"postgres://alice:s3cr3t-pw@db.example/x?bogus=1", "postgres://(a URL libpq cannot read)"},
      {"/var/lib/sonarr/sonarr.db", "/var/lib/sonarr/sonarr.db"},
  };
  for (const auto& [url, want] : cases) {
    EXPECT_EQ(orvel::source::shownSource(url), want) << url;
    auto loc = orvel::source::locate("sonarr", url);
    if (!orvel::source::isPostgresURL(url)) continue;
    const std::string seen = loc ? loc->shown : loc.error().message;
    for (const char* secret : {"alice", "s3cr3t", "3t-pw", "3t%2Dpw"}) EXPECT_EQ(seen.find(secret), std::string::npos) << seen;
  }
}

// A libpq keyword/value string that names no file is a PostgreSQL source,
// shown without its user name and passwords; one libpq cannot read fails
// its source without showing any of it.
TEST(Locate, KeywordValueStringIsAPostgresSource) {
  SqliteFixture fx;
  // A file of that name in the working directory is a file.
  const std::string named = "host=db dbname=sonarr-main";
  struct InDir {
    std::filesystem::path was = std::filesystem::current_path();
    explicit InDir(const std::string& dir) { std::filesystem::current_path(dir); }
    ~InDir() { std::filesystem::current_path(was); }
  } inDir(fx.dir());
  std::ofstream(named) << "";
  struct Case {
    std::string value;
    Location::Kind kind;
    std::string shown;  // or, starting with "source ", the error
  };
  const Case cases[] = {
      {"host=db user=alice password=s3cr3t-pw dbname=sonarr-main", Location::Postgres, "dbname=sonarr-main host=db"},
      {"  dbname = 'tv main' host=/run/postgresql port=5433 sslpassword=s3cr3t-pw sslmode=require", Location::Postgres,
       "dbname='tv main' host=/run/postgresql port=5433 sslmode=require"},
      {"dbname='it\\'s' password = 's3cr3t-pw \\' x'", Location::Postgres, "dbname='it\\'s'"},
      {"user=alice password=s3cr3t-pw", Location::Postgres, "(libpq's defaults)"},
      {"host=db password='s3cr3t-pw", Location::Postgres,
       "source (a connection string libpq cannot read): unterminated quoted string in connection info string"},
      {"host=db no_such_key=s3cr3t-pw", Location::Postgres,
       "source (a connection string libpq cannot read): invalid connection option \"no_such_key\""},
      {named, Location::SQLite, named},
      {"hostname=db", Location::SQLite, "hostname=db"},
      {fx.path("host=db.db"), Location::SQLite, fx.path("host=db.db")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(orvel::source::isConnectionString(c.value), c.kind == Location::Postgres);
    auto loc = orvel::source::locate("sonarr", c.value);
    if (c.shown.starts_with("source ")) {
      ASSERT_FALSE(loc);
      EXPECT_EQ(loc.error().message, c.shown);
      EXPECT_EQ(orvel::source::shownSource(c.value), "(a connection string libpq cannot read)");
      continue;
    }
    ASSERT_TRUE(loc) << loc.error().message;
    EXPECT_EQ(loc->kind, c.kind);
    EXPECT_EQ(loc->shown, c.shown);
    EXPECT_EQ(orvel::source::shownSource(c.value), c.shown);
    if (c.kind == Location::SQLite) {
      EXPECT_EQ(loc->path, c.value);
      continue;
    }
    EXPECT_EQ(parsed(loc->conninfo), parsed(c.value));
    for (const char* secret : {"alice", "s3cr3t"}) EXPECT_EQ(loc->shown.find(secret), std::string::npos) << loc->shown;
  }
}

TEST(Locate, TellsTheFourFormsApart) {
  SqliteFixture fx;
  TmpDir tmp(fx.path("tmp"));
  const std::string db = makeSonarrDB(fx);

  auto file = orvel::source::locate("sonarr", db);
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->kind, Location::SQLite);
  EXPECT_EQ(file->path, db);
  EXPECT_EQ(file->shown, db);

  // A data folder on SQLite; on PostgreSQL, the sonarr.db beside its config.xml is not read.
  testforms::makeDataFolder(fx.path("sqlite-folder"), "sonarr", db, testforms::configXml("sonarr"));
  auto folder = orvel::source::locate("sonarr", fx.path("sqlite-folder"));
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_EQ(folder->kind, Location::SQLite);
  EXPECT_EQ(folder->path, fx.path("sqlite-folder") + "/sonarr.db");
  EXPECT_EQ(folder->shown, fx.path("sqlite-folder"));

  testforms::makeDataFolder(fx.path("pg-folder"), "sonarr", db,
                            testforms::configXml("sonarr", testforms::postgresElements("pg.lan", "", "arr", "s3cr3t", "")));
  auto pg = orvel::source::locate("sonarr", fx.path("pg-folder"));
  ASSERT_TRUE(pg) << pg.error().message;
  EXPECT_EQ(pg->kind, Location::Postgres);
  EXPECT_EQ(pg->path, "");
  EXPECT_EQ(parsed(pg->conninfo), (std::map<std::string, std::string>{
                                      {"host", "pg.lan"}, {"port", "5432"}, {"dbname", "sonarr-main"}, {"user", "arr"},
                                      {"password", "s3cr3t"}}));
  EXPECT_EQ(pg->shown, fx.path("pg-folder"));
  EXPECT_EQ(pg->described, "database \"sonarr-main\" on pg.lan:5432 named by " + fx.path("pg-folder") + "/config.xml");

  testforms::makeBackupZip(fx.path("sonarr_backup_v4.0.19.2461_2026.12.21_11.30.00.zip"), "sonarr", db,
                           testforms::configXml("sonarr"));
  auto zip = orvel::source::locate("sonarr", fx.path("sonarr_backup_v4.0.19.2461_2026.12.21_11.30.00.zip"));
  ASSERT_TRUE(zip) << zip.error().message;
  EXPECT_EQ(zip->kind, Location::SQLite);
  EXPECT_TRUE(zip->path.starts_with(fx.path("tmp") + "/orvel-migrate-")) << zip->path;
  EXPECT_EQ(zip->shown, fx.path("sonarr_backup_v4.0.19.2461_2026.12.21_11.30.00.zip"));

  auto url = orvel::source::locate("sonarr", "postgresql://arr:s3cr3t@pg.lan/sonarr-main");
  ASSERT_TRUE(url) << url.error().message;
  EXPECT_EQ(url->kind, Location::Postgres);
  EXPECT_EQ(url->conninfo, "postgresql://arr:s3cr3t@pg.lan/sonarr-main");
  EXPECT_EQ(url->shown, "postgresql://pg.lan/sonarr-main");

  // A path that is none of the others is a SQLite file, for the reader to judge.
  auto missing = orvel::source::locate("sonarr", fx.path("missing.db"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind, Location::SQLite);
  EXPECT_EQ(missing->path, fx.path("missing.db"));
}

// Which file a data folder or backup zip gives, under the names the
// applications have written (nzbdrone.db before Sonarr v3 and Radarr v3,
// still taken by Sonarr, Radarr and Prowlarr), and how the reader's log
// line names it: a backup by its zip and entry, never by the copy.
TEST(Locate, OldDatabaseNamesAndTheReadersLogLine) {
  SqliteFixture fx;
  TmpDir tmp(fx.path("tmp"));
  auto appDB = [&](const std::string& name, const std::string& table) {
    return fx.make(name, "CREATE TABLE VersionInfo (Version INTEGER, AppliedOn DATETIME, Description TEXT);"
                         "CREATE TABLE " + table + " (Id INTEGER PRIMARY KEY);");
  };
  const std::map<std::string, std::string> dbs = {{"sonarr", appDB("s.db", "Series")},
                                                  {"radarr", appDB("r.db", "Movies")},
                                                  {"prowlarr", appDB("p.db", "Indexers")},
                                                  {"lidarr", appDB("l.db", "Artists")}};
  // A folder holding the given files, each a copy of the app's database.
  auto folder = [&](const std::string& name, const std::string& app, const std::vector<std::string>& files) {
    std::filesystem::create_directories(fx.path(name));
    std::ofstream(fx.path(name + "/config.xml")) << testforms::configXml(app);
    for (const std::string& f : files) std::filesystem::copy_file(dbs.at(app), fx.path(name + "/" + f));
    return fx.path(name);
  };
  auto zip = [&](const std::string& name, const std::string& app, const std::string& entry) {
    testforms::writeZip(fx.path(name), {{"config.xml", testforms::configXml(app)},
                                        {entry, testforms::readBytes(dbs.at(app))}, {"INFO", "v2\n"}});
    return fx.path(name);
  };
  // A Sonarr v2 folder also holding a Radarr file as sonarr.db: that one is read.
  const std::string both = folder("both", "sonarr", {"nzbdrone.db"});
  std::filesystem::copy_file(dbs.at("radarr"), both + "/sonarr.db");
  struct Case {
    std::string app, value;
    std::string named;  // what the log line names, or the error
  };
  const Case cases[] = {
      {"sonarr", folder("sonarr", "sonarr", {"sonarr.db"}), fx.path("sonarr/sonarr.db")},
      {"sonarr", folder("sonarr-v2", "sonarr", {"nzbdrone.db"}), fx.path("sonarr-v2/nzbdrone.db")},
      {"radarr", folder("radarr-v02", "radarr", {"nzbdrone.db"}), fx.path("radarr-v02/nzbdrone.db")},
      {"prowlarr", folder("prowlarr", "prowlarr", {"nzbdrone.db"}), fx.path("prowlarr/nzbdrone.db")},
      {"sonarr", both, "check sonarr db: the file has Movies and no Series: it seems to be a Radarr database, not a Sonarr "
                       "one; give each option its own application's database"},
      {"lidarr", folder("lidarr", "lidarr", {"nzbdrone.db"}),
       "data folder " + fx.path("lidarr") + ": holds no lidarr.db, and its config.xml sets no PostgresHost: is it Lidarr's data folder?"},
      {"sonarr", zip("sonarr_backup_v4.0.19.2461_2026.12.21_11.30.00.zip", "sonarr", "sonarr.db"),
       "sonarr.db in backup zip " + fx.path("sonarr_backup_v4.0.19.2461_2026.12.21_11.30.00.zip")},
      {"sonarr", zip("nzbdrone_backup_2018.12.01_03.00.00.zip", "sonarr", "nzbdrone.db"),
       "nzbdrone.db in backup zip " + fx.path("nzbdrone_backup_2018.12.01_03.00.00.zip")},
      {"radarr", zip("radarr_backup.zip", "radarr", "NzbDrone.db"), "NzbDrone.db in backup zip " + fx.path("radarr_backup.zip")},
      {"lidarr", zip("lidarr_backup.zip", "lidarr", "nzbdrone.db"),
       "backup zip " + fx.path("lidarr_backup.zip") + ": holds no lidarr.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    testmig::LogCapture log;
    auto loc = orvel::source::locate(c.app, c.value);
    auto reader = loc ? orvel::source::openApplication(*loc, c.app) : orvel::Result<orvel::source::ArrReader>(
                                                                          std::unexpected(loc.error()));
    if (!reader) {
      EXPECT_EQ(reader.error().message, c.named);
      continue;
    }
    ASSERT_TRUE(reader->isAppDatabase());
    ASSERT_EQ(log.lines().size(), 1u) << ::testing::PrintToString(log.lines());
    const std::string shown = c.named.find(' ') == std::string::npos ? c.named : "\"" + c.named + "\"";
    EXPECT_TRUE(log.lines()[0].starts_with("INFO reading source in its application's layout path=" + shown + " "))
        << log.lines()[0];
    EXPECT_EQ(log.lines()[0].find(fx.path("tmp")), std::string::npos) << log.lines()[0];
  }
}

TEST(Locate, DataFolderWithoutItsDatabaseSaysWhatWasLookedFor) {
  SqliteFixture fx;
  const std::string db = makeSonarrDB(fx);
  testforms::makeDataFolder(fx.path("radarr"), "radarr", db, testforms::configXml("radarr"));
  std::filesystem::create_directories(fx.path("empty"));
  testforms::makeDataFolder(fx.path("broken"), "sonarr", db, "<Config><PostgresHost>x</Config>");
  const std::pair<std::string, std::string> cases[] = {
      {fx.path("radarr"), "data folder " + fx.path("radarr") +
                              ": holds no sonarr.db or nzbdrone.db, and its config.xml sets no PostgresHost: is it Sonarr's data folder?"},
      {fx.path("empty"), "data folder " + fx.path("empty") +
                             ": holds no sonarr.db or nzbdrone.db, and no config.xml that sets a PostgresHost: is it Sonarr's data folder?"},
      // The application would not start on it: which database it means cannot be known.
      {fx.path("broken"), "data folder " + fx.path("broken") + ": read " + fx.path("broken") +
                              "/config.xml: Start-end tags mismatch at offset 25"},
  };
  for (const auto& [dir, want] : cases) {
    auto got = orvel::source::locate("sonarr", dir);
    ASSERT_FALSE(got) << dir;
    EXPECT_EQ(got.error().message, want);
  }
}

TEST(BackupZip, CopyIsPrivateAndGoesWithItsSource) {
  SqliteFixture fx;
  TmpDir tmp(fx.path("tmp"));
  const std::string db = makeSonarrDB(fx);
  const std::string zipPath = fx.path("sonarr_backup.zip");
  testforms::makeBackupZip(zipPath, "sonarr", db, testforms::configXml("sonarr"));
  const auto before = testsqlite::snapshot(zipPath);
  {
    auto loc = orvel::source::locate("sonarr", zipPath);
    ASSERT_TRUE(loc) << loc.error().message;
    ASSERT_EQ(tmp.list().size(), 1u);
    const std::string name = tmp.list().front();
    EXPECT_EQ(fx.path("tmp") + "/" + name, loc->path);
    EXPECT_EQ(name.find("sonarr"), std::string::npos) << name;
    struct stat st {};
    ASSERT_EQ(::stat(loc->path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(loc->described, "sonarr.db in backup zip " + zipPath);
    // The copy is the backup-API copy the zip holds, byte for byte.
    testforms::writeZip(fx.path("again.zip"), {{"sonarr.db", testforms::readBytes(loc->path)}});
    auto again = orvel::source::extractBackupDatabase("sonarr", fx.path("again.zip"));
    ASSERT_TRUE(again);
    EXPECT_EQ(testforms::readBytes(again->file.path()), testforms::readBytes(loc->path));
    EXPECT_EQ(tmp.list().size(), 2u);
  }
  EXPECT_EQ(tmp.list(), std::vector<std::string>{});
  EXPECT_EQ(testsqlite::snapshot(zipPath), before);
}

// A zip written by hand: one entry stored with the sizes and CRC given,
// and, for a declared size that needs it, the zip64 fields.
std::string handMadeZip(const std::string& name, const std::string& data, uint64_t declaredSize, uint32_t crc) {
  auto le = [](std::string& s, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  const bool zip64 = declaredSize >= 0xffffffffu;
  std::string extra;
  if (zip64) {
    le(extra, 1, 2);
    le(extra, 16, 2);
    le(extra, declaredSize, 8);
    le(extra, data.size(), 8);
  }
  auto header = [&](bool central) {
    std::string h;
    le(h, central ? 0x02014b50 : 0x04034b50, 4);
    if (central) le(h, 45, 2);
    le(h, 45, 2);                // version needed
    le(h, 0, 2);                 // flags
    le(h, 0, 2);                 // stored
    le(h, 0, 4);                 // time, date
    le(h, crc, 4);
    le(h, zip64 ? 0xffffffffu : data.size(), 4);
    le(h, zip64 ? 0xffffffffu : declaredSize, 4);
    le(h, name.size(), 2);
    le(h, extra.size(), 2);
    if (central) {
      le(h, 0, 2);  // comment
      le(h, 0, 2);  // disk
      le(h, 0, 2);  // internal attributes
      le(h, 0, 4);  // external attributes
      le(h, 0, 4);  // offset of the local header
    }
    return h + name + extra;
  };
  std::string zip = header(false) + data;
  const std::string central = header(true);
  const size_t centralAt = zip.size();
  zip += central;
  le(zip, 0x06054b50, 4);
  le(zip, 0, 4);
  le(zip, 1, 2);
  le(zip, 1, 2);
  le(zip, central.size(), 4);
  le(zip, centralAt, 4);
  le(zip, 0, 2);
  return zip;
}

// The CRC-32 a zip entry carries.
uint32_t crcOf(const std::string& s) {
  uint32_t c = 0xffffffffu;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

TEST(BackupZip, HostileAndBrokenZipsFailTheirSourceAndLeaveNothing) {
  SqliteFixture fx;
  TmpDir tmp(fx.path("tmp"));
  const std::string db = makeSonarrDB(fx);
  const std::string dbBytes = testforms::readBytes(db);
  const std::string pgConfig =
      testforms::configXml("sonarr", testforms::postgresElements("pg.lan", "5433", "alice-user", "s3cr3t-pw", "tv-main"));

  // A good backup whose database entry comes first; its data follows the
  // name in the local header (libzip writes no extra field there).
  testforms::writeZip(fx.path("good.zip"), {{"sonarr.db", dbBytes}, {"config.xml", testforms::configXml("sonarr")}});
  const std::string good = testforms::readBytes(fx.path("good.zip"));
  const size_t dataAt = 30 + std::string("sonarr.db").size();
  std::string changed = good;
  for (size_t i = dataAt + 200; i < dataAt + 260; ++i) changed[i] = static_cast<char>(changed[i] ^ 0x5a);
  std::string badCRC = dbBytes;
  badCRC.replace(100, 4, "XXXX");

  // What the error says after "backup zip <zip>" (Zip) or after
  // "sonarr.db in backup zip <zip>: " (Entry, a prefix only: the zip
  // library's own words follow).
  enum Kind { Zip, Entry };
  struct Case {
    std::string what;
    Kind kind;
    std::string want;
    std::function<void(const std::string& path)> write;
  };
  auto bytes = [&](std::string b) { return [&fx, b](const std::string& path) { (void)fx; std::ofstream(path, std::ios::binary) << b; }; };
  auto entries = [](std::vector<testforms::ZipEntry> e) { return [e](const std::string& path) { testforms::writeZip(path, e); }; };
  const std::vector<Case> cases = {
      {"bytes changed inside the database entry", Entry, "", bytes(changed)},
      {"the zip cut inside the database entry", Zip, ": ", bytes(good.substr(0, dataAt + 300))},
      {"a stored entry whose bytes do not match its CRC", Entry, "",
       bytes(handMadeZip("sonarr.db", badCRC, dbBytes.size(), crcOf(dbBytes)))},
      {"an entry shorter than it declares", Entry, "",
       bytes(handMadeZip("sonarr.db", dbBytes.substr(0, 1000), 2000, crcOf(dbBytes.substr(0, 1000))))},
      {"an entry larger than the free space", Entry, std::to_string(uint64_t(1) << 60) + " bytes do not fit in the ",
       bytes(handMadeZip("sonarr.db", dbBytes, uint64_t(1) << 60, crcOf(dbBytes)))},
      {"a PostgreSQL install's backup", Zip,
       ": holds no sonarr.db or nzbdrone.db: it is the backup of an install that keeps its database in PostgreSQL, database "
       "\"tv-main\" on pg.lan:5433, which a backup does not hold; give that database's postgres:// URL instead",
       entries({{"config.xml", pgConfig}, {"INFO", "v4\n"}})},
      {"no database and no config.xml", Zip, ": holds no sonarr.db or nzbdrone.db", entries({{"INFO", "v4\n"}})},
      {"the database entry named with ../", Zip, ": holds no sonarr.db or nzbdrone.db",
       entries({{"config.xml", testforms::configXml("sonarr")}, {"../sonarr.db", dbBytes}, {"INFO", "v4\n"}})},
      {"the database entry in a folder", Zip, ": holds no sonarr.db or nzbdrone.db", entries({{"backup/sonarr.db", dbBytes}})},
      {"two database entries", Zip, ": holds more than one database (sonarr.db, Sonarr.DB)",
       entries({{"sonarr.db", dbBytes}, {"Sonarr.DB", dbBytes}})},
      {"the database under its old name too", Zip, ": holds more than one database (nzbdrone.db, sonarr.db)",
       entries({{"nzbdrone.db", dbBytes}, {"config.xml", testforms::configXml("sonarr")}, {"sonarr.db", dbBytes}})},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string path = fx.path("case-" + std::to_string(i) + ".zip");
    c.write(path);
    const auto before = testsqlite::snapshot(path);
    auto got = orvel::source::locate("sonarr", path);
    ASSERT_FALSE(got) << "a copy was made: " << got->path;
    const std::string& msg = got.error().message;
    if (c.kind == Zip && c.want != ": ") EXPECT_EQ(msg, "backup zip " + path + c.want);
    else if (c.kind == Zip) EXPECT_TRUE(msg.starts_with("backup zip " + path + ": ")) << msg;
    else EXPECT_TRUE(msg.starts_with("sonarr.db in backup zip " + path + ": " + c.want)) << msg;
    for (const char* secret : {"s3cr3t", "alice"}) EXPECT_EQ(msg.find(secret), std::string::npos) << msg;
    EXPECT_EQ(tmp.list(), std::vector<std::string>{});
    EXPECT_EQ(testsqlite::snapshot(path), before);
  }
  // Nothing was written beside the zips or above them.
  EXPECT_FALSE(std::filesystem::exists(fx.path("sonarr.db")));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(fx.dir()).parent_path() / "sonarr.db"));
}

// In a child process: what a signal or the exit leaves of a temporary file.
int inChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(TempFile, RemovedOnSignalsAndAtExit) {
  SqliteFixture fx;
  TmpDir tmp(fx.path("tmp"));
  // A second signal ends the process at once: the copy goes with it.
  for (int sig : {SIGINT, SIGTERM}) {
    EXPECT_EQ(inChild([sig] {
                orvel::interrupt::install();
                auto t = orvel::TempFile::Create(".db");
                if (!t) return 10;
                ::raise(sig);
                ::raise(sig);
                return 11;
              }),
              128 + sig);
    EXPECT_EQ(tmp.list(), std::vector<std::string>{});
  }
  // The first one stops a copy in progress, which removes what it wrote.
  const std::string db = makeSonarrDB(fx);
  testforms::makeBackupZip(fx.path("b.zip"), "sonarr", db, testforms::configXml("sonarr"));
  EXPECT_EQ(inChild([&] {
              orvel::interrupt::install();
              ::raise(SIGTERM);
              auto loc = orvel::source::locate("sonarr", fx.path("b.zip"));
              return !loc && loc.error().message == "sonarr.db in backup zip " + fx.path("b.zip") +
                                                        ": copy stopped by SIGTERM"
                         ? 0
                         : 12;
            }),
            0);
  EXPECT_EQ(tmp.list(), std::vector<std::string>{});
  // exit() without the owner going.
  EXPECT_EQ(inChild([]() -> int {
              // Held by a static, so the owner is still reachable (no leak to report) but never destroyed.
              static auto* kept = new orvel::Result<orvel::TempFile>(orvel::TempFile::Create(".db"));
              std::exit(*kept ? 0 : 13);
            }),
            0);
  EXPECT_EQ(tmp.list(), std::vector<std::string>{});
}

}  // namespace
