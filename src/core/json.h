#pragma once

#include <nlohmann/json.hpp>

namespace sorvel_desktop_lib {
using Json = nlohmann::json;
}
