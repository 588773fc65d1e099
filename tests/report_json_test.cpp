// -report-json and the accounting of rows left out: whole runs of the
// program on real application layouts, the file and the log read back, the
// counts checked against the source tables themselves.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "pg_support.hpp"
#include "proc_support.hpp"
#include "planted_sources.hpp"
#include "util/log.hpp"

using nlohmann::json;

namespace {

using testproc::noEnvURL;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int64_t sourceRows(const std::string& path, const std::string& table) {
  sqlite3* db = nullptr;
  const std::string uri = "file:" + path + "?immutable=1";
  EXPECT_EQ(sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  const std::string sql = "SELECT COUNT(*) FROM \"" + table + "\"";
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  int64_t n = -1;
  if (st && sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

using Sources = testsources::PlantedSources;

// The left_out counts of one source table.
int64_t leftOutOf(const json& doc, const std::string& source, const std::string& kind) {
  int64_t n = 0;
  for (const auto& e : doc.at("left_out"))
    if (e.at("source") == source && e.at("kind") == kind) n += e.at("count").get<int64_t>();
  return n;
}

// Every source table read: its rows are the rows imported and the rows left out.
void checkAccounting(const Sources& s, const json& doc) {
  const json& r = doc.at("report");
  auto imported = [&](const char* line) { return r.at(line).at("imported").get<int64_t>(); };
  struct Table {
    std::string source, path, kind;
    int64_t imported;
  };
  const int64_t files = imported("files");
  int64_t filesLeft = 0;
  const Table tables[] = {
      {"prowlarr", s.prowlarr, "Indexers", imported("indexers")},
      {"sonarr", s.sonarr, "Series", imported("series")},
      {"radarr", s.radarr, "Movies", imported("movies")},
      {"lidarr", s.lidarr, "Artists", imported("artists")},
      {"lidarr", s.lidarr, "Albums", imported("albums")},
      {"readarr", s.readarr, "Books", imported("books")},
  };
  for (const Table& tb : tables)
    EXPECT_EQ(sourceRows(tb.path, tb.kind), tb.imported + leftOutOf(doc, tb.source, tb.kind)) << tb.source << " " << tb.kind;
  // Files, profiles, folders, tags and blocklist entries: the report counts them over all sources.
  int64_t fileRows = 0;
  for (const auto& [src, path, kind] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"sonarr", s.sonarr, "EpisodeFiles"}, {"radarr", s.radarr, "MovieFiles"},
           {"lidarr", s.lidarr, "TrackFiles"},   {"readarr", s.readarr, "BookFiles"}}) {
    fileRows += sourceRows(path, kind);
    filesLeft += leftOutOf(doc, src, kind);
  }
  EXPECT_EQ(fileRows, files + filesLeft);
  for (const auto& [kind, line] : std::vector<std::pair<std::string, std::string>>{
           {"QualityProfiles", "profiles"}, {"RootFolders", "root_folders"}, {"Tags", "tags"}, {"Blocklist", "blocklist"}}) {
    int64_t rows = 0, left = 0;
    for (const auto& [src, path] : std::vector<std::pair<std::string, std::string>>{
             {"sonarr", s.sonarr}, {"radarr", s.radarr}, {"lidarr", s.lidarr}, {"readarr", s.readarr}}) {
      if (kind == "Blocklist" && (src == "lidarr" || src == "readarr")) continue;
      rows += sourceRows(path, kind);
      left += leftOutOf(doc, src, kind);
    }
    EXPECT_EQ(rows, imported(line.c_str()) + left) << kind;
  }
}

// The "rows not imported" lines of a log, as the JSON entries would be.
json leftOutLines(const std::string& err) {
  json out = json::array();
  const std::regex line(R"re(^INFO rows not imported source=(\S+) kind=(\S+) reason=("(?:[^"\\]|\\.)*"|\S+) count=(\d+)$)re");
  for (const auto& l : testproc::logBodies(err)) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;
    std::string reason = m[3];
    if (reason.front() == '"') reason = reason.substr(1, reason.size() - 2);
    out.push_back({{"source", m[1]}, {"kind", m[2]}, {"reason", reason}, {"count", std::stoll(m[4])}});
  }
  return out;
}

}  // namespace

TEST(ReportJSON, WholeRunWrittenOnceAndEveryRowAccountedFor) {
  REQUIRE_PG();
  Sources s;
  testpg::TestDatabase t;
  const std::string out = s.fx.path("out.json");
  int64_t artists = 0;
  for (int round = 1; round <= 2; ++round) {
    auto run = testproc::run(testproc::migrateBinary(), [&] {
      auto a = s.args(t.url());
      a.insert(a.end(), {"-report-json", out});
      return a;
    }(), noEnvURL());
    ASSERT_EQ(run.status, 0) << run.err;
    const json doc = json::parse(readFile(out));
    SCOPED_TRACE("round " + std::to_string(round));

    EXPECT_EQ(doc.size(), 8u);
    EXPECT_EQ(doc.at("exit_status"), 0);
    EXPECT_TRUE(doc.at("error").is_null()) << doc.at("error");
    const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
    EXPECT_TRUE(std::regex_match(doc.at("started_at").get<std::string>(), rfc3339)) << doc.at("started_at");
    EXPECT_TRUE(std::regex_match(doc.at("finished_at").get<std::string>(), rfc3339)) << doc.at("finished_at");
    EXPECT_LE(doc.at("started_at").get<std::string>(), doc.at("finished_at").get<std::string>());
    EXPECT_EQ(doc.at("dry_run"), false);

    // The same numbers as the printed report, line by line.
    const json& r = doc.at("report");
    auto n = [&](const char* k, const char* f) { return std::to_string(r.at(k).at(f).get<int64_t>()); };
    const std::string text =
        "\nMigration Report:\n"
        "  Indexers:     " + n("indexers", "imported") + " imported, " + n("indexers", "skipped") + " skipped\n"
        "  Series:       " + n("series", "imported") + " imported, " + n("series", "skipped") + " deduplicated\n"
        "  Movies:       " + n("movies", "imported") + " imported, " + n("movies", "skipped") + " deduplicated\n"
        "  Albums:       " + n("albums", "imported") + " imported, " + n("albums", "skipped") + " deduplicated\n"
        "  Books:        " + n("books", "imported") + " imported, " + n("books", "skipped") + " deduplicated\n"
        "  Files:        " + n("files", "imported") + " imported\n"
        "  Profiles:     " + n("profiles", "imported") + " imported\n"
        "  Root Folders: " + n("root_folders", "imported") + " imported\n"
        "  Tags:         " + n("tags", "imported") + " imported\n"
        "  Blocklist:    " + n("blocklist", "imported") + " imported\n"
        "  Errors:       " + std::to_string(r.at("errors").get<int64_t>()) + "\n\n";
    EXPECT_EQ(run.out, text);
    EXPECT_EQ(r.size(), 12u);
    for (const char* k : {"files", "profiles", "root_folders", "tags", "blocklist"}) EXPECT_EQ(r.at(k).size(), 1u) << k;

    // The log's accounting lines and the file's list are the same, and add up.
    EXPECT_EQ(doc.at("left_out"), leftOutLines(run.err));
    EXPECT_FALSE(doc.at("left_out").empty());
    // Series 2's images are not JSON: it is imported with "[]" in their
    // place, in the first round; the second finds it.
    EXPECT_EQ(doc.at("values_replaced"),
              round == 2 ? json::array()
                         : json::parse(R"([{"source": "sonarr", "kind": "Series", "column": "Images",
                                            "reason": "invalid json", "count": 1}])"));
    if (round == 1) {
      EXPECT_NE(run.err.find("INFO values replaced by their default source=sonarr kind=Series column=Images"
                             " reason=\"invalid json\" count=1\n"),
                std::string::npos)
          << run.err;
    }
    if (round == 1) {
      EXPECT_EQ(r.at("errors"), 2);
      EXPECT_EQ(leftOutOf(doc, "sonarr", "Series"), 3);  // the failed one and two unreadable
      json failed = json::array();
      for (const auto& e : doc.at("left_out"))
        if (e.at("reason") == "failed to import") failed.push_back(e);
      EXPECT_EQ(failed, json::parse(R"([{"source": "sonarr", "kind": "Series", "reason": "failed to import", "count": 1},
                                        {"source": "sonarr", "kind": "EpisodeFiles", "reason": "failed to import", "count": 1}])"));
    }
    // Artists have no line of the printed report; the file counts them.
    const int64_t artistsNow = t.count("SELECT COUNT(*) FROM media WHERE media_type = 'music'");
    EXPECT_EQ(r.at("artists").at("imported"), artistsNow - artists);
    if (round == 1) {
      EXPECT_GT(artistsNow, 0);
    }
    if (round == 2) {
      EXPECT_GT(r.at("artists").at("skipped"), 0);
    }
    checkAccounting(s, doc);
    artists = artistsNow;
    if (round == 2) {
      // Everything is in the target now: the second run left the series out as already there.
      int64_t inTarget = 0;
      for (const auto& e : doc.at("left_out"))
        if (e.at("kind") == "Series" && e.at("reason") == "already in the target") inTarget = e.at("count");
      EXPECT_EQ(r.at("series").at("imported"), 0);
      EXPECT_GT(inTarget, 0);
      EXPECT_EQ(inTarget, r.at("series").at("skipped"));
    }
    // Nothing but the report beside the sources: no temporary file left behind.
    EXPECT_EQ(s.fx.list(), (std::vector<std::string>{"lidarr.db", "out.json", "prowlarr.db", "radarr.db", "readarr.db",
                                                     "sonarr.db"}));
  }
}

TEST(ReportJSON, UnwritableFileIsAnErrorAfterTheImport) {
  REQUIRE_PG();
  testsqlite::SqliteFixture fx;
  const std::string src = fx.make("sonarr.db", realdb::sonarrV4());
  testpg::TestDatabase t;
  const std::string missingDir = fx.path("no-such-dir/report.json");
  auto run = testproc::run(testproc::migrateBinary(),
                           {"-database-url", t.url(), "-sonarr", src, "-report-json", missingDir}, noEnvURL());
  EXPECT_EQ(run.status, 1);
  // The import happened and its report was printed; the log says what was not written.
  EXPECT_NE(run.out.find("Migration Report:\n"), std::string::npos);
  EXPECT_GT(t.count("SELECT COUNT(*) FROM media"), 0);
  const auto log = testproc::logBodies(run.err);
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log.back().starts_with("ERROR failed to write json report path=" + missingDir +
                                     " error=\"create temporary file in " + fx.path("no-such-dir") +
                                     ": No such file or directory\""))
      << log.back();

  // A path that is a directory, or a link to one: refused with status 2
  // before anything runs (the target is not even asked), the directory and
  // its content untouched.
  const std::string dir = fx.path("taken");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(::symlink("taken", fx.path("to-taken").c_str()), 0);
  for (const std::string& path : {dir, fx.path("to-taken")}) {
    auto onDir = testproc::run(testproc::migrateBinary(), {"-database-url", "postgres://x@127.0.0.1:1/x", "-report-json", path},
                               noEnvURL());
    EXPECT_EQ(onDir.status, 2) << onDir.err;
    EXPECT_TRUE(onDir.err.starts_with("invalid value for -report-json: " + path + " is a directory\n")) << onDir.err;
    EXPECT_EQ(onDir.err.find("INFO starting"), std::string::npos) << onDir.err;
    EXPECT_EQ(onDir.out, "");
  }
  EXPECT_TRUE(testsqlite::listDir(dir).empty());
  EXPECT_EQ(fx.list(), (std::vector<std::string>{"sonarr.db", "taken", "to-taken"}));
}

// What the report path leads to decides how it is written: a link's file
// is replaced and the link kept, a FIFO and a device are written in place,
// and a write that fails (a device that takes nothing) is the run's failure.
TEST(ReportJSON, LinksFifosAndDevicesAreWrittenThrough) {
  REQUIRE_PG();
  testsqlite::SqliteFixture fx;
  testpg::TestDatabase t;
  auto run = [&](const std::string& out) {
    return testproc::run(testproc::migrateBinary(), {"-database-url", t.url(), "-report-json", out}, noEnvURL());
  };
  auto typeOf = [](const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
  };

  const std::string target = fx.writeFile("report.json", "{\"old\": true}\n");
  ASSERT_EQ(::symlink("report.json", fx.path("latest.json").c_str()), 0);
  auto viaLink = run(fx.path("latest.json"));
  ASSERT_EQ(viaLink.status, 0) << viaLink.err;
  EXPECT_EQ(typeOf(fx.path("latest.json")), S_IFLNK);
  EXPECT_EQ(json::parse(readFile(target)).at("exit_status"), 0);

  const std::string fifo = fx.path("report.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::string got;
  std::thread reader([&] { got = readFile(fifo); });
  auto viaFifo = run(fifo);
  reader.join();
  ASSERT_EQ(viaFifo.status, 0) << viaFifo.err;
  EXPECT_EQ(typeOf(fifo), S_IFIFO);
  EXPECT_EQ(json::parse(got).at("report").at("errors"), 0);

  // A node with the numbers of /dev/full where the test may make one; else
  // /dev/full itself.
  std::string full = fx.path("full");
  if (::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) full = "/dev/full";
  auto onFull = run(full);
  EXPECT_EQ(onFull.status, 1) << onFull.err;
  EXPECT_NE(onFull.err.find("ERROR failed to write json report path=" + full + " error=\"write " + full +
                            ": No space left on device\""),
            std::string::npos)
      << onFull.err;
  EXPECT_EQ(typeOf(full), S_IFCHR);
}

// A run that fails still writes the file, replacing an older report that
// read as a success: its status, its error and no report.
TEST(ReportJSON, FailedRunWritesItsStatusAndError) {
  testsqlite::SqliteFixture fx;
  const std::string out = fx.writeFile("report.json", R"({"report": {"errors": 0}})");
  auto run = testproc::run(testproc::migrateBinary(),
                           {"-database-url", "postgres://x@127.0.0.1:1/x?connect_timeout=5", "-report-json", out},
                           noEnvURL());
  ASSERT_EQ(run.status, 1) << run.err;
  const json doc = json::parse(readFile(out));
  EXPECT_EQ(doc.at("exit_status"), 1);
  EXPECT_TRUE(doc.at("report").is_null()) << doc;
  EXPECT_EQ(doc.at("left_out"), json::array());
  EXPECT_TRUE(doc.at("error").get<std::string>().starts_with("failed to connect to database: ")) << doc.at("error");
  const auto log = testproc::logBodies(run.err);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ("ERROR " + doc.at("error").get<std::string>().substr(0, 29), log.back().substr(0, 35)) << log.back();
}

TEST(ReportJSON, ReplacesAnOlderReportWhole) {
  REQUIRE_PG();
  testsqlite::SqliteFixture fx;
  testpg::TestDatabase t;
  const std::string out = fx.writeFile("report.json", std::string(100000, 'x'));
  ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
  auto run = testproc::run(testproc::migrateBinary(), {"-database-url", t.url(), "-report-json", out}, noEnvURL());
  ASSERT_EQ(run.status, 0) << run.err;
  const json doc = json::parse(readFile(out));
  EXPECT_EQ(doc.at("left_out"), json::array());
  EXPECT_EQ(doc.at("report").at("errors"), 0);
  EXPECT_EQ(fx.list(), std::vector<std::string>{"report.json"});
}

TEST(ReportJSON, NeverASourceFile) {
  testsqlite::SqliteFixture fx;
  const std::string src = fx.make("sonarr.db", realdb::sonarrV4());
  const auto before = testsqlite::snapshot(src);
  auto run = testproc::run(testproc::migrateBinary(), {"-sonarr", src, "-report-json", fx.dir() + "/./sonarr.db",
                                                       "-database-url", "postgres://x@127.0.0.1:1/x"});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(run.err.starts_with("-report-json names the database of -sonarr (" + src + "): a source is only ever read\n"))
      << run.err;
  EXPECT_TRUE(testsqlite::snapshot(src) == before);
}

TEST(ReportJSON, OlderReleaseTablesNamedAsTheFileHasThem) {
  REQUIRE_PG();
  testsqlite::SqliteFixture fx;
  // A Radarr v3 keeps its profiles in Profiles and its blocklist in
  // Blacklist; one of each is left out here.
  const std::string src = fx.make("radarr.db", realdb::radarrV3() + R"sql(
INSERT INTO Profiles (Id, Name, Cutoff, Items, FormatItems) VALUES (90, 'Nothing Allowed', 0, '[]', '[]');
INSERT INTO Blacklist (Id, SourceTitle, Quality, Date, Protocol, MovieId) VALUES (90, NULL, '{}', '2021-01-01', 1, 999);
)sql");
  testpg::TestDatabase t;
  const std::string out = fx.path("report.json");
  auto run = testproc::run(testproc::migrateBinary(), {"-database-url", t.url(), "-radarr", src, "-report-json", out},
                           noEnvURL());
  ASSERT_EQ(run.status, 0) << run.err;
  const json doc = json::parse(readFile(out));
  const json& r = doc.at("report");
  for (const auto& e : doc.at("left_out")) EXPECT_GT(sourceRows(src, e.at("kind")), 0) << e;
  EXPECT_EQ(leftOutOf(doc, "radarr", "Profiles"), 1);
  EXPECT_EQ(leftOutOf(doc, "radarr", "Blacklist"), 1);
  EXPECT_EQ(sourceRows(src, "Profiles"), r.at("profiles").at("imported").get<int64_t>() + 1);
  EXPECT_EQ(sourceRows(src, "Blacklist"), r.at("blocklist").at("imported").get<int64_t>() + 1);
  EXPECT_EQ(sourceRows(src, "Movies"), r.at("movies").at("imported").get<int64_t>() + leftOutOf(doc, "radarr", "Movies"));
}
