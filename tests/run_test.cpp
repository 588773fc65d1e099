// The run as a library call: its exit status comes back to the caller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run.hpp"

namespace {

TEST(Run, GivesTheExitStatusOfCommandLinesThatEndBeforeTheImport) {
  // No server listens on port 1: a run that gets as far as connecting fails there.
  const std::string unreachable = "postgres://orvel@127.0.0.1:1/orvel?sslmode=disable&connect_timeout=2";
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"-help"}, 0},
      {{"-no-such-option"}, 2},
      {{"-sonarr", "a.db", "left-over"}, 2},
      {{"-path-map", "no-equals-sign"}, 2},
      {{}, 1},
      {{"-database-url", unreachable}, 1},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(orvel::app::run("migrate", c.args, unreachable), c.status) << shown;
  }
}

}  // namespace
