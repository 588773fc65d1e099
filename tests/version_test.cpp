// The program's version: what -version prints, and how the build works it
// out from the project's version number and the git checkout.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "proc_support.hpp"

namespace fs = std::filesystem;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a command that must succeed, returning its standard output.
std::string mustRun(const std::string& program, const std::vector<std::string>& args, const std::string& cwd = "") {
  testproc::Options o;
  o.cwd = cwd;
  // The machine's and the user's git settings play no part.
  o.env["GIT_CONFIG_GLOBAL"] = "/dev/null";
  o.env["GIT_CONFIG_NOSYSTEM"] = "1";
  auto r = testproc::run(program, args, o);
  EXPECT_EQ(r.status, 0) << program << " failed: " << r.err;
  return r.out;
}

struct Described {
  std::string version, debVersion;
};

// cmake/version.cmake run on sourceDir, as the build runs it.
Described describe(const std::string& sourceDir, const std::string& base, const std::string& outDir) {
  mustRun(ORVEL_CMAKE_COMMAND, {"-DSOURCE_DIR=" + sourceDir, "-DBASE_VERSION=" + base, "-DOUTPUT_DIR=" + outDir,
                                "-P", std::string(ORVEL_SOURCE_DIR) + "/cmake/version.cmake"});
  const std::string vars = readFile(outDir + "/version.cmake");
  std::smatch v, d;
  static const std::regex versionRe("set\\(ORVEL_VERSION \"([^\"]*)\"\\)"), debRe("set\\(ORVEL_DEB_VERSION \"([^\"]*)\"\\)");
  std::regex_search(vars, v, versionRe);
  std::regex_search(vars, d, debRe);
  // The program's source holds the same version.
  EXPECT_NE(readFile(outDir + "/version.cpp").find("return \"" + v[1].str() + "\";"), std::string::npos) << vars;
  return {v[1].str(), d[1].str()};
}

}  // namespace

TEST(Version, ProgramPrintsItsVersionAndStops) {
  const std::string base = ORVEL_PROJECT_VERSION;
  // Nothing is connected to: a run would fail on this target.
  testproc::Options o;
  o.env["DATABASE_URL"] = "postgres://nobody@127.0.0.1:1/none?sslmode=disable";
  std::string printed;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-version"}, {"--version"}, {"-version=true"},
                                               {"-sonarr", "/nonexistent.db", "-version"}}) {
    auto r = testproc::run(testproc::migrateBinary(), args, o);
    EXPECT_EQ(r.status, 0) << args.front() << "\n" << r.err;
    EXPECT_EQ(r.err, "") << args.front();
    if (printed.empty()) printed = r.out;
    EXPECT_EQ(r.out, printed) << args.front();
  }
  // The project's number, then where the checkout stood when built from one.
  std::string dots = std::regex_replace(base, std::regex("\\."), "\\.");
  EXPECT_TRUE(std::regex_match(printed, std::regex("migrate " + dots + "(-[0-9]+)?(-g[0-9a-f]{7,})?(-dirty)?\n"))) << printed;
  // -version=false asks for no version: the run goes on and fails on the target.
  auto run = testproc::run(testproc::migrateBinary(), {"-version=false"}, o);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
}

TEST(Version, DescribesTheGitCheckoutItIsBuiltFrom) {
  const std::string git = testproc::findProgram("git");
  ASSERT_FALSE(git.empty()) << "git is not installed (scripts/deps.sh installs it)";
  testproc::TempDir tmp("version-test");
  ASSERT_FALSE(tmp.path().empty());
  const std::string repo = tmp.file("repo"), out = tmp.file("out");
  fs::create_directories(repo + "/sub");
  auto g = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", repo, "-c", "user.name=t", "-c", "user.email=t@example.org"});
    return mustRun(git, args);
  };
  auto head = [&] {
    std::string h = g({"rev-parse", "--short=7", "HEAD"});
    return h.substr(0, h.find('\n'));
  };
  auto expectVersion = [&](const std::string& dir, const std::string& base, const std::string& version,
                           const std::string& debVersion, const std::string& label) {
    Described d = describe(dir, base, out);
    EXPECT_EQ(d.version, version) << label;
    EXPECT_EQ(d.debVersion, debVersion) << label;
  };

  expectVersion(repo, "0.1.0", "0.1.0", "0.1.0", "no checkout: the project's number");
  std::ofstream(repo + "/a") << "a\n";
  g({"init", "-q"});
  g({"add", "a"});
  g({"commit", "-q", "-m", "a"});
  std::string h = head();
  expectVersion(repo, "0.1.0", "0.1.0-g" + h, "0.1.0+g" + h, "no tag of the version");
  expectVersion(repo + "/sub", "0.1.0", "0.1.0", "0.1.0", "a tree inside another repository");
  std::ofstream(repo + "/a") << "changed\n";
  expectVersion(repo, "0.1.0", "0.1.0-g" + h + "-dirty", "0.1.0+g" + h + ".dirty", "a tracked file changed");
  std::ofstream(repo + "/untracked") << "x\n";
  g({"commit", "-q", "-am", "b"});
  g({"tag", "v0.1.0"});
  expectVersion(repo, "0.1.0", "0.1.0", "0.1.0", "the tagged commit; an untracked file does not count");
  std::ofstream(repo + "/a") << "c\n";
  g({"commit", "-q", "-am", "c"});
  h = head();
  expectVersion(repo, "0.1.0", "0.1.0-1-g" + h, "0.1.0+1.g" + h, "a commit after the tag");
  expectVersion(repo, "0.2.0", "0.2.0-g" + h, "0.2.0+g" + h, "a new number not tagged yet");

  // The same version again rewrites nothing, so the build recompiles nothing.
  describe(repo, "0.2.0", out);
  const auto before = fs::last_write_time(out + "/version.cpp");
  describe(repo, "0.2.0", out);
  EXPECT_EQ(fs::last_write_time(out + "/version.cpp"), before);
}
