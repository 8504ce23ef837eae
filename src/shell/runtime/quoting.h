// Quoting page values in error texts: a value is cut, so a huge argument
// never comes back as a huge error.
#pragma once

#include "core/json.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace sorvel_desktop_lib::shell {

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
