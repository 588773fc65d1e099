/*
 * Turns a finished run into indented JSON text. Counters, left-out rows and replaced values are
 * first built as separate JSON values, then moved into one document that is serialized last. The
 * run is only read, so what its pointers refer to must outlive the call.
 */
#include "migrate/report_json.hpp"

#include <ctime>
#include <exception>

#include <nlohmann/json.hpp>

namespace orvel::migrate {

std::string rfc3339(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  // Breaks the time down in UTC, which the literal Z in the format below relies on; local time
  // would make that suffix wrong.
  gmtime_r(&secs, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buf;
}

Result<std::string> ReportJSON(const RunSummary& run) {
  using nlohmann::ordered_json;
  auto both = [](const ImportCount& c) { return ordered_json{{"imported", c.Imported}, {"skipped", c.Skipped}}; };
  auto imported = [](const ImportCount& c) { return ordered_json{{"imported", c.Imported}}; };
  // Stays null without a report, so readers can tell a run that never imported from one with zero
  // counts.
  ordered_json report = nullptr;
  if (const Report* r = run.report) {
    report = {
        {"indexers", both(r->Indexers)},     {"series", both(r->Series)},
        {"movies", both(r->Movies)},         {"artists", both(r->Artists)},
        {"albums", both(r->Albums)},         {"books", both(r->Books)},
        {"files", imported(r->Files)},       {"profiles", imported(r->Profiles)},
        {"root_folders", imported(r->RootFolders)}, {"tags", imported(r->Tags)},
        {"blocklist", imported(r->Blocklist)}, {"errors", r->Errors},
    };
  }
  // Starts as an array so that having nothing to list prints [] and not null.
  ordered_json leftOut = ordered_json::array();
  if (run.leftOut) {
    for (const LeftOutCount& c : run.leftOut->counts())
      leftOut.push_back({{"source", c.source}, {"kind", c.kind}, {"reason", c.reason}, {"count", c.count}});
  }
  ordered_json replaced = ordered_json::array();
  if (run.leftOut) {
    for (const ReplacedCount& c : run.leftOut->replaced())
      replaced.push_back(
          {{"source", c.source}, {"kind", c.kind}, {"column", c.column}, {"reason", c.reason}, {"count", c.count}});
  }
  ordered_json doc = {
      {"started_at", rfc3339(run.startedAt)},
      {"finished_at", rfc3339(run.finishedAt)},
      {"dry_run", run.dryRun},
      {"exit_status", run.exitStatus},
      {"error", run.error.empty() ? ordered_json(nullptr) : ordered_json(run.error)},
      {"report", std::move(report)},
      {"left_out", std::move(leftOut)},
      {"values_replaced", std::move(replaced)},
  };
  // Strings are stored unchecked; dump throws on invalid UTF-8, which becomes a failed Result
  // here.
  try {
    return doc.dump(2) + "\n";
  } catch (const std::exception& e) {
    return fail(std::string("encode json report: ") + e.what());
  }
}

}  // namespace orvel::migrate
