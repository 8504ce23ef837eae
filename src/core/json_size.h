#pragma once

#include "core/json.h"

#include <cstddef>
#include <string>
#include <vector>

namespace sorvel_desktop_lib {

// About how many bytes `value` takes as JSON text (escapes aside), counted
// without writing it and without recursion; stops counting past `cap`, so
// sizing a huge value costs no more than sizing one of `cap` bytes.
inline std::size_t json_size(const Json& value, std::size_t cap = static_cast<std::size_t>(-1)) {
  std::size_t total = 0;
  std::vector<const Json*> todo{&value};
  while (!todo.empty() && total <= cap) {
    const Json* node = todo.back();
    todo.pop_back();
    if (node->is_string()) {
      total += node->get_ref<const std::string&>().size() + 2;
    } else if (node->is_object()) {
      total += 2;
      for (auto it = node->begin(); it != node->end(); ++it) {
        total += it.key().size() + 4;
        todo.push_back(&it.value());
      }
    } else if (node->is_array()) {
      total += 2;
      for (const auto& child : *node) {
        total += 1;
        todo.push_back(&child);
      }
    } else if (node->is_binary()) {
      total += node->get_binary().size() * 4;
    } else {
      total += node->is_number() ? 8 : 5;
    }
  }
  return total;
}

}  // namespace sorvel_desktop_lib
