// Placeholder until the prowlarr importer lands: the run reports the source as failed.
#include "migrate/migrator.hpp"

namespace orvel::migrate {
Status Migrator::importProwlarr(const Context&) { return fail("prowlarr import not available yet"); }
}  // namespace orvel::migrate
