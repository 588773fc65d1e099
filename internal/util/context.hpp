// A context carries an optional deadline down the call chain. Calls that
// talk to a server turn what remains of it into poll timeouts.
#pragma once

#include <chrono>
#include <optional>

namespace orvel {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  static Context background() { return Context(); }

  // A context whose deadline is the nearer of this one's and now + timeout.
  Context withTimeout(std::chrono::milliseconds timeout) const {
    Context c = *this;
    auto d = Clock::now() + timeout;
    if (!c.deadline_ || d < *c.deadline_) c.deadline_ = d;
    return c;
  }

  const std::optional<Clock::time_point>& deadline() const { return deadline_; }

  // Milliseconds left before the deadline; -1 when there is none, 0 when passed.
  int remainingMs() const {
    if (!deadline_) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
    if (left <= 0) return 0;
    if (left > 1'000'000'000) return 1'000'000'000;
    return static_cast<int>(left);
  }

 private:
  std::optional<Clock::time_point> deadline_;
};

// The message of an operation cut short by its deadline.
inline constexpr const char* kDeadlineExceeded = "context deadline exceeded";

}  // namespace orvel
