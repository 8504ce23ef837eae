// Reading facility arguments without throwing: anything absent or of the
// wrong shape reads as null.
#pragma once

#include "core/json.h"

#include <optional>
#include <string>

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

}  // namespace sorvel_desktop_lib::shell
