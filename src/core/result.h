// Failures are values: a Result holds either a value or an error text made of
// "step: cause". Nothing throws across a command boundary.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace sorvel_desktop_lib {

struct Error {
  std::string text;
};

inline Error err(std::string text) { return Error{std::move(text)}; }

template <class... A>
Error errf(fmt::format_string<A...> format, A&&... args) {
  return Error{fmt::format(format, std::forward<A>(args)...)};
}

struct Unit {};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_).text; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

  // Prefixes the error with "step: ".
  Result context(std::string_view step) && {
    if (ok()) return std::move(*this);
    return Error{fmt::format("{}: {}", step, error())};
  }

 private:
  std::variant<T, Error> v_;
};

using Status = Result<Unit>;

inline Status ok_status() { return Unit{}; }

}  // namespace sorvel_desktop_lib
