// A minimal std::expected for standard libraries whose <expected> is empty
// for the compiler at hand (libstdc++ 12 under clang 14, which lacks the
// concepts level that header asks for). Included right after <expected>; it
// does nothing when that header already defined the real one.
//
// Covered: construction from a value and from unexpected<G>, default
// construction, copy and move, has_value, explicit operator bool,
// operator*, operator->, value() (throws bad_expected_access), error() and
// value_or, for expected<T, E> and expected<void, E>.
#pragma once

#include <expected>

#if !defined(__cpp_lib_expected)

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

template <class E>
class unexpected;

template <class E>
class bad_expected_access;

template <>
class bad_expected_access<void> : public exception {
 public:
  const char* what() const noexcept override { return "bad access to std::expected without expected value"; }

 protected:
  bad_expected_access() noexcept = default;
  bad_expected_access(const bad_expected_access&) = default;
  bad_expected_access(bad_expected_access&&) = default;
  bad_expected_access& operator=(const bad_expected_access&) = default;
  bad_expected_access& operator=(bad_expected_access&&) = default;
  ~bad_expected_access() override = default;
};

template <class E>
class bad_expected_access : public bad_expected_access<void> {
 public:
  explicit bad_expected_access(E e) : err_(std::move(e)) {}
  E& error() & noexcept { return err_; }
  const E& error() const& noexcept { return err_; }
  E&& error() && noexcept { return std::move(err_); }
  const E&& error() const&& noexcept { return std::move(err_); }

 private:
  E err_;
};

struct unexpect_t {
  explicit unexpect_t() = default;
};
inline constexpr unexpect_t unexpect{};

namespace __expected_compat {
template <class T>
struct is_unexpected : false_type {};
template <class E>
struct is_unexpected<unexpected<E>> : true_type {};
}  // namespace __expected_compat

template <class E>
class unexpected {
 public:
  constexpr unexpected(const unexpected&) = default;
  constexpr unexpected(unexpected&&) = default;

  template <class Err = E>
    requires(!is_same_v<remove_cvref_t<Err>, unexpected> && !is_same_v<remove_cvref_t<Err>, in_place_t> &&
             is_constructible_v<E, Err>)
  constexpr explicit unexpected(Err&& e) : err_(std::forward<Err>(e)) {}

  template <class... Args>
    requires is_constructible_v<E, Args...>
  constexpr explicit unexpected(in_place_t, Args&&... args) : err_(std::forward<Args>(args)...) {}

  constexpr unexpected& operator=(const unexpected&) = default;
  constexpr unexpected& operator=(unexpected&&) = default;

  constexpr E& error() & noexcept { return err_; }
  constexpr const E& error() const& noexcept { return err_; }
  constexpr E&& error() && noexcept { return std::move(err_); }
  constexpr const E&& error() const&& noexcept { return std::move(err_); }

 private:
  E err_;
};

template <class E>
unexpected(E) -> unexpected<E>;

template <class T, class E>
class expected {
  // The error sits in a wrapper of its own so that T and E may be the same type.
  struct Err {
    E e;
  };

 public:
  using value_type = T;
  using error_type = E;
  using unexpected_type = unexpected<E>;

  constexpr expected()
    requires is_default_constructible_v<T>
      : v_(in_place_index<0>) {}

  constexpr expected(const expected&) = default;
  constexpr expected(expected&&) = default;
  constexpr expected& operator=(const expected&) = default;
  constexpr expected& operator=(expected&&) = default;

  template <class U = T>
    requires(!is_same_v<remove_cvref_t<U>, in_place_t> && !is_same_v<remove_cvref_t<U>, expected> &&
             !is_same_v<remove_cvref_t<U>, unexpect_t> && !__expected_compat::is_unexpected<remove_cvref_t<U>>::value &&
             is_constructible_v<T, U>)
  constexpr explicit(!is_convertible_v<U, T>) expected(U&& v) : v_(in_place_index<0>, std::forward<U>(v)) {}

  template <class G>
    requires is_constructible_v<E, const G&>
  constexpr explicit(!is_convertible_v<const G&, E>) expected(const unexpected<G>& u)
      : v_(in_place_index<1>, Err{E(u.error())}) {}

  template <class G>
    requires is_constructible_v<E, G>
  constexpr explicit(!is_convertible_v<G, E>) expected(unexpected<G>&& u)
      : v_(in_place_index<1>, Err{E(std::move(u).error())}) {}

  template <class... Args>
    requires is_constructible_v<T, Args...>
  constexpr explicit expected(in_place_t, Args&&... args) : v_(in_place_index<0>, std::forward<Args>(args)...) {}

  template <class... Args>
    requires is_constructible_v<E, Args...>
  constexpr explicit expected(unexpect_t, Args&&... args)
      : v_(in_place_index<1>, Err{E(std::forward<Args>(args)...)}) {}

  constexpr bool has_value() const noexcept { return v_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  constexpr T* operator->() noexcept { return std::get_if<0>(&v_); }
  constexpr const T* operator->() const noexcept { return std::get_if<0>(&v_); }
  constexpr T& operator*() & noexcept { return *std::get_if<0>(&v_); }
  constexpr const T& operator*() const& noexcept { return *std::get_if<0>(&v_); }
  constexpr T&& operator*() && noexcept { return std::move(*std::get_if<0>(&v_)); }
  constexpr const T&& operator*() const&& noexcept { return std::move(*std::get_if<0>(&v_)); }

  constexpr T& value() & {
    if (!has_value()) throw bad_expected_access<E>(error());
    return **this;
  }
  constexpr const T& value() const& {
    if (!has_value()) throw bad_expected_access<E>(error());
    return **this;
  }
  constexpr T&& value() && {
    if (!has_value()) throw bad_expected_access<E>(std::move(error()));
    return std::move(**this);
  }
  constexpr const T&& value() const&& {
    if (!has_value()) throw bad_expected_access<E>(error());
    return std::move(**this);
  }

  constexpr E& error() & noexcept { return std::get_if<1>(&v_)->e; }
  constexpr const E& error() const& noexcept { return std::get_if<1>(&v_)->e; }
  constexpr E&& error() && noexcept { return std::move(std::get_if<1>(&v_)->e); }
  constexpr const E&& error() const&& noexcept { return std::move(std::get_if<1>(&v_)->e); }

  template <class U>
  constexpr T value_or(U&& fallback) const& {
    return has_value() ? **this : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  constexpr T value_or(U&& fallback) && {
    return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  variant<T, Err> v_;
};

template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;
  using unexpected_type = unexpected<E>;

  constexpr expected() noexcept = default;
  constexpr expected(const expected&) = default;
  constexpr expected(expected&&) = default;
  constexpr expected& operator=(const expected&) = default;
  constexpr expected& operator=(expected&&) = default;

  template <class G>
    requires is_constructible_v<E, const G&>
  constexpr explicit(!is_convertible_v<const G&, E>) expected(const unexpected<G>& u) : err_(in_place, u.error()) {}

  template <class G>
    requires is_constructible_v<E, G>
  constexpr explicit(!is_convertible_v<G, E>) expected(unexpected<G>&& u) : err_(in_place, std::move(u).error()) {}

  constexpr explicit expected(in_place_t) noexcept {}

  template <class... Args>
    requires is_constructible_v<E, Args...>
  constexpr explicit expected(unexpect_t, Args&&... args) : err_(in_place, std::forward<Args>(args)...) {}

  constexpr bool has_value() const noexcept { return !err_.has_value(); }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  constexpr void operator*() const noexcept {}
  constexpr void value() const& {
    if (!has_value()) throw bad_expected_access<E>(error());
  }
  constexpr void value() && {
    if (!has_value()) throw bad_expected_access<E>(std::move(error()));
  }

  constexpr E& error() & noexcept { return *err_; }
  constexpr const E& error() const& noexcept { return *err_; }
  constexpr E&& error() && noexcept { return std::move(*err_); }
  constexpr const E&& error() const&& noexcept { return std::move(*err_); }

 private:
  optional<E> err_;
};

}  // namespace std

#endif  // !__cpp_lib_expected
