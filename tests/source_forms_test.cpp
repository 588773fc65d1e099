// One library, the four places an application keeps it: the same generated
// sources imported from their SQLite files, from data folders (config.xml
// and <app>.db) and from backup zips, each into a fresh target, give the
// same target rows, the same report and the same INFO and higher log lines,
// the source paths aside.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "migrate_support.hpp"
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

// The log lines with every path below `dir` (the sources, their folders
// and zips, the temporary copies) written as <source>.
Outcome importFrom(const ArrSources& sources, const std::string& dir) {
  Outcome o;
  testmig::Target t;
  if (!t.ok()) return o;
  auto m = t.migrator(sources);
  testmig::LogCapture log;
  o.report = m.Run(Context::background()).String();
  m.logLeftOut();
  const std::regex path("(\"?)(" + dir + "|" + orvel::tempDirectory() + "/orvel-migrate-)[^ \"]*\"?");
  for (const std::string& line : log.lines()) o.log.push_back(std::regex_replace(line, path, "<source>"));
  o.rows = testmig::targetRows(t);
  return o;
}

TEST(SourceForms, FilesFoldersAndBackupZipsImportAlike) {
  REQUIRE_PG();
  testsqlite::SqliteFixture files;
  const auto generated = testmig::generateLibrary(files.path("src"), "real");
  ASSERT_TRUE(generated) << generated.error();
  ArrSources folders, zips;
  for (const Option& opt : kOptions) {
    const std::string& db = (*generated).*opt.field;
    const std::string folder = files.path("folders/" + std::string(opt.name));
    testforms::makeDataFolder(folder, opt.app, db, testforms::configXml(opt.app));
    folders.*opt.field = folder;
    const std::string zip = files.path(std::string(opt.name) + "_backup_v4.0.19.2461_2026.12.21_11.30.00.zip");
    testforms::makeBackupZip(zip, opt.app, db, testforms::configXml(opt.app));
    zips.*opt.field = zip;
  }

  const Outcome sqlite = importFrom(*generated, files.dir());
  ASSERT_FALSE(sqlite.rows.empty());
  for (const std::string& line : sqlite.log) EXPECT_FALSE(line.starts_with("ERROR")) << line;
  EXPECT_NE(sqlite.report.find("  Errors:       0\n"), std::string::npos) << sqlite.report;
  // Each source's start line names it.
  EXPECT_EQ(std::count_if(sqlite.log.begin(), sqlite.log.end(),
                          [](const std::string& l) { return l.starts_with("INFO importing ") && l.ends_with(" path=<source>"); }),
            7)
      << ::testing::PrintToString(sqlite.log);

  const std::pair<const char*, const ArrSources*> forms[] = {{"data folders", &folders}, {"backup zips", &zips}};
  for (const auto& [form, sources] : forms) {
    SCOPED_TRACE(form);
    const Outcome got = importFrom(*sources, files.dir());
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
