// gen_sources: writes a set of sample *arr source databases (Sonarr,
// Sonarr-anime, Radarr, Radarr-anime, Lidarr, Readarr, Prowlarr) for demos,
// tests and benchmarks.
//
//   gen_sources -out DIR -scale N -seed S [-layout fixed|real]
//               [-postgres CONNINFO [-pg-prefix P]]
//
// Everything is drawn from one seeded splitmix64 stream per source, so the
// same seed and scale always give the same rows. Scale 1 is a small home
// library (50 series with 1 500 episode files, 200 movies, 30 artists with
// 150 albums and 1 500 track files, 100 books, 10 indexers); scale N is N
// times that. A few percent of the rows carry the untidiness of real
// libraries: missing sort titles, year 0, files whose series or movie is
// gone, disabled indexers or ones without a URL, books without a foreign id,
// names with quotes and non-ASCII letters, anime titles that the normal
// instance holds too.
//
// Layouts:
//   fixed  exactly the tables and columns that the reader selects, with
//          quality objects inside the profile items and "url" in the
//          indexer settings;
//   real   the layouts that current releases of the applications write:
//          VersionInfo, metadata tables beside the media tables, relative
//          episode and movie file paths, bare integer quality ids with
//          QualityDefinitions, integer enums, indented camelCase JSON, and
//          the file left in WAL journal mode.
//
// With -postgres (real layout only) each source is also written, row for
// row the same, into a PostgreSQL database of that server in the layout the
// applications create there: P + "<file's name>-main" ("sonarr-main",
// "sonarr-anime-main", ...), dropped and created afresh.
//
// One line per file on stdout names the file and its row count per table.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "applications.hpp"
#include "cli/options.hpp"
#include "random.hpp"
#include "source_file.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace gensrc {
namespace {

using orvel::Result;

struct Options {
  std::string out;
  int64_t scale = 1;
  uint64_t seed = 1;
  Layout layout = Layout::Fixed;
  std::string postgres;  // server to write the PostgreSQL copies to, or empty
  std::string pgPrefix;
};

Result<int64_t> parseCount(const std::string& name, const std::string& v, int64_t min) {
  int64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size() || n < min)
    return orvel::fail("invalid value \"" + v + "\" for flag -" + name + ": want an integer of at least " + std::to_string(min));
  return n;
}

int run(int argc, char** argv) {
  using namespace orvel;
  const std::string program = argc > 0 ? argv[0] : "gen_sources";
  const std::vector<cli::OptionDef> defs = {
      {"out", "directory to write the seven source databases into (created when missing)"},
      {"scale", "library size: 1 is a small home library, N is N times that (default 1)"},
      {"seed", "seed of the random choices; the same seed gives the same rows (default 1)"},
      {"layout", "fixed: the columns the importer reads; real: the layouts current releases write (default fixed)"},
      {"postgres", "also write each source into its own database on this PostgreSQL server (libpq connection string; real layout only)"},
      {"pg-prefix", "prefix of the PostgreSQL databases' names (default none: sonarr-main, radarr-main, ...)"}};
  cli::ParseOutcome parsed = cli::parseOptions(defs, std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (parsed.kind == cli::ParseOutcome::Help) {
    std::fputs(cli::usageText(program, defs).c_str(), stderr);
    return 0;
  }
  auto usageError = [&](const std::string& msg) {
    std::fputs((msg + "\n" + cli::usageText(program, defs)).c_str(), stderr);
    return 2;
  };
  if (parsed.kind == cli::ParseOutcome::Error) return usageError(parsed.message);
  if (!parsed.rest.empty()) return usageError("unexpected argument: " + parsed.rest.front());

  Options opts;
  opts.out = parsed.values.at("out");
  if (opts.out.empty()) return usageError("flag -out is required");
  if (!parsed.values.at("scale").empty()) {
    auto s = parseCount("scale", parsed.values.at("scale"), 1);
    if (!s) return usageError(s.error().message);
    opts.scale = *s;
  }
  if (!parsed.values.at("seed").empty()) {
    const std::string& v = parsed.values.at("seed");
    uint64_t seed = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), seed);
    if (ec != std::errc() || p != v.data() + v.size()) return usageError("invalid value \"" + v + "\" for flag -seed: want an unsigned integer");
    opts.seed = seed;
  }
  const std::string layout = parsed.values.at("layout");
  if (layout == "real") opts.layout = Layout::Real;
  else if (!layout.empty() && layout != "fixed") return usageError("invalid value \"" + layout + "\" for flag -layout: want fixed or real");

  opts.postgres = parsed.values.at("postgres");
  opts.pgPrefix = parsed.values.at("pg-prefix");
  if (!opts.postgres.empty() && opts.layout != Layout::Real) return usageError("flag -postgres needs -layout real");
  if (opts.postgres.empty() && !opts.pgPrefix.empty()) return usageError("flag -pg-prefix needs -postgres");

  std::error_code ec;
  std::filesystem::create_directories(opts.out, ec);
  if (ec) {
    log::error("failed to create output directory", {{"path", opts.out}, {"error", ec.message()}});
    return 1;
  }

  const int64_t s = opts.scale;
  SeriesLibrary sonarr;
  MovieLibrary radarr;
  struct Job {
    std::string file;
    std::string application;
    std::function<void(SourceFile&, Rng&)> write;
  };
  const std::vector<Job> jobs = {
      {"sonarr.db", "sonarr", [&](SourceFile& f, Rng& r) { sonarr = writeSonarr(f, r, {false, 50 * s, 30, 20 * s, nullptr}); }},
      {"sonarr-anime.db", "sonarr", [&](SourceFile& f, Rng& r) { writeSonarr(f, r, {true, 10 * s, 24, 4 * s, &sonarr}); }},
      {"radarr.db", "radarr", [&](SourceFile& f, Rng& r) { radarr = writeRadarr(f, r, {false, 200 * s, 20 * s, nullptr}); }},
      {"radarr-anime.db", "radarr", [&](SourceFile& f, Rng& r) { writeRadarr(f, r, {true, 40 * s, 4 * s, &radarr}); }},
      {"lidarr.db", "lidarr", [&](SourceFile& f, Rng& r) { writeLidarr(f, r, s); }},
      {"readarr.db", "readarr", [&](SourceFile& f, Rng& r) { writeReadarr(f, r, s); }},
      {"prowlarr.db", "prowlarr", [&](SourceFile& f, Rng& r) { writeProwlarr(f, r, s); }},
  };
  for (size_t i = 0; i < jobs.size(); ++i) {
    const std::string path = (std::filesystem::path(opts.out) / jobs[i].file).string();
    SourceFile file(path, opts.layout);
    if (auto st = file.open(); !st) {
      log::error("failed to write source", {{"path", path}, {"error", st.error().message}});
      return 1;
    }
    if (!opts.postgres.empty()) {
      const std::string stem = jobs[i].file.substr(0, jobs[i].file.size() - 3);  // without ".db"
      if (auto st = file.alsoPostgres(opts.postgres, opts.pgPrefix + stem + "-main", jobs[i].application); !st) {
        log::error("failed to write source", {{"path", path}, {"error", st.error().message}});
        return 1;
      }
    }
    Rng rng = streamFor(opts.seed, i);
    jobs[i].write(file, rng);
    auto counts = file.finish();
    if (!counts) {
      log::error("failed to write source", {{"path", path}, {"error", counts.error().message}});
      return 1;
    }
    std::string line = jobs[i].file + ":";
    for (const auto& [table, n] : *counts) line += " " + table + "=" + std::to_string(n);
    std::puts(line.c_str());
  }
  return 0;
}

}  // namespace
}  // namespace gensrc

int main(int argc, char** argv) {
  try {
    return gensrc::run(argc, argv);
  } catch (const std::exception& e) {
    orvel::log::error("gen_sources failed", {{"error", e.what()}});
    return 1;
  }
}
