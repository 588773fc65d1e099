// Placeholder until the sonarr importer lands: the run reports the source as failed.
#include "migrate/migrator.hpp"

namespace orvel::migrate {
Status Migrator::importSonarr(const Context&, const std::string&, bool) { return fail("sonarr import not available yet"); }
}  // namespace orvel::migrate
