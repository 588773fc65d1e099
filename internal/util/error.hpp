// Errors as values: a message in the form "context: cause" and, when the
// cause came from PostgreSQL, its SQLSTATE.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace orvel {

struct Error {
  std::string message;
  std::string sqlstate;  // empty unless the server reported one

  Error() = default;
  explicit Error(std::string msg, std::string state = {})
      : message(std::move(msg)), sqlstate(std::move(state)) {}
};

// A value or the error that stopped it. [[nodiscard]]: a caller that drops
// one drops an error unseen; one that means to says so with (void) and why.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result() = default;
  Result(const Base& b) : Base(b) {}
  Result(Base&& b) : Base(std::move(b)) {}
};

// Success or the error that stopped it.
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message, std::string sqlstate = {}) {
  return std::unexpected(Error(std::move(message), std::move(sqlstate)));
}

// Puts context in front of a cause: wrap("open sqlite x", e) -> "open sqlite x: <e>".
inline Error wrap(std::string_view context, const Error& cause) {
  std::string msg;
  msg.reserve(context.size() + 2 + cause.message.size());
  msg.append(context).append(": ").append(cause.message);
  return Error(std::move(msg), cause.sqlstate);
}

inline std::unexpected<Error> failWrap(std::string_view context, const Error& cause) {
  return std::unexpected(wrap(context, cause));
}

}  // namespace orvel
