#pragma once
// A value, or what failed instead: the one way the server's store and command line report a
// failure. The error is a text for the operator unless a caller needs more (E).

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

template <typename E = std::string>
struct Unexpected {
  E error;
};

// The failure to return: `return Fail("no member " + code);`
template <typename E>
Unexpected<E> Fail(E error) {
  return {std::move(error)};
}
inline Unexpected<std::string> Fail(const char* error) { return {error}; }

template <typename T, typename E = std::string>
class [[nodiscard]] Result {
 public:
  template <typename U = T, std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                 !std::is_same_v<std::remove_cvref_t<U>, Result>,
                                             int> = 0>
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <typename F>
  Result(Unexpected<F> failure) : v_(std::in_place_index<1>, E(std::move(failure.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  // By value, so that `for (auto& x : store.Rooms().value())` does not outlive its result.
  T value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <typename F>
  Result(Unexpected<F> failure) : error_(std::move(failure.error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const { return error_; }

 private:
  E error_{};
  bool failed_ = false;
};

// Success with nothing to give.
inline Result<void> Done() { return {}; }
