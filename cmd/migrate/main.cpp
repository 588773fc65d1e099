// migrate: brings the target's schema up to date, imports the given *arr
// sources and prints the migration report. The program settles its standard
// streams and its signals, then hands the command line to the run
// (internal/app/run.cpp); a failure nothing else caught is logged last.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "util/interrupt.hpp"
#include "util/log.hpp"

#ifndef ORVEL_DEFAULT_DATABASE_URL
#error "ORVEL_DEFAULT_DATABASE_URL is a build setting"
#endif

namespace {

// A descriptor 0, 1 or 2 that is closed at start would be the next one
// handed out, to a database connection, and log lines or the report
// would then be written into it: each closed one is opened on /dev/null.
// A reader that goes away (migrate ... | head) must not end the import:
// SIGPIPE is ignored and a write that fails is dropped by the writer.
void settleStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
  settleStandardStreams();
  orvel::interrupt::install();
  try {
    const std::string program = argc > 0 ? argv[0] : "migrate";
    return orvel::app::run(program, std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc),
                           ORVEL_DEFAULT_DATABASE_URL);
  } catch (const std::exception& e) {
    orvel::log::error("unexpected failure", {{"error", e.what()}});
  } catch (...) {
    orvel::log::error("unexpected failure");
  }
  return 1;
}
