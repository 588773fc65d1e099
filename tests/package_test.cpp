// The Debian package, as the fixture package_deb builds it from this build
// (cmake/deb.cmake): what it holds, that its program runs from where it is
// unpacked, that its manual renders cleanly and that lintian finds no error.
// Nothing is installed on the machine: the package is unpacked with
// dpkg-deb -x into a temporary directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "cli/options.hpp"
#include "pg_support.hpp"
#include "proc_support.hpp"

namespace fs = std::filesystem;

namespace {

// EXPECT is used because an ASSERT cannot stand in a function that returns a value. A missing tool
// marks the test failed, and the empty path still goes back to the caller.
std::string program(const std::string& name) {
  std::string p = testproc::findProgram(name);
  EXPECT_FALSE(p.empty()) << name << " is not installed (scripts/deps.sh installs it)";
  return p;
}

// The package the fixture built, or "" with the test failed.
std::string packagePath() {
  // The stamp's first line is the path of the .deb. A stamp that cannot be opened leaves path
  // empty, so it ends in the same failure as a path whose file is gone.
  std::ifstream stamp(std::string(ORVEL_PACKAGE_TEST_DIR) + "/package.stamp");
  std::string path;
  std::getline(stamp, path);
  if (path.empty() || !fs::exists(path)) {
    ADD_FAILURE() << "no package in " << ORVEL_PACKAGE_TEST_DIR
                  << ": ctest's fixture package_deb builds it (ctest -R 'package_deb|Package')";
    return "";
  }
  return path;
}

// Splits at newlines and drops them. A final newline adds no empty element, but blank lines inside
// are kept: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The package unpacked into a directory of its own.
class Unpacked {
 public:
  // A constructor cannot stop the test, so any failure here leaves ok_ false, and each test must
  // assert ok() before it uses path(). With an empty dir_, path("/usr/bin/migrate") would name the
  // machine's own file instead of the unpacked one.
  Unpacked() : dir_("package-test") {
    deb_ = packagePath();
    if (deb_.empty() || dir_.path().empty()) return;
    auto r = testproc::run(program("dpkg-deb"), {"-x", deb_, dir_.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    ok_ = r.status == 0;
  }
  bool ok() const { return ok_; }
  const std::string& deb() const { return deb_; }
  // The two parts are joined as they are, so inside must begin with a slash.
  std::string path(const std::string& inside) const { return dir_.path() + inside; }

 private:
  testproc::TempDir dir_;
  std::string deb_;
  bool ok_ = false;
};

// The option names the program defines, with a leading dash.
std::set<std::string> definedOptions() {
  std::set<std::string> names;
  for (const auto& d : orvel::cli::migrateOptions()) names.insert("-" + d.name);
  return names;
}

}  // namespace

TEST(Package, HoldsTheProgramManualCompletionAndCopyright) {
  Unpacked pkg;
  ASSERT_TRUE(pkg.ok());
  auto contents = testproc::run(program("dpkg-deb"), {"-c", pkg.deb()});
  ASSERT_EQ(contents.status, 0) << contents.err;
  std::set<std::string> files;
  for (const std::string& l : lines(contents.out)) {
    // "-rwxr-xr-x root/root   1285784 2026-12-21 11:34 ./usr/bin/migrate"
    if (l.empty() || l[0] == 'd') continue;
    // The files must belong to root inside the archive, or unpacking as root would give them to
    // whatever user built the package.
    EXPECT_NE(l.find(" root/root "), std::string::npos) << l;
    // The name is what follows the last space, "./usr/bin/migrate" in the sample line above.
    files.insert(l.substr(l.rfind(' ') + 1));
  }
  // Comparing whole sets catches a file too many as well as a missing one, so a newly packaged
  // file has to be added here.
  EXPECT_EQ(files, (std::set<std::string>{"./usr/bin/migrate", "./usr/share/man/man1/migrate.1.gz",
                                          "./usr/share/bash-completion/completions/migrate",
                                          "./usr/share/doc/orvel-migrate/copyright",
                                          "./usr/share/doc/orvel-migrate/changelog.gz"}));

  // Asked for a single field, dpkg-deb -f prints its bare value and a newline, which is why the
  // exact comparisons below end in "\n".
  auto field = [&](const std::string& name) {
    auto r = testproc::run(program("dpkg-deb"), {"-f", pkg.deb(), name});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  // The libraries the program links, as dpkg-shlibdeps found them.
  const std::string depends = field("Depends");
  // The " (" after each name asks for a version bound and for the full package name: "libc6 (>=
  // 2.36)" matches, "libc6-dev (" does not.
  for (const char* lib : {"libc6 (", "libpq5 (", "libsqlite3-0 (", "libstdc++6 ("})
    EXPECT_NE(depends.find(lib), std::string::npos) << lib << " in " << depends;
  EXPECT_EQ(field("Package"), "orvel-migrate\n");
  EXPECT_NE(field("Maintainer").find('@'), std::string::npos);
  // The first line is the synopsis, so more than two lines means at least two of long description.
  EXPECT_GT(lines(field("Description")).size(), 2u);

  // The package's version is the program's, in Debian's form: the program
  // says "0.1.0-3-g1a2b3c4", the package "0.1.0+3.g1a2b3c4".
  auto version = testproc::run(pkg.path("/usr/bin/migrate"), {"-version"});
  ASSERT_EQ(version.status, 0) << version.err;
  // Cuts the leading "migrate " and then the final newline, leaving for example
  // "0.1.0-3-g1a2b3c4". The status is asserted first because both cuts need real output to work
  // on.
  std::string v = version.out.substr(std::string("migrate ").size());
  v.pop_back();
  const std::string base = ORVEL_PROJECT_VERSION;
  std::string deb = v;
  // Only a version that goes on with a dash after the base is rewritten. With base "0.1.0" the
  // rest is "3-g1a2b3c4", its dash becomes a dot, and "+" joins the two; a plain "0.1.0" stays as
  // it is. Dashes have to go because Debian reads what follows the last one as the package
  // revision.
  if (v.size() > base.size() && v.compare(0, base.size() + 1, base + "-") == 0) {
    std::string rest = v.substr(base.size() + 1);
    std::replace(rest.begin(), rest.end(), '-', '.');
    deb = base + "+" + rest;
  }
  EXPECT_EQ(field("Version"), deb + "\n");
}

TEST(Package, UnpackedProgramRunsAgainstTheTestServer) {
  REQUIRE_PG();
  Unpacked pkg;
  ASSERT_TRUE(pkg.ok());
  const std::string migrate = pkg.path("/usr/bin/migrate");
  testproc::Options o;
  o.env["DATABASE_URL"] = std::nullopt;

  // The same version as the program of this build.
  auto built = testproc::run(testproc::migrateBinary(), {"-version"}, o);
  auto version = testproc::run(migrate, {"-version"}, o);
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, built.out);
  EXPECT_EQ(version.out.rfind("migrate ", 0), 0u) << version.out;

  auto help = testproc::run(migrate, {"-h"}, o);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, "");
  // The usage text names the program by the path it was called with, so the expected text is built
  // with the unpacked path.
  EXPECT_EQ(help.err, orvel::cli::usageText(migrate, orvel::cli::migrateOptions()));

  testpg::TestDatabase t;
  auto dry = testproc::run(migrate, {"-dry-run", "-database-url", t.url()}, o);
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out, testproc::kZeroReport);
  auto log = testproc::logBodies(dry.err);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "WARN dry run: everything was rolled back, nothing of this run was kept");
  // to_regclass gives NULL for a table that does not exist, so "t" shows that even the migrations
  // table was rolled back.
  EXPECT_EQ(t.scalar("SELECT to_regclass('schema_migrations') IS NULL"), "t");
}

TEST(Package, ManualRendersWithoutWarningsAndNamesEveryOption) {
  Unpacked pkg;
  ASSERT_TRUE(pkg.ok());
  testproc::Options o;
  // A fixed width keeps line breaks independent of the terminal. MAN_KEEP_FORMATTING must not be
  // set, or bold and underline codes would end up inside the words searched for below.
  o.env["MANWIDTH"] = "80";
  o.env["MAN_KEEP_FORMATTING"] = std::nullopt;
  o.env["LC_ALL"] = "C.UTF-8";
  // --warnings sends the formatter's complaints to stderr, hence the check that it is empty; -l
  // reads the given file instead of looking up an installed page.
  auto r = testproc::run(program("man"), {"--warnings", "-E", "UTF-8", "-l", pkg.path("/usr/share/man/man1/migrate.1.gz")}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string& page = r.out;
  size_t at = 0;
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "FILES",
                              "EXAMPLES", "SEE ALSO"}) {
    // Each search starts at the heading found before, which enforces the order. A missing heading
    // leaves at unchanged, so the later ones are still checked.
    size_t found = page.find("\n" + std::string(section) + "\n", at);
    EXPECT_NE(found, std::string::npos) << section << " missing or out of order";
    if (found != std::string::npos) at = found;
  }
  const size_t options = page.find("\nOPTIONS\n"), exitStatus = page.find("\nEXIT STATUS\n");
  // A missing OPTIONS heading gives npos, the largest size_t, and stops here before substr could
  // throw on it.
  ASSERT_LT(options, exitStatus);
  const std::string optionsSection = page.substr(options, exitStatus - options);
  // Each option heads an entry of its own: "-sonarr file", "-dry-run", "-version, --version".
  for (const std::string& name : definedOptions()) {
    // An entry starts after a newline and seven spaces, the 8 added below. The character after the
    // name must end it, so "-sonarr-anime" cannot pass for "-sonarr". With no entry found, the &&
    // stops before after is used as an index.
    const size_t entry = optionsSection.find("\n       " + name);
    const size_t after = entry + 8 + name.size();
    EXPECT_TRUE(entry != std::string::npos && after < optionsSection.size() &&
                std::string(" \n,").find(optionsSection[after]) != std::string::npos)
        << name << " is not described";
  }
  for (const char* seeAlso : {"psql(1)", "pg_dump(1)", "DATABASE_URL", "PGPASSWORD"})
    EXPECT_NE(page.find(seeAlso), std::string::npos) << seeAlso;
}

TEST(Package, CompletionOffersEveryOptionAndFilesForThePaths) {
  Unpacked pkg;
  ASSERT_TRUE(pkg.ok());
  // bash on its own, without bash-completion: the script needs none of it.
  auto complete = [&](const std::string& words) {
    // Sets what bash itself would set before calling a completion function: the words, and the
    // index of the last one as the word being completed. The cd into the unpacked usr gives file
    // completion a known directory, with bin and share in it.
    const std::string script = "source '" + pkg.path("/usr/share/bash-completion/completions/migrate") +
                               "'; cd '" + pkg.path("/usr") + "'; COMP_WORDS=(" + words +
                               "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _migrate; printf '%s\\n' \"${COMPREPLY[@]}\"";
    auto r = testproc::run(program("bash"), {"--norc", "--noprofile", "-c", script});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << words;
    std::set<std::string> offered;
    // With an empty COMPREPLY printf still prints one blank line, which must not count as an
    // offer.
    for (const std::string& l : lines(r.out))
      if (!l.empty()) offered.insert(l);
    return offered;
  };
  std::set<std::string> all = definedOptions();
  all.insert("-help");
  EXPECT_EQ(complete("migrate -"), all);
  EXPECT_EQ(complete("migrate -sonarr /x.db --dr"), (std::set<std::string>{"--dry-run"}));
  EXPECT_EQ(complete("migrate -sonarr sh"), (std::set<std::string>{"share"}));
  // "=" stands as a word of its own, as bash splits "-report-json=b" on the command line.
  EXPECT_EQ(complete("migrate -report-json = b"), (std::set<std::string>{"bin"}));
  EXPECT_EQ(complete("migrate -database-url p"), (std::set<std::string>{}));
}

TEST(Package, LintianFindsNoError) {
  const std::string deb = packagePath();
  ASSERT_FALSE(deb.empty());
  // Warnings do not change the exit status; only tags of severity error do.
  auto r = testproc::run(program("lintian"), {"--fail-on", "error", deb});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const std::string& l : lines(r.out)) EXPECT_NE(l.rfind("E: ", 0), 0u) << l;
}
