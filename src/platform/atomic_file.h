// Replacing a file whole: readers see the old text or the new, never a part,
// and the new one is on disk before the call returns.
#pragma once

#include "core/result.h"

#include <filesystem>
#include <string_view>

namespace sorvel_desktop_lib::platform {

// Writes `text` to `path` through "<path>.<8 lowercase hex digits>.tmp",
// fsync and rename; creates the folder when it is missing.
Status write_file_atomic(const std::filesystem::path& path, std::string_view text);

}  // namespace sorvel_desktop_lib::platform
