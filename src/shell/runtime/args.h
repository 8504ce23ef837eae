// Reading facility arguments without throwing: anything absent or of the
// wrong shape reads as null. And quoting page values in error texts: a value
// is cut, so a huge argument never comes back as a huge error.
#pragma once

#include "core/json.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel_desktop_lib::shell {

inline Json arg(const Json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? Json() : *it;
}

inline std::optional<std::string> string_arg(const Json& args, const char* key) {
  Json value = arg(args, key);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// About how many bytes of a page's value an error text repeats.
inline constexpr std::size_t kQuotedLimit = 200;

// `text` itself when short; else its first bytes up to a character boundary,
// "…" and how long the whole was.
std::string cut_text(std::string_view text, std::size_t limit = kQuotedLimit);

// `text` as a JSON string literal ("…" escaped), cut as above.
std::string quoted(std::string_view text, std::size_t limit = kQuotedLimit);

// The longest error text a page is answered with.
inline constexpr std::size_t kErrorLimit = 1000;

// Every error text on its way to a page passes here: each quoted run ("…"
// or `…`) longer than kQuotedLimit is cut as cut_text does, and a text
// still longer than kErrorLimit (a value repeated without quotes) is cut too.
std::string bounded_error(std::string_view text);

}  // namespace sorvel_desktop_lib::shell
