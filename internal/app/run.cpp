// The run: the options read, the target connected, locked and migrated, the
// sources imported, the report printed and written, the exit status settled.
#include "app/run.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.hpp"
#include "cli/version.hpp"
#include "db/db.hpp"
#include "db/dry_run.hpp"
#include "migrate/migrator.hpp"
#include "migrate/path_map.hpp"
#include "migrate/report_json.hpp"
#include "util/atomic_file.hpp"
#include "util/log.hpp"

namespace orvel::app {
namespace {

// Whether all of s was written.
bool writeAll(int fd, const std::string& s) {
  const char* p = s.data();
  size_t left = s.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int run(const std::string& program, const std::vector<std::string>& args, const std::string& defaultDatabaseURL) {
  const auto& defs = cli::migrateOptions();
  cli::ParseOutcome opts = cli::parseOptions(defs, args);
  if (opts.kind == cli::ParseOutcome::Help) {
    writeAll(STDERR_FILENO, cli::usageText(program, defs));
    return 0;
  }
  if (opts.kind == cli::ParseOutcome::Ok && opts.values.at("version") == "true")
    return writeAll(STDOUT_FILENO, cli::versionLine()) ? 0 : 1;
  if (opts.kind == cli::ParseOutcome::Ok) {
    opts.message = cli::leftoverArguments(opts.rest);
    if (opts.message.empty()) opts.message = cli::sameSourceFile(defs, opts.values);
    if (!opts.message.empty()) opts.kind = cli::ParseOutcome::Error;
  }
  if (opts.kind == cli::ParseOutcome::Error) {
    writeAll(STDERR_FILENO, opts.message + "\n" + cli::usageText(program, defs));
    return 2;
  }

  // Read-only from here: a mistyped option name fails loudly in at() instead
  // of reading as an option that was not given.
  const auto& values = opts.values;
  auto pathMapper = migrate::PathMapper::FromOptions(opts.lists.at("path-map"));
  if (!pathMapper) {
    writeAll(STDERR_FILENO, "invalid value for -path-map: " + pathMapper.error().message + "\n" + cli::usageText(program, defs));
    return 2;
  }
  const std::string reportJSON = values.at("report-json");
  const bool dryRun = values.at("dry-run") == "true";
  const auto startedAt = std::chrono::system_clock::now();

  const std::string url =
      cli::settleDatabaseURL(values.at("database-url"), std::getenv("DATABASE_URL"), defaultDatabaseURL);
  if (const std::string refused = cli::sourceIsTarget(defs, values, url); !refused.empty()) {
    writeAll(STDERR_FILENO, refused + "\n" + cli::usageText(program, defs));
    return 2;
  }
  log::info("starting ORVEL arr data migration tool");
  if (dryRun) log::warn("dry run: the whole run is rolled back at the end, nothing of it is kept");

  auto database = db::DB::New(Context::background().withTimeout(std::chrono::seconds(30)), url);
  if (!database) {
    log::error("failed to connect to database", {{"error", database.error().message}});
    return 1;
  }
  // One run at a time: a second run on the same target would duplicate
  // what the first one imports, and two schema migrations at once collide.
  if (auto s = database->LockForRun(Context::background().withTimeout(std::chrono::seconds(10))); !s) {
    log::error("failed to lock the target database", {{"error", s.error().message}});
    database->Close();
    return 1;
  }
  // A dry run keeps the migrations in its transaction too.
  std::optional<db::DryRun> dry;
  auto endDryRun = [&]() -> bool {
    if (!dry) return true;
    if (auto s = dry->End(Context::background().withTimeout(std::chrono::seconds(30))); !s) {
      log::error("failed to undo the dry run", {{"error", s.error().message}});
      return false;
    }
    return true;
  };
  // Once the dry run's transaction is gone (from the moment it is begun),
  // the server has rolled back all it held, and every statement after it
  // would fail: the run ends here, with this one ERROR, the sequences put
  // back and nothing printed. What a group of rows kept back of the log
  // went with the transaction.
  if (dryRun) {
    database->Pool->onHeldTransactionLost([&](const Error& why) {
      log::dropHeld();
      log::error("lost the dry run's transaction, stopping: the server rolled it back, and the rest of the run could "
                 "not show what a real run does; run it again",
                 {{"error", why.message}});
      if (endDryRun()) log::warn("dry run: everything was rolled back, nothing of this run was kept");
      std::_Exit(1);
    });
    auto begun = db::DryRun::Begin(Context::background().withTimeout(std::chrono::seconds(30)), *database);
    if (!begun) {
      log::error("failed to start the dry run", {{"error", begun.error().message}});
      database->Close();
      return 1;
    }
    dry.emplace(std::move(*begun));
  }
  if (auto s = database->RunMigrations(Context::background(), db::MigrationsFS); !s) {
    log::error("failed to run migrations", {{"error", s.error().message}});
    (void)endDryRun();
    // The run ends here at once: the pool is not closed first, no destructor
    // or exit handler runs, and nothing reaches standard output. The log line
    // is already written: the logger writes each line with write(2), unbuffered.
    std::_Exit(1);
  }

  migrate::ArrSources sources{
      .Sonarr = values.at("sonarr"),
      .Radarr = values.at("radarr"),
      .SonarrAnime = values.at("sonarr-anime"),
      .RadarrAnime = values.at("radarr-anime"),
      .Lidarr = values.at("lidarr"),
      .Readarr = values.at("readarr"),
      .Prowlarr = values.at("prowlarr"),
  };
  migrate::Migrator migrator = migrate::NewMigrator(*database, std::move(sources));
  migrator.setPathMapper(std::move(*pathMapper));
  const migrate::Report& report = migrator.Run(Context::background());
  const bool undone = endDryRun();
  const bool written = writeAll(STDOUT_FILENO, "\n" + report.String() + "\n");
  const int writeErrno = errno;
  database->Close();
  int status = 0;
  // Interrupted: the status a shell gives a process ended by that signal;
  // the target lost: a failed run.
  if (auto by = migrator.stoppedBy()) status = *by != 0 ? 128 + *by : 1;
  if (!written) {
    log::error("failed to write the report",
               {{"error", std::string("write standard output: ") + std::strerror(writeErrno)}});
    if (status == 0) status = 1;
  }
  migrator.logLeftOut();
  for (const migrate::PathRule& rule : migrator.pathMapper().rules())
    if (rule.matched == 0) log::warn("path mapping matched no path", {{"from", rule.from}, {"to", rule.to}});

  if (!reportJSON.empty()) {
    // The import is in the target already: a report that cannot be written
    // is the run's failure all the same, for whoever reads the file next.
    migrate::RunSummary summary{startedAt, std::chrono::system_clock::now(), dryRun, &report, &migrator.leftOut()};
    auto text = migrate::ReportJSON(summary);
    Status saved = text ? writeFileAtomically(reportJSON, *text) : Status(std::unexpected(text.error()));
    if (!saved) {
      log::error("failed to write json report", {{"path", reportJSON}, {"error", saved.error().message}});
      if (status == 0) status = 1;
    }
  }
  if (dryRun) {
    if (undone) log::warn("dry run: everything was rolled back, nothing of this run was kept");
    else if (status == 0) status = 1;
  }
  return status;
}

}  // namespace orvel::app
