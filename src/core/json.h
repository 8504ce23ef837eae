#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "core/result.h"

namespace sorvel_desktop_lib {
// Objects keep their keys in insertion order, on the wire as in memory: the
// pages and the records the program writes list their fields in a set order.
// (Equality of two objects compares that order too.)
using Json = nlohmann::ordered_json;

// Copies and comparisons of a Json value recurse, so a document nested a few
// thousand levels deep overflows the stack long after it was parsed. Anything
// that parses outside input refuses such nesting up front.
inline constexpr int kMaxJsonDepth = 128;

namespace detail {
struct JsonTooDeep {};
}  // namespace detail

// Parses `text`; the error names the cause ("not valid JSON" or the depth).
inline Result<Json> parse_json(std::string_view text, int max_depth = kMaxJsonDepth) {
  try {
    Json value = Json::parse(
        text.begin(), text.end(),
        [max_depth](int depth, Json::parse_event_t, Json&) {
          if (depth > max_depth) throw detail::JsonTooDeep{};
          return true;
        },
        false);
    if (value.is_discarded()) return err("not valid JSON");
    return value;
  } catch (const detail::JsonTooDeep&) {
    return errf("nested deeper than {} levels", max_depth);
  }
}
}  // namespace sorvel_desktop_lib
