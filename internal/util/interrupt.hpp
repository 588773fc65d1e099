// SIGINT and SIGTERM during a run: the first asks the run to stop at the
// next statement boundary; a second one ends the process at once.
#pragma once

namespace orvel::interrupt {

// Installs the handlers for SIGINT and SIGTERM.
void install();

// The signal that asked the run to stop; 0 when none came.
int requested();

// The signal's name, e.g. "SIGINT".
const char* name(int signal);

}  // namespace orvel::interrupt
