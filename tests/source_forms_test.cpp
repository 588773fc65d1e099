// One library, the four places an application keeps it: the same generated
// sources imported from their SQLite files, from data folders (config.xml
// and <app>.db), from backup zips, from their PostgreSQL databases by URL
// and by keyword/value string, and from data folders whose config.xml or
// whose application's environment variables (SONARR__POSTGRES__HOST, ...)
// name those databases, each into a fresh target, give the same target rows,
// the same report and the same INFO and higher log lines, the source paths
// aside.
#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "migrate_support.hpp"
#include "pg_source_support.hpp"
#include "source_forms.hpp"
#include "sqlite_fixture.hpp"
#include "util/log.hpp"
#include "util/temp_file.hpp"

namespace {

using orvel::Context;
using orvel::migrate::ArrSources;

struct Outcome {
  std::string report;
  std::vector<std::string> log;
  std::vector<std::string> rows;
};

// Each source option with its application.
struct Option {
  std::string ArrSources::*field;
  const char* name;  // the option's own name, e.g. "sonarr-anime"
  const char* app;
};
const Option kOptions[] = {
    {&ArrSources::Sonarr, "sonarr", "sonarr"},          {&ArrSources::SonarrAnime, "sonarr-anime", "sonarr"},
    {&ArrSources::Radarr, "radarr", "radarr"},          {&ArrSources::RadarrAnime, "radarr-anime", "radarr"},
    {&ArrSources::Lidarr, "lidarr", "lidarr"},          {&ArrSources::Readarr, "readarr", "readarr"},
    {&ArrSources::Prowlarr, "prowlarr", "prowlarr"},
};

// libpq's reading of a connection URL.
std::map<std::string, std::string> parsedURL(const std::string& url) {
  std::map<std::string, std::string> v;
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(url.c_str(), &err);
  EXPECT_NE(opts, nullptr) << url;
  if (err) PQfreemem(err);
  for (PQconninfoOption* o = opts; o && o->keyword; ++o)
    if (o->val) v[o->keyword] = o->val;
  PQconninfoFree(opts);
  return v;
}

// The config.xml of an install on the PostgreSQL database of `url`.
std::string configFor(const std::string& app, const std::string& url) {
  auto v = parsedURL(url);
  return testforms::configXml(app, testforms::postgresElements(v["host"], v["port"], v["user"], v["password"], v["dbname"]));
}

// The same database as a keyword/value string, every value quoted.
std::string keywordsFor(const std::string& url) {
  std::string out;
  for (const auto& [key, value] : parsedURL(url)) {
    out += " " + key + " = '";
    for (char c : value) out += (c == '\'' || c == '\\' ? "\\" : "") + std::string(1, c);
    out += "'";
  }
  return out;
}

// The log lines with every path below `dir` (the sources, their folders
// and zips, the temporary copies) and every URL written as <source>.
Outcome importFrom(const ArrSources& sources, const std::string& dir) {
  Outcome o;
  testmig::Target t;
  if (!t.ok()) return o;
  auto m = t.migrator(sources);
  testmig::LogCapture log;
  o.report = m.Run(Context::background()).String();
  m.logLeftOut();
  const std::regex path("(\"?)(" + dir + "|" + orvel::tempDirectory() + "/orvel-migrate-|postgres(ql)?://)[^ \"]*\"?");
  // A path= attribute names the source, whatever its form (a data folder's
  // PostgreSQL database is named by its database and config.xml).
  const std::regex attribute(" path=(\"([^\"\\\\]|\\\\.)*\"|[^ ]*)");
  for (const std::string& line : log.lines())
    o.log.push_back(std::regex_replace(std::regex_replace(line, attribute, " path=<source>"), path, "<source>"));
  o.rows = testmig::targetRows(t);
  return o;
}

TEST(SourceForms, FilesFoldersAndBackupZipsImportAlike) {
  REQUIRE_PG();
  testsqlite::SqliteFixture files;
  testmig::PgLibrary lib(files.path("src"));
  ASSERT_TRUE(lib.ok()) << lib.error();
  const ArrSources& generated = lib.files();
  ArrSources folders, zips, pgFolders, keywords, envFolders;
  // The applications' own environment variables name the databases of
  // folders whose config.xml is SQLite's; the anime instances, which would
  // read the same variables, come by URL.
  std::vector<std::pair<std::string, std::string>> env;
  for (const Option& opt : kOptions) {
    const std::string& db = generated.*opt.field;
    const std::string folder = files.path("folders/" + std::string(opt.name));
    testforms::makeDataFolder(folder, opt.app, db, testforms::configXml(opt.app));
    folders.*opt.field = folder;
    const std::string zip = files.path(std::string(opt.name) + "_backup_v4.0.19.2461_2026.12.21_11.30.00.zip");
    testforms::makeBackupZip(zip, opt.app, db, testforms::configXml(opt.app));
    zips.*opt.field = zip;
    // On PostgreSQL the application ignores the <app>.db beside config.xml: so does the import.
    const std::string pgFolder = files.path("pg-folders/" + std::string(opt.name));
    testforms::makeDataFolder(pgFolder, opt.app, files.path("folders/sonarr/sonarr.db"),
                              configFor(opt.app, lib.databases().*opt.field));
    pgFolders.*opt.field = pgFolder;
    keywords.*opt.field = keywordsFor(lib.databases().*opt.field);
    if (std::string(opt.name).ends_with("-anime")) {
      envFolders.*opt.field = lib.databases().*opt.field;
      continue;
    }
    const std::string envFolder = files.path("env-folders/" + std::string(opt.name));
    testforms::makeDataFolder(envFolder, opt.app, opt.app == std::string("sonarr") ? generated.Radarr : generated.Sonarr,
                              testforms::configXml(opt.app));
    envFolders.*opt.field = envFolder;
    auto v = parsedURL(lib.databases().*opt.field);
    std::string prefix = opt.app;
    std::transform(prefix.begin(), prefix.end(), prefix.begin(), [](unsigned char c) { return std::toupper(c); });
    for (const auto& [setting, key] : {std::pair{"HOST", "host"}, {"PORT", "port"}, {"USER", "user"},
                                       {"PASSWORD", "password"}, {"MAINDB", "dbname"}})
      if (v.contains(key)) env.emplace_back(prefix + "__POSTGRES__" + setting, v[key]);
  }

  const Outcome sqlite = importFrom(generated, files.dir());
  ASSERT_FALSE(sqlite.rows.empty());
  for (const std::string& line : sqlite.log) EXPECT_FALSE(line.starts_with("ERROR")) << line;
  EXPECT_NE(sqlite.report.find("  Errors:       0\n"), std::string::npos) << sqlite.report;
  // Each source's start line names it.
  EXPECT_EQ(std::count_if(sqlite.log.begin(), sqlite.log.end(),
                          [](const std::string& l) { return l.starts_with("INFO importing ") && l.ends_with(" path=<source>"); }),
            7)
      << ::testing::PrintToString(sqlite.log);

  struct Form {
    const char* name;
    const ArrSources* sources;
    bool withEnvironment = false;
  };
  const Form forms[] = {{"data folders", &folders},
                        {"backup zips", &zips},
                        {"PostgreSQL databases", &lib.databases()},
                        {"PostgreSQL databases by keywords", &keywords},
                        {"data folders on PostgreSQL", &pgFolders},
                        {"data folders on PostgreSQL by the environment", &envFolders, true}};
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    if (form.withEnvironment)
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    const Outcome got = importFrom(*form.sources, files.dir());
    for (const auto& [name, value] : env) ::unsetenv(name.c_str());
    EXPECT_EQ(got.report, sqlite.report);
    EXPECT_EQ(got.log, sqlite.log);
    EXPECT_EQ(got.rows.size(), sqlite.rows.size());
    const auto diff = std::mismatch(got.rows.begin(), got.rows.end(), sqlite.rows.begin(), sqlite.rows.end());
    EXPECT_TRUE(diff.first == got.rows.end() && diff.second == sqlite.rows.end())
        << "first row that differs:\n  " << (diff.first == got.rows.end() ? "(none)" : *diff.first) << "\nfrom SQLite files:\n  "
        << (diff.second == sqlite.rows.end() ? "(none)" : *diff.second);
  }
  // The copies went with their sources.
  for (const std::string& name : testsqlite::listDir(orvel::tempDirectory()))
    EXPECT_FALSE(name.starts_with("orvel-migrate-")) << name;
}

}  // namespace
