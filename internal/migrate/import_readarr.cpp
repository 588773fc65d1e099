// Placeholder until the readarr importer lands: the run reports the source as failed.
#include "migrate/migrator.hpp"

namespace orvel::migrate {
Status Migrator::importReadarr(const Context&) { return fail("readarr import not available yet"); }
}  // namespace orvel::migrate
