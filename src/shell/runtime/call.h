// Reading one call message from a page: {id, cmd, args}. Page text is
// outside input, so nesting is bounded and every refusal is a short text that
// names the command and, where it can, the argument at fault.
#pragma once

#include "core/json.h"
#include "core/result.h"

#include <string>
#include <string_view>

namespace sorvel_desktop_lib::shell::runtime {

struct PageCall {
  Json id;
  std::string cmd;
  Json args;  // an object; null and a missing args read as {}
};

Result<PageCall> parse_call(std::string_view json_text);

}  // namespace sorvel_desktop_lib::shell::runtime
