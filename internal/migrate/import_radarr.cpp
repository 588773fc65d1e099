// Placeholder until the radarr importer lands: the run reports the source as failed.
#include "migrate/migrator.hpp"

namespace orvel::migrate {
Status Migrator::importRadarr(const Context&, const std::string&, bool) { return fail("radarr import not available yet"); }
}  // namespace orvel::migrate
