// Importers not yet written; each returns an error so a run says so.
#include "migrate/migrator.hpp"

namespace orvel::migrate {
Status Migrator::importProwlarr(const Context&) { return fail("prowlarr import not available yet"); }
Status Migrator::importSonarr(const Context&, const std::string&, bool) { return fail("sonarr import not available yet"); }
Status Migrator::importRadarr(const Context&, const std::string&, bool) { return fail("radarr import not available yet"); }
Status Migrator::importLidarr(const Context&) { return fail("lidarr import not available yet"); }
Status Migrator::importReadarr(const Context&) { return fail("readarr import not available yet"); }
}  // namespace orvel::migrate
