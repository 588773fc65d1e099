// One run of the migrate program, from its command line to its exit status.
#pragma once

#include <string>
#include <vector>

namespace orvel::app {

// Runs migrate with args (the command line after the program's name):
// reads the options (usage on standard error for -help or a bad option),
// connects to the target, takes the run lock, begins the dry run when
// asked, applies the migrations, imports the sources, prints the report on
// standard output, logs the rows left out and the path mappings that matched
// nothing, writes the JSON report when asked, and gives the exit status: 0
// done, 1 failed, 2 bad usage, 128 + N stopped by signal N. program names
// the program in the usage text; defaultDatabaseURL is the connection string
// used when neither -database-url nor DATABASE_URL gives one. A failure to
// apply the migrations ends the process at once with status 1.
int run(const std::string& program, const std::vector<std::string>& args, const std::string& defaultDatabaseURL);

}  // namespace orvel::app
