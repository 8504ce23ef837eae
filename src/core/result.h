// Failures are values: a Result holds either a value or an error made of a
// text "step: cause" and a code (core/error_codes.h) with optional data, which
// the page reads instead of the text. Nothing throws across a command boundary.
#pragma once

#include "core/error_codes.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace sorvel_desktop_lib {

struct Error {
  std::string text;
  std::string code = error_code::kFailed;
  nlohmann::ordered_json data;  // null: none
};

inline Error err(std::string text) { return Error{std::move(text)}; }

// A failure the page tells apart by `code`; `data` carries what it needs
// beyond the text (never anything secret).
inline Error coded_err(const char* code, std::string text, nlohmann::ordered_json data = nullptr) {
  return Error{std::move(text), code, std::move(data)};
}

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
  const Error& failure() const { return std::get<1>(v_); }
  Error take_error() && { return std::get<1>(std::move(v_)); }

  // Prefixes the error's text with "step: "; its code and data stay.
  Result context(std::string_view step) && {
    if (ok()) return std::move(*this);
    Error e = std::get<1>(std::move(v_));
    e.text = fmt::format("{}: {}", step, e.text);
    return e;
  }

 private:
  std::variant<T, Error> v_;
};

using Status = Result<Unit>;

inline Status ok_status() { return Unit{}; }

}  // namespace sorvel_desktop_lib
