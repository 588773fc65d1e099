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
#include "util/interrupt.hpp"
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
  // A path that can never be written is refused before anything runs.
  if (!reportJSON.empty()) {
    if (const std::string why = refusedOutput(reportJSON); !why.empty()) {
      writeAll(STDERR_FILENO, "invalid value for -report-json: " + why + "\n" + cli::usageText(program, defs));
      return 2;
    }
  }
  const bool dryRun = values.at("dry-run") == "true";
  const auto startedAt = std::chrono::system_clock::now();
  // Every run that was asked for it writes the JSON report, failed or not,
  // so that an older one never stands for this run. error is what made the
  // run fail; report is nullptr when nothing was imported. The status
  // becomes 1 when the file cannot be written.
  auto writeJSON = [&](int status, const std::string& error, const migrate::Report* report,
                       const migrate::LeftOut* leftOut) -> int {
    if (reportJSON.empty()) return status;
    migrate::RunSummary summary{startedAt, std::chrono::system_clock::now(), dryRun, report, leftOut, status, error};
    auto text = migrate::ReportJSON(summary);
    Status saved = text ? writeOutputFile(reportJSON, *text) : Status(std::unexpected(text.error()));
    if (!saved) {
      log::error("failed to write json report", {{"path", reportJSON}, {"error", saved.error().message}});
      if (status == 0) status = 1;
    }
    return status;
  };
  // Logs a failure that ends the run before the import, as "<message>:
  // <error>" in the JSON report.
  auto failBefore = [&](const char* message, const Error& e) -> int {
    log::error(message, {{"error", e.message}});
    return writeJSON(1, std::string(message) + ": " + e.message, nullptr, nullptr);
  };

  const std::string url =
      cli::settleDatabaseURL(values.at("database-url"), std::getenv("DATABASE_URL"), defaultDatabaseURL);
  if (const std::string refused = cli::sourceIsTarget(defs, values, url); !refused.empty()) {
    writeAll(STDERR_FILENO, refused + "\n" + cli::usageText(program, defs));
    return 2;
  }
  log::info("starting ORVEL arr data migration tool");
  if (dryRun) log::warn("dry run: the whole run is rolled back at the end, nothing of it is kept");

  auto database = db::DB::New(Context::background().withTimeout(std::chrono::seconds(30)), url, /*forRunLock=*/true);
  if (!database) return failBefore("failed to connect to database", database.error());
  // One run at a time: a second run on the same target would duplicate
  // what the first one imports, and two schema migrations at once collide.
  if (auto s = database->LockForRun(Context::background().withTimeout(std::chrono::seconds(10))); !s) {
    database->Close();
    return failBefore("failed to lock the target database", s.error());
  }
  // A dry run keeps the migrations in its transaction too.
  std::optional<db::DryRun> dry;
  std::string undoError;  // why the dry run could not be undone
  auto endDryRun = [&]() -> bool {
    if (!dry) return true;
    if (auto s = dry->End(Context::background().withTimeout(std::chrono::seconds(30))); !s) {
      log::error("failed to undo the dry run", {{"error", s.error().message}});
      undoError = "failed to undo the dry run: " + s.error().message;
      return false;
    }
    return true;
  };
  // Once the dry run's transaction is gone (from the moment it is begun),
  // the server has rolled back all it held, and every statement after it
  // would fail: the run ends here, with this one ERROR, the sequences put
  // back, nothing printed and the JSON report written without a report.
  // What a group of rows kept back of the log went with the transaction.
  if (dryRun) {
    database->Pool->onHeldTransactionLost([&](const Error& why) {
      log::dropHeld();
      constexpr const char* kLost =
          "lost the dry run's transaction, stopping: the server rolled it back, and the rest of the run could not "
          "show what a real run does; run it again";
      log::error(kLost, {{"error", why.message}});
      const bool undone = endDryRun();
      (void)writeJSON(1, std::string(kLost) + ": " + why.message, nullptr, nullptr);
      if (undone) log::warn("dry run: everything was rolled back, nothing of this run was kept");
      std::_Exit(1);
    });
    auto begun = db::DryRun::Begin(Context::background().withTimeout(std::chrono::seconds(30)), *database);
    if (!begun) {
      database->Close();
      return failBefore("failed to start the dry run", begun.error());
    }
    dry.emplace(std::move(*begun));
  }
  if (auto s = database->RunMigrations(Context::background(), db::MigrationsFS); !s) {
    (void)failBefore("failed to run migrations", s.error());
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
  std::string error;
  // Interrupted: the status a shell gives a process ended by that signal;
  // the target lost: a failed run.
  if (auto by = migrator.stoppedBy()) {
    status = *by != 0 ? 128 + *by : 1;
    error = *by != 0 ? std::string("interrupted by ") + interrupt::name(*by) : "lost the target database";
  }
  if (!written) {
    const std::string why = std::string("write standard output: ") + std::strerror(writeErrno);
    log::error("failed to write the report", {{"error", why}});
    if (status == 0) {
      status = 1;
      error = "failed to write the report: " + why;
    }
  }
  if (!undone && status == 0) {
    status = 1;
    error = undoError;
  }
  migrator.logLeftOut();
  for (const migrate::PathRule& rule : migrator.pathMapper().rules())
    if (rule.matched == 0) log::warn("path mapping matched no path", {{"from", rule.from}, {"to", rule.to}});

  // The import is in the target already: a report that cannot be written
  // is the run's failure all the same, for whoever reads the file next.
  status = writeJSON(status, error, &report, &migrator.leftOut());
  if (dryRun && undone) log::warn("dry run: everything was rolled back, nothing of this run was kept");
  return status;
}

}  // namespace orvel::app
