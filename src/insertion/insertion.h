#pragma once

#include "core/result.h"
#include "lib/app.h"

#include <cstdint>
#include <optional>
#include <string>

namespace sorvel_desktop_lib::insertion {

Status insertion_simulate_paste(AppHandle& app);
Status insertion_insert_at_cursor(AppHandle& app, const std::string& text,
                                  std::optional<std::uint32_t> timeout_ms);

}  // namespace sorvel_desktop_lib::insertion
