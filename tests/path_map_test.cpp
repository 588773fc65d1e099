// -path-map: the rewrite rules on their own, then whole runs on real
// application layouts, checked in the target.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import_rows.hpp"
#include "migrate/path_map.hpp"
#include "pg_support.hpp"
#include "proc_support.hpp"
#include "real_fixtures.hpp"
#include "sqlite_fixture.hpp"

using orvel::migrate::PathMapper;
using Texts = std::vector<std::string>;

namespace {

// Bad rules fail the test, but an empty mapper is returned so that the remaining cases still run.
PathMapper mapper(const Texts& values) {
  auto m = PathMapper::FromOptions(values);
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().message);
  return m ? std::move(*m) : PathMapper();
}

}  // namespace

TEST(PathMap, RewritesAtSeparatorBoundariesLongestFromFirst) {
  struct Case {
    Texts rules;
    std::string in, out;
  };
  // FROM has to end at a separator: "/data" covers "/data/tv" but not "/database/x". The longest
  // FROM wins in whatever order the rules come. A Windows FROM matches without regard to letter
  // case and with either slash, and the rest of the path gets forward slashes when TO is a POSIX
  // path. After a POSIX FROM a backslash is an ordinary character and stays.
  const Case cases[] = {
      {{"/data=/mnt/data"}, "/data/tv/Show/e.mkv", "/mnt/data/tv/Show/e.mkv"},
      {{"/data=/mnt/data"}, "/data", "/mnt/data"},
      {{"/data=/mnt/data"}, "/database/x", "/database/x"},
      {{"/data/=/mnt/data/"}, "/data/tv", "/mnt/data/tv"},
      {{"/data=/mnt/data"}, "/data/a\\b.mkv", "/mnt/data/a\\b.mkv"},  // a POSIX name may hold a backslash
      {{"/data=/a", "/data/anime=/b"}, "/data/anime/Naruto", "/b/Naruto"},
      {{"/data/anime=/b", "/data=/a"}, "/data/animex/y", "/a/animex/y"},
      {{"/data=/a", "/data=/c"}, "/data/x", "/c/x"},  // the same FROM again: the later TO
      {{"/=/srv"}, "/x/y", "/srv/x/y"},
      {{"/tv=/"}, "/tv/Show", "/Show"},
      {{"Z:\\Serien=/tv"}, "Z:\\Serien\\Breaking Bad\\Season 1\\e.mkv", "/tv/Breaking Bad/Season 1/e.mkv"},
      {{"Z:\\Serien=/tv"}, "z:\\SERIEN\\x", "/tv/x"},
      {{"Z:\\Serien=/tv"}, "Z:\\Serien\\", "/tv/"},
      {{"Z:\\Serien=/tv"}, "Z:\\SerienX\\y", "Z:\\SerienX\\y"},
      {{"Z:\\=/mnt/z/"}, "Z:\\Serien\\x", "/mnt/z/Serien/x"},
      {{"N:\\Series=/tv"}, "N:\\Series\\Game Of Thrones/Season 1\\e.mkv", "/tv/Game Of Thrones/Season 1/e.mkv"},
      {{"N:/Series=/tv"}, "N:\\Series\\x", "/tv/x"},
      {{"\\\\192.168.1.2\\video=/srv/video"}, "\\\\192.168.1.2\\video\\movie\\Film (2001)\\f.mkv",
       "/srv/video/movie/Film (2001)/f.mkv"},
      {{"\\\\192.168.1.2\\video=/srv/video"}, "\\\\192.168.1.20\\video\\x", "\\\\192.168.1.20\\video\\x"},
      {{"N:\\Series=M:\\TV"}, "N:\\Series\\GoT\\e.mkv", "M:\\TV\\GoT\\e.mkv"},  // Windows onto Windows: kept
      {{"/tv=/srv"}, "", ""},
  };
  for (const Case& c : cases) {
    PathMapper m = mapper(c.rules);
    EXPECT_EQ(m.apply(c.in), c.out) << c.rules.front() << " on " << c.in;
  }
}

TEST(PathMap, CountsWhatEachRuleRewrote) {
  PathMapper m = mapper({"/a=/x", "/a/b=/y", "/never=/z"});
  // A path counts for the one rule that rewrote it: "/a/1" for the first, "/a/b/2" and "/a/b" for
  // the second alone although "/a" covers them too, and "/c/3" for none. rules() keeps the order
  // in which the rules were given.
  for (const char* p : {"/a/1", "/a/b/2", "/a/b", "/c/3"}) m.apply(p);
  ASSERT_EQ(m.rules().size(), 3u);
  EXPECT_EQ(m.rules()[0].matched, 1);
  EXPECT_EQ(m.rules()[1].matched, 2);
  EXPECT_EQ(m.rules()[2].matched, 0);
}

TEST(PathMap, RefusesRulesWithoutBothSides) {
  for (const char* bad : {"/data", "=/x", "/x=", "="}) {
    // A good rule goes first to show that one bad rule refuses the whole list, and the message has
    // to quote the bad one.
    auto m = PathMapper::FromOptions({"/ok=/fine", bad});
    ASSERT_FALSE(m.has_value()) << bad;
    EXPECT_NE(m.error().message.find(bad), std::string::npos) << m.error().message;
  }
  // The split is at the first "=", so TO may contain further ones but FROM cannot.
  auto r = PathMapper::ParseRule("/a=b=c");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->from, "/a");
  EXPECT_EQ(r->to, "b=c");
}

namespace {

using testproc::noEnvURL;

}  // namespace

TEST(PathMap, RootFoldersMatchedBeforeAndStoredAfterMapping) {
  REQUIRE_PG();
  testsqlite::SqliteFixture fx;
  const std::string src = fx.make("sonarr.db", realdb::sonarrV4());
  // Taken before the run and compared after it, to show that the import leaves the source file
  // unchanged.
  const auto before = testsqlite::snapshot(src);
  testpg::TestDatabase t;
  // Two nested rules, where the longer must win for the anime folder, and a third that no path in
  // the source matches.
  auto run = testproc::run(testproc::migrateBinary(),
                           {"-database-url", t.url(), "-sonarr", src, "-path-map", "/tv=/srv/tv", "-path-map",
                            "/tv/anime=/srv/anime", "-path-map", "/nowhere=/x"},
                           noEnvURL());
  ASSERT_EQ(run.status, 0) << run.err;

  // "/data/media/tv" lies under no rule and stays. "/tv/anime/" keeps its trailing slash as
  // "/srv/anime/", while "/tv" has none to keep.
  EXPECT_EQ(testrows::rowTexts(t.query("SELECT path FROM root_folders ORDER BY path")),
            (Texts{"/data/media/tv", "/srv/anime/", "/srv/tv"}));
  // Each series keeps the folder it lies under in the source, stored mapped.
  EXPECT_EQ(testrows::rowTexts(t.query("SELECT m.title, rf.path FROM media m LEFT JOIN root_folders rf"
                                       " ON rf.id = m.root_folder_id ORDER BY m.title")),
            (Texts{"Breaking Bad|/srv/tv", "Game of Thrones|<NULL>", "Naruto|/srv/anime/"}));
  const Texts files = testrows::rowTexts(t.query("SELECT path FROM media_files ORDER BY path"));
  ASSERT_FALSE(files.empty());
  // The rows are sorted, so the first and last show one file under each of the two rules, and the
  // loop below checks that no file kept its old prefix.
  EXPECT_EQ(files.front(), "/srv/anime/Naruto/Season 1/Naruto - 001.mkv") << testing::PrintToString(files);
  EXPECT_EQ(files.back(), "/srv/tv/Breaking Bad/Season 01/Breaking Bad - S01E01 - Pilot.mkv");
  for (const auto& f : files) EXPECT_TRUE(f.starts_with("/srv/")) << f;

  const Texts log = testproc::logBodies(run.err);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "WARN path mapping matched no path from=/nowhere to=/x");
  // Exactly one warning means that only the unmatched rule is reported, not the two that rewrote
  // something.
  int warnings = 0;
  for (const auto& l : log) warnings += l.starts_with("WARN");
  EXPECT_EQ(warnings, 1) << run.err;
  EXPECT_TRUE(testsqlite::snapshot(src) == before);

  // Without the option the same source keeps its paths.
  testpg::TestDatabase plain;
  auto unmapped = testproc::run(testproc::migrateBinary(), {"-database-url", plain.url(), "-sonarr", src}, noEnvURL());
  ASSERT_EQ(unmapped.status, 0) << unmapped.err;
  EXPECT_EQ(testrows::rowTexts(plain.query("SELECT path FROM root_folders ORDER BY path")),
            (Texts{"/data/media/tv", "/tv", "/tv/anime/"}));
  // The report on stdout is the same with and without mapping: the option changes where paths
  // point, not what is counted.
  EXPECT_EQ(unmapped.out, run.out);
}

TEST(PathMap, WindowsLibraryLandsOnPosixPaths) {
  REQUIRE_PG();
  testsqlite::SqliteFixture fx;
  // The statements turn one root folder and its series into a Windows library while the others
  // keep POSIX paths. Neither the raw string nor SQLite treats a backslash as an escape, so the
  // paths are stored as written.
  const std::string src = fx.make("sonarr.db", realdb::sonarrV4() + R"sql(
UPDATE RootFolders SET Path = 'Z:\Serien\' WHERE Id = 1;
UPDATE Series SET Path = 'Z:\Serien\Breaking Bad' WHERE Id = 1;
UPDATE EpisodeFiles SET RelativePath = 'Season 01\Breaking Bad - S01E01 - Pilot.mkv' WHERE SeriesId = 1;
)sql");
  testpg::TestDatabase t;
  // The rule is in lower case and lacks the final backslash of the stored root, so it matches only
  // if case is ignored. The root's own trailing separator is kept, which makes it "/srv/tv/".
  auto run = testproc::run(testproc::migrateBinary(),
                           {"-database-url", t.url(), "-sonarr", src, "-path-map", "z:\\serien=/srv/tv"}, noEnvURL());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM root_folders WHERE path = '/srv/tv/'"), 1);
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM root_folders WHERE path LIKE '%\\%'"), 0);
  // Found under its Windows root in the source, linked to the root stored mapped.
  EXPECT_EQ(t.scalar("SELECT rf.path FROM media m JOIN root_folders rf ON rf.id = m.root_folder_id"
                     " WHERE m.title = 'Breaking Bad'"),
            "/srv/tv/");
  // The file's path combines the series folder with a relative path that has a backslash of its
  // own, so the separators of both parts have to be converted.
  EXPECT_EQ(t.scalar("SELECT f.path FROM media_files f JOIN media m ON m.id = f.media_id WHERE m.title = 'Breaking Bad'"),
            "/srv/tv/Breaking Bad/Season 01/Breaking Bad - S01E01 - Pilot.mkv");
  EXPECT_EQ(run.err.find("WARN"), std::string::npos) << run.err;
}

TEST(PathMap, BadRuleRefusedBeforeAnythingRuns) {
  // The rule has no "=". The database URL points at port 1, where no server is expected, so a run
  // that got as far as connecting would fail with another message than the one checked below.
  auto run = testproc::run(testproc::migrateBinary(), {"-path-map", "/only-from", "-database-url", "postgres://x@127.0.0.1:1/x"});
  // Status 2 marks a command line error, in contrast to the 1 of a run that failed.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.starts_with("invalid value for -path-map: path mapping /only-from: want FROM=TO\nUsage of "))
      << run.err;
  // Without a single INFO line in the output, the run did not get as far as logging its work.
  EXPECT_EQ(run.err.find("INFO"), std::string::npos);
}
