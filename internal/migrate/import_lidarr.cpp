// Placeholder until the lidarr importer lands: the run reports the source as failed.
#include "migrate/migrator.hpp"

namespace orvel::migrate {
Status Migrator::importLidarr(const Context&) { return fail("lidarr import not available yet"); }
}  // namespace orvel::migrate
