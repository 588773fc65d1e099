// The run as one JSON object, for machines: when it ran, whether anything
// was kept, the report's counters and why rows were left out.
#pragma once

#include <chrono>
#include <string>

#include "migrate/left_out.hpp"
#include "migrate/migrator.hpp"

namespace orvel::migrate {

struct RunSummary {
  std::chrono::system_clock::time_point startedAt;
  std::chrono::system_clock::time_point finishedAt;
  bool dryRun = false;
  // nullptr for a run that ended before the import (no connection, no lock,
  // no schema).
  const Report* report = nullptr;
  const LeftOut* leftOut = nullptr;
  int exitStatus = 0;
  // What made the run fail, as its ERROR line says it ("failed to connect
  // to database: ping database: ..."); empty for a run that did not.
  std::string error;
};

// {"started_at", "finished_at", "dry_run", "exit_status", "error" (null when
// none), "report": {"indexers": {"imported", "skipped"}, "series", "movies",
// "artists", "albums", ..., "errors"} or null, "left_out": [{"source", "kind",
// "reason", "count"}], "values_replaced": [{"source", "kind", "column",
// "reason", "count"}]}, ended by a line break. Fails only on a text that is
// not UTF-8.
Result<std::string> ReportJSON(const RunSummary& run);

// A time as RFC 3339 in UTC, to the second: "2026-12-21T03:10:21Z".
std::string rfc3339(std::chrono::system_clock::time_point t);

}  // namespace orvel::migrate
