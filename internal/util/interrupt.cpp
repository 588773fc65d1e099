#include "util/interrupt.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "util/temp_file.hpp"

namespace orvel::interrupt {
namespace {

std::atomic<int> gRequested{0};
static_assert(std::atomic<int>::is_always_lock_free);

void onSignal(int sig) {
  int none = 0;
  // The operator insists: end now, with the status a shell expects, and
  // leave no temporary copy of a source behind.
  if (!gRequested.compare_exchange_strong(none, sig)) {
    removeTempFilesNow();
    ::_exit(128 + sig);
  }
}

}  // namespace

void install() {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

int requested() { return gRequested.load(); }

const char* name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "signal";
  }
}

}  // namespace orvel::interrupt
