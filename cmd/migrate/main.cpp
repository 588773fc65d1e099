// migrate: brings the target's schema up to date, imports the given *arr
// sources and prints the migration report.
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "cli/options.hpp"
#include "db/db.hpp"
#include "migrate/migrator.hpp"
#include "util/log.hpp"

#ifndef ORVEL_DEFAULT_DATABASE_URL
#error "ORVEL_DEFAULT_DATABASE_URL is a build setting"
#endif

namespace {

void writeAll(int fd, const std::string& s) {
  const char* p = s.data();
  size_t left = s.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

int run(int argc, char** argv) {
  using namespace orvel;
  const std::string program = argc > 0 ? argv[0] : "migrate";
  const auto& defs = cli::migrateOptions();
  cli::ParseOutcome opts = cli::parseOptions(defs, std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (opts.kind == cli::ParseOutcome::Help) {
    writeAll(STDERR_FILENO, cli::usageText(program, defs));
    return 0;
  }
  if (opts.kind == cli::ParseOutcome::Error) {
    writeAll(STDERR_FILENO, opts.message + "\n" + cli::usageText(program, defs));
    return 2;
  }

  const std::string url =
      cli::settleDatabaseURL(opts.values["database-url"], std::getenv("DATABASE_URL"), ORVEL_DEFAULT_DATABASE_URL);
  log::info("starting ORVEL arr data migration tool");

  auto database = db::DB::New(Context::background().withTimeout(std::chrono::seconds(30)), url);
  if (!database) {
    log::error("failed to connect to database", {{"error", database.error().message}});
    return 1;
  }
  if (auto s = database->RunMigrations(Context::background(), db::MigrationsFS); !s) {
    log::error("failed to run migrations", {{"error", s.error().message}});
    std::_Exit(1);
  }

  migrate::ArrSources sources{
      .Sonarr = opts.values["sonarr"],
      .Radarr = opts.values["radarr"],
      .SonarrAnime = opts.values["sonarr-anime"],
      .RadarrAnime = opts.values["radarr-anime"],
      .Lidarr = opts.values["lidarr"],
      .Readarr = opts.values["readarr"],
      .Prowlarr = opts.values["prowlarr"],
  };
  migrate::Migrator migrator = migrate::NewMigrator(*database, std::move(sources));
  const migrate::Report& report = migrator.Run(Context::background());
  writeAll(STDOUT_FILENO, "\n" + report.String() + "\n");
  database->Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    orvel::log::error("unexpected failure", {{"error", e.what()}});
  } catch (...) {
    orvel::log::error("unexpected failure");
  }
  return 1;
}
