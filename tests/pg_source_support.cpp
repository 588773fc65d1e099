/*
 * Runs the gen_sources program that lies beside the migrate binary, to write one library both as
 * SQLite files and as databases on the test server. The constructor draws a prefix, passes it to
 * the generator and fills both lists from the same names; the destructor drops the databases under
 * that prefix. A failed generator only sets the error text and the lists are filled anyway, so
 * callers check ok() first.
 */
#include "pg_source_support.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "pg_support.hpp"
#include "proc_support.hpp"

namespace testmig {
namespace {

// The destructor drops only what is listed here; a source missing from the list would leave its
// database behind.
constexpr const char* kSources[] = {"sonarr", "radarr", "sonarr-anime", "radarr-anime", "lidarr", "readarr", "prowlarr"};

}  // namespace

PgLibrary::PgLibrary(const std::string& dir, const std::string& scale) {
  static std::atomic<int> seq{0};
  std::random_device rd;
  prefix_ = "s" + std::to_string(getpid()) + "_" + std::to_string(seq++) + "_" + std::to_string(rd() % 100000) + "_";
  namespace fs = std::filesystem;
  const std::string generator = (fs::path(testproc::migrateBinary()).parent_path() / "gen_sources").string();
  const auto gen = testproc::run(generator, {"-out", dir, "-scale", scale, "-seed", "7", "-layout", "real", "-postgres",
                                             testpg::serverURL(), "-pg-prefix", prefix_});
  if (gen.status != 0) error_ = "gen_sources failed: " + gen.err;
  files_ = {dir + "/sonarr.db",  dir + "/radarr.db",  dir + "/sonarr-anime.db", dir + "/radarr-anime.db",
            dir + "/lidarr.db",  dir + "/readarr.db", dir + "/prowlarr.db"};
  // Filled by position, in the same order as files_.
  databases_ = {url("sonarr"), url("radarr"),  url("sonarr-anime"), url("radarr-anime"),
                url("lidarr"), url("readarr"), url("prowlarr")};
}

PgLibrary::~PgLibrary() {
  if (std::getenv("ORVEL_KEEP_TEST_DB")) return;
  for (const char* s : kSources) {
    // The quotes are needed because the names contain dashes.
    testpg::tryExec(testpg::serverURL(), "DROP DATABASE IF EXISTS \"" + prefix_ + s + "-main\" WITH (FORCE)");
  }
}

std::string PgLibrary::url(const std::string& source) const { return testpg::urlFor(prefix_ + source + "-main"); }

}  // namespace testmig
